// The console texts in Shift_JIS, and their way out: as those bytes, or for a terminal in its
// own encoding (iconv on POSIX, UTF-16 through WriteConsoleW on Windows); and the progress line.
#include "console_text.h"

#include "line_kernels.h"
#include "stream_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <cwchar>
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>
#endif

#ifndef PCMLIST_VERSION
#define PCMLIST_VERSION "unknown"
#endif

// "/* ファイル[%s]が開けないですぅ */" CR LF
const char input_open_failed[] = "/* "
                                 "\x83\x74\x83\x40\x83\x43\x83\x8b"
                                 "[%s]"
                                 "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3"
                                 " */" CRLF;
// "ファイル[%s]が開けないですぅ" CR LF
const char output_open_failed[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b"
    "[%s]"
    "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3" CRLF;
// "ファイル[%s]に書き込めないですぅ" CR LF
const char write_failed_message[] = "\x83\x74\x83\x40\x83\x43\x83\x8b"
                                    "[%s]"
                                    "\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xc8\x82\xa2"
                                    "\x82\xc5\x82\xb7\x82\xa3" CRLF;
// "ファイル[%s]が読めないですぅ" CR LF
const char read_failed_message[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b"
    "[%s]"
    "\x82\xaa\x93\xc7\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3" CRLF;
// "WAVEフォーマットじゃないですぅ", without a line end.
const char not_wave_message[] = "WAVE"
                                "\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67\x82\xb6"
                                "\x82\xe1\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";

namespace {

// "pcmlist <version> - WAVEファイルのサンプルを16進テキストにします" CR LF
const char banner[] =
    "pcmlist " PCMLIST_VERSION " - WAVE"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x54\x83\x93\x83\x76\x83\x8b"
    "\x82\xf0"
    "16"
    "\x90\x69\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc9\x82\xb5\x82\xdc\x82\xb7" CRLF;
const char usage[] = "pcmlist <wavefile> <outfile>" CRLF CRLF;

// "チャンネル数%d" CR LF
const char channels_report[] = "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x90\x94"
                               "%d" CRLF;
// "サンプリング周波数%ld" CR LF
const char sample_rate_report[] = "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f"
                                  "\x8e\xfc\x94\x67\x90\x94"
                                  "%ld" CRLF;
// "ビット数%d" CR LF
const char bits_report[] = "\x83\x72\x83\x62\x83\x67\x90\x94"
                           "%d" CRLF;

// The progress line, from a carriage return, with the speed in tenths of MB (10^6 bytes) of
// text a second. "変換中 %u%%  書き込み %u.%u MB/秒"
const char progress_known[] = "\r"
                              "\x95\xcf\x8a\xb7\x92\x86"
                              " %u%%  "
                              "\x8f\x91\x82\xab\x8d\x9e\x82\xdd"
                              " %u.%u MB/"
                              "\x95\x62";
// Where the input's end is not known, the text written so far in MB:
// "変換中 書き込み %u MB  %u.%u MB/秒"
const char progress_unknown[] = "\r"
                                "\x95\xcf\x8a\xb7\x92\x86"
                                " "
                                "\x8f\x91\x82\xab\x8d\x9e\x82\xdd"
                                " %u MB  %u.%u MB/"
                                "\x95\x62";

// How console text goes out: the Shift_JIS bytes, converted by iconv, or as UTF-16.
enum class console_mode { bytes, converted, wide };
console_mode mode = console_mode::bytes;
bool on_terminal;

#ifdef _WIN32
HANDLE console;
// The names as given beside the names as shown, for a console that can show them whole.
struct known_name {
    const char *shown;
    const wchar_t *given;
};
known_name names[2];
#else
iconv_t to_terminal;
// Codesets that are Shift_JIS already, by the names C libraries give them.
const char *const shift_jis_names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",
                                       "CP932",     "WINDOWS-31J", "MS_KANJI"};
#endif

// The text of the line being put together, written whole by end_line.
char *line;
size_t line_length, line_room;

void add(const void *text, size_t count) {
    if (line_length + count > line_room) {
        line_room = 2 * (line_length + count);
        line = static_cast<char *>(std::realloc(line, line_room));
        if (!line) std::exit(1);
    }
    std::memcpy(line + line_length, text, count);
    line_length += count;
}

#ifndef _WIN32
// All of the text converted, or false (a character the terminal's codeset lacks, such as any
// Japanese one in the C locale): the text then goes as its Shift_JIS bytes, as on a pipe.
bool add_converted(const char *sjis, size_t count) {
    // At most 3 bytes a character in UTF-8 and EUC-JP; a shift sequence on either side.
    size_t room = 4 * count + 16;
    char *converted = static_cast<char *>(std::malloc(room));
    if (!converted) std::exit(1);
    char *in = const_cast<char *>(sjis), *out = converted;
    size_t in_left = count, out_left = room;
    iconv(to_terminal, nullptr, nullptr, nullptr, nullptr);
    const bool whole = iconv(to_terminal, &in, &in_left, &out, &out_left) != size_t(-1) &&
                       iconv(to_terminal, nullptr, nullptr, &out, &out_left) != size_t(-1);
    if (whole) add(converted, static_cast<size_t>(out - converted));
    std::free(converted);
    return whole;
}
#endif

// Fixed text of the program, in Shift_JIS.
void add_text(const char *sjis, size_t count) {
#ifdef _WIN32
    if (mode == console_mode::wide) {
        wchar_t *wide = static_cast<wchar_t *>(std::malloc((count + 1) * sizeof(wchar_t)));
        if (!wide) std::exit(1);
        const int units = MultiByteToWideChar(932, 0, sjis, static_cast<int>(count), wide,
                                              static_cast<int>(count + 1));
        if (units > 0) add(wide, static_cast<size_t>(units) * sizeof(wchar_t));
        std::free(wide);
        return;
    }
#else
    if (mode == console_mode::converted && add_converted(sjis, count)) return;
#endif
    add(sjis, count);
}

// Fixed text with numbers: printf-style, into add_text (the digits are the same bytes in every
// codeset).
void add_format(const char *format, ...) PRINTF_LIKE(1, 2);
void add_format(const char *format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The texts with numbers are short lines: none comes near the room.
    if (length > 0 && static_cast<size_t>(length) < sizeof text)
        add_text(text, static_cast<size_t>(length));
}

// A file's name: its bytes as given (Linux), or as shown_name made it; on a Windows console,
// the UTF-16 name of the command line.
void add_name(const char *shown) {
#ifdef _WIN32
    if (mode == console_mode::wide) {
        for (const known_name &name : names)
            if (name.shown == shown) {
                add(name.given, std::wcslen(name.given) * sizeof(wchar_t));
                return;
            }
        add_text(shown, std::strlen(shown)); // none given: Shift_JIS as shown_name made it
        return;
    }
#endif
    add(shown, std::strlen(shown));
}

// The line put together, in one write.
void end_line() {
#ifdef _WIN32
    if (mode == console_mode::wide) {
        const wchar_t *text = reinterpret_cast<const wchar_t *>(line);
        DWORD left = static_cast<DWORD>(line_length / sizeof(wchar_t));
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(console, text, left, &written, nullptr) || written == 0)
                std::exit(1);
            text += written;
            left -= written;
        }
        line_length = 0;
        return;
    }
#endif
    put(stdout, line, line_length);
    line_length = 0;
}

// The progress line: when the samples started, when it was last drawn, how wide it was (0:
// not on the screen).
bool progress_wanted;
uint64_t progress_frames;
bool progress_frames_known;
uint64_t values_per_frame;
unsigned value_bytes;
uint64_t started_ms, drawn_ms;
size_t drawn_columns;

// Waits before the first line and between two: runs shorter than this show none, and the
// refreshes cost nothing next to the conversion.
constexpr uint64_t progress_after_ms = 1000;
constexpr uint64_t progress_every_ms = 200;
// Longer than any progress line.
constexpr size_t progress_room = 128;

uint64_t now_ms() {
#ifdef _WIN32
    return GetTickCount64();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
#endif
}

// Blanks over the progress line, the cursor back at its start, ready for the text after it.
void erase_progress() {
    if (drawn_columns == 0) return;
    char blanks[progress_room];
    std::memset(blanks, ' ', drawn_columns);
    add_text("\r", 1);
    add_text(blanks, drawn_columns);
    add_text("\r", 1);
    drawn_columns = 0;
    end_line();
    flush_console();
}

} // namespace

void console_begin() {
#ifdef _WIN32
    console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD console_flags;
    on_terminal = GetConsoleMode(console, &console_flags) != 0;
    if (on_terminal) mode = console_mode::wide;
#else
    on_terminal = isatty(STDOUT_FILENO);
    if (!on_terminal) return;
    setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    for (const char *same : shift_jis_names)
        if (strcasecmp(codeset, same) == 0) return;
    to_terminal = iconv_open(codeset, "CP932");
    if (to_terminal == iconv_t(-1)) to_terminal = iconv_open(codeset, "SHIFT_JIS");
    if (to_terminal != iconv_t(-1)) mode = console_mode::converted;
#endif
}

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
    add_text(banner, sizeof banner - 1);
    add_text(usage, sizeof usage - 1);
    end_line();
}

void show_report(const wave_info &info) {
    add_format(channels_report, info.channels);
    end_line();
    add_format(sample_rate_report, static_cast<long>(info.sample_rate));
    end_line();
    add_format(bits_report, info.bits_per_sample);
    end_line();
}

void show_message(const char *message, const char *name) {
    erase_progress();
    const char *mark = std::strstr(message, "%s");
    if (mark) {
        add_text(message, static_cast<size_t>(mark - message));
        add_name(name);
        message = mark + 2;
    }
    const size_t length = std::strlen(message);
    add_text(message, length);
    // The shell's prompt would otherwise start on the message's line.
    if (on_terminal && (length < 2 || std::strcmp(message + length - 2, CRLF) != 0))
        add_text(CRLF, 2);
    end_line();
}

void progress_begin(FILE *output, const wave_info &info, uint64_t frames, bool frames_known) {
    // Text written to the terminal itself (/dev/stdout, CON) would be cut by the line.
#ifdef _WIN32
    progress_wanted = on_terminal && !_isatty(_fileno(output));
#else
    progress_wanted = on_terminal && !isatty(fileno(output));
#endif
    if (!progress_wanted) return;
    progress_frames = frames;
    progress_frames_known = frames_known;
    values_per_frame = info.channels;
    value_bytes = info.bits_per_sample / 8u;
    started_ms = now_ms();
}

void progress_at(uint64_t frames_left) {
    if (!progress_wanted) return;
    const uint64_t now = now_ms(), spent = now - started_ms;
    if (spent < progress_after_ms || (drawn_columns > 0 && now - drawn_ms < progress_every_ms))
        return;
    drawn_ms = now;
    const uint64_t done = progress_frames - frames_left;
    const uint64_t text = value_text_length(done * values_per_frame, value_bytes);
    const unsigned tenths = static_cast<unsigned>(text / 100000 * 1000 / spent);
    char shown[progress_room];
    int length;
    if (progress_frames_known)
        length = std::snprintf(shown, sizeof shown, progress_known,
                               static_cast<unsigned>(done * 100 / progress_frames), tenths / 10,
                               tenths % 10);
    else
        length = std::snprintf(shown, sizeof shown, progress_unknown,
                               static_cast<unsigned>(text / 1000000), tenths / 10, tenths % 10);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof shown) return;
    // Each double-byte character of Shift_JIS takes two columns, each other byte one; the
    // carriage return none. Blanks cover what a longer line before showed.
    const size_t columns = static_cast<size_t>(length) - 1;
    if (columns < drawn_columns) {
        std::memset(shown + length, ' ', drawn_columns - columns);
        length += static_cast<int>(drawn_columns - columns);
    }
    add_text(shown, static_cast<size_t>(length));
    if (columns > drawn_columns) drawn_columns = columns;
    end_line();
    flush_console();
}

void progress_end() {
    progress_wanted = false;
    erase_progress();
}
