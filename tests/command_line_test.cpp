// The command line and run sequence: usage, open failures, the input never overwritten,
// write failures reported, nothing ever on standard error.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const bytes banner_and_usage = "pcmlist " PCMLIST_VERSION " - WAVE"
                               "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x54\x83\x93\x83\x76"
                               "\x83\x8b\x82\xf0\x31\x36\x90\x69\x83\x65\x83\x4c\x83\x58\x83\x67"
                               "\x82\xc9\x82\xb5\x82\xdc\x82\xb7\r\n"
                               "pcmlist <wavefile> <outfile>\r\n\r\n";

const bytes samples = ramp(20, 0x80);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes converted = header_line(8000, 8, 1) + values(samples, 1);

// Anything but two arguments prints the usage and opens nothing. More than two is refused:
// `pcmlist *.wav table.txt` with two WAVE files there must not turn the second into the
// table of the first.
TEST(CommandLine, UsageUnlessTwoArguments) {
    struct arguments_case {
        std::vector<std::string> args;
        int status;
    };
    const bytes other = simple_wave(2, 44100, 16, ramp(64, 3));
    for (const arguments_case &c : {arguments_case{{}, 0}, arguments_case{{"a.wav"}, 0},
                                    arguments_case{{"a.wav", "b.wav", "table.txt"}, 1},
                                    arguments_case{{"a.wav", "b.wav", "c.wav", "table.txt"}, 1}}) {
        SCOPED_TRACE(std::to_string(c.args.size()) + " arguments");
        scratch_dir dir;
        dir.write("a.wav", sound);
        dir.write("b.wav", other);
        dir.write("c.wav", other);
        run_result run = run_pcmlist(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.console, banner_and_usage);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(dir.read("a.wav"), sound);
        EXPECT_EQ(dir.read("b.wav"), other);
        EXPECT_EQ(dir.read("c.wav"), other);
        EXPECT_FALSE(dir.exists("table.txt"));
    }
}

TEST(CommandLine, MissingInputLeavesOutputAlone) {
    scratch_dir dir;
    dir.write("out.txt", "keep me");
    // The path is echoed as the bytes received, Shift_JIS included. Wine hands a Windows
    // program its arguments in the code page of the Unix locale, so there the argument is typed
    // in UTF-8 under a Japanese locale and arrives as Shift_JIS, as on a Japanese Windows.
    const std::string missing = "no such \x83\x74.wav";
    const std::string typed = linux_run() ? missing : "no such \xe3\x83\x95.wav";
    run_result run = run_pcmlist(dir, {typed, "out.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, input_open_failed(missing));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.read("out.txt"), "keep me");

    run = run_pcmlist(dir, {"missing.wav", "new.txt"});
    EXPECT_EQ(run.console, input_open_failed("missing.wav"));
    EXPECT_FALSE(dir.exists("new.txt"));

    // Longer than any message buffer.
    const std::string long_name = std::string(300, 'n') + ".wav";
    run = run_pcmlist(dir, {long_name, "new.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, input_open_failed(long_name));
}

// Japanese file names: used and echoed as the bytes received. Natively the name on disk is
// those Shift_JIS bytes; under wine (arguments typed in UTF-8, see above) it is the UTF-8 name.
TEST(CommandLine, JapaneseFileNames) {
    const std::string sound_sjis = "\x89\xb9", sound_utf8 = "\xe9\x9f\xb3"; // 音
    const std::string typed = linux_run() ? sound_sjis : sound_utf8;
    scratch_dir dir;
    dir.write(typed + ".wav", sound);
    run_result run = run_pcmlist(dir, {typed + ".wav", typed + ".txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    EXPECT_EQ(dir.read(typed + ".txt"), converted);

    run = run_pcmlist(dir, {typed + ".wav", "nowhere/" + typed + ".txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              report(1, 8000, 8) + output_open_failed("nowhere/" + sound_sjis + ".txt"));
}

TEST(CommandLine, OutputInMissingFolderFailsAfterTheReport) {
    scratch_dir dir;
    dir.write("in.wav", sound);
    run_result run = run_pcmlist(dir, {"in.wav", "nowhere/out.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed("nowhere/out.txt"));
    EXPECT_EQ(run.errors, "");
}

// Every way of naming the input again as the output is refused before anything is truncated.
TEST(CommandLine, InputIsNeverTheOutput) {
    struct naming {
        const char *what;
        std::string output;
    };
    for (const naming &name :
         {naming{"same path", "in.wav"}, naming{"other spelling", "./in.wav"},
          naming{"symbolic link", "soft.txt"}, naming{"hard link", "hard.txt"}}) {
        SCOPED_TRACE(name.what);
        scratch_dir dir;
        dir.write("in.wav", sound);
        ASSERT_EQ(symlink("in.wav", dir.path("soft.txt").c_str()), 0);
        ASSERT_EQ(link(dir.path("in.wav").c_str(), dir.path("hard.txt").c_str()), 0);
        run_result run = run_pcmlist(dir, {"in.wav", name.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(name.output));
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(dir.read("in.wav"), sound);
    }
}

// Emptied at its open, whatever follows: through a pipe no room is reserved, so no truncation
// at the end would hide an output left as long as it was.
TEST(CommandLine, AnExistingOtherFileIsReplaced) {
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "the input through a pipe" : "the input a file");
        if (piped && !linux_run()) continue;
        scratch_dir dir;
        dir.write("in.wav", sound);
        dir.write("out.txt", bytes(5000, 'x'));
        run_options options;
        if (piped) options.feed_stdin = [](int fd) { write_all(fd, sound); };
        run_result run = run_pcmlist(dir, {piped ? "/dev/stdin" : "in.wav", "out.txt"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(dir.read("out.txt"), converted);
    }
}

// A symbolic link to nowhere as the output: the file it names is made, as by a shell's `>`,
// read from the link's own folder.
TEST(CommandLine, OutputThroughALinkToNowhere) {
    if (!linux_run()) GTEST_SKIP() << "a symbolic link is a Linux case";
    struct link_case {
        const char *link, *target, *made;
    };
    for (const link_case &c : {link_case{"link.txt", "texts/made.txt", "texts/made.txt"},
                               link_case{"texts/link.txt", "made.txt", "texts/made.txt"}}) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        scratch_dir dir;
        dir.write("in.wav", sound);
        ASSERT_EQ(mkdir(dir.path("texts").c_str(), 0755), 0);
        ASSERT_EQ(symlink(c.target, dir.path(c.link).c_str()), 0);
        run_result run = run_pcmlist(dir, {"in.wav", c.link});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(dir.exists(c.made) && dir.read(c.made) == converted);
        EXPECT_FALSE(dir.exists("made.txt"));
    }
}

// A disk that fills up, seen as writes that fail past a size limit, and /dev/full.
TEST(CommandLine, FailedWriteIsAFailure) {
    // Input of one block, and of two.
    for (size_t count : {size_t{2000}, size_t{300000}}) {
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, ramp(count)));
        run_options small_disk;
        small_disk.file_size_limit = 4096;
        run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, small_disk);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("out.txt"));
        EXPECT_EQ(run.errors, "");
    }
}

// Room on disk is reserved for the whole text ahead of the writes; the file's size is still
// only what was written, and a failed run gives back the room it did not use.
TEST(CommandLine, ReservedRoomIsNeverLeftOver) {
    const bytes samples = ramp(4 << 20, 7);
    const bytes text = header_line(8000, 8, 1) + values(samples, 1);
    for (long limit : {0L, 1L << 20}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, samples));
        run_options options;
        options.file_size_limit = limit;
        run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
        EXPECT_EQ(run.status, limit ? 1 : 0);
        const bytes out = dir.read("out.txt");
        EXPECT_EQ(out.size(), limit ? size_t(limit) : text.size());
        EXPECT_TRUE(text.compare(0, out.size(), out) == 0) << "not a clean prefix of the text";
        struct stat info;
        ASSERT_EQ(stat(dir.path("out.txt").c_str(), &info), 0);
        EXPECT_LE(uint64_t(info.st_blocks) * 512, out.size() + allowed_slack);
    }
}

TEST(CommandLine, FailedWriteToDevFull) {
    if (!linux_run()) GTEST_SKIP() << "/dev/full is a Linux device";
    for (size_t count : {size_t{20}, size_t{300000}}) {
        scratch_dir dir;
        dir.write("in.wav", simple_wave(1, 8000, 8, ramp(count)));
        run_result run = run_pcmlist(dir, {"in.wav", "/dev/full"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("/dev/full"));
        EXPECT_EQ(run.errors, "");
    }
}

// Not even the console may fail unnoticed; there is nowhere to say so, so the status does.
TEST(CommandLine, FailedConsoleIsAFailure) {
    scratch_dir dir;
    dir.write("in.wav", sound);
    run_options full_console;
    full_console.file_size_limit = 100000; // room enough: the limit alone fails nothing
    ASSERT_EQ(run_pcmlist(dir, {"in.wav", "out.txt"}, full_console).status, 0);
    full_console.file_size_limit = 16; // less than the report or the usage
    EXPECT_EQ(run_pcmlist(dir, {"in.wav", "out.txt"}, full_console).status, 1);
    EXPECT_EQ(run_pcmlist(dir, {}, full_console).status, 1);
    if (linux_run()) {
        full_console.stdout_to = "/dev/full";
        EXPECT_EQ(run_pcmlist(dir, {"in.wav", "out.txt"}, full_console).status, 1);
    }
}

} // namespace
