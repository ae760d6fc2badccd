// Which characters of a name may reach a terminal as they are, and the UTF-8 decoder names are
// read with: pure functions, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the well-formed UTF-8 character at `text` (`left` bytes there, at least one)
// and its code point, or 0: overlong forms, surrogates, code points past U+10FFFF and a
// sequence cut short are no characters.
size_t utf8_character(const unsigned char *text, size_t left, uint32_t &code);

// A character that can neither steer a terminal, nor reorder or break a line, nor hide in it,
// whatever the locale says of it: not a C0 or C1 control or DEL, not the line and paragraph
// separators (U+2028, U+2029), not a bidirectional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), not a zero-width space (U+200B, U+FEFF).
bool harmless_character(uint32_t code);

// A byte of a name that a piped message keeps: all but the C0 controls and DEL, so that the
// bytes of a Shift_JIS or UTF-8 name stay as given.
bool harmless_piped_byte(unsigned char byte);
