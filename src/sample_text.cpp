// Writes the output text. Frames come one at a time through frame_buffer, but both sides are
// blocked: input is read a block at a time and the value text collects in a block before it
// is written, so a frame costs a few copies and no library call.
#include "sample_text.h"

#include "stream_io.h"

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

// Two lower-case hex digits for each byte value.
struct hex_digits {
    char pair[256][2];
};
constexpr hex_digits make_hex_digits() {
    hex_digits table{};
    const char digits[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
        table.pair[byte][0] = digits[byte >> 4];
        table.pair[byte][1] = digits[byte & 15];
    }
    return table;
}
constexpr hex_digits hex = make_hex_digits();

FILE *text_output;

// The value text of the frames written so far; walk_frames leaves room for the longest
// frame's text (two values of four digits, each with a CR LF) before every emitter call.
constexpr size_t frame_text_max = 12;
char text_block[1 << 16];
size_t text_length;

// The input past the last frame taken.
unsigned char input_block[1 << 16];
size_t input_length;
size_t input_taken;

// Each emitter's count of values on the current line that were followed by a comma.
unsigned mono8_count;
unsigned mono16_count;
unsigned stereo8_count;
unsigned stereo16_count;

void write_text_block() {
    put(text_output, text_block, text_length);
    text_length = 0;
}

inline void put_hex(unsigned char byte) {
    std::memcpy(text_block + text_length, hex.pair[byte], 2);
    text_length += 2;
}

inline void end_value(unsigned &count) {
    if (count < commas_per_line) {
        ++count;
        text_block[text_length++] = ',';
    } else {
        count = 0;
        std::memcpy(text_block + text_length, CRLF, 2);
        text_length += 2;
    }
}

// Tops the input block up until it holds `size` untaken bytes; false at the end of the file.
bool fill_input(FILE *input, size_t size) {
    size_t left = input_length - input_taken;
    std::memmove(input_block, input_block + input_taken, left);
    input_length = left;
    input_taken = 0;
    while (input_length < size) {
        size_t got =
            std::fread(input_block + input_length, 1, sizeof input_block - input_length, input);
        if (got == 0) return false;
        input_length += got;
    }
    return true;
}

// The next frame into frame_buffer; false, taking nothing, when the file ends inside it.
template <size_t size> inline bool read_frame(FILE *input) {
    static_assert(size > 0 && size <= frame_buffer_size, "frame must fit frame_buffer");
    if (input_length - input_taken < size && !fill_input(input, size)) return false;
    std::memcpy(frame_buffer, input_block + input_taken, size);
    input_taken += size;
    return true;
}

// The frame loop for one layout. The position count is 64-bit, so a data size near 2^32
// cannot wrap it; a frame the file cuts short ends the data, as nothing of it is real.
template <unsigned channels, unsigned bits, void (*emit)()>
void walk_frames(FILE *input, uint32_t data_size) {
    constexpr size_t frame_size = bits / 8 * channels;
    for (uint64_t position = 0; position < data_size; position += frame_size) {
        if (!read_frame<frame_size>(input)) break;
        if (text_length > sizeof text_block - frame_text_max) write_text_block();
        emit();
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
const dispatch_row dispatch_table[] = {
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

void emit_mono8() {
    put_hex(frame_buffer[0]);
    end_value(mono8_count);
}

// File order, low byte first.
void emit_mono16() {
    put_hex(frame_buffer[0]);
    put_hex(frame_buffer[1]);
    end_value(mono16_count);
}

// Left, then right, each a value of its own.
void emit_stereo8() {
    put_hex(frame_buffer[0]);
    end_value(stereo8_count);
    put_hex(frame_buffer[1]);
    end_value(stereo8_count);
}

void emit_stereo16() {
    put_hex(frame_buffer[0]);
    put_hex(frame_buffer[1]);
    end_value(stereo16_count);
    put_hex(frame_buffer[2]);
    put_hex(frame_buffer[3]);
    end_value(stereo16_count);
}
