// The console's texts on a terminal: the report, the usage and the messages in the terminal's
// own encoding (UTF-8 in the C locale, '?' for what a codeset lacks), the not-WAVE message ended
// by a line end, each line in one write; off a terminal the Shift_JIS bytes.
#include "support.h"
#include "terminal_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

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

void PrintTo(const locale_case &c, std::ostream *out) {
    *out << c.locale;
}

class TerminalText : public testing::TestWithParam<locale_case> {};

TEST_P(TerminalText, InTheLocalesEncoding) {
    const locale_case &c = GetParam();
    if (!linux_run()) GTEST_SKIP() << "the Windows console has a test of its own";
    SKIP_UNLESS_TERMINAL();
    if (c.defined && !locale_installed(c.locale))
        SKIP_MISSING("the locale " << c.locale << " is not installed (locale-gen)");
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

// A long message (a 3000-byte name, each é of it two bytes) goes out in one write, so that no
// character is cut in two between writes.
TEST(Terminal, LongMessageInOneWrite) {
    SKIP_UNLESS_TERMINAL();
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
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

} // namespace
