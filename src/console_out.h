// The console's way out: a line put together, then written whole in one call; on a terminal in
// its own encoding, with no byte of a name able to steer it.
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

// A file's name onto the line: off a terminal its bytes as given but the C0 controls and DEL,
// as '?'; on one each character that is not harmless (harmless_names.h) or not printable in
// the locale, and each byte that is not part of a valid character of the codeset, as '?'.
void console_add_name(const char *name);

#ifdef _WIN32
// Standard output is a console, written in UTF-16.
bool console_wide();
// A name as given on the command line, for a console: whole, its control characters as '?'.
void console_add_wide_name(const wchar_t *name);
#endif

// ASCII text (blanks, CR, an escape sequence) onto the line, in the console's units.
void console_add_ascii(const char *text, size_t count);

// ASCII text put in front of the line put together so far.
void console_put_in_front(const char *text, size_t count);

// What a line is, for how long its write is tried again when a signal interrupts it: the
// progress line not once a signal is noted, its erase until the time after the ending signal
// or the stop is over, and any other text until the time after an ending signal is over.
enum class console_text { report, passing, erase };

// Writes the line put together in one call, and starts the next: false where it could not be
// written whole.
bool console_write_line(console_text kind);

// Drops the line put together, unwritten.
void console_drop_line();
