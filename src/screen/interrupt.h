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

}  // namespace qavel
