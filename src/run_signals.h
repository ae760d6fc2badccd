// The signals that end a run or stop it: caught while the samples are written, so that the
// text of every frame read goes out first, acted on where the run is safe to act, and then
// taken as they would have been without pcmlist's handlers. Every other signal (SIGALRM among
// them) keeps the disposition, mask and effect it had when the run started.
#pragma once

// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and a closed console), unless the
// run was started ignoring them (nohup, a script's background job): each is noted, a blocked
// read or write returns, and the run ends by it once the text of what it read is written, or
// once its time is out. A timer of the run's own, on a real-time signal it unblocks for itself
// and that only the timer's own ticks count for, interrupts the waits from the signal on;
// where no timer can be had, no write that may wait is started after the signal, and one
// waiting when it comes ends the run by it at once.
void catch_ending_signals();

// Ctrl-Z as well, where a progress line may be on the screen: it is erased before the stop,
// within the same time.
void catch_stop_signal();

// Every signal back as it was, the timer deleted.
void release_run_signals();

// Acts on a Ctrl-Z noted: the line erased, the run stopped, and back here once continued.
// The time left after an ending signal goes on running while the run is stopped.
void act_on_stop();

// Ends the run by the ending signal noted, as its default action does, the line erased first
// if the terminal takes it within the time left. Only called once one is noted.
[[noreturn]] void end_by_signal();
