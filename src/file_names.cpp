// Opening files by name, the output only once it is known not to be the input, telling two
// open files apart, and showing a name in a message, on Linux and on Windows.
#include "file_names.h"

#ifdef _WIN32
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

FILE *open_input(const wchar_t *path) {
    return _wfopen(path, L"rb");
}

namespace {

// The name opened for writing as it stands, else created anew (`made`), then with the right to
// delete it. A pipe's client must open what exists, and NUL and CON open so too. No other
// process may rename or delete the name while it is open (no FILE_SHARE_DELETE).
HANDLE open_once(const wchar_t *path, bool &made) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int tries = 0; tries < 3; ++tries) {
        made = false;
        HANDLE file = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
        made = true;
        file = CreateFileW(path, GENERIC_WRITE | DELETE, share, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        // Taken meanwhile: open it as it stands.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Whether one more handle may lock a byte far past any real file's end that `holder` has
// locked: only a handle of the same file is refused.
bool lock_refused(HANDLE holder, HANDLE other, bool &known) {
    OVERLAPPED past_end{};
    past_end.OffsetHigh = 0x7ffffff0;
    const DWORD exclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(holder, exclusive, 0, 1, 0, &past_end)) {
        known = false;
        return false;
    }
    bool refused = false;
    if (LockFileEx(other, exclusive, 0, 1, 0, &past_end))
        UnlockFileEx(other, 0, 1, 0, &past_end);
    else if (GetLastError() == ERROR_LOCK_VIOLATION)
        refused = true;
    else
        known = false;
    UnlockFileEx(holder, 0, 1, 0, &past_end);
    return refused;
}

// Whether two open handles are one file; `known` false where that cannot be told. Only two
// disk files can be one. The same file reached through two drive letters may show two volume
// serial numbers (under wine, whose drives are folders of one Unix file system; on Windows,
// through a network redirector or a volume mounted in a folder as well as under its letter),
// so a lock decides where the serials differ.
bool one_file(HANDLE input, HANDLE output, bool &known) {
    known = true;
    if (GetFileType(input) != FILE_TYPE_DISK || GetFileType(output) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(input, &a) || !GetFileInformationByHandle(output, &b)) {
        known = false;
        return false;
    }
    const bool same_index =
        a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber) return same_index;
    return lock_refused(output, input, known);
}

// Whether the disk file open as `output` holds the input's bytes the run has, at their
// offsets, as far as it reaches: the input seen some other way, or a copy of it. Read through
// a handle of its own on that very file, so the one the text goes through stays as opened; a
// file that cannot be read so is judged by its identity alone.
bool holds_input_bytes(HANDLE output, const held_input &held) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE reader = ReOpenFile(output, GENERIC_READ, share, 0);
    if (reader == INVALID_HANDLE_VALUE) return false;
    static unsigned char there[1 << 16];
    size_t compared = 0;
    bool same = true;
    while (same && compared < held.count) {
        const uint64_t offset = held.offset + compared;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want =
            static_cast<DWORD>(std::min<size_t>(sizeof there, held.count - compared));
        DWORD got = 0;
        if (!ReadFile(reader, there, want, &got, &at) || got == 0) break;
        same = std::memcmp(there, held.bytes + compared, got) == 0;
        compared += got;
    }
    CloseHandle(reader);
    return same && compared > 0;
}

} // namespace

FILE *open_output(FILE *input, const held_input &held, const wchar_t *path) {
    bool made = false;
    HANDLE file = open_once(path, made);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    bool known = false;
    HANDLE read_from = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    const bool refused =
        one_file(read_from, file, known) || !known ||
        (!made && GetFileType(file) == FILE_TYPE_DISK && holds_input_bytes(file, held));
    const int descriptor =
        refused ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    FILE *output = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    // Emptied only once wrapped, so that nothing is left to fail after it.
    if (output && (made || GetFileType(file) != FILE_TYPE_DISK || SetEndOfFile(file)))
        return output;
    // Removed through the handle, so it is the file this run made, whatever the name holds
    // once it is closed.
    FILE_DISPOSITION_INFO removed{TRUE};
    if (made) SetFileInformationByHandle(file, FileDispositionInfo, &removed, sizeof removed);
    if (output)
        std::fclose(output);
    else if (descriptor >= 0)
        _close(descriptor);
    else
        CloseHandle(file);
    return nullptr;
}

bool standard_output_is_input(FILE *input) {
    return same_file(stdout, input);
}

bool names_standard_output_file(const wchar_t *) {
    return false;
}

bool same_file(FILE *one, FILE *other) {
    HANDLE one_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(one)));
    HANDLE other_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(other)));
    bool known = false;
    const bool same = one_file(one_handle, other_handle, known);
    if (known) return same;
    // A handle inherited from a redirection may give no file information (under wine).
    return lock_refused(other_handle, one_handle, known) && known;
}

// A character at a time, so that one missing from code page 932 (a pair of surrogates
// included) is one '?', and best fit is refused: ñ is not shown as n, nor ¥ as \.
const char *shown_name(const wchar_t *path) {
    const size_t length = std::wcslen(path);
    char *shown = static_cast<char *>(std::malloc(2 * length + 1)); // 2 bytes a unit at most
    if (!shown) std::exit(1);
    size_t end = 0;
    for (size_t at = 0; at < length;) {
        const int units = IS_HIGH_SURROGATE(path[at]) && IS_LOW_SURROGATE(path[at + 1]) ? 2 : 1;
        BOOL missing = FALSE;
        const int got = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, path + at, units,
                                            shown + end, 2, "?", &missing);
        if (got <= 0 || missing)
            shown[end++] = '?';
        else
            end += static_cast<size_t>(got);
        at += static_cast<size_t>(units);
    }
    shown[end] = '\0';
    return shown;
}

#else

FILE *open_input(const char *path) {
    return std::fopen(path, "rb");
}

namespace {

// Whether two files' status shows one file: one inode on one device.
bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file's status shows another view of the input through a stacking file system
// (overlayfs, a FUSE mirror): one file under two devices, and after a copy-up under two inode
// numbers too, with only the size and the modification time still agreeing. The time agrees
// at the coarsest granularity either side shows: a view that keeps whole seconds (sshfs)
// shows none of the input's nanoseconds. For a file whose bytes cannot be read alone: another
// file that agrees so (two FAT cards keep times to 2 s) is taken for the input too.
bool stacked_view(const struct stat &input, const struct stat &other) {
    if (!S_ISREG(input.st_mode) || !S_ISREG(other.st_mode) || input.st_size == 0 ||
        input.st_size != other.st_size || input.st_mtim.tv_sec != other.st_mtim.tv_sec)
        return false;
    return input.st_mtim.tv_nsec == other.st_mtim.tv_nsec || input.st_mtim.tv_nsec == 0 ||
           other.st_mtim.tv_nsec == 0;
}

// The size fields of the input's header, which a recorder rewrites while it writes: the RIFF
// size, each chunk's size and a ds64 chunk's sizes, found in the input's first `count` bytes
// (`start` the offset of the first). A view of the input still being recorded shows them as
// they stand when it is read, not as the run read them.
struct size_fields {
    uint64_t at[64];
    unsigned length[64];
    size_t count = 0;
    void add(uint64_t offset, unsigned bytes) {
        if (count < 64) {
            at[count] = offset;
            length[count++] = bytes;
        }
    }
    bool covers(uint64_t offset) const {
        for (size_t each = 0; each < count; ++each)
            if (offset >= at[each] && offset - at[each] < length[each]) return true;
        return false;
    }
};

size_fields header_sizes(const unsigned char *bytes, size_t count, uint64_t start) {
    size_fields fields;
    if (start > 4) return fields;
    fields.add(4, 4);
    for (uint64_t chunk = 12; chunk + 8 <= start + count && fields.count < 64;) {
        const unsigned char *head = bytes + (chunk - start);
        const uint64_t size = head[4] | head[5] << 8 | head[6] << 16 | uint64_t{head[7]} << 24;
        fields.add(chunk + 4, 4);
        if (std::memcmp(head, "ds64", 4) == 0) fields.add(chunk + 8, 24);
        // The samples follow the data chunk's header: no chunk header stands in them.
        if (std::memcmp(head, "data", 4) == 0) break;
        chunk += 8 + size + (size & 1);
    }
    return fields;
}

// Whether `there`, at file offset `offset`, shows the same bytes as `input`, the size fields
// left out.
bool same_but_sizes(const unsigned char *there, const unsigned char *input, size_t count,
                    uint64_t offset, const size_fields &sizes) {
    if (std::memcmp(there, input, count) == 0) return true;
    for (size_t at = 0; at < count; ++at)
        if (there[at] != input[at] && !sizes.covers(offset + at)) return false;
    return true;
}

// Whether the regular file open as `output` holds the input's bytes the run has, at their
// offsets, as far as it reaches: the input seen through a view that shows other numbers, or
// a copy of it. Decided on the bytes alone, as any view may change what it reports about a
// file (inode numbers, time precision, cached sizes), and no previous table, nor any other
// file, begins with a WAVE file's bytes. The input's bytes are read again through its own
// descriptor where it is a file, next to each piece of the output, so that a recording that
// goes on meanwhile is seen as it stands on both sides; its size fields are left out. A file
// that cannot be read is taken for the input.
bool holds_input_bytes(int output, int input, const held_input &held) {
    const size_fields sizes = header_sizes(held.bytes, held.count, held.offset);
    unsigned char there[1 << 16], now[1 << 16];
    size_t compared = 0;
    while (compared < held.count) {
        const size_t want = std::min(sizeof there, held.count - compared);
        const off_t offset = static_cast<off_t>(held.offset + compared);
        const ssize_t got = pread(output, there, want, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return true;
        if (got == 0) break;
        const size_t count = static_cast<size_t>(got);
        const unsigned char *input_bytes = held.bytes + compared;
        if (input >= 0 && pread(input, now, count, offset) == got) input_bytes = now;
        if (!same_but_sizes(there, input_bytes, count, held.offset + compared, sizes)) return false;
        compared += count;
    }
    return compared > 0;
}

// Whether the output, now open, is the input or holds its bytes (an empty file holds none);
// `readable` where it was opened for reading as well. What cannot be read is judged on its
// status alone.
bool is_input(const struct stat &input, int input_descriptor, const struct stat &output,
              int descriptor, const held_input &held, bool readable) {
    if (same_inode(input, output)) return true;
    if (!S_ISREG(output.st_mode)) return false;
    return readable ? holds_input_bytes(descriptor, input_descriptor, held)
                    : stacked_view(input, output);
}

// Emptied as `>` empties it: a regular file the run did not make.
bool emptied(int output, bool made, const struct stat &status) {
    return made || !S_ISREG(status.st_mode) || ftruncate(output, 0) == 0;
}

// A name that already leads to the input, or to a file holding its bytes, is refused before
// it is opened for writing: that open alone would copy an overlayfs file up, and tell file
// watchers it was written. Its bytes are read through an open for reading alone (one that
// waits for no FIFO swapped in meanwhile); a file that cannot be read so is judged on its
// status: the same size and time to the nanosecond as the input's, as a stacked view shows.
bool named_input(const struct stat &input, int input_descriptor, const held_input &held,
                 const char *path) {
    struct stat named;
    if (stat(path, &named) != 0) return false;
    if (same_inode(input, named)) return true;
    if (!S_ISREG(named.st_mode)) return false;
    const int reader = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (reader < 0) return stacked_view(input, named);
    struct stat opened;
    const bool holds =
        fstat(reader, &opened) == 0 && S_ISREG(opened.st_mode) &&
        (same_inode(input, opened) || holds_input_bytes(reader, input_descriptor, held));
    close(reader);
    return holds;
}

// The exclusive create: the only open that tells this run made the file.
int create_new(const char *path) {
    return open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666);
}

// The name opened as it stands, never truncated here, with O_CREAT as a shell's redirection
// opens it: the kernel's guards of sticky folders (fs.protected_regular, protected_fifos,
// protected_symlinks) apply to such opens alone, and the kernel itself follows a symbolic link
// to nowhere and makes its file. A regular file, or none yet, is opened for reading too, so
// that its bytes can be compared with the input's (`readable`); one the run may write but not
// read is opened as `>` opens it. A FIFO or a device is opened for writing alone, as `>` opens
// it: a FIFO opened for both would not wait for its reader.
int open_existing(const char *path, bool &readable) {
    const int flags = O_CLOEXEC | O_NOCTTY | O_CREAT;
    struct stat there;
    readable = stat(path, &there) != 0 || S_ISREG(there.st_mode);
    if (readable) {
        const int output = open(path, flags | O_RDWR, 0666);
        if (output >= 0 || errno != EACCES) return output;
        readable = false;
    }
    return open(path, flags | O_WRONLY, 0666);
}

// Removes the file this run made, only while its name still leads to that very file, the
// name itself and not through a link: another process may have put a file of its own, or a
// link, there meanwhile. The descriptor's status is taken now, and not trusted from before.
void remove_made(int output, const char *path) {
    const char *slash = std::strrchr(path, '/');
    int folder = AT_FDCWD;
    if (slash) {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        char *name = strndup(path, length);
        if (!name) return;
        folder = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        std::free(name);
        if (folder < 0) return;
    }
    const char *last = slash ? slash + 1 : path;
    struct stat opened, named;
    if (fstat(output, &opened) == 0 && fstatat(folder, last, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(opened, named))
        unlinkat(folder, last, 0);
    if (folder != AT_FDCWD) close(folder);
}

// A refused output: removed where this run made it, then closed.
void refuse(int output, FILE *stream, bool made, const char *path) {
    if (made) remove_made(output, path);
    if (stream)
        std::fclose(stream);
    else
        close(output);
}

// Whether `path` names this run's descriptor `fd` (/dev/stdout, /dev/fd/1, /proc/self/fd/1,
// /proc/<pid>/fd/1, a link to one of them): its links followed one at a time, the folder of
// each step resolved, until one stands in this process's own fd folder.
bool names_own_descriptor(const char *path, int &fd) {
    char current[PATH_MAX], folder[PATH_MAX], target[PATH_MAX];
    if (std::strlen(path) >= sizeof current) return false;
    std::strcpy(current, path);
    char own[64];
    std::snprintf(own, sizeof own, "/proc/%ld/", static_cast<long>(getpid()));
    for (int hops = 0; hops < 40; ++hops) {
        char *slash = std::strrchr(current, '/');
        const char *last = slash ? slash + 1 : current;
        if (slash == current) {
            std::strcpy(folder, "/");
        } else {
            if (slash) *slash = '\0';
            const bool resolved = realpath(slash ? current : ".", folder) != nullptr;
            if (slash) *slash = '/';
            if (!resolved) return false;
        }
        // /proc/<pid>/fd, or /proc/<pid>/task/<tid>/fd (thread-self).
        const size_t length = std::strlen(folder), own_length = std::strlen(own);
        if (std::strncmp(folder, own, own_length) == 0 && length >= 3 &&
            std::strcmp(folder + length - 3, "/fd") == 0 && *last) {
            char *end = nullptr;
            const long number = std::strtol(last, &end, 10);
            if (*end == '\0' && number >= 0 && number <= INT_MAX) {
                fd = static_cast<int>(number);
                return true;
            }
        }
        struct stat link;
        if (lstat(current, &link) != 0 || !S_ISLNK(link.st_mode)) return false;
        const ssize_t got = readlink(current, target, sizeof target - 1);
        if (got <= 0) return false;
        target[got] = '\0';
        if (target[0] == '/') {
            std::strcpy(current, target);
        } else {
            const size_t head = std::strlen(folder);
            if (head + 1 + static_cast<size_t>(got) >= sizeof current) return false;
            std::memcpy(current, folder, head);
            current[head] = '/';
            std::memcpy(current + head + 1, target, static_cast<size_t>(got) + 1);
        }
    }
    return false;
}

// Whether the file open as descriptor `fd` is the input or a view or copy of it; a file
// that cannot be read again (by its /proc name) is judged on its status.
bool descriptor_is_input(int fd, const struct stat &in, int input, const held_input &held) {
    struct stat out;
    if (fstat(fd, &out) != 0) return false;
    if (same_inode(in, out)) return true;
    if (!S_ISREG(out.st_mode) || out.st_size == 0) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    const int reader = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (reader < 0) return stacked_view(in, out);
    const bool holds = holds_input_bytes(reader, input, held);
    close(reader);
    return holds;
}

// The output that names standard output: a descriptor of that very open file, so that the
// text goes where and as the shell opened it (after what `>>` found there), never truncated.
FILE *standard_output(const struct stat &in, int input, const held_input &held) {
    if (descriptor_is_input(STDOUT_FILENO, in, input, held)) return nullptr;
    const int output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output < 0) return nullptr;
    FILE *stream = fdopen(output, "wb");
    if (!stream) close(output);
    return stream;
}

} // namespace

bool names_standard_output_file(const char *path) {
    int fd = -1;
    struct stat named, out;
    return names_own_descriptor(path, fd) && fstat(STDOUT_FILENO, &out) == 0 &&
           S_ISREG(out.st_mode) && fstat(fd, &named) == 0 && same_inode(named, out);
}

bool standard_output_is_input(FILE *input) {
    struct stat in;
    if (fstat(fileno(input), &in) != 0 || !S_ISREG(in.st_mode)) return false;
    // The input's start, read now through its own descriptor.
    static unsigned char start[1 << 16];
    const ssize_t got = pread(fileno(input), start, sizeof start, 0);
    if (got <= 0) return false;
    const held_input held{start, static_cast<size_t>(got), 0};
    return descriptor_is_input(STDOUT_FILENO, in, fileno(input), held);
}

FILE *open_output(FILE *input, const held_input &held, const char *path) {
    struct stat in;
    if (fstat(fileno(input), &in) != 0) return nullptr;
    const int input_descriptor = S_ISREG(in.st_mode) ? fileno(input) : -1;
    int named_fd = -1;
    if (names_own_descriptor(path, named_fd)) {
        struct stat named, out;
        if (named_fd == STDOUT_FILENO ||
            (fstat(named_fd, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
             same_inode(named, out)))
            return standard_output(in, input_descriptor, held);
    }
    if (named_input(in, input_descriptor, held, path)) return nullptr;
    int output = create_new(path);
    const bool made = output >= 0;
    bool readable = false;
    if (!made && errno == EEXIST) output = open_existing(path, readable);
    if (output < 0) return nullptr;
    // The tests on the open descriptor are what hold, whatever the name came to mean. A file
    // opened for reading that is no regular file appeared between the look and the open.
    struct stat out;
    const bool refused = fstat(output, &out) != 0 || (readable && !S_ISREG(out.st_mode)) ||
                         is_input(in, input_descriptor, out, output, held, readable);
    FILE *stream = refused ? nullptr : fdopen(output, "wb");
    // Emptied only once wrapped, so that nothing is left to fail after it.
    if (stream && emptied(output, made, out)) return stream;
    refuse(output, stream, made, path);
    return nullptr;
}

bool same_file(FILE *one, FILE *other) {
    struct stat a, b;
    return fstat(fileno(one), &a) == 0 && fstat(fileno(other), &b) == 0 && same_inode(a, b);
}

const char *shown_name(const char *path) {
    return path;
}

#endif
