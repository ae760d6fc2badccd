// Files in the layouts common audio tools write (made by fixtures/make_tones.py) and files of
// odd layouts (fixtures/make_layouts.py), converted end to end. Their sample data is the last
// chunk of each file, so the expected values are the file's trailing bytes.
#include "support.h"

#include <gtest/gtest.h>

namespace {

struct fixture_case {
    const char *name; // file in tests/fixtures
    int channels;
    long rate;
    int bits;
    size_t data_bytes; // length of the sample data, found independently of pcmlist
    size_t group;      // bytes per value; 0 where the layout gets no values
};

void PrintTo(const fixture_case &c, std::ostream *os) {
    *os << c.name;
}

class Fixture : public ::testing::TestWithParam<fixture_case> {};

TEST_P(Fixture, Converts) {
    const fixture_case &c = GetParam();
    bytes file = read_file(std::string(PCMLIST_FIXTURES) + "/" + c.name);
    ASSERT_GE(file.size(), c.data_bytes);

    const conversion done = convert(file);
    EXPECT_EQ(done.run.status, 0);
    EXPECT_EQ(done.run.console, report(c.channels, c.rate, c.bits));
    bytes samples = file.substr(file.size() - c.data_bytes);
    EXPECT_EQ(done.output,
              header_line(c.rate, c.bits, c.channels) + (c.group ? values(samples, c.group) : ""));
}

INSTANTIATE_TEST_SUITE_P(
    AudioTools, Fixture,
    ::testing::Values(fixture_case{"tone-u8-mono.wav", 1, 11025, 8, 220, 1},
                      fixture_case{"tone-s16-stereo.wav", 2, 16000, 16, 640, 2},
                      // u-law: 8-bit codes, reported and listed by their width alone.
                      fixture_case{"tone-ulaw-fact.wav", 1, 8000, 8, 160, 1},
                      // The LIST chunk before the data is metadata, not sound.
                      fixture_case{"tone-s16-list.wav", 1, 16000, 16, 640, 2},
                      fixture_case{"tone-s24-extensible.wav", 1, 48000, 24, 1440, 0},
                      // RF64: the data chunk's size field says 0xFFFFFFFF, ds64 says 320.
                      fixture_case{"tone-s16-stereo-rf64.wav", 2, 16000, 16, 320, 2}),
    case_name<fixture_case>);

// Header layouts that some writers produce and the RIFF rules allow (made by
// fixtures/make_layouts.py): 40 samples of 8-bit mono at 8000 Hz after each.
INSTANTIATE_TEST_SUITE_P(Layouts, Fixture,
                         ::testing::Values(fixture_case{"format17-pad-fact.wav", 1, 8000, 8, 40, 1},
                                           fixture_case{"format19-nopad-list.wav", 1, 8000, 8, 40,
                                                        1},
                                           fixture_case{"fact8.wav", 1, 8000, 8, 40, 1}),
                         case_name<fixture_case>);

// Big-endian RIFF is refused rather than read the wrong way round.
TEST(FixtureFiles, RifxIsRefused) {
    const conversion done = convert(read_file(PCMLIST_FIXTURES "/rifx.wav"));
    EXPECT_EQ(done.run.status, 1);
    EXPECT_EQ(done.run.console, sjis_not_wave);
    EXPECT_FALSE(done.made);
}

// The example in examples/ is what the tool makes of it.
TEST(Example, MatchesItsShippedText) {
    scratch_dir dir;
    dir.write("chime.wav", read_file(PCMLIST_EXAMPLES "/chime.wav"));
    run_result run = run_pcmlist(dir, {"chime.wav", "chime.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, report(1, 8000, 8));
    bytes shipped = read_file(PCMLIST_EXAMPLES "/chime.txt");
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(dir.read("chime.txt"), shipped);
}

} // namespace
