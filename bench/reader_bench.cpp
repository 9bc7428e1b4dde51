// Reading from key press to screen text, in a pseudo-terminal, against the INN2 test server
// with the benchmark seed, beside the anchors measured in the same run: slrn on the same
// tasks, a minimal client's connect-greeting-LIST ACTIVE, and a bare GROUP plus XOVER.
//
// Start the server with
//   tests/servers/inn_server.py start --bench --ports-file /tmp/inn.ports
// and run with QAVEL_INN_PORTS=/tmp/inn.ports (slrn from Debian's slrn package; its
// scenarios are skipped when it is not installed). Every figure is the median of k_runs
// runs; peak memory is the largest resident set of the program's own address space.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pty_screen.h"

namespace {

using namespace qavel_bench;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr int k_runs = 9;
constexpr int k_rows = 24;
constexpr int k_columns = 80;
constexpr const char* k_slrn = "/usr/bin/slrn";
constexpr const char* k_article_group = "qavel.bench.article";
constexpr const char* k_large_group = "qavel.test.large";
constexpr int k_large_last = 3000;  // the newest 1024 of them are listed
constexpr const char* k_article_end = "=== end of the benchmark article ===";

double seconds_between(bench_clock::time_point a, bench_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---------------------------------------------------------------------------------------
// A minimal NNTP client: the floor a reader cannot go below.

class raw_client {
  public:
    explicit raw_client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~raw_client() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return ok_; }
    bool send(const std::string& text) {
        return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // One reply line without its CR LF.
    bool line(std::string& out) {
        for (;;) {
            size_t lf = buffer_.find('\n', scanned_);
            if (lf != std::string::npos) {
                out.assign(buffer_, 0, lf > 0 && buffer_[lf - 1] == '\r' ? lf - 1 : lf);
                buffer_.erase(0, lf + 1);
                scanned_ = 0;
                return true;
            }
            scanned_ = buffer_.size();
            if (!fill()) {
                return false;
            }
        }
    }
    // The lines of a multi-line reply up to the ".", without looking at each one.
    bool text(std::vector<std::string>* lines = nullptr) {
        std::string l;
        if (lines != nullptr) {
            while (line(l) && l != ".") {
                lines->push_back(l);
            }
            return l == ".";
        }
        for (;;) {
            size_t end = buffer_.find("\r\n.\r\n");
            if (end != std::string::npos || buffer_.rfind(".\r\n", 0) == 0) {
                buffer_.erase(0, end == std::string::npos ? 3 : end + 5);
                return true;
            }
            if (buffer_.size() > 5) {
                buffer_.erase(0, buffer_.size() - 5);
            }
            if (!fill()) {
                return false;
            }
        }
    }

  private:
    bool fill() {
        char chunk[1 << 16];
        ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
    size_t scanned_ = 0;
};

// ---------------------------------------------------------------------------------------
// The server, the home directories and the programs' environments.

struct setup {
    int port = 0;
    fs::path dir;
    std::vector<std::string> groups;  // as LIST ACTIVE gives them
    std::string full_marks;
    bool slrn = false;
    std::string error;

    setup() {
        const char* ports = std::getenv("QAVEL_INN_PORTS");
        if (ports != nullptr) {
            std::ifstream in(ports);
            std::string l;
            while (std::getline(in, l)) {
                if (l.rfind("NNTP_PORT=", 0) == 0) {
                    port = std::atoi(l.c_str() + 10);
                }
            }
        }
        if (port == 0) {
            error = "QAVEL_INN_PORTS not set (start inn_server.py with --bench)";
            return;
        }
        raw_client c(port);
        std::string greeting;
        std::vector<std::string> lines;
        if (!c.ok() || !c.line(greeting) || !c.send("LIST ACTIVE\r\n") || !c.line(greeting) ||
            !c.text(&lines)) {
            error = "the INN2 server does not answer LIST ACTIVE";
            return;
        }
        for (const std::string& line : lines) {
            groups.push_back(line.substr(0, line.find(' ')));
        }
        if (std::find(groups.begin(), groups.end(), k_article_group) == groups.end()) {
            error = "the server lacks the benchmark seed (start it with --bench)";
            return;
        }
        slrn = ::access(k_slrn, X_OK) == 0;
        dir = fs::temp_directory_path() / ("qavel-reader-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        full_marks = full_mark_file();
        for (const char* home : {"qavel-full", "qavel-small", "qavel-full-compress",
                                 "qavel-small-compress", "slrn-full", "slrn-small"}) {
            fresh_home(home);
        }
    }
    ~setup() {
        std::error_code ignored;
        if (!dir.empty()) {
            fs::remove_all(dir, ignored);
        }
    }

    // Every group the server has: the benchmark's one subscribed, the others seen once and
    // left, as a reader's mark-file holds them after the first full list (the benchmark
    // groups are empty, so their lines hold no ranges).
    std::string full_mark_file() const {
        std::string text;
        int lines = 0;
        for (const std::string& g : groups) {
            if (g.rfind("qavel.", 0) == 0 || lines == 50000) {
                continue;
            }
            text += g + "! \n";
            ++lines;
        }
        text += std::string(k_article_group) + ": \n";
        return text;
    }
    static std::string small_mark_file() {
        return std::string(k_article_group) + ": \n" + k_large_group +
               ": \nqavel.test.english: \nqavel.test.japanese: \n";
    }

    // The home as every run starts it: a reader that ends a run saves the marks it set.
    void fresh_home(const std::string& name) const {
        fs::path home = dir / name;
        fs::create_directories(home);
        const bool full = name.find("full") != std::string::npos;
        const std::string& marks = full ? full_marks : small_mark_file();
        write(home / (name.rfind("slrn", 0) == 0 ? "newsrc" : ".newsrc"), marks);
        // Threads off: the list of 1024 asks how many to sort otherwise. Compression off but
        // in the homes named so: the anchors move the bytes as they are.
        const bool compress = name.find("compress") != std::string::npos;
        write(home / ".qavel_setup",
              std::string("japanese_mode: off\npop3_mode: off\nnews_thread_mode: off\n") +
                  (compress ? "" : "nntp_compress: off\n"));
        write(home / ".slrnrc",
              "set hostname \"example.org\"\nset username \"tester\"\n"
              "set realname \"Tester\"\nset confirm_actions 0\nset query_next_group 0\n"
              "set query_next_article 0\nset query_read_group_cutoff -1024\n");
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    std::vector<std::string> env(const std::string& home) const {
        fresh_home(home);
        return {"HOME=" + (dir / home).string(),
                "USER=tester",
                "NAME=Tester",
                "DOMAINNAME=example.org",
                "TERM=xterm",
                "LANG=C",
                "PATH=/usr/bin:/bin",
                "NNTPSERVER=127.0.0.1:" + std::to_string(port)};
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> slrn_args(const std::string& home, bool active) const {
        std::vector<std::string> a = {k_slrn,   "-n", "-h",
                                      server(), "-f", (dir / home / "newsrc").string()};
        if (active) {
            a.push_back("-a");
        }
        return a;
    }
};

setup& the_setup() {
    static setup s;
    return s;
}

bool usable(benchmark::State& state, bool needs_slrn = false) {
    setup& s = the_setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    if (needs_slrn && !s.slrn) {
        state.SkipWithError("slrn is not installed (Debian package slrn)");
        return false;
    }
    return true;
}

// One program's part of a scenario: the seconds a run took (negative: the screen did not
// show what was expected) and its peak memory in KiB (0: not measured).
struct task {
    std::string name;
    std::function<double(long& peak_kib)> run;
};

// Runs the tasks in turn for k_runs rounds, so that a change in the machine's load falls on
// all of them alike, and reports each one's median time and memory. The first task is the
// one measured; its time is set against time_anchor and its memory against slrn's.
void scenario(benchmark::State& state, const std::vector<task>& tasks,
              const std::string& time_anchor) {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> peaks;
    for (auto _ : state) {
        for (int r = 0; r < k_runs; ++r) {
            for (const task& t : tasks) {
                long peak = 0;
                const double seconds = t.run(peak);
                if (seconds < 0) {
                    std::fprintf(stderr, "%s: the screen at the end:\n%s", t.name.c_str(),
                                 g_failed_screen.c_str());
                    state.SkipWithError(
                        (t.name + ": the screen did not show what was expected").c_str());
                    return;
                }
                times[t.name].push_back(seconds);
                if (peak > 0) {
                    peaks[t.name].push_back(static_cast<double>(peak));
                }
            }
        }
        state.SetIterationTime(median(times[tasks.front().name]));
    }
    for (const task& t : tasks) {
        state.counters[t.name + "_ms"] = median(times[t.name]) * 1e3;
        if (!peaks[t.name].empty()) {
            state.counters[t.name + "_MiB"] = median(peaks[t.name]) / 1024;
        }
    }
    const std::string& measured = tasks.front().name;
    if (!time_anchor.empty() && median(times[time_anchor]) > 0) {
        state.counters["x_" + time_anchor] = median(times[measured]) / median(times[time_anchor]);
    }
    for (const task& t : tasks) {
        if (t.name.rfind("slrn", 0) == 0 && !peaks[t.name].empty() && !peaks[measured].empty()) {
            state.counters["x_slrn_memory"] = median(peaks[measured]) / median(peaks[t.name]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Start-up: from the start of the process to the first screen, with every group the server
// has and a mark-file line for each.

double floor_list_active(long&) {
    const auto start = bench_clock::now();
    raw_client c(the_setup().port);
    std::string line;
    if (!c.ok() || !c.line(line) || !c.send("LIST ACTIVE\r\n") || !c.line(line) || !c.text()) {
        return -1.0;
    }
    return seconds_between(start, bench_clock::now());
}

// The list is drawn from the top: its last entry is the MAIL one.
bool qavel_first_screen(const vt_screen& s) {
    return s.contains("News category:") && s.contains("[+]    MAIL");
}

double qavel_startup_in(const char* home, long& peak) {
    pty_program p({QAVEL_BINARY}, the_setup().env(home), k_rows, k_columns);
    bench_clock::time_point at;
    if (!p.wait_for(qavel_first_screen, at)) {
        return -1.0;
    }
    peak = p.finish("Q");
    return seconds_between(p.started_at(), at);
}

double qavel_startup(long& peak) { return qavel_startup_in("qavel-full", peak); }
// With COMPRESS DEFLATE, as Qavel uses it by default.
double qavel_startup_compressed(long& peak) {
    return qavel_startup_in("qavel-full-compress", peak);
}

double slrn_startup(long& peak) {
    const setup& s = the_setup();
    pty_program p(s.slrn_args("slrn-full", true), s.env("slrn-full"), k_rows, k_columns);
    bench_clock::time_point at;
    if (!p.wait_for_text("SPC:Select", at)) {
        return -1.0;
    }
    peak = p.finish("q");
    return seconds_between(p.started_at(), at);
}

void bm_startup(benchmark::State& state) {
    if (!usable(state)) {
        return;
    }
    std::vector<task> tasks = {{"qavel", qavel_startup},
                               {"floor", floor_list_active},
                               {"qavel_compress", qavel_startup_compressed}};
    if (the_setup().slrn) {
        tasks.push_back({"slrn", slrn_startup});
    }
    scenario(state, tasks, "floor");
}

// ---------------------------------------------------------------------------------------
// Group entry: from the key that enters a group of 3000 articles to its list of the newest
// 1024 on the screen.

// GROUP and XOVER on a connection like Qavel's: one that has read the group list (nnrpd
// answers the same GROUP and XOVER 1-3 ms more slowly after a LIST ACTIVE of 50,000 groups),
// or a fresh one.
double bare_group_xover_after(bool list_first) {
    raw_client c(the_setup().port);
    std::string line;
    if (!c.ok() || !c.line(line) || !c.send("MODE READER\r\n") || !c.line(line)) {
        return -1.0;
    }
    if (list_first && (!c.send("LIST ACTIVE\r\n") || !c.line(line) || !c.text())) {
        return -1.0;
    }
    const auto start = bench_clock::now();
    if (!c.send(std::string("GROUP ") + k_large_group + "\r\n") || !c.line(line) ||
        !c.send("XOVER " + std::to_string(k_large_last - 1023) + "-" +
                std::to_string(k_large_last) + "\r\n") ||
        !c.line(line) || !c.text()) {
        return -1.0;
    }
    return seconds_between(start, bench_clock::now());
}

double bare_group_xover(long&) { return bare_group_xover_after(true); }
double bare_group_xover_fresh(long&) { return bare_group_xover_after(false); }

double qavel_group_entry_in(const char* home, long& peak) {
    const std::string range =
        "(" + std::to_string(k_large_last - 1023) + "-" + std::to_string(k_large_last) + ")";
    pty_program p({QAVEL_BINARY, "-n", "qavel.test"}, the_setup().env(home), k_rows, k_columns);
    bench_clock::time_point at;
    if (!p.wait_for_text("qavel.test.threads", at)) {
        return -1.0;
    }
    p.send("jjj");  // to qavel.test.large
    p.settle(milliseconds(300));
    const auto start = bench_clock::now();
    p.send(" ");
    if (!p.wait_for(
            [&](const vt_screen& v) {
                return v.contains(range) && v.contains("SPACE,i,.:read") &&
                       v.contains("Large group article 1977");
            },
            at)) {
        return -1.0;
    }
    peak = p.finish("Q");
    return seconds_between(start, at);
}

double qavel_group_entry(long& peak) { return qavel_group_entry_in("qavel-small", peak); }
double qavel_group_entry_compressed(long& peak) {
    return qavel_group_entry_in("qavel-small-compress", peak);
}

double slrn_group_entry(long& peak) {
    const setup& s = the_setup();
    pty_program p(s.slrn_args("slrn-small", false), s.env("slrn-small"), k_rows, k_columns);
    bench_clock::time_point at;
    if (!p.wait_for_text("SPC:Select", at)) {
        return -1.0;
    }
    p.send("\x1b[B");  // to qavel.test.large
    p.settle(milliseconds(300));
    const auto start = bench_clock::now();
    p.send(" ");
    if (!p.wait_for_text(std::string("Group: ") + k_large_group, at)) {
        return -1.0;
    }
    peak = p.finish("qq");
    return seconds_between(start, at);
}

void bm_group_entry(benchmark::State& state) {
    if (!usable(state)) {
        return;
    }
    std::vector<task> tasks = {{"qavel", qavel_group_entry},
                               {"bare", bare_group_xover},
                               {"bare_fresh", bare_group_xover_fresh},
                               {"qavel_compress", qavel_group_entry_compressed}};
    if (the_setup().slrn) {
        tasks.push_back({"slrn", slrn_group_entry});
    }
    scenario(state, tasks, "bare");
}

// ---------------------------------------------------------------------------------------
// Paging: SPACE typed ahead from the first page of the 833 KB article to its last.

// The body line number at the top of the screen ("Line 00018 of ..."), or -1.
int top_line(const vt_screen& s, int from_row) {
    for (int r = from_row; r < s.rows(); ++r) {
        const std::string& row = s.row(r);
        if (row.rfind("Line ", 0) == 0) {
            return std::atoi(row.c_str() + 5);
        }
    }
    return -1;
}

bool open_qavel_article(pty_program& p) {
    bench_clock::time_point at;
    if (!p.wait_for_text("The long benchmark article", at)) {
        return false;
    }
    p.send(" ");
    if (!p.wait_for_text("Line 00001 of the long", at)) {
        return false;
    }
    p.settle(milliseconds(200));
    return true;
}

bool open_slrn_article(pty_program& p) {
    bench_clock::time_point at;
    if (!p.wait_for_text("SPC:Select", at)) {
        return false;
    }
    p.send(" ");
    if (!p.wait_for_text(std::string("Group: ") + k_article_group, at)) {
        return false;
    }
    p.send(" ");
    if (!p.wait_for_text("Line 00001 of the long", at)) {
        return false;
    }
    p.send("z");  // the article alone on the screen, as in the other reader
    p.settle(milliseconds(300));
    return true;
}

// The presses from the first page to the last, from where two presses move the text to.
int count_presses(pty_program& p, int body_lines) {
    int seen[3];
    int first_row = 1;  // slrn's top row is its title line
    seen[0] = 0;
    for (int k = 1; k <= 2; ++k) {
        p.send(" ");
        p.settle(milliseconds(300));
        seen[k] = top_line(p.screen(), first_row);
    }
    const int step = seen[2] - seen[1];
    if (seen[1] < 0 || step <= 0) {
        return -1;
    }
    // After press k the top is body line seen[1] + (k - 1) * step; the last page shows the
    // last body line.
    int rows = 0;
    for (int r = 0; r < p.screen().rows(); ++r) {
        rows += p.screen().row(r).rfind("Line ", 0) == 0;
    }
    int k = 1;
    while (seen[1] + (k - 1) * step + rows - 1 < body_lines) {
        ++k;
    }
    return k;
}

std::unique_ptr<pty_program> start_pager_program(bool slrn) {
    const setup& s = the_setup();
    if (slrn) {
        return std::make_unique<pty_program>(s.slrn_args("slrn-small", false), s.env("slrn-small"),
                                             k_rows, k_columns);
    }
    return std::make_unique<pty_program>(
        std::vector<std::string>{QAVEL_BINARY, "-n", k_article_group}, s.env("qavel-small"), k_rows,
        k_columns);
}

// The presses from the first page to the last for one reader, or -1.
int pager_presses(bool slrn) {
    auto p = start_pager_program(slrn);
    const int presses = (slrn ? open_slrn_article : open_qavel_article)(*p)
                            ? count_presses(*p, 16500)  // body lines, the last the marker
                            : -1;
    if (presses < 0) {
        std::fprintf(stderr, "%s", p->screen().dump().c_str());
    }
    p->finish(slrn ? "qq" : "qQ");
    return presses;
}

double page_through(bool slrn, int presses, long& peak) {
    auto p = start_pager_program(slrn);
    if (!(slrn ? open_slrn_article : open_qavel_article)(*p)) {
        return -1.0;
    }
    const auto start = bench_clock::now();
    p->send(std::string(static_cast<size_t>(presses), ' '));
    bench_clock::time_point at;
    if (!p->wait_for_text(k_article_end, at, std::chrono::seconds(60))) {
        return -1.0;
    }
    const double t = seconds_between(start, at);
    peak = p->finish(slrn ? "qq" : "qQ");
    return t;
}

void bm_paging(benchmark::State& state) {
    if (!usable(state)) {
        return;
    }
    const bool slrn = the_setup().slrn;
    const int qavel_presses = pager_presses(false);
    const int slrn_presses = slrn ? pager_presses(true) : 0;
    if (qavel_presses <= 0 || slrn_presses < 0) {
        state.SkipWithError("could not find the page size");
        return;
    }
    state.counters["qavel_pages"] = qavel_presses;
    std::vector<task> tasks = {
        {"qavel", [&](long& peak) { return page_through(false, qavel_presses, peak); }}};
    if (slrn) {
        state.counters["slrn_pages"] = slrn_presses;
        tasks.push_back(
            {"slrn", [&](long& peak) { return page_through(true, slrn_presses, peak); }});
    }
    scenario(state, tasks, slrn ? "slrn" : "");
}

}  // namespace

BENCHMARK(bm_startup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_group_entry)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_paging)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
