// The progress line of a long run on a terminal: its texts, its clock and the window's size; the
// console draws and erases it, in the foreground alone.
#pragma once

#include <cstdint>
#include <cstdio>

// Starts the clock for `frames` frames of values_per_frame values of value_bytes each. Per cent
// is shown where `size_known` (the input's size is known), else the text written so far.
// Nothing is ever drawn off a terminal, nor where the output is the console itself; Ctrl-Z is
// caught from here on, so that the line is erased before the run stops.
void progress_begin(FILE *output, unsigned values_per_frame, unsigned value_bytes, uint64_t frames,
                    bool size_known);

// Redraws the line, if it is time to, for `frames_left` frames still to come.
void progress_at(uint64_t frames_left);

// Erases the line.
void progress_end();
