// What the signal handlers note for the run to act on where it is safe: a signal that ends
// the run, a stop asked for (Ctrl-Z), and the clock that bounds the writes left after either.
// Everything here may be called from a signal handler or a Windows console handler.
#pragma once

// The ending signal noted (SIGINT, SIGTERM, SIGHUP; on Windows the console event + 1), or 0.
// The first one noted is the one the run ends by, and its time is when the time left starts.
int ending_signal();
void note_ending_signal(int number);

// Ctrl-Z has come and not yet been acted on; the time left for the erase before the stop
// starts when it is noted.
bool stop_asked();
void note_stop(bool asked);

// The time left after the ending signal, measured on a monotonic clock from its coming, is
// over: what is still to be written is given up and the run ends by the signal.
bool out_of_time();

// The same for the erase of the progress line: the time after the ending signal or the stop
// noted is over.
bool erase_out_of_time();

// Whether a write interrupted now is to be given up rather than tried again: something noted
// wants the run's attention first.
bool signal_noted();

// Whether a timer of the run's own interrupts a wait once a signal has come; without one, a
// write that may wait is not started after a signal, and one waiting ends the run at once.
void note_waits_bounded(bool bounded);
bool waits_bounded();

// A write that may wait (a pipe, a terminal, a network file) is under way.
void note_waiting(bool waiting);
bool waiting_now();
