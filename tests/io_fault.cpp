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
// A disk with room for exactly PCMLIST_DISK_ROOM=n bytes (a multiple of 4096) for the output:
// what the file takes is its 4 KiB blocks, reserved room (fallocate) counted in; a write or a
// reservation past the room takes what fits and then fails with ENOSPC, and the file system's
// free room (statvfs, statfs) is what is left. Modes, each set by its variable:
//   PCMLIST_DISK_REFUSES=1      a write that does not fit whole takes nothing
//   PCMLIST_DISK_TWICE=1        reserved room is counted again for the writes into it, until
//                               the file is truncated (so that a run must give it back)
//   PCMLIST_DISK_QUOTA=1        a quota: EDQUOT instead of ENOSPC, and the free room shown is
//                               the disk's own, as statvfs shows no quota
//   PCMLIST_DISK_BTRFS=1        statfs says btrfs
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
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

const uint64_t disk_block = 4096;
uint64_t disk_end;      // where the output's writes have reached
uint64_t disk_reserved; // how far fallocate has reserved room for it

bool disk_modelled(int fd) {
    return fd == output_fd && std::getenv("PCMLIST_DISK_ROOM");
}

uint64_t blocks_of(uint64_t end) {
    return (end + disk_block - 1) / disk_block * disk_block;
}

// The room the output takes with its text reaching `end` and its reservation `reserved`.
uint64_t disk_used(uint64_t end, uint64_t reserved) {
    if (std::getenv("PCMLIST_DISK_TWICE")) return blocks_of(end) + blocks_of(reserved);
    return blocks_of(end > reserved ? end : reserved);
}

// How far the text may reach with the room reserved so far.
uint64_t disk_limit() {
    const uint64_t room = setting("PCMLIST_DISK_ROOM");
    const uint64_t taken = std::getenv("PCMLIST_DISK_TWICE") ? blocks_of(disk_reserved) : 0;
    return room > taken ? room - taken : 0;
}

int disk_full() {
    errno = std::getenv("PCMLIST_DISK_QUOTA") ? EDQUOT : ENOSPC;
    return -1;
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
    if (!disk_modelled(fd)) return syscall(SYS_write, fd, from, count);
    if (disk_used(disk_end + count, disk_reserved) > setting("PCMLIST_DISK_ROOM")) {
        const uint64_t limit = disk_limit();
        if (std::getenv("PCMLIST_DISK_REFUSES") || limit <= disk_end) return disk_full();
        count = limit - disk_end;
    }
    const ssize_t wrote = syscall(SYS_write, fd, from, count);
    if (wrote > 0) disk_end += uint64_t(wrote);
    return wrote;
}

int modelled_fallocate(int fd, int mode, int64_t offset, int64_t length) {
    if (!disk_modelled(fd) || mode != FALLOC_FL_KEEP_SIZE) {
        using real = int (*)(int, int, int64_t, int64_t);
        return reinterpret_cast<real>(dlsym(RTLD_NEXT, "fallocate64"))(fd, mode, offset, length);
    }
    const uint64_t room = setting("PCMLIST_DISK_ROOM");
    const uint64_t end = uint64_t(offset + length);
    if (end <= disk_reserved) return 0;
    if (disk_used(disk_end, end) <= room) {
        disk_reserved = end;
        return 0;
    }
    // As a file system does, a refused reservation may keep some of the room.
    while (disk_used(disk_end, disk_reserved + disk_block) <= room)
        disk_reserved += disk_block;
    return disk_full();
}

int modelled_ftruncate(int fd, int64_t length) {
    using real = int (*)(int, int64_t);
    const int done = reinterpret_cast<real>(dlsym(RTLD_NEXT, "ftruncate64"))(fd, length);
    if (done == 0 && disk_modelled(fd)) {
        disk_end = uint64_t(length);
        if (std::getenv("PCMLIST_DISK_TWICE") || disk_reserved > disk_end) disk_reserved = 0;
    }
    return done;
}

uint64_t disk_free_blocks() {
    const uint64_t room = setting("PCMLIST_DISK_ROOM");
    const uint64_t used = disk_used(disk_end, disk_reserved);
    return used < room ? (room - used) / disk_block : 0;
}

int modelled_fstatvfs(int fd, struct statvfs64 *room) {
    using real = int (*)(int, struct statvfs64 *);
    const int done = reinterpret_cast<real>(dlsym(RTLD_NEXT, "fstatvfs64"))(fd, room);
    if (done == 0 && disk_modelled(fd) && !std::getenv("PCMLIST_DISK_QUOTA")) {
        room->f_bsize = room->f_frsize = disk_block;
        room->f_bavail = room->f_bfree = disk_free_blocks();
    }
    return done;
}

int modelled_fstatfs(int fd, struct statfs64 *room) {
    using real = int (*)(int, struct statfs64 *);
    const int done = reinterpret_cast<real>(dlsym(RTLD_NEXT, "fstatfs64"))(fd, room);
    if (done == 0 && disk_modelled(fd)) {
        if (!std::getenv("PCMLIST_DISK_QUOTA")) {
            room->f_bsize = disk_block;
            room->f_bavail = room->f_bfree = disk_free_blocks();
        }
        if (std::getenv("PCMLIST_DISK_BTRFS")) room->f_type = 0x9123683e;
    }
    return done;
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

// The calls of the disk model under the names a build with 64-bit offsets calls: the same
// names on a 64-bit machine, the ...64 names on a 32-bit one.
extern "C" int fallocate_64(int fd, int mode, int64_t offset,
                            int64_t length) __asm__("fallocate64");
extern "C" int fallocate_64(int fd, int mode, int64_t offset, int64_t length) {
    return modelled_fallocate(fd, mode, offset, length);
}
extern "C" int ftruncate_64(int fd, int64_t length) __asm__("ftruncate64");
extern "C" int ftruncate_64(int fd, int64_t length) {
    return modelled_ftruncate(fd, length);
}
extern "C" int fstatvfs_64(int fd, struct statvfs64 *room) __asm__("fstatvfs64");
extern "C" int fstatvfs_64(int fd, struct statvfs64 *room) {
    return modelled_fstatvfs(fd, room);
}
extern "C" int fstatfs_64(int fd, struct statfs64 *room) __asm__("fstatfs64");
extern "C" int fstatfs_64(int fd, struct statfs64 *room) {
    return modelled_fstatfs(fd, room);
}
#ifdef __LP64__
extern "C" int fallocate_plain(int fd, int mode, int64_t offset,
                               int64_t length) __asm__("fallocate");
extern "C" int fallocate_plain(int fd, int mode, int64_t offset, int64_t length) {
    return modelled_fallocate(fd, mode, offset, length);
}
extern "C" int ftruncate_plain(int fd, int64_t length) __asm__("ftruncate");
extern "C" int ftruncate_plain(int fd, int64_t length) {
    return modelled_ftruncate(fd, length);
}
extern "C" int fstatvfs_plain(int fd, struct statvfs64 *room) __asm__("fstatvfs");
extern "C" int fstatvfs_plain(int fd, struct statvfs64 *room) {
    return modelled_fstatvfs(fd, room);
}
extern "C" int fstatfs_plain(int fd, struct statfs64 *room) __asm__("fstatfs");
extern "C" int fstatfs_plain(int fd, struct statfs64 *room) {
    return modelled_fstatfs(fd, room);
}
#endif
