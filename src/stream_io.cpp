// The checked write path and the platform-specific stream calls: binary console, 64-bit
// seeks, and telling whether two names are one file.
#include "stream_io.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// "ファイル[%s]に書き込めないですぅ\n"
const char write_failed_message[] = "\x83\x74\x83\x40\x83\x43\x83\x8b"
                                    "[%s]"
                                    "\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xc8\x82\xa2"
                                    "\x82\xc5\x82\xb7\x82\xa3" CRLF;

FILE *watched_output;
const char *watched_path = "";

void put_vformat(FILE *stream, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    char text[256];
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): the caller started args
    int length = std::vsnprintf(text, sizeof text, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
        put(stream, text, static_cast<size_t>(length));
    } else if (length > 0) {
        // Only a long path gets here.
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(&longer[0], longer.size(), format, again);
        put(stream, longer.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

[[noreturn]] void write_failed() {
    say(write_failed_message, watched_path);
    std::exit(1);
}

} // namespace

void set_binary_console() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void put(FILE *stream, const void *bytes, size_t count) {
    if (count == 0 || std::fwrite(bytes, 1, count, stream) == count) return;
    if (stream == watched_output) write_failed();
    std::exit(1);
}

void put_format(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    put_vformat(stream, format, args);
    va_end(args);
}

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    put_vformat(stdout, format, args);
    va_end(args);
}

void watch_output(FILE *output, const char *path) {
    watched_output = output;
    watched_path = path;
}

void close_output(FILE *output) {
    bool flushed = std::fflush(output) == 0;
    bool closed = std::fclose(output) == 0;
    if (!flushed || !closed) write_failed();
    watched_output = nullptr;
}

void flush_console() {
    if (std::fflush(stdout) != 0) std::exit(1);
}

bool seek_to(FILE *stream, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool same_file(FILE *input, const char *path) {
#ifdef _WIN32
    HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    bool known = GetFileInformationByHandle(mine, &a) && GetFileInformationByHandle(other, &b);
    CloseHandle(other);
    return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    return fstat(fileno(input), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
#endif
}
