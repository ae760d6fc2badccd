// The WAVE builder: little-endian fields, chunks and RIFF forms.
#include "wave_builder.h"

// Builds WAVE files as byte strings from the inside out: little-endian fields are joined into
// chunks, and riff puts the form header in front of them. Size fields follow the bytes given,
// except where a caller passes its own to chunk_sized.
bytes le16(uint16_t value) {
    return bytes{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

bytes le32(uint32_t value) {
    return le16(value & 0xffff) + le16(value >> 16);
}

bytes chunk_sized(const std::string &id, uint32_t size_field, const bytes &body) {
    return id + le32(size_field) + body;
}

bytes chunk(const std::string &id, const bytes &body) {
    bytes padded = body;
    if (body.size() % 2) padded += '\0';
    // The size field leaves the pad out: "abc" is stored as 4 bytes with size 3.
    return chunk_sized(id, static_cast<uint32_t>(body.size()), padded);
}

bytes format_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t body_size) {
    // Only the low bytes count: channels 0x0101 and bits 0x0110 give 1 * (16 / 8) = 2.
    uint16_t align = static_cast<uint16_t>((channels & 0xff) * ((bits & 0xff) / 8));
    bytes body =
        le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
    body.resize(body_size, '\0');
    return chunk_sized("fmt ", body_size, body);
}

bytes riff(const bytes &chunks, const std::string &form) {
    // The 4 counts the form type, which the RIFF size covers along with the chunks.
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
}

bytes simple_wave(uint16_t channels, uint32_t rate, uint16_t bits, const bytes &samples) {
    return riff(format_chunk(channels, rate, bits) + chunk("data", samples));
}

bytes ramp(size_t count, unsigned first) {
    bytes out(count, '\0');
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<char>((first + i) & 0xff);
    return out;
}
