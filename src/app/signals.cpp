// Termination and broken-pipe signals.
#include "app/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"
#include "app/temp_file.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

volatile sig_atomic_t g_termination_signal = 0;
volatile sig_atomic_t g_terminating = 0;
volatile sig_atomic_t g_broken_pipe = 0;
emergency_save_function g_emergency_save = nullptr;
termination_keep_function g_keep = nullptr;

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

}  // namespace

void termination_handler_install() {
    install(SIGTERM, record_termination);
    install(SIGHUP, record_termination);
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
}

}  // namespace qavel
