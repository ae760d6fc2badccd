// Files seen through mounts: views of the input that a stacking or network file system
// (overlayfs, FUSE mirrors, sshfs) shows under other device or inode numbers and times, refused
// with the input whole; two file systems that number their files alike, kept apart; a nearly
// full btrfs, filled as cat fills it.
// Each run has a mount namespace of its own (unshare), so nothing stays mounted after it.
#include "helper_programs.h"
#include "support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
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
        why = platform_skip::not_linux;
        return {};
    }
    std::vector<std::string> unshare = {"unshare", "-m"};
    if (geteuid() != 0) {
        if (needs_root) {
            why = platform_skip::needs_root;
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
    // The setup's status is tested on a line of its own: under `||` the shell would ignore
    // its set -e, and a step that failed would go unseen.
    const std::string script = "(set -e\n" + setup + "\n) >&2\n[ $? = 0 ] || exit " +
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
    if (unshare.empty()) SKIP_MISSING(why);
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
            SKIP_MISSING("overlayfs cannot be mounted here: " << run.errors);
        expect_refused(dir, run, view);
    }
}

// A command is there to run, or why not for the skip.
bool have_command(const std::string &command, const char *package, std::string &why) {
    if (program_on_path(command)) return true;
    why = command + " is missing (Debian package " + package + ")";
    return false;
}

TEST(Mounts, FuseMirrorOfTheInputIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (access("/dev/fuse", R_OK | W_OK) != 0) SKIP_MISSING("no /dev/fuse here");
    if (!have_command("bindfs", "bindfs", why)) SKIP_MISSING(why);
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
        if (run.status == setup_failed) SKIP_MISSING("bindfs cannot mount here: " << run.errors);
        expect_refused(dir, run, view);
    }
}

// A TCP port on 127.0.0.1 that nothing listens on just now; 0 where none can be had.
int free_port() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0) close(probe);
    return port;
}

// sshfs of real/ as mir/, through an sshd of the test's own on 127.0.0.1 (its keys and
// settings in the scratch folder): sftp carries whole seconds and inode numbers of its own, so
// the view's status matches the real file's in nothing but the size.
TEST(Mounts, SshfsViewOfTheInputIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (access("/dev/fuse", R_OK | W_OK) != 0) SKIP_MISSING("no /dev/fuse here");
    if (!have_command("sshfs", "sshfs", why) || !have_command("sshd", "openssh-server", why) ||
        !have_command("ssh-keygen", "openssh-client", why))
        SKIP_MISSING(why);
    const view_case views[] = {
        {"the view against the real file", "", "mir/a.wav", "real/a.wav", "real/a.wav", ""},
        {"the real file against the view", "", "real/a.wav", "mir/a.wav", "real/a.wav", ""},
    };
    for (const view_case &view : views) {
        SCOPED_TRACE(view.what);
        const int port = free_port();
        ASSERT_NE(port, 0);
        scratch_dir dir;
        make_folders(dir, {"real", "mir"});
        dir.write("real/a.wav", sound);
        const std::string at = dir.root, p = std::to_string(port);
        dir.write("sshd_config", "ListenAddress 127.0.0.1\nPort " + p + "\nHostKey " + at +
                                     "/host_key\nAuthorizedKeysFile " + at +
                                     "/authorized_keys\nPidFile " + at +
                                     "/sshd.pid\nStrictModes no\nUsePAM no\n"
                                     "PermitRootLogin prohibit-password\n"
                                     "PasswordAuthentication no\n"
                                     "KbdInteractiveAuthentication no\n"
                                     "Subsystem sftp internal-sftp\n");
        const std::string setup =
            "PATH=$PATH:/usr/sbin:/sbin\n"
            "ssh-keygen -q -t ed25519 -N '' -f host_key\n"
            "ssh-keygen -q -t ed25519 -N '' -f user_key\n"
            "cp user_key.pub authorized_keys\n"
            "mkdir -p /run/sshd\n" +
            without_preload("$(command -v sshd) -f ") + at + "/sshd_config -E " + at +
            "/sshd.log || { echo \"sshd did not start (status $?)\"; exit 1; }\n"
            "for i in $(seq 100); do [ -s sshd.pid ] && break; sleep 0.05; done\n"
            "[ -s sshd.pid ] || { echo 'sshd wrote no pid file'; exit 1; }\n" +
            without_preload("sshfs -o IdentityFile=") + at + "/user_key,port=" + p +
            ",BatchMode=yes,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null root@127.0.0.1:" +
            at + "/real mir";
        run_options options = with_mounts(unshare, setup,
                                          "fusermount -u mir || umount mir\n"
                                          "[ -s sshd.pid ] && kill $(cat sshd.pid)");
        // Where strace can log the opens, the view is seen to be refused before any open of
        // the output for writing.
        const std::string log = dir.root + ".strace";
        std::string no_strace;
        const bool traced = strace_usable(no_strace);
        if (traced) {
            const run_options strace = under_strace({"-e", "trace=open,openat"}, log);
            options.wrapper.insert(options.wrapper.end(), strace.wrapper.begin(),
                                   strace.wrapper.end());
            options.environment = strace.environment;
        }
        const run_result run = run_pcmlist(dir, {view.input, view.output}, options);
        // Stopped by the shell; here too, by its pid, should the run have ended before that.
        if (dir.exists("sshd.pid") && !dir.read("sshd.pid").empty()) {
            const std::string pid = std::to_string(std::stoi(dir.read("sshd.pid")));
            std::ifstream command("/proc/" + pid + "/comm");
            std::string name;
            if (std::getline(command, name) && name == "sshd") kill(std::stoi(pid), SIGTERM);
        }
        if (run.status == setup_failed) SKIP_MISSING("sshfs cannot mount here: " << run.errors);
        expect_refused(dir, run, view);
        if (!traced) continue;
        const bytes calls = read_file(log);
        std::remove(log.c_str());
        EXPECT_NE(calls.find(std::string("\"") + view.output + "\", O_RDONLY"), bytes::npos)
            << calls;
        EXPECT_EQ(calls.find("O_WRONLY"), bytes::npos) << calls;
        EXPECT_EQ(calls.find("O_RDWR"), bytes::npos) << calls;
    }
}

// The Debian release this runs on (its major version), or 0 where it is not Debian's.
int debian_release() {
    std::ifstream release("/etc/os-release");
    bool debian = false;
    int version = 0;
    for (std::string line; std::getline(release, line);) {
        if (line == "ID=debian") debian = true;
        if (line.compare(0, 12, "VERSION_ID=\"") == 0) version = std::atoi(line.c_str() + 12);
        // testing and unstable carry no VERSION_ID; they are past 13 as well.
        if (line == "VERSION_CODENAME=trixie" || line == "VERSION_CODENAME=forky") version = 13;
    }
    return debian ? version : 0;
}

// unionfs-fuse with one read-write branch shows two hard links of one file on one device
// under two inode numbers: a name of the input that no status comparison finds.
TEST(Mounts, HardLinkThroughUnionfsIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (access("/dev/fuse", R_OK | W_OK) != 0) SKIP_MISSING("no /dev/fuse here");
    if (!have_command("unionfs-fuse", "unionfs-fuse", why)) {
        if (debian_release() >= 13) GTEST_SKIP() << platform_skip::no_unionfs << " (Debian 13)";
        SKIP_MISSING(why);
    }
    const view_case views[] = {
        {"one link against the other", "", "union/in.wav", "union/hard.wav", "branch/in.wav", ""},
        {"the other against the one", "", "union/hard.wav", "union/in.wav", "branch/in.wav", ""},
    };
    for (const view_case &view : views) {
        SCOPED_TRACE(view.what);
        scratch_dir dir;
        make_folders(dir, {"branch", "union"});
        dir.write("branch/in.wav", sound);
        ASSERT_EQ(link(dir.path("branch/in.wav").c_str(), dir.path("branch/hard.wav").c_str()), 0);
        const run_result run = run_pcmlist(
            dir, {view.input, view.output},
            with_mounts(unshare,
                        without_preload("unionfs-fuse " + dir.path("branch") + "=RW union"),
                        "fusermount -u union || umount union"));
        if (run.status == setup_failed)
            SKIP_MISSING("unionfs-fuse cannot mount here: " << run.errors);
        expect_refused(dir, run, view);
    }
}

// A recording still growing, named as the output through a bindfs mirror, with the tool's
// first call on the mirror held past FUSE's attribute cache while blocks are appended: the
// sizes it sees then differ, and still nothing of the input is lost.
TEST(Mounts, GrowingInputThroughAMirrorIsRefused) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (access("/dev/fuse", R_OK | W_OK) != 0) SKIP_MISSING("no /dev/fuse here");
    if (!have_command("bindfs", "bindfs", why) || !strace_usable(why)) SKIP_MISSING(why);
    scratch_dir dir;
    make_folders(dir, {"real", "mirror"});
    dir.write("real/in.wav", sound);
    const std::string output = dir.path("mirror/in.wav");
    run_options options = with_mounts(unshare, without_preload("bindfs real mirror"),
                                      "umount mirror || fusermount -u mirror");
    const run_options traced =
        under_strace({"-P", output, "-e", "inject=all:delay_enter=1500000:when=1"});
    options.wrapper.insert(options.wrapper.end(), traced.wrapper.begin(), traced.wrapper.end());
    options.environment = traced.environment;
    const bytes block(4096, '\x80');
    options.while_running = [&](pid_t) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < until) {
            FILE *grown = std::fopen(dir.path("real/in.wav").c_str(), "ab");
            if (!grown) return;
            std::fwrite(block.data(), 1, block.size(), grown);
            std::fclose(grown);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const run_result run = run_pcmlist(dir, {"real/in.wav", output}, options);
    if (run.status == setup_failed) SKIP_MISSING("bindfs cannot mount here: " << run.errors);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, report(1, 8000, 8) + output_open_failed(output));
    const bytes kept = dir.read("real/in.wav");
    EXPECT_GT(kept.size(), sound.size()) << "nothing was appended while the tool ran";
    EXPECT_TRUE(kept.compare(0, sound.size(), sound) == 0) << "the input was overwritten";
}

// Fresh tmpfs mounts give their first files the same inode number: told apart by the device,
// they are two files, and the run converts, over an earlier table too, and over another file
// that agrees with the input in size and time. A copy of the input is refused, whatever its
// time: it holds the input's bytes.
TEST(Mounts, TwoFileSystemsNumberingFilesAlike) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, false);
    if (unshare.empty()) SKIP_MISSING(why);
    struct pair_case {
        const char *what;
        const char *setup; // run once the input is on a/ as a/in.wav
        const char *output;
        bool converts;
    };
    // cp -p without LD_PRELOAD: a faketime preloaded into it (Debian 13's) sets other times.
    const std::string keep_times = without_preload("cp -p a/in.wav b/copy.txt");
    const std::string other_of_that_time =
        "head -c $(stat -c %s a/in.wav) /dev/zero > b/other.txt\n" +
        without_preload("touch -r a/in.wav b/other.txt");
    const pair_case pairs[] = {
        {"a new file on the other", "", "b/out.txt", true},
        {"an earlier table on the other", "printf '/*old table*/' > b/out.txt", "b/out.txt", true},
        {"a copy half a second apart",
         "touch -d '2020-01-01 00:00:00.25' a/in.wav\ncp a/in.wav b/copy.txt\n"
         "touch -d '2020-01-01 00:00:00.75' b/copy.txt",
         "b/copy.txt", false},
        {"a copy that kept the size and time (cp -p)", keep_times.c_str(), "b/copy.txt", false},
        // As on two FAT cards written within one 2-second step.
        {"another file of the input's size and time", other_of_that_time.c_str(), "b/other.txt",
         true},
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
            SKIP_MISSING("tmpfs cannot be mounted here: " << run.errors);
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

// A file system to fill, made in the image IMG and mounted on MNT by `mount_lines`;
// `room_lines` then leave ROOM bytes beyond the table's blocks (table.txt) on it.
struct disk_kind {
    const char *what;
    std::string mount_lines;
    std::string room_lines;
};

// Room left by a filler, after the free blocks the file system reports.
const char filler_room[] = "set -- $(stat -f -c '%a %S' MNT) $(stat -c %s table.txt)\n"
                           "fallocate -l $(($1 * $2 - ($3 + $2 - 1) / $2 * $2 - ROOM)) MNT/filler";

// Room left by a hole in the middle of a filler that took all there was: the room in two
// pieces, where each step of reserved room, split by the writes, once took ext4 an extent more
// than cat's file has, and past four an extent block the text then lacked.
const char filler_with_a_hole[] =
    "set -- $(stat -f -c '%a %S' MNT) $(stat -c %s table.txt)\n"
    "fallocate -l $(($1 * $2)) MNT/filler || fallocate -l $((($1 - 64) * $2)) MNT/filler\n"
    "sync\nbs=$2 want=$((($3 + $2 - 1) / $2 + ROOM / $2))\n"
    "at=$(($(stat -c %s MNT/filler) / 2 / bs * bs))\n"
    // Punching the hole may cost the filler a block of its own: the hole grows until the
    // room is as asked.
    "for i in 1 2 3; do\n"
    "  free=$(stat -f -c %a MNT)\n"
    "  [ $free -lt $want ] || break\n"
    "  fallocate -p -o $at -l $(((want - free) * bs)) MNT/filler\n"
    "  at=$((at + (want - free) * bs))\n"
    "  sync\n"
    "done\n"
    "[ $(stat -f -c %a MNT) -ge $want ]";

disk_kind btrfs_image(const char *size) {
    return {"btrfs",
            std::string("truncate -s ") + size +
                " IMG\nmkfs.btrfs -q IMG >/dev/null\nmount -o loop IMG MNT",
            filler_room};
}

// A btrfs image whose room is set by a quota on its subvolume: writes past it fail with EDQUOT.
disk_kind btrfs_under_quota(const char *size) {
    return {"btrfs under a quota",
            std::string("truncate -s ") + size +
                " IMG\nmkfs.btrfs -q IMG >/dev/null\nmount -o loop IMG MNT\n"
                "btrfs quota enable MNT\nbtrfs quota rescan -w MNT >/dev/null",
            "used=$(btrfs qgroup show --raw MNT | awk '$1 == \"0/5\" { print $2 }')\n"
            "set -- $(stat -c %s table.txt)\n"
            "btrfs qgroup limit $((used + ($1 + 4095) / 4096 * 4096 + ROOM)) MNT"};
}

// `text` with each WORD in it replaced by `by`.
std::string replaced(std::string text, const std::string &word, const std::string &by) {
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += by.size())
        text.replace(at, word.size(), by);
    return text;
}

// Shell lines that make a disk of `kind` in `image` on `folder`, ROOM set.
std::string made_disk(const disk_kind &kind, const char *image, const char *folder, long room_kib) {
    const std::string lines = kind.mount_lines + "\nsync\n" + kind.room_lines + "\nsync";
    return replaced(replaced(replaced(lines, "ROOM", "(" + std::to_string(room_kib) + " * 1024)"),
                             "IMG", image),
                    "MNT", folder);
}

// A disk with `room_kib` more room than the table of `long_samples` needs (less where
// negative): cat writes the table whole where it fits, and so must the tool, though btrfs
// counts the room reserved ahead of the writes against them, and takes less than cat where
// writes end part way into a page. Where cat does not fit, the file holds an exact prefix, as
// long as cat's within one text block. cat and the tool each have a disk of their own, made
// and filled the same way: what a file system gives back of a file removed varies.
void fill_nearly_full(const std::vector<std::string> &unshare, const disk_kind &kind,
                      const bytes &long_samples, long room_kib, bool piped = false) {
    const bytes long_sound = simple_wave(1, 8000, 8, long_samples);
    const bytes long_table = header_line(8000, 8, 1) + values(long_samples, 1);
    constexpr size_t text_block = 1 << 20;
    scratch_dir dir;
    dir.write("in.wav", long_sound);
    dir.write("table.txt", long_table);
    make_folders(dir, {"cat", "mnt"});
    const std::string setup = "PATH=$PATH:/usr/sbin:/sbin\n" +
                              made_disk(kind, "cat.img", "cat", room_kib) +
                              "\ncat table.txt > cat/cat.txt 2>/dev/null || :\n"
                              "stat -c %s cat/cat.txt > cat_size\n" +
                              made_disk(kind, "fs.img", "mnt", room_kib);
    run_options options =
        with_mounts(unshare, setup, "cp mnt/out.txt out.txt\numount mnt\numount cat");
    if (piped) options.feed_stdin = [&](int fd) { write_all(fd, long_sound); };
    const run_result run =
        run_pcmlist(dir, {piped ? "/dev/stdin" : "in.wav", "mnt/out.txt"}, options);
    if (run.status == setup_failed)
        SKIP_MISSING("a " << kind.what << " disk cannot be mounted here: " << run.errors);
    ASSERT_TRUE(dir.exists("cat_size") && dir.exists("out.txt"));
    const size_t cat_kept = std::stoul(dir.read("cat_size"));
    const bytes kept = dir.read("out.txt");
    if (room_kib > 0) {
        ASSERT_EQ(cat_kept, long_table.size()) << "cat did not fit: the room is not as set";
    }
    if (room_kib < 0) {
        ASSERT_LT(cat_kept, long_table.size()) << "cat fitted: the room is not as set";
    }
    if (cat_kept == long_table.size()) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, report(1, 8000, 8));
        EXPECT_TRUE(kept == long_table) << kept.size() << " bytes of " << long_table.size();
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, report(1, 8000, 8) + write_failed("mnt/out.txt"));
        EXPECT_TRUE(long_table.compare(0, kept.size(), kept) == 0) << "not a prefix";
        EXPECT_GE(kept.size() + text_block, cat_kept) << "cat kept " << cat_kept;
    }
}

// Why no btrfs image can be made here, or "" where one can.
std::string btrfs_missing() {
    if (!program_on_path("mkfs.btrfs")) return "mkfs.btrfs is missing (Debian package btrfs-progs)";
    return "";
}

// 1.8 MB of text: a few writes of a text block each, quick even under qemu, on a little over
// the smallest image mkfs.btrfs makes.
TEST(Mounts, NearlyFullBtrfsIsFilledAsCatFillsIt) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (!(why = btrfs_missing()).empty()) SKIP_MISSING(why);
    const bytes long_samples = ramp(600000);
    for (long room_kib : {1L, 13L, 61L, 125L, 0L, -200L}) {
        SCOPED_TRACE(std::to_string(room_kib) + " KiB more room than the table");
        fill_nearly_full(unshare, btrfs_image("128M"), long_samples, room_kib);
        if (HasFatalFailure() || IsSkipped()) return;
    }
}

// A table of 29.9 MB, most of the image's room, with a margin btrfs keeps to every time; the
// margins to the byte, and the tables past a step of reserved room, are on a modelled disk.
TEST(Mounts, NearlyFullBtrfsTakesALargeTableAsCatDoes) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    if (!(why = btrfs_missing()).empty()) SKIP_MISSING(why);
    if (emulated_run()) GTEST_SKIP() << "30 MB of text takes too long under qemu";
    fill_nearly_full(unshare, btrfs_image("160M"), ramp(9775000), 256);
}

// The same on the other kinds of disk, and on btrfs under a quota (writes past it fail with
// EDQUOT): 256 KiB to spare, exactly the table's blocks, and too little.
TEST(Mounts, NearlyFullDisksOfOtherKindsAreFilledAsCatFillsThem) {
    std::string why;
    const std::vector<std::string> unshare = private_mounts(why, true);
    if (unshare.empty()) SKIP_MISSING(why);
    const bytes long_samples = ramp(600000);
    std::vector<disk_kind> kinds = {{"tmpfs", "mount -t tmpfs -o size=8M tmpfs MNT", filler_room}};
    if (program_on_path("mkfs.ext4")) {
        const std::string ext4 = "truncate -s 32M IMG\nmkfs.ext4 -q -m 0 IMG >/dev/null\n"
                                 "mount -o loop IMG MNT";
        kinds.push_back({"ext4", ext4, filler_room});
        kinds.push_back({"ext4, its free room in two pieces", ext4, filler_with_a_hole});
    } else
        std::printf("no ext4 disk: mkfs.ext4 is missing (Debian package e2fsprogs)\n");
    if (btrfs_missing().empty()) kinds.push_back(btrfs_under_quota("256M"));
    for (const disk_kind &kind : kinds)
        for (long room_kib : {256L, 0L, -200L}) {
            // Where the room is in pieces, how many extents a file gets, and so whether its
            // last block fits with nothing to spare, is for ext4 to settle as the machine's
            // load has it: the run lost the block that cat's copy kept in 1 run of 24 beside
            // heavy writes, and, allocating at each write (nodelalloc), in 1 of 40 on two busy
            // cores. Margins to the block are on the modelled disk.
            if (room_kib == 0 && kind.room_lines == filler_with_a_hole) continue;
            SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(room_kib) +
                         " KiB more room than the table");
            fill_nearly_full(unshare, kind, long_samples, room_kib);
            if (HasFatalFailure() || IsSkipped()) return;
        }
}

} // namespace
