// The pattern of the output's writes, as strace sees them: from a file, whole blocks of one
// size at offsets that are multiples of it, which the page cache takes fastest; from a pipe,
// whole pages, but for the text of everything read written before a read that may wait.
#include "missing_tools.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint64_t file_size(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The byte counts of the writes strace logged, in order; false where a line is a write this
// cannot read (one cut short, or a call of another kind that wrote).
bool logged_writes(const std::string &log, std::vector<uint64_t> &counts, std::string &odd) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::string fd;
        uint64_t asked = 0, done = 0;
        if (!logged_write(line, fd, asked, done) || !all_digits(fd) || asked != done) {
            odd = line;
            return false;
        }
        counts.push_back(done);
    }
    return true;
}

// strace missing is a missing tool; another build, or a library preloaded, is a run where
// strace cannot be trusted with the tool.
#define SKIP_WITHOUT_STRACE()                                                                      \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!strace_usable(why)) {                                                                 \
            const char *preload = std::getenv("LD_PRELOAD");                                       \
            if (!native_run() || (preload && *preload)) GTEST_SKIP() << why;                       \
            SKIP_MISSING(why);                                                                     \
        }                                                                                          \
    } while (0)

TEST(WritePattern, FromAFileWholeBlocksAtTheirMultiples) {
    SKIP_WITHOUT_STRACE();
    const uint32_t data_bytes = 64u << 20;
    struct layout {
        uint16_t channels, bits;
    };
    for (const layout row : {layout{1, 8}, layout{1, 16}, layout{2, 16}}) {
        SCOPED_TRACE(std::to_string(row.channels) + " channel(s) of " + std::to_string(row.bits) +
                     " bits");
        scratch_dir dir;
        const bytes header =
            riff(format_chunk(row.channels, 44100, row.bits) + chunk_sized("data", data_bytes, ""));
        ASSERT_TRUE(make_sparse(dir.path("in.wav"), header.size() + data_bytes, {{0, header}}));
        const std::string output = dir.path("out.txt");
        const std::string log = dir.path("strace.log");
        // Every call that writes, on the output alone (named in full, as strace matches paths).
        const run_result run = run_pcmlist(
            dir, {"in.wav", output},
            under_strace({"-P", output, "-e", "trace=write,writev,pwrite64,pwritev,pwritev2"},
                         log));
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<uint64_t> counts;
        std::string odd;
        ASSERT_TRUE(logged_writes(log, counts, odd)) << odd;
        ASSERT_GE(counts.size(), 2u);
        const uint64_t block = counts.front();
        EXPECT_GE(block, 256u << 10);
        EXPECT_LE(block, 1u << 20);
        uint64_t offset = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            if (i + 1 < counts.size())
                EXPECT_EQ(counts[i], block) << "write " << i << " at " << offset;
            else
                EXPECT_LE(counts[i], block) << "the last write, at " << offset;
            EXPECT_EQ(offset % block, 0u) << "write " << i;
            offset += counts[i];
        }
        // Every byte of the file went through the writes seen.
        EXPECT_EQ(offset, file_size(output));
    }
}

// From a pipe fed a little at a time, so that many reads wait: a write that ends part way into
// a page comes only right before a read of the input (or last), and the next write completes
// that page: every other write ends on a page boundary.
TEST(WritePattern, FromAPipeWholePagesButBeforeAWait) {
    SKIP_WITHOUT_STRACE();
    const bytes samples = ramp(300000);
    const bytes sound = simple_wave(1, 8000, 8, samples);
    scratch_dir dir;
    const std::string output = dir.path("out.txt");
    const std::string log = dir.path("strace.log");
    run_options options = under_strace({"-y", "-e", "trace=read,write"}, log);
    options.feed_stdin = [&](int fd) {
        for (size_t at = 0; at < sound.size(); at += 3000) {
            write_all(fd, sound.substr(at, 3000));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const run_result run = run_pcmlist(dir, {"/dev/stdin", output}, options);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(dir.read("out.txt") == header_line(8000, 8, 1) + values(samples, 1));
    // The calls in order: each write to the output (its count) and each read of the input.
    std::ifstream in(log);
    struct call {
        bool read;
        uint64_t count;
    };
    std::vector<call> calls;
    const std::string out_suffix = "/out.txt>";
    for (std::string line; std::getline(in, line);) {
        std::string fd;
        uint64_t asked = 0, done = 0;
        if (logged_write(line, fd, asked, done) && fd.size() > out_suffix.size() &&
            fd.compare(fd.size() - out_suffix.size(), out_suffix.size(), out_suffix) == 0) {
            ASSERT_EQ(asked, done) << line;
            calls.push_back({false, done});
        } else if (line.rfind("read(", 0) == 0 && line.find("<pipe:") != std::string::npos &&
                   all_digits(line.substr(5, line.find("<pipe:") - 5))) {
            calls.push_back({true, 0});
        }
    }
    uint64_t offset = 0, writes = 0, before_reads = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].read) continue;
        offset += calls[i].count;
        ++writes;
        bool last = true;
        for (size_t j = i + 1; j < calls.size() && last; ++j)
            if (!calls[j].read) last = false;
        const bool read_next = i + 1 < calls.size() && calls[i + 1].read;
        if (offset % 4096 != 0 && !last) {
            EXPECT_TRUE(read_next) << "write " << writes << " ends at " << offset;
            ++before_reads;
        }
    }
    EXPECT_EQ(offset, file_size(output));
    // The feed was slow enough that some reads waited.
    EXPECT_GT(before_reads, 0u);
}

} // namespace
