// The interrupt key during long scans: a flag that the scan polls between steps.
#include "screen/interrupt.h"

namespace qavel {

volatile std::sig_atomic_t interrupted = 0;

namespace {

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
}

void interrupt_ignore() {
    interrupted = 0;
    set_disposition(SIG_IGN);
}

}  // namespace qavel
