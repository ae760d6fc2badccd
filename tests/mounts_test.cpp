// Files seen through mounts: views of the input that a stacking file system (overlayfs, a FUSE
// mirror) shows under other device numbers, refused with the input whole; two file systems
// that number their files alike, kept apart; a nearly full btrfs, filled as cat fills it.
// Each run has a mount namespace of its own (unshare), so nothing stays mounted after it.
#include "helper_programs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const bytes samples = ramp(3000);
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes table = header_line(8000, 8, 1) + values(samples, 1);

// The status a run's shell gives where its mounts could not be made.
constexpr int setup_failed = 99;

// The command that runs the rest of its line in a mount namespace of its own (as root, or in
// a user namespace of its own where `needs_root` is false); empty, with `why`, where there is
// none to be had.
std::vector<std::string> private_mounts(std::string &why, bool needs_root) {
    if (!linux_run()) {
        why = "mounts are a Linux case";
        return {};
    }
    std::vector<std::string> unshare = {"unshare", "-m"};
    if (geteuid() != 0) {
        if (needs_root) {
            why = "this mount needs root";
            return {};
        }
        unshare = {"unshare", "-rm"};
    }
    std::string probe;
    for (const std::string &word : unshare)
        probe += word + " ";
    if (std::system((probe + "true >/dev/null 2>&1").c_str()) != 0) {
        why = "unshare cannot make a mount namespace here";
        return {};
    }
    return unshare;
}

// Options that run the tool in the folder's own mounts: `setup` first (the run ends with
// setup_failed if any line of it fails), then the tool, then `after`, whose failures count
// for nothing; the status is the tool's.
run_options with_mounts(const std::vector<std::string> &unshare, const std::string &setup,
                        const std::string &after = "") {
    run_options options;
    options.wrapper = unshare;
    const std::string script = "(set -e\n" + setup + "\n) >&2 || exit " +
                               std::to_string(setup_failed) + "\n\"$@\"\nstatus=$?\n(:\n" + after +
                               "\n) >&2\nexit $status\n";
    options.wrapper.insert(options.wrapper.end(), {"sh", "-c", script, "sh"});
    return options;
}

void make_folders(const scratch_dir &dir, const std::vector<std::string> &names) {
    for (const std::string &name : names)
        ASSERT_EQ(mkdir(dir.path(name).c_str(), 0755), 0) << name;
}

struct view_case {
    const char *what;
    const char *setup_after_mount; // shell lines run once the view is mounted
    const char *input;
    const char *output;
    const char *kept;      // where the input file really is, to be found whole afterwards
    const char *not_there; // a file an open for writing would have made, or "" for none
};

// Every pair must be refused with the input whole, and no view of it opened for writing: on
// overlayfs that open alone copies the lower file up into the upper layer.
void expect_refused(const scratch_dir &dir, const run_result &run, const view_case &view) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(view.output));
    EXPECT_TRUE(dir.read(view.kept) == sound) << "the input was overwritten";
    if (*view.not_there) {
        EXPECT_FALSE(dir.exists(view.not_there)) << "the input was opened for writing";
    }
}

TEST(Mounts, OverlayViewsOfTheInputAreRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) GTEST_SKIP() << why;
    const view_case views[] = {
        {"merged against lower", "", "merged/in.wav", "lower/in.wav", "lower/in.wav",
         "upper/in.wav"},
        {"lower against merged", "", "lower/in.wav", "merged/in.wav", "lower/in.wav",
         "upper/in.wav"},
        // After a copy-up the merged view keeps the lower file's inode number: neither the
        // device nor the inode is the upper file's.
        {"merged against upper, after copy-up", "touch merged/in.wav", "merged/in.wav",
         "upper/in.wav", "upper/in.wav", ""},
        {"upper against merged, after copy-up", "touch merged/in.wav", "upper/in.wav",
         "merged/in.wav", "upper/in.wav", ""},
    };
    for (const view_case &view : views) {
        SCOPED_TRACE(view.what);
        scratch_dir dir;
        make_folders(dir, {"lower", "upper", "work", "merged"});
        dir.write("lower/in.wav", sound);
        const run_options options = with_mounts(
            unshare, std::string("mount -t overlay overlay -o lowerdir=lower,upperdir=upper,"
                                 "workdir=work merged\n") +
                         view.setup_after_mount);
        const run_result run = run_pcmlist(dir, {view.input, view.output}, options);
        if (run.status == setup_failed)
            GTEST_SKIP() << "overlayfs cannot be mounted here: " << run.errors;
        expect_refused(dir, run, view);
    }
}

TEST(Mounts, FuseMirrorOfTheInputIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) GTEST_SKIP() << why;
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bindfs is missing (Debian package bindfs)";
    const view_case views[] = {
        {"mirror against the real file", "", "mirror/in.wav", "real/in.wav", "real/in.wav", ""},
        {"the real file against the mirror", "", "real/in.wav", "mirror/in.wav", "real/in.wav", ""},
    };
    for (const view_case &view : views) {
        SCOPED_TRACE(view.what);
        scratch_dir dir;
        make_folders(dir, {"real", "mirror"});
        dir.write("real/in.wav", sound);
        const run_result run =
            run_pcmlist(dir, {view.input, view.output},
                        with_mounts(unshare, without_preload("bindfs real mirror"),
                                    "umount mirror || fusermount -u mirror"));
        if (run.status == setup_failed) GTEST_SKIP() << "bindfs cannot mount here: " << run.errors;
        expect_refused(dir, run, view);
    }
}

// Fresh tmpfs mounts give their first files the same inode number: told apart by the device,
// they are two files, and the run converts; so does a copy on the other whose time differs
// from the input's by half a second alone. A copy that kept the input's size and time to the
// nanosecond cannot be told from a stacked view of it, and is refused.
TEST(Mounts, TwoFileSystemsNumberingFilesAlike) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, false);
    if (unshare.empty()) GTEST_SKIP() << why;
    struct pair_case {
        const char *what;
        const char *setup; // run once the input is on a/ as a/in.wav
        const char *output;
        bool converts;
    };
    // cp -p without LD_PRELOAD: a faketime preloaded into it (Debian 13's) sets other times.
    const std::string keep_times = without_preload("cp -p a/in.wav b/copy.txt");
    const pair_case pairs[] = {
        {"a new file on the other", "", "b/out.txt", true},
        {"a copy half a second apart",
         "touch -d '2020-01-01 00:00:00.25' a/in.wav\ncp a/in.wav b/copy.txt\n"
         "touch -d '2020-01-01 00:00:00.75' b/copy.txt",
         "b/copy.txt", true},
        {"a copy that kept the size and time (cp -p)", keep_times.c_str(), "b/copy.txt", false},
    };
    for (const pair_case &pair : pairs) {
        SCOPED_TRACE(pair.what);
        scratch_dir dir;
        make_folders(dir, {"a", "b"});
        dir.write("in.wav", sound);
        const std::string output = pair.output;
        const run_result run = run_pcmlist(
            dir, {"a/in.wav", output},
            with_mounts(unshare,
                        std::string("mount -t tmpfs tmpfs a\nmount -t tmpfs tmpfs b\n"
                                    "cp in.wav a/\n") +
                            pair.setup,
                        "cp " + output + " kept\nstat -c %i a/in.wav " + output + " > inodes"));
        if (run.status == setup_failed)
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << run.errors;
        ASSERT_TRUE(dir.exists("kept")) << run.status << ": " << run.errors;
        if (pair.converts) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, report(1, 8000, 8));
            EXPECT_TRUE(dir.read("kept") == table);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
            EXPECT_TRUE(dir.read("kept") == sound);
        }
        const bytes inodes = dir.read("inodes");
        const size_t line_end = inodes.find('\n');
        EXPECT_EQ(inodes.substr(0, line_end + 1), inodes.substr(line_end + 1))
            << "the two files do not share an inode number, so the device was not tested";
    }
}

// A btrfs with room for the table and a few KiB more: cat writes it whole, and so must the
// tool, though btrfs counts the room reserved ahead of the writes against them. With less room
// than the table the file holds an exact prefix, as long as cat's within one text block.
TEST(Mounts, NearlyFullBtrfsIsFilledAsCatFillsIt) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) GTEST_SKIP() << why;
    if (std::system("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.btrfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mkfs.btrfs is missing (Debian package btrfs-progs)";
    // 1.8 MB of text: a few writes of a text block each, quick even under qemu.
    const bytes long_samples = ramp(600000);
    const bytes long_sound = simple_wave(1, 8000, 8, long_samples);
    const bytes long_table = header_line(8000, 8, 1) + values(long_samples, 1);
    constexpr size_t text_block = 1 << 20;
    for (long room_kib : {1L, 13L, 61L, 125L, -200L}) {
        SCOPED_TRACE(std::to_string(room_kib) + " KiB more room than the table");
        scratch_dir dir;
        dir.write("in.wav", long_sound);
        dir.write("table.txt", long_table);
        make_folders(dir, {"mnt"});
        // A little over the smallest image mkfs.btrfs makes; a filler leaves the room asked for
        // beyond the table's blocks, and cat's own copy, made and removed first, shows what fits.
        const std::string setup = "PATH=$PATH:/usr/sbin:/sbin\n"
                                  "truncate -s 128M fs.img\n"
                                  "mkfs.btrfs -q fs.img >/dev/null\n"
                                  "mount -o loop fs.img mnt\n"
                                  "sync\n"
                                  "set -- $(stat -f -c '%a %S' mnt) $(stat -c %s table.txt)\n"
                                  "fallocate -l $(($1 * $2 - ($3 + $2 - 1) / $2 * $2 - " +
                                  std::to_string(room_kib) +
                                  " * 1024)) mnt/filler\n"
                                  "sync\n"
                                  "cat table.txt > mnt/cat.txt 2>/dev/null || :\n"
                                  "stat -c %s mnt/cat.txt > cat_size\n"
                                  "rm mnt/cat.txt\n"
                                  "sync";
        const run_result run =
            run_pcmlist(dir, {"in.wav", "mnt/out.txt"},
                        with_mounts(unshare, setup, "cp mnt/out.txt out.txt\numount mnt"));
        if (run.status == setup_failed)
            GTEST_SKIP() << "a btrfs image cannot be mounted here: " << run.errors;
        ASSERT_TRUE(dir.exists("cat_size") && dir.exists("out.txt"));
        const size_t cat_kept = std::stoul(dir.read("cat_size"));
        const bytes kept = dir.read("out.txt");
        if (room_kib > 0) {
            ASSERT_EQ(cat_kept, long_table.size()) << "cat did not fit: the room is not as set";
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.console, report(1, 8000, 8));
            EXPECT_TRUE(kept == long_table) << kept.size() << " bytes of " << long_table.size();
        } else {
            ASSERT_LT(cat_kept, long_table.size()) << "cat fitted: the room is not as set";
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("mnt/out.txt"));
            EXPECT_TRUE(long_table.compare(0, kept.size(), kept) == 0) << "not a prefix";
            EXPECT_GE(kept.size() + text_block, cat_kept) << "cat kept " << cat_kept;
        }
    }
}

} // namespace
