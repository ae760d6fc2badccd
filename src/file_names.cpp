// Opening files by name, the output only once it is known not to be the input, telling two
// open files apart, and showing a name in a message, on Linux and on Windows.
#include "file_names.h"

#ifdef _WIN32
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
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

} // namespace

FILE *open_output(FILE *input, const wchar_t *path) {
    bool made = false;
    HANDLE file = open_once(path, made);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    bool known = false;
    HANDLE read_from = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    const bool refused = one_file(read_from, file, known) || !known;
    const int descriptor = refused ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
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

// Whether two files' status shows one file. Besides one inode on one device, a stacking file
// system (overlayfs, a FUSE mirror) shows one file under two devices, and after a copy-up
// under two inode numbers too; only the size and the modification time then still agree. Two
// files apart that agree to the nanosecond (a `cp -p` copy) are taken for one as well: the
// price of never emptying the input.
bool one_file(const struct stat &a, const struct stat &b) {
    if (a.st_dev == b.st_dev) return a.st_ino == b.st_ino;
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size != 0 && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Where the file this run made is, for a refusal to remove: a folder (AT_FDCWD or one opened)
// and the name in it. A followed link is walked a step at a time from folder to folder, so no
// name need be put together, whatever its length.
int made_folder = AT_FDCWD;
char made_name[PATH_MAX];

// The folder that holds `name` as seen from `folder`, which it replaces; `name` is cut to its
// last part. -1 where the folder cannot be opened.
int folder_of(int folder, char *name) {
    char *slash = std::strrchr(name, '/');
    if (!slash) return folder;
    *slash = '\0';
    const int inner = openat(folder, slash == name ? "/" : name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder != AT_FDCWD) close(folder);
    std::memmove(name, slash + 1, std::strlen(slash + 1) + 1);
    return inner;
}

// Finds the file that an open of `path` made by following symbolic links to nowhere, as the
// kernel followed them; false where it cannot be found.
bool find_made(const char *path) {
    if (std::snprintf(made_name, sizeof made_name, "%s", path) >=
        static_cast<int>(sizeof made_name))
        return false;
    int folder = AT_FDCWD;
    for (int links = 0; links < 40; ++links) {
        folder = folder_of(folder, made_name);
        if (folder == -1) return false;
        char target[PATH_MAX];
        const ssize_t length = readlinkat(folder, made_name, target, sizeof target - 1);
        if (length < 0) {
            made_folder = folder;
            return true;
        }
        std::memcpy(made_name, target, static_cast<size_t>(length));
        made_name[length] = '\0';
    }
    if (folder != AT_FDCWD) close(folder);
    return false;
}

// The name opened for writing, never truncated here, with O_CREAT as a shell's redirection
// opens it: the kernel's guards of sticky folders (fs.protected_regular, protected_fifos,
// protected_symlinks) apply to such opens alone, and the kernel itself follows a symbolic
// link to nowhere and makes its file. The exclusive create first tells whether this run made
// the file; after it, a name that stat finds absent is a link to nowhere, made by this open.
int open_once(const char *path, bool &made) {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT;
    made = false;
    int output = open(path, flags | O_EXCL, 0666);
    if (output >= 0) {
        made = find_made(path);
        return output;
    }
    if (errno != EEXIST) return -1;
    struct stat there;
    const bool absent = stat(path, &there) != 0 && errno == ENOENT;
    output = open(path, flags, 0666);
    if (output >= 0 && absent) made = find_made(path);
    return output;
}

// Removes the file this run made, only while its name still holds that very file: another
// may have been renamed onto the name meanwhile.
void remove_made(int output, const struct stat *opened) {
    struct stat now, named;
    if (!opened && fstat(output, &now) == 0) opened = &now;
    if (opened && fstatat(made_folder, made_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened->st_dev && named.st_ino == opened->st_ino)
        unlinkat(made_folder, made_name, 0);
}

} // namespace

FILE *open_output(FILE *input, const char *path) {
    struct stat a, b;
    const bool input_known = fstat(fileno(input), &a) == 0;
    // A name that already names the input is refused before it is opened for writing: that
    // open alone would copy an overlayfs file up, and tell file watchers it was written.
    if (input_known && stat(path, &b) == 0 && one_file(a, b)) return nullptr;
    bool made = false;
    const int output = open_once(path, made);
    if (output < 0) return nullptr;
    // The test on the open descriptors is what holds, whatever the name came to mean.
    const bool output_known = fstat(output, &b) == 0;
    FILE *stream = input_known && output_known && !one_file(a, b) ? fdopen(output, "wb") : nullptr;
    // Emptied only once wrapped, so that nothing is left to fail after it.
    if (stream && (made || !S_ISREG(b.st_mode) || ftruncate(output, 0) == 0)) {
        if (made && made_folder != AT_FDCWD) close(made_folder);
        return stream;
    }
    if (made) remove_made(output, output_known ? &b : nullptr);
    if (stream)
        std::fclose(stream);
    else
        close(output);
    return nullptr;
}

bool same_file(FILE *one, FILE *other) {
    struct stat a, b;
    return fstat(fileno(one), &a) == 0 && fstat(fileno(other), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

const char *shown_name(const char *path) {
    return path;
}

#endif
