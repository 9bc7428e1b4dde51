// Termination and broken-pipe signals.
#pragma once

#include <poll.h>

#include <string>

namespace qavel {

// Installs the termination handler for SIGTERM, SIGHUP and SIGQUIT (^\ must not lose the
// marks), and the job-control handlers: SIGTSTP from outside gives the terminal back before
// the program stops, SIGCONT takes raw mode again and asks the key reader for a redraw, and
// so does SIGWINCH. The termination handler only records the signal (no SA_RESTART, so a
// blocked wait returns EINTR); the work happens in termination_check at the next safe point.
void termination_handler_install();
// A safe point: every wait for keys, servers and pauses passes one (see signal_wait).
// If a termination signal arrived, runs termination_exit.
void termination_check();

// Waits as poll() does (count 0: only the time), with the termination safe point made
// race-free: the signals that only record themselves are held back from the check until the
// wait has begun, so one that arrives just before the wait still ends it at once. stop (may be
// nullptr) is asked in the same window; true ends the wait before it starts. Returns poll's
// count, 0 when the time is up, -1 with errno EINTR after a signal or when stop said so.
int signal_wait(pollfd* fds, nfds_t count, int timeout_ms, bool (*stop)() = nullptr);

// True once after the program was continued from a stop: the screen is to be drawn again.
bool continued_take();
// True once after the terminal changed its size (SIGWINCH): the screen is to be laid out
// again.
bool resized_take();
// True when a termination signal has been recorded and not yet acted on.
bool termination_pending();
// Emergency end (also used on a failed keyboard read): once only, saves the marks to
// emergency_mark_file through the registered hook, removes the temporary files, restores
// the terminal and exits with 1.
[[noreturn]] void termination_exit();

// The news module registers its mark-file writer here; it is called with
// emergency_mark_file when that is set.
using emergency_save_function = void (*)(const std::string& path);
void termination_set_emergency_save(emergency_save_function f);

// A composer that hands a finished article to a server or a program sets this meanwhile:
// the termination path calls it before the temporary files are removed, and writes the
// text it returns (where the article was kept) to the error stream once the terminal is
// restored. nullptr: nothing to keep.
using termination_keep_function = std::string (*)();
void termination_set_keep(termination_keep_function f);

// If a recorded signal is not acted on within this many seconds (a long busy stretch with
// no safe point), the temporary files are removed and the terminal restored from inside the
// signal context, without the mark save, and the program exits 1.
inline constexpr unsigned k_termination_grace_seconds = 5;

// For the pipe and print writers: from now on a broken pipe is ignored and recorded
// (the write then fails with EPIPE). broken_pipe_check shows "Broken pipe." once per
// recorded signal and returns true if one was recorded.
void broken_pipe_handler_install();
bool broken_pipe_check();

// For tests: forget recorded signals and the one-shot flag.
void signals_reset();

}  // namespace qavel
