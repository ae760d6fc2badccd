// Standard output as the output and as the input, views of the input that change while the
// run looks at them or cannot be read, and a terminal that is not the run's own.
#include "helper_programs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const bytes samples = ramp(3000);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes table = header_line(8000, 8, 1) + values(samples, 1);

// The tool's command for the shell.
std::string tool_words() {
    std::string words;
    for (const std::string &word : tool_command())
        words += "'" + word + "' ";
    return words;
}

// `line` run by sh in `dir`; its exit status.
int shell_status(const scratch_dir &dir, const std::string &line) {
    const int status = std::system(("cd '" + dir.root + "' && " + line).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The output named as standard output, by each of its names, after `>>`: the table goes to
// that descriptor as the shell opened it, after what the file held, and the report, which
// would stand between the two, is left out. Before, the name was opened anew and emptied the
// file: what it held was lost.
TEST(StandardOutput, AppendedAfterRedirection) {
    if (!linux_run()) GTEST_SKIP() << "/dev/stdout and /proc are a Linux case";
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        dir.write("in.wav", sound);
        dir.write("log", "kept\n");
        EXPECT_EQ(shell_status(dir, tool_words() + "in.wav " + name + " >> log"), 0);
        const bytes log = dir.read("log");
        EXPECT_TRUE(log == "kept\n" + table) << log.size() << " bytes: " << log.substr(0, 12);
    }
}

// Standard output that is the input itself (`1<>in.wav`): nothing is written there, not even
// the report, and the run is refused, status 1, whatever the output's name. Before, the report
// went over the input's header and the run went on.
TEST(StandardOutput, TheInputIsRefused) {
    if (!linux_run()) GTEST_SKIP() << "/dev/stdout and /proc are a Linux case";
    for (const char *name : {"new.txt", "/dev/stdout"}) {
        SCOPED_TRACE(name);
        scratch_dir dir;
        dir.write("in.wav", sound);
        EXPECT_EQ(shell_status(dir, tool_words() + "in.wav " + name + " 1<>in.wav"), 1);
        EXPECT_TRUE(dir.read("in.wav") == sound) << "the input was written over";
        EXPECT_FALSE(dir.exists("new.txt"));
    }
}

// A copy of the input that the run may write and not read (mode 0200, as another user's file
// seen through sshfs is), its time whole seconds where the input's has nanoseconds (as sftp
// carries it): taken for the input, since size and time agree at the coarser granularity, and
// left whole. A file of the same size whose time is another second is written over. As root
// the copy can be read and is refused on its bytes: the suite's run as another user is what
// sees the fallback; before, it missed the copy and emptied it.
TEST(Views, UnreadableCopyWithCoarseTimeIsRefused) {
    if (!linux_run()) GTEST_SKIP() << "file modes are a Linux case";
    struct coarse_case {
        const char *name;
        long seconds_later; // the copy's time, against the input's
        bool refused;
    };
    for (const coarse_case &c :
         {coarse_case{"the same second", 0, true}, coarse_case{"another second", 5, false}}) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("in.wav", sound);
        dir.write("out.wav", c.refused ? sound : bytes(sound.size(), 'x'));
        const timespec input_time[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
        const timespec copy_time[2] = {{1700000000 + c.seconds_later, 0},
                                       {1700000000 + c.seconds_later, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path("in.wav").c_str(), input_time, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path("out.wav").c_str(), copy_time, 0), 0);
        ASSERT_EQ(chmod(dir.path("out.wav").c_str(), 0200), 0);
        const run_result run = run_pcmlist(dir, {"in.wav", "out.wav"});
        ASSERT_EQ(chmod(dir.path("out.wav").c_str(), 0600), 0);
        if (c.refused) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(dir.read("out.wav") == sound) << "the copy was written over";
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(dir.read("out.wav") == table);
        }
    }
}

// An existing output told by its bytes, as far as the run holds the input's (a block of 256
// KiB): a copy of the input that differs from it in one byte, far into the samples, is another
// file and is written over; a file whose bytes cannot be read (an I/O error) is taken for the
// input and left whole, whatever it holds.
TEST(Views, CopyToldByItsBytes) {
    if (!linux_run()) GTEST_SKIP() << "strace and preads are a Linux case";
    const bytes long_samples = ramp(200000, 0x21);
    const bytes input = simple_wave(1, 8000, 8, long_samples);
    const bytes long_table = header_line(8000, 8, 1) + values(long_samples, 1);
    {
        SCOPED_TRACE("one byte changed at 100000");
        scratch_dir dir;
        dir.write("in.wav", input);
        bytes changed = input;
        changed[100000] = char(changed[100000] ^ 0x40);
        dir.write("out.wav", changed);
        const run_result run = run_pcmlist(dir, {"in.wav", "out.wav"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(dir.read("out.wav") == long_table) << "the other file was not written over";
    }
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    SCOPED_TRACE("its reads failing");
    scratch_dir dir;
    dir.write("in.wav", input);
    const bytes other(input.size(), 'x');
    dir.write("out.wav", other);
    const run_result run =
        run_pcmlist(dir, {"in.wav", "out.wav"},
                    under_strace({"-P", dir.path("out.wav"), "-P", "out.wav", "-e", "trace=pread64",
                                  "-e", "inject=pread64:error=EIO"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(dir.read("out.wav") == other) << "a file that could not be read was written over";
}

// The command that runs the rest of its line in a mount namespace of its own, as root; empty,
// with `why`, where there is none.
std::vector<std::string> private_mounts(std::string &why) {
    if (!linux_run()) {
        why = platform_skip::not_linux;
        return {};
    }
    if (geteuid() != 0) {
        why = platform_skip::needs_root;
        return {};
    }
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
        why = "unshare cannot make a mount namespace here";
        return {};
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "no /dev/fuse here";
        return {};
    }
    return {"unshare", "-m"};
}

// A recording still being written, named as the output through a bindfs mirror while its real
// name is the input, the recorder appending samples and rewriting the RIFF and data sizes
// every 5 ms: each of the run's preads of the mirror, or of the recording itself (after the
// mirror's bytes were read), is held 2 s, so that the sizes differ between what it read
// before and what it reads then. The view is still taken for the input and refused, the
// recording whole. Before, the sizes no longer matched what the run had read, and the
// recording was emptied.
// Among the mounts, which need root, FUSE and bindfs: the package build leaves them out.
TEST(Mounts, RecordingRewrittenWhileComparedIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why);
    if (unshare.empty()) SKIP_MISSING(why);
    if (!program_on_path("bindfs")) SKIP_MISSING("bindfs is missing (Debian package bindfs)");
    if (!strace_usable(why)) SKIP_MISSING(why);
    for (const char *held : {"mirror/in.wav", "real/in.wav"}) {
        SCOPED_TRACE(std::string("held at the first pread of ") + held);
        scratch_dir dir;
        ASSERT_EQ(mkdir(dir.path("real").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.path("mirror").c_str(), 0755), 0);
        dir.write("real/in.wav", sound);
        const std::string output = dir.path("mirror/in.wav");
        run_options options;
        options.wrapper = unshare;
        options.wrapper.insert(
            options.wrapper.end(),
            {"sh", "-c",
             without_preload("bindfs real mirror") +
                 " || exit 99\n\"$@\"\nstatus=$?\n"
                 "umount mirror 2>/dev/null || fusermount -u mirror\nexit $status",
             "sh"});
        const run_options traced =
            under_strace({"-P", dir.path(held), "-P", held, "-e", "trace=pread64", "-e",
                          "inject=pread64:delay_enter=2000000"});
        options.wrapper.insert(options.wrapper.end(), traced.wrapper.begin(), traced.wrapper.end());
        options.environment = traced.environment;
        bytes recorded = sound;
        // The recorder: 4 KiB appended every 5 ms, the sizes rewritten each time, while the
        // run looks (its hold of 2 s included).
        options.while_running = [&](pid_t) {
            const int fd = open(dir.path("real/in.wav").c_str(), O_WRONLY);
            if (fd < 0) return;
            const size_t header = sound.size() - samples.size();
            for (int step = 0; step < 1400; ++step) {
                recorded += bytes(4096, '\x80');
                const uint32_t riff_size = uint32_t(recorded.size() - 8);
                const uint32_t data_size = uint32_t(recorded.size() - header);
                for (int at = 0; at < 4; ++at) {
                    recorded[4 + at] = char(riff_size >> (8 * at));
                    recorded[header - 4 + at] = char(data_size >> (8 * at));
                }
                const bool written = pwrite(fd, recorded.data() + recorded.size() - 4096, 4096,
                                            off_t(recorded.size() - 4096)) == 4096 &&
                                     pwrite(fd, recorded.data(), header, 0) == ssize_t(header);
                EXPECT_TRUE(written);
                usleep(5000);
            }
            close(fd);
        };
        const run_result run = run_pcmlist(dir, {"real/in.wav", output}, options);
        if (run.status == 99) SKIP_MISSING("bindfs cannot mount here: " << run.errors);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
        EXPECT_TRUE(dir.read("real/in.wav") == recorded) << "the recording was written over";
    }
}

// Standard output a working terminal that is not the run's controlling terminal (setsid -w
// under script), the run longer than the second before a progress line: no line, the output
// whole, status 0. Before, the terminal's ENOTTY was taken for a hang-up: status 1.
TEST(Terminal, NotTheControllingTerminalGetsNoLine) {
    if (!native_run()) GTEST_SKIP() << "a pty of this machine's own build";
    if (!program_on_path("script") || !program_on_path("setsid"))
        SKIP_MISSING("script or setsid is missing (Debian packages bsdutils, util-linux)");
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes long_samples = ramp(1 << 20, 0x21);
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, long_samples));
    // Writes of 4 KiB each 3 ms: the run lasts about two seconds.
    const std::string run =
        fault_env_words() + "PCMLIST_SLOW_WRITES=3 " + tool_words() + "in.wav out.txt";
    const int status =
        shell_status(dir, "script -qec \"setsid -w " + run + "\" /dev/null > screen.txt");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(long_samples, 1));
    EXPECT_EQ(dir.read("screen.txt").find("MB"), bytes::npos) << "a progress line was drawn";
}

} // namespace
