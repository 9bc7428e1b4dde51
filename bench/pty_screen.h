// A program run in a pseudo-terminal for the reading benchmarks, with the screen its output
// draws (tests/vt_screen.h), so that a benchmark can wait for a text to appear on the screen
// the way a user sees it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vt_screen.h"

namespace qavel_bench {

using qavel_test::vt_screen;
using bench_clock = std::chrono::steady_clock;

// The screen of the last wait that ran out of time, for a benchmark's failure report.
inline std::string g_failed_screen;

// One run of a program in a pty: its screen, its output and its peak resident memory.
// The peak is the kernel's high-water mark of the program's own address space (VmHWM),
// read while it runs: the rusage of a forked child would count the benchmark's memory
// from before the exec.
class pty_program {
  public:
    pty_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                int rows = 24, int columns = 80)
        : screen_(rows, columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        // Closed by the exec: until then the child's memory is a copy of this program's.
        int exec_pipe[2];
        if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
            return;
        }
        started_ = bench_clock::now();
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::close(exec_pipe[0]);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            std::vector<char*> vars;
            for (const std::string& e : env) {
                vars.push_back(const_cast<char*>(e.c_str()));
            }
            vars.push_back(nullptr);
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
        ::close(exec_pipe[1]);
        char ignored;
        while (pid_ > 0 && ::read(exec_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::close(exec_pipe[0]);
        if (master_ >= 0) {
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~pty_program() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    pty_program(const pty_program&) = delete;
    pty_program& operator=(const pty_program&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    bench_clock::time_point started_at() const { return started_; }
    const vt_screen& screen() const { return screen_; }
    size_t output_bytes() const { return output_bytes_; }

    void send(std::string_view keys) {
        while (!keys.empty()) {
            ssize_t put = ::write(master_, keys.data(), keys.size());
            if (put > 0) {
                keys.remove_prefix(static_cast<size_t>(put));
            } else {
                pump(std::chrono::milliseconds(1));
            }
        }
    }

    // The peak resident set in KiB seen so far.
    long peak_kib() {
        sample_memory();
        return peak_kib_;
    }

    // Reads what has come, waiting up to `wait` for the first bytes; false at the end.
    bool pump(std::chrono::milliseconds wait) {
        sample_memory();
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
            return true;
        }
        char buffer[1 << 16];
        for (;;) {
            ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                return got < 0 && errno == EAGAIN;
            }
            output_bytes_ += static_cast<size_t>(got);
            screen_.feed(std::string_view(buffer, static_cast<size_t>(got)));
            last_output_ = bench_clock::now();
        }
    }

    // Waits until `ready` holds for the screen; returns the time of the output that made it
    // hold, or nothing after `limit`.
    bool wait_for(const std::function<bool(const vt_screen&)>& ready, bench_clock::time_point& at,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = bench_clock::now() + limit;
        while (!ready(screen_)) {
            if (bench_clock::now() > deadline || !pump(std::chrono::milliseconds(20))) {
                if (ready(screen_)) {
                    break;
                }
                g_failed_screen = screen_.dump();
                return false;
            }
        }
        at = last_output_;
        return true;
    }
    bool wait_for_text(std::string_view text, bench_clock::time_point& at,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for([&](const vt_screen& s) { return s.contains(text); }, at, limit);
    }

    // Waits until no output has come for `quiet`.
    void settle(std::chrono::milliseconds quiet) {
        auto until = bench_clock::now() + quiet;
        while (bench_clock::now() < until) {
            size_t before = output_bytes_;
            pump(std::chrono::milliseconds(5));
            if (output_bytes_ != before) {
                until = bench_clock::now() + quiet;
            }
        }
    }

    // Sends the keys that end the program and waits for it; the peak resident set in KiB
    // before the keys, or -1 when it had to be killed.
    long finish(std::string_view quit_keys,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const long peak = peak_kib();
        send(quit_keys);
        const auto deadline = bench_clock::now() + limit;
        rusage usage{};
        int status = 0;
        for (;;) {
            pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
            if (done == pid_) {
                reaped_ = true;
                return peak;
            }
            if (bench_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::wait4(pid_, &status, 0, &usage);
                reaped_ = true;
                return -1;
            }
            pump(std::chrono::milliseconds(5));
        }
    }

  private:
    void sample_memory() {
        if (pid_ <= 0 || reaped_) {
            return;
        }
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                peak_kib_ = std::max(peak_kib_, std::atol(line.c_str() + 6));
                return;
            }
        }
    }

    vt_screen screen_;
    long peak_kib_ = 0;
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bench_clock::time_point started_;
    bench_clock::time_point last_output_;
    size_t output_bytes_ = 0;
};

}  // namespace qavel_bench
