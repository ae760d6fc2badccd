// Reads the RIFF WAVE header at the fixed offsets of the canonical layout, prints the format
// report, and walks the chunks after the format chunk to the sample data.
#include "wave_header.h"

#include "stream_io.h"

#include <cstdlib>

unsigned char frame_buffer[frame_buffer_size];

namespace {

// Four-character codes as read_le32 sees them.
constexpr uint32_t form_wave = 0x45564157;  // "WAVE"
constexpr uint32_t chunk_fact = 0x74636166; // "fact"
constexpr uint32_t chunk_data = 0x61746164; // "data"

// Offsets in the canonical header: the RIFF header, then the "fmt " chunk at 12.
constexpr uint64_t form_type_at = 8;
constexpr uint64_t format_size_at = 16;
constexpr uint64_t format_body_at = 20;
constexpr uint64_t channels_at = 22;
constexpr uint64_t sample_rate_at = 24;
constexpr uint64_t bits_at = 34;

constexpr uint64_t chunk_header_bytes = 8; // identifier and size field
constexpr uint64_t fact_chunk_bytes = 12;  // passed whole, whatever its size field says

// "WAVEフォーマットじゃないですぅ", without a line end.
const char not_wave_message[] = "WAVE"
                                "\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\x82\xb6"
                                "\x82\xe1\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
// "チャンネル数%d\n"
const char channels_report[] = "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x90\x94"
                               "%d" CRLF;
// "サンプリング周波数%ld\n"
const char sample_rate_report[] = "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f"
                                  "\x8e\xfc\x94\x67\x90\x94"
                                  "%ld" CRLF;
// "ビット数%d\n"
const char bits_report[] = "\x83\x72\x83\x62\x83\x67\x90\x94"
                           "%d" CRLF;

// Reads count bytes from the current position into frame_buffer; true when all arrived.
bool read_on(FILE *input, size_t count) {
    return std::fread(frame_buffer, 1, count, input) == count;
}

bool read_at(FILE *input, uint64_t offset, size_t count) {
    return seek_to(input, offset) && read_on(input, count);
}

[[noreturn]] void refuse() {
    say("%s", not_wave_message);
    std::exit(1);
}

// RIFF header: the form type must be "WAVE".
bool read_form_type(FILE *input) {
    return read_at(input, form_type_at, 4) && read_le32() == form_wave;
}

// "fmt " chunk body: channel count, samples per second, bits per sample, each at its fixed
// offset; of the 16-bit fields only the low byte counts. False when the file ends first.
bool read_format_fields(FILE *input, wave_info &info) {
    if (!read_at(input, channels_at, 2)) return false;
    info.channels = frame_buffer[0];
    if (!read_at(input, sample_rate_at, 4)) return false;
    info.sample_rate = static_cast<int32_t>(read_le32());
    if (!read_at(input, bits_at, 2)) return false;
    info.bits_per_sample = frame_buffer[0];
    return true;
}

// "fmt " chunk size: where the chunk after the format chunk starts. The size is not rounded
// up to an even number.
bool read_format_end(FILE *input, uint64_t &end) {
    if (!read_at(input, format_size_at, 4)) return false;
    end = format_body_at + read_le32();
    return true;
}

// The chunks after the format chunk: a "fact" chunk right behind it, then any chunks up to
// "data". Each one but "data" is skipped whole, with its pad byte after an odd size. Positions
// are 64-bit and only ever grow, so no size can wrap into a backward seek. Returns the data
// chunk's size with input at its body, or 0 when the file ends before a data chunk.
uint32_t find_data_chunk(FILE *input, uint64_t at) {
    if (read_at(input, at, 4) && read_le32() == chunk_fact) at += fact_chunk_bytes;
    for (;;) {
        if (!read_at(input, at, 4)) return 0;
        uint32_t id = read_le32();
        if (!read_on(input, 4)) return 0;
        uint32_t size = read_le32();
        if (id == chunk_data) return size;
        at += chunk_header_bytes + size + (size & 1);
    }
}

} // namespace

uint32_t read_le32() {
    return static_cast<uint32_t>(frame_buffer[3]) << 24 |
           static_cast<uint32_t>(frame_buffer[2]) << 16 |
           static_cast<uint32_t>(frame_buffer[1]) << 8 | frame_buffer[0];
}

wave_info read_wave_header(FILE *input) {
    wave_info info{};
    uint64_t format_end = 0;
    // A file too short for the fixed fields is no more WAVE than a wrong form type.
    if (!read_form_type(input) || !read_format_fields(input, info) ||
        !read_format_end(input, format_end))
        refuse();
    say(channels_report, info.channels);
    say(sample_rate_report, static_cast<long>(info.sample_rate));
    say(bits_report, info.bits_per_sample);
    flush_console();
    info.data_size = find_data_chunk(input, format_end);
    info.frame_size = frame_size_of(info.channels, info.bits_per_sample);
    return info;
}
