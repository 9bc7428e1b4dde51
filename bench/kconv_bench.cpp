// qavel-kconv as a whole process on 64 MiB, beside glibc's iconv program and cat on the
// same files in the same run.
//
// Each program reads its input file (in the page cache) on standard input and writes to
// /dev/null, so that the figures are the programs' own and not those of a pipe or a file
// system; the time is from the start of the process to its exit. Every figure is the
// median of k_runs runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "euc_corpus.h"
#include "kanji/kanji.h"

// Writes one generated text to temporary files in four encodings and times whole child processes
// reading them. add registers a benchmark; bench_process runs its command k_runs times through
// run_once and stores the median rate in g_rate under the benchmark's name. Later benchmarks look
// up their baselines there by name, so main registers cat first and each iconv run before its
// qavel-kconv counterpart. The files are removed when the static corpus is destroyed at the end of
// the program.
extern char** environ;

namespace {

using namespace qavel;
namespace fs = std::filesystem;

constexpr size_t k_text_size = 64u << 20;
// Odd, so that the median is one measured run: times[4] of 9 after sorting.
constexpr int k_runs = 9;
constexpr double k_mib = 1 << 20;

struct corpus {
    fs::path dir;
    std::map<std::string, fs::path> files;  // by code name
    size_t size = 0;

    corpus() {
        dir = fs::temp_directory_path() / ("qavel-kconv-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::mt19937 rng(20240101);
        std::string euc, sjis, jis, utf8, converted;
        // The size limit applies to the EUC text; the other three follow from the same lines.
        while (euc.size() < k_text_size) {
            std::string line = qavel_bench::make_euc_line(rng);
            euc += line + '\n';
            euc_to_sjis(converted, line);
            sjis += converted + '\n';
            euc_to_jis(converted, line);
            jis += converted + '\n';
            euc_to_utf8(converted, line);
            utf8 += converted + '\n';
        }
        size = euc.size();
        write("euc", euc);
        write("sjis", sjis);
        write("jis", jis);
        write("utf8", utf8);
    }
    ~corpus() {
        // With an error_code, remove_all reports a failed deletion there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void write(const std::string& name, const std::string& text) {
        fs::path path = dir / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::fclose(f);
        files[name] = path;
    }
};

corpus& data() {
    static corpus c;
    return c;
}

// One run: the program's wall time in seconds, or a negative value when it failed.
double run_once(const std::vector<std::string>& args, const fs::path& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 and 1 are opened in the child, so the parent's own input and output stay as
    // they are.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // argv needs writable strings, so it points into this copy, which must not change until the
    // process has been spawned.
    std::vector<std::string> hold = args;
    std::vector<char*> argv;
    for (std::string& a : hold) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Taken after the preparations, so that the time covers the spawn, the run and the wait.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp looks the name up in PATH and returns an error number, not -1, on failure.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    // A program killed by a signal counts as failed too, as WIFEXITED is then false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(end - start).count();
}

// Median rates (bytes per second) of what has run so far, by name.
std::map<std::string, double> g_rate;

void bench_process(benchmark::State& state, const std::string& name,
                   const std::vector<std::string>& args, const std::string& input,
                   const std::string& anchor) {
    const corpus& c = data();
    const fs::path& path = c.files.at(input);
    const double bytes = static_cast<double>(fs::file_size(path));
    // The loop turns once, since add asks for one iteration; the repeats are made inside it.
    for (auto _ : state) {
        std::vector<double> times;
        for (int r = 0; r < k_runs; ++r) {
            double t = run_once(args, path);
            // Returning here leaves g_rate without an entry for this name, so later ratios to it
            // are left out.
            if (t < 0) {
                state.SkipWithError((args[0] + " failed").c_str());
                return;
            }
            times.push_back(t);
        }
        std::sort(times.begin(), times.end());
        const double median = times[k_runs / 2];
        // With UseManualTime, the reported time is this median and not the time of all nine runs.
        state.SetIterationTime(median);
        g_rate[name] = bytes / median;
        state.counters["MiB/s"] = bytes / median / k_mib;
        state.counters["min_ms"] = times.front() * 1e3;
        state.counters["max_ms"] = times.back() * 1e3;
    }
    if (auto it = g_rate.find(anchor); !anchor.empty() && it != g_rate.end()) {
        state.counters["x_iconv"] = g_rate[name] / it->second;
    }
    // cat finds its own rate here and shows 1.
    if (auto it = g_rate.find("cat " + input); it != g_rate.end()) {
        state.counters["of_cat"] = g_rate[name] / it->second;
    }
}

struct conversion {
    const char* name;
    const char* input;
    const char* option;
    const char* iconv_from;
    const char* iconv_to;
};

constexpr conversion k_conversions[] = {
    {"euc_to_sjis", "euc", "-s", "EUC-JP", "SHIFT_JIS"},
    {"euc_to_utf8", "euc", "-u", "EUC-JP", "UTF-8"},
    {"euc_to_jis", "euc", "-j", "EUC-JP", "ISO-2022-JP"},
    {"sjis_to_euc", "sjis", "-e", "SHIFT_JIS", "EUC-JP"},
    {"utf8_to_euc", "utf8", "-e", "UTF-8", "EUC-JP"},
    {"jis_to_euc", "jis", "-e", "ISO-2022-JP", "EUC-JP"},
};

void add(const std::string& name, const std::vector<std::string>& args, const std::string& input,
         const std::string& anchor) {
    benchmark::RegisterBenchmark(name.c_str(), bench_process, name, args, input, anchor)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the files before the first benchmark starts.
    data();
    for (const char* input : {"euc", "sjis", "utf8", "jis"}) {
        add(std::string("cat ") + input, {"cat"}, input, "");
    }
    for (const conversion& c : k_conversions) {
        std::string iconv_name = std::string("iconv ") + c.name;
        add(iconv_name, {"iconv", "-f", c.iconv_from, "-t", c.iconv_to}, c.input, "");
        add(std::string("qavel-kconv ") + c.name, {QAVEL_KCONV_BINARY, c.option}, c.input,
            iconv_name);
    }
    // Without an anchor it gets of_cat but no x_iconv.
    add("qavel-kconv detect_euc", {QAVEL_KCONV_BINARY, "-d"}, "euc", "");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
