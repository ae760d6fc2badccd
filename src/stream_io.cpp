// The checked write and read paths and the platform-specific stream calls: binary console,
// 64-bit skips, file sizes and output preallocation.
#include "stream_io.h"

#include "console_out.h"
#include "console_text.h"
#include "file_names.h"
#include "run_signals.h"
#include "signal_note.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
// Files past 2 GiB, and skips past them, need a 64-bit off_t; the casts below would otherwise
// quietly cut offsets short.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#endif

namespace {

const char *watched_input = "";
FILE *watched_output;
const char *watched_path = "";
uint64_t output_written;  // bytes the output file has taken
uint64_t output_reserved; // how far fallocate has reserved room for it so far
uint64_t reserve_end;     // how far it is to reserve in all: where the text will end
bool reserving;           // room was asked for, so some may be left to give back
bool console_is_output;   // standard output is the output file itself (`> out.txt`), not a
                          // terminal, where a message breaks no file and is seen

// Room is reserved ahead of the writes a step at a time, never all at once: a run killed
// part way (Ctrl-C, kill -9, a power cut) leaves at most one step of room taken that the
// file's size does not show.
constexpr uint64_t reserve_step = uint64_t{64} << 20;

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
        size_t size = static_cast<size_t>(length) + 1;
        char *longer = static_cast<char *>(std::malloc(size));
        if (!longer) std::exit(1);
        std::vsnprintf(longer, size, format, again);
        put(stream, longer, static_cast<size_t>(length));
        std::free(longer);
    }
    va_end(again);
}

// Gives back the room reserved beyond what was written. Truncating to the size the file
// already has is what frees blocks that fallocate kept beyond its end.
void release_reserve() {
#ifdef __linux__
    // Even a failed fallocate may have taken some of the room it was asked for.
    if (reserving) {
        // Should this fail, the text is still whole; only the room stays taken.
        int ignored = ftruncate(fileno(watched_output), static_cast<off_t>(output_written));
        (void)ignored;
    }
#endif
    reserving = false;
    output_reserved = reserve_end = 0;
}

// The next step of room, up to where the text ends. Keeping the size means a run cut short
// leaves the text it wrote and no zeros after it. Once the file system refuses, the writes
// go on without.
void reserve_next_step() {
#ifdef __linux__
    const uint64_t end = std::min(reserve_end, output_written + reserve_step);
    if (end <= output_reserved) return;
    reserving = true;
    if (fallocate(fileno(watched_output), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(output_reserved),
                  static_cast<off_t>(end - output_reserved)) == 0)
        output_reserved = end;
    else
        reserve_end = 0;
#endif
}

[[noreturn]] void write_failed() {
    fail_run(write_failed_message, watched_path);
}

} // namespace

void fail_run(const char *message, const char *path) {
    if (watched_output) release_reserve();
    // Written there, the message would break the text the file holds, and go unseen.
    if (!console_is_output) show_message(message, path);
    std::exit(1);
}

void set_binary_console() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void put(FILE *output, const void *bytes, size_t count) {
    if (count == 0) return;
    if (output_written + count > output_reserved && output_reserved < reserve_end)
        reserve_next_step();
    // Straight to the file, with no stream buffer to hold text back or delay an error.
    const char *text = static_cast<const char *>(bytes);
    while (count > 0) {
        // After an ending signal, a reader that takes the text slowly has the time left alone.
        if (out_of_time()) end_by_signal();
#ifdef _WIN32
        const unsigned most = count < INT_MAX ? static_cast<unsigned>(count) : INT_MAX;
        const int wrote = _write(_fileno(output), text, most);
#else
        const ssize_t wrote = write(fileno(output), text, count);
        // Interrupted (by a signal noted, or as on FUSE or NFS) before it wrote anything: the
        // bytes are still to go, but for an ending signal's time running out.
        if (wrote < 0 && errno == EINTR) {
            act_on_stop();
            if (out_of_time()) end_by_signal();
            continue;
        }
        // A file system may count reserved room twice (btrfs does, nearly full): with that room
        // given back for good, the write may fit after all, as it would have without reserving.
        if (wrote < 0 && (errno == ENOSPC || errno == EDQUOT) && reserving) {
            release_reserve();
            continue;
        }
#endif
        if (wrote <= 0) write_failed();
        output_written += static_cast<size_t>(wrote);
        text += wrote;
        count -= static_cast<size_t>(wrote);
    }
}

void put_format(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    put_vformat(stream, format, args);
    va_end(args);
}

void watch_output(FILE *output, const char *path) {
    watched_output = output;
    watched_path = path;
    console_is_output = !console_on_terminal() && same_file(stdout, output);
}

void reserve_output(uint64_t more) {
#ifdef __linux__
    output_reserved = output_written;
    reserve_end = output_written + more;
    reserve_next_step();
#else
    (void)more;
#endif
}

void close_output(FILE *output) {
    // Every byte is in the file (put writes through), so the room past its end is unused.
    release_reserve();
    // A failed close ends the run, which must not touch the closed stream again.
    watched_output = nullptr;
    if (std::fclose(output) != 0) write_failed();
}

void ignore_write_signals() {
#ifndef _WIN32
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
#endif
}

void watch_input(const char *path) {
    watched_input = path;
}

// The input is read with the platform's own call, not fread: fread waits until the whole
// request has arrived, so a live pipe would show nothing until a block had come in.
size_t read_input(FILE *input, void *into, size_t count) {
    for (;;) {
#ifdef _WIN32
        const unsigned most = count < INT_MAX ? static_cast<unsigned>(count) : INT_MAX;
        const int got = _read(_fileno(input), into, most);
#else
        const ssize_t got = read(fileno(input), into, count);
        // Interrupted while it waited: an ending signal ends the input here.
        if (got < 0 && errno == EINTR) {
            act_on_stop();
            if (ending_signal()) return 0;
            continue;
        }
#endif
        if (got < 0) fail_run(read_failed_message, watched_input);
        return static_cast<size_t>(got);
    }
}

bool skip_forward(FILE *input, uint64_t count) {
    if (count > uint64_t{INT64_MAX}) return false;
#ifdef _WIN32
    // Windows leaves a seek on a pipe undefined rather than refusing it.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (GetFileType(handle) != FILE_TYPE_DISK) return false;
    return _lseeki64(_fileno(input), static_cast<__int64>(count), SEEK_CUR) != -1;
#else
    return lseek(fileno(input), static_cast<off_t>(count), SEEK_CUR) != -1;
#endif
}

bool regular_file_size(FILE *stream, uint64_t &size) {
#ifdef _WIN32
    struct _stati64 info;
    if (_fstati64(_fileno(stream), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
#else
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return false;
#endif
    size = static_cast<uint64_t>(info.st_size);
    return true;
}
