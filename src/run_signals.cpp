// The handlers only note a signal and arm the timer that bounds what is left to write; the
// run acts on it between two steps, where its text and its progress line are whole.
#include "run_signals.h"

#include "passing_line.h"
#include "signal_note.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <time.h>
#endif

namespace {

#ifdef _WIN32
// The console's handler runs in a thread of its own: it notes the event and gives the run
// time to write its text and erase the line. A run that has not ended by then (its console
// paused by a selection or Ctrl-S, a write that cannot return) is ended by the default handler.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    note_ending_signal(static_cast<int>(event) + 1);
    Sleep(800);
    return FALSE;
}
#else
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t ending_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction ending_before[ending_count];
bool ending_caught[ending_count];
struct sigaction stop_before;
bool stop_caught;

// The timer ticks every 50 ms from the first ending signal or stop on: a read or write that
// waits (a terminal held by Ctrl-S, a reader that stalls) is interrupted by each tick and
// looks at the clock, so no wait outlasts the time allowed. Its signal is a real-time one
// that nothing else sends; one that does not come from the timer does what it did before.
timer_t ticker;
bool ticker_made;
int tick_signal;
struct sigaction tick_before;
sigset_t mask_before;

void start_ticks() {
    if (!ticker_made) return;
    itimerspec every;
    every.it_value.tv_sec = every.it_interval.tv_sec = 0;
    every.it_value.tv_nsec = every.it_interval.tv_nsec = 50 * 1000 * 1000;
    timer_settime(ticker, 0, &every, nullptr);
}

void stop_ticks() {
    if (!ticker_made) return;
    itimerspec none;
    std::memset(&none, 0, sizeof none);
    timer_settime(ticker, 0, &none, nullptr);
}

// The handlers: async-signal-safe calls alone, errno as it was.
extern "C" void on_ending_signal(int number) {
    const int saved = errno;
    note_ending_signal(number);
    if (ticker_made) {
        start_ticks();
    } else if (waiting_now()) {
        // Nothing would end the wait: the run ends by the signal as it would without pcmlist,
        // once this handler returns.
        signal(number, SIG_DFL);
        raise(number);
    }
    errno = saved;
}

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    note_stop(true);
    start_ticks();
    errno = saved;
}

// A tick only interrupts a wait. The same signal sent by another process or by another timer
// has the effect it had before the run caught it: the default ends the run, ignored it does
// nothing (a run's exec leaves no handler of its parent's).
extern "C" void on_tick(int number, siginfo_t *info, void *) {
    if (info->si_code == SI_TIMER && info->si_value.sival_ptr == &ticker) return;
    if (tick_before.sa_handler == SIG_IGN) return;
    const int saved = errno;
    sigaction(number, &tick_before, nullptr);
    raise(number);
    errno = saved;
}

// No SA_RESTART: a read or write that waits returns, so the run acts at once. The ending
// signals and the stop are held while one of them is noted, so that the first to come is
// the one noted with its time.
void handle(int number, void (*handler)(int), struct sigaction *before) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int each : ending_signals)
        sigaddset(&action.sa_mask, each);
    sigaddset(&action.sa_mask, SIGTSTP);
    action.sa_flags = 0;
    sigaction(number, &action, before);
}

// A signal the run was started ignoring stays ignored.
bool ignored_at_start(int number) {
    struct sigaction now;
    return sigaction(number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN;
}

// The timer and its signal's handler, made before any signal is caught (timer_create is no
// call for a handler). The signal is unblocked for the run, whatever mask it inherited. A
// system that gives no timer (its queued signals used up, ulimit -i 0) leaves the waits
// unbounded, and the handlers take that into account.
void make_ticker() {
    if (ticker_made) return;
    tick_signal = SIGRTMAX - 1;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_tick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    if (sigaction(tick_signal, &action, &tick_before) != 0) return;
    sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = tick_signal;
    event.sigev_value.sival_ptr = &ticker;
    ticker_made = timer_create(CLOCK_MONOTONIC, &event, &ticker) == 0;
    if (!ticker_made) {
        sigaction(tick_signal, &tick_before, nullptr);
        return;
    }
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, tick_signal);
    sigprocmask(SIG_UNBLOCK, &tick, &mask_before);
    note_waits_bounded(true);
}

void delete_ticker() {
    if (!ticker_made) return;
    stop_ticks();
    timer_delete(ticker);
    ticker_made = false;
    note_waits_bounded(false);
    // A tick still pending is taken, ignored, before the handler goes.
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(tick_signal, &ignore, nullptr);
    if (sigismember(&mask_before, tick_signal)) {
        sigset_t tick;
        sigemptyset(&tick);
        sigaddset(&tick, tick_signal);
        sigprocmask(SIG_BLOCK, &tick, nullptr);
    }
    sigaction(tick_signal, &tick_before, nullptr);
}

// The signal's own action: with the handler gone and the signal unblocked, raise does not
// return for an ending signal, and returns for a stop once the run is continued.
void take_default_action(int number) {
    signal(number, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(number);
}
#endif

} // namespace

void catch_ending_signals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    make_ticker();
    for (size_t at = 0; at < ending_count; ++at) {
        ending_caught[at] = !ignored_at_start(ending_signals[at]);
        if (ending_caught[at]) handle(ending_signals[at], on_ending_signal, &ending_before[at]);
    }
#endif
}

void catch_stop_signal() {
#ifndef _WIN32
    make_ticker();
    stop_caught = !ignored_at_start(SIGTSTP);
    if (stop_caught) handle(SIGTSTP, on_stop_signal, &stop_before);
#endif
}

void release_run_signals() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    for (size_t at = 0; at < ending_count; ++at)
        if (ending_caught[at]) sigaction(ending_signals[at], &ending_before[at], nullptr);
    if (stop_caught) sigaction(SIGTSTP, &stop_before, nullptr);
    stop_caught = false;
    delete_ticker();
#endif
}

void act_on_stop() {
#ifndef _WIN32
    if (!stop_asked()) return;
    // Still noted while the erase is tried, so a terminal that cannot take it gives it up
    // once the time is out.
    console_erase_passing();
    // After an ending signal the ticks go on, stopped or not: continued, the run ends at once
    // if its time is out, or within the time left.
    if (!ending_signal()) stop_ticks();
    note_stop(false);
    take_default_action(SIGTSTP);
    // Continued, in the foreground or not: the line is drawn again at its next refresh where
    // the run is in the foreground.
    handle(SIGTSTP, on_stop_signal, nullptr);
#endif
}

void end_by_signal() {
    console_erase_passing();
#ifdef _WIN32
    // As the default handler ends a process on Ctrl-C.
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    take_default_action(ending_signal());
    // Not reached: the default action of each ending signal ends the process.
    std::_Exit(1);
#endif
}
