// Opening files by name, the output only once it is known not to be the input, and showing a
// name in a message, on Linux and on Windows.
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

// The name opened for writing as it stands, else created anew (`made`). A pipe's client must
// open what exists, and NUL and CON open so too.
HANDLE open_once(const wchar_t *path, bool &made) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int tries = 0; tries < 3; ++tries) {
        made = false;
        HANDLE file = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return file;
        made = true;
        file = CreateFileW(path, GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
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
    bool refused = one_file(read_from, file, known) || !known;
    if (!refused && !made && GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file))
        refused = true;
    const int descriptor = refused ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    FILE *output = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (output) return output;
    if (descriptor >= 0)
        _close(descriptor);
    else
        CloseHandle(file);
    if (made) DeleteFileW(path);
    return nullptr;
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

// The name this run made, if it made one, for a refusal to remove: the output's name, or the
// name a symbolic link to nowhere holds.
char made[PATH_MAX];

// The name opened for writing as it stands, else created anew, never truncated here. A
// symbolic link to nowhere is followed to the name it holds, and that file is made, as a
// shell's redirection would.
int open_once(const char *path) {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    const char *name = path;
    char target[PATH_MAX], followed[PATH_MAX];
    for (int tries = 0; tries < 40; ++tries) {
        int output = open(name, flags);
        if (output >= 0 || errno != ENOENT) return output;
        output = open(name, flags | O_CREAT | O_EXCL, 0666);
        if (output >= 0) {
            std::snprintf(made, sizeof made, "%s", name);
            return output;
        }
        if (errno != EEXIST) return output;
        // Taken meanwhile (then opened as it stands), or a symbolic link to nowhere.
        const ssize_t length = readlink(name, target, sizeof target);
        if (length < 0) continue;
        // A relative link is read from the link's own folder. The name is put together in
        // `made` because `name` may be `followed` itself.
        const char *slash = std::strrchr(name, '/');
        const int folder = slash && target[0] != '/' ? static_cast<int>(slash - name + 1) : 0;
        if (std::snprintf(made, sizeof made, "%.*s%.*s", folder, name, static_cast<int>(length),
                          target) >= static_cast<int>(sizeof made)) {
            made[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(followed, made, sizeof followed);
        made[0] = '\0';
        name = followed;
    }
    errno = ELOOP;
    return -1;
}

} // namespace

FILE *open_output(FILE *input, const char *path) {
    const int output = open_once(path);
    if (output < 0) return nullptr;
    struct stat a, b;
    bool refused = fstat(fileno(input), &a) != 0 || fstat(output, &b) != 0 ||
                   (a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (!refused && !made[0] && S_ISREG(b.st_mode) && ftruncate(output, 0) != 0) refused = true;
    FILE *stream = refused ? nullptr : fdopen(output, "wb");
    if (stream) return stream;
    close(output);
    if (made[0]) unlink(made);
    return nullptr;
}

const char *shown_name(const char *path) {
    return path;
}

#endif
