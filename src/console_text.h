// Every text pcmlist shows on the console but the progress line, in Shift_JIS: the banner and
// usage, the report and the messages of a failed run.
#pragma once

#include "file_names.h"

#include <cstdint>

// The messages of a failed run, each with one %s where the file's name goes, as console_name()
// gave it (the not-WAVE one names none). For fail_run.
extern const char input_open_failed[];
extern const char output_open_failed[];
extern const char write_failed_message[];
extern const char read_failed_message[];
extern const char not_wave_message[];

// The name of a file as messages show it (on a Windows console, as given).
const char *console_name(const path_char *path);

// The banner and the usage.
void show_usage();

// The three report lines.
void show_report(unsigned channels, int32_t sample_rate, unsigned bits_per_sample);

// No report: standard output is a file the table goes to as well.
void leave_out_report();

// A message of a failed run, the name where its %s stands; the progress line, if shown, is
// erased in the same write.
void show_message(const char *message, const char *name);
