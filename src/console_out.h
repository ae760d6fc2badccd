// The console's way out: a line put together, then written whole in one call; on a terminal in
// its own encoding, with no byte of a name able to steer it, and one line that may be redrawn
// and erased (the progress line).
#pragma once

#include <cstddef>

// Looks at what standard output is, before anything is shown: anything but a terminal gets the
// Shift_JIS bytes; a terminal its codeset (UTF-8 in the C locale).
void console_open();

// Standard output is a terminal (on Windows, a console).
bool console_on_terminal();

// Program text in Shift_JIS, onto the line being put together: as those bytes off a terminal;
// on one in its encoding, with '?' for each character its codeset lacks.
void console_add_text(const char *sjis, size_t count);

// A file's name onto the line: off a terminal its bytes as given; on one each control
// character, and each byte that is not part of a valid character of the codeset, as '?'.
void console_add_name(const char *name);

#ifdef _WIN32
// Standard output is a console, written in UTF-16.
bool console_wide();
// A name as given on the command line, for a console: whole, its control characters as '?'.
void console_add_wide_name(const wchar_t *name);
#endif

// Writes what was put together (a line, or lines ready together) in one call, after the erase
// of the passing line if one is shown. A failed write ends the run with status 1: there is
// nowhere left to say so.
void console_end_line();

// Shows the line put together as the passing line, `columns` wide, from the start of the
// screen line, within a window whose last column is the one after `room`: whatever a wider
// line before it showed is cleared.
void console_show_passing(size_t columns, size_t room);

// Erases the passing line, the cursor back at its start; nothing if none is shown. Out of the
// terminal's foreground nothing is written, and the line is no longer taken as shown.
void console_erase_passing();

// The run's process group is the terminal's foreground one (always, on Windows).
bool console_in_foreground();

// Whether a write of the passing line failed: the run then went on without it, and is to end
// with status 1 once its output is whole.
bool console_passing_failed();
