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
#include "terminal_codeset.h"

#include <cerrno>
#include <cwchar>
#include <poll.h>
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
// the progress line while a signal waits to be acted on (the run has more pressing things to
// do, and the terminal may not be taking any text), for its erase once the time after the
// signal or the stop is over, and for any text once the time after an ending signal is over.
// Where no timer bounds a wait, the line and its erase go after a signal only where the
// terminal takes them at once.
#ifndef _WIN32
bool takes_text_now() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLOUT);
}

bool give_up_interrupted(console_text kind) {
    switch (kind) {
    case console_text::passing:
        return signal_noted();
    case console_text::erase:
        return erase_out_of_time();
    case console_text::report:
        break;
    }
    return out_of_time();
}
#endif

bool write_whole(const char *bytes, size_t count, console_text kind) {
#ifdef _WIN32
    (void)kind;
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
    return true;
#else
    bool whole = true;
    note_waiting(true);
    while (count > 0) {
        if (kind != console_text::report && signal_noted() && !waits_bounded() &&
            !takes_text_now()) {
            whole = false;
            break;
        }
        const ssize_t wrote = write(STDOUT_FILENO, bytes, count);
        if (wrote < 0 && errno == EINTR && !give_up_interrupted(kind)) continue;
        if (wrote <= 0) {
            whole = false;
            break;
        }
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    note_waiting(false);
    return whole;
#endif
}

#ifdef _WIN32
// The first byte of a Shift_JIS character says whether a second one follows.
size_t shift_jis_length(unsigned char lead) {
    return (lead >= 0x81 && lead <= 0x9f) || (lead >= 0xe0 && lead <= 0xfc) ? 2 : 1;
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
    if (on_terminal) codeset_open();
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
    if (on_terminal && !codeset_is_shift_jis()) {
        // At most 4 bytes a character (UTF-8, EUC-JP's three), and a shift sequence at the end.
        make_room(4 * count + 16);
        line_length += codeset_convert(sjis, count, line + line_length);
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
            const size_t taken = codeset_next_character(name + at, length - at, state, harmless);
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

bool console_write_line(console_text kind) {
    const bool written = write_whole(line, line_length, kind);
    line_length = 0;
    return written;
}

void console_drop_line() {
    line_length = 0;
}
