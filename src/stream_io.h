// The input's reads, and the few stream calls that differ between platforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Puts the console in binary mode, so a CR LF stays two bytes on every platform.
void set_binary_console();

// Names the input file for the read-failure message (the name as messages show it).
void watch_input(const char *path);

// Reads up to count bytes of the input, waiting only until some have arrived: a pipe gives
// what it holds, and even a file may give less than asked. 0 at the end of the input; a read
// error ends the run with its message and status 1.
size_t read_input(FILE *input, void *into, size_t count);

// Seeks count bytes forward, with 64-bit offsets on every platform; false where the input
// cannot seek (a pipe).
bool skip_forward(FILE *input, uint64_t count);

// The size of a regular file; false for anything else.
bool regular_file_size(FILE *stream, uint64_t &size);
