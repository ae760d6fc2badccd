// Preloaded into pcmlist by the fault tests, each fault set by a variable. The input is the
// first file the tool opens (descriptor 3), the output the second (descriptor 4).
//   PCMLIST_READ_FAULT_AFTER=n  reads of the input deliver n bytes in all, then fail with EIO
//   PCMLIST_READ_FAULT_AT=n     the input's nth read fails with EIO, and every one after it
//   PCMLIST_READ_FAULT_LOG=path where a read fails, the bytes delivered before it go there
//   PCMLIST_EINTR=1             every other read of the input and write of the output is
//                               interrupted (EINTR) before it moves a byte
//   PCMLIST_SLOW_WRITES=ms      each write of the output takes at most 4096 bytes, after ms
//                               milliseconds, and is never interrupted (a slow device)
//   PCMLIST_WRITE_GATE=path     each write of the output waits, never interrupted, while the
//                               file `path` exists; `path`.reached is made once one waits
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const int input_fd = 3;
const int output_fd = 4;
size_t delivered;
size_t reads;
bool read_interrupted, write_interrupted; // whether the last call of each was

size_t setting(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : 0;
}

bool interrupted(bool &last) {
    if (!std::getenv("PCMLIST_EINTR")) return false;
    last = !last;
    if (last) errno = EINTR;
    return last;
}

ssize_t failed_read() {
    if (const char *log = std::getenv("PCMLIST_READ_FAULT_LOG")) {
        const int fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        char text[32];
        const int length = std::snprintf(text, sizeof text, "%zu", delivered);
        if (fd >= 0 && syscall(SYS_write, fd, text, length) == length) syscall(SYS_close, fd);
    }
    errno = EIO;
    return -1;
}

ssize_t faulty_read(int fd, void *into, size_t count) {
    if (fd != input_fd) return syscall(SYS_read, fd, into, count);
    if (interrupted(read_interrupted)) return -1;
    const size_t fail_at = setting("PCMLIST_READ_FAULT_AT");
    if (fail_at > 0 && ++reads >= fail_at) return failed_read();
    if (std::getenv("PCMLIST_READ_FAULT_AFTER")) {
        const size_t allowed = setting("PCMLIST_READ_FAULT_AFTER");
        if (delivered >= allowed) return failed_read();
        if (count > allowed - delivered) count = allowed - delivered;
    }
    const ssize_t got = syscall(SYS_read, fd, into, count);
    if (got > 0) delivered += size_t(got);
    return got;
}

ssize_t faulty_write(int fd, const void *from, size_t count) {
    if (fd == output_fd && interrupted(write_interrupted)) return -1;
    if (const char *gate = fd == output_fd ? std::getenv("PCMLIST_WRITE_GATE") : nullptr) {
        for (bool told = false; access(gate, F_OK) == 0; told = true) {
            if (!told) {
                char reached[4096];
                std::snprintf(reached, sizeof reached, "%s.reached", gate);
                const int made = static_cast<int>(
                    syscall(SYS_openat, AT_FDCWD, reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                if (made >= 0) syscall(SYS_close, made);
            }
            timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    if (fd == output_fd && std::getenv("PCMLIST_SLOW_WRITES")) {
        const size_t ms = setting("PCMLIST_SLOW_WRITES");
        timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        if (count > 4096) count = 4096;
    }
    return syscall(SYS_write, fd, from, count);
}

} // namespace

extern "C" ssize_t read(int fd, void *into, size_t count) {
    return faulty_read(fd, into, count);
}

// What a fortified build calls where it knows the buffer's size.
extern "C" ssize_t __read_chk(int fd, void *into, size_t count, size_t) {
    return faulty_read(fd, into, count);
}

extern "C" ssize_t write(int fd, const void *from, size_t count) {
    return faulty_write(fd, from, count);
}
