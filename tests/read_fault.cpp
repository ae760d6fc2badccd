// Preloaded into pcmlist by the read-error tests: reads of the input (the first file it opens,
// descriptor 3) deliver PCMLIST_READ_FAULT_AFTER bytes in all, then fail with EIO.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int input_fd = 3;
size_t delivered;

ssize_t faulty_read(int fd, void *into, size_t count) {
    const char *after = std::getenv("PCMLIST_READ_FAULT_AFTER");
    if (fd != input_fd || !after) return syscall(SYS_read, fd, into, count);
    const size_t allowed = std::strtoull(after, nullptr, 10);
    if (delivered >= allowed) {
        errno = EIO;
        return -1;
    }
    if (count > allowed - delivered) count = allowed - delivered;
    const ssize_t got = syscall(SYS_read, fd, into, count);
    if (got > 0) delivered += size_t(got);
    return got;
}

} // namespace

extern "C" ssize_t read(int fd, void *into, size_t count) {
    return faulty_read(fd, into, count);
}

// What a fortified build calls where it knows the buffer's size.
extern "C" ssize_t __read_chk(int fd, void *into, size_t count, size_t) {
    return faulty_read(fd, into, count);
}
