// A program run in a pseudo-terminal for the reading benchmarks, with the screen its output
// draws: enough of a VT100/xterm to follow Qavel and slrn (cursor moves, erasing, scroll
// regions, inserted and deleted lines), so that a benchmark can wait for a text to appear
// on the screen the way a user sees it.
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

namespace qavel_bench {

using bench_clock = std::chrono::steady_clock;

// The screen of the last wait that ran out of time, for a benchmark's failure report.
inline std::string g_failed_screen;

class vt_screen {
  public:
    vt_screen(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(rows, std::string(columns, ' ')) {
        bottom_ = rows - 1;
    }

    int rows() const { return rows_; }
    const std::string& row(int r) const { return cells_[r]; }
    bool contains(std::string_view text) const {
        return std::any_of(cells_.begin(), cells_.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }
    std::string dump() const {
        std::string all;
        for (const std::string& r : cells_) {
            all += r + "\n";
        }
        return all;
    }

    void feed(std::string_view bytes) {
        for (char ch : bytes) {
            step(static_cast<unsigned char>(ch));
        }
    }

  private:
    enum class state { text, escape, csi, osc, charset };

    void step(unsigned char c) {
        switch (state_) {
            case state::text:
                text_byte(c);
                return;
            case state::escape:
                escape_byte(c);
                return;
            case state::csi:
                if (c >= 0x40 && c <= 0x7E) {
                    state_ = state::text;
                    csi(c);
                } else {
                    params_ += static_cast<char>(c);
                }
                return;
            case state::osc:
                if (c == 0x07 || c == '\\') {
                    state_ = state::text;
                }
                return;
            case state::charset:
                state_ = state::text;
                return;
        }
    }

    void text_byte(unsigned char c) {
        switch (c) {
            case 0x1B:
                state_ = state::escape;
                return;
            case '\r':
                column_ = 0;
                wrap_ = false;
                return;
            case '\n':
                line_feed();
                return;
            case '\b':
                column_ = std::max(0, column_ - 1);
                wrap_ = false;
                return;
            case '\t':
                column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
                return;
            default:
                break;
        }
        if (c < 0x20) {
            return;
        }
        if (wrap_) {
            column_ = 0;
            line_feed();
            wrap_ = false;
        }
        cells_[row_][column_] = static_cast<char>(c);
        if (column_ + 1 < columns_) {
            ++column_;
        } else {
            wrap_ = true;
        }
    }

    void escape_byte(unsigned char c) {
        state_ = state::text;
        switch (c) {
            case '[':
                state_ = state::csi;
                params_.clear();
                return;
            case ']':
                state_ = state::osc;
                return;
            case '(':
            case ')':
            case '*':
            case '+':
                state_ = state::charset;
                return;
            case '7':
                saved_row_ = row_;
                saved_column_ = column_;
                return;
            case '8':
                row_ = saved_row_;
                column_ = saved_column_;
                return;
            case 'D':
                line_feed();
                return;
            case 'E':
                column_ = 0;
                line_feed();
                return;
            case 'M':
                if (row_ == top_) {
                    scroll_down(top_, 1);
                } else if (row_ > 0) {
                    --row_;
                }
                return;
            case 'c':
                *this = vt_screen(rows_, columns_);
                return;
            default:
                return;
        }
    }

    std::vector<int> numbers() const {
        std::vector<int> n;
        std::string p = params_;
        if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '=')) {
            p.erase(0, 1);
        }
        size_t start = 0;
        while (start <= p.size()) {
            size_t end = p.find(';', start);
            if (end == std::string::npos) {
                end = p.size();
            }
            n.push_back(end > start ? std::atoi(p.c_str() + start) : 0);
            start = end + 1;
        }
        return n;
    }

    void csi(unsigned char final) {
        std::vector<int> n = numbers();
        auto arg = [&](size_t k, int fallback) {
            return k < n.size() && n[k] > 0 ? n[k] : fallback;
        };
        wrap_ = false;
        switch (final) {
            case 'H':
            case 'f':
                row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                column_ = std::clamp(arg(1, 1) - 1, 0, columns_ - 1);
                return;
            case 'A':
                row_ = std::max(0, row_ - arg(0, 1));
                return;
            case 'B':
                row_ = std::min(rows_ - 1, row_ + arg(0, 1));
                return;
            case 'C':
                column_ = std::min(columns_ - 1, column_ + arg(0, 1));
                return;
            case 'D':
                column_ = std::max(0, column_ - arg(0, 1));
                return;
            case 'G':
                column_ = std::clamp(arg(0, 1) - 1, 0, columns_ - 1);
                return;
            case 'd':
                row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                return;
            case 'K': {
                int mode = n.empty() ? 0 : n[0];
                std::string& r = cells_[row_];
                if (mode == 0) {
                    std::fill(r.begin() + column_, r.end(), ' ');
                } else if (mode == 1) {
                    std::fill(r.begin(), r.begin() + column_ + 1, ' ');
                } else {
                    std::fill(r.begin(), r.end(), ' ');
                }
                return;
            }
            case 'J': {
                int mode = n.empty() ? 0 : n[0];
                if (mode == 0) {
                    std::fill(cells_[row_].begin() + column_, cells_[row_].end(), ' ');
                    for (int r = row_ + 1; r < rows_; ++r) {
                        cells_[r].assign(columns_, ' ');
                    }
                } else if (mode == 1) {
                    for (int r = 0; r < row_; ++r) {
                        cells_[r].assign(columns_, ' ');
                    }
                    std::fill(cells_[row_].begin(), cells_[row_].begin() + column_ + 1, ' ');
                } else {
                    for (std::string& r : cells_) {
                        r.assign(columns_, ' ');
                    }
                }
                return;
            }
            case 'r':
                top_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                bottom_ = std::clamp(arg(1, rows_) - 1, top_, rows_ - 1);
                row_ = 0;
                column_ = 0;
                return;
            case 'L':
                if (row_ >= top_ && row_ <= bottom_) {
                    scroll_down(row_, arg(0, 1));
                }
                return;
            case 'M':
                if (row_ >= top_ && row_ <= bottom_) {
                    scroll_up(row_, arg(0, 1));
                }
                return;
            case 'S':
                scroll_up(top_, arg(0, 1));
                return;
            case 'T':
                scroll_down(top_, arg(0, 1));
                return;
            case '@': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                r.insert(static_cast<size_t>(column_), static_cast<size_t>(k), ' ');
                r.resize(columns_);
                return;
            }
            case 'P': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                r.erase(static_cast<size_t>(column_), static_cast<size_t>(k));
                r.resize(columns_, ' ');
                return;
            }
            case 'X': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                std::fill(r.begin() + column_, r.begin() + column_ + k, ' ');
                return;
            }
            case 'h':
                if (params_ == "?1049" || params_ == "?47" || params_ == "?1047") {
                    for (std::string& r : cells_) {
                        r.assign(columns_, ' ');
                    }
                }
                return;
            default:
                return;  // attributes, modes, reports
        }
    }

    void line_feed() {
        if (row_ == bottom_) {
            scroll_up(top_, 1);
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }

    // Lines from `from` to the region's bottom move up by n; blank lines come in below.
    void scroll_up(int from, int n) {
        n = std::min(n, bottom_ - from + 1);
        cells_.erase(cells_.begin() + from, cells_.begin() + from + n);
        cells_.insert(cells_.begin() + (bottom_ - n + 1), static_cast<size_t>(n),
                      std::string(columns_, ' '));
    }

    // Lines from `from` to the region's bottom move down by n; blank lines come in at from.
    void scroll_down(int from, int n) {
        n = std::min(n, bottom_ - from + 1);
        cells_.erase(cells_.begin() + (bottom_ - n + 1), cells_.begin() + bottom_ + 1);
        cells_.insert(cells_.begin() + from, static_cast<size_t>(n), std::string(columns_, ' '));
    }

    int rows_;
    int columns_;
    std::vector<std::string> cells_;
    int row_ = 0;
    int column_ = 0;
    int top_ = 0;
    int bottom_ = 0;
    int saved_row_ = 0;
    int saved_column_ = 0;
    bool wrap_ = false;
    state state_ = state::text;
    std::string params_;
};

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
