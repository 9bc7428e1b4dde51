// Termination and broken-pipe signals.
#include "app/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/app_state.h"
#include "app/temp_file.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

volatile sig_atomic_t g_termination_signal = 0;
volatile sig_atomic_t g_terminating = 0;
volatile sig_atomic_t g_broken_pipe = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;
emergency_save_function g_emergency_save = nullptr;
termination_keep_function g_keep = nullptr;

// The signals whose handlers only record them; signal_wait holds them back from its check
// until the wait has begun.
constexpr int k_recording_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGCONT, SIGWINCH};

// The last resort when no safe point came in time: only async-signal-safe calls, and no
// mark save, since the mark lists may be half-changed at this moment.
void grace_expired(int) {
    if (g_terminating)
        return;
    g_terminating = 1;
    temp_file_remove_all();
    terminal_restore_signal_safe();
    ::_exit(1);
}

void record_termination(int sig) {
    if (g_termination_signal != 0)
        return;
    g_termination_signal = sig;
    struct sigaction sa {};
    sa.sa_handler = grace_expired;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(k_termination_grace_seconds);
}

void record_broken_pipe(int) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
    g_broken_pipe = 1;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read must come back to reach a safe point
    ::sigaction(sig, &sa, nullptr);
}

// A stop from outside (kill -TSTP, a shell's job control): the terminal is given back before
// the program stops, then the stop itself happens as it would have without the handler.
void on_stop(int) {
    const int saved = errno;
    terminal_stop_signal_safe();
    install(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the program stops here
    install(SIGTSTP, on_stop);
    errno = saved;
}

// Back from a stop (ours or a SIGSTOP): the shell has put its own terminal mode back.
void on_continue(int) {
    const int saved = errno;
    terminal_raw_signal_safe();
    g_continued = 1;
    errno = saved;
}

void on_resize(int) { g_resized = 1; }

}  // namespace

void termination_handler_install() {
    install(SIGTERM, record_termination);
    install(SIGHUP, record_termination);
    install(SIGQUIT, record_termination);
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
    // Unlike the others, a resize must not make a write to a pipe or a file fail: the calls
    // it interrupts start again, and the waits of signal_wait still end at once.
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

int signal_wait(pollfd* fds, nfds_t count, int timeout_ms, bool (*stop)()) {
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (int sig : k_recording_signals) {
        sigaddset(&held, sig);
    }
    ::sigprocmask(SIG_BLOCK, &held, &previous);
    termination_check();
    if (stop && stop()) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        errno = EINTR;
        return -1;
    }
    timespec limit{};
    timespec* until = nullptr;
    if (timeout_ms >= 0) {
        limit.tv_sec = timeout_ms / 1000;
        limit.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
        until = &limit;
    }
    const int n = ::ppoll(fds, count, until, &previous);
    const int saved = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return n;
}

bool continued_take() {
    if (!g_continued) {
        return false;
    }
    g_continued = 0;
    return true;
}

bool resized_take() {
    if (!g_resized) {
        return false;
    }
    g_resized = 0;
    return true;
}

bool termination_pending() { return g_termination_signal != 0 && !g_terminating; }

void termination_check() {
    if (termination_pending())
        termination_exit();
}

void termination_exit() {
    if (g_terminating)
        std::_Exit(1);
    g_terminating = 1;
    ::alarm(0);
    if (!g_app.emergency_mark_file.empty() && g_emergency_save) {
        g_emergency_save(g_app.emergency_mark_file);
    }
    const std::string kept = g_keep ? g_keep() : std::string();
    temp_file_remove_all();
    terminal_mode(terminal_request::restore);
    if (!kept.empty())
        std::fprintf(stderr, "%s\n", kept.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

void termination_set_emergency_save(emergency_save_function f) { g_emergency_save = f; }

void termination_set_keep(termination_keep_function f) { g_keep = f; }

void broken_pipe_handler_install() {
    g_broken_pipe = 0;
    install(SIGPIPE, record_broken_pipe);
}

bool broken_pipe_check() {
    if (!g_broken_pipe)
        return false;
    g_broken_pipe = 0;
    print_error("Broken pipe.");
    return true;
}

void signals_reset() {
    ::alarm(0);
    g_termination_signal = 0;
    g_terminating = 0;
    g_broken_pipe = 0;
    g_continued = 0;
    g_resized = 0;
}

}  // namespace qavel
