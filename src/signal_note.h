// What the signal handlers note for the run to act on where it is safe: a signal that ends
// the run, a stop asked for (Ctrl-Z), and the ticks that bound the writes left after an end.
// Everything here may be called from a signal handler or a Windows console handler.
#pragma once

// The ending signal noted (SIGINT, SIGTERM, SIGHUP; on Windows the console event + 1), or 0.
int ending_signal();
void note_ending_signal(int number);

// Ctrl-Z has come and not yet been acted on.
bool stop_asked();
void note_stop(bool asked);

// The time left for the writes after an ending signal or a stop: each tick of the timer the
// handler starts counts down, and a write that would wait past the last one is given up.
void note_tick();
void reset_ticks();
bool out_of_time();

// Whether a write interrupted now is to be given up rather than tried again: something noted
// wants the run's attention first.
bool signal_noted();
