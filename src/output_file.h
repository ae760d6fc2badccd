// The output file, the one path every byte of it goes through: watched once opened, room
// reserved ahead, the text written in whole units, settled when a run ends early, closed. No
// failed write passes unnoticed: each ends the run through the one place that ends it.
#pragma once

#include "text_basics.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes count bytes to the output file (the one watch_output named) or ends the run with its
// message and status 1. The text goes out in whole blocks at offsets that are multiples of them
// (512 KiB once input_never_waits was called, else a page on Linux); the rest waits for the next
// block, close_output, the end of a run cut short or, where the input is no regular file, a read
// of the input (all of it before a read that may wait), whichever comes first.
void put(FILE *output, const void *bytes, size_t count);

// text_room always offers at least this much.
constexpr size_t text_room_least = 4096;

// The end of the text put so far, for the next text to be made in place rather than copied;
// `room` is how many bytes may be stored there. text_added(count) then puts count of them.
char *text_room(size_t &room);
void text_added(size_t count);

// The input is a regular file, whose reads never wait: the text goes out in blocks of 512 KiB.
void input_never_waits();

// printf-style text through put().
void put_format(FILE *output, const char *format, ...) PRINTF_LIKE(2, 3);

// Names the output file for the write-failure message (the name as messages show it).
void watch_output(FILE *output, const char *path);

// Closes the output file; a failure to flush or close it is a failed write.
void close_output(FILE *output);

// Writes all the text held back, the room reserved kept until the file is closed.
void flush_output();

// The output as a run that ends early leaves it (a failure, an ending signal): every byte of
// text put is in the file, none of the room reserved for the rest is kept.
void settle_output();

// A broken pipe and a file size limit must fail a write (EPIPE, EFBIG) rather than kill the
// run (SIGPIPE, SIGXFSZ), so that they end as every other failed write does. (Windows has
// neither signal.)
void ignore_write_signals();

// Reserves room on disk for `more` bytes beyond those written to the output so far, where the
// platform and the file allow: ahead of the writes, 64 MiB at a time and only while the file
// system has room for the rest of the text twice over, so that reserving never costs the run
// room it needs (none on btrfs and tmpfs, where it costs room or time and saves none). The
// file's size stays what has been written; what a run did not use is given back when it ends.
// Nothing depends on the reservation working.
void reserve_output(uint64_t more);

// Before a read of the input: the text held that ends at a unit's boundary goes out, and all
// of it where the read may wait (a live pipe with nothing in it yet), so that a run killed or
// failing there keeps the text of everything read. Where the input is a regular file, whose
// reads never wait, nothing: the text goes out in its blocks.
void output_before_read(bool read_may_wait);
