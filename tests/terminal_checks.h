// What the terminal tests share: the small files they run on, the report as a terminal shows
// it, and the progress line read back from what the terminal got.
#pragma once

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#define SKIP_UNLESS_TERMINAL()                                                                     \
    do {                                                                                           \
        const std::string missing = terminal_missing();                                            \
        if (!missing.empty()) SKIP_MISSING(missing);                                               \
    } while (0)

// 20 samples at 8000 Hz: a quick run. Its text, and the same file as a RIFF form not WAVE.
extern const bytes samples;
extern const bytes sound;
extern const bytes converted;
extern const bytes not_wave;

// The report of `sound` on a UTF-8 terminal: as bytes, and as the screen shows it.
extern const bytes report_utf8;
extern const std::vector<std::string> report_on_screen;

// A byte 0x80 to 0x9F, a C1 control to an 8-bit terminal.
bool has_c1_byte(const bytes &text);

size_t count_of(const bytes &text, const bytes &part);

// A progress line in its form: "変換中 n%" then "  書き込み x.y MB/秒", or from a pipe
// "変換中 書き込み m MB" then "  x.y MB/秒", the speed part left off in a narrow window. The
// amount (per cent, or MB written) and the speed in tenths (-1: left off).
bool progress_form(const std::string &line, bool per_cent, unsigned &amount, int &tenths);

// The columns a terminal gives a piece of UTF-8 text: two for each character beyond ASCII (all
// of the progress line's are wide), one for each other; an escape sequence (ESC [ and what
// follows up to its final letter) takes none.
size_t columns_of(const bytes &text);

// What was drawn from a carriage return to the next one, after the report's three lines.
std::vector<bytes> drawn_pieces(const bytes &transcript);

// The progress lines seen, each checked against its form: the numbers, and whether the speed
// was there. Where `whole`, each line must have it.
struct progress_seen {
    std::vector<unsigned> amounts; // per cent, or MB written
    std::vector<double> speeds;    // MB a second, where shown
};
progress_seen check_progress(const terminal_result &run, bool per_cent, bool whole);

// The first read that held a progress line, in seconds from the start; 0 if none did.
double first_progress_read(const terminal_result &run);
