// The checked write and read paths and the platform-specific stream calls: binary console,
// 64-bit skips, file sizes and output preallocation.
#include "stream_io.h"

#include "console_text.h"
#include "run_end.h"
#include "run_signals.h"
#include "signal_note.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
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

// Room is reserved ahead of the writes a step at a time, never all at once: a run killed
// part way (Ctrl-C, kill -9, a power cut) leaves at most one step of room taken that the
// file's size does not show.
constexpr uint64_t reserve_step = uint64_t{64} << 20;

// Writes that start and end on page boundaries (on Linux): a nearly full btrfs takes the
// table written so where it fails writes that end part way into a page.
constexpr size_t page = 4096;
bool whole_pages;
char held_back[page]; // the text after the last page boundary, not yet written
size_t held_length;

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
void release_reserve(int output) {
#ifdef __linux__
    // Even a failed fallocate may have taken some of the room it was asked for.
    if (reserving) {
        // Should this fail, the text is still whole; only the room stays taken.
        int ignored = ftruncate(output, static_cast<off_t>(output_written));
        (void)ignored;
    }
#else
    (void)output;
#endif
    reserving = false;
    output_reserved = reserve_end = 0;
}

// The next step of room, up to where the text ends, while the file system has room for the
// rest of the text twice over; with less, none. Reserved room costs more than its size where
// little is free: btrfs counts it against the writes into it until it has settled it, and on
// a fragmented ext4 the extents of the steps, each split where the writes reach, can need an
// extent block that the text's last block then lacks, where cat, which reserves nothing,
// fits. Keeping the size means a run cut short leaves the text it wrote and no zeros after
// it. Once the file system refuses, the writes go on without.
void reserve_next_step(int output) {
#ifdef __linux__
    uint64_t end = std::min(reserve_end, output_written + reserve_step);
    struct statvfs room;
    if (fstatvfs(output, &room) == 0 &&
        uint64_t{room.f_bavail} * room.f_frsize / 2 < reserve_end - output_reserved)
        reserve_end = 0;
    if (end <= output_reserved || reserve_end == 0) return;
    reserving = true;
    if (fallocate(output, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(output_reserved),
                  static_cast<off_t>(end - output_reserved)) == 0)
        output_reserved = end;
    else
        reserve_end = 0;
#else
    (void)output;
#endif
}

#ifdef __linux__
// Whether reserving room can cost the run room it needs: btrfs counts reserved room against
// the writes into it (nearly full, and under a quota), and cannot give back the unwritten end
// of a reserved extent that a refused write left partly filled; cat, which reserves nothing,
// then fits where the run would not.
bool reserving_costs_room(int output) {
    constexpr decltype(statfs::f_type) btrfs_magic = 0x9123683e;
    struct statfs kind;
    return fstatfs(output, &kind) == 0 && kind.f_type == btrfs_magic;
}
#endif

// Room reserved ahead of count more bytes, where the text's end is known and the steps so far
// do not reach past them.
void reserve_ahead(int output, size_t count) {
    if (output_written + count > output_reserved && output_reserved < reserve_end)
        reserve_next_step(output);
}

// After an ending signal whose time has run out (a reader that takes the text slowly, or
// not at all): the run ends by it, none of the room reserved kept.
[[noreturn]] void end_now(int output) {
    release_reserve(output);
    end_by_signal();
}

[[noreturn]] void write_failed() {
    fail_run(write_failed_message, watched_path);
}

// One write of up to count bytes: what it wrote, or -1 with errno set. Straight to the file,
// with no stream buffer to hold text back or delay an error.
long write_some(int output, const char *text, size_t count) {
#ifdef _WIN32
    const unsigned most = count < INT_MAX ? static_cast<unsigned>(count) : INT_MAX;
    return _write(output, text, most);
#else
    for (;;) {
        const ssize_t wrote = write(output, text, count);
        // Interrupted (by a signal noted, or as on FUSE or NFS) before it wrote anything: the
        // bytes are still to go, but for an ending signal's time running out.
        if (wrote < 0 && errno == EINTR) {
            act_on_stop();
            if (out_of_time()) end_now(output);
            continue;
        }
        return wrote;
    }
#endif
}

// Whether a write that found the disk or the quota full may be tried again, smaller or with
// the reserved room given back: a file system may count reserved room twice (btrfs does,
// nearly full), and a nearly full btrfs takes in smaller pieces what it refuses at once. The
// pieces stay whole pages, down to one.
bool retry_when_full(int output, size_t &most) {
#ifdef _WIN32
    (void)output;
    (void)most;
    return false;
#else
    if (errno != ENOSPC && errno != EDQUOT) return false;
    if (reserving) {
        release_reserve(output);
        return true;
    }
    if (most <= page) return false;
    most = std::max(page, most / 2 / page * page);
    return true;
#endif
}

// Writes all count bytes or ends the run.
void write_all(int output, const char *text, size_t count) {
    size_t most = count;
    while (count > 0) {
        if (out_of_time()) end_now(output);
        const long wrote = write_some(output, text, std::min(count, most));
        if (wrote < 0 && retry_when_full(output, most)) continue;
        if (wrote <= 0) write_failed();
        output_written += static_cast<size_t>(wrote);
        text += wrote;
        count -= static_cast<size_t>(wrote);
    }
}

// Writes the text held back, if any.
void write_held_back(int output) {
    const size_t length = held_length;
    held_length = 0;
    write_all(output, held_back, length);
}

// The text up to the last page boundary it reaches goes out, the rest is held back: first
// what is held completed to a page, then the whole pages of the new text.
void write_whole_pages(int output, const char *text, size_t count) {
    if (held_length > 0 || output_written % page != 0) {
        const size_t to_boundary = page - (output_written + held_length) % page;
        const size_t taken = std::min(to_boundary, count);
        std::memcpy(held_back + held_length, text, taken);
        held_length += taken;
        text += taken;
        count -= taken;
        if (taken < to_boundary) return;
        write_held_back(output);
    }
    const size_t pages = count / page * page;
    write_all(output, text, pages);
    std::memcpy(held_back, text + pages, count - pages);
    held_length = count - pages;
}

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

} // namespace

void settle_output() {
    const int output = fileno(watched_output);
    // Given back first, so that a failure to write the rest still gives it back.
    release_reserve(output);
    if (held_length > 0) write_held_back(output);
}

void set_binary_console() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void put(FILE *output, const void *bytes, size_t count) {
    if (count == 0) return;
    const int descriptor = fileno(output);
    reserve_ahead(descriptor, count);
    const char *text = static_cast<const char *>(bytes);
    if (whole_pages)
        write_whole_pages(descriptor, text, count);
    else
        write_all(descriptor, text, count);
}

void put_format(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    put_vformat(stream, format, args);
    va_end(args);
}

void watch_output(FILE *output, const char *path) {
#ifdef __linux__
    whole_pages = true;
#endif
    watched_output = output;
    watched_path = path;
    output_opened(output);
    settle_output_with(settle_output);
}

void reserve_output(uint64_t more) {
#ifdef __linux__
    if (reserving_costs_room(fileno(watched_output))) return;
    // From the page after the text put so far, so that no room reserved shares a block with
    // text written before.
    const uint64_t put_so_far = output_written + held_length;
    reserve_end = put_so_far + more;
    output_reserved = std::min(reserve_end, (put_so_far + page - 1) / page * page);
    reserve_next_step(fileno(watched_output));
#else
    (void)more;
#endif
}

void close_output(FILE *output) {
    const int descriptor = fileno(output);
    write_held_back(descriptor);
    // Every byte is in the file (put writes through), so the room past its end is unused.
    release_reserve(descriptor);
    // A failed close ends the run, which must not touch the closed stream again.
    settle_output_with(nullptr);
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
    // A read that may wait (a live pipe with nothing in it yet) finds the text of everything
    // read so far in the file, the part of a page held back included.
    if (held_length > 0 && !input_ready(fileno(input))) write_held_back(fileno(watched_output));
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
