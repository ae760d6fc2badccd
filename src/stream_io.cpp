// The input's checked reads and the platform-specific stream calls: binary console, 64-bit
// skips, file sizes.
#include "stream_io.h"

#include "console_text.h"
#include "output_file.h"
#include "run_end.h"
#include "run_signals.h"
#include "signal_note.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <poll.h>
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

// Whether a read of the input returns at once: a file's always does, a pipe's once something
// has arrived or its writer has gone.
bool input_ready(int input) {
#ifdef _WIN32
    (void)input;
    return false;
#else
    pollfd waiting{input, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
#endif
}

#ifndef _WIN32
// Waits, a slice at a time, until a read of the input would return at once; false once an
// ending signal has come. A signal that comes after the look at it and before a read starts
// would leave that read waiting for good where no tick of the run's timer comes to end the
// wait (under qemu-user, whose guests cannot have the highest real-time signals).
bool wait_for_input(int input) {
    for (;;) {
        act_on_stop();
        if (ending_signal()) return false;
        pollfd waiting{input, POLLIN, 0};
        const int ready = poll(&waiting, 1, 50);
        // Data, the end, or an error, which the read then reports.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
}
#endif

} // namespace

void set_binary_console() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void watch_input(const char *path) {
    watched_input = path;
}

// The input is read with the platform's own call, not fread: fread waits until the whole
// request has arrived, so a live pipe would show nothing until a block had come in.
size_t read_input(FILE *input, void *into, size_t count) {
    // A read that may wait: a pipe with nothing in it yet.
    const bool may_wait = !input_ready(fileno(input));
    output_before_read(may_wait);
#ifndef _WIN32
    if (may_wait && !wait_for_input(fileno(input))) return 0;
#endif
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
