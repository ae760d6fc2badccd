// The console on a terminal: the report, the usage and the messages in the terminal's own
// encoding (UTF-8 in the C locale, '?' for what a codeset lacks), names that cannot steer the
// terminal, the not-WAVE message ended by a line end, each line in one write, and a progress
// line on slow runs that fits the window, is drawn in the foreground alone and leaves nothing
// behind, signals included. Off a terminal: the Shift_JIS bytes, names as given, no progress.
#include "helper_programs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const bytes samples = ramp(20, 0x80);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes converted = header_line(8000, 8, 1) + values(samples, 1);
const bytes not_wave = riff(format_chunk(1, 8000, 8) + chunk("data", samples), "wave");

#define SKIP_UNLESS_TERMINAL()                                                                     \
    do {                                                                                           \
        const std::string missing = terminal_missing();                                            \
        if (!missing.empty()) GTEST_SKIP() << missing;                                             \
    } while (0)

// The texts as a terminal in one locale must get them.
struct locale_case {
    std::string name;
    std::string locale;
    bytes channels, sample_rate, bits; // the report lines' words
    bytes file, cannot_open, not_wave;
    std::string japanese_name; // a name the locale spells, such as 音声
    bytes banner;              // after "pcmlist <version> - "; not checked where empty
    bool defined = true;       // false: a locale that must not exist, so the C one stands
    bool single_byte = false;  // 0x80 to 0x9F are C1 controls there: none may reach it
};

// Each character beyond ASCII of a UTF-8 text as '?', as a codeset without it shows it.
bytes lacking(const std::string &utf8) {
    bytes shown;
    for (unsigned char c : utf8)
        if (c < 0x80)
            shown += static_cast<char>(c);
        else if (c >= 0xc0)
            shown += '?';
    return shown;
}

const locale_case utf8 = {"UTF8",
                          "C.UTF-8",
                          "チャンネル数",
                          "サンプリング周波数",
                          "ビット数",
                          "ファイル",
                          "が開けないですぅ",
                          "WAVEフォーマットじゃないですぅ",
                          "音声",
                          "WAVEファイルのサンプルを16進テキストにします"};

locale_case japanese_utf8() {
    locale_case c = utf8;
    c.name = "JapaneseUTF8";
    c.locale = "ja_JP.UTF-8";
    return c;
}

const locale_case euc_jp = {
    "EucJp",
    "ja_JP.eucJP",
    "\xa5\xc1\xa5\xe3\xa5\xf3\xa5\xcd\xa5\xeb\xbf\xf4",
    "\xa5\xb5\xa5\xf3\xa5\xd7\xa5\xea\xa5\xf3\xa5\xb0\xbc\xfe\xc7\xc8\xbf\xf4",
    "\xa5\xd3\xa5\xc3\xa5\xc8\xbf\xf4",
    "\xa5\xd5\xa5\xa1\xa5\xa4\xa5\xeb",
    "\xa4\xac\xb3\xab\xa4\xb1\xa4\xca\xa4\xa4\xa4\xc7\xa4\xb9\xa4\xa5",
    "\x57\x41\x56\x45\xa5\xd5\xa5\xa9\xa1\xbc\xa5\xde\xa5\xc3\xa5\xc8\xa4\xb8"
    "\xa4\xe3\xa4\xca\xa4\xa4\xa4\xc7\xa4\xb9\xa4\xa5",
    "\xb2\xbb\xc0\xbc",
    ""};

// The C and POSIX locales, and one that does not exist (the C library stays in C): UTF-8, as
// a terminal there is in practice. (Raw Shift_JIS before: unreadable, and C1 controls to an
// 8-bit terminal.)
locale_case utf8_in(const std::string &name, const std::string &locale) {
    locale_case c = utf8;
    c.name = name;
    c.locale = locale;
    return c;
}
const locale_case c_locale = utf8_in("C", "C");
const locale_case posix_locale = utf8_in("POSIX", "POSIX");
locale_case undefined_locale() {
    locale_case c = utf8_in("Undefined", "xx_YY.UTF-8");
    c.defined = false;
    return c;
}

// A codeset without Japanese: '?' for each character, never a Shift_JIS byte; a Latin-1 name
// as given.
const locale_case latin1 = {"Latin1",
                            "en_US.ISO-8859-1",
                            lacking("チャンネル数"),
                            lacking("サンプリング周波数"),
                            lacking("ビット数"),
                            lacking("ファイル"),
                            lacking("が開けないですぅ"),
                            lacking("WAVEフォーマットじゃないですぅ"),
                            "\xe9t\xe9",
                            lacking("WAVEファイルのサンプルを16進テキストにします"),
                            true,
                            true};

bool has_c1_byte(const bytes &text) {
    for (unsigned char c : text)
        if (c >= 0x80 && c <= 0x9f) return true;
    return false;
}

void PrintTo(const locale_case &c, std::ostream *out) {
    *out << c.locale;
}

class TerminalText : public testing::TestWithParam<locale_case> {};

TEST_P(TerminalText, InTheLocalesEncoding) {
    const locale_case &c = GetParam();
    if (!linux_run()) GTEST_SKIP() << "the Windows console has a test of its own";
    SKIP_UNLESS_TERMINAL();
    if (c.defined && !locale_installed(c.locale))
        GTEST_SKIP() << "the locale " << c.locale << " is not installed (locale-gen)";
    if (!c.defined && locale_installed(c.locale))
        GTEST_SKIP() << "the locale " << c.locale << " exists here";
    terminal_options options;
    options.locale = c.locale;
    scratch_dir dir;
    dir.write("in.wav", sound);
    dir.write("bad.wav", not_wave);

    // A quick run: the report alone, no progress and no escape sequence.
    terminal_result run = run_on_terminal(dir, {"in.wav", "out.txt"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.transcript, c.channels + "1\r\n" + c.sample_rate + "8000\r\n" + c.bits + "8\r\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.read("out.txt"), converted);

    const std::string missing = "no " + c.japanese_name + ".wav";
    run = run_on_terminal(dir, {missing, "x.txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.transcript, "/* " + c.file + "[" + missing + "]" + c.cannot_open + " */\r\n");

    // Ended by a line end here alone, so that the shell's prompt starts a line of its own.
    run = run_on_terminal(dir, {"bad.wav", "x.txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.transcript, c.not_wave + "\r\n");
    EXPECT_FALSE(dir.exists("x.txt"));

    if (!c.banner.empty()) {
        run = run_on_terminal(dir, {}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.transcript, "pcmlist " PCMLIST_VERSION " - " + c.banner +
                                      "\r\npcmlist <wavefile> <outfile>\r\n\r\n");
    }

    // The output in a folder that is not there: after the report.
    run = run_on_terminal(dir, {"in.wav", "none/" + c.japanese_name + ".txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.transcript, c.channels + "1\r\n" + c.sample_rate + "8000\r\n" + c.bits + "8\r\n" +
                                  c.file + "[none/" + c.japanese_name + ".txt]" + c.cannot_open +
                                  "\r\n");
    if (c.single_byte) {
        EXPECT_FALSE(has_c1_byte(run.transcript)) << run.transcript;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalText,
                         testing::Values(utf8, japanese_utf8(), euc_jp, c_locale, posix_locale,
                                         undefined_locale(), latin1),
                         case_name<locale_case>);

// A name that would steer the terminal: each control, and each byte that is no character of the
// codeset, as '?' on the screen, the message on one line; piped, the bytes as given.
struct steering_case {
    std::string name;
    std::string locale;
    bytes file_name, shown;
};

const steering_case steering_cases[] = {
    {"EraseScreen", "C.UTF-8", "x\x1b[2J\x1b[HFAKE: all is well", "x?[2J?[HFAKE: all is well"},
    {"Clipboard", "C.UTF-8", "d\x1b]52;c;cHduZWQ=\x07", "d?]52;c;cHduZWQ=?"},
    {"Title", "C.UTF-8", "t\x1b]0;pwned\x07.wav", "t?]0;pwned?.wav"},
    {"CarriageReturn", "C.UTF-8", "ok\rBAD", "ok?BAD"},
    {"Bell", "C.UTF-8",
     "a\x07"
     "b",
     "a?b"},
    {"Utf8Csi", "C.UTF-8",
     "a\xc2\x9b"
     "2Jb",
     "a?2Jb"},
    {"InvalidUtf8", "C.UTF-8",
     "a\xff\xfe\xc3"
     "b\xe9\x9f",
     "a???b??"},
    {"CLocale", "C",
     "c\x1b[31m\xc2\x9b"
     "1m",
     "c?[31m?1m"},
    {"EucJp", "ja_JP.eucJP", "e\x1b[2J\xb2\xbb\x8e", "e?[2J\xb2\xbb?"},
    {"Latin1C1", "en_US.ISO-8859-1",
     "l\x9b"
     "2J\x85\xe9",
     "l?2J?\xe9"},
};

void PrintTo(const steering_case &c, std::ostream *out) {
    *out << c.name;
}

class SteeringName : public testing::TestWithParam<steering_case> {};

TEST_P(SteeringName, ShownHarmless) {
    const steering_case &c = GetParam();
    if (!linux_run())
        GTEST_SKIP() << "names as bytes are a Linux case (WindowsConsole has its own)";
    SKIP_UNLESS_TERMINAL();
    if (!locale_installed(c.locale))
        GTEST_SKIP() << "the locale " << c.locale << " is not installed (locale-gen)";
    const bool utf8_screen = c.locale == "C.UTF-8" || c.locale == "C";
    const bool single_byte = c.locale == "en_US.ISO-8859-1";
    scratch_dir dir;
    dir.write("in.wav", sound);
    ASSERT_EQ(mkdir(dir.path(c.file_name).c_str(), 0755), 0);
    terminal_options options;
    options.locale = c.locale;
    struct situation {
        const char *what;
        std::vector<std::string> args;
        bytes piped;   // the console off a terminal: the name's bytes as given
        bytes message; // the Shift_JIS message with the name as shown
        bool report;
    };
    const std::string missing = "no " + c.file_name;
    const std::string output = "none/" + c.file_name;
    for (const situation &s : {situation{"an input that cannot be opened",
                                         {missing, "x.txt"},
                                         input_open_failed(missing),
                                         input_open_failed("no " + c.shown),
                                         false},
                               situation{"a folder as the input",
                                         {c.file_name, "x.txt"},
                                         read_failed(c.file_name),
                                         read_failed(c.shown),
                                         false},
                               situation{"an output that cannot be opened",
                                         {"in.wav", output},
                                         report(1, 8000, 8) + output_open_failed(output),
                                         output_open_failed("none/" + c.shown),
                                         true}}) {
        SCOPED_TRACE(s.what);
        terminal_result run = run_on_terminal(dir, s.args, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.transcript.find('\x1b'), bytes::npos) << run.transcript;
        EXPECT_EQ(run.transcript.find('\x07'), bytes::npos) << run.transcript;
        size_t line_end = 0;
        for (size_t at = run.transcript.find('\r'); at != bytes::npos;
             at = run.transcript.find('\r', at + 1)) {
            EXPECT_EQ(run.transcript[at + 1], '\n') << "a CR within a line";
            line_end = at;
        }
        EXPECT_EQ(line_end, run.transcript.size() - 2) << "not ended by CR LF";
        if (single_byte) {
            EXPECT_FALSE(has_c1_byte(run.transcript)) << run.transcript;
        }
        // The name as shown stands whole in the message's line.
        EXPECT_NE(run.transcript.find("[" +
                                      (s.args[0] == missing ? "no " + c.shown
                                       : s.report           ? "none/" + c.shown
                                                            : c.shown) +
                                      "]"),
                  bytes::npos)
            << run.transcript;
        if (utf8_screen) {
            // The message's line as UTF-8 sees it, the shown name in it.
            std::vector<std::string> expected;
            if (s.report) expected = {"チャンネル数1", "サンプリング周波数8000", "ビット数8"};
            bytes message = s.message;
            message.resize(message.size() - 2);
            for (const std::string &part : {sjis_file, sjis_cannot_open, sjis_cannot_read}) {
                const std::string utf8_part = part == sjis_file          ? "ファイル"
                                              : part == sjis_cannot_open ? "が開けないですぅ"
                                                                         : "が読めないですぅ";
                for (size_t at = message.find(part); at != bytes::npos; at = message.find(part))
                    message.replace(at, part.size(), utf8_part);
            }
            expected.push_back(message);
            EXPECT_EQ(run.screen, expected);
        }

        run_result piped = run_pcmlist(dir, s.args);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.console, s.piped);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, SteeringName, testing::ValuesIn(steering_cases),
                         case_name<steering_case>);

// A long message (a 3000-byte name, each é of it two bytes) goes out in one write, so that no
// character is cut in two between writes.
TEST(Terminal, LongMessageInOneWrite) {
    SKIP_UNLESS_TERMINAL();
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    scratch_dir dir;
    std::string name = "no/";
    while (name.size() < 3000)
        name += "é";
    const std::string log = dir.root + ".strace";
    terminal_options options;
    const run_options traced = under_strace({"-f", "-e", "trace=write"}, log);
    options.wrapper = traced.wrapper;
    options.environment = traced.environment;
    terminal_result run = run_on_terminal(dir, {name, "x.txt"}, options);
    EXPECT_EQ(run.status, 1);
    const bytes expected = "/* ファイル[" + name + "]が開けないですぅ */\r\n";
    EXPECT_EQ(run.transcript, expected);
    const bytes trace = read_file(log);
    std::remove(log.c_str());
    size_t writes = 0;
    for (size_t at = trace.find("write(1,"); at != bytes::npos; at = trace.find("write(1,", at + 1))
        ++writes;
    EXPECT_EQ(writes, 1u) << trace;
    EXPECT_NE(trace.find("= " + std::to_string(expected.size()) + "\n"), bytes::npos) << trace;
}

// Off a terminal the not-WAVE message keeps the bytes it always had: no line end.
TEST(Terminal, NotWavePipedHasNoLineEnd) {
    scratch_dir dir;
    dir.write("bad.wav", not_wave);
    run_result run = run_pcmlist(dir, {"bad.wav", "x.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, sjis_not_wave);
}

const std::vector<std::string> report_on_screen = {"チャンネル数1", "サンプリング周波数8000",
                                                   "ビット数8"};

size_t count_of(const bytes &text, const bytes &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != bytes::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Reads `text` at `at` (moving past it), or digits (one, or at least one) as a number.
bool take(const std::string &line, size_t &at, const char *text) {
    const size_t length = std::strlen(text);
    if (line.compare(at, length, text) != 0) return false;
    at += length;
    return true;
}
bool take_number(const std::string &line, size_t &at, unsigned &number, bool one_digit = false) {
    const size_t start = at;
    number = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) &&
           (!one_digit || at == start))
        number = 10 * number + unsigned(line[at++] - '0');
    return at > start;
}

// A progress line in its form: "変換中 n%" then "  書き込み x.y MB/秒", or from a pipe
// "変換中 書き込み m MB" then "  x.y MB/秒", the speed part left off in a narrow window. The
// amount (per cent, or MB written) and the speed in tenths (-1: left off).
bool progress_form(const std::string &line, bool per_cent, unsigned &amount, int &tenths) {
    size_t at = 0;
    unsigned whole = 0, tenth = 0;
    tenths = -1;
    if (per_cent) {
        if (!take(line, at, "変換中 ") || !take_number(line, at, amount) || !take(line, at, "%"))
            return false;
        if (at == line.size()) return true;
        if (!take(line, at, "  書き込み ")) return false;
    } else {
        if (!take(line, at, "変換中 書き込み ") || !take_number(line, at, amount) ||
            !take(line, at, " MB"))
            return false;
        if (at == line.size()) return true;
        if (!take(line, at, "  ")) return false;
    }
    if (!take_number(line, at, whole) || !take(line, at, ".") ||
        !take_number(line, at, tenth, true) || !take(line, at, " MB/秒") || at != line.size())
        return false;
    tenths = static_cast<int>(10 * whole + tenth);
    return true;
}

// The columns a terminal gives a piece of UTF-8 text: two for each character beyond ASCII (all
// of the progress line's are wide), one for each other.
size_t columns_of(const bytes &text) {
    size_t columns = 0;
    for (unsigned char c : text)
        if (c < 0x80)
            ++columns;
        else if (c >= 0xc0)
            columns += 2;
    return columns;
}

// What was drawn from a carriage return to the next one, after the report's three lines.
std::vector<bytes> drawn_pieces(const bytes &transcript) {
    const bytes after = "ビット数8\r\n";
    size_t at = transcript.find(after);
    std::vector<bytes> pieces;
    if (at == bytes::npos) return pieces;
    at += after.size();
    while (at < transcript.size()) {
        const size_t next = transcript.find('\r', at + 1);
        const size_t end = next == bytes::npos ? transcript.size() : next;
        bytes piece = transcript.substr(at, end - at);
        if (!piece.empty() && piece[0] == '\r') piece.erase(0, 1);
        if (!piece.empty()) pieces.push_back(piece);
        at = end;
    }
    return pieces;
}

// The progress lines seen, each checked against its form: the numbers, and whether the speed
// was there. Where `whole`, each line must have it.
struct progress_seen {
    std::vector<unsigned> amounts; // per cent, or MB written
    std::vector<double> speeds;    // MB a second, where shown
};
progress_seen check_progress(const terminal_result &run, bool per_cent, bool whole) {
    progress_seen seen;
    for (std::string line : run.seen) {
        if (line.compare(0, 9, "変換中") != 0) continue;
        // Ctrl-C as the console echoed it after the line (wine's does).
        if (line.size() > 2 && line.compare(line.size() - 2, 2, "^C") == 0)
            line.resize(line.size() - 2);
        unsigned amount = 0;
        int tenths = -1;
        const bool in_form = progress_form(line, per_cent, amount, tenths);
        EXPECT_TRUE(in_form) << "not the line's form: " << line;
        if (!in_form) continue;
        seen.amounts.push_back(amount);
        if (tenths >= 0)
            seen.speeds.push_back(tenths / 10.0);
        else
            EXPECT_FALSE(whole) << "the speed left off: " << line;
    }
    return seen;
}

// The first read that held a progress line, in seconds from the start; 0 if none did.
double first_progress_read(const terminal_result &run) {
    for (const auto &read : run.reads)
        if (read.second.find("変換中") != bytes::npos) return read.first;
    return 0;
}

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

// Windows of 20, 29 and 80 columns, and one made narrower (80 to 25) while the line shows: no
// line drawn reaches the last column (the speed is left off, or the whole line, where it does
// not fit), and the screen at the end is what a quick run leaves, with no stale row. Ctrl-C
// right after the resize, before the line is drawn again, erases no wider than the window.
TEST(Terminal, ProgressFitsTheWindow) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes input =
        riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, ramp(1 << 20, 0x11)));
    struct window_case {
        int columns, resize_to;
        const char *signal;
    };
    for (const window_case &c :
         {window_case{20, 0, ""}, window_case{29, 0, ""}, window_case{80, 0, ""},
          window_case{80, 25, ""}, window_case{80, 25, "INT"}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, then " + std::to_string(c.resize_to) +
                     " " + c.signal);
        const int last = c.resize_to ? c.resize_to : c.columns;
        scratch_dir dir;
        dir.write("quick.wav", sound);
        terminal_options quick;
        quick.columns = last;
        const std::vector<std::string> expected =
            run_on_terminal(dir, {"quick.wav", "quick.txt"}, quick).screen;

        terminal_options slow;
        slow.feed = input;
        slow.columns = c.columns;
        slow.resize_to = c.resize_to;
        slow.signal = c.signal;
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        EXPECT_EQ(run.status, *c.signal ? -1 : 0);
        EXPECT_EQ(run.screen, expected);
        check_progress(run, false, c.columns == 80 && !c.resize_to);
        const std::vector<bytes> pieces = drawn_pieces(run.transcript);
        if (c.columns >= 29) {
            EXPECT_FALSE(pieces.empty()) << "no progress line drawn";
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
            EXPECT_NE(std::find(run.seen.begin(), run.seen.end(), "変換中 書き込み 1 MB"),
                      run.seen.end())
                << "no shortened line after the resize";
        }
    }
}

// A terminal that rewraps its lines when the window is made narrower (tmux, as VTE and kitty
// do): the line drawn at 80 columns becomes two rows at 25, and neither stays once the run
// ends. The window is narrowed while the line shows; the screen and its history then hold the
// report alone.
TEST(Terminal, ProgressInATerminalThatRewraps) {
    if (!native_run()) GTEST_SKIP() << "tmux runs this machine's own build";
    SKIP_UNLESS_TERMINAL();
    // tmux without LD_PRELOAD: under some faketime releases it hangs from its first call.
    if (std::system(without_preload("tmux -V >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "tmux is missing (Debian package tmux)";
    scratch_dir dir;
    const bytes samples = ramp(1 << 20, 0x11);
    dir.write("in.wav", riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, samples)));
    const char *exe = std::getenv("PCMLIST_EXE");
    // The input comes 32 KiB at a time, ten pieces a second: about 3 s in all.
    dir.write("run.sh", "i=0\n"
                        "while [ $i -le 32 ]; do\n"
                        "    dd if=in.wav bs=32768 skip=$i count=1 status=none; sleep 0.1\n"
                        "    i=$((i + 1))\n"
                        "done | LC_ALL=C.UTF-8 '" +
                            std::string(exe && *exe ? exe : PCMLIST_DEFAULT_EXE) +
                            "' /dev/stdin out.txt\n"
                            "echo $? > status.tmp && mv status.tmp status\n"
                            "sleep 60\n");
    const std::string tmux =
        without_preload("tmux -L pcmlist-" + std::to_string(getpid()) + " -f /dev/null ");
    ASSERT_EQ(std::system(
                  (tmux + "new-session -d -x 80 -y 30 -c '" + dir.root + "' 'sh run.sh'").c_str()),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(std::system((tmux + "resize-window -x 25").c_str()), 0);
    for (int waited = 0; waited < 300 && !dir.exists("status"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int captured =
        std::system((tmux + "capture-pane -p -S - > '" + dir.path("screen") + "'").c_str());
    std::system((tmux + "kill-server").c_str());
    ASSERT_TRUE(dir.exists("status")) << "the run did not end";
    EXPECT_EQ(dir.read("status"), "0\n");
    ASSERT_EQ(captured, 0);
    std::vector<std::string> screen;
    const bytes text = dir.read("screen");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == bytes::npos) end = text.size();
        const std::string row = text.substr(at, end - at);
        screen.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    while (!screen.empty() && screen.back().empty())
        screen.pop_back();
    EXPECT_EQ(screen, report_on_screen);
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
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
    EXPECT_EQ(run.transcript,
              utf8.channels + "1\r\n" + utf8.sample_rate + "8000\r\n" + utf8.bits + "8\r\n");
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(ramp(1 << 20, 0x11), 1));
}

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

// A write that fails while the progress shows: the message stands on a clean line.
TEST(Terminal, ProgressErasedBeforeAFailure) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    scratch_dir dir;
    terminal_options slow;
    slow.feed = simple_wave(1, 8000, 8, ramp(3 << 20, 0x11));
    slow.file_size_limit = 6 << 20; // about two thirds of the text
    terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
    EXPECT_EQ(run.status, 1);
    bool progress_seen = false;
    for (const std::string &line : run.seen)
        progress_seen = progress_seen || line.compare(0, 9, "変換中") == 0;
    EXPECT_TRUE(progress_seen) << "the write failed before any progress showed";
    std::vector<std::string> expected = report_on_screen;
    expected.push_back("ファイル[out.txt]に書き込めないですぅ");
    EXPECT_EQ(run.screen, expected);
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
    EXPECT_TRUE(run.transcript == utf8.channels + "1\r\n" + utf8.sample_rate + "8000\r\n" +
                                      utf8.bits + "8\r\n" + header_line(8000, 8, 1) +
                                      values(slow_samples, 1))
        << "not the report and the text alone";
}

// The terminal as the output is not a file that a message would break: a failure there is
// still told, after the text that got through.
TEST(Terminal, FailureToldWhenTheTextGoesThere) {
    if (!linux_run()) GTEST_SKIP() << "the fault library loads into native runs alone";
    SKIP_UNLESS_TERMINAL();
    if (fault_library().empty()) GTEST_SKIP() << "no fault library for this build";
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

// pcmlist.exe under wine, standard output on a terminal: wine gives it a console, which it
// writes in UTF-16. In C.UTF-8 (code page 1252, which has no Japanese) and in ja_JP.UTF-8 (932)
// the report reads as Japanese and a Korean name shows whole, where a pipe gets Shift_JIS, '?'
// for each Korean letter.
TEST(Terminal, WindowsConsole) {
    if (linux_run()) GTEST_SKIP() << "a test of the Windows build (the windows test presets)";
    SKIP_UNLESS_TERMINAL();
    for (const char *locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (!locale_installed(locale)) {
            ADD_FAILURE() << "the locale " << locale << " is not installed (locale-gen)";
            continue;
        }
        terminal_options options;
        options.locale = locale;
        scratch_dir dir;
        dir.write("in.wav", sound);
        dir.write("bad.wav", not_wave);
        terminal_result run = run_on_terminal(dir, {"in.wav", "out.txt"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.screen, report_on_screen);
        EXPECT_EQ(dir.read("out.txt"), converted);

        run = run_on_terminal(dir, {"no 소리.wav", "x.txt"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.screen,
                  std::vector<std::string>{"/* ファイル[no 소리.wav]が開けないですぅ */"});

        run = run_on_terminal(dir, {"bad.wav", "x.txt"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.screen, std::vector<std::string>{"WAVEフォーマットじゃないですぅ"});

        // Control characters of a UTF-16 name (C0, DEL, C1) as '?' on the console.
        const std::string steering = "no \x1b[2J\x1b]0;pwned\x07\r\xc2\x9b"
                                     "1m\x7f.wav";
        run = run_on_terminal(dir, {steering, "x.txt"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.screen, std::vector<std::string>{
                                  "/* ファイル[no ?[2J?]0;pwned???1m?.wav]が開けないですぅ */"});
    }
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
