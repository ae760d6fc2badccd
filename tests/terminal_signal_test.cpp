// Signals while the progress line shows: each erases it and ends (or stops) the run as it would
// have without it, whatever the terminal does, the text of what came in kept.
#include "support.h"
#include "terminal_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Ctrl-C, SIGTERM and SIGHUP while the line shows: it is erased, the run ends by the signal as
// before (the wait status says so, not an exit status), and the output holds the text of what
// had come in. On a terminal that takes no output (Ctrl-S typed, or its buffer full and nobody
// reading) the erase is given up and the run ends within a second all the same (2 s allowed
// here for a busy machine; before, it waited for the terminal), the line left on the screen.
TEST(Terminal, SignalsEraseTheProgress) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(3 << 20, 0x11);
    const bytes input = riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, samples));
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    const size_t header = input.size() - samples.size();
    const size_t piece = (input.size() + 59) / 60; // what the feed writes at a time
    struct signal_case {
        const char *name;
        int number;
        const char *stall;
    };
    for (const signal_case &c :
         {signal_case{"INT", SIGINT, ""}, signal_case{"TERM", SIGTERM, ""},
          signal_case{"HUP", SIGHUP, ""}, signal_case{"TERM", SIGTERM, "CTRL-S"},
          signal_case{"INT", SIGINT, "FULL"}, signal_case{"HUP", SIGHUP, "CTRL-S"}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.stall);
        scratch_dir dir;
        terminal_options slow;
        slow.feed = input;
        slow.feed_seconds = 6;
        slow.signal = c.name;
        slow.stall = c.stall;
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.ended_by, c.number);
        if (*c.stall) {
            EXPECT_LT(run.ended_after, 2.0) << "the run waited for the terminal";
        } else {
            EXPECT_EQ(run.screen, report_on_screen);
        }
        const bytes output = dir.read("out.txt");
        EXPECT_TRUE(text.compare(0, output.size(), output) == 0) << "not the text's start";
        ASSERT_GT(run.fed_at_signal, header + 2 * piece);
        const size_t frames_in = run.fed_at_signal - header - 2 * piece;
        EXPECT_GE(output.size(),
                  header_line(8000, 8, 1).size() + values(samples.substr(0, frames_in), 1).size())
            << "text lost to the signal";
    }
}

// The terminal hung up while the line shows, and SIGHUP sent as when a shell's session ends,
// in a run that ignores it (nohup): the line can no longer be drawn, and the run goes on without it
// to the end of the input, its output whole, then ends with status 1, the one word it has left.
TEST(Terminal, HungUpTerminalLosesNothing) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(3 << 20, 0x11);
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, samples);
    slow.feed_seconds = 4;
    slow.signal = "HANGUP";
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1))
        << "the text of what came after the hangup is not all there";
}

// Ctrl-C that comes just as the line's write returns (strace holds each write there a while,
// so the line is on the screen when the key is typed) still finds the line to erase.
TEST(Terminal, CtrlCJustAfterTheLineIsDrawn) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    scratch_dir dir;
    terminal_options slow;
    slow.feed =
        riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, ramp(3 << 20, 0x11)));
    slow.feed_seconds = 6;
    slow.signal = "CTRL-C";
    const run_options traced =
        under_strace({"-e", "trace=write", "-e", "inject=write:delay_exit=400000"});
    slow.wrapper = traced.wrapper;
    slow.environment = traced.environment;
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.ended_by, SIGINT);
    // The terminal's own echo of the key stays where the line ended, as after any program.
    std::vector<std::string> screen = run.screen;
    const size_t echo = screen.empty() ? std::string::npos : screen.back().find_first_not_of(' ');
    if (echo != std::string::npos && screen.back().compare(echo, std::string::npos, "^C") == 0)
        screen.pop_back();
    EXPECT_EQ(screen, report_on_screen);
}

// Stopped by SIGSTOP while the line shows, then continued in the background (bg): not a byte
// reaches the terminal after SIGCONT, neither the line nor its erase (the line stays for the
// shell's prompt), and with tostop the run is not stopped for the line either: it goes on to
// its end, its output whole.
TEST(Terminal, NothingWrittenFromTheBackground) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(1 << 20, 0x11);
    for (const bool tostop : {false, true}) {
        SCOPED_TRACE(tostop ? "tostop" : "no tostop");
        scratch_dir dir;
        terminal_options slow;
        slow.feed = simple_wave(1, 8000, 8, samples);
        slow.feed_seconds = 3;
        slow.signal = "STOP-BG";
        slow.tostop = tostop;
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        EXPECT_EQ(run.status, 0);
        ASSERT_GT(run.continued_at, 0u);
        EXPECT_EQ(run.transcript.substr(run.continued_at), "") << "written from the background";
        EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
    }
}

// The screen without the terminal's own echo of Ctrl-Z, where the cursor stood.
std::vector<std::string> without_ctrl_z_echo(std::vector<std::string> screen) {
    if (!screen.empty()) {
        const size_t text = screen.back().find_first_not_of(' ');
        if (text != std::string::npos && screen.back().substr(text) == "^Z") screen.pop_back();
    }
    return screen;
}

// Ctrl-Z while the line shows: it is erased before the run stops, and drawn again once fg has
// continued the run in the foreground; at the end the report alone is on the screen.
TEST(Terminal, CtrlZThenFg) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(1 << 20, 0x11);
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, samples);
    slow.feed_seconds = 4;
    slow.signal = "CTRL-Z";
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_ctrl_z_echo(run.stopped_screen), report_on_screen)
        << "the line left on the screen by the stop";
    ASSERT_GT(run.continued_at, 0u);
    EXPECT_NE(run.transcript.find("変換中", run.continued_at), bytes::npos)
        << "no line drawn after fg";
    EXPECT_EQ(run.screen, report_on_screen);
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
}

// Ctrl-S, then Ctrl-Z while the line's write waits for the terminal (the key starts its output
// again), then bg: the line is erased before the stop, nothing is written from the background
// after it, and no line is left on the screen once the run has ended.
TEST(Terminal, CtrlSThenCtrlZThenBg) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(1 << 20, 0x11);
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, samples);
    slow.feed_seconds = 4;
    slow.stall = "CTRL-S";
    slow.signal = "CTRL-Z-BG";
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 0);
    ASSERT_GT(run.continued_at, 0u);
    EXPECT_EQ(run.transcript.substr(run.continued_at), "") << "written from the background";
    EXPECT_EQ(without_ctrl_z_echo(run.screen), report_on_screen) << "a line left on the screen";
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
}

// The input's offset of a process, from /proc: how far it has read the file named `name`.
bool input_offset(pid_t tool, const std::string &name, uint64_t &offset) {
    const std::string fds = "/proc/" + std::to_string(tool) + "/fd/";
    for (int fd = 0; fd < 64; ++fd) {
        char target[4096];
        const ssize_t length =
            readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string path(target, static_cast<size_t>(length));
        if (path.size() < name.size() ||
            path.compare(path.size() - name.size(), name.size(), name) != 0)
            continue;
        const bytes info =
            read_file("/proc/" + std::to_string(tool) + "/fdinfo/" + std::to_string(fd));
        const size_t at = info.find("pos:");
        if (at == bytes::npos) return false;
        offset = std::stoull(info.substr(at + 4));
        return true;
    }
    return false;
}

uint64_t size_of(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// SIGINT to a run on a 200 MiB file, stopped (SIGSTOP) part way with its input's offset read:
// the output holds the text of every frame whose bytes had been read, whether it goes to a
// file or to a reader that takes it slowly (a FIFO), and the run ends by SIGINT. Before, the
// text of up to a block of frames read but not yet written was lost.
TEST(Signals, EveryFrameReadIsKept) {
    if (!native_run()) GTEST_SKIP() << "/proc of this machine's own build";
    const uint32_t data_bytes = 200u << 20;
    const bytes header = riff(format_chunk(1, 8000, 8) + chunk_sized("data", data_bytes, ""));
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "into a FIFO read slowly" : "into a file");
        scratch_dir dir;
        ASSERT_TRUE(make_sparse(dir.path("in.wav"), header.size() + data_bytes, {{0, header}}));
        const std::string out = dir.path(fifo ? "out.fifo" : "out.txt");
        bytes taken;
        std::thread reader;
        if (fifo) {
            ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
            reader = std::thread([&taken, out] {
                const int fd = open(out.c_str(), O_RDONLY);
                if (fd < 0) return;
                char block[16 << 10];
                for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) {
                    taken.append(block, static_cast<size_t>(got));
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                close(fd);
            });
        }
        uint64_t offset = 0;
        bool stopped = false;
        run_options options;
        options.while_running = [&](pid_t tool) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Part way: some text out, and much of the input still to read.
            while ((fifo ? taken.size() : size_of(out)) < (4u << 20) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int status;
            stopped = kill(tool, SIGSTOP) == 0 && waitpid(tool, &status, WUNTRACED) == tool &&
                      WIFSTOPPED(status) && input_offset(tool, "/in.wav", offset);
            kill(tool, SIGINT);
            kill(tool, SIGCONT);
        };
        run_result run = run_pcmlist(dir, {"in.wav", fifo ? "out.fifo" : "out.txt"}, options);
        if (reader.joinable()) reader.join();
        ASSERT_TRUE(stopped) << "the run could not be stopped part way";
        EXPECT_EQ(run.ended_by, SIGINT);
        const bytes output = fifo ? taken : dir.read("out.txt");
        ASSERT_GT(offset, header.size());
        ASSERT_LT(offset, header.size() + data_bytes) << "the whole input read before the stop";
        const uint64_t frames = offset - header.size();
        const uint64_t text = header_line(8000, 8, 1).size() + 3 * frames + frames / 17;
        EXPECT_GE(output.size(), text) << "the text of " << frames << " frames read";
        const bytes expected =
            header_line(8000, 8, 1) + values(bytes((output.size() + 2) / 3, '\0'), 1);
        EXPECT_TRUE(output.size() <= expected.size() &&
                    expected.compare(0, output.size(), output) == 0)
            << "not the text's start";
    }
}

} // namespace
