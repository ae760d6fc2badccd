// Line kernels: the text of 17 values at a time, in plain C++ and in SSSE3.
//
// One line of 1-byte values, 52 bytes from 17 input bytes; value k at 3k:
//   80,81,82,83,84,85,86,87,88,89,8a,8b,8c,8d,8e,8f,90\r\n
// One line of 2-byte values, 86 bytes from 34 input bytes; value k at 5k:
//   3412,feff,00a5,...(16 values with ",")...,0102\r\n
// SSSE3: 16 input bytes split into nibbles, pshufb turns each into its digit, and the high and
// low digits interleaved give 32 digits in text order. Each 16-byte piece of the line's first
// 16 values is gathered from at most two such digit vectors by pshufb, with the commas ORed
// into the gaps. The 17th value and its CR LF are stored as words, as in the plain kernel.
#include "line_kernels.h"

#include "text_basics.h"

#include <cstdint>
#include <cstring>

#if PCMLIST_SIMD && (defined(__x86_64__) || defined(__i386__))
#define LINE_KERNEL_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

// A line holds 17 values: 16 followed by "," and the 17th by the line end.
constexpr unsigned values_per_line = 17;
constexpr unsigned commas_per_line = values_per_line - 1;

// Value text is put together in little-endian words: a byte's two digits in the low half,
// the separator after the value in the high half, so that a value's end is one store. A
// big-endian machine stores the same bytes one at a time instead.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian = false;
#else
constexpr bool little_endian = true;
#endif

constexpr char digits[] = "0123456789abcdef";

// What follows a value, placed after its digits: a comma, or the line end after the 17th.
constexpr uint32_t comma_after = uint32_t{','} << 16;
constexpr uint32_t line_end_after = uint32_t{CRLF[0]} << 16 | uint32_t{CRLF[1]} << 24;

// Two lower-case hex digits for each byte value, the first in the low byte; the same with
// the comma after them, so that most values end in one load and one store; and that again
// two bytes up, where it follows the first byte of a two-byte value.
struct hex_digits {
    uint16_t pair[256];
    uint32_t with_comma[256];
    uint64_t second_with_comma[256];
};
constexpr hex_digits make_hex_digits() {
    hex_digits table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        table.pair[byte] = static_cast<uint16_t>(digits[byte >> 4] | digits[byte & 15] << 8);
        table.with_comma[byte] = table.pair[byte] | comma_after;
        table.second_with_comma[byte] = uint64_t{table.with_comma[byte]} << 16;
    }
    return table;
}
constexpr hex_digits hex = make_hex_digits();

// A value's text and what follows it; the store reaches one byte past a comma.
template <unsigned width>
inline void put_value(const unsigned char *value, char *at, uint32_t after) {
    if (!little_endian) {
        for (unsigned i = 0; i < width; ++i, at += 2) {
            at[0] = digits[value[i] >> 4];
            at[1] = digits[value[i] & 15];
        }
        at[0] = static_cast<char>(after >> 16 & 0xff);
        at[1] = static_cast<char>(after >> 24);
        return;
    }
    if (width == 2) {
        std::memcpy(at, &hex.pair[value[0]], 2);
        at += 2;
    }
    const uint32_t text = hex.pair[value[width - 1]] | after;
    std::memcpy(at, &text, 4);
}

// A value's text and its comma in the low bytes of a word (5 bytes of 8 for two-byte values,
// 3 of 4 for one-byte values).
template <unsigned width> inline uint64_t text_and_comma(const unsigned char *value) {
    if (width == 1) return hex.with_comma[value[0]];
    return hex.pair[value[0]] | hex.second_with_comma[value[1]];
}

// A value's digits and its comma; a line's values and the second byte of its CR LF.
constexpr unsigned value_stride(unsigned width) {
    return 2 * width + 1;
}
constexpr unsigned line_bytes(unsigned width) {
    return values_per_line * value_stride(width) + 1;
}

// The 17th value of the line that starts at in and out, and the line end after it.
template <unsigned width> inline void end_line(const unsigned char *in, char *out) {
    put_value<width>(in + commas_per_line * width, out + commas_per_line * value_stride(width),
                     line_end_after);
}

// Values one at a time, for the parts of a run that are not whole lines.
template <unsigned width>
char *plain_values(const unsigned char *in, size_t count, unsigned &on_line, char *out) {
    for (; count > 0; --count, in += width) {
        const bool line_ends = on_line == commas_per_line;
        put_value<width>(in, out, line_ends ? line_end_after : comma_after);
        out += value_stride(width) + line_ends;
        on_line = line_ends ? 0 : on_line + 1;
    }
    return out;
}

// Each store writes 8 bytes, two one-byte values or one two-byte value, the bytes past them
// rewritten by the next store: half the stores of one a value, for one-byte values.
template <unsigned width> char *plain_lines(const unsigned char *in, size_t lines, char *out) {
    constexpr unsigned per_store = width == 1 ? 2 : 1;
    for (; lines > 0; --lines, in += values_per_line * width, out += line_bytes(width)) {
        if (little_endian) {
            for (unsigned k = 0; k < commas_per_line; k += per_store) {
                uint64_t text = text_and_comma<width>(in + k * width);
                if (per_store == 2) text |= text_and_comma<width>(in + (k + 1) * width) << 24;
                std::memcpy(out + k * value_stride(width), &text, 8);
            }
        } else {
            for (unsigned k = 0; k < commas_per_line; ++k)
                put_value<width>(in + k * width, out + k * value_stride(width), comma_after);
        }
        end_line<width>(in, out);
    }
    return out;
}

#ifdef LINE_KERNEL_SSSE3

// Where each of the 16-byte pieces of a line's first 16 values takes its bytes from: lanes of
// the digit vector `first` and of the one after it (0x80 makes pshufb give 0), and commas.
template <unsigned width> struct line_shuffle {
    static constexpr unsigned pieces = value_stride(width); // 16 values * stride / 16 bytes
    static constexpr unsigned digit_vectors = 2 * width;    // 16 values * 2 * width / 16
    unsigned first[pieces];
    unsigned char from_first[pieces][16];
    unsigned char from_second[pieces][16];
    unsigned char commas[pieces][16];
    bool fits = true; // false if a piece would need a third vector
};

template <unsigned width> constexpr line_shuffle<width> make_line_shuffle() {
    line_shuffle<width> table{};
    for (unsigned piece = 0; piece < table.pieces; ++piece) {
        // A piece that draws on the last vector alone still names a pair of vectors that exist.
        const unsigned first_digit = piece * 16 / value_stride(width) * 2 * width;
        table.first[piece] =
            first_digit / 16 < table.digit_vectors - 1 ? first_digit / 16 : table.digit_vectors - 2;
        for (unsigned lane = 0; lane < 16; ++lane) {
            const unsigned at = piece * 16 + lane;
            const unsigned value = at / value_stride(width), place = at % value_stride(width);
            table.from_first[piece][lane] = table.from_second[piece][lane] = 0x80;
            if (place == 2 * width) {
                table.commas[piece][lane] = ',';
                continue;
            }
            const unsigned digit = value * 2 * width + place;
            if (digit / 16 == table.first[piece])
                table.from_first[piece][lane] = static_cast<unsigned char>(digit % 16);
            else if (digit / 16 == table.first[piece] + 1)
                table.from_second[piece][lane] = static_cast<unsigned char>(digit % 16);
            else
                table.fits = false;
        }
    }
    return table;
}

template <unsigned width> constexpr line_shuffle<width> shuffle = make_line_shuffle<width>();
static_assert(shuffle<1>.fits && shuffle<2>.fits, "each piece of a line spans two digit vectors");

// i386 has no SSE at all by default: every helper the kernel inlines needs the target too.
__attribute__((target("ssse3"))) __m128i load(const void *at) {
    return _mm_loadu_si128(static_cast<const __m128i *>(at));
}

template <unsigned width>
__attribute__((target("ssse3"))) char *ssse3_lines(const unsigned char *in, size_t lines,
                                                   char *out) {
    constexpr const line_shuffle<width> &table = shuffle<width>;
    const __m128i digit_of = load(digits);
    const __m128i low_nibble = _mm_set1_epi8(0x0f);
    for (; lines > 0; --lines, in += values_per_line * width, out += line_bytes(width)) {
        __m128i text[table.digit_vectors];
        for (unsigned v = 0; v < width; ++v) {
            const __m128i bytes = load(in + 16 * v);
            const __m128i high =
                _mm_shuffle_epi8(digit_of, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
            const __m128i low = _mm_shuffle_epi8(digit_of, _mm_and_si128(bytes, low_nibble));
            text[2 * v] = _mm_unpacklo_epi8(high, low);
            text[2 * v + 1] = _mm_unpackhi_epi8(high, low);
        }
        for (unsigned piece = 0; piece < table.pieces; ++piece) {
            const unsigned first = table.first[piece];
            const __m128i gathered =
                _mm_or_si128(_mm_shuffle_epi8(text[first], load(table.from_first[piece])),
                             _mm_shuffle_epi8(text[first + 1], load(table.from_second[piece])));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * piece),
                             _mm_or_si128(gathered, load(table.commas[piece])));
        }
        end_line<width>(in, out);
    }
    return out;
}

#endif

template <unsigned width>
char *values(line_kernel kernel, const unsigned char *in, size_t count, unsigned &on_line,
             char *out) {
    if (on_line != 0) {
        const size_t head = count < values_per_line - on_line ? count : values_per_line - on_line;
        out = plain_values<width>(in, head, on_line, out);
        in += head * width;
        count -= head;
    }
    const size_t lines = count / values_per_line;
#ifdef LINE_KERNEL_SSSE3
    if (kernel == line_kernel::ssse3)
        out = ssse3_lines<width>(in, lines, out);
    else
#endif
        out = plain_lines<width>(in, lines, out);
    (void)kernel;
    in += lines * values_per_line * width;
    return plain_values<width>(in, count % values_per_line, on_line, out);
}

} // namespace

uint64_t value_text_length(uint64_t count, unsigned value_bytes) {
    return count * value_stride(value_bytes) + count / values_per_line; // and a CR a line
}

line_kernel best_line_kernel() {
#ifdef LINE_KERNEL_SSSE3
    if (__builtin_cpu_supports("ssse3")) return line_kernel::ssse3;
#endif
    return line_kernel::plain;
}

char *byte_values(line_kernel kernel, const unsigned char *in, size_t count, unsigned &on_line,
                  char *out) {
    return values<1>(kernel, in, count, on_line, out);
}

char *pair_values(line_kernel kernel, const unsigned char *in, size_t count, unsigned &on_line,
                  char *out) {
    return values<2>(kernel, in, count, on_line, out);
}
