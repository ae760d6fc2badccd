// The progress line: after a second of samples, redrawn five times a second while the run is in
// the terminal's foreground, as wide as the window allows, and erased before the run ends,
// whether it ends by itself or by Ctrl-C, SIGTERM or SIGHUP.
#include "progress_line.h"

#include "console_out.h"
#include "line_kernels.h"
#include "passing_line.h"
#include "run_signals.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// The line's words in Shift_JIS: "変換中", "書き込み", "MB/秒".
#define CONVERTING "\x95\xcf\x8a\xb7\x92\x86"
#define WRITING "\x8f\x91\x82\xab\x8d\x9e\x82\xdd"
#define MB_A_SECOND                                                                                \
    "MB/"                                                                                          \
    "\x95\x62"
// With the input's size known, "変換中 43%" then "  書き込み 6.2 MB/秒"; without it,
// "変換中 書き込み 12 MB" then "  6.2 MB/秒". The speed is in tenths of MB (10^6 bytes) of text
// a second, and goes first where the window is too narrow for both.
const char per_cent_part[] = CONVERTING " %u%%";
const char per_cent_speed[] = "  " WRITING " %u.%u " MB_A_SECOND;
const char written_part[] = CONVERTING " " WRITING " %u MB";
const char written_speed[] = "  %u.%u " MB_A_SECOND;

// Waits before the first line and between two: runs shorter than this show none, and the
// refreshes cost nothing next to the conversion.
constexpr uint64_t progress_after_ms = 1000;
constexpr uint64_t progress_every_ms = 200;

bool wanted;
uint64_t all_frames;
bool per_cent_shown; // the input's size is known, and frames to come
unsigned frame_values, value_size;
uint64_t started_ms, next_ms;

uint64_t now_ms() {
#ifdef _WIN32
    return GetTickCount64();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
#endif
}

// The window's size, read again at each refresh so that a resize is followed.
void window_size(size_t &columns, size_t &rows) {
    columns = 80;
    rows = 24;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO window;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &window)) return;
    const int shown = window.srWindow.Right - window.srWindow.Left + 1;
    const int wide = shown < window.dwSize.X ? shown : window.dwSize.X;
    const int high = window.srWindow.Bottom - window.srWindow.Top + 1;
    if (wide > 0) columns = static_cast<size_t>(wide);
    if (high > 0) rows = static_cast<size_t>(high);
#else
    winsize window;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return;
    if (window.ws_col > 0) columns = window.ws_col;
    if (window.ws_row > 0) rows = window.ws_row;
#endif
}

// Standard output's terminal is the output as well (/dev/stdout, /dev/tty, CON): a line drawn
// there would cut into the text.
bool output_is_console(FILE *output) {
#ifdef _WIN32
    // Not _isatty, which every character device (NUL, COM1, LPT1) passes. GetConsoleMode wants
    // a handle that may read, and the output is opened to write alone; writing no characters
    // through the console API succeeds on a console and fails on any other device.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(output)));
    DWORD mode, written;
    return GetConsoleMode(handle, &mode) || WriteConsoleW(handle, L"", 0, &written, nullptr);
#else
    return isatty(fileno(output));
#endif
}

// Time for a refresh: a second after the start, then every 200 ms.
bool refresh_due(uint64_t now) {
    if (now < next_ms) return false;
    next_ms = now + progress_every_ms;
    return true;
}

// The line's two parts in Shift_JIS: the amount (per cent, or MB written), then the speed.
struct line_parts {
    char head[64], speed[64];
    size_t head_length, speed_length;
};

bool format_parts(uint64_t now, uint64_t done, line_parts &parts) {
    const uint64_t spent = now - started_ms;
    const uint64_t text = value_text_length(done * frame_values, value_size);
    const unsigned tenths = static_cast<unsigned>(text / 100000 * 1000 / spent);
    const int head = per_cent_shown ? std::snprintf(parts.head, sizeof parts.head, per_cent_part,
                                                    static_cast<unsigned>(done * 100 / all_frames))
                                    : std::snprintf(parts.head, sizeof parts.head, written_part,
                                                    static_cast<unsigned>(text / 1000000));
    const int speed =
        std::snprintf(parts.speed, sizeof parts.speed,
                      per_cent_shown ? per_cent_speed : written_speed, tenths / 10, tenths % 10);
    if (head <= 0 || speed <= 0 || size_t(head) >= sizeof parts.head ||
        size_t(speed) >= sizeof parts.speed)
        return false;
    parts.head_length = size_t(head);
    parts.speed_length = size_t(speed);
    return true;
}

// Each double-byte character of Shift_JIS takes two columns, each other byte one (in a codeset
// that lacks the characters their '?' take fewer). The last column is never reached: a
// terminal would wrap there, or keep the cursor in a state of its own. The speed is left off
// where both parts do not fit, the line where the amount alone does not.
void draw_fitted(const line_parts &parts) {
    size_t columns, rows;
    window_size(columns, rows);
    const size_t room = columns - 1;
    const size_t head = parts.head_length, whole = head + parts.speed_length;
    // A pane of one row has no row to spare: the line would take the report's, and a clear at
    // its top left pushes the whole screen into a terminal's history (tmux).
    if (head > room || rows < 2) {
        console_erase_passing();
        return;
    }
    console_add_text(parts.head, head);
    if (whole <= room) console_add_text(parts.speed, parts.speed_length);
    console_show_passing(whole <= room ? whole : head, room);
}

} // namespace

void progress_begin(FILE *output, unsigned values_per_frame, unsigned value_bytes, uint64_t frames,
                    bool size_known) {
    wanted = console_on_terminal() && !output_is_console(output);
    if (!wanted) return;
    all_frames = frames;
    per_cent_shown = size_known && frames > 0;
    frame_values = values_per_frame;
    value_size = value_bytes;
    started_ms = now_ms();
    next_ms = started_ms + progress_after_ms;
    catch_stop_signal();
}

void progress_at(uint64_t frames_left) {
    if (!wanted) return;
    act_on_stop();
    const uint64_t now = now_ms();
    if (!refresh_due(now)) return;
    // Drawn in the foreground alone, as git and pv do: a job in the background would draw
    // over the shell's prompt and what is being typed there.
    if (!console_in_foreground()) {
        console_erase_passing();
        return;
    }
    line_parts parts;
    if (!format_parts(now, all_frames - frames_left, parts)) return;
    draw_fitted(parts);
}

void progress_end() {
    if (!wanted) return;
    wanted = false;
    console_erase_passing();
}
