// The noted signals: flags a handler sets and the run reads. Lock-free atomics, which a POSIX
// signal handler may use, and which a Windows console handler (a thread of its own) shares with
// the run without a data race. Times are milliseconds of a monotonic clock (clock_gettime is
// async-signal-safe), kept as unsigned 32-bit counts that wrap: only differences are used.
#include "signal_note.h"

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

// The text and the erase have 0.6 s after an ending signal, and the run ends by it well
// within a second, whatever the terminal or the output's reader does.
constexpr uint32_t time_allowed_ms = 600;

std::atomic<int> ending;
std::atomic<bool> stop;
std::atomic<uint32_t> ending_at, stop_at;
std::atomic<bool> bounded, waiting;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "flags a signal handler may set");

uint32_t now_ms() {
#ifdef _WIN32
    return static_cast<uint32_t>(GetTickCount64());
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000);
#endif
}

bool over(uint32_t since) {
    return now_ms() - since >= time_allowed_ms;
}

} // namespace

int ending_signal() {
    return ending;
}

void note_ending_signal(int number) {
    // The time first: a reader that sees the signal sees when it came.
    const uint32_t now = now_ms();
    int none = 0;
    if (ending.load() == 0) ending_at = now;
    ending.compare_exchange_strong(none, number);
}

bool stop_asked() {
    return stop;
}

void note_stop(bool asked) {
    if (asked && !stop) stop_at = now_ms();
    stop = asked;
}

bool out_of_time() {
    return ending != 0 && over(ending_at);
}

bool erase_out_of_time() {
    return out_of_time() || (stop && over(stop_at));
}

bool signal_noted() {
    return ending != 0 || stop;
}

void note_waits_bounded(bool made) {
    bounded = made;
}

bool waits_bounded() {
    return bounded;
}

void note_waiting(bool now) {
    waiting = now;
}

bool waiting_now() {
    return waiting;
}
