// File names in every script. On Linux a name is bytes, used and shown as given. The Windows
// build (under wine, in a Japanese and in a Western locale: the windows and windows-western
// test presets) takes its arguments as UTF-16 and opens every name as named, whatever the
// code page, and shows names in Shift_JIS with '?' for each character Shift_JIS lacks.
// Wine hands the program the UTF-8 names typed here as the UTF-16 names of the same files.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const bytes samples = ramp(20, 0x80);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes converted = header_line(8000, 8, 1) + values(samples, 1);

struct name_case {
    const char *script;
    std::string stem; // the name is stem + ".wav"
    bytes shown_on_windows;
};

const name_case names[] = {
    {"Japanese", "音声", "\x89\xb9\x90\xba"},
    {"Korean", "소리", "??"},
    {"simplified Chinese (录 is not in Shift_JIS)", "录音", "?\x89\xb9"},
    {"Greek with accents", "ήχος", "?\x83\xd4\x83\xcd?"},
    {"accented Latin", "ñandú", "?and?"},
    {"an emoji", "🔔", "?"},
    {"beyond the BMP", "𠮷", "?"},
    {"a space", "my sound", "my sound"},
};

// A name as the messages show it.
bytes shown(const std::string &name, const bytes &on_windows) {
    return linux_run() ? name : on_windows;
}

TEST(WideNames, EveryNameOpensAsNamed) {
    for (const name_case &c : names) {
        SCOPED_TRACE(c.script);
        scratch_dir dir;
        dir.write(c.stem + ".wav", sound);
        run_result run = run_pcmlist(dir, {c.stem + ".wav", c.stem + ".txt"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, report(1, 8000, 8));
        ASSERT_TRUE(dir.exists(c.stem + ".txt"));
        EXPECT_EQ(dir.read(c.stem + ".txt"), converted);

        run = run_pcmlist(dir, {"no " + c.stem + ".wav", "x.txt"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  input_open_failed(shown("no " + c.stem, "no " + c.shown_on_windows) + ".wav"));
        run = run_pcmlist(dir, {c.stem + ".wav", "nowhere/" + c.stem + ".txt"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  report(1, 8000, 8) +
                      output_open_failed("nowhere/" + shown(c.stem, c.shown_on_windows) + ".txt"));
    }
}

TEST(WideNames, MessagesShowShiftJis) {
    scratch_dir dir;
    run_result run = run_pcmlist(dir, {"存在しない.wav", "x.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, input_open_failed(shown(
                               "存在しない.wav", "\x91\xb6\x8d\xdd\x82\xb5\x82\xc8\x82\xa2.wav")));
    run = run_pcmlist(dir, {"ñandú.wav", "x.txt"});
    EXPECT_EQ(run.console, input_open_failed(shown("ñandú.wav", "?and?.wav")));
    EXPECT_FALSE(dir.exists("x.txt"));
}

// Best fit would turn é into e, ü into u and ¥ into the path separator: each names another file.
TEST(WideNames, NoLookAlikeIsEverTouched) {
    const bytes other = simple_wave(2, 44100, 16, ramp(64, 3));
    scratch_dir dir;
    dir.write("café.wav", sound);
    dir.write("cafe.wav", other);
    dir.write("u.txt", "keep me");
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);

    run_result run = run_pcmlist(dir, {"café.wav", "ü.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    EXPECT_EQ(dir.read("ü.txt"), converted);
    EXPECT_EQ(dir.read("u.txt"), "keep me");
    EXPECT_EQ(dir.read("cafe.wav"), other);

    run = run_pcmlist(dir, {"café.wav", "sub¥x.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.read("sub¥x.txt"), converted);
    EXPECT_FALSE(dir.exists("sub/x.txt"));
}

TEST(WideNames, SameFileRefused) {
    scratch_dir dir;
    dir.write("音声.wav", sound);
    run_result run = run_pcmlist(dir, {"音声.wav", "音声.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              report(1, 8000, 8) + output_open_failed(shown("音声.wav", "\x89\xb9\x90\xba.wav")));
    EXPECT_EQ(dir.read("音声.wav"), sound);
}

} // namespace
