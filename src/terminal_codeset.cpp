// The terminal's character set on POSIX, from the locale: what the console's Shift_JIS text
// becomes there (iconv), and how the bytes of a name are read as its characters.
#include "terminal_codeset.h"

#include "harmless_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace {

// How a terminal's text is made: converted by iconv, kept as it is (a Shift_JIS codeset), or,
// where the C library cannot convert, its ASCII kept and '?' for the rest.
iconv_t to_terminal = iconv_t(-1);
bool shift_jis_terminal;
// How names are checked: as UTF-8 by hand (in the C locale too, where the C library would take
// every byte as a character), else by the locale's mbrtowc; and whether the codeset has one
// byte a character, where 0x80 to 0x9F are C1 controls to the terminal.
bool utf8_terminal;
bool single_byte_terminal;
// Codesets that are Shift_JIS already, by the names C libraries give them.
const char *const shift_jis_names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",
                                       "CP932",     "WINDOWS-31J", "MS_KANJI"};

// The first byte of a Shift_JIS character says whether a second one follows.
size_t shift_jis_length(unsigned char lead) {
    return (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 2 : 1;
}

} // namespace

size_t codeset_convert(const char *sjis, size_t count, char *into) {
    char *out = into;
    if (to_terminal == iconv_t(-1)) {
        for (size_t at = 0; at < count; at += shift_jis_length(uint8_t(sjis[at])))
            *out++ = uint8_t(sjis[at]) < 0x80 ? sjis[at] : '?';
        return static_cast<size_t>(out - into);
    }
    const size_t room = 4 * count + 16;
    char *in = const_cast<char *>(sjis);
    size_t in_left = count, out_left = room;
    iconv(to_terminal, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0 && iconv(to_terminal, &in, &in_left, &out, &out_left) == size_t(-1)) {
        if (errno == E2BIG) break; // cannot happen with the room above
        const size_t skip = std::min(in_left, shift_jis_length(uint8_t(*in)));
        *out++ = '?';
        --out_left;
        in += skip;
        in_left -= skip;
    }
    iconv(to_terminal, nullptr, nullptr, &out, &out_left);
    return static_cast<size_t>(out - into);
}

namespace {

// Printable as the locale says, as `ls` decides (unassigned code points are not); in the C
// locale, where the C library knows ASCII alone, as C.UTF-8 says where there is one.
locale_t printable_in;
bool printable(wint_t character) {
    if (!printable_in) return iswprint(character);
    return iswprint_l(character, printable_in);
}

} // namespace

size_t codeset_next_character(const char *text, size_t left, mbstate_t &state, bool &harmless) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    harmless = false;
    if (utf8_terminal) {
        uint32_t code = 0;
        const size_t length = utf8_character(bytes, left, code);
        if (length == 0) return 1;
        harmless = harmless_character(code) && printable(static_cast<wint_t>(code));
        return length;
    }
    wchar_t character;
    const size_t length = mbrtowc(&character, text, left, &state);
    if (length == size_t(-1) || length == size_t(-2) || length == 0) {
        state = mbstate_t();
        return 1;
    }
    harmless = harmless_character(static_cast<uint32_t>(character)) &&
               iswprint(static_cast<wint_t>(character));
    for (size_t at = 0; at < length; ++at)
        if (bytes[at] < 0x20 || bytes[at] == 0x7f ||
            (single_byte_terminal && bytes[at] >= 0x80 && bytes[at] <= 0x9f))
            harmless = false;
    return length;
}

void codeset_open() {
    // A locale that does not exist leaves the C locale, as LANG unset does. A terminal is UTF-8
    // in practice there, as Python takes it to be.
    const bool chosen = setlocale(LC_CTYPE, "") != nullptr;
    const char *locale = setlocale(LC_CTYPE, nullptr);
    const bool c_locale =
        !chosen || !locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
    const char *codeset = c_locale ? "UTF-8" : nl_langinfo(CODESET);
    if (c_locale) printable_in = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    utf8_terminal = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
    single_byte_terminal = !utf8_terminal && MB_CUR_MAX == 1;
    for (const char *same : shift_jis_names)
        if (strcasecmp(codeset, same) == 0) shift_jis_terminal = true;
    if (shift_jis_terminal) return;
    to_terminal = iconv_open(codeset, "CP932");
    if (to_terminal == iconv_t(-1)) to_terminal = iconv_open(codeset, "SHIFT_JIS");
}

bool codeset_is_shift_jis() {
    return shift_jis_terminal;
}
