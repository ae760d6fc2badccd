// The progress line of a slow run on a terminal: its form and pace, fitting the window, drawn
// in the foreground alone, never where the text goes to the terminal, never off a terminal,
// and leaving nothing behind.
#include "helper_programs.h"
#include "support.h"
#include "terminal_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A FIFO as the output, its text taken in slowly by a thread (pieces paced over `seconds`), so
// that a run on a file, whose size gives the per cent, lasts that long.
struct slow_output {
    slow_output(const std::string &path, double seconds) : path(path) {
        EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        reader = std::thread([this, seconds] {
            const int fd = open(this->path.c_str(), O_RDONLY);
            if (fd < 0) return;
            const size_t piece = 32 << 10;
            const auto pause =
                std::chrono::duration<double>(seconds * double(piece) / double(3 << 20));
            char block[piece];
            for (ssize_t got; (got = read(fd, block, piece)) > 0;) {
                text.append(block, static_cast<size_t>(got));
                std::this_thread::sleep_for(pause);
            }
            close(fd);
        });
    }
    ~slow_output() { finish(); }
    // Waits for the text's end; a run that never opened the FIFO is let go.
    void finish() {
        if (!reader.joinable()) return;
        const int release = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (release >= 0) close(release);
        reader.join();
    }
    std::string path;
    bytes text;
    std::thread reader;
};

// 3 MiB of text taking about 3 s: a progress line shows while it is written, every line in its
// full form, none in the first second and at most 5 a second, and it goes before the end. On a
// file the per cent rises to 50 and more; from a pipe, whatever the data size field says (a
// real size, a recorder's 0xffffffff, sox's 0x7ffff000), the text written counts instead. The
// speed shown is the text's over the time it took, within a factor of 3.
TEST(Terminal, ProgressOnASlowRun) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes slow_samples = ramp(1 << 20, 0x11);
    const bytes text = header_line(8000, 8, 1) + values(slow_samples, 1);
    struct progress_case {
        const char *what;
        bytes input;
        bool from_file;
    };
    for (const progress_case &c :
         {progress_case{"a file", simple_wave(1, 8000, 8, slow_samples), true},
          progress_case{"a pipe, the size given", simple_wave(1, 8000, 8, slow_samples), false},
          progress_case{
              "a pipe, size 0xffffffff",
              riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, slow_samples)),
              false},
          progress_case{
              "a pipe, size 0x7ffff000",
              riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0x7ffff000, slow_samples)),
              false}}) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        terminal_options slow;
        const double seconds = 3;
        std::vector<std::string> args = {"/dev/stdin", "out.txt"};
        std::unique_ptr<slow_output> fifo;
        if (c.from_file) {
            dir.write("in.wav", c.input);
            fifo = std::make_unique<slow_output>(dir.path("out.fifo"), seconds);
            args = {"in.wav", "out.fifo"};
        } else {
            slow.feed = c.input;
            slow.feed_seconds = seconds;
        }
        const auto start = std::chrono::steady_clock::now();
        terminal_result run = run_on_terminal(dir, args, slow);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 0);
        const progress_seen seen = check_progress(run, c.from_file, true);
        ASSERT_FALSE(seen.amounts.empty()) << "no progress line while the text was written";
        EXPECT_TRUE(std::is_sorted(seen.amounts.begin(), seen.amounts.end()));
        if (c.from_file) {
            EXPECT_GE(seen.amounts.back(), 50u);
        }
        const double rate = double(text.size()) / 1e6 / seconds;
        for (double speed : seen.speeds) {
            EXPECT_GT(speed, rate / 3) << "MB/s shown, against the text's " << rate;
            EXPECT_LT(speed, rate * 3) << "MB/s shown, against the text's " << rate;
        }
        EXPECT_GE(first_progress_read(run), 0.9) << "a progress line in the first second";
        EXPECT_EQ(run.screen, report_on_screen);
        const size_t drawn = count_of(run.transcript, "\r変換中");
        EXPECT_LE(drawn, size_t(5 * took));
        // The one escape sequence is the line's own clear to the end of the screen (ESC [ J),
        // after the line's text as it is drawn and at its start as it is erased.
        bytes others = run.transcript;
        for (const bytes &clear : {bytes("\x1b[J\r"), bytes("\r\x1b[J")})
            for (size_t at; (at = others.find(clear)) != bytes::npos;)
                others.erase(at, clear.size());
        EXPECT_EQ(others.find('\x1b'), bytes::npos) << "an escape sequence";
        EXPECT_EQ(run.errors, "");
        if (fifo) {
            fifo->finish();
            EXPECT_TRUE(fifo->text == text) << "outputs differ";
        } else {
            EXPECT_TRUE(dir.read("out.txt") == text) << "outputs differ";
        }
    }
}

// Windows of 20, 21, 31, 32 and 80 columns (the boundaries of the line's two forms), and one
// made narrower (80 to 25) while the line shows: no line drawn reaches the last column, its
// columns counted without the clear that ends it (the speed is left off, or the whole line,
// where it does not fit), and the screen at the end is what a quick run leaves, with no stale
// row. Ctrl-C right after the resize, before the line is drawn again, erases no wider than the
// window. On a dumb terminal, where blanks cover a wider line before, they stop short of the
// narrowed window's edge as well: a blank in its last column would wrap onto a row of its own.
TEST(Terminal, ProgressFitsTheWindow) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes input =
        riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, ramp(1 << 20, 0x11)));
    struct window_case {
        int columns, resize_to;
        const char *signal;
        const char *term = nullptr; // TERM's setting, where not the terminal's own
    };
    for (const window_case &c :
         {window_case{20, 0, ""}, window_case{21, 0, ""}, window_case{31, 0, ""},
          window_case{32, 0, ""}, window_case{80, 0, ""}, window_case{80, 25, ""},
          window_case{80, 25, "INT"}, window_case{80, 25, "", "TERM=dumb"}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, then " + std::to_string(c.resize_to) +
                     " " + c.signal + (c.term ? c.term : ""));
        const int last = c.resize_to ? c.resize_to : c.columns;
        scratch_dir dir;
        dir.write("quick.wav", sound);
        terminal_options quick;
        quick.columns = last;
        if (c.term) quick.environment = {c.term};
        const std::vector<std::string> expected =
            run_on_terminal(dir, {"quick.wav", "quick.txt"}, quick).screen;

        terminal_options slow;
        slow.feed = input;
        slow.columns = c.columns;
        slow.resize_to = c.resize_to;
        slow.signal = c.signal;
        slow.environment = quick.environment;
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        EXPECT_EQ(run.status, *c.signal ? -1 : 0);
        // Blanks stop short of the last column, so the dumb terminal, which does not rewrap,
        // keeps the wider line's character there: its screen and the lines read off it are
        // not a quick run's.
        progress_seen seen;
        if (!c.term) {
            EXPECT_EQ(run.screen, expected);
            seen = check_progress(run, false, (c.columns == 32 || c.columns == 80) && !c.resize_to);
        }
        const std::vector<bytes> pieces = drawn_pieces(run.transcript);
        // The line's short form is 20 columns, its whole one 31 (the text's MB and the speed
        // a digit each before the point): each fits where the last column stays free.
        if (c.columns >= 21) {
            EXPECT_FALSE(pieces.empty()) << "no progress line drawn";
        }
        if (c.columns == 20) {
            EXPECT_TRUE(seen.amounts.empty()) << "a line in a window too narrow for it";
        }
        // Once narrower (the window changes as the first line shows), every piece fits it: its
        // text short of the last column, the blanks over a wider line before up to it at most.
        for (size_t at = c.resize_to ? 1 : 0; at < pieces.size(); ++at) {
            const bytes &piece = pieces[at];
            EXPECT_LT(columns_of(piece.substr(0, piece.find_last_not_of(' ') + 1)), size_t(last))
                << piece;
            EXPECT_LE(columns_of(piece), size_t(last)) << piece;
        }
        if (c.resize_to && !*c.signal) {
            EXPECT_GT(pieces.size(), 2u);
        }
        if (c.resize_to && !*c.signal && !c.term) {
            EXPECT_NE(std::find(run.seen.begin(), run.seen.end(), "変換中 書き込み 1 MB"),
                      run.seen.end())
                << "no shortened line after the resize";
        }
    }
}

// A dumb terminal (TERM dumb, as Emacs's M-x compile sets, or TERM unset) gets no escape
// sequence: the line is drawn and erased with carriage returns and blanks, and the screen at
// the end holds the report alone.
TEST(Terminal, ProgressOnADumbTerminal) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes slow_samples = ramp(1 << 20, 0x11);
    for (const char *term : {"TERM=dumb", "TERM="}) {
        SCOPED_TRACE(term);
        scratch_dir dir;
        terminal_options slow;
        slow.feed = riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, slow_samples));
        slow.feed_seconds = 3;
        slow.environment = {term};
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        EXPECT_EQ(run.status, 0);
        const progress_seen seen = check_progress(run, false, true);
        EXPECT_FALSE(seen.amounts.empty()) << "no progress line";
        EXPECT_EQ(run.transcript.find('\x1b'), bytes::npos) << "an escape sequence";
        EXPECT_EQ(run.screen, report_on_screen);
        EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(slow_samples, 1));
    }
}

// Runs `command` (sh) in a tmux pane of `columns` by `rows` with no status line, narrows the
// window to `narrowed` columns 2 s in (if set), and gives the pane's history and screen once the
// command has ended, its exit status in `status` ("" if it did not end).
std::vector<std::string> tmux_screen(const scratch_dir &dir, const std::string &command,
                                     int columns, int rows, int narrowed, bytes &status) {
    dir.write("run.sh", command + "\necho $? > status.tmp && mv status.tmp status\nsleep 60\n");
    std::remove(dir.path("status").c_str());
    // A server of its own each time: one just killed may still hold its socket, and a client
    // that reaches it then fails with "server exited unexpectedly".
    static int servers = 0;
    const std::string tmux = without_preload("tmux -L pcmlist-" + std::to_string(getpid()) + "-" +
                                             std::to_string(++servers) + " -f /dev/null ");
    const bool started = std::system((tmux + "new-session -d -x " + std::to_string(columns) +
                                      " -y " + std::to_string(rows) + " -c '" + dir.root +
                                      "' 'sh run.sh' \\; " + "set-option status off")
                                         .c_str()) == 0;
    EXPECT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    if (narrowed) {
        EXPECT_EQ(std::system((tmux + "resize-window -x " + std::to_string(narrowed)).c_str()), 0);
    }
    for (int waited = 0; waited < 300 && !dir.exists("status"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int captured =
        std::system((tmux + "capture-pane -p -S - > '" + dir.path("screen") + "'").c_str());
    // The pane's shell sleeps on, so the server is still there to be stopped.
    const int stopped = std::system((tmux + "kill-server").c_str());
    status = dir.exists("status") ? dir.read("status") : "";
    EXPECT_EQ(captured, 0);
    EXPECT_EQ(stopped, 0) << "tmux's server had ended before it was stopped";
    std::vector<std::string> screen;
    const bytes text = dir.exists("screen") ? dir.read("screen") : "";
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == bytes::npos) end = text.size();
        const std::string row = text.substr(at, end - at);
        screen.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    while (!screen.empty() && screen.back().empty())
        screen.pop_back();
    return screen;
}

// A terminal that rewraps its lines when the window is made narrower (tmux, as VTE and kitty
// do): the line drawn at 80 columns becomes two rows at 25, and neither stays once the run
// ends; a pane of one row, where a clear at its top left would push the screen
// into the history (tmux's scroll-on-clear), gets no line at all. The pane's screen and history
// then hold what a quick run leaves there, the report alone (rewrapped as tmux rewraps it).
TEST(Terminal, ProgressInATerminalThatRewraps) {
    if (!native_run()) GTEST_SKIP() << "tmux runs this machine's own build";
    SKIP_UNLESS_TERMINAL();
    // tmux without LD_PRELOAD: under some faketime releases it hangs from its first call.
    if (!program_on_path("tmux")) SKIP_MISSING("tmux is missing (Debian package tmux)");
    if (std::system(without_preload("tmux -V >/dev/null 2>&1").c_str()) != 0)
        SKIP_MISSING("tmux -V fails: tmux does not run here");
    scratch_dir dir;
    const bytes samples = ramp(1 << 20, 0x11);
    dir.write("in.wav", riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, samples)));
    dir.write("quick.wav", sound);
    const char *exe = std::getenv("PCMLIST_EXE");
    const std::string tool = std::string(exe && *exe ? exe : PCMLIST_DEFAULT_EXE);
    // The input comes 32 KiB at a time, ten pieces a second: about 3 s in all.
    const std::string slow = "i=0\n"
                             "while [ $i -le 32 ]; do\n"
                             "    dd if=in.wav bs=32768 skip=$i count=1 status=none; sleep 0.1\n"
                             "    i=$((i + 1))\n"
                             "done | LC_ALL=C.UTF-8 '" +
                             tool + "' /dev/stdin out.txt";
    const std::string quick = "LC_ALL=C.UTF-8 '" + tool + "' quick.wav quick.txt";
    struct pane_case {
        int columns, rows, narrowed;
    };
    for (const pane_case &c : {pane_case{80, 30, 25}, pane_case{80, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " narrowed to " +
                     std::to_string(c.narrowed));
        bytes status;
        const std::vector<std::string> expected =
            tmux_screen(dir, quick, c.columns, c.rows, c.narrowed, status);
        ASSERT_EQ(status, "0\n");
        const std::vector<std::string> screen =
            tmux_screen(dir, slow, c.columns, c.rows, c.narrowed, status);
        ASSERT_EQ(status, "0\n") << "the run did not end";
        EXPECT_EQ(screen, expected);
        EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
    }
}

// A run in the background of its terminal (started with &) draws no progress over the shell's
// prompt: the report alone reaches the terminal.
TEST(Terminal, NoProgressInTheBackground) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, ramp(1 << 20, 0x11));
    slow.feed_seconds = 2.5;
    slow.background = true;
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript, report_utf8);
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(ramp(1 << 20, 0x11), 1));
}

// A write that fails while the progress shows: the message stands on a clean line, also where
// it is narrower than the line was (in ISO-8859-1 each Japanese character is one '?', and the
// message about a file named "o" takes 17 columns where the line took 23), so that no piece of
// the line can stay beside it unerased.
TEST(Terminal, ProgressErasedBeforeAFailure) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    struct failure_case {
        std::string locale, output;
        std::vector<std::string> screen;
    };
    std::vector<std::string> utf8_screen = report_on_screen;
    utf8_screen.push_back("ファイル[out.txt]に書き込めないですぅ");
    for (const failure_case &c :
         {failure_case{"C.UTF-8", "out.txt", utf8_screen},
          failure_case{"en_US.ISO-8859-1",
                       "o",
                       {"??????1", "?????????8000", "????8", "????[o]??????????"}}}) {
        SCOPED_TRACE(c.locale);
        if (!locale_installed(c.locale))
            SKIP_MISSING("the locale " << c.locale << " is not installed (locale-gen)");
        scratch_dir dir;
        terminal_options slow;
        slow.locale = c.locale;
        slow.feed = simple_wave(1, 8000, 8, ramp(3 << 20, 0x11));
        slow.file_size_limit = 6 << 20; // about two thirds of the text
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", c.output}, slow);
        EXPECT_EQ(run.status, 1);
        bool progress_seen = false;
        for (const std::string &line : run.seen)
            progress_seen = progress_seen || line.compare(0, 9, "変換中") == 0 ||
                            line.compare(0, 8, "??? ????") == 0;
        EXPECT_TRUE(progress_seen) << "the write failed before any progress showed";
        EXPECT_EQ(run.screen, c.screen);
    }
}

// The text itself written to the terminal: no line may cut into it.
TEST(Terminal, NoProgressWhenTheTextGoesThere) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes slow_samples = ramp(200 << 10, 0x11);
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, slow_samples);
    slow.feed_seconds = 2;
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "/dev/stdout"}, slow);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.transcript == report_utf8 + header_line(8000, 8, 1) + values(slow_samples, 1))
        << "not the report and the text alone";
}

// The terminal as the output is not a file that a message would break: a failure there is
// still told, after the text that got through.
TEST(Terminal, FailureToldWhenTheTextGoesThere) {
    SKIP_UNLESS_TERMINAL();
    SKIP_UNLESS_FAULT_LIBRARY();
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, ramp(100000, 0x11)));
    terminal_options failing;
    failing.environment = with_faults({"PCMLIST_READ_FAULT_AFTER=50044"}).environment;
    terminal_result run = run_on_terminal(dir, {"in.wav", "/dev/stdout"}, failing);
    EXPECT_EQ(run.status, 1);
    const bytes told = "ファイル[in.wav]が読めないですぅ\r\n";
    EXPECT_TRUE(run.transcript.size() > told.size() &&
                run.transcript.compare(run.transcript.size() - told.size(), told.size(), told) == 0)
        << "the read failure not told";
}

// The same slow run with standard output on a file: the report's bytes and nothing else.
TEST(Terminal, NoProgressOffTheTerminal) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    const bytes input = simple_wave(1, 8000, 8, ramp(1 << 20, 0x11));
    scratch_dir dir, console;
    run_options slow;
    slow.stdout_to = console.path("console.txt");
    slow.feed_stdin = [&input](int fd) {
        const size_t pieces = 25;
        for (size_t at = 0; at < input.size(); at += input.size() / pieces) {
            write_all(fd, input.substr(at, input.size() / pieces));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    run_result run = run_pcmlist(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(console.path("console.txt")), report(1, 8000, 8));
}

// Under wine: NUL as the output is no console (_isatty, true for every character device, took
// it for one), so a long run into it shows the progress line; Ctrl-C typed then erases it
// before the run ends.
TEST(Terminal, WindowsProgressIntoNul) {
    if (linux_run()) GTEST_SKIP() << "a test of the Windows build (the windows test presets)";
    SKIP_UNLESS_TERMINAL();
    scratch_dir dir;
    // 64 GiB of silence (RF64, sparse): far more than any machine converts before the line
    // shows, and Ctrl-C ends the run as soon as it does.
    const uint64_t size = uint64_t{64} << 30;
    const bytes ds64 = chunk("ds64", le32(0xffffffff) + le32(0) + le32(uint32_t(size)) +
                                         le32(uint32_t(size >> 32)) + le32(0) + le32(0) + le32(0));
    const bytes header = riff(ds64 + format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, ""))
                             .replace(0, 8, "RF64" + le32(0xffffffff));
    if (!make_sparse(dir.path("big.wav"), header.size() + size, {{0, header}}))
        GTEST_SKIP() << "no sparse file here";
    terminal_options options;
    options.columns = 80;
    options.signal = "CTRL-C";
    terminal_result run = run_on_terminal(dir, {"big.wav", "NUL"}, options);
    const progress_seen seen = check_progress(run, true, true);
    EXPECT_FALSE(seen.amounts.empty()) << "no progress line on a run into NUL";
    EXPECT_EQ(run.screen, report_on_screen) << "the line left behind by Ctrl-C";
}

// CON, the console itself, as the output gets the text and no line cutting into it. Wine's
// console takes text slowly, so the run lasts long enough for a line to have been drawn.
TEST(Terminal, WindowsNoProgressIntoCon) {
    if (linux_run()) GTEST_SKIP() << "a test of the Windows build (the windows test presets)";
    SKIP_UNLESS_TERMINAL();
    scratch_dir dir;
    const bytes samples = ramp(600000, 0x11);
    dir.write("in.wav", simple_wave(1, 8000, 8, samples));
    terminal_options options;
    options.columns = 80;
    const auto start = std::chrono::steady_clock::now();
    terminal_result run = run_on_terminal(dir, {"in.wav", "CON"}, options);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript.find("変換中"), bytes::npos) << "a progress line in the text";
    EXPECT_NE(run.transcript.find("11,12,13,14,15"), bytes::npos) << "not the text on the console";
    if (took < 1.5) GTEST_SKIP() << "the console took the text too quickly to show a line";
}

} // namespace
