// The output opened as a shell's `>` opens it: the kernel's guards of sticky folders refuse
// what they refuse to `>`, a link to nowhere is followed however long the way; and standard
// output as the output gets the table alone, never a message.
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const bytes samples = ramp(30000);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes table = header_line(8000, 8, 1) + values(samples, 1);

// A kernel setting under /proc/sys, such as "fs/protected_regular"; -1 where it cannot be read.
int kernel_setting(const std::string &name) {
    std::ifstream file("/proc/sys/" + name);
    int value = -1;
    file >> value;
    return file ? value : -1;
}

// With fs.protected_regular and fs.protected_fifos set (Debian's defaults), a file or a FIFO
// that another user has put in a sticky world-writable folder is refused to `>`, even to
// root; it is refused to the tool too, and left untouched.
TEST(OutputOpen, KernelGuardsOfStickyFoldersApply) {
    if (!linux_run()) GTEST_SKIP() << "the kernel's guards are a Linux case";
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
    struct planted {
        const char *what;
        const char *setting;
        bool fifo;
    };
    std::string skipped;
    for (const planted &kind : {planted{"a file", "fs/protected_regular", false},
                                planted{"a FIFO", "fs/protected_fifos", true}}) {
        SCOPED_TRACE(kind.what);
        if (kernel_setting(kind.setting) < 1) {
            skipped += std::string(kind.setting) + " is not set here; ";
            continue;
        }
        scratch_dir dir;
        dir.write("in.wav", sound);
        const std::string folder = dir.path("shared");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        const std::string name = "shared/planted";
        if (kind.fifo)
            ASSERT_EQ(mkfifo(dir.path(name).c_str(), 0666), 0);
        else
            dir.write(name, "theirs");
        ASSERT_EQ(chmod(dir.path(name).c_str(), 0666), 0);
        ASSERT_EQ(chown(dir.path(name).c_str(), 65534, 65534), 0);
        const std::string shell =
            "cd '" + dir.root + "' && timeout 5 sh -c ': > " + name + "' 2>/dev/null";
        // Under fakeroot the file is not really another user's.
        if (std::system(shell.c_str()) == 0) {
            skipped += std::string("a shell's > was not refused ") + kind.what + "; ";
            continue;
        }
        run_options options;
        options.timeout_seconds = 10;
        run_result run = run_pcmlist(dir, {"in.wav", name}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(name));
        if (!kind.fifo) {
            EXPECT_EQ(dir.read(name), "theirs");
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped << "so the kernel guards nothing to test";
}

// The link's folder and its target together are longer than a path may be: the kernel
// follows the link a step at a time, and so the file is made, as `>` makes it.
TEST(OutputOpen, LinkToNowhereLongerThanAPath) {
    if (!linux_run()) GTEST_SKIP() << "a symbolic link is a Linux case";
    scratch_dir dir;
    dir.write("in.wav", sound);
    const std::string step(200, 'd');
    // 12 folders of 200 bytes lead to the link, and 12 more from it to the file it names.
    std::string folder;
    int at = open(dir.root.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(mkdirat(at, step.c_str(), 0755), 0);
        const int inner = openat(at, step.c_str(), O_PATH | O_DIRECTORY);
        close(at);
        ASSERT_GE(at = inner, 0);
        if (i < 12) folder += step + "/";
    }
    close(at);
    std::string target;
    for (int i = 0; i < 12; ++i)
        target += step + "/";
    target += "made.txt";
    ASSERT_GT(folder.size() + target.size(), size_t{PATH_MAX});
    const std::string link = folder + "link.txt";
    at = open(dir.root.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_EQ(symlinkat(target.c_str(), at, link.c_str()), 0);
    run_result run = run_pcmlist(dir, {"in.wav", link});
    EXPECT_EQ(run.status, 0);
    // Read from the folder the link is in, as no path from here is short enough.
    const int link_folder = openat(at, folder.c_str(), O_PATH | O_DIRECTORY);
    close(at);
    ASSERT_GE(link_folder, 0);
    const int made = openat(link_folder, target.c_str(), O_RDONLY);
    close(link_folder);
    ASSERT_GE(made, 0) << "the file the link names was not made";
    bytes text;
    char block[65536];
    for (ssize_t got; (got = read(made, block, sizeof block)) > 0;)
        text.append(block, static_cast<size_t>(got));
    close(made);
    EXPECT_TRUE(text == table);
}

// Standard output redirected to the file that is also named as the output (by its name, or as
// /dev/stdout): the table alone goes there. Where a write fails (a file size limit), the
// message would land in the file and break it, so the run ends with status 1 and no word, the
// file an exact prefix of the table.
TEST(OutputOpen, StandardOutputAsTheOutputGetsNoMessage) {
    // Wine gives a handle inherited from a redirection no file information to compare.
    if (!linux_run()) GTEST_SKIP() << "standard output on a file cannot be identified under wine";
    for (const char *name : {"/dev/stdout", "t.txt"})
        for (long limit : {0L, 40960L}) {
            SCOPED_TRACE(std::string(name) + (limit ? ", writes failing past 40960 bytes"
                                                    : ", every write going through"));
            scratch_dir dir;
            dir.write("in.wav", sound);
            run_options options;
            options.stdout_to = dir.path("t.txt");
            options.file_size_limit = limit;
            run_result run = run_pcmlist(dir, {"in.wav", name}, options);
            const bytes kept = dir.read("t.txt");
            EXPECT_EQ(run.errors, "");
            if (!limit) {
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(kept == table);
                continue;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_GT(kept.size(), header_line(8000, 8, 1).size());
            EXPECT_LE(kept.size(), size_t(limit));
            EXPECT_TRUE(table.compare(0, kept.size(), kept) == 0) << "not a prefix of the table";
        }
}

} // namespace

namespace {

// The first look at the file just made, as SYSCALL and its count among the calls of that
// name, from a strace log of a run that traced the stat calls and the opens: the C library
// looks with fstat, newfstatat, fstat64 or statx as its release and architecture have it,
// and strace counts the calls of each name apart. False where the log holds no such look.
bool first_look_after_made(const std::string &log, std::string &syscall, int &count) {
    std::ifstream lines(log);
    std::map<std::string, int> seen;
    bool made = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('('));
        // Signals and exits are logged too, as "--- SIG…" and "+++ …".
        if (name.empty() ||
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            continue;
        if (name.find("open") != std::string::npos) {
            made = made || line.find("O_CREAT") != std::string::npos;
            continue;
        }
        ++seen[name];
        if (made) {
            syscall = name;
            count = seen[name];
            return true;
        }
    }
    return false;
}

// A file the run made and then refused (its status could not be had: strace fails the first
// look at the open file) is removed, in the root folder too, whose name before the last slash
// is empty. The name is unique to this run and removed after it.
TEST(OutputOpen, RefusedNewFileRemovedFromTheRoot) {
    if (!linux_run()) GTEST_SKIP() << "strace is a Linux tool";
    if (access("/", W_OK) != 0) GTEST_SKIP() << "the root folder cannot be written here";
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    scratch_dir dir;
    // Named after the scratch folder, whose name no other run has (the suite's process may be
    // the first of a namespace of its own, so its pid is no such name).
    const std::string made = "/" + dir.root.substr(dir.root.rfind('/') + 1) + ".txt";
    dir.write("in.wav", sound);
    struct stat left;
    const run_result traced = run_pcmlist(
        dir, {"in.wav", made},
        under_strace({"-P", made, "-e", "trace=%%stat,open,openat,creat"}, dir.path("looks.log")));
    if (lstat(made.c_str(), &left) == 0) std::remove(made.c_str());
    ASSERT_EQ(traced.status, 0) << traced.errors;
    std::string syscall;
    int count = 0;
    ASSERT_TRUE(first_look_after_made(dir.path("looks.log"), syscall, count))
        << "no look at the file after it was made:\n"
        << dir.read("looks.log");
    const run_result run =
        run_pcmlist(dir, {"in.wav", made},
                    under_strace({"-P", made, "-e", "trace=" + syscall, "-e",
                                  "inject=" + syscall + ":error=EIO:when=" + std::to_string(count)},
                                 dir.path("strace.log")));
    const bool there = lstat(made.c_str(), &left) == 0;
    if (there) std::remove(made.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(there) << made << " left behind";
}

} // namespace
