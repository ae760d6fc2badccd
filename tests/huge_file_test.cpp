// Files past 4 GiB, made sparse so that they take no room on disk. The output is counted as
// it streams through a named pipe instead of being stored.
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;

struct tally {
    uint64_t bytes = 0;
    uint64_t separators = 0;         // a "," or "\n" after every value, and the header line's end
    std::string head;                // the first line
    std::string tail;                // the last few bytes
    std::atomic<bool> opened{false}; // the counting thread has the pipe open
};

// Reads the pipe to its end in the background.
std::thread count_into(const std::string &fifo, tally &result) {
    return std::thread([fifo, &result] {
        int fd = open(fifo.c_str(), O_RDONLY);
        result.opened = true;
        if (fd < 0) return;
        std::vector<char> block(1 << 20);
        for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) {
            for (ssize_t i = 0; i < got; ++i)
                result.separators += block[i] == ',' || block[i] == '\n';
            if (result.bytes < 64)
                result.head.append(block.data(), std::min<size_t>(size_t(got), 64));
            result.bytes += size_t(got);
            result.tail += std::string(block.data() + std::max<ssize_t>(got, 16) - 16,
                                       std::min<ssize_t>(got, 16));
            result.tail.erase(0, result.tail.size() - std::min<size_t>(result.tail.size(), 16));
        }
        close(fd);
    });
}

// Lets the counting thread go if pcmlist never opened the pipe. A writer that merely opens and
// closes could come before the thread's open, which would then wait for good: this one, opened
// for reading and writing (which never waits), stays until the thread has the pipe open.
void release(const std::string &fifo, const tally &result) {
    int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    while (fd >= 0 && !result.opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd >= 0) close(fd);
}

const uint64_t header_bytes = 44;

run_options long_run() {
    run_options options;
    options.timeout_seconds = 1800;
    return options;
}

// A data chunk claiming 0xFFFFFFFF bytes of 16-bit samples: 2^31 frames, the last of which
// takes the byte after the data. A 32-bit position count would wrap from 0xFFFFFFFE to 0 and
// never end.
const bytes four_gibibyte_header =
    riff(format_chunk(1, 8000, 16) + chunk_sized("data", 0xffffffff, ""));
const uint64_t four_gibibyte_size = header_bytes + 0xffffffffull + 1;

// Converts the file of four_gibibyte_header, zeros and a last byte of 0x7f, given as input_arg
// (with options saying how it arrives), and checks the output as it streams through a pipe.
void convert_four_gibibytes(const scratch_dir &dir, const std::string &input_arg,
                            run_options options) {
    ASSERT_EQ(four_gibibyte_header.size(), header_bytes);
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0644), 0);
    tally counted;
    std::thread counter = count_into(dir.path("out.fifo"), counted);
    run_result run = run_pcmlist(dir, {input_arg, "out.fifo"}, options);
    release(dir.path("out.fifo"), counted);
    counter.join();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 16));
    EXPECT_EQ(run.errors, "");
    const uint64_t frames = 0x80000000ull;
    EXPECT_EQ(counted.separators, 1 + frames);
    // 4 digits and a separator a value, and one byte more for the CR of each full line.
    const bytes line = header_line(8000, 16, 1);
    EXPECT_EQ(counted.bytes, line.size() + frames * 5 + frames / 17);
    EXPECT_EQ(counted.head.substr(0, line.size()), line);
    // 2^31 = 17 * 126322567 + 9: the last line holds 9 values, the last of them the final
    // zero sample byte and the 0x7f behind the data.
    EXPECT_EQ(counted.tail, ",0000,0000,007f,");
}

// Gigabytes of text take a minute natively and many under qemu: there the suite runs without
// them, and says so.
#define SKIP_UNDER_QEMU()                                                                          \
    if (emulated_run()) GTEST_SKIP() << "gigabytes of text under qemu: run natively"

TEST(HugeFile, DataSizeOfFourGibibytes) {
    SKIP_UNDER_QEMU();
    scratch_dir dir;
    const uint64_t size = four_gibibyte_size;
    if (!make_sparse(dir.path("in.wav"), size, {{0, four_gibibyte_header}, {size - 1, "\x7f"}}))
        SKIP_MISSING("no room for a sparse file of 4 GiB here");
    convert_four_gibibytes(dir, "in.wav", long_run());
}

// The same bytes made on the fly and streamed through a pipe: nothing is stored.
TEST(HugeFile, FourGibibytesThroughAPipe) {
    SKIP_UNDER_QEMU();
    if (!linux_run()) GTEST_SKIP() << "pipes into the tool are a Linux case";
    scratch_dir dir;
    run_options options = long_run();
    options.feed_stdin = [](int fd) {
        write_all(fd, four_gibibyte_header);
        const bytes zeros(1 << 20, '\0');
        uint64_t left = four_gibibyte_size - header_bytes - 1;
        for (; left >= zeros.size(); left -= zeros.size())
            write_all(fd, zeros);
        write_all(fd, zeros.substr(0, left) + "\x7f");
    };
    convert_four_gibibytes(dir, "/dev/stdin", options);
}

// RF64 with 4 GiB + 34 bytes of 16-bit samples, their size in ds64, and a LIST chunk after
// them: exactly 2^31 + 17 values, the last one 0x1234, and nothing of the LIST chunk.
TEST(HugeFile, Rf64BeyondFourGibibytes) {
    SKIP_UNDER_QEMU();
    scratch_dir dir;
    const uint64_t data_size = 0x100000000ull + 34;
    const bytes ds64 =
        chunk("ds64", le32(0xffffffff) + le32(0) + le32(uint32_t(data_size)) +
                          le32(uint32_t(data_size >> 32)) + le32(0) + le32(0) + le32(0));
    const bytes front = riff(ds64 + format_chunk(1, 8000, 16) + chunk_sized("data", 0xffffffff, ""))
                            .replace(0, 8, "RF64" + le32(0xffffffff));
    const bytes list = chunk("LIST", "INFOISFT\x04\0\0\0pcm\0"s);
    const uint64_t list_at = front.size() + data_size;
    if (!make_sparse(dir.path("in.wav"), list_at + list.size(),
                     {{0, front}, {list_at - 2, "\x34\x12"}, {list_at, list}}))
        SKIP_MISSING("no room for a sparse file of 4 GiB here");
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0644), 0);
    tally counted;
    std::thread counter = count_into(dir.path("out.fifo"), counted);
    run_result run = run_pcmlist(dir, {"in.wav", "out.fifo"}, long_run());
    release(dir.path("out.fifo"), counted);
    counter.join();

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 16));
    const uint64_t frames = 0x80000000ull + 17;
    EXPECT_EQ(counted.separators, 1 + frames);
    EXPECT_EQ(counted.bytes, header_line(8000, 16, 1).size() + frames * 5 + frames / 17);
    // 2^31 + 17 = 17 * 126322568 + 9: the last line holds 9 values.
    EXPECT_EQ(counted.tail, ",0000,0000,3412,");
}

// A chunk of 3 GiB before the data: the skip needs a seek beyond what a 32-bit long holds.
TEST(HugeFile, ChunkOfThreeGibibytesBeforeTheData) {
    scratch_dir dir;
    const uint32_t skipped = 0xc0000000;
    bytes front = riff(format_chunk(1, 8000, 8) + chunk_sized("junk", skipped, ""));
    bytes data = chunk("data", "\x01\x02\x03\x04");
    const uint64_t data_at = front.size() + uint64_t{skipped};
    if (!make_sparse(dir.path("in.wav"), data_at + data.size(), {{0, front}, {data_at, data}}))
        SKIP_MISSING("no room for a sparse file of 3 GiB here");

    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, long_run());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.read("out.txt"), header_line(8000, 8, 1) + "01,02,03,04,");
}

} // namespace
