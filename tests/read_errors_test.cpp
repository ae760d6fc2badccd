// Input that cannot be read: a read error in the header, among the samples or while a pipe is
// read past a chunk, and a directory given as the input. Each ends with the read-failure
// message and status 1, never with a table cut short and status 0.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The fault library built for the machine the tool is built for: this one's, or under qemu
// the one the cross build made beside the tool (PCMLIST_READ_FAULT_LIBRARY). None under wine.
std::string fault_library() {
    const char *cross = std::getenv("PCMLIST_READ_FAULT_LIBRARY");
    if (emulated_run()) return cross ? cross : "";
    return native_run() ? PCMLIST_READ_FAULT : "";
}

// Options under which the input's reads deliver `bytes_first` bytes in all, then fail.
run_options failing_reads(size_t bytes_first) {
    run_options options;
    options.environment = {"LD_PRELOAD=" + fault_library(),
                           "PCMLIST_READ_FAULT_AFTER=" + std::to_string(bytes_first)};
    // A sanitizer runtime would otherwise insist on being loaded first.
    const char *asan = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                  ":verify_asan_link_order=0");
    return options;
}

const bytes samples = ramp(3 << 20, 0x21);
const bytes text = header_line(8000, 8, 1) + values(samples, 1);

struct fault_case {
    const char *name;
    bytes file;
    size_t bytes_first; // bytes of the input read before the error (the first 8 are sought)
    bool reported;      // the three report lines come before the message
    bool makes_output;  // the output was open when the read failed
};

TEST(ReadErrors, EndTheRunWithTheMessage) {
    if (fault_library().empty()) GTEST_SKIP() << "no fault library for this build's read";
    const bytes sound = simple_wave(1, 8000, 8, samples);
    const fault_case cases[] = {
        {"at the first read", sound, 0, false, false},
        {"before the format fields are in", sound, 20, false, false},
        {"after the report, before the data chunk", sound, 30, true, false},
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
        const bytes out = dir.read("out.txt");
        EXPECT_GT(out.size(), header_line(8000, 8, 1).size());
        EXPECT_LT(out.size(), text.size());
        EXPECT_TRUE(text.compare(0, out.size(), out) == 0) << "not a clean prefix of the text";
        EXPECT_LE(allocated_bytes(dir.path("out.txt")), out.size() + 64 * 1024)
            << "reserved room left behind";
    }
}

// A pipe cannot seek: the chunk ahead of the format chunk is read past, and that read fails.
TEST(ReadErrors, WhileAPipeIsReadPastAChunk) {
    if (fault_library().empty()) GTEST_SKIP() << "no fault library for this build's read";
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
