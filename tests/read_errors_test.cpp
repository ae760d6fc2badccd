// Input that cannot be read: a read error in the header, among the samples or while a pipe is
// read past a chunk, and a directory given as the input. Each ends with the read-failure
// message and status 1, never with a table cut short and status 0, and keeps the text of
// everything read before it. Reads interrupted by a signal are no error.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Options under which the input's reads fail as the fault library's settings say.
run_options failing_reads(size_t bytes_first) {
    return with_faults({"PCMLIST_READ_FAULT_AFTER=" + std::to_string(bytes_first)});
}

const bytes samples = ramp(3 << 20, 0x21);
const bytes text = header_line(8000, 8, 1) + values(samples, 1);

struct fault_case {
    const char *name;
    bytes file;
    size_t bytes_first; // bytes of the input read before the error
    bool reported;      // the three report lines come before the message
    bool makes_output;  // the output was open when the read failed
};

TEST(ReadErrors, EndTheRunWithTheMessage) {
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes sound = simple_wave(1, 8000, 8, samples);
    const fault_case cases[] = {
        {"at the first read", sound, 0, false, false},
        {"before the format fields are in", sound, 20, false, false},
        {"after the report, before the data chunk", sound, 40, true, false},
        {"among the samples", sound, 2 << 20, true, true},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("in.wav", c.file);
        run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, failing_reads(c.bytes_first));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, (c.reported ? report(1, 8000, 8) : "") + read_failed("in.wav"));
        EXPECT_EQ(run.errors, "");
        ASSERT_EQ(dir.exists("out.txt"), c.makes_output);
        if (!c.makes_output) continue;
        // Every sample delivered before the error, each a whole frame here.
        const size_t delivered = c.bytes_first - (sound.size() - samples.size());
        const bytes out = dir.read("out.txt");
        EXPECT_TRUE(out == header_line(8000, 8, 1) + values(samples.substr(0, delivered), 1))
            << "not the text of the samples read";
        EXPECT_LE(allocated_bytes(dir.path("out.txt")), out.size() + allowed_slack)
            << "reserved room left behind";
    }
}

// A read that fails after whole blocks were read: the output holds the text of every whole
// frame that came before it, a frame cut by the error included in none.
TEST(ReadErrors, KeepTheTextOfEveryFrameRead) {
    SKIP_UNLESS_FAULT_LIBRARY();
    struct nth_read {
        const char *name;
        unsigned channels, bits;
        bytes before_data; // chunks between the format and data chunks
        unsigned failing_read;
    };
    const nth_read cases[] = {
        {"mono 8-bit, 3rd read", 1, 8, "", 3},
        // The samples start at 54: every block edge cuts a frame in two.
        {"stereo 16-bit, 5th read", 2, 16, chunk("JUNK", "jk"), 5},
    };
    for (const nth_read &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes sound =
            riff(format_chunk(c.channels, 8000, c.bits) + c.before_data + chunk("data", samples));
        const size_t samples_at = sound.size() - samples.size();
        scratch_dir dir;
        dir.write("in.wav", sound);
        const std::string log = dir.root + ".delivered";
        run_result run =
            run_pcmlist(dir, {"in.wav", "out.txt"},
                        with_faults({"PCMLIST_READ_FAULT_AT=" + std::to_string(c.failing_read),
                                     "PCMLIST_READ_FAULT_LOG=" + log}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(c.channels, 8000, c.bits) + read_failed("in.wav"));
        const size_t delivered = std::stoul(read_file(log)) - samples_at;
        std::remove(log.c_str());
        const size_t frame = c.channels * c.bits / 8;
        ASSERT_LT(delivered, samples.size());
        const bytes whole = samples.substr(0, delivered / frame * frame);
        EXPECT_TRUE(dir.read("out.txt") ==
                    header_line(8000, c.bits, c.channels) + values(whole, c.bits / 8))
            << "not the text of the frames read";
    }
}

// Reads and writes interrupted by a signal (EINTR) are made again: the text comes out whole.
TEST(ReadErrors, InterruptedCallsAreRetried) {
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes sound = simple_wave(1, 8000, 16, samples);
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "from a pipe" : "from a file");
        scratch_dir dir;
        run_options options = with_faults({"PCMLIST_EINTR=1"});
        if (piped)
            options.feed_stdin = [&sound](int fd) { write_all(fd, sound); };
        else
            dir.write("in.wav", sound);
        run_result run = run_pcmlist(dir, {piped ? "/dev/stdin" : "in.wav", "out.txt"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, report(1, 8000, 16));
        EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 16, 1) + values(samples, 2));
    }
}

// A pipe cannot seek: the chunk ahead of the format chunk is read past, and that read fails.
TEST(ReadErrors, WhileAPipeIsReadPastAChunk) {
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes input =
        riff(chunk("JUNK", bytes(1 << 20, 'j')) + format_chunk(1, 8000, 8) + chunk("data", "x"));
    scratch_dir dir;
    run_options options = failing_reads(500000);
    options.feed_stdin = [&input](int fd) { write_all(fd, input); };
    run_result run = run_pcmlist(dir, {"/dev/stdin", "out.txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, read_failed("/dev/stdin"));
    EXPECT_FALSE(dir.exists("out.txt"));
}

// Linux opens a directory and fails its read; Windows fails the open.
TEST(ReadErrors, DirectoryAsInput) {
    scratch_dir dir;
    ASSERT_EQ(mkdir(dir.path("sounds").c_str(), 0755), 0);
    run_result run = run_pcmlist(dir, {"sounds", "out.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, linux_run() ? read_failed("sounds") : input_open_failed("sounds"));
    EXPECT_EQ(run.errors, "");
    EXPECT_FALSE(dir.exists("out.txt"));
}

} // namespace
