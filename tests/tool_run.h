// Running the built pcmlist as a user would: its console captured, its input fed through a
// pipe, under a fault library or strace, and the few facts about which build runs.
#pragma once

#include "missing_tools.h"
#include "scratch.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct run_result {
    int status = -1;  // the exit status; -1 if the run was killed or did not end in time
    int ended_by = 0; // the signal that ended the run, if one did
    bytes console;    // standard output
    bytes errors;     // standard error
};

struct run_options {
    std::string stdout_to;    // a file to take standard output instead of capturing it
    int timeout_seconds = 30; // a run still going then is killed and fails the test
    long file_size_limit = 0; // if set, writes past this many bytes of a file fail
    // If set, standard input is a pipe and this writes into it (it may stop early: the tool
    // need not read to the end); the pipe is closed when it returns.
    std::function<void(int fd)> feed_stdin;
    // Standard output is a pipe whose reader has gone before the tool starts.
    bool console_reader_gone = false;
    // Variables ("NAME=value") set for the tool alone.
    std::vector<std::string> environment;
    // A command the tool runs under, such as strace with faults to inject (native runs).
    std::vector<std::string> wrapper;
    // The tool leads a process group of its own, as a shell's job does, so that a signal can
    // be sent to the group.
    bool own_process_group = false;
    // If set, called with the tool's process id while it runs (to stop or kill it); the run
    // is waited for when it returns.
    std::function<void(pid_t child)> while_running;
};

// Runs pcmlist with args, in dir as the working folder. PCMLIST_EXE and PCMLIST_RUNNER (a
// command put in front, such as wine) pick what runs.
// A native run of the usual form, {"in.wav", "out.txt"} with no output there yet and default
// options, is made twice: the second time, in a folder of its own, the same bytes come through
// a pipe as /dev/stdin, and a failure is added unless console, status and output are the same.
run_result run_pcmlist(const scratch_dir &dir, const std::vector<std::string> &args,
                       const run_options &options = {});

// `file` converted as in.wav into out.txt, in a folder of its own: the run, and the output
// (`made` false where there is none). Fails the test if anything was written to standard
// error or the input changed.
struct conversion {
    run_result run;
    bool made = false;
    bytes output;
};
conversion convert(const bytes &file);

// The fault library built for the machine the tool is built for (PCMLIST_IO_FAULT_LIBRARY
// names it for a cross build; a build for this machine has its own); empty where there is
// none that loads into the tool, as under wine.
std::string fault_library();
// Options under which the fault library makes the tool's reads and writes fail as the
// settings ("NAME=value", see io_fault.cpp) say.
run_options with_faults(const std::vector<std::string> &settings);
// The variables ("NAME=value") that load the fault library into a run started otherwise (a
// sanitizer's runtime let come after it), and the same as the words of an `env` command for
// the shell, a space after them.
std::vector<std::string> fault_variables();
std::string fault_env_words();
// Ends a test that needs the fault library where there is none: a skip under wine, a
// missing setup elsewhere (a cross build's library not named).
#define SKIP_UNLESS_FAULT_LIBRARY()                                                                \
    do {                                                                                           \
        if (!linux_run()) GTEST_SKIP() << platform_skip::fault_native;                             \
        if (fault_library().empty())                                                               \
            SKIP_MISSING("no fault library for this build (PCMLIST_IO_FAULT_LIBRARY)");            \
    } while (0)

// Whether strace can delay, fail or log the tool's own calls here; if not, `why`, for the skip.
bool strace_usable(std::string &why);
// Options that run the tool under strace with these arguments (a sanitizer build then leaves
// leaks unchecked); the calls traced go to `log`.
run_options under_strace(const std::vector<std::string> &arguments,
                         const std::string &log = "/dev/null");
// A line of such a log that is `write(FD, "…", ASKED) = DONE`, read from its ends (the text
// between may hold anything), as its three parts; false for any other line.
bool logged_write(const std::string &line, std::string &fd, uint64_t &asked, uint64_t &done);
bool all_digits(const std::string &text);

// Writes all of content to fd, or as much as a reader takes before it closes its end.
void write_all(int fd, const bytes &content);

// True when the tool is this machine's own build, run directly, so that a library preloaded
// into it loads.
bool native_run();
// True when the tool runs as a Linux program: natively, or a build for another architecture
// under qemu (PCMLIST_RUNNER=qemu-...). Linux's devices, pipes and signals then mean
// something, as they do not for the Windows build under wine.
bool linux_run();
// True under qemu, where the tool runs several times slower.
bool emulated_run();

// The command that runs the tool: PCMLIST_RUNNER's words (such as wine), then PCMLIST_EXE or
// the tool built here.
std::vector<std::string> tool_command();

// The words as exec wants them: pointers into the strings, then a null pointer. Made before a
// fork, since the child of a process with threads must not allocate.
std::vector<char *> exec_list(std::vector<std::string> &words);
