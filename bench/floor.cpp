// The floor pcmlist is measured against: a process that only writes a table's bytes, with the
// tool's open flags and the best write pattern found, and one that only reads the input.
//
//   pcmlist_floor write TEXT OUT [BLOCK [reserve|none|auto]]
//       writes as many bytes as TEXT holds into OUT (made new, as the tool makes it) in writes
//       of BLOCK bytes (default 512 KiB, the fastest found here) at multiples of it, TEXT's
//       first block over and over: the page cache's cost does not depend on which bytes it
//       takes, and the ready text in memory is what a converter that cost nothing would have.
//       Room is reserved ahead in steps of 64 MiB (reserve), not at all (none) or, as the tool
//       does, but on tmpfs and btrfs (auto, the default).
//   pcmlist_floor read IN
//       reads IN to its end in blocks of 256 KiB, as the tool reads its input.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const char *path) {
    std::fprintf(stderr, "pcmlist_floor: %s %s: %s\n", what, path, std::strerror(errno));
    std::exit(1);
}

// f_type is a signed int on 32-bit systems, where btrfs's magic number is negative.
bool reserving_costs(int output) {
    constexpr decltype(statfs::f_type) btrfs_magic = 0x9123683e;
    constexpr decltype(statfs::f_type) tmpfs_magic = 0x01021994;
    struct statfs kind;
    return fstatfs(output, &kind) == 0 &&
           (kind.f_type == btrfs_magic || kind.f_type == tmpfs_magic);
}

int write_table(const char *text_path, const char *out_path, size_t block, const char *reserve) {
    const int text = open(text_path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (text < 0 || fstat(text, &info) != 0) fail("cannot read", text_path);
    const uint64_t length = static_cast<uint64_t>(info.st_size);
    std::vector<char> ready(block);
    size_t have = 0;
    while (have < block) {
        const ssize_t got = read(text, ready.data() + have, block - have);
        if (got < 0) fail("cannot read", text_path);
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    close(text);
    if (have == 0) return 0;
    const int output = open(out_path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666);
    if (output < 0) fail("cannot make", out_path);
    const bool reserving = std::strcmp(reserve, "reserve") == 0 ||
                           (std::strcmp(reserve, "auto") == 0 && !reserving_costs(output));
    constexpr uint64_t step = uint64_t{64} << 20;
    uint64_t reserved = 0;
    for (uint64_t at = 0; at < length;) {
        if (reserving && at >= reserved) {
            const uint64_t end = std::min(length, reserved + step);
            if (fallocate(output, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved),
                          static_cast<off_t>(end - reserved)) == 0)
                reserved = end;
        }
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length - at, have));
        const ssize_t wrote = write(output, ready.data(), count);
        if (wrote <= 0) fail("cannot write", out_path);
        at += static_cast<uint64_t>(wrote);
    }
    if (reserving && ftruncate(output, static_cast<off_t>(length)) != 0)
        fail("cannot write", out_path);
    if (close(output) != 0) fail("cannot write", out_path);
    return 0;
}

int read_input(const char *path) {
    const int input = open(path, O_RDONLY | O_CLOEXEC);
    if (input < 0) fail("cannot read", path);
    static char block[256 << 10];
    for (ssize_t got; (got = read(input, block, sizeof block)) != 0;)
        if (got < 0) fail("cannot read", path);
    close(input);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && argc <= 6 && std::strcmp(argv[1], "write") == 0) {
        const size_t block = argc >= 5 ? std::strtoul(argv[4], nullptr, 0) : size_t{512} << 10;
        if (block == 0) return 2;
        return write_table(argv[2], argv[3], block, argc == 6 ? argv[5] : "auto");
    }
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_input(argv[2]);
    std::fprintf(stderr, "usage: pcmlist_floor write TEXT OUT [BLOCK [reserve|none|auto]]\n"
                         "       pcmlist_floor read IN\n");
    return 2;
}
