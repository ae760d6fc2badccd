// Reading the WAVE header: the report lines, the refusals, and finding the sample data in
// every layout the tool knows.
#include "../src/forward_input.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct header_case {
    const char *name;
    bytes file;
    bytes console; // the whole console text
    int status;
    bool makes_output;
    bytes output; // when makes_output
};

void PrintTo(const header_case &c, std::ostream *os) {
    *os << c.name;
}

class HeaderCase : public ::testing::TestWithParam<header_case> {};

TEST_P(HeaderCase, ConsoleStatusAndOutput) {
    const header_case &c = GetParam();
    const conversion done = convert(c.file);
    EXPECT_EQ(done.run.status, c.status);
    EXPECT_EQ(done.run.console, c.console);
    ASSERT_EQ(done.made, c.makes_output);
    EXPECT_EQ(done.output, c.output);
}

header_case refused(const char *name, const bytes &file) {
    return {name, file, sjis_not_wave, 1, false, ""};
}

const bytes tone = ramp(40, 0x10);

header_case converts(const char *name, const bytes &file, bytes samples = tone) {
    return {name, file, report(1, 8000, 8), 0, true, header_line(8000, 8, 1) + values(samples, 1)};
}

const bytes fmt16 = format_chunk(1, 8000, 8);
const bytes data = chunk("data", tone);
const bytes canonical = riff(fmt16 + data);

// A file cut to its first n bytes.
bytes first(size_t n, const bytes &file) {
    return file.substr(0, n);
}

// The canonical file with one field overwritten.
bytes patched(size_t at, const bytes &field) {
    bytes file = canonical;
    return file.replace(at, field.size(), field);
}

bytes format_size_back_to_riff() {
    bytes file = patched(16, le32(0xffffffec));
    return file.replace(4, 4, le32(28));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HeaderCase,
    ::testing::Values(refused("empty file", ""), refused("eleven bytes", first(11, canonical)),
                      refused("form type in lower case", patched(8, "wave")),
                      refused("RIFF of another form", patched(8, "AVI ")),
                      // Big-endian RIFF: every number in it would be read the wrong way round.
                      refused("RIFX", patched(0, "RIFX")),
                      // The fixed fields end at offset 36; a shorter file has none to report.
                      refused("thirty-five bytes", first(35, canonical)),
                      refused("cut inside the channel count", first(23, canonical))),
    case_name<header_case>);

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderCase,
    ::testing::Values(
        converts("canonical 44-byte header", canonical),
        converts("format chunk of 18 bytes", riff(format_chunk(1, 8000, 8, 18) + data)),
        converts("format chunk of 20 bytes", riff(format_chunk(1, 8000, 8, 20) + data)),
        converts("format 16, fact", riff(fmt16 + chunk("fact", le32(40)) + data)),
        converts("format 18, fact",
                 riff(format_chunk(1, 8000, 8, 18) + chunk("fact", le32(40)) + data)),
        converts("format 20, fact",
                 riff(format_chunk(1, 8000, 8, 20) + chunk("fact", le32(40)) + data)),
        // A size field that says more than the 4-byte body it has: a chunk identifier follows
        // the first 12 bytes, so "fact" is passed as those 12.
        converts("fact with a wrong size field",
                 riff(fmt16 + chunk_sized("fact", 200, le32(40)) + data)),
        converts("fact of 8 bytes whose size holds only 4",
                 riff(fmt16 + chunk_sized("fact", 8, le32(40)) + data)),
        converts("LIST before data",
                 riff(fmt16 + chunk("LIST", "INFOISFT\x04\0\0\0pcm\0"s) + data)),
        converts("odd chunk and its pad byte", riff(fmt16 + chunk("junk", "abc") + data)),
        converts("fact, then other chunks", riff(fmt16 + chunk("fact", le32(40)) +
                                                 chunk("LIST", "x") + chunk("cue ", "") + data)),
        // Only "fact" is passed without its size: a chunk of 12 bytes in all is not skipped blind.
        converts("odd format chunk size is not rounded up",
                 riff(chunk_sized("fmt ", 17, format_chunk(1, 8000, 8).substr(8) + "x") + data)),
        converts("data bigger than the file", riff(fmt16 + chunk_sized("data", 1000, tone))),
        converts("data size 0xFFFFFFFF on a small file",
                 riff(fmt16 + chunk_sized("data", 0xffffffff, tone))),
        converts("no data chunk", riff(fmt16 + chunk("LIST", "abcd")), ""),
        converts("nothing after the format chunk", riff(fmt16), ""),
        converts("thirty-six bytes", first(36, canonical), ""),
        converts("data chunk header cut short", first(42, canonical), ""),
        // Sizes near 4 GiB move forward past the end of the file, never back.
        converts("chunk size 0xFFFFFFF8", riff(fmt16 + chunk_sized("junk", 0xfffffff8, "") + data),
                 ""),
        converts("chunk size 0xFFFFFFFF", riff(fmt16 + chunk_sized("junk", 0xffffffff, "") + data),
                 ""),
        // Read as a signed offset, this size would lead back to the RIFF header at 0, whose
        // size field of 28 would then lead on to the data chunk.
        converts("format size 0xFFFFFFEC", format_size_back_to_riff(), "")),
    case_name<header_case>);

// A format chunk of 17 or 19 bytes (a PCM body and cbSize, then a byte or three of
// extension), with or without the pad byte the RIFF rules put after an odd size.
bytes odd_format(uint32_t size, const bytes &pad) {
    return format_chunk(1, 8000, 8, size) + pad;
}
const bytes fact = chunk("fact", le32(40));

// The chunks after an odd-sized format chunk are found with its pad byte and without; a
// "fact" chunk after the format chunk is passed by its size where that size can be trusted.
INSTANTIATE_TEST_SUITE_P(
    OddFormatAndFact, HeaderCase,
    ::testing::Values(
        converts("format 17, zero pad, data", riff(odd_format(17, "\0"s) + data)),
        converts("format 17, pad 0xFF, data", riff(odd_format(17, "\xff"s) + data)),
        converts("format 19, zero pad, LIST, data",
                 riff(odd_format(19, "\0"s) + chunk("LIST", "INFO") + data)),
        converts("format 17, zero pad, fact, data", riff(odd_format(17, "\0"s) + fact + data)),
        converts("format 19, no pad, LIST, data",
                 riff(odd_format(19, "") + chunk("LIST", "INFO") + data)),
        converts("format 17, no pad, fact, data", riff(odd_format(17, "") + fact + data)),
        // No identifier right after the body, and none after the byte where a pad would be
        // either: no pad byte to step over.
        converts("format 17, no pad, unprintable chunk, data",
                 riff(odd_format(17, "") + chunk("\x01\x02\x03\x04", "abcd") + data)),
        // A space is printable: "cue " is an identifier after the pad byte.
        converts("format 17, zero pad, cue, data",
                 riff(odd_format(17, "\0"s) + chunk("cue ", le32(0)) + data)),
        converts("fact of 8 bytes, then data",
                 riff(fmt16 + chunk("fact", le32(40) + le32(0)) + data)),
        converts("fact of 9 bytes and its pad, LIST, data",
                 riff(fmt16 + chunk("fact", le32(40) + "\0\0\0\0\0"s) + chunk("LIST", "x") + data)),
        converts("format 17, zero pad, fact of 8, data",
                 riff(odd_format(17, "\0"s) + chunk("fact", le32(40) + le32(0)) + data)),
        // The bytes after the first 12 of a "fact" of 8 read "data": taken for the data chunk,
        // whose size field is then the 4 bytes after them.
        converts("fact of 8 whose second word reads data",
                 riff(fmt16 + chunk("fact", le32(40) + "data") + le32(6) + tone),
                 tone.substr(0, 6))),
    case_name<header_case>);

// A "ds64" chunk: RIFF size, data size and sample count, 64 bits each, then a table length
// of 0; cut to `body_size` bytes.
bytes ds64(uint64_t data_size, size_t body_size = 28) {
    bytes body = le32(0xffffffff) + le32(0) + le32(uint32_t(data_size)) +
                 le32(uint32_t(data_size >> 32)) + le32(0) + le32(0) + le32(0);
    return chunk("ds64", body.substr(0, body_size));
}

// An RF64 (or BW64) file: the sizes past 4 GiB stand in a "ds64" chunk ahead of "fmt ", and
// the 32-bit size fields say 0xFFFFFFFF.
bytes rf64_file(const bytes &chunks, const std::string &id = "RF64") {
    return riff(chunks).replace(0, 8, id + le32(0xffffffff));
}
bytes rf64(const bytes &samples) {
    return rf64_file(ds64(0) + fmt16 + chunk_sized("data", 0xffffffff, samples));
}

// A format chunk whose size field says 4: the chunk after it starts at 24, in the rate field,
// which spells "data"; the byte rate is then that chunk's size and the last 4 format bytes
// are its samples.
bytes data_among_format_fields() {
    bytes file = canonical;
    file.replace(16, 4, le32(4));
    file.replace(24, 4, "data");
    file.replace(28, 4, le32(4));
    return file.replace(32, 4, "\x01\x00\x08\x00"s);
}

// Tools that put other chunks first, and files whose format chunk is missing or misplaced.
const bytes junk28 = chunk("JUNK", bytes(28, '\0'));
INSTANTIATE_TEST_SUITE_P(
    FormatChunk, HeaderCase,
    ::testing::Values(
        converts("JUNK before the format chunk", riff(junk28 + fmt16 + data)),
        converts("RF64 with ds64 before the format chunk", rf64(tone)),
        converts("odd bext and its pad byte, then fmt, LIST, data",
                 riff(chunk("bext", "odd") + fmt16 + chunk("LIST", "INFO") + data)),
        refused("no format chunk", riff(chunk("LIST", "INFO") + data)),
        refused("a damaged identifier at 12", patched(12, "fmX ")),
        // The walk to "data" starts where the format chunk ends: nothing comes after it here.
        converts("format chunk after the data", riff(data + fmt16), ""),
        refused("cut inside the fields of a format chunk after JUNK",
                first(12 + junk28.size() + 23, riff(junk28 + fmt16 + data))),
        // The fields stand where a 16-byte body has them, whatever the size field says.
        converts("format chunk at 12 whose size field says 2", patched(16, le32(2)), ""),
        header_case{"a data chunk among the format fields", data_among_format_fields(),
                    report(1, 0x61746164, 8), 0, true,
                    header_line(0x61746164, 8, 1) + "01,00,08,00,"}),
    case_name<header_case>);

// The data size of a ds64 chunk stands for a data size field of 0xFFFFFFFF; a ds64 of 0 (as a
// tool streaming to a pipe writes) or one too short to hold it changes nothing.
const bytes fmt_mono16 = format_chunk(1, 8000, 16);
const bytes ixml = chunk("iXML", "<BWFXML>x</BWFXML>");
header_case converts16(const char *name, const bytes &file, const bytes &samples) {
    return {name, file, report(1, 8000, 16),
            0,    true, header_line(8000, 16, 1) + values(samples, 2)};
}
INSTANTIATE_TEST_SUITE_P(
    Ds64, HeaderCase,
    ::testing::Values(
        converts("ds64 size, then an iXML chunk",
                 rf64_file(ds64(40) + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml)),
        converts("ds64 of 0 as streamed: to the end of the input",
                 rf64_file(ds64(0) + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml),
                 tone + ixml),
        // 41 bytes: 21 frames, the last taking the pad byte after the data.
        converts16("odd ds64 size for 16-bit samples",
                   rf64_file(ds64(41) + fmt_mono16 +
                             chunk_sized("data", 0xffffffff, tone + "\x7f"s + '\0') + ixml),
                   tone + "\x7f"s + '\0'),
        converts("ds64 size beyond the end of the file",
                 rf64_file(ds64(1000) + fmt16 + chunk_sized("data", 0xffffffff, tone))),
        converts("a real 32-bit size beside a ds64",
                 rf64_file(ds64(40) + fmt16 + chunk_sized("data", 20, tone) + ixml),
                 tone.substr(0, 20)),
        converts("BW64 with JUNK between ds64 and the format chunk",
                 rf64_file(ds64(40) + junk28 + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml,
                           "BW64")),
        converts("a ds64 too short for the data size",
                 rf64_file(ds64(40, 12) + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml),
                 tone + ixml),
        converts("a ds64 of 15 bytes, one short of the data size",
                 rf64_file(ds64(40, 15) + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml),
                 tone + ixml),
        converts("a ds64 of 16 bytes, the data size its last",
                 rf64_file(ds64(40, 16) + fmt16 + chunk_sized("data", 0xffffffff, tone) + ixml)),
        // Past 4 GiB the size must stay 64-bit on a 32-bit machine too, or this small file
        // would stop at 40 bytes: everything after the data chunk's header is taken.
        converts("ds64 size past 4 GiB on a small file",
                 rf64_file(ds64((uint64_t{1} << 32) + 40) + fmt16 +
                           chunk_sized("data", 0xffffffff, tone) + ixml),
                 tone + ixml)),
    case_name<header_case>);

// Every header read gives the same result wherever it falls against the reader's block: each
// structure in turn is moved across the block's edge one byte at a time, by the size of a
// chunk ahead of it. Every run is also made through a pipe (see run_pcmlist).
TEST(BlockEdge, HeaderReadsAcrossTheEdge) {
    const size_t edge = input_block_size;
    for (size_t size = edge - 48; size <= edge + 8; ++size) {
        const bytes filler = chunk("JUNK", bytes(size, '\0'));
        const bytes list = chunk("LIST", bytes(size, 'L'));
        struct layout {
            const char *what;
            bytes file;
        };
        for (const layout &l : {layout{"JUNK before the format chunk", riff(filler + fmt16 + data)},
                                layout{"LIST before the data chunk", riff(fmt16 + list + data)},
                                layout{"JUNK, then format and fact chunks",
                                       riff(filler + fmt16 + chunk("fact", le32(40)) + data)}}) {
            SCOPED_TRACE(std::string(l.what) + " of " + std::to_string(size) + " bytes");
            scratch_dir dir;
            dir.write("in.wav", l.file);
            run_result run = run_pcmlist(dir, {"in.wav", "out.txt"});
            ASSERT_EQ(run.status, 0);
            ASSERT_EQ(run.console, report(1, 8000, 8));
            ASSERT_EQ(dir.read("out.txt"), header_line(8000, 8, 1) + values(tone, 1));
        }
    }
}

// The channel and width fields count by their low byte only; the rate prints signed.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderCase,
    ::testing::Values(
        header_case{"channel field 0x0101 is one channel", simple_wave(0x0101, 8000, 8, tone),
                    report(1, 8000, 8), 0, true, header_line(8000, 8, 1) + values(tone, 1)},
        header_case{"width field 0x0110 is 16 bits", simple_wave(1, 22050, 0x0110, tone),
                    report(1, 22050, 16), 0, true, header_line(22050, 16, 1) + values(tone, 2)},
        header_case{"rate 0x80000000 is negative", simple_wave(1, 0x80000000u, 8, ""),
                    report(1, -2147483648L, 8), 0, true, header_line(-2147483648L, 8, 1)},
        header_case{"rate 0xFFFFFFFF is -1", simple_wave(1, 0xffffffffu, 8, ""), report(1, -1, 8),
                    0, true, header_line(-1, 8, 1)},
        header_case{
            "compressed formats are not refused",
            riff(chunk_sized("fmt ", 16, le16(0x55) + format_chunk(1, 44100, 8).substr(10)) + data),
            report(1, 44100, 8), 0, true, header_line(44100, 8, 1) + values(tone, 1)}),
    case_name<header_case>);

} // namespace
