// The interrupt key during long scans: a flag that the scan polls between steps.
#include "screen/interrupt.h"

namespace qavel {

volatile std::sig_atomic_t interrupted = 0;

namespace {

// Between interrupt_catch and interrupt_ignore (the handler ignores further interrupts by
// itself, so the disposition alone cannot tell).
bool g_armed = false;

void on_interrupt(int) {
    std::signal(SIGINT, SIG_IGN);
    interrupted = 1;
}

void set_disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a scan blocked in a read should come back and see the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void interrupt_catch() {
    interrupted = 0;
    set_disposition(on_interrupt);
    g_armed = true;
}

void interrupt_ignore() {
    interrupted = 0;
    set_disposition(SIG_IGN);
    g_armed = false;
}

interrupt_scope::interrupt_scope() {
    if (g_armed) {
        return;
    }
    sigaction(SIGINT, nullptr, &previous_);
    interrupt_catch();
    armed_here_ = true;
}

interrupt_scope::~interrupt_scope() {
    if (!armed_here_) {
        return;
    }
    // The flag stays as it is for the caller to see; the next arming clears it.
    sigaction(SIGINT, &previous_, nullptr);
    g_armed = false;
}

}  // namespace qavel
