// Forward-only reading of the input: the block holds the bytes from its start offset on,
// and only moves on, so a pipe, a named pipe or a process substitution read as files do.
#include "forward_input.h"

#include "stream_io.h"

#include <cstring>

namespace {

FILE *input_file;
bool seeks = true; // until a seek fails: then skips read past the bytes
bool ended;        // the input has given its last byte

// Bytes block_start .. block_start + block_length of the input.
unsigned char block[input_block_size];
uint64_t block_start;
size_t block_length;
uint64_t cursor;

uint64_t block_end() {
    return block_start + block_length;
}

// Passes count bytes of the input unread.
void skip(uint64_t count) {
    if (seeks && skip_forward(input_file, count)) return;
    seeks = false;
    while (count > 0 && !ended) {
        size_t want = count < sizeof block ? static_cast<size_t>(count) : sizeof block;
        size_t got = read_input(input_file, block, want);
        if (got == 0) ended = true;
        count -= got;
    }
}

// Starts the block at the cursor: what it holds from there on stays, what lies before goes,
// and a gap between the block's end and the cursor is skipped.
void restart_block() {
    if (cursor >= block_end()) {
        uint64_t gap = cursor - block_end();
        block_length = 0;
        if (gap > 0) skip(gap);
    } else {
        size_t keep = static_cast<size_t>(block_end() - cursor);
        std::memmove(block, block + (cursor - block_start), keep);
        block_length = keep;
    }
    block_start = cursor;
}

// Reads until least bytes are there, each read taking what has arrived up to the block's room:
// whole blocks from a file, and from a live pipe the bytes needed next without waiting for more.
void fill(size_t least) {
    while (block_length < least && !ended) {
        size_t got = read_input(input_file, block + block_length, sizeof block - block_length);
        if (got == 0) ended = true;
        block_length += got;
    }
}

} // namespace

void input_begin(FILE *input) {
    input_file = input;
}

void input_move_to(uint64_t offset) {
    cursor = offset;
}

uint64_t input_offset() {
    return cursor;
}

size_t input_bytes(size_t least, const unsigned char **bytes) {
    *bytes = block;
    // Bytes before the block were passed for good; a pipe cannot give them again.
    if (cursor < block_start) return 0;
    if (cursor + least > block_end()) {
        restart_block();
        fill(least);
    }
    *bytes = block + (cursor - block_start);
    return input_held();
}

size_t input_held() {
    return cursor >= block_start && cursor < block_end() ? static_cast<size_t>(block_end() - cursor)
                                                         : 0;
}

size_t input_block(uint64_t *start, const unsigned char **bytes) {
    *start = block_start;
    *bytes = block;
    return block_length;
}

void input_advance(size_t count) {
    cursor += count;
}

bool input_size(uint64_t &size) {
    return regular_file_size(input_file, size);
}
