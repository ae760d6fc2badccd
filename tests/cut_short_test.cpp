// Runs that end early: killed part way, the input shrinking under them, the reader of the
// output or of the console gone. Each leaves its text, at most a bounded reserve of room
// that has not been written, and a message and status 1 where a write failed.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The most room the tool may hold reserved beyond what it has written.
const uint64_t reserve_step = uint64_t{64} << 20;

// in.wav: 8-bit mono of data_bytes zeros, sparse. Gives where the samples start, or 0 if the
// file could not be made.
uint64_t write_sparse_wave(const scratch_dir &dir, uint32_t data_bytes) {
    const bytes header = riff(format_chunk(1, 8000, 8) + chunk_sized("data", data_bytes, ""));
    return make_sparse(dir.path("in.wav"), header.size() + data_bytes, {{0, header}})
               ? header.size()
               : 0;
}

uint64_t file_size(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// Waits until the output has grown to `least` bytes, then stops the tool there.
bool stop_when_grown(pid_t tool, const std::string &output, uint64_t least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (file_size(output) < least) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status;
    return kill(tool, SIGSTOP) == 0 && waitpid(tool, &status, WUNTRACED) == tool &&
           WIFSTOPPED(status);
}

bool clean_prefix_of_zeros(const bytes &out) {
    const bytes text = header_line(8000, 8, 1) + values(bytes((out.size() + 2) / 3, '\0'), 1);
    return out.size() <= text.size() && text.compare(0, out.size(), out) == 0;
}

// kill -9 at any point: the text written so far, and no more than a step of room beyond it.
TEST(CutShort, KilledRunHoldsAtMostAStepOfRoom) {
    if (!linux_run()) GTEST_SKIP() << "room is reserved on Linux alone";
    scratch_dir dir;
    ASSERT_NE(write_sparse_wave(dir, 512u << 20), 0u); // 1.5 GiB of text
    const std::string out = dir.path("out.txt");
    bool stopped = false;
    uint64_t size_stopped = 0, room_stopped = 0;
    run_options options;
    options.while_running = [&](pid_t tool) {
        stopped = stop_when_grown(tool, out, 8 << 20);
        size_stopped = file_size(out);
        room_stopped = allocated_bytes(out);
        kill(tool, SIGKILL);
    };
    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(run.status, -1);
    EXPECT_LE(room_stopped, size_stopped + reserve_step + allowed_slack);
    const bytes text = dir.read("out.txt");
    EXPECT_LE(allocated_bytes(out), text.size() + reserve_step + allowed_slack);
    EXPECT_TRUE(clean_prefix_of_zeros(text));
}

// An input cut short while it is read ends the run early but normally: the room reserved for
// the rest is given back.
TEST(CutShort, InputThatShrinksLeavesNoRoomReserved) {
    if (!linux_run()) GTEST_SKIP() << "room is reserved on Linux alone";
    scratch_dir dir;
    const uint64_t samples_at = write_sparse_wave(dir, 512u << 20);
    ASSERT_NE(samples_at, 0u);
    const uint32_t kept = 32 << 20;
    const std::string out = dir.path("out.txt");
    bool stopped = false;
    uint64_t size_stopped = 0;
    run_options options;
    options.while_running = [&](pid_t tool) {
        stopped = stop_when_grown(tool, out, 4 << 20);
        size_stopped = file_size(out);
        // The tool has read less than a third of what it wrote, plus a block.
        if (truncate(dir.path("in.wav").c_str(), off_t(samples_at + kept)) != 0) stopped = false;
        kill(tool, SIGCONT);
    };
    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
    ASSERT_TRUE(stopped);
    ASSERT_LT(size_stopped, uint64_t{kept} * 2) << "the tool had read past the cut";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    const bytes text = dir.read("out.txt");
    EXPECT_TRUE(text == header_line(8000, 8, 1) + values(bytes(kept, '\0'), 1));
    EXPECT_LE(allocated_bytes(out), text.size() + allowed_slack) << "reserved room kept";
}

// A live pipe (a recorder that has sent part of its sound and holds the pipe open): the text
// of what has arrived is in the file before the tool waits for more, so a signal that ends
// the run there loses none of it.
TEST(CutShort, SignalOnALivePipeLosesNothingRead) {
    if (!linux_run()) GTEST_SKIP() << "signals and pipes are a Linux case";
    // The header alone and a few samples too: the run must not wait for more to go on. Stereo
    // 16-bit frames of which one and a half have come: the whole one is in the file.
    struct sent_case {
        int channels, bits;
        size_t count, whole; // sample bytes sent, and those of whole frames
    };
    for (const sent_case &c : {sent_case{1, 8, 79872, 79872}, sent_case{1, 8, 4, 4},
                               sent_case{1, 8, 0, 0}, sent_case{2, 16, 6, 4}})
        for (int ending : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::to_string(c.count) + " bytes of " + std::to_string(c.channels) +
                         "-channel " + std::to_string(c.bits) + "-bit samples, then " +
                         strsignal(ending));
            const bytes samples = ramp(c.count, 0x40);
            const bytes sent = riff(format_chunk(c.channels, 8000, c.bits) +
                                    chunk_sized("data", 0xffffffff, samples));
            const bytes text = header_line(8000, c.bits, c.channels) +
                               values(samples.substr(0, c.whole), c.bits / 8);
            scratch_dir dir;
            std::atomic<bool> ended{false};
            bool all_in = false;
            run_options options;
            options.own_process_group = true;
            options.feed_stdin = [&](int fd) {
                write_all(fd, sent);
                while (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            options.while_running = [&](pid_t tool) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!all_in && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    all_in = dir.exists("out.txt") && dir.read("out.txt") == text;
                }
                // Ctrl-C goes to the whole job; the others to the tool.
                if (ending == SIGINT)
                    kill(-tool, ending);
                else
                    kill(tool, ending);
                // Dead (left for the harness to reap) before the pipe closes, so that the signal,
                // not the end of the input, ends the run.
                siginfo_t death;
                waitid(P_PID, id_t(tool), &death, WEXITED | WNOWAIT);
                ended = true;
            };
            run_result run = run_pcmlist(dir, {"/dev/stdin", "out.txt"}, options);
            EXPECT_EQ(run.status, -1) << "the run was not ended by the signal";
            EXPECT_TRUE(all_in) << "the text of what came was not in the file within 2 s";
            EXPECT_TRUE(dir.exists("out.txt") && dir.read("out.txt") == text)
                << "text lost to the signal";
        }
}

// Data comes out of the FIFO once the tool has opened it and written; false if none came.
bool wait_for_data(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 20000) == 1 && (ready.revents & POLLIN);
}

// A reader that quits early: the write fails with EPIPE (not a death by SIGPIPE).
TEST(CutShort, OutputReaderQuits) {
    if (!linux_run()) GTEST_SKIP() << "a FIFO is a Linux case";
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, ramp(300000))); // more than a pipe holds
    ASSERT_EQ(mkfifo(dir.path("out.txt").c_str(), 0644), 0);
    bool read_some = false;
    run_options options;
    options.while_running = [&](pid_t) {
        int fd = open(dir.path("out.txt").c_str(), O_RDONLY | O_NONBLOCK);
        char some[100];
        read_some = fd >= 0 && wait_for_data(fd) && read(fd, some, sizeof some) > 0;
        if (fd >= 0) close(fd);
    };
    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
    EXPECT_TRUE(read_some);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("out.txt"));
    EXPECT_EQ(run.errors, "");
}

// The console is the broken pipe: there is nowhere to say so, so the status does.
TEST(CutShort, ConsoleReaderGone) {
    scratch_dir dir;
    dir.write("in.wav", simple_wave(1, 8000, 8, ramp(20)));
    run_options options;
    options.console_reader_gone = true;
    EXPECT_EQ(run_pcmlist(dir, {"in.wav", "out.txt"}, options).status, 1);
    EXPECT_EQ(run_pcmlist(dir, {}, options).status, 1);
}

// The report is on the console before the output is opened: a FIFO as the output holds the
// tool at its open until a reader comes, then at its first write of more than the FIFO
// holds, and the report must be there to see while it waits.
TEST(CutShort, ReportComesBeforeTheOutputIsOpened) {
    if (!linux_run()) GTEST_SKIP() << "a FIFO is a Linux case";
    scratch_dir dir, console;
    const bytes samples = ramp(300000);
    dir.write("in.wav", simple_wave(1, 8000, 8, samples));
    ASSERT_EQ(mkfifo(dir.path("out.txt").c_str(), 0644), 0);
    const std::string console_file = console.path("console.txt");
    bytes seen_at_open, came_out;
    run_options options;
    options.stdout_to = console_file;
    options.while_running = [&](pid_t) {
        int fd = open(dir.path("out.txt").c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || !wait_for_data(fd)) return;
        seen_at_open = read_file(console_file);
        fcntl(fd, F_SETFL, 0);
        char some[4096];
        for (ssize_t got; (got = read(fd, some, sizeof some)) > 0;)
            came_out.append(some, size_t(got));
        close(fd);
    };
    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
    EXPECT_EQ(seen_at_open, report(1, 8000, 8));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(came_out == header_line(8000, 8, 1) + values(samples, 1));
}

} // namespace
