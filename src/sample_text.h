// The output text: a comment line restating the format, then the sample values in hex.
#pragma once

#include "wave_header.h"

#include <cstdio>

void write_header_line(FILE *output, const wave_info &info);

// Reads the sample data frame by frame into frame_buffer and hands each frame to the emitter
// for the source's layout. Layouts without an emitter get no values.
void write_samples(FILE *input, FILE *output, const wave_info &info);

// Each writes the frame in frame_buffer.
void emit_mono8();
void emit_mono16();
void emit_stereo8();
void emit_stereo16();
