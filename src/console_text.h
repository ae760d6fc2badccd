// Every text pcmlist shows on the console, in Shift_JIS, and how it reaches the console: as
// those bytes on a pipe or a file, in the terminal's own encoding on a terminal.
#pragma once

#include "file_names.h"
#include "wave_header.h"

#include <cstdint>
#include <cstdio>

// The messages of a failed run, printf-style with one %s for the file's name as
// console_name() gave it (the not-WAVE one names none). For fail_run.
extern const char input_open_failed[];
extern const char output_open_failed[];
extern const char write_failed_message[];
extern const char read_failed_message[];
extern const char not_wave_message[];

// Looks at what standard output is, before anything is shown: a terminal gets the text in its
// own encoding and a progress line on long runs; anything else the Shift_JIS bytes.
void console_begin();

// The name of a file as messages show it (on Windows the console shows it as given).
const char *console_name(const path_char *path);

// The banner and the usage.
void show_usage();

// The three report lines.
void show_report(const wave_info &info);

// A message of a failed run, with the name for its %s; takes the progress line away first.
void show_message(const char *message, const char *name);

// The progress line of the samples, on a terminal once they have taken more than a second (and
// unless the output is that terminal): `frames` of them in all (unknown: shown as the text
// written so far), refreshed as they are written, erased at the end.
void progress_begin(FILE *output, const wave_info &info, uint64_t frames, bool frames_known);
void progress_at(uint64_t frames_left);
void progress_end();
