// Signals while the progress line shows: each erases it and ends (or stops) the run as it would
// have without it, whatever the terminal does, the text of what came in kept.
#include "support.h"
#include "terminal_checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// Ctrl-C, SIGTERM and SIGHUP while the line shows: it is erased, the run ends by the signal as
// before (the wait status says so), and the output holds the text of what had come in.
TEST(Terminal, SignalsEraseTheProgress) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes samples = ramp(3 << 20, 0x11);
    const bytes input = riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, samples));
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    const size_t header = input.size() - samples.size();
    const size_t piece = (input.size() + 59) / 60; // what the feed writes at a time
    for (const char *name : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        terminal_options slow;
        slow.feed = input;
        slow.feed_seconds = 6;
        slow.signal = name;
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        const int expected = std::string(name) == "INT"    ? SIGINT
                             : std::string(name) == "TERM" ? SIGTERM
                                                           : SIGHUP;
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.ended_by, expected);
        EXPECT_EQ(run.screen, report_on_screen);
        const bytes output = dir.read("out.txt");
        EXPECT_TRUE(text.compare(0, output.size(), output) == 0) << "not the text's start";
        ASSERT_GT(run.fed_at_signal, header + 2 * piece);
        const size_t frames_in = run.fed_at_signal - header - 2 * piece;
        EXPECT_GE(output.size(),
                  header_line(8000, 8, 1).size() + values(samples.substr(0, frames_in), 1).size())
            << "text lost to the signal";
    }
}

// The terminal hung up while the line shows, in a run that ignores SIGHUP (nohup): the line
// can no longer be drawn, and the run goes on without it to the end of the input, its output
// whole, then ends with status 1, the one word it has left.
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
    if (!strace_usable(why)) GTEST_SKIP() << why;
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

} // namespace
