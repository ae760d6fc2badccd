// The console on a terminal: the report, the usage and the messages in the terminal's own
// encoding with names as given, the not-WAVE message ended by a line end, and a progress line on
// slow runs that leaves nothing behind. Off a terminal: the Shift_JIS bytes, and no progress.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    std::string japanese_name; // 音声 as the locale spells it
    bytes banner;              // after "pcmlist <version> - "; not checked where empty
};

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

// No codeset to convert to: today's bytes, the name as given among them.
const locale_case c_locale = {"C",
                              "C",
                              sjis_channels,
                              sjis_sample_rate,
                              sjis_bits,
                              sjis_file,
                              sjis_cannot_open,
                              sjis_not_wave,
                              "音声",
                              "WAVE\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x54\x83\x93\x83\x76"
                              "\x83\x8b\x82\xf0\x31\x36\x90\x69\x83\x65\x83\x4c\x83\x58\x83\x67"
                              "\x82\xc9\x82\xb5\x82\xdc\x82\xb7"};

void PrintTo(const locale_case &c, std::ostream *out) {
    *out << c.locale;
}

class TerminalText : public testing::TestWithParam<locale_case> {};

TEST_P(TerminalText, InTheLocalesEncoding) {
    const locale_case &c = GetParam();
    if (!linux_run()) GTEST_SKIP() << "the Windows console has a test of its own";
    SKIP_UNLESS_TERMINAL();
    if (!locale_installed(c.locale))
        GTEST_SKIP() << "the locale " << c.locale << " is not installed (locale-gen)";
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
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalText,
                         testing::Values(utf8, japanese_utf8(), euc_jp, c_locale),
                         case_name<locale_case>);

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

// 3 MiB of samples over about 3 s: a progress line shows while they come and goes before the
// end. With the data size known it counts per cent; a recorder's "size unknown" (0xffffffff)
// makes it count the text written.
TEST(Terminal, ProgressOnASlowPipe) {
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    SKIP_UNLESS_TERMINAL();
    const bytes slow_samples = ramp(3 << 20, 0x11);
    const bytes text = header_line(8000, 8, 1) + values(slow_samples, 1);
    struct progress_case {
        const char *what;
        bytes input;
        bool per_cent;
    };
    for (const progress_case &c :
         {progress_case{"size known", simple_wave(1, 8000, 8, slow_samples), true},
          progress_case{
              "size unknown",
              riff(format_chunk(1, 8000, 8) + chunk_sized("data", 0xffffffff, slow_samples)),
              false}}) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        terminal_options slow;
        slow.feed = c.input;
        const auto start = std::chrono::steady_clock::now();
        terminal_result run = run_on_terminal(dir, {"/dev/stdin", "out.txt"}, slow);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 0);
        bool progress_seen = false;
        for (const std::string &line : run.seen) {
            if (line.compare(0, 9, "変換中") != 0) continue;
            progress_seen = true;
            EXPECT_EQ(line.find('%') != std::string::npos, c.per_cent) << line;
            EXPECT_NE(line.find(" MB/秒"), std::string::npos) << line;
            if (!c.per_cent) {
                EXPECT_NE(line.find("書き込み "), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(progress_seen) << "no progress line while the samples came";
        EXPECT_EQ(run.screen, report_on_screen);
        // At most about 5 a second, none in the first.
        const size_t drawn = count_of(run.transcript, "\r変換中");
        EXPECT_LE(drawn, size_t(5 * seconds));
        EXPECT_EQ(run.transcript.find('\x1b'), bytes::npos) << "an escape sequence";
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(dir.read("out.txt") == text) << "outputs differ";
    }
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
    }
}

} // namespace
