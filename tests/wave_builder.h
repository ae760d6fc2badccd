// WAVE files built for the tests, chunk by chunk.
#pragma once

#include "scratch.h"

#include <cstddef>
#include <cstdint>
#include <string>

// WAVE builder.
bytes le16(uint16_t value);
bytes le32(uint32_t value);
// A chunk whose size field is the body's length; an odd body gets its pad byte.
bytes chunk(const std::string &id, const bytes &body);
// A chunk with any size field in front of the body given, and no padding.
bytes chunk_sized(const std::string &id, uint32_t size_field, const bytes &body);
// A "fmt " chunk: a PCM body of 16 bytes, lengthened with zeros to body_size.
bytes format_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t body_size = 16);
// "RIFF", its size, the form type, then the chunks.
bytes riff(const bytes &chunks, const std::string &form = "WAVE");
// The common case: a canonical header and a data chunk.
bytes simple_wave(uint16_t channels, uint32_t rate, uint16_t bits, const bytes &samples);

// Bytes 0, 1, 2 ... count - 1, each taken mod 256, offset by first.
bytes ramp(size_t count, unsigned first = 0);
