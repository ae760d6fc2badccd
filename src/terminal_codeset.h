// The terminal's character set on POSIX, from the locale: the console's Shift_JIS text
// converted to it, and a name's bytes read as its characters.
#pragma once

#include <cstddef>
#include <cwchar>

// Takes the character set from the locale (UTF-8 in the C and POSIX locales, and where the
// locale asked for does not exist). For a terminal alone.
void codeset_open();

// The character set is Shift_JIS already: the text goes as it is.
bool codeset_is_shift_jis();

// Shift_JIS text converted to the character set, '?' for each character it lacks, into `into`
// (room for 4 * count + 16 bytes); the bytes written.
size_t codeset_convert(const char *sjis, size_t count, char *into);

// The length of the character at `text` in the character set, and whether it may be shown as
// it is (harmless_names.h, and printable in the locale, as `ls` decides); a byte that is not
// part of a character is taken alone, and never shown.
size_t codeset_next_character(const char *text, size_t left, mbstate_t &state, bool &harmless);
