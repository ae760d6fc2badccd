// Reads the RIFF WAVE header front to back: finds the format chunk, prints the format report,
// and walks the chunks after the format chunk to the sample data.
#include "wave_header.h"

#include "console_text.h"
#include "forward_input.h"
#include "run_end.h"

#include <cstring>

namespace {

// Every header field that is a number is taken through this one buffer; the samples are not
// (they are formatted straight from the input block). Four bytes hold the largest field.
constexpr size_t frame_buffer_size = 4;
unsigned char frame_buffer[frame_buffer_size];

// The four bytes of frame_buffer as one number, least significant byte first.
uint32_t read_le32() {
    return static_cast<uint32_t>(frame_buffer[3]) << 24 |
           static_cast<uint32_t>(frame_buffer[2]) << 16 |
           static_cast<uint32_t>(frame_buffer[1]) << 8 | frame_buffer[0];
}

// Four-character codes as read_le32 sees them.
constexpr uint32_t form_wave = 0x45564157;       // "WAVE"
constexpr uint32_t chunk_format = 0x20746d66;    // "fmt "
constexpr uint32_t chunk_fact = 0x74636166;      // "fact"
constexpr uint32_t chunk_data = 0x61746164;      // "data"
constexpr uint32_t chunk_ds64 = 0x34367364;      // "ds64"
constexpr uint32_t riff_big_endian = 0x58464952; // "RIFX": every number in it the other way round

// The RIFF header: its identifier at 0, the form type at 8, the first chunk at 12.
constexpr size_t form_type_at = 8;
constexpr uint64_t first_chunk_at = 12;

// Places in the "fmt " chunk, from its identifier: those of the canonical 16-byte body, read
// there whatever the chunk's size field says (at 12 they are the offsets 22, 24 and 34).
constexpr uint64_t channels_at = 10;
constexpr uint64_t sample_rate_at = 12;
constexpr uint64_t bits_at = 22;
constexpr size_t format_fields_end = 24;

constexpr uint64_t chunk_header_bytes = 8; // identifier and size field
// A "fact" chunk is passed as these 12 bytes (its header and a sample count) unless its size
// field says 8 or more and no chunk identifier stands right after them.
constexpr size_t fact_chunk_bytes = 12;
constexpr uint32_t fact_sized_from = 8;
constexpr size_t chunk_identifier_bytes = 4;

// In the body of a "ds64" chunk: the 64-bit data size after the 64-bit RIFF size.
constexpr size_t ds64_data_size_at = 8;
constexpr size_t ds64_data_size_end = 16;

// The count bytes at offset, held in the block all at once, with the input moved past them;
// nullptr when the input ends first. Each structure is asked for whole, and the reader only
// ever asks again at or after the offset of the last call that had to read, so the block
// never has to go back to a byte it has let go.
const unsigned char *held(uint64_t offset, size_t count) {
    input_move_to(offset);
    const unsigned char *bytes;
    if (input_bytes(count, &bytes) < count) return nullptr;
    input_advance(count);
    return bytes;
}

// A 32-bit field, and the low byte of a 16-bit one, taken through frame_buffer.
uint32_t le32_field(const unsigned char *field) {
    std::memcpy(frame_buffer, field, 4);
    return read_le32();
}
uint8_t low_byte_field(const unsigned char *field) {
    std::memcpy(frame_buffer, field, 2);
    return frame_buffer[0];
}

[[noreturn]] void refuse() {
    fail_run(not_wave_message, "");
}

// RIFF header: little-endian RIFF (not RIFX), and the form type "WAVE".
bool read_form_type() {
    const unsigned char *header = held(0, form_type_at + 4);
    return header && le32_field(header) != riff_big_endian &&
           le32_field(header + form_type_at) == form_wave;
}

// Four bytes that can name a chunk: each a printable ASCII character.
bool chunk_identifier(const unsigned char *bytes) {
    for (size_t i = 0; i < chunk_identifier_bytes; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7e) return false;
    return true;
}

// Chunk header: identifier and size. Sets `next` to where the chunk after it starts, past the
// pad byte after an odd size. Positions are 64-bit, so no size can wrap into a step back.
bool read_chunk_header(uint64_t at, uint32_t &id, uint32_t &size, uint64_t &next) {
    const unsigned char *header = held(at, chunk_header_bytes);
    if (!header) return false;
    id = le32_field(header);
    size = le32_field(header + 4);
    next = at + chunk_header_bytes + size + (size & 1);
    return true;
}

// "ds64" chunk of RF64 and BW64: the RIFF size, the data size and the sample count, 64 bits
// each. Gives the data size, or 0 when the chunk is too short to hold it.
uint64_t read_ds64_data_size(uint64_t at, uint32_t size) {
    if (size < ds64_data_size_end) return 0;
    const unsigned char *body = held(at + chunk_header_bytes, ds64_data_size_end);
    if (!body) return 0;
    const unsigned char *field = body + ds64_data_size_at;
    return le32_field(field) | uint64_t{le32_field(field + 4)} << 32;
}

// The chunks from 12 on, up to the first "fmt " chunk, which may come after others (JUNK,
// bext, ds64). Sets `size` to that chunk's size field, and `long_data_size` to the data size
// of a ds64 chunk on the way. False when the file ends first.
bool find_format_chunk(uint64_t &at, uint32_t &size, uint64_t &long_data_size) {
    at = first_chunk_at;
    for (;;) {
        uint32_t id;
        uint64_t next;
        if (!read_chunk_header(at, id, size, next)) return false;
        if (id == chunk_format) return true;
        if (id == chunk_ds64) long_data_size = read_ds64_data_size(at, size);
        at = next;
    }
}

// "fmt " chunk: channel count, samples per second, bits per sample; of the 16-bit fields only
// the low byte counts. The fields are held with the chunk's header: the chunk after a short
// format chunk begins among them, and the input cannot go back for them. False when the file
// ends first.
bool read_format_fields(uint64_t at, wave_info &info) {
    const unsigned char *chunk = held(at, format_fields_end);
    if (!chunk) return false;
    info.channels = low_byte_field(chunk + channels_at);
    info.sample_rate = static_cast<int32_t>(le32_field(chunk + sample_rate_at));
    info.bits_per_sample = low_byte_field(chunk + bits_at);
    return true;
}

// Where the chunk after the format chunk starts. The RIFF rules put a pad byte after an odd
// size, and some writers leave it out: it is stepped over only where no chunk identifier
// stands right after the body and one stands after the pad byte.
uint64_t after_format_chunk(uint64_t at, uint32_t size) {
    const uint64_t end = at + chunk_header_bytes + size;
    if (size % 2 == 0) return end;
    const unsigned char *next = held(end, chunk_identifier_bytes + 1);
    return next && !chunk_identifier(next) && chunk_identifier(next + 1) ? end + 1 : end;
}

// "fact" chunk, right behind the format chunk: a sample count. Gives where the chunk after it
// starts: past its body by its size when that can be trusted, else 12 bytes on, as files whose
// "fact" size field says more than its body holds need.
uint64_t after_fact_chunk(uint64_t at, const unsigned char *fact) {
    const uint32_t size = le32_field(fact + 4);
    if (size >= fact_sized_from && !chunk_identifier(fact + fact_chunk_bytes))
        return at + chunk_header_bytes + size + (size & 1);
    return at + fact_chunk_bytes;
}

// The chunks after the format chunk: a "fact" chunk right behind it, then any chunks up to
// "data", each skipped whole. Returns the data chunk's size field with the input at its body,
// or false when the file ends before a data chunk.
bool find_data_chunk(uint64_t at, uint32_t &size) {
    // Only a "fact" chunk is waited for past its identifier: a live pipe may have sent the
    // data chunk's header alone so far, and that is all the run needs to go on.
    const unsigned char *first = held(at, chunk_identifier_bytes);
    const unsigned char *fact = first && le32_field(first) == chunk_fact
                                    ? held(at, fact_chunk_bytes + chunk_identifier_bytes)
                                    : nullptr;
    if (fact) at = after_fact_chunk(at, fact);
    for (;;) {
        uint32_t id;
        if (!read_chunk_header(at, id, size, at)) return false;
        if (id == chunk_data) return true;
    }
}

} // namespace

wave_info read_wave_header(FILE *input) {
    input_begin(input);
    wave_info info{};
    uint64_t format_at = 0, long_data_size = 0;
    uint32_t format_size = 0;
    // A file too short for the format fields is no more WAVE than a wrong form type.
    if (!read_form_type() || !find_format_chunk(format_at, format_size, long_data_size) ||
        !read_format_fields(format_at, info))
        refuse();
    // On the console (each line written as it is made) before the samples are waited for or
    // the output is opened.
    show_report(info.channels, info.sample_rate, info.bits_per_sample);
    uint32_t size = 0;
    if (find_data_chunk(after_format_chunk(format_at, format_size), size))
        info.data_size = size == size_not_given && long_data_size != 0 ? long_data_size : size;
    info.frame_size = frame_size_of(info.channels, info.bits_per_sample);
    return info;
}
