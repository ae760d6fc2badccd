// The noted signals: plain flags a handler sets and the run reads.
#include "signal_note.h"

#include <csignal>

namespace {

// Ticks of 100 ms: the text and the erase have 0.6 s after an ending signal, and the run ends
// by it well within a second, whatever the terminal or the output's reader does.
constexpr int ticks_allowed = 6;

volatile std::sig_atomic_t ending;
volatile std::sig_atomic_t stop;
volatile std::sig_atomic_t ticks;

} // namespace

int ending_signal() {
    return ending;
}

void note_ending_signal(int number) {
    if (!ending) ending = number;
}

bool stop_asked() {
    return stop != 0;
}

void note_stop(bool asked) {
    stop = asked;
}

void note_tick() {
    if (ticks < ticks_allowed) ticks = ticks + 1;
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
