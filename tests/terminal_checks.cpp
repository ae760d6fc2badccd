// The terminal tests' shared files and readings.
#include "terminal_checks.h"

#include <cctype>
#include <cstring>

// Builds a small test input with the text expected from it, and turns what a terminal run recorded
// into values to compare. check_progress picks the progress lines out of the screen lines seen and
// has progress_form parse each one left to right, through take and take_number sharing one
// position. drawn_pieces cuts the raw transcript at carriage returns, and columns_of measures the
// width of such text.
const bytes samples = ramp(20, 0x80);
// Has to stay below `samples`: objects at this scope are initialised in the order defined, and
// this one reads it.
const bytes sound = simple_wave(1, 8000, 8, samples);
const bytes converted = header_line(8000, 8, 1) + values(samples, 1);
const bytes not_wave = riff(format_chunk(1, 8000, 8) + chunk("data", samples), "wave");

const bytes report_utf8 = "チャンネル数1\r\nサンプリング周波数8000\r\nビット数8\r\n";
const std::vector<std::string> report_on_screen = {"チャンネル数1", "サンプリング周波数8000",
                                                   "ビット数8"};

bool has_c1_byte(const bytes &text) {
    // Read as unsigned, since a signed char of 0x80 or more is negative and would miss the range.
    // Bytes count, not characters: チ in UTF-8 (E3 83 81) matches.
    for (unsigned char c : text)
        if (c >= 0x80 && c <= 0x9f) return true;
    return false;
}

size_t count_of(const bytes &text, const bytes &part) {
    size_t count = 0;
    // Steps one byte, not the part's length, so overlaps count: "aa" is in "aaa" twice.
    for (size_t at = text.find(part); at != bytes::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

namespace {

// Reads `text` at `at` (moving past it), or digits (one, or at least one) as a number.
bool take(const std::string &line, size_t &at, const char *text) {
    const size_t length = std::strlen(text);
    if (line.compare(at, length, text) != 0) return false;
    at += length;
    return true;
}
bool take_number(const std::string &line, size_t &at, unsigned &number, bool one_digit = false) {
    const size_t start = at;
    number = 0;
    // With `one_digit` the loop stops after the first digit, so in "12.34" the 4 is left over and
    // progress_form refuses the line.
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) &&
           (!one_digit || at == start))
        number = 10 * number + unsigned(line[at++] - '0');
    return at > start;
}

} // namespace

bool progress_form(const std::string &line, bool per_cent, unsigned &amount, int &tenths) {
    size_t at = 0;
    unsigned whole = 0, tenth = 0;
    tenths = -1;
    if (per_cent) {
        if (!take(line, at, "変換中 ") || !take_number(line, at, amount) || !take(line, at, "%"))
            return false;
        if (at == line.size()) return true;
        if (!take(line, at, "  書き込み ")) return false;
    } else {
        if (!take(line, at, "変換中 書き込み ") || !take_number(line, at, amount) ||
            !take(line, at, " MB"))
            return false;
        if (at == line.size()) return true;
        if (!take(line, at, "  ")) return false;
    }
    if (!take_number(line, at, whole) || !take(line, at, ".") ||
        !take_number(line, at, tenth, true) || !take(line, at, " MB/秒") || at != line.size())
        return false;
    // "変換中 45%  書き込み 12.3 MB/秒" gives amount 45 and tenths 10 * 12 + 3 = 123.
    tenths = static_cast<int>(10 * whole + tenth);
    return true;
}

size_t columns_of(const bytes &text) {
    size_t columns = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == 0x1b && at + 1 < text.size() && text[at + 1] == '[') {
            // For ESC [2K this skips the 2 and stops on K, which the outer loop's step then
            // passes.
            at += 2;
            while (at < text.size() && !std::isalpha(static_cast<unsigned char>(text[at])))
                ++at;
        } else if (c < 0x80) {
            ++columns;
        } else if (c >= 0xc0) {
            // Only a character's lead byte counts; its continuation bytes, 0x80 to 0xBF, match no
            // branch and add nothing.
            columns += 2;
        }
    }
    return columns;
}

std::vector<bytes> drawn_pieces(const bytes &transcript) {
    const bytes after = "ビット数8\r\n";
    size_t at = transcript.find(after);
    std::vector<bytes> pieces;
    if (at == bytes::npos) return pieces;
    at += after.size();
    while (at < transcript.size()) {
        // Searching from `at + 1` passes the \r that opens this piece, and keeps `end` beyond `at`
        // so that the loop advances.
        const size_t next = transcript.find('\r', at + 1);
        const size_t end = next == bytes::npos ? transcript.size() : next;
        bytes piece = transcript.substr(at, end - at);
        if (!piece.empty() && piece[0] == '\r') piece.erase(0, 1);
        if (!piece.empty()) pieces.push_back(piece);
        at = end;
    }
    return pieces;
}

progress_seen check_progress(const terminal_result &run, bool per_cent, bool whole) {
    progress_seen seen;
    for (std::string line : run.seen) {
        // Nine bytes are the three characters of 変換中 in UTF-8.
        if (line.compare(0, 9, "変換中") != 0) continue;
        // Ctrl-C as the console echoed it after the line (wine's does).
        if (line.size() > 2 && line.compare(line.size() - 2, 2, "^C") == 0)
            line.resize(line.size() - 2);
        unsigned amount = 0;
        int tenths = -1;
        const bool in_form = progress_form(line, per_cent, amount, tenths);
        EXPECT_TRUE(in_form) << "not the line's form: " << line;
        // A refused line adds no numbers; one without a speed adds only an amount, so the two
        // lists need not match by index.
        if (!in_form) continue;
        seen.amounts.push_back(amount);
        if (tenths >= 0)
            seen.speeds.push_back(tenths / 10.0);
        else
            EXPECT_FALSE(whole) << "the speed left off: " << line;
    }
    return seen;
}

double first_progress_read(const terminal_result &run) {
    for (const auto &read : run.reads)
        if (read.second.find("変換中") != bytes::npos) return read.first;
    return 0;
}
