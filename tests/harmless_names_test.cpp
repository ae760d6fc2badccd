// The harmless-name rule and its UTF-8 decoder on their own, in-process and exhaustively: every
// code point, and every sequence of up to three bytes (four, with the last byte two ways).
#include "../src/harmless_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The well-formed UTF-8 sequences as the Unicode standard tabulates them (its table 3-7): the
// length of the one `bytes` starts with, or 0.
size_t well_formed_length(const unsigned char *b, size_t left) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    if (b[0] <= 0x7f) return 1;
    if (in(b[0], 0xc2, 0xdf)) return left >= 2 && in(b[1], 0x80, 0xbf) ? 2 : 0;
    if (in(b[0], 0xe0, 0xef)) {
        const unsigned lo = b[0] == 0xe0 ? 0xa0 : 0x80, hi = b[0] == 0xed ? 0x9f : 0xbf;
        return left >= 3 && in(b[1], lo, hi) && in(b[2], 0x80, 0xbf) ? 3 : 0;
    }
    if (in(b[0], 0xf0, 0xf4)) {
        const unsigned lo = b[0] == 0xf0 ? 0x90 : 0x80, hi = b[0] == 0xf4 ? 0x8f : 0xbf;
        return left >= 4 && in(b[1], lo, hi) && in(b[2], 0x80, 0xbf) && in(b[3], 0x80, 0xbf) ? 4
                                                                                             : 0;
    }
    return 0;
}

size_t encode(uint32_t code, unsigned char *out) {
    if (code < 0x80) {
        out[0] = static_cast<unsigned char>(code);
        return 1;
    }
    const size_t length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    for (size_t at = length - 1; at > 0; --at, code >>= 6)
        out[at] = static_cast<unsigned char>(0x80 | (code & 0x3f));
    const unsigned lead[] = {0, 0, 0xc0, 0xe0, 0xf0};
    out[0] = static_cast<unsigned char>(lead[length] | code);
    return length;
}

// Every code point encoded decodes to itself, but the surrogates, which are no characters;
// each cut short by one byte or more is refused.
TEST(HarmlessNames, EveryCodePointDecodes) {
    for (uint32_t code = 0; code <= 0x10ffff; ++code) {
        unsigned char bytes[4];
        const size_t length = encode(code, bytes);
        uint32_t decoded = 0xffffffff;
        const size_t got = utf8_character(bytes, length, decoded);
        if (code >= 0xd800 && code <= 0xdfff) {
            ASSERT_EQ(got, 0u) << std::hex << code;
            continue;
        }
        ASSERT_EQ(got, length) << std::hex << code;
        ASSERT_EQ(decoded, code);
        for (size_t left = 1; left < length; ++left)
            ASSERT_EQ(utf8_character(bytes, left, decoded), 0u) << std::hex << code;
    }
}

// Every sequence of one to three bytes, and of four with the last a continuation byte or not,
// is taken exactly where the standard's table says it is well formed: overlong forms (C0 80,
// E0 80 80, F0 80 80 80), surrogates (ED A0 80), and what lies past U+10FFFF (F4 90 80 80) are
// refused, with the length the table gives otherwise.
TEST(HarmlessNames, EveryShortSequenceAsTheStandardTabulates) {
    unsigned char b[4];
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned third = 0; third < 256; ++third)
                for (const unsigned fourth : {0x80u, 0xbfu, 0x41u}) {
                    b[0] = static_cast<unsigned char>(first);
                    b[1] = static_cast<unsigned char>(second);
                    b[2] = static_cast<unsigned char>(third);
                    b[3] = static_cast<unsigned char>(fourth);
                    uint32_t code = 0;
                    const size_t length = utf8_character(b, 4, code);
                    ASSERT_EQ(length, well_formed_length(b, 4))
                        << std::hex << first << " " << second << " " << third << " " << fourth;
                }
}

// The characters that would steer, reorder, break or hide in a line are refused, each of them;
// every other character of the planes names are written in is kept (the rule leaves the
// locale's own printable test to say what else a terminal cannot show).
TEST(HarmlessNames, TheCharactersRefused) {
    std::vector<uint32_t> refused = {0x7f, 0x061c, 0x200b, 0x200e, 0x200f, 0xfeff};
    for (uint32_t code = 0; code < 0x20; ++code)
        refused.push_back(code);
    for (uint32_t code = 0x80; code <= 0x9f; ++code)
        refused.push_back(code);
    for (uint32_t code = 0x2028; code <= 0x202e; ++code)
        refused.push_back(code);
    for (uint32_t code = 0x2066; code <= 0x2069; ++code)
        refused.push_back(code);
    std::vector<bool> is_refused(0x110000, false);
    for (uint32_t code : refused) {
        EXPECT_FALSE(harmless_character(code)) << std::hex << code;
        is_refused[code] = true;
    }
    for (uint32_t code = 0; code <= 0x10ffff; ++code)
        if (!is_refused[code]) {
            ASSERT_TRUE(harmless_character(code)) << std::hex << code;
        }
}

// Piped, a name keeps every byte but the C0 controls and DEL: the bytes of a Shift_JIS name,
// whose second bytes run from 0x40 to 0xFC, and of a UTF-8 one all stay.
TEST(HarmlessNames, PipedBytes) {
    for (unsigned byte = 0; byte < 256; ++byte)
        EXPECT_EQ(harmless_piped_byte(static_cast<unsigned char>(byte)),
                  byte >= 0x20 && byte != 0x7f)
            << byte;
}

} // namespace
