// The end of a run after a signal, timed on the run's own clock: every ending signal ends it
// within about a second whatever the output does and whatever it inherited (a signal blocked,
// an alarm pending, no timer to be had), every other signal does to it what it does to cat,
// and a stop while it ends or between two partial writes leaves it to end as it should.
#include "helper_programs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Far more than the run allows itself (0.6 s) and than a busy machine adds to it; far less
// than a run that waits for its reader does.
constexpr double seconds_allowed = 5;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// An input whose table is far more than a pipe holds: 8-bit mono, 1 MiB of samples.
bytes big_samples() {
    return ramp(1 << 20, 0x21);
}

// What the tool starts with, set in the child between fork and exec.
struct start_state {
    int blocked = 0;                // a signal blocked at exec
    unsigned alarm_after = 0;       // seconds, an alarm pending at exec
    bool no_queued_signals = false; // ulimit -i 0: timer_create fails
};

// The tool started on `args` in `dir`, under `wrapper` (strace), with `state`; its pid.
pid_t start_tool(const scratch_dir &dir, const std::vector<std::string> &args,
                 const start_state &state, const std::vector<std::string> &wrapper = {}) {
    std::vector<std::string> words = wrapper;
    for (const std::string &word : tool_command())
        words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = exec_list(words);
    const pid_t child = fork();
    if (child != 0) return child;
    if (chdir(dir.root.c_str()) != 0) _exit(127);
    // The input and the output get descriptors 3 and 4, as the fault library expects: nothing
    // the suite was started with (ctest's own) stays open.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // As a shell's foreground command starts, whatever the suite was started with (a
    // background job of sh ignores SIGINT): then what `state` asks for.
    for (const int each : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGTSTP})
        signal(each, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    if (state.blocked) sigaddset(&set, state.blocked);
    sigprocmask(SIG_SETMASK, &set, nullptr);
    if (state.no_queued_signals) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_SIGPENDING, &none);
    }
    if (state.alarm_after) alarm(state.alarm_after);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The pid that runs the tool: `started` itself, or under a wrapper (strace, a shell) the child
// that runs it by now (not an `mv` or `env` still on its way out or in); `started` where none
// comes.
pid_t tool_pid(pid_t started, bool wrapped) {
    if (!wrapped) return started;
    std::string name = tool_command().back();
    name = name.substr(name.rfind('/') + 1).substr(0, 15); // as /proc/*/comm keeps it
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream children("/proc/" + std::to_string(started) + "/task/" +
                               std::to_string(started) + "/children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string command;
            if (std::getline(comm, command) && command == name) return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return started;
}

// Waits for `child` up to `seconds`; the wait status, or -1 where it had not ended (it is
// then killed, so that nothing outlives the test).
int wait_for(pid_t child, double seconds) {
    const auto start = clock_type::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (seconds_since(start) > seconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// A FIFO in `dir` that the test holds open for reading and never reads: the tool's writes
// wait once it is full. `held` tells how much it holds.
struct stalled_fifo {
    explicit stalled_fifo(const scratch_dir &dir) : path(dir.path("out.fifo")) {
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
    }
    ~stalled_fifo() {
        if (fd >= 0) close(fd);
    }
    size_t held() const {
        int count = 0;
        return ioctl(fd, FIONREAD, &count) == 0 ? size_t(count) : 0;
    }
    // Waits until the tool's writes wait: the FIFO full (64 KiB on Linux) and unchanged.
    bool wait_full() const {
        const auto start = clock_type::now();
        while (seconds_since(start) < 20) {
            const size_t now = held();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (now >= 4096 && held() == now) return true;
        }
        return false;
    }
    // All it holds, once the tool has ended.
    bytes drain() const {
        bytes all;
        char block[65536];
        for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
            all.append(block, size_t(got));
        return all;
    }
    std::string path;
    int fd = -1;
};

bool is_prefix(const bytes &start, const bytes &of) {
    return start.size() <= of.size() && of.compare(0, start.size(), start) == 0;
}

// An ending signal to a run whose output waits for a reader that never reads, however the
// run was started: it ends by the signal within the time, the text a prefix of the table.
// Before, SIGALRM blocked at exec, or no timer to be had (no queued signals left, ulimit -i
// 0), left it waiting for good; the plain cases hold the bound on the time (a run that waits
// for its reader, or allows itself a minute, fails them).
TEST(RunClock, EndingSignalEndsAWaitingRun) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    struct clock_case {
        const char *name;
        int signal;
        start_state state;
        int then = 0; // a second ending signal, sent 0.1 s after the first
    };
    start_state alarm_blocked, tick_blocked, no_timer;
    alarm_blocked.blocked = SIGALRM;
    tick_blocked.blocked = SIGRTMAX - 1;
    no_timer.no_queued_signals = true;
    const bytes samples = big_samples();
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    for (const clock_case &c :
         {clock_case{"INT", SIGINT, {}}, clock_case{"TERM", SIGTERM, {}},
          clock_case{"HUP", SIGHUP, {}},
          clock_case{"TERM, SIGALRM blocked", SIGTERM, alarm_blocked},
          clock_case{"HUP, SIGALRM blocked", SIGHUP, alarm_blocked},
          clock_case{"TERM, real-time signals blocked", SIGTERM, tick_blocked},
          clock_case{"TERM, no timer", SIGTERM, no_timer},
          clock_case{"INT, no timer", SIGINT, no_timer},
          clock_case{"TERM, then HUP", SIGTERM, {}, SIGHUP}}) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, samples));
        stalled_fifo fifo(dir);
        const pid_t tool = start_tool(dir, {"in.wav", "out.fifo"}, c.state);
        ASSERT_TRUE(fifo.wait_full()) << "the run never filled its output";
        const auto sent = clock_type::now();
        kill(tool, c.signal);
        // The second while the run still winds down after the first.
        if (c.then) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(tool, c.then);
        }
        const int status = wait_for(tool, 10);
        const double took = seconds_since(sent);
        if (status == -1) {
            ADD_FAILURE() << "the run did not end";
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        EXPECT_LT(took, seconds_allowed);
        EXPECT_TRUE(is_prefix(fifo.drain(), text)) << "not the table's start";
    }
}

// The same where strace makes timer_create fail, as a system out of timers does.
TEST(RunClock, EndingSignalEndsAWaitingRunWithoutATimer) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, big_samples()));
    stalled_fifo fifo(dir);
    const run_options traced = under_strace({"-e", "inject=timer_create:error=EAGAIN"});
    const pid_t started = start_tool(dir, {"in.wav", "out.fifo"}, {}, traced.wrapper);
    ASSERT_TRUE(fifo.wait_full()) << "the run never filled its output";
    const pid_t tool = tool_pid(started, true);
    const auto sent = clock_type::now();
    kill(tool, SIGTERM);
    const int status = wait_for(started, 10);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_LT(seconds_since(sent), seconds_allowed);
}

// SIGTERM to a run whose output takes each write in parts (4 KiB after 20 ms, none
// interrupted, as a slow device does): the run ends by it within the time, though each write
// returns, and no room reserved for the rest of the table is kept.
TEST(RunClock, EndingSignalBetweenPartialWrites) {
    if (!native_run()) GTEST_SKIP() << "signals of this machine's own build";
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes samples = big_samples();
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, samples));
    std::vector<std::string> wrapper = {"env", "PCMLIST_SLOW_WRITES=20"};
    for (const std::string &variable : fault_variables())
        wrapper.push_back(variable);
    const pid_t tool = start_tool(dir, {"in.wav", "out.txt"}, {}, wrapper);
    const auto start = clock_type::now();
    struct stat out {};
    while ((stat(dir.path("out.txt").c_str(), &out) != 0 || out.st_size < (64 << 10)) &&
           seconds_since(start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto sent = clock_type::now();
    kill(tool, SIGTERM);
    const int status = wait_for(tool, 30);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_LT(seconds_since(sent), seconds_allowed);
    const bytes output = dir.read("out.txt");
    EXPECT_LT(output.size(), text.size()) << "the whole table written after the signal";
    EXPECT_TRUE(is_prefix(output, text)) << "not the table's start";
    EXPECT_LE(allocated_bytes(dir.path("out.txt")), output.size() + allowed_slack)
        << "room reserved for the rest kept";
}

// SIGTERM while the output's first write waits (a slow disk): once the write goes on, the run
// ends by the signal with no more of the input read, however long the rest of the table would
// take. The input fails past its first MiB, which the run has not reached by that write; a run
// that read on would come to the failure. No clock decides it.
TEST(RunClock, NothingReadAfterTheSignal) {
    if (!native_run()) GTEST_SKIP() << "signals of this machine's own build";
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes samples = ramp(4 << 20, 0x21);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, samples));
    dir.write("gate", "");
    std::vector<std::string> wrapper = {"env", "PCMLIST_WRITE_GATE=" + dir.path("gate"),
                                        "PCMLIST_READ_FAULT_AFTER=" + std::to_string(1 << 20),
                                        "PCMLIST_READ_FAULT_LOG=" + dir.path("read_failed")};
    for (const std::string &variable : fault_variables())
        wrapper.push_back(variable);
    const pid_t tool = start_tool(dir, {"in.wav", "out.txt"}, {}, wrapper);
    const auto start = clock_type::now();
    while (!dir.exists("gate.reached") && seconds_since(start) < 30)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(dir.exists("gate.reached")) << "no write of the output began";
    kill(tool, SIGTERM);
    std::remove(dir.path("gate").c_str());
    const int status = wait_for(tool, 30);
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_FALSE(dir.exists("read_failed"))
        << "the input read on after the signal, to byte " << dir.read("read_failed");
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    EXPECT_TRUE(is_prefix(dir.read("out.txt"), text)) << "not the table's start";
}

// SIGALRM is no signal of the run's: an alarm pending at exec (perl -e 'alarm 1; exec ...',
// timeout -s ALRM), or SIGALRMs sent to it, end it as they end cat. Before, the run took them
// for its own ticks: the alarm was swallowed and the run waited for its reader for good, and
// six stray ones ended it with status 1 and no message.
TEST(RunClock, AlarmEndsTheRunAsItEndsCat) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    for (const bool pending : {true, false}) {
        SCOPED_TRACE(pending ? "alarm pending at exec" : "SIGALRM sent");
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, big_samples()));
        stalled_fifo fifo(dir);
        start_state state;
        if (pending) state.alarm_after = 1;
        const pid_t tool = start_tool(dir, {"in.wav", "out.fifo"}, state);
        ASSERT_TRUE(fifo.wait_full()) << "the run never filled its output";
        for (int sent = 0; !pending && sent < 6; ++sent) {
            kill(tool, SIGALRM);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const int status = wait_for(tool, 10);
        ASSERT_NE(status, -1) << "the run did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "status " << status;
    }
}

// An interactive shell in a tmux pane of its own: what is typed there, the pane's screen, and
// the server killed at the end with everything it started.
struct tmux_shell {
    explicit tmux_shell(const scratch_dir &dir) : dir(dir) {
        static int servers = 0;
        tmux = without_preload("tmux -L pcmlist-clock-" + std::to_string(getpid()) + "-" +
                               std::to_string(++servers) + " -f /dev/null ");
        started = std::system((tmux + "new-session -d -x 100 -y 30 -c '" + dir.root +
                               "' 'env PS1=\"$ \" sh -i' \\; set-option status off")
                                  .c_str()) == 0;
    }
    ~tmux_shell() { std::system((tmux + "kill-server 2>/dev/null").c_str()); }
    void keys(const std::string &which) const {
        std::system((tmux + "send-keys " + which).c_str());
    }
    // A command line typed, and Enter.
    void type(const std::string &line) const {
        dir.write("typed", line);
        std::system((tmux + "load-buffer '" + dir.path("typed") + "' \\; paste-buffer").c_str());
        keys("Enter");
    }
    std::string screen() const {
        std::system((tmux + "capture-pane -p > '" + dir.path("screen") + "'").c_str());
        return dir.exists("screen") ? dir.read("screen") : "";
    }
    const scratch_dir &dir;
    std::string tmux;
    bool started = false;
};

bool tmux_missing(std::string &why) {
    if (!program_on_path("tmux")) {
        why = "tmux is missing (Debian package tmux)";
        return true;
    }
    return false;
}

// The tool typed at the shell as a job of its own, under a shell that writes its pid (in
// `pid`) and, once the tool has ended, its exit status (in `status`: 128 + a signal's number
// where one ended it). The interactive shell alone would go on to the next command once the
// job stops.
std::string tool_job(const std::string &args, const std::string &env = "") {
    std::string tool;
    for (const std::string &word : tool_command())
        tool += "'" + word + "' ";
    return "sh -c 'echo $$ > pid.tmp && mv pid.tmp pid; \"$@\"; echo $? > status.tmp; mv "
           "status.tmp status' sh " +
           env + " " + tool + args;
}

// The tool's pid: the one child of the shell that runs it.
pid_t read_pid(const scratch_dir &dir) {
    for (int tries = 0; tries < 1000 && !dir.exists("pid"); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!dir.exists("pid")) return 0;
    const pid_t shell = std::stoi(dir.read("pid"));
    const pid_t tool = tool_pid(shell, true);
    return tool == shell ? 0 : tool;
}

// The exit status the shell wrote, waiting up to `seconds`; "" if none came.
std::string job_status(const scratch_dir &dir, double seconds) {
    const auto start = clock_type::now();
    while (!dir.exists("status") && seconds_since(start) < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!dir.exists("status")) return "";
    bytes status = dir.read("status");
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r'))
        status.pop_back();
    return status;
}

bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

bool wait_stopped(pid_t pid, double seconds = 5) {
    const auto start = clock_type::now();
    do {
        if (stopped(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (seconds_since(start) < seconds);
    return false;
}

// SIGTERM to a run whose output waits for its reader, Ctrl-Z 0.1 s later, then fg: the run
// ends by SIGTERM once continued, its time being out. Before, the stop reset the count of its
// time and nothing started it again: it waited for good.
TEST(RunClock, CtrlZWhileEndingThenFg) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    std::string why;
    if (tmux_missing(why)) SKIP_MISSING(why);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, big_samples()));
    stalled_fifo fifo(dir);
    tmux_shell shell(dir);
    ASSERT_TRUE(shell.started);
    shell.type(tool_job("in.wav out.fifo"));
    const pid_t tool = read_pid(dir);
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(fifo.wait_full()) << "the run never filled its output";
    kill(tool, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.keys("C-z");
    const bool was_stopped = wait_stopped(tool);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    shell.type("fg");
    const auto continued = clock_type::now();
    const std::string status = job_status(dir, 10);
    if (status.empty()) kill(tool, SIGKILL);
    EXPECT_TRUE(was_stopped) << "Ctrl-Z did not stop the run";
    EXPECT_EQ(status, std::to_string(128 + SIGTERM)) << shell.screen();
    EXPECT_LT(seconds_since(continued), seconds_allowed);
}

// A FIFO `in.fifo` in `dir` fed a WAVE file slowly (16 KiB each 20 ms) from a thread, until
// the reader goes or the feed is stopped.
struct slow_feed {
    explicit slow_feed(const scratch_dir &dir, const bytes &file) {
        const std::string path = dir.path("in.fifo");
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        signal(SIGPIPE, SIG_IGN);
        feeder = std::thread([this, path, file] {
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t at = 0; at < file.size() && !done; at += 16 << 10) {
                const size_t piece = std::min<size_t>(16 << 10, file.size() - at);
                if (write(fd, file.data() + at, piece) != ssize_t(piece)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            close(fd);
        });
    }
    ~slow_feed() {
        done = true;
        feeder.join();
    }
    std::atomic<bool> done{false};
    std::thread feeder;
};

// Ctrl-S while the progress line shows, SIGTERM, Ctrl-Q 0.25 s later: the erase, waiting for
// the terminal, is tried again until the time is out, so it goes out once the terminal takes
// text again and no line is left on the screen. Before, it was given up at its first
// interruption.
TEST(RunClock, EraseTriedUntilTheTimeIsOut) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    std::string why;
    if (tmux_missing(why)) SKIP_MISSING(why);
    scratch_dir dir;
    slow_feed feed(dir, simple_wave(1, 8000, 8, ramp(8 << 20, 0x21)));
    tmux_shell shell(dir);
    ASSERT_TRUE(shell.started);
    shell.type("stty ixon");
    shell.type(tool_job("in.fifo out.txt"));
    const pid_t tool = read_pid(dir);
    ASSERT_GT(tool, 0);
    const auto start = clock_type::now();
    while (shell.screen().find("MB") == std::string::npos && seconds_since(start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(shell.screen().find("MB"), std::string::npos) << "no progress line";
    shell.keys("C-s");
    // Long enough for the line's next refresh to wait for the terminal.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    kill(tool, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shell.keys("C-q");
    const std::string status = job_status(dir, 10);
    if (status.empty()) kill(tool, SIGKILL);
    EXPECT_EQ(status, std::to_string(128 + SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shell.screen().find("MB"), std::string::npos) << "the line left on the screen:\n"
                                                            << shell.screen();
}

// Ctrl-Z, then fg, where the output takes each write in parts (at most 4 KiB after 20 ms, none
// interrupted, as a slow device does; the first held until Ctrl-Z has come): the run stops at
// the next part, well before the 2.6 s its block of 512 KiB takes, goes on once continued and
// ends whole with status 0. And where the output is a FIFO whose reader pauses: twice, the
// second Ctrl-Z interrupting a write that has moved nothing (the FIFO was full when it began).
// Before, the stop started the clock of an end no signal had asked for: between partial
// writes the run ended part way, status 1 and no message, never stopped.
TEST(RunClock, CtrlZWhileWritingThenFg) {
    if (!native_run()) GTEST_SKIP() << "signals and FIFOs of this machine's own build";
    std::string why;
    if (tmux_missing(why)) SKIP_MISSING(why);
    SKIP_UNLESS_FAULT_LIBRARY();
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO whose reader pauses" : "writes taken in parts");
        const bytes samples = ramp(256 << 10, 0x21);
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, samples));
        tmux_shell shell(dir);
        ASSERT_TRUE(shell.started);
        bytes taken;
        std::atomic<size_t> taken_size{0};
        std::atomic<bool> paused{true};
        std::thread reader;
        if (fifo) {
            ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0644), 0);
            // Takes 128 KiB, then nothing until the stops have come and gone.
            reader = std::thread([&] {
                const int fd = open(dir.path("out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                char block[4096];
                for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) {
                    taken.append(block, size_t(got));
                    taken_size = taken.size();
                    while (paused && taken.size() >= (128u << 10))
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                close(fd);
            });
        } else {
            dir.write("gate", "");
        }
        shell.type(fifo
                       ? tool_job("in.wav out.fifo")
                       : tool_job("in.wav out.txt", fault_env_words() + "PCMLIST_SLOW_WRITES=20 "
                                                                        "PCMLIST_WRITE_GATE=gate"));
        const pid_t tool = read_pid(dir);
        const auto start = clock_type::now();
        // The FIFO full with the reader paused, or the first write held at the gate.
        const auto waiting = [&] {
            return fifo ? taken_size.load() >= (128u << 10) : dir.exists("gate.reached");
        };
        while (!waiting() && seconds_since(start) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bool was_stopped = tool > 0;
        for (int round = 0; round < (fifo ? 2 : 1); ++round) {
            shell.keys("C-z");
            if (!fifo) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::remove(dir.path("gate").c_str());
            }
            // Well within the time one block's writes take.
            was_stopped = was_stopped && wait_stopped(tool, 1.0);
            if (round == 0 && fifo) {
                shell.type("fg");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        }
        paused = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        shell.type("fg");
        const std::string status = job_status(dir, 30);
        if (status.empty() && tool > 0) kill(tool, SIGKILL);
        if (fifo) {
            // A reader still waiting for the FIFO's writer (the tool never opened it) is let go.
            const int writer = open(dir.path("out.fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        if (reader.joinable()) reader.join();
        EXPECT_TRUE(was_stopped) << "Ctrl-Z did not stop the run";
        EXPECT_EQ(status, "0") << shell.screen();
        EXPECT_TRUE((fifo ? taken : dir.read("out.txt")) ==
                    header_line(8000, 8, 1) + values(samples, 1))
            << "the output is not whole";
    }
}

// Ctrl-Z to a run started with SIGTSTP ignored (trap '' TSTP): it stays ignored, the run is not
// stopped and ends whole with status 0.
TEST(RunClock, CtrlZIgnoredAtStart) {
    if (!native_run()) GTEST_SKIP() << "signals of this machine's own build";
    std::string why;
    if (tmux_missing(why)) SKIP_MISSING(why);
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes samples = big_samples();
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, samples));
    tmux_shell shell(dir);
    ASSERT_TRUE(shell.started);
    shell.type("trap '' TSTP; " +
               tool_job("in.wav out.txt", fault_env_words() + "PCMLIST_SLOW_WRITES=3"));
    const pid_t tool = read_pid(dir);
    ASSERT_GT(tool, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shell.keys("C-z");
    const bool was_stopped = wait_stopped(tool);
    if (was_stopped) shell.type("fg");
    const std::string status = job_status(dir, 30);
    if (status.empty()) kill(tool, SIGKILL);
    EXPECT_FALSE(was_stopped) << "an ignored Ctrl-Z stopped the run";
    EXPECT_EQ(status, "0");
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
}

} // namespace
