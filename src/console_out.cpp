// The console's way out, below everything else that shows text: the line put together and its
// one write, its encodings (iconv on POSIX, UTF-16 through WriteConsoleW on Windows), and names
// made harmless by the rule of harmless_names.
#include "console_out.h"

#include "harmless_names.h"
#include "signal_note.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <cwchar>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>
#endif

namespace {

bool on_terminal;

#ifdef _WIN32
HANDLE console;
bool wide;
using unit = wchar_t; // what the line is made of
#else
using unit = char;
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
#endif

// The line being put together, written whole by console_write_line.
char *line;
size_t line_length, line_room; // in bytes

void make_room(size_t more) {
    if (line_length + more <= line_room) return;
    line_room = 2 * (line_length + more);
    line = static_cast<char *>(std::realloc(line, line_room));
    if (!line) std::exit(1);
}

void add(const void *bytes, size_t count) {
    make_room(count);
    std::memcpy(line + line_length, bytes, count);
    line_length += count;
}

// ASCII text (blanks, CR, '?'), which is the same bytes in every codeset pcmlist writes but
// UTF-16.
void add_ascii(const char *text, size_t count) {
    for (size_t at = 0; at < count; ++at) {
        const unit one = static_cast<unit>(text[at]);
        add(&one, sizeof one);
    }
}

// The whole text written, or false. A write interrupted by a signal is tried again, but for
// the passing line while a signal waits to be acted on (the run has more pressing things to
// do, and the terminal may not be taking any text), and for any text once the time left after
// an ending signal is over.
bool write_whole(const char *bytes, size_t count, bool passing) {
#ifdef _WIN32
    (void)passing;
    if (wide) {
        const wchar_t *text = reinterpret_cast<const wchar_t *>(bytes);
        DWORD left = static_cast<DWORD>(count / sizeof(wchar_t));
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console, text, left, &written, nullptr) || written == 0)
                return false;
            text += written;
            left -= written;
        }
        return true;
    }
    while (count > 0) {
        const int wrote = _write(1, bytes, static_cast<unsigned>(std::min<size_t>(count, INT_MAX)));
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
#else
    while (count > 0) {
        const ssize_t wrote = write(STDOUT_FILENO, bytes, count);
        if (wrote < 0 && errno == EINTR && !(passing && signal_noted()) && !out_of_time()) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
#endif
    return true;
}

// The first byte of a Shift_JIS character says whether a second one follows.
size_t shift_jis_length(unsigned char lead) {
    return (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 2 : 1;
}

#ifndef _WIN32
// The text in the terminal's codeset, '?' for each character the codeset lacks.
void add_converted(const char *sjis, size_t count) {
    if (to_terminal == iconv_t(-1)) {
        for (size_t at = 0; at < count; at += shift_jis_length(uint8_t(sjis[at])))
            add_ascii(uint8_t(sjis[at]) < 0x80 ? sjis + at : "?", 1);
        return;
    }
    // At most 4 bytes a character (UTF-8, EUC-JP's three), and a shift sequence at the end.
    const size_t room = 4 * count + 16;
    make_room(room);
    char *in = const_cast<char *>(sjis), *out = line + line_length;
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
    line_length = static_cast<size_t>(out - line);
}

// Printable as the locale says, as `ls` decides (unassigned code points are not); in the C
// locale, where the C library knows ASCII alone, as C.UTF-8 says where there is one.
locale_t printable_in;
bool printable(wint_t character) {
    if (!printable_in) return iswprint(character);
    return iswprint_l(character, printable_in);
}

// The length of the character at `text` in the terminal's codeset, and whether it may be shown
// as it is: not where it is a control the terminal would act on; a byte that is not part of a
// character is taken alone, and never shown.
size_t next_character(const char *text, size_t left, mbstate_t &state, bool &harmless) {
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
#endif

} // namespace

void console_open() {
#ifdef _WIN32
    console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD console_flags;
    on_terminal = GetConsoleMode(console, &console_flags) != 0;
    wide = on_terminal;
#else
    on_terminal = isatty(STDOUT_FILENO);
    if (!on_terminal) return;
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
#endif
}

bool console_on_terminal() {
    return on_terminal;
}

void console_add_text(const char *sjis, size_t count) {
#ifdef _WIN32
    if (wide) {
        make_room((count + 1) * sizeof(wchar_t));
        const int units = MultiByteToWideChar(932, 0, sjis, static_cast<int>(count),
                                              reinterpret_cast<wchar_t *>(line + line_length),
                                              static_cast<int>(count + 1));
        if (units > 0) line_length += static_cast<size_t>(units) * sizeof(wchar_t);
        return;
    }
#else
    if (on_terminal && !shift_jis_terminal) {
        add_converted(sjis, count);
        return;
    }
#endif
    add(sjis, count);
}

void console_add_name(const char *name) {
    const size_t length = std::strlen(name);
#ifdef _WIN32
    if (wide) {
        // Only a name the command line did not give gets here: Shift_JIS, shown_name's '?' in it.
        for (size_t at = 0; at < length; at += shift_jis_length(uint8_t(name[at]))) {
            const unsigned char lead = uint8_t(name[at]);
            if (lead < 0x20 || lead == 0x7f)
                add_ascii("?", 1);
            else
                console_add_text(name + at, std::min(length - at, shift_jis_length(lead)));
        }
        return;
    }
#else
    if (on_terminal) {
        mbstate_t state = mbstate_t();
        for (size_t at = 0; at < length;) {
            bool harmless;
            const size_t taken = next_character(name + at, length - at, state, harmless);
            if (harmless)
                add(name + at, taken);
            else
                add_ascii("?", 1);
            at += taken;
        }
        return;
    }
#endif
    // Piped or redirected, the name's bytes as given but for the controls: a message shown
    // later on a terminal (through iconv, say) cannot steer it either.
    for (size_t at = 0; at < length; ++at)
        add(harmless_piped_byte(uint8_t(name[at])) ? name + at : "?", 1);
}

#ifdef _WIN32
bool console_wide() {
    return wide;
}

void console_add_wide_name(const wchar_t *name) {
    for (; *name; ++name) {
        const wchar_t shown = harmless_character(uint32_t(*name)) ? *name : L'?';
        add(&shown, sizeof shown);
    }
}
#endif

void console_add_ascii(const char *text, size_t count) {
    add_ascii(text, count);
}

void console_put_in_front(const char *text, size_t count) {
    const size_t bytes = count * sizeof(unit);
    make_room(bytes);
    std::memmove(line + bytes, line, line_length);
    for (size_t at = 0; at < count; ++at) {
        const unit one = static_cast<unit>(text[at]);
        std::memcpy(line + at * sizeof one, &one, sizeof one);
    }
    line_length += bytes;
}

bool console_write_line(bool passing) {
    const bool written = write_whole(line, line_length, passing);
    line_length = 0;
    return written;
}

void console_drop_line() {
    line_length = 0;
}
