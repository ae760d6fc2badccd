// The output is never the input: a name swapped for a link to the input while the output is
// being opened, file status that cannot be had, and a file holding the input's bytes, all
// refused with the input left whole. An output refused is left as it was, one that was not
// there is not made, and no file the run did not make is ever removed.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const bytes sound = simple_wave(1, 8000, 8, ramp(3000));
const bytes table = header_line(8000, 8, 1) + values(ramp(3000), 1);

// The output name turns into a symbolic link to the input while the tool's open of it waits:
// whatever was checked before the open, the file opened is the input, and it is refused.
TEST(SameFile, NameSwappedForTheInputDuringTheOpen) {
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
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
// run is refused before anything is emptied, whatever the output's name; without the input's
// status, before anything is opened for writing. A file the run made is removed only where its
// name is known still to hold it; without the output's status that cannot be known, and the
// empty file stays. A link to nowhere makes its file through an open that is not the exclusive
// create, so that file is never taken for the run's own, and stays.
TEST(SameFile, StatusThatCannotBeHadIsRefused) {
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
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
            if (output_fails && !input_fails)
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
    if (!strace_usable(why)) SKIP_MISSING(why);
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
    if (!strace_usable(why)) SKIP_MISSING(why);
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
    if (!strace_usable(why)) SKIP_MISSING(why);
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
        EXPECT_EQ(calls.find("O_RDWR"), bytes::npos) << calls;
    }
}

// An existing output that holds the input's bytes at their offsets is the input seen some other
// way, or a copy of it, whatever its name, time or inode: refused, and left as it was. One
// that differs anywhere in the bytes the run has read is another file, emptied as `>` empties
// it, however much of it agrees.
TEST(SameFile, FileHoldingTheInputsBytesIsRefused) {
    bytes last_changed = sound;
    last_changed.back() ^= 1;
    struct holding {
        const char *what;
        bytes content;
        const char *touch; // shell lines run in the folder once the files are there
        bool refused;
    };
    const holding files[] = {
        {"a copy with a time of its own", sound, "touch -d '2020-01-01 00:00:00' out.txt;", true},
        // As tar, unzip and sftp keep it.
        {"a copy with the input's time to the second", sound,
         "touch -d @$(stat -c %Y in.wav) out.txt;", true},
        {"the input's first bytes alone", sound.substr(0, 100), "", true},
        {"a copy longer than the input", sound + "more", "", true},
        // Its size and time those of the input, it would be taken for a view by them alone.
        {"a copy whose last byte differs", last_changed, "touch -d @1 out.txt;", false},
        {"an empty file", "", "", false},
    };
    for (const holding &file : files) {
        SCOPED_TRACE(file.what);
        scratch_dir dir;
        dir.write("in.wav", sound);
        dir.write("out.txt", file.content);
        const std::string touch = "cd '" + dir.root + "' && " + file.touch + " :";
        ASSERT_EQ(std::system(touch.c_str()), 0);
        const run_result run = run_pcmlist(dir, {"in.wav", "out.txt"});
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(dir.read("in.wav") == sound) << "the input changed";
        if (file.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed("out.txt"));
            EXPECT_TRUE(dir.read("out.txt") == file.content) << "a refused output was changed";
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, report(1, 8000, 8));
            EXPECT_TRUE(dir.read("out.txt") == table);
        }
    }
}

// The output a link to nowhere, and while the tool's second open of it waits (the exclusive
// create having found the link), a file appears where the link leads. Only the exclusive create
// makes a file the run's own: another program's file there is an existing file, emptied as `>`
// empties it; the input moved there, or a hard link of it made there, is refused, and every
// file and every name stays.
TEST(SameFile, FileAppearingBehindALinkToNowhereIsNotTheRunsOwn) {
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    const bytes theirs(3 << 20, 'x'); // larger than the table, so that no rest of it can hide
    struct appearing {
        const char *what;
        int (*appear)(const scratch_dir &dir, const bytes &theirs);
        bool converts;
        bool piped; // the input comes through a pipe, so no room is reserved and given back
    };
    const auto theirs_there = [](const scratch_dir &dir, const bytes &content) {
        dir.write("theirs.tmp", content);
        return rename(dir.path("theirs.tmp").c_str(), dir.path("target.txt").c_str());
    };
    const appearing cases[] = {
        {"another program's file", theirs_there, true, false},
        {"another program's file, the input piped", theirs_there, true, true},
        {"the input moved there",
         [](const scratch_dir &dir, const bytes &) {
             return rename(dir.path("in.wav").c_str(), dir.path("target.txt").c_str());
         },
         false, false},
        {"a hard link of the input",
         [](const scratch_dir &dir, const bytes &) {
             return link(dir.path("in.wav").c_str(), dir.path("target.txt").c_str());
         },
         false, false},
    };
    for (const appearing &race : cases) {
        SCOPED_TRACE(race.what);
        scratch_dir dir;
        dir.write("in.wav", sound);
        ASSERT_EQ(symlink("target.txt", dir.path("out.txt").c_str()), 0);
        const std::string output = dir.path("out.txt");
        run_options options = under_strace(
            {"-P", output, "-e", "trace=openat", "-e", "inject=openat:delay_enter=800000:when=2"});
        int appeared = -1;
        options.while_running = [&](pid_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            appeared = race.appear(dir, theirs);
        };
        if (race.piped) options.feed_stdin = [](int fd) { write_all(fd, sound); };
        const run_result run =
            run_pcmlist(dir, {race.piped ? "/dev/stdin" : "in.wav", output}, options);
        ASSERT_EQ(appeared, 0);
        EXPECT_EQ(run.errors, "");
        struct stat link_status;
        EXPECT_TRUE(lstat(output.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode))
            << "the link was removed";
        const bool there = dir.exists("target.txt");
        EXPECT_TRUE(there) << "the file behind the link was removed";
        if (!there) continue;
        if (race.converts) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, report(1, 8000, 8));
            EXPECT_TRUE(dir.read("target.txt") == table)
                << dir.read("target.txt").size() << " bytes, the table being " << table.size();
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
            EXPECT_TRUE(dir.read("target.txt") == sound) << "the input was overwritten";
        }
    }
}

// A refused output the run made is removed only while its own name leads to that very file:
// while the tool waits to wrap it (and then fails to), another process puts a file of its own
// on the same device there, or moves the made file aside and leaves a link to it there. Either
// stays; the made file moved aside is not the name's any more, and stays too.
TEST(SameFile, RemovalTakesTheNameItselfAndTheFileOpen) {
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    struct taking {
        const char *what;
        int (*take)(const scratch_dir &dir);
    };
    const taking cases[] = {
        {"their file renamed onto the name",
         [](const scratch_dir &dir) {
             dir.write("theirs.txt", "their own");
             return rename(dir.path("theirs.txt").c_str(), dir.path("out.txt").c_str());
         }},
        {"the made file moved aside, a link to it left",
         [](const scratch_dir &dir) {
             if (rename(dir.path("out.txt").c_str(), dir.path("aside.txt").c_str()) != 0) return -1;
             return symlink("aside.txt", dir.path("out.txt").c_str());
         }},
    };
    for (const taking &other : cases) {
        SCOPED_TRACE(other.what);
        scratch_dir dir;
        dir.write("in.wav", sound);
        const std::string output = dir.path("out.txt");
        run_options options =
            under_strace({"-P", output, "-e", "trace=fcntl,?fcntl64", "-e",
                          "inject=fcntl,?fcntl64:error=ENOMEM:delay_enter=800000"});
        int taken = -1;
        options.while_running = [&](pid_t) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!dir.exists("out.txt") && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            taken = other.take(dir);
        };
        const run_result run = run_pcmlist(dir, {"in.wav", output}, options);
        ASSERT_EQ(taken, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
        struct stat named;
        EXPECT_EQ(lstat(output.c_str(), &named), 0) << "a name the run did not make was removed";
        if (dir.exists("aside.txt")) {
            EXPECT_TRUE(S_ISLNK(named.st_mode));
        } else {
            EXPECT_EQ(dir.read("out.txt"), "their own");
        }
    }
}

} // namespace
