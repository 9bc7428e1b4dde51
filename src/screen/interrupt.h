// The interrupt key during long scans: a flag that the scan polls between steps.
#pragma once

#include <csignal>

namespace qavel {

// Set to 1 by the interrupt handler while interrupts are caught.
extern volatile std::sig_atomic_t interrupted;

// Clears the flag and installs the handler, which ignores further interrupts and sets it.
void interrupt_catch();
// Clears the flag and ignores the interrupt signal (the state outside interruptible scans).
void interrupt_ignore();

// The interrupt key armed for as long as it lives (a wait for a server), with the signal's
// previous disposition back at the end. Inside a scan that has armed it already, the scan's
// flag is left as it is, so that one ^C stops both.
class interrupt_scope {
  public:
    interrupt_scope();
    ~interrupt_scope();
    interrupt_scope(const interrupt_scope&) = delete;
    interrupt_scope& operator=(const interrupt_scope&) = delete;

  private:
    struct sigaction previous_ {};
    bool armed_here_ = false;
};

}  // namespace qavel
