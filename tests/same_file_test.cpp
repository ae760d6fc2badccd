// The output is never the input: a name swapped for a link to the input while the output is
// being opened, and file status that cannot be had, both refused with the input left whole.
// An output refused is left as it was, and one that was not there is not made.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

const bytes sound = simple_wave(1, 8000, 8, ramp(3000));

// The output name turns into a symbolic link to the input while the tool's open of it waits:
// whatever was checked before the open, the file opened is the input, and it is refused.
TEST(SameFile, NameSwappedForTheInputDuringTheOpen) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    for (bool output_there : {false, true}) {
        SCOPED_TRACE(output_there ? "over an existing output" : "where no output was");
        scratch_dir dir;
        dir.write("in.wav", sound);
        if (output_there) dir.write("out.txt", "old text");
        ASSERT_EQ(symlink("in.wav", dir.path("link").c_str()), 0);
        run_options options = under_strace({"-P", dir.path("out.txt"), "-e", "trace=open,openat",
                                            "-e", "inject=open,openat:delay_enter=800000"});
        bool swapped = false;
        options.while_running = [&](pid_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            swapped = rename(dir.path("link").c_str(), dir.path("out.txt").c_str()) == 0;
        };
        // Named in full, as strace matches the calls' paths to the one it was given.
        const std::string output = dir.path("out.txt");
        run_result run = run_pcmlist(dir, {"in.wav", output}, options);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(dir.read("in.wav") == sound) << "the input was overwritten";
    }
}

// Where the status of the files cannot be had, nothing tells the output from the input: the
// run is refused before anything is emptied, whatever the output's name. A file the run made
// is removed only where its name is known still to hold it; without the output's status that
// cannot be known, and the empty file stays.
TEST(SameFile, StatusThatCannotBeHadIsRefused) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    struct naming {
        const char *what;
        const char *output;
        bool there;       // an output of that name exists before the run (other than the input)
        const char *made; // the file the run makes, or "" for none
    };
    const naming names[] = {{"the input's own name", "in.wav", false, ""},
                            {"a hard link to the input", "hard.wav", false, ""},
                            {"another file", "other.txt", true, ""},
                            {"a new name", "new.txt", false, "new.txt"},
                            {"a link to nowhere", "nowhere.txt", false, "made.txt"}};
    const char *calls = "fstat,newfstatat,statx,stat,lstat";
    struct failing {
        const char *what;
        bool input, output;
    };
    for (const failing fails : {failing{"both", true, true}, failing{"the input's", true, false},
                                failing{"the output's", false, true}}) {
        const bool input_fails = fails.input, output_fails = fails.output;
        for (const naming &name : names) {
            SCOPED_TRACE(std::string(name.what) + ", " + fails.what + " status failing");
            scratch_dir dir;
            dir.write("in.wav", sound);
            ASSERT_EQ(link(dir.path("in.wav").c_str(), dir.path("hard.wav").c_str()), 0);
            if (name.there) dir.write(name.output, "keep me");
            ASSERT_EQ(symlink("made.txt", dir.path("nowhere.txt").c_str()), 0);
            std::vector<std::string> arguments;
            if (input_fails) arguments.insert(arguments.end(), {"-P", dir.path("in.wav")});
            if (output_fails)
                arguments.insert(arguments.end(),
                                 {"-P", dir.path(name.output), "-P", dir.path("made.txt")});
            arguments.insert(arguments.end(), {"-e", std::string("trace=") + calls, "-e",
                                               std::string("inject=") + calls + ":error=EIO"});
            run_result run = run_pcmlist(dir, {"in.wav", name.output}, under_strace(arguments));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(name.output));
            EXPECT_EQ(run.errors, "");
            EXPECT_TRUE(dir.read("in.wav") == sound) << "the input was overwritten";
            if (name.there) {
                EXPECT_EQ(dir.read(name.output), "keep me");
            }
            if (!*name.made) continue;
            if (output_fails)
                EXPECT_TRUE(dir.exists(name.made) && dir.read(name.made).empty());
            else
                EXPECT_FALSE(dir.exists(name.made)) << "a refused output was left behind";
        }
    }
}

// Another process renames a file of its own onto the output's name while the tool, which has
// just made the file, waits for its status, which then fails: the refusal removes nothing,
// since the name no longer holds the file the run made.
TEST(SameFile, FileRenamedOntoTheOutputNameStays) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    scratch_dir dir;
    dir.write("in.wav", sound);
    dir.write("theirs.txt", "their own");
    const std::string output = dir.path("out.txt");
    const char *calls = "fstat,newfstatat,statx,?fstat64,?fstatat64";
    run_options options =
        under_strace({"-P", output, "-e", std::string("trace=") + calls, "-e",
                      std::string("inject=") + calls + ":error=EIO:delay_enter=800000"});
    bool renamed = false;
    options.while_running = [&](pid_t) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!dir.exists("out.txt") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        renamed = rename(dir.path("theirs.txt").c_str(), output.c_str()) == 0;
    };
    run_result run = run_pcmlist(dir, {"in.wav", output}, options);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
    EXPECT_TRUE(dir.exists("out.txt") && dir.read("out.txt") == "their own")
        << "a file the run did not make was removed";
}

// Wrapping the open output in a stream fails (fdopen's fcntl, as under memory pressure): an
// existing output is left as it was, not emptied, and a new one is removed.
TEST(SameFile, OutputThatCannotBeWrappedIsLeftAsItWas) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    for (bool there : {true, false}) {
        SCOPED_TRACE(there ? "an existing output" : "a new output");
        scratch_dir dir;
        dir.write("in.wav", sound);
        if (there) dir.write("out.txt", "keep me");
        const std::string output = dir.path("out.txt");
        run_result run = run_pcmlist(dir, {"in.wav", output},
                                     under_strace({"-P", output, "-e", "trace=fcntl,?fcntl64", "-e",
                                                   "inject=fcntl,?fcntl64:error=ENOMEM"}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
        if (there)
            EXPECT_TRUE(dir.exists("out.txt") && dir.read("out.txt") == "keep me");
        else
            EXPECT_FALSE(dir.exists("out.txt")) << "a refused output was left behind";
    }
}

// A name that already names the input is refused without being opened for writing at all:
// such an open copies an overlayfs file up and tells file watchers the file was written.
TEST(SameFile, NameOfTheInputIsNeverOpenedForWriting) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    for (const char *name : {"in.wav", "hard.wav", "link.wav"}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        dir.write("in.wav", sound);
        ASSERT_EQ(link(dir.path("in.wav").c_str(), dir.path("hard.wav").c_str()), 0);
        ASSERT_EQ(symlink("in.wav", dir.path("link.wav").c_str()), 0);
        const std::string log = dir.root + ".strace";
        run_result run =
            run_pcmlist(dir, {"in.wav", name}, under_strace({"-e", "trace=open,openat"}, log));
        const bytes calls = read_file(log);
        std::remove(log.c_str());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(name));
        EXPECT_TRUE(dir.read("in.wav") == sound) << "the input was overwritten";
        EXPECT_NE(calls.find("\"in.wav\", O_RDONLY"), bytes::npos) << calls;
        EXPECT_EQ(calls.find("O_WRONLY"), bytes::npos) << calls;
    }
}

} // namespace
