// A disk that fills at an exact byte, as the fault library models it for the output: where
// cat's writes fit, the whole table fits, whatever the file system does with reserved room;
// where they do not, the file keeps as much of the table as cat's would. A real disk decides
// its own room from run to run; this one is the same every time.
#include "missing_tools.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t block = 4096;

struct disk_case {
    const char *what;
    std::vector<std::string> settings; // the model's modes (see io_fault.cpp)
};

const disk_case disks[] = {
    {"a disk that takes part of a write (ext4, tmpfs)", {}},
    {"a disk that refuses a write it cannot take whole", {"PCMLIST_DISK_REFUSES=1"}},
    {"a disk that counts reserved room twice", {"PCMLIST_DISK_TWICE=1"}},
    {"a quota (EDQUOT), more room free than it allows", {"PCMLIST_DISK_QUOTA=1"}},
    {"a quota that counts reserved room twice", {"PCMLIST_DISK_TWICE=1", "PCMLIST_DISK_QUOTA=1"}},
    {"btrfs, where nothing is reserved, refusing what does not fit whole",
     {"PCMLIST_DISK_BTRFS=1", "PCMLIST_DISK_REFUSES=1"}},
};

// Converts `samples` onto a disk with `spare_blocks` blocks more than the table's (fewer where
// negative): cat would keep min(table, room) bytes there, and so must the run.
void fill(const disk_case &disk, const bytes &samples, long spare_blocks, bool piped) {
    const bytes sound = simple_wave(1, 8000, 8, samples);
    const bytes table = header_line(8000, 8, 1) + values(samples, 1);
    const size_t room = (table.size() + block - 1) / block * block + spare_blocks * block;
    const size_t cat_keeps = std::min(table.size(), room);
    scratch_dir dir;
    dir.write("in.wav", sound);
    std::vector<std::string> settings = disk.settings;
    settings.push_back("PCMLIST_DISK_ROOM=" + std::to_string(room));
    run_options options = with_faults(settings);
    if (piped) options.feed_stdin = [&](int fd) { write_all(fd, sound); };
    const run_result run = run_pcmlist(dir, {piped ? "/dev/stdin" : "in.wav", "out.txt"}, options);
    const bytes kept = dir.exists("out.txt") ? dir.read("out.txt") : bytes();
    if (cat_keeps == table.size()) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, report(1, 8000, 8));
        EXPECT_TRUE(kept == table) << kept.size() << " bytes of " << table.size();
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("out.txt"));
        EXPECT_EQ(kept.size(), cat_keeps);
        EXPECT_TRUE(table.compare(0, kept.size(), kept) == 0) << "not a prefix";
    }
}

// 1.8 MB of text. Where the disk shows its room, none is reserved this close to full; a
// quota, which the free room does not show, has room reserved for the whole text that it
// refuses at its edge, or counts twice, and the run must give it back there.
TEST(FullDisk, TableFitsWhereCatFits) {
    SKIP_UNLESS_FAULT_LIBRARY();
    const bytes samples = ramp(600000);
    for (const disk_case &disk : disks)
        for (bool piped : {false, true})
            for (long spare : {64L, 1L, 0L, -1L, -64L}) {
                SCOPED_TRACE(std::string(disk.what) + (piped ? ", piped, " : ", ") +
                             std::to_string(spare) + " blocks to spare");
                fill(disk, samples, spare, piped);
            }
}

// 80 MB of text, past the first 64 MiB step of reserved room.
TEST(FullDisk, LargeTableFitsWhereCatFits) {
    SKIP_UNLESS_FAULT_LIBRARY();
    if (emulated_run()) GTEST_SKIP() << "80 MB of text takes too long under qemu";
    const bytes samples = ramp(26214400);
    for (const disk_case &disk : {disks[0], disks[2], disks[4]})
        for (long spare : {0L, -1L}) {
            SCOPED_TRACE(std::string(disk.what) + ", " + std::to_string(spare) +
                         " blocks to spare");
            fill(disk, samples, spare, false);
        }
}

// A disk that refuses what it cannot take whole, the input a file: the writes retried smaller
// after a refusal end on page boundaries as the whole blocks before them do, so that what the
// file keeps ends on one; only the text's own end is part way into a page. (A write that
// ends elsewhere is what a nearly full btrfs refuses where it would take whole pages.)
TEST(FullDisk, RetriedWritesEndOnPageBoundaries) {
    SKIP_UNLESS_FAULT_LIBRARY();
    std::string why;
    if (!strace_usable(why)) SKIP_MISSING(why);
    const bytes samples = ramp(600000);
    const bytes sound = simple_wave(1, 8000, 8, samples);
    const bytes table = header_line(8000, 8, 1) + values(samples, 1);
    for (long spare : {0L, -1L, -100L}) {
        SCOPED_TRACE(std::to_string(spare) + " blocks to spare");
        const size_t room = (table.size() + block - 1) / block * block + spare * block;
        scratch_dir dir;
        dir.write("in.wav", sound);
        const std::string log = dir.path("writes.log");
        // The library preloaded into the tool alone, not into strace, whose own writes it
        // would take for the output's.
        run_options options = under_strace(
            {"-P", dir.path("out.txt"), "-e", "trace=write", "-E", "LD_PRELOAD=" + fault_library()},
            log);
        for (const std::string &setting :
             {std::string("PCMLIST_DISK_REFUSES=1"), "PCMLIST_DISK_ROOM=" + std::to_string(room)})
            options.environment.push_back(setting);
        options.environment[0] += ":verify_asan_link_order=0";
        const run_result run = run_pcmlist(dir, {"in.wav", "out.txt"}, options);
        EXPECT_EQ(run.status, spare < 0 ? 1 : 0);
        std::ifstream in(log);
        uint64_t end = 0;
        size_t writes = 0;
        for (std::string line; std::getline(in, line);) {
            std::string fd;
            uint64_t asked = 0, done = 0;
            // Not a refused one, nor a signal.
            if (!logged_write(line, fd, asked, done) || !all_digits(fd)) continue;
            end += done;
            ++writes;
            EXPECT_TRUE(end % block == 0 || end == table.size()) << "a write ending at " << end;
        }
        EXPECT_GT(writes, 2u);
        EXPECT_EQ(end, std::min(table.size(), room));
    }
}

} // namespace
