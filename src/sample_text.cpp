// Writes the output text. Frames come one at a time through frame_buffer, but both sides are
// blocked: input is read a block at a time and the value text collects in a block before it
// is written, so a frame costs a few copies and no library call.
#include "sample_text.h"

#include "stream_io.h"

#include <algorithm>
#include <cstring>

namespace {

// "/*周波数%ld　%dbit %dch*/\n": a full-width space after the rate, an ASCII one after "bit".
const char header_line[] = "/*"
                           "\x8e\xfc\x94\x67\x90\x94"
                           "%ld"
                           "\x81\x40"
                           "%dbit %dch*/" CRLF;

// A line holds 17 values: 16 followed by "," and the 17th by the line end.
constexpr unsigned commas_per_line = 16;

// Value text is put together in little-endian words: a byte's two digits in the low half,
// the separator after the value in the high half, so that a value's end is one store.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "value text words assume a little-endian machine"
#endif

// Two lower-case hex digits for each byte value, the first in the low byte.
struct hex_digits {
    uint16_t pair[256];
};
constexpr hex_digits make_hex_digits() {
    hex_digits table{};
    const char digits[] = "0123456789abcdef";
    for (unsigned byte = 0; byte < 256; ++byte)
        table.pair[byte] = static_cast<uint16_t>(digits[byte >> 4] | digits[byte & 15] << 8);
    return table;
}
constexpr hex_digits hex = make_hex_digits();

// What follows a value, placed after its digits: a comma, or the line end after the 17th.
constexpr uint32_t comma_after = uint32_t{','} << 16;
constexpr uint32_t line_end_after = uint32_t{CRLF[0]} << 16 | uint32_t{CRLF[1]} << 24;

FILE *text_output;

// The value text of the frames written so far, and the input past the last frame taken.
char text_block[1 << 17];
char *text_end = text_block;
unsigned char input_block[1 << 16];
size_t input_length;
size_t input_taken;

// Each emitter's count of values on the current line that were followed by a comma.
unsigned mono8_count;
unsigned mono16_count;
unsigned stereo8_count;
unsigned stereo16_count;

void write_text_block() {
    put(text_output, text_block, static_cast<size_t>(text_end - text_block));
    text_end = text_block;
}

// A byte of a value that has more to come.
inline void put_hex(unsigned char byte) {
    std::memcpy(text_end, &hex.pair[byte], 2);
    text_end += 2;
}

// A value's last byte and what follows the value, written as four bytes; the cursor moves on
// by the separator's own length. Keeping this free of branches keeps the frame loop fast.
inline void end_value(unsigned char byte, unsigned &count) {
    const bool line_ends = count == commas_per_line;
    const uint32_t text = hex.pair[byte] | (line_ends ? line_end_after : comma_after);
    std::memcpy(text_end, &text, 4);
    text_end += 3 + line_ends;
    count = line_ends ? 0 : count + 1;
}

// Moves the untaken input to the front of the block and reads on behind it until a whole
// frame is there; false when the file ends first.
bool fill_input(FILE *input, size_t frame_size) {
    size_t left = input_length - input_taken;
    std::memmove(input_block, input_block + input_taken, left);
    input_length = left;
    input_taken = 0;
    while (input_length < frame_size) {
        size_t got =
            std::fread(input_block + input_length, 1, sizeof input_block - input_length, input);
        if (got == 0) return false;
        input_length += got;
    }
    return true;
}

// The frame loop for one layout: ceil(data_size / frame_size) frames, or fewer when the file
// ends first (a frame the file cuts short is not written: none of it is real). The frames go
// one at a time through frame_buffer to the emitter, in batches that both blocks have room
// for, so that no library call sits between two frames of a batch.
template <unsigned channels, unsigned bits, void (*emit)()>
void walk_frames(FILE *input, uint32_t data_size) {
    constexpr size_t frame_size = frame_size_of(channels, bits);
    static_assert(frame_size > 0 && frame_size <= frame_buffer_size, "frame must fit frame_buffer");
    // Per channel: two digits a byte, then the two separator bytes end_value always stores.
    constexpr size_t frame_text_max = channels * (bits / 8 * 2 + 2);
    uint64_t frames_left = (uint64_t{data_size} + frame_size - 1) / frame_size;
    while (frames_left > 0) {
        size_t whole_frames = (input_length - input_taken) / frame_size;
        if (whole_frames == 0) {
            if (!fill_input(input, frame_size)) break;
            continue;
        }
        size_t room =
            static_cast<size_t>(text_block + sizeof text_block - text_end) / frame_text_max;
        if (room == 0) {
            write_text_block();
            continue;
        }
        size_t batch = std::min<uint64_t>({frames_left, whole_frames, room});
        frames_left -= batch;
        for (size_t n = 0; n < batch; ++n) {
            std::memcpy(frame_buffer, input_block + input_taken, frame_size);
            input_taken += frame_size;
            emit();
        }
    }
    write_text_block();
}

// The frame dispatch table.
struct dispatch_row {
    unsigned channels;
    unsigned bits;
    void (*walk)(FILE *, uint32_t);
};
template <unsigned channels, unsigned bits, void (*emit)()> constexpr dispatch_row row() {
    return {channels, bits, walk_frames<channels, bits, emit>};
}
constexpr dispatch_row dispatch_table[] = {
    row<2, 8, emit_stereo8>(),
    row<2, 16, emit_stereo16>(),
    row<1, 8, emit_mono8>(),
    row<1, 16, emit_mono16>(),
};

} // namespace

void write_header_line(FILE *output, const wave_info &info) {
    put_format(output, header_line, static_cast<long>(info.sample_rate), info.bits_per_sample,
               info.channels);
}

void write_samples(FILE *input, FILE *output, const wave_info &info) {
    text_output = output;
    for (const dispatch_row &candidate : dispatch_table) {
        if (candidate.channels == info.channels && candidate.bits == info.bits_per_sample) {
            candidate.walk(input, info.data_size);
            return;
        }
    }
    // No emitter: frame sizes of 0 and frames too long for frame_buffer all end here.
}

// Each emitter takes the frame's bytes before it writes: for all the compiler knows, the text
// cursor might point into frame_buffer, and each store would make it read the frame again.

void emit_mono8() {
    end_value(frame_buffer[0], mono8_count);
}

// File order, low byte first.
void emit_mono16() {
    const unsigned char low = frame_buffer[0], high = frame_buffer[1];
    put_hex(low);
    end_value(high, mono16_count);
}

// Left, then right, each a value of its own.
void emit_stereo8() {
    const unsigned char left = frame_buffer[0], right = frame_buffer[1];
    end_value(left, stereo8_count);
    end_value(right, stereo8_count);
}

void emit_stereo16() {
    const unsigned char left_low = frame_buffer[0], left_high = frame_buffer[1];
    const unsigned char right_low = frame_buffer[2], right_high = frame_buffer[3];
    put_hex(left_low);
    end_value(left_high, stereo16_count);
    put_hex(right_low);
    end_value(right_high, stereo16_count);
}
