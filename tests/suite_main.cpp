// The test program's start. Each run of it keeps what its tests start to itself: its scratch
// folders and tmux's sockets in a folder of the run's own, removed once the run has ended
// however it ended (by a watcher outside it, since SIGKILL to the whole process group leaves
// nothing inside to clean up); and, where the machine allows it, its processes in a PID
// namespace of their own, so that the daemons the tests start (sshd, FUSE file systems, tmux
// servers, sleeps) end with it. Then /dev/null is checked before any test runs.
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Set once the run's folder is watched: the descriptor whose closing tells the watcher that
// the run has ended. A run that finds it set is the one started again in its namespace.
const char run_end_variable[] = "PCMLIST_TEST_RUN_END";

// Whether the arguments only ask gtest what there is (ctest's discovery): nothing runs.
bool listing_only(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// A command run to its end with no input or output: whether it succeeded.
bool succeeds(std::vector<std::string> words) {
    std::vector<char *> list = exec_list(words);
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            nothing >= 0 ? dup2(nothing, fd) : close(fd);
        if (nothing > 2) close(nothing);
        execvp(list[0], list.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The words that put a command in a PID namespace (with a /proc that shows it) and a mount
// namespace of its own, its first process killed should unshare be; none where that cannot be
// had here. As a user, in a user namespace mapped to the user alone, so that nothing gains
// root's rights.
std::vector<std::string> own_namespace() {
    if (!linux_run()) return {}; // wine's server must see the run's processes
    std::vector<std::string> words = {"unshare"};
    if (geteuid() != 0) words.push_back("--map-current-user");
    for (const char *word : {"--pid", "--fork", "--kill-child", "--mount-proc"})
        words.push_back(word);
    std::vector<std::string> probe = words;
    probe.push_back("true");
    return succeeds(probe) ? words : std::vector<std::string>{};
}

// Starts the watcher of the run, in a session of its own so that a signal to the run's group
// does not reach it: it removes `folder` once every holder of the pipe's writing end (the run,
// and whatever it started that kept the descriptor) has gone. The writing end, or -1.
int watch_run(const std::string &folder) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    const pid_t watcher = fork();
    if (watcher == 0) {
        setsid();
        close(ends[1]);
        dup2(ends[0], 0);
        const int nothing = open("/dev/null", O_RDWR);
        for (int fd = 1; fd < 3; ++fd)
            nothing >= 0 ? dup2(nothing, fd) : close(fd);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl("/bin/sh", "sh", "-c", "while read -r line; do :; done; rm -rf \"$1\"", "sh",
              folder.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    if (watcher < 0) {
        close(ends[1]);
        return -1;
    }
    return ends[1];
}

// The run's own folder for scratch files and tmux's sockets, watched; then the run again in a
// namespace of its own where there is one. Returns only where the run goes on in this process.
void set_up_run(char **argv) {
    const char *base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/pcmlist-run-XXXXXX";
    if (!mkdtemp(&folder[0])) return;
    const int run_end = watch_run(folder);
    if (run_end < 0) return;
    setenv("PCMLIST_SCRATCH_ROOT", folder.c_str(), 1);
    // Wine (Debian 13's) crashes at its start where TMPDIR is not the folder its server was
    // started with: under wine the scratch folders alone go to the run's folder.
    if (linux_run()) {
        setenv("TMPDIR", folder.c_str(), 1);
        setenv("TMUX_TMPDIR", folder.c_str(), 1);
    }
    setenv(run_end_variable, std::to_string(run_end).c_str(), 1);
    std::vector<std::string> words = own_namespace();
    if (words.empty()) {
        fcntl(run_end, F_SETFD, FD_CLOEXEC);
        return;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    words.push_back(std::string(self, size_t(length)));
    for (char **arg = argv + 1; *arg; ++arg)
        words.push_back(*arg);
    std::vector<char *> list = exec_list(words);
    execvp(list[0], list.data());
    // unshare worked for the probe; should it not now, the run goes on here.
}

// In the namespace, the tools the tests start need not hold the watcher's pipe open.
void keep_run_end_to_this_process() {
    const char *fd = std::getenv(run_end_variable);
    if (fd && *fd) fcntl(std::atoi(fd), F_SETFD, FD_CLOEXEC);
}

// Tests run shells, daemons and the tool with /dev/null as their input or output; on a
// machine where it has become a file (seen where chroots shared the host's /dev), thirty of
// them fail or skip for reasons that name other things. Instead, every test fails at once
// with one line that says so (a failure, not a skip: ctest takes a test whose output shows a
// skip for skipped).
bool dev_null_sound() {
    struct stat info;
    const bool found = stat("/dev/null", &info) == 0;
    if (found && S_ISCHR(info.st_mode) && major(info.st_rdev) == 1 && minor(info.st_rdev) == 3)
        return true;
    std::fprintf(stderr,
                 "/dev/null is not the character device 1:3 on this machine (%s): mend the "
                 "machine's /dev before trusting any test here\n",
                 found ? "another file" : "missing");
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (!listing_only(argc, argv)) {
        if (!std::getenv(run_end_variable))
            set_up_run(argv);
        else
            keep_run_end_to_this_process();
    }
    testing::InitGoogleTest(&argc, argv);
    if (!listing_only(argc, argv) && !dev_null_sound()) return 1;
    return RUN_ALL_TESTS();
}
