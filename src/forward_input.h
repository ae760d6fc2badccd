// The input file read front to back through one fixed block, so that a pipe gives what a file
// gives: no byte is read twice, and skips seek where the input can and read past where not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Large enough that a block read costs little next to its formatting.
constexpr size_t input_block_size = 1 << 18;

// Takes the input file, before anything has been read from it. The block is its only buffer:
// it is read with read_input, never through the stream's own buffer.
void input_begin(FILE *input);

// Sets the offset of the next byte to hand out. It may lie ahead (the bytes between are
// skipped when next asked for) or back within the block, never before the block's start:
// that is the offset of the last call of input_bytes that had to read. So a reader that asks
// for each structure whole, in the order of the file, never meets the block's edge.
void input_move_to(uint64_t offset);
uint64_t input_offset();

// The bytes from the offset to the end of what the block holds, reading on first if fewer
// than `least` are there (least at most input_block_size). Fewer than least come back only
// when the input ends, and 0 when the offset lies before the block's start. *bytes points
// into the block, valid until the next call.
size_t input_bytes(size_t least, const unsigned char **bytes);

// The bytes from the offset on that the block holds already: input_bytes reads (and may wait,
// or fail) only when fewer than its `least` are there.
size_t input_held();

// All the bytes the block holds, from the offset of the first (*start): what the run has of
// the input at that moment, for telling a copy of it.
size_t input_block(uint64_t *start, const unsigned char **bytes);

// Moves the offset past bytes taken from input_bytes.
void input_advance(size_t count);

// The input's size when it is a regular file; false for a pipe or a device.
bool input_size(uint64_t &size);
