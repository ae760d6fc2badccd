// The progress line of a long run on a terminal: its texts, its clock, the window's width, the
// foreground check, and the signals that must not leave it on the screen.
#pragma once

#include <cstdint>
#include <cstdio>

// Starts the clock for `frames` frames of values_per_frame values of value_bytes each. Per cent
// is shown where `frames_known` (the input's size is known), else the text written so far.
// Nothing is ever drawn off a terminal, nor where the output is the console itself.
void progress_begin(FILE *output, unsigned values_per_frame, unsigned value_bytes, uint64_t frames,
                    bool frames_known);

// Redraws the line, if it is time to, for `frames_left` frames still to come.
void progress_at(uint64_t frames_left);

// Erases the line; the signals are theirs again.
void progress_end();
