// The output text: the header line, the value formats, seventeen values to a line, the
// frame walk at the ends of the data, and the layouts that get no values.
#include "../src/forward_input.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct text_case {
    const char *name;
    bytes file;
    bytes output;
};

void PrintTo(const text_case &c, std::ostream *os) {
    *os << c.name;
}

class TextCase : public ::testing::TestWithParam<text_case> {};

TEST_P(TextCase, OutputBytes) {
    const text_case &c = GetParam();
    const conversion done = convert(c.file);
    EXPECT_EQ(done.run.status, 0);
    EXPECT_EQ(done.output, c.output);
}

const bytes fmt_mono8 = format_chunk(1, 8000, 8);
const bytes fmt_mono16 = format_chunk(1, 8000, 16);

// Written out by hand, so that the helper that builds the other expectations is checked too.
INSTANTIATE_TEST_SUITE_P(
    Literal, TextCase,
    ::testing::Values(text_case{"twenty samples", simple_wave(1, 8000, 8, ramp(20, 0x80)),
                                "/*\x8e\xfc\x94\x67\x90\x94"
                                "8000\x81\x40"
                                "8bit 1ch*/\r\n"
                                "80,81,82,83,84,85,86,87,88,89,8a,8b,8c,8d,8e,8f,90\r\n"
                                "91,92,93,"},
                      text_case{"16-bit values low byte first",
                                simple_wave(1, 22050, 16, "\x34\x12\xfe\xff\x00\xa5"s),
                                "/*\x8e\xfc\x94\x67\x90\x94"
                                "22050\x81\x40"
                                "16bit 1ch*/\r\n"
                                "3412,feff,00a5,"},
                      text_case{"stereo 8-bit, left then right",
                                simple_wave(2, 8000, 8, "\x01\xf2\x03\xf4"),
                                "/*\x8e\xfc\x94\x67\x90\x94"
                                "8000\x81\x40"
                                "8bit 2ch*/\r\n"
                                "01,f2,03,f4,"},
                      text_case{"stereo 16-bit, left then right",
                                simple_wave(2, 48000, 16, "\x01\x02\x03\x04\xa0\xb0\xc0\xd0"),
                                "/*\x8e\xfc\x94\x67\x90\x94"
                                "48000\x81\x40"
                                "16bit 2ch*/\r\n"
                                "0102,0304,a0b0,c0d0,"}),
    case_name<text_case>);

text_case mono8(const char *name, size_t count) {
    bytes samples = ramp(count, 7);
    return {name, simple_wave(1, 8000, 8, samples), header_line(8000, 8, 1) + values(samples, 1)};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TextCase,
    ::testing::Values(mono8("no samples", 0), mono8("one sample", 1), mono8("sixteen samples", 16),
                      // A full line ends in CR LF with nothing after it.
                      mono8("seventeen samples", 17), mono8("eighteen samples", 18),
                      mono8("two full lines", 34), mono8("many lines", 10000),
                      // Three blocks of input and more, two of text.
                      mono8("past three input blocks", 3 * input_block_size + 5)),
    case_name<text_case>);

// Both channels share one count, so a frame can straddle two lines.
text_case stereo(const char *name, uint16_t bits, size_t frames) {
    bytes samples = ramp(frames * 2 * (bits / 8), 0x41);
    return {name, simple_wave(2, 32000, bits, samples),
            header_line(32000, bits, 2) + values(samples, bits / 8)};
}

// Samples from offset 54, past a 2-byte chunk: every edge of the reader's block cuts a frame.
text_case stereo16_across_block_edges() {
    const bytes samples = ramp(input_block_size + 4000, 3);
    return {"stereo16 frames across the block edges",
            riff(format_chunk(2, 8000, 16) + chunk("JUNK", "jk") + chunk("data", samples)),
            header_line(8000, 16, 2) + values(samples, 2)};
}

INSTANTIATE_TEST_SUITE_P(Stereo, TextCase,
                         ::testing::Values(stereo("stereo8 nine frames", 8, 9),
                                           stereo("stereo8 many frames", 8, 5000),
                                           stereo("stereo16 nine frames", 16, 9),
                                           stereo("stereo16 many frames", 16, 5000),
                                           stereo16_across_block_edges()),
                         case_name<text_case>);

// The last frame may run past the data chunk into what follows it in the file, but never
// past the end of the file: a frame the file cuts short is not written.
INSTANTIATE_TEST_SUITE_P(
    Ends, TextCase,
    ::testing::Values(
        text_case{"16-bit data of 5 bytes takes the next byte",
                  riff(fmt_mono16 + chunk_sized("data", 5, "\x01\x02\x03\x04\x05") + "\x99junk"),
                  header_line(8000, 16, 1) + "0102,0304,0599,"},
        text_case{"16-bit data of 5 bytes at the end of the file",
                  riff(fmt_mono16 + chunk_sized("data", 5, "\x01\x02\x03\x04\x05")),
                  header_line(8000, 16, 1) + "0102,0304,"},
        text_case{"data claims more than the file holds",
                  riff(fmt_mono8 + chunk_sized("data", 100, "\xaa\xbb\xcc")),
                  header_line(8000, 8, 1) + "aa,bb,cc,"},
        text_case{"data claims 0xFFFFFFFF",
                  riff(fmt_mono16 + chunk_sized("data", 0xffffffff, "\xaa\xbb\xcc")),
                  header_line(8000, 16, 1) + "aabb,"},
        text_case{
            "stereo16 frame cut by the end of the file",
            riff(format_chunk(2, 8000, 16) + chunk_sized("data", 8, "\x01\x02\x03\x04\x05\x06")),
            header_line(8000, 16, 2) + "0102,0304,"},
        text_case{"data stops before the bytes after it",
                  riff(fmt_mono8 + chunk_sized("data", 2, "\x10\x20") + chunk("LIST", "abcd")),
                  header_line(8000, 8, 1) + "10,20,"}),
    case_name<text_case>);

// Layouts without an emitter: the header line alone, whatever the data holds.
text_case silent(const char *name, uint16_t channels, uint16_t bits) {
    return {name, simple_wave(channels, 44100, bits, ramp(96)),
            header_line(44100, bits & 0xff, channels & 0xff)};
}

INSTANTIATE_TEST_SUITE_P(
    NoEmitter, TextCase,
    ::testing::Values(silent("mono 24-bit", 1, 24), silent("mono 32-bit", 1, 32),
                      silent("stereo 24-bit", 2, 24), silent("three channels of 16 bits", 3, 16),
                      silent("eight channels of 32 bits", 8, 32), silent("mono 4-bit", 1, 4),
                      silent("no channels", 0, 8), silent("mono 12-bit", 1, 12),
                      silent("width byte 0", 1, 0x0100)),
    case_name<text_case>);

} // namespace
