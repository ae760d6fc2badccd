// What must hold for any input at all, checked on the fuzzer's minimized corpus and on
// inputs made here by mangling well-formed files: the run ends with status 0 or 1, says
// nothing on standard error, and writes either no output or a header line that matches the
// report, followed by hex digits, commas and CR LF only, at most four characters a byte.
#include "support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>

namespace {

// Takes a decimal number (with a sign when allowed) off the front of text.
bool take_number(bytes &text, long &number, bool sign) {
    size_t digits = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    size_t first = digits;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    if (digits == first || digits > first + 10) return false;
    number = std::stol(text.substr(0, digits));
    text.erase(0, digits);
    return true;
}

bool take(bytes &text, const bytes &literal) {
    if (text.compare(0, literal.size(), literal) != 0) return false;
    text.erase(0, literal.size());
    return true;
}

// "/*周波数<rate>　<bits>bit <channels>ch*/" CR LF, and nothing else.
bool parse_header_line(bytes line, long &rate, long &bits, long &channels) {
    return take(line, "/*" + sjis_frequency) && take_number(line, rate, true) &&
           take(line, sjis_wide_space) && take_number(line, bits, false) && take(line, "bit ") &&
           take_number(line, channels, false) && take(line, "ch*/\r\n") && line.empty();
}

void check_invariants(const bytes &input) {
    scratch_dir dir;
    dir.write("in.wav", input);
    run_result run = run_pcmlist(dir, {"in.wav", "out.txt"});
    EXPECT_EQ(run.errors, "");
    ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status;
    EXPECT_EQ(dir.read("in.wav"), input);
    if (run.status == 1) {
        EXPECT_EQ(run.console, sjis_not_wave);
        EXPECT_FALSE(dir.exists("out.txt"));
        return;
    }
    ASSERT_TRUE(dir.exists("out.txt"));
    bytes out = dir.read("out.txt");
    size_t first_line_end = out.find("\r\n");
    ASSERT_NE(first_line_end, bytes::npos);
    long rate = 0, bits = 0, channels = 0;
    bytes header_text = out.substr(0, first_line_end + 2);
    ASSERT_TRUE(parse_header_line(header_text, rate, bits, channels)) << header_text;
    EXPECT_EQ(run.console, report(int(channels), rate, int(bits)));

    bytes text = out.substr(first_line_end + 2);
    EXPECT_LE(text.size(), 4 * input.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ',' ||
                    (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ||
                    (c == '\n' && i > 0 && text[i - 1] == '\r');
        ASSERT_TRUE(fits) << "byte " << int(static_cast<unsigned char>(c)) << " at " << i;
    }
}

TEST(Invariants, FuzzCorpus) {
    const std::string folder = PCMLIST_CORPUS;
    DIR *listing = opendir(folder.c_str());
    ASSERT_NE(listing, nullptr) << folder;
    std::vector<std::string> names;
    while (dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(listing);
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        check_invariants(read_file(folder + "/" + name));
    }
}

// Well-formed files of each layout, then broken the ways files break: cut short, bytes
// overwritten, size fields set to edge values.
TEST(Invariants, MangledFiles) {
    const std::vector<bytes> originals = {
        simple_wave(1, 8000, 8, ramp(100)),
        simple_wave(1, 44100, 16, ramp(101)),
        simple_wave(2, 22050, 8, ramp(64)),
        simple_wave(2, 48000, 16, ramp(90)),
        simple_wave(1, 48000, 24, ramp(60)),
        riff(format_chunk(1, 8000, 8, 18) + chunk("fact", le32(30)) + chunk("data", ramp(30))),
        riff(format_chunk(1, 16000, 16) + chunk("LIST", "INFOx") + chunk("data", ramp(40))),
    };
    const std::vector<uint32_t> edge_sizes = {
        0, 1, 2, 3, 0x7fffffff, 0x80000000, 0xfffffff0, 0xfffffffe, 0xffffffff};
    std::mt19937 random(20261222);
    for (const bytes &original : originals) {
        for (int round = 0; round < 30; ++round) {
            bytes file = original;
            switch (round % 3) {
            case 0:
                file.resize(random() % (file.size() + 1));
                break;
            case 1:
                for (int n = 0; n < 4; ++n)
                    file[random() % file.size()] = char(random());
                break;
            default: {
                // A size field or another 32-bit place in the header.
                size_t at = 4 * (random() % 12);
                file.replace(at, 4, le32(edge_sizes[random() % edge_sizes.size()]));
            }
            }
            SCOPED_TRACE("original of " + std::to_string(original.size()) + " bytes, round " +
                         std::to_string(round));
            check_invariants(file);
        }
    }
}

} // namespace
