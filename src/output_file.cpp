// The output's own room: the checked write path, its held text and its reservation of room
// on disk, settled or closed at the end. Failures go to the run's end (run_end), an ending
// signal's time running out to the signals' (run_signals).
#include "output_file.h"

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
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#ifndef _WIN32
// Files past 2 GiB need a 64-bit off_t; the casts below would otherwise quietly cut offsets
// short.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#endif

namespace {

FILE *watched_output;
const char *watched_path = "";
uint64_t output_written;  // where the output file's next byte goes: what it held, and has taken
uint64_t output_reserved; // how far fallocate has reserved room for it so far
uint64_t reserve_end;     // how far it is to reserve in all: where the text will end
bool reserving;           // room was asked for, so some may be left to give back

// Room is reserved ahead of the writes a step at a time, never all at once: a run killed
// part way (Ctrl-C, kill -9, a power cut) leaves at most one step of room taken that the
// file's size does not show.
constexpr uint64_t reserve_step = uint64_t{64} << 20;

#ifndef _WIN32
// Whether a write to the output may wait for long: anything but a regular file on a local
// file system (a FIFO, a terminal, a FUSE or network file whose server stalls).
bool output_may_wait;
#endif

// The text goes out in whole units at offsets that are multiples of them, the rest held for
// the next write. From a regular file, whose reads never wait, the unit is a block of 512 KiB:
// the page cache takes text written in whole aligned blocks faster than writes that start and end
// wherever an input block's text ends, while larger blocks leave the cache before they are
// copied. From a pipe it is a page (on Linux): a nearly full btrfs takes the table written so
// where it fails writes that end part way into a page, and the text of everything read goes
// out before a read that may wait. Elsewhere, one byte: all of it goes out before each read.
constexpr size_t page = 4096;
constexpr size_t file_block = size_t{512} << 10;
size_t unit = 1;
// The text not yet written, with room past a block, so that the text that completes one may
// run on beyond it.
char held_back[file_block + text_room_least];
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
bool may_wait(int output) {
    struct stat info;
    if (fstat(output, &info) != 0 || !S_ISREG(info.st_mode)) return true;
    struct statfs kind;
    if (fstatfs(output, &kind) != 0) return true;
    switch (static_cast<unsigned long>(kind.f_type)) {
    case 0x65735546: // FUSE
    case 0x6969:     // NFS
    case 0x517b:     // SMB
    case 0xff534d42: // CIFS
    case 0xfe534d42: // SMB2
        return true;
    }
    return false;
}

// Whether reserving room only costs. btrfs counts reserved room against the writes into it
// (nearly full, and under a quota), and cannot give back the unwritten end of a reserved extent
// that a refused write left partly filled; cat, which reserves nothing, then fits where the run
// would not. tmpfs fills the room it reserves with zeros, which the writes then overwrite.
bool reserving_costs(int output) {
    constexpr decltype(statfs::f_type) btrfs_magic = 0x9123683e;
    constexpr decltype(statfs::f_type) tmpfs_magic = 0x01021994;
    struct statfs kind;
    return fstatfs(output, &kind) == 0 &&
           (kind.f_type == btrfs_magic || kind.f_type == tmpfs_magic);
}
#endif

// Room reserved ahead of count more bytes, where the text's end is known and the steps so far
// do not reach past them.
void reserve_ahead(int output, size_t count) {
    if (output_written + count > output_reserved && output_reserved < reserve_end)
        reserve_next_step(output);
}

#ifndef _WIN32
// After an ending signal whose time has run out (a reader that takes the text slowly, or
// not at all): the run ends by it, none of the room reserved kept.
[[noreturn]] void end_now(int output) {
    release_reserve(output);
    end_by_signal();
}
#endif

[[noreturn]] void write_failed() {
    fail_run(write_failed_message, watched_path);
}

// One write of up to count bytes: what it wrote, or -1 with errno set. Straight to the file,
// with no stream buffer to hold text back or delay an error. After an ending signal it is
// not started once the time is out, nor where it may wait and no timer would end the wait:
// the run ends by the signal then, as it would without pcmlist.
long write_some(int output, const char *text, size_t count) {
#ifdef _WIN32
    const unsigned most = count < INT_MAX ? static_cast<unsigned>(count) : INT_MAX;
    return _write(output, text, most);
#else
    for (;;) {
        // Noted before the look at the signal, so that one coming after the look and before
        // the write, with no timer, ends the run from its handler.
        note_waiting(output_may_wait);
        if (ending_signal() && (out_of_time() || (output_may_wait && !waits_bounded()))) {
            note_waiting(false);
            end_now(output);
        }
        const ssize_t wrote = write(output, text, count);
        note_waiting(false);
        // Interrupted (by a signal noted, or as on FUSE or NFS) before it wrote anything: the
        // bytes are still to go, after the stop if one was asked for.
        if (wrote < 0 && errno == EINTR) {
            act_on_stop();
            continue;
        }
        return wrote;
    }
#endif
}

// Whether a write that found the disk or the quota full may be tried again, smaller or with
// the reserved room given back: a file system may count reserved room twice (btrfs does,
// nearly full), and a nearly full btrfs takes in smaller pieces what it refuses at once. The
// pieces end on page boundaries, down to the one that reaches the next: after the text of a
// pipe went out before a wait, the writes start part way into a page.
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
    const size_t to_page = page - static_cast<size_t>(output_written % page);
    if (most <= to_page) return false;
    const uint64_t end = (output_written + most / 2) / page * page;
    most = end > output_written ? static_cast<size_t>(end - output_written) : to_page;
    return true;
#endif
}

// Writes all count bytes or ends the run.
void write_all(int output, const char *text, size_t count) {
    size_t most = count;
    while (count > 0) {
        // A reader that takes the text in parts, each write returning with some of it and
        // none interrupted: a stop asked for meanwhile is acted on here.
        act_on_stop();
        const long wrote = write_some(output, text, std::min(count, most));
        if (wrote < 0 && retry_when_full(output, most)) continue;
        if (wrote <= 0) write_failed();
        output_written += static_cast<size_t>(wrote);
        text += wrote;
        count -= static_cast<size_t>(wrote);
    }
}

// Writes the first count bytes held back and moves the rest, which is short but where the run
// ends, to the front.
void write_held(int output, size_t count) {
    if (count == 0) return;
    reserve_ahead(output, count);
    // Nothing is held while they go: after a write that failed part way, text written later
    // would stand where the text refused belongs.
    const size_t rest = held_length - count;
    held_length = 0;
    write_all(output, held_back, count);
    std::memmove(held_back, held_back + count, rest);
    held_length = rest;
}

// The text held that ends at the last multiple of the unit it reaches. (Held text starts at
// one, but where all of it went out before a read that may wait.)
size_t to_unit_boundary() {
    const uint64_t end = (output_written + held_length) / unit * unit;
    return end > output_written ? static_cast<size_t>(end - output_written) : 0;
}

// Writes the whole units of text held back, once a block's worth or more is there.
void write_when_full(int output) {
    if (held_length >= file_block) write_held(output, to_unit_boundary());
}

} // namespace

void flush_output() {
    write_held(fileno(watched_output), held_length);
}

void settle_output() {
    const int output = fileno(watched_output);
    // Given back first, so that a failure to write the rest still gives it back.
    release_reserve(output);
    write_held(output, held_length);
}

void put(FILE *output, const void *bytes, size_t count) {
    const int descriptor = fileno(output);
    const char *text = static_cast<const char *>(bytes);
    while (count > 0) {
        const size_t taken = std::min(count, file_block - held_length);
        std::memcpy(held_back + held_length, text, taken);
        held_length += taken;
        text += taken;
        count -= taken;
        write_when_full(descriptor);
    }
}

char *text_room(size_t &room) {
    room = sizeof held_back - held_length;
    return held_back + held_length;
}

void text_added(size_t count) {
    held_length += count;
    write_when_full(fileno(watched_output));
}

void input_never_waits() {
    unit = file_block;
}

void put_format(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    put_vformat(stream, format, args);
    va_end(args);
}

void watch_output(FILE *output, const char *path) {
#ifdef __linux__
    unit = page;
    output_may_wait = may_wait(fileno(output));
    // Standard output as the shell opened it may hold text already (`>>`, or a script's
    // earlier commands): the text goes after it, and the room given back and the writes'
    // boundaries count from the file's start.
    const int descriptor = fileno(output);
    struct stat info;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t at =
            (fcntl(descriptor, F_GETFL) & O_APPEND) ? info.st_size : lseek(descriptor, 0, SEEK_CUR);
        if (at > 0) output_written = static_cast<uint64_t>(at);
    }
#endif
    watched_output = output;
    watched_path = path;
    output_opened(output);
    settle_output_with(settle_output);
}

void reserve_output(uint64_t more) {
#ifdef __linux__
    if (reserving_costs(fileno(watched_output))) return;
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
    write_held(descriptor, held_length);
    // Every byte is in the file now, so the room past its end is unused.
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

void output_before_read(bool read_may_wait) {
    if (held_length == 0 || unit == file_block) return;
    const int output = fileno(watched_output);
    write_held(output, to_unit_boundary());
    if (held_length > 0 && read_may_wait) write_held(output, held_length);
}
