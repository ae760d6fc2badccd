// The passing line (the progress line): drawn over itself, erased before anything else the
// console writes, and written in the terminal's foreground alone.
#pragma once

#include <cstddef>

// Writes what was put together on the console (a line, or lines ready together) in one call,
// after the erase of the passing line if one is shown. A failed write ends the run with status
// 1: there is nowhere left to say so.
void console_end_line();

// Shows the line put together as the passing line, `columns` wide, from the start of the
// screen line, within a window whose last column is the one after `room`: whatever a wider
// line before it showed is cleared. Out of the foreground nothing is written.
void console_show_passing(size_t columns, size_t room);

// Erases the passing line; nothing if none is shown. Out of the terminal's foreground nothing
// is written, and the line is no longer taken as shown (it is left for the shell's prompt).
void console_erase_passing();

// The run's process group is the terminal's foreground one (always, on Windows).
bool console_in_foreground();

// Whether a write of the passing line failed: the run then went on without it, and is to end
// with status 1 once its output is whole.
bool console_passing_failed();
