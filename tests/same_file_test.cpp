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

// Options that run the tool under strace with these arguments. LeakSanitizer cannot work
// under a tracer, so a sanitizer build leaves leaks unchecked there.
run_options under_strace(const std::vector<std::string> &arguments) {
    run_options options;
    options.wrapper = {"strace", "-qq", "-o", "/dev/null"};
    options.wrapper.insert(options.wrapper.end(), arguments.begin(), arguments.end());
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    return options;
}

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
// run is refused before anything is emptied, whatever the output's name.
TEST(SameFile, StatusThatCannotBeHadIsRefused) {
    std::string why;
    if (!strace_usable(why)) GTEST_SKIP() << why;
    struct naming {
        const char *what;
        const char *output;
        bool there; // an output of that name exists before the run (other than the input)
    };
    const naming names[] = {{"the input's own name", "in.wav", false},
                            {"a hard link to the input", "hard.wav", false},
                            {"another file", "other.txt", true},
                            {"a new name", "new.txt", false},
                            {"a link to nowhere", "nowhere.txt", false}};
    const char *calls = "fstat,newfstatat,statx,stat,lstat";
    for (const naming &name : names) {
        SCOPED_TRACE(name.what);
        scratch_dir dir;
        dir.write("in.wav", sound);
        ASSERT_EQ(link(dir.path("in.wav").c_str(), dir.path("hard.wav").c_str()), 0);
        if (name.there) dir.write(name.output, "keep me");
        ASSERT_EQ(symlink("made.txt", dir.path("nowhere.txt").c_str()), 0);
        run_options options =
            under_strace({"-P", dir.path("in.wav"), "-P", dir.path(name.output), "-P",
                          dir.path("made.txt"), "-e", std::string("trace=") + calls, "-e",
                          std::string("inject=") + calls + ":error=EIO"});
        run_result run = run_pcmlist(dir, {"in.wav", name.output}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(name.output));
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(dir.read("in.wav") == sound) << "the input was overwritten";
        if (name.there) {
            EXPECT_EQ(dir.read(name.output), "keep me");
        } else if (std::string(name.output) == "new.txt") {
            EXPECT_FALSE(dir.exists(name.output)) << "a refused output was left behind";
        }
        EXPECT_FALSE(dir.exists("made.txt")) << "a refused output was left behind";
    }
}

} // namespace
