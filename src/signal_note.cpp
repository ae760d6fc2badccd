// The noted signals: flags a handler sets and the run reads. Lock-free atomics, which a POSIX
// signal handler may use, and which a Windows console handler (a thread of its own) shares with
// the run without a data race.
#include "signal_note.h"

#include <atomic>

namespace {

// Ticks of 100 ms: the text and the erase have 0.6 s after an ending signal, and the run ends
// by it well within a second, whatever the terminal or the output's reader does.
constexpr int ticks_allowed = 6;

std::atomic<int> ending;
std::atomic<bool> stop;
std::atomic<int> ticks;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "flags a signal handler may set");

} // namespace

int ending_signal() {
    return ending;
}

void note_ending_signal(int number) {
    int none = 0;
    ending.compare_exchange_strong(none, number);
}

bool stop_asked() {
    return stop;
}

void note_stop(bool asked) {
    stop = asked;
}

void note_tick() {
    if (ticks < ticks_allowed) ++ticks;
}

void reset_ticks() {
    ticks = 0;
}

bool out_of_time() {
    return ticks >= ticks_allowed;
}

bool signal_noted() {
    return ending != 0 || stop != 0;
}
