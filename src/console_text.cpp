// The console's texts in Shift_JIS, each in this one place, and the lines they make; the
// console's way out takes them to a pipe, a file or a terminal.
#include "console_text.h"

#include "console_out.h"
#include "passing_line.h"
#include "text_basics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#ifndef PCMLIST_VERSION
#define PCMLIST_VERSION "unknown"
#endif

// "ファイル[%s]", how each message that names a file starts, and "が開けないですぅ", the end
// of the two that say it cannot be opened.
#define NAMED_FILE                                                                                 \
    "\x83\x74\x83\x40\x83\x43\x83\x8b"                                                             \
    "[%s]"
#define CANNOT_OPEN "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3"

// "/* ファイル[%s]が開けないですぅ */" CR LF
const char input_open_failed[] = "/* " NAMED_FILE CANNOT_OPEN " */" CRLF;
// "ファイル[%s]が開けないですぅ" CR LF
const char output_open_failed[] = NAMED_FILE CANNOT_OPEN CRLF;
// "ファイル[%s]に書き込めないですぅ" CR LF
const char write_failed_message[] = NAMED_FILE "\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf"
                                               "\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3" CRLF;
// "ファイル[%s]が読めないですぅ" CR LF
const char read_failed_message[] =
    NAMED_FILE "\x82\xaa\x93\xc7\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3" CRLF;
// "WAVEフォーマットじゃないですぅ", without a line end.
const char not_wave_message[] = "WAVE"
                                "\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\x82\xb6"
                                "\x82\xe1\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";

namespace {

// Set where standard output is the file the table goes to.
bool report_left_out;

// "pcmlist <version> - WAVEファイルのサンプルを16進テキストにします" CR LF
const char banner[] =
    "pcmlist " PCMLIST_VERSION " - WAVE"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x54\x83\x93\x83\x76\x83\x8b"
    "\x82\xf0"
    "16"
    "\x90\x69\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc9\x82\xb5\x82\xdc\x82\xb7" CRLF;
const char usage[] = "pcmlist <wavefile> <outfile>" CRLF CRLF;

// "チャンネル数%u" CR LF
const char channels_report[] = "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x90\x94"
                               "%u" CRLF;
// "サンプリング周波数%ld" CR LF
const char sample_rate_report[] = "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f"
                                  "\x8e\xfc\x94\x67\x90\x94"
                                  "%ld" CRLF;
// "ビット数%u" CR LF
const char bits_report[] = "\x83\x72\x83\x62\x83\x67\x90\x94"
                           "%u" CRLF;

#ifdef _WIN32
// The names as given beside the names as shown, for a console that can show them whole.
struct known_name {
    const char *shown;
    const wchar_t *given;
};
known_name names[2];
#endif

// Fixed text with numbers: printf-style, into the line (the digits are the same bytes in
// every codeset).
void add_format(const char *format, ...) PRINTF_LIKE(1, 2);
void add_format(const char *format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The texts with numbers are short lines: none comes near the room.
    if (length > 0 && static_cast<size_t>(length) < sizeof text)
        console_add_text(text, static_cast<size_t>(length));
}

// A file's name: on a Windows console the UTF-16 name of the command line.
void add_name(const char *shown) {
#ifdef _WIN32
    if (console_wide())
        for (const known_name &name : names)
            if (name.shown == shown) {
                console_add_wide_name(name.given);
                return;
            }
#endif
    console_add_name(shown);
}

} // namespace

const char *console_name(const path_char *path) {
    const char *shown = shown_name(path);
#ifdef _WIN32
    for (known_name &name : names)
        if (!name.shown) {
            name = {shown, path};
            break;
        }
#endif
    return shown;
}

void show_usage() {
    console_add_text(banner, sizeof banner - 1);
    console_add_text(usage, sizeof usage - 1);
    console_end_line();
}

// The three lines in one write: they are ready together, and a short run's time is mostly
// system calls.
void leave_out_report() {
    report_left_out = true;
}

void show_report(unsigned channels, int32_t sample_rate, unsigned bits_per_sample) {
    if (report_left_out) return;
    add_format(channels_report, channels);
    add_format(sample_rate_report, static_cast<long>(sample_rate));
    add_format(bits_report, bits_per_sample);
    console_end_line();
}

void show_message(const char *message, const char *name) {
    const char *mark = std::strstr(message, "%s");
    if (mark) {
        console_add_text(message, static_cast<size_t>(mark - message));
        add_name(name);
        message = mark + 2;
    }
    const size_t length = std::strlen(message);
    console_add_text(message, length);
    // The shell's prompt would otherwise start on the message's line.
    if (console_on_terminal() && (length < 2 || std::strcmp(message + length - 2, CRLF) != 0))
        console_add_text(CRLF, 2);
    console_end_line();
}
