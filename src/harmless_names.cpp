// The harmless-character rule and the UTF-8 decoder.
#include "harmless_names.h"

size_t utf8_character(const unsigned char *text, size_t left, uint32_t &code) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    const size_t length = lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
    if (length == 0 || left < length) return 0;
    code = lead & (0x7fu >> length);
    for (size_t at = 1; at < length; ++at) {
        if ((text[at] & 0xc0) != 0x80) return 0;
        code = code << 6 | (text[at] & 0x3fu);
    }
    // Overlong forms, surrogates and what lies beyond Unicode are not characters.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

bool harmless_character(uint32_t code) {
    // C0, DEL, and C1, which UTF-8 terminals take as controls as well.
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;
    // Marks that turn the rest of a line around on a terminal that renders bidirectional text,
    // and characters that take no room, so that a name could look like another.
    if (code == 0x061c || code == 0x200b || code == 0x200e || code == 0x200f || code == 0xfeff)
        return false;
    if ((code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)) return false;
    return true;
}

bool harmless_piped_byte(unsigned char byte) {
    return byte >= 0x20 && byte != 0x7f;
}
