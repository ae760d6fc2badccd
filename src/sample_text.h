// The output text: a comment line restating the format, then the sample values in hex.
#pragma once

#include "wave_header.h"

#include <cstddef>
#include <cstdio>

void write_header_line(FILE *output, const wave_info &info);

// Reads the sample data from where the header reader left the input and hands it, a run of
// whole frames at a time, to the emitter for the source's layout. Layouts without an emitter
// get no values.
void write_samples(FILE *output, const wave_info &info);

// Each writes the text of `count` frames, laid out as in the file.
void emit_mono8(const unsigned char *frames, size_t count);
void emit_mono16(const unsigned char *frames, size_t count);
void emit_stereo8(const unsigned char *frames, size_t count);
void emit_stereo16(const unsigned char *frames, size_t count);
