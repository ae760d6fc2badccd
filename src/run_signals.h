// The signals that end a run or stop it: caught while the samples are written, so that the
// text of every frame read goes out first, acted on where the run is safe to act, and then
// taken as they would have been without pcmlist's handlers.
#pragma once

// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and a closed console), unless the
// run was started ignoring them (nohup, a script's background job): each is noted, a blocked
// read or write returns, and the run ends by it once the text of what it read is written.
void catch_ending_signals();

// Ctrl-Z as well, where a progress line may be on the screen: it is erased before the stop.
void catch_stop_signal();

// Every signal back as it was.
void release_run_signals();

// Acts on a Ctrl-Z noted: the line erased, the run stopped, and back here once continued.
void act_on_stop();

// Ends the run by the ending signal noted, as its default action does, the line erased first
// if the terminal takes it within the time left.
[[noreturn]] void end_by_signal();
