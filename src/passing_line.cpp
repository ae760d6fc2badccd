// The passing line: drawn over itself from the start of its row, erased before anything else,
// and written in the terminal's foreground alone, with no write able to stop the run.
#include "passing_line.h"

#include "console_out.h"
#include "signal_note.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The passing line is no part of what the run makes: where it cannot be written (a terminal
// hung up while the run ignores SIGHUP), the run goes on without it to the end, so that the
// output is whole and its reserved room given back, and ends with status 1.
bool passing_failed;

// The run's process group is the terminal's foreground one. Checked before every write of the
// line and of its erase: from the background either would land on the shell's prompt.
// A terminal that has no foreground to tell cannot take the line either: one that is not the
// run's controlling terminal (setsid, ENOTTY) never gets it, and one hung up has gone away.
bool in_foreground() {
#ifdef _WIN32
    return true;
#else
    if (!console_on_terminal()) return false;
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    if (foreground == -1 && errno != ENOTTY) passing_failed = true;
    return foreground != -1 && foreground == getpgrp();
#endif
}

// A write of the passing line or its erase, in the foreground alone. A terminal with tostop
// set would stop a run that writes from the background; should the run have been put there
// since the check, the write is let through rather than stop the run for a line.
void write_passing(console_text kind) {
#ifdef _WIN32
    if (!console_write_line(kind)) passing_failed = true;
#else
    sigset_t background_write, before;
    sigemptyset(&background_write);
    sigaddset(&background_write, SIGTTOU);
    sigprocmask(SIG_BLOCK, &background_write, &before);
    if (!console_write_line(kind) && !signal_noted()) passing_failed = true;
    sigprocmask(SIG_SETMASK, &before, nullptr);
#endif
}

// The text that erases the passing line, and its length (0: no line shown), ready before the
// line is written.
//
// On a VT terminal the line is cleared to the end of the screen (ESC [ J) and the cursor left
// at the line's start: a terminal that rewraps its lines when the window is made narrower
// (tmux, VTE) keeps the start where it was, so the clear takes every row the line came to,
// whatever the window did between two refreshes. A Windows console may not take VT sequences,
// and a dumb terminal (TERM dumb or unset: Emacs's M-x compile, a serial line) takes none: there
// blanks cover what a wider line before showed, and the erase is blanks as wide as the line.
constexpr size_t passing_most = 200;
const char clear_below[] = "\x1b[J";
char erase_text[passing_most + 2]; // CR, then ESC [ J, or a blank for each column and CR
size_t erase_length;               // 0: no line shown
size_t shown_columns;              // what the line shown covers, blanks included

bool blank_erase() {
#ifdef _WIN32
    return true;
#else
    const char *term = std::getenv("TERM");
    return !term || !*term || std::strcmp(term, "dumb") == 0;
#endif
}

void add_blanks(size_t count) {
    for (size_t at = 0; at < count; ++at)
        console_add_ascii(" ", 1);
}

} // namespace

void console_end_line() {
    // The erase and the line in the same write.
    if (erase_length > 0 && in_foreground()) console_put_in_front(erase_text, erase_length);
    erase_length = 0;
    // A line of the report or a message that cannot be written ends the run: there is nowhere
    // left to say why.
    if (!console_write_line(console_text::report)) std::exit(1);
}

void console_show_passing(size_t columns, size_t room) {
    if (passing_failed || !in_foreground()) {
        // Out of the foreground a line shown before is left for the shell's prompt.
        console_drop_line();
        erase_length = 0;
        return;
    }
    columns = std::min(columns, passing_most);
    const size_t cover = std::min({erase_length > 0 ? shown_columns : 0, room, passing_most});
    size_t length = 0;
    erase_text[length++] = '\r';
    if (blank_erase()) {
        if (columns < cover) add_blanks(cover - columns);
        shown_columns = std::max(columns, cover);
        for (size_t at = 0; at < shown_columns; ++at)
            erase_text[length++] = ' ';
        erase_text[length++] = '\r';
    } else {
        console_add_ascii(clear_below, sizeof clear_below - 1);
        console_add_ascii("\r", 1);
        for (const char *at = clear_below; *at; ++at)
            erase_text[length++] = *at;
    }
    console_put_in_front("\r", 1);
    // The erase of the new line stands before the line is written.
    erase_length = length;
    write_passing(console_text::passing);
}

void console_erase_passing() {
    if (erase_length == 0) return;
    const size_t length = erase_length;
    erase_length = 0;
    if (!in_foreground()) return;
    console_add_ascii(erase_text, length);
    write_passing(console_text::erase);
}

bool console_in_foreground() {
    return in_foreground();
}

bool console_passing_failed() {
    return passing_failed;
}
