// Runs of the tool with its standard output on a pseudo-terminal, through on_terminal.py.
#pragma once

#include "scratch.h"

#include <string>
#include <utility>
#include <vector>

// A run with standard output on a pseudo-terminal, as from an interactive shell (through
// tests/on_terminal.py, which renders the screen with pyte): the bytes the terminal got, the
// screen they leave and every screen line seen while the tool ran (UTF-8, trailing blanks and
// empty lines at the end dropped).
struct terminal_result {
    int status = -1;  // the exit status; -1 where a signal ended the run
    int ended_by = 0; // the signal that ended it (not an exit status of 128 + its number)
    bytes transcript;
    std::vector<std::string> screen;
    std::vector<std::string> seen;
    bytes errors;
    // Each block of bytes the terminal read, and when (seconds from the start).
    std::vector<std::pair<double, bytes>> reads;
    // Where a signal was sent: the bytes standard input had taken by then.
    size_t fed_at_signal = 0;
    // With a stall: the seconds from the signal to the run's end while the terminal stalled.
    double ended_after = 0;
    // With STOP-BG or CTRL-Z: the bytes the terminal had taken when the run was continued.
    size_t continued_at = 0;
    // With CTRL-Z: the screen while the run was stopped.
    std::vector<std::string> stopped_screen;
};

struct terminal_options {
    std::string locale = "C.UTF-8"; // LC_ALL for the tool
    // If not empty, standard input is a pipe these bytes come through, spread over the seconds.
    bytes feed;
    double feed_seconds = 3;
    long file_size_limit = 0; // if set, writes past this many bytes of a file fail
    int columns = 100;        // the window's width
    // Once a progress line shows: the width the window takes (if set), and the signal sent to
    // the tool ("INT", "TERM", "HUP"), "CTRL-C" typed on the terminal, "HANGUP" (the terminal
    // closed, then SIGHUP, the tool started ignoring it), "CTRL-Z" (then fg), "CTRL-Z-BG" (then bg)
    // or "STOP-BG" (SIGSTOP, then bg); see on_terminal.py.
    int resize_to = 0;
    std::string signal;
    // Before the signal the terminal stops taking output: "CTRL-S", or "FULL" (nobody reads).
    std::string stall;
    // The tool's process group is not the terminal's foreground one, as a job started with &.
    bool background = false;
    // The terminal stops a job that writes from the background (stty tostop).
    bool tostop = false;
    // A command the tool runs under, such as strace (native runs), and variables
    // ("NAME=value") set for it.
    std::vector<std::string> wrapper;
    std::vector<std::string> environment;
};

// Why runs on a terminal cannot be made here (no python3 with pyte, or qemu), or "" if they can.
std::string terminal_missing();
// True when the C library has the locale.
bool locale_installed(const std::string &name);
terminal_result run_on_terminal(const scratch_dir &dir, const std::vector<std::string> &args,
                                const terminal_options &options = {});
