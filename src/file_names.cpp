// Opening files by name, telling whether two names are one file, and showing a name in a
// message, on Linux and on Windows.
#include "file_names.h"

#ifdef _WIN32
#include <cstdlib>
#include <cwchar>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef _WIN32

FILE *open_input(const wchar_t *path) {
    return _wfopen(path, L"rb");
}

FILE *open_output(const wchar_t *path) {
    return _wfopen(path, L"wb");
}

bool same_file(FILE *input, const wchar_t *path) {
    HANDLE other = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    bool known = GetFileInformationByHandle(mine, &a) && GetFileInformationByHandle(other, &b);
    CloseHandle(other);
    return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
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

FILE *open_output(const char *path) {
    return std::fopen(path, "wb");
}

bool same_file(FILE *input, const char *path) {
    struct stat a, b;
    return fstat(fileno(input), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

const char *shown_name(const char *path) {
    return path;
}

#endif
