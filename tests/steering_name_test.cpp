// Names on a terminal: none can steer it, each control and each byte that is no character of the
// codeset shown as '?'; piped, the bytes as given.
#include "support.h"
#include "terminal_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A name that would steer the terminal: each control, each character the locale cannot print,
// each bidirectional control and zero-width space, and each byte that is no character of the
// codeset, as '?' on the screen, the message on one line; piped, the bytes as given but the
// C0 controls and DEL, as '?' too (a message piped through iconv to a terminal cannot steer
// it either).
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
    // KOI8-R's 0x80 to 0x9F are box drawing to the C library, C1 controls to an 8-bit terminal.
    {"Koi8rC1", "ru_RU.KOI8-R",
     "k\x9b"
     "2J\x9f\xc1",
     "k?2J?\xc1"},
    {"Utf8C1Apc", "C.UTF-8",
     "a\xc2\x9f"
     "b",
     "a?b"},
    {"Overlong", "C.UTF-8", "o\xc0\xaf\xe0\x80\xaf.wav", "o?????.wav"},
    {"Surrogate", "C.UTF-8", "s\xed\xa0\x80.wav", "s???.wav"},
    // Characters not printable in the locale, as `ls -q` shows them: the line and paragraph
    // separators, an unassigned code point.
    {"LineSeparator", "C.UTF-8",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9"
     "c",
     "a?b?c"},
    {"Unassigned", "C.UTF-8", "u\xcd\xb8.wav", "u?.wav"},
    // Past U+FFFF the same rule: a printable character kept, a noncharacter not.
    {"PastTheBmp", "C.UTF-8", "p\xf0\x9f\x8e\xb5\xf0\x9f\xbf\xbe.wav", "p\xf0\x9f\x8e\xb5?.wav"},
    // A codeset of more than one byte a character that is not UTF-8: U+0378 in GB18030.
    {"Gb18030Unassigned", "zh_CN.GB18030", "g\x81\x30\xc8\x36.wav", "g?.wav"},
    // Bidirectional controls, which would reorder the rest of the message, and a zero-width
    // space, which would hide in it.
    {"RightToLeftOverride", "C.UTF-8",
     "x\xe2\x80\xae"
     "vaw.txt",
     "x?vaw.txt"},
    {"LeftToRightIsolate", "C.UTF-8",
     "i\xe2\x81\xa6"
     "j\xe2\x81\xa9",
     "i?j?"},
    {"ZeroWidthSpace", "C.UTF-8",
     "z\xe2\x80\x8b"
     "w\xef\xbb\xbf",
     "z?w?"},
};

// The name in a piped message: its bytes as given but each C0 control and DEL as '?'.
bytes piped_name(const bytes &name) {
    bytes shown = name;
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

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
        SKIP_MISSING("the locale " << c.locale << " is not installed (locale-gen)");
    const bool utf8_screen = c.locale == "C.UTF-8" || c.locale == "C";
    const bool single_byte = c.locale == "en_US.ISO-8859-1" || c.locale == "ru_RU.KOI8-R";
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
    for (const situation &s :
         {situation{"an input that cannot be opened",
                    {missing, "x.txt"},
                    input_open_failed(piped_name(missing)),
                    input_open_failed("no " + c.shown),
                    false},
          situation{"a folder as the input",
                    {c.file_name, "x.txt"},
                    read_failed(piped_name(c.file_name)),
                    read_failed(c.shown),
                    false},
          situation{"an output that cannot be opened",
                    {"in.wav", output},
                    report(1, 8000, 8) + output_open_failed(piped_name(output)),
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

} // namespace
