// Speed of the kanji converters and detection against glibc iconv and memcpy.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "euc_corpus.h"
#include "kanji/kanji.h"

namespace {

using namespace qavel;

// Measures conversion rates in memory on one generated text held in several encodings, and relates
// them to memcpy and iconv. The text is built once, and each benchmark runs its work through
// timed_loop, which computes the rate. The memcpy and iconv rates go into globals that later
// benchmarks read to add their ratios, so the baselines must be registered, and run, before what
// is compared with them. When a filter leaves a baseline out, the ratio counter is simply missing.
constexpr size_t k_text_size = 16 << 20;
constexpr size_t k_line_size = 70;

// The forms in the four encodings hold the same lines, so their sizes differ: a kana takes two
// bytes in EUC and three in UTF-8.
struct corpus {
    std::string euc;
    std::string sjis;
    std::string jis;
    std::string utf8;
    std::string jis_without_esc;  // as a header that lost its ESC bytes
    std::string euc_cut;          // EUC whose last character lost its second byte
};

const corpus& text() {
    // Built at the first call and kept until the program ends, which lets the benchmarks hold
    // plain pointers to its strings.
    static const corpus c = [] {
        corpus r;
        std::mt19937 rng(20240101);
        std::string converted;
        while (r.euc.size() < k_text_size) {
            std::string line = qavel_bench::make_euc_line(rng, k_line_size);
            r.euc += line;
            r.euc += '\n';
            euc_to_sjis(converted, line);
            r.sjis += converted + '\n';
            euc_to_jis(converted, line);
            r.jis += converted + '\n';
            euc_to_utf8(converted, line);
            r.utf8 += converted + '\n';
        }
        // Dropping ESC leaves the rest of each sequence, such as $B and (B, as plain characters in
        // the text.
        for (char ch : r.jis) {
            if (ch != '\x1b') {
                r.jis_without_esc += ch;
            }
        }
        // B0 is the first byte of a row 16 character, here with nothing after it.
        r.euc_cut = r.euc + "\xb0";
        return r;
    }();
    return c;
}

// Rates in bytes per second, by name, of what has run so far.
std::map<std::string, double> g_iconv_rate;
double g_memcpy_rate = 0;

// Times the body with its own clock, because the rate is needed as a number here and not just in
// the library's report. The library may call a benchmark several times with growing iteration
// counts, and each call returns a rate over its own iterations: 10 passes over 16 MiB in 0.1 s
// give about 1678 MB/s.
template <typename F>
double timed_loop(benchmark::State& state, size_t bytes, F&& body) {
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    double rate = seconds > 0 ? static_cast<double>(state.iterations() * bytes) / seconds : 0;
    state.counters["MB/s"] = rate / 1e6;
    if (g_memcpy_rate > 0) {
        state.counters["of_memcpy"] = rate / g_memcpy_rate;
    }
    return rate;
}

void bench_memcpy(benchmark::State& state) {
    const std::string& in = text().euc;
    std::string out(in.size(), '\0');
    // Cleared so that timed_loop does not compare this run with the rate of an earlier call.
    g_memcpy_rate = 0;
    g_memcpy_rate = timed_loop(state, in.size(), [&] {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.counters["of_memcpy"] = 1.0;
}

void bench_iconv(benchmark::State& state, const std::string& key, const std::string* in,
                 const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    // The room is generous because running out of it would make iconv return -1 and count as a
    // failure.
    std::string out(in->size() * 3 + 64, '\0');
    bool failed = false;
    double rate = timed_loop(state, in->size(), [&] {
        // Puts the descriptor back in its initial state, since ISO-2022-JP can carry a shift state
        // from one pass to the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves these pointers and counts on as it works, so each pass sets them up anew.
        char* ip = const_cast<char*>(in->data());
        size_t il = in->size();
        char* op = out.data();
        size_t ol = out.size();
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            failed = true;
        }
        // A null input flushes: it writes the sequence that returns a stateful output to its
        // initial state, if one is due.
        iconv(cd, nullptr, nullptr, &op, &ol);
        benchmark::DoNotOptimize(out.data());
    });
    iconv_close(cd);
    // Leaving before the store keeps the rate of a failed run out of the table.
    if (failed) {
        state.SkipWithError("iconv could not convert the text");
        return;
    }
    g_iconv_rate[key] = rate;
}

void bench_ours(benchmark::State& state, const std::string& key, const std::string* in,
                const std::function<void(std::string&, std::string_view)>& convert) {
    std::string out;
    convert(out, *in);  // the output string keeps its capacity, as a caller's would
    double rate = timed_loop(state, in->size(), [&] {
        convert(out, *in);
        benchmark::DoNotOptimize(out.data());
    });
    // The iconv benchmark of the same key must have run already; a ratio of 2 means twice its
    // speed.
    auto it = g_iconv_rate.find(key);
    if (it != g_iconv_rate.end() && it->second > 0) {
        state.counters["x_iconv"] = rate / it->second;
    }
}

struct conversion {
    const char* name;
    // A pointer to member names the form to read, so the table can be written without a corpus
    // object.
    const std::string corpus::*input;
    std::function<void(std::string&, std::string_view)> convert;
    const char* iconv_from;  // nullptr: compared with memcpy only
    const char* iconv_to;
};

std::vector<conversion> conversions() {
    using sv = std::string_view;
    return {
        {"euc_to_sjis", &corpus::euc, euc_to_sjis, "EUC-JP", "SHIFT_JIS"},
        {"sjis_to_euc", &corpus::sjis, sjis_to_euc, "SHIFT_JIS", "EUC-JP"},
        {"euc_to_jis", &corpus::euc, euc_to_jis, "EUC-JP", "ISO-2022-JP"},
        {"jis_to_euc", &corpus::jis, jis_to_euc, "ISO-2022-JP", "EUC-JP"},
        {"sjis_to_jis", &corpus::sjis, sjis_to_jis, "SHIFT_JIS", "ISO-2022-JP"},
        {"jis_to_sjis", &corpus::jis, jis_to_sjis, "ISO-2022-JP", "SHIFT_JIS"},
        {"jis_to_jis", &corpus::jis, jis_to_jis, "ISO-2022-JP", "ISO-2022-JP"},
        {"kanji_to_euc/sjis", &corpus::sjis,
         [](std::string& d, sv s) { kanji_to_euc(d, s, kanji_code::sjis); }, "SHIFT_JIS",
         "EUC-JP"},
        {"kanji_to_euc/jis", &corpus::jis,
         [](std::string& d, sv s) { kanji_to_euc(d, s, kanji_code::sjis); }, "ISO-2022-JP",
         "EUC-JP"},
        {"kanji_to_euc/euc", &corpus::euc,
         [](std::string& d, sv s) { kanji_to_euc(d, s, kanji_code::sjis); }, "EUC-JP",
         "EUC-JP"},
        {"kanji_to_sjis/euc", &corpus::euc,
         [](std::string& d, sv s) { kanji_to_sjis(d, s, kanji_code::sjis); }, "EUC-JP",
         "SHIFT_JIS"},
        // Found not to be EUC only at its very end: the longest way through detection.
        {"kanji_to_sjis/euc_cut", &corpus::euc_cut,
         [](std::string& d, sv s) { kanji_to_sjis(d, s, kanji_code::sjis); }, nullptr,
         nullptr},
        {"kanji_to_jis/euc", &corpus::euc,
         [](std::string& d, sv s) { kanji_to_jis(d, s, kanji_code::euc); }, "EUC-JP",
         "ISO-2022-JP"},
        {"euc_to_utf8", &corpus::euc, euc_to_utf8, "EUC-JP", "UTF-8"},
        {"utf8_to_euc", &corpus::utf8, utf8_to_euc, "UTF-8", "EUC-JP"},
        {"kanji_to_euc/utf8", &corpus::utf8,
         [](std::string& d, sv s) { kanji_to_euc(d, s, kanji_code::sjis); }, "UTF-8",
         "EUC-JP"},
        {"kanji_visible_copy/sjis", &corpus::sjis, kanji_visible_copy, nullptr, nullptr},
        {"jis_hex_copy/jis", &corpus::jis, jis_hex_copy, nullptr, nullptr},
        {"sjis_hex_copy/sjis", &corpus::sjis, sjis_hex_copy, nullptr, nullptr},
        {"euc_hex_copy/euc", &corpus::euc, euc_hex_copy, nullptr, nullptr},
        {"jis_restore_escapes", &corpus::jis_without_esc, jis_restore_escapes, nullptr,
         nullptr},
    };
}

void bench_detect(benchmark::State& state, const std::string* in) {
    timed_loop(state, in->size(), [&] { benchmark::DoNotOptimize(kanji_detect(*in)); });
}

void bench_columns(benchmark::State& state) {
    const std::string& in = text().euc;
    std::string out;
    timed_loop(state, in.size(), [&] {
        size_t start = 0;
        while (start < in.size()) {
            size_t nl = in.find('\n', start);
            // The return value is taken as the number of bytes used from the line, and the 1 steps
            // over its line feed. Lines have at most 79 bytes, which fit in 80 columns, so a
            // 70-byte line moves start on by 71.
            start += euc_copy_visible_columns(out, std::string_view(in).substr(start, nl - start),
                                              80) + 1;
            benchmark::DoNotOptimize(out.data());
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const corpus& c = text();
    benchmark::RegisterBenchmark("memcpy", bench_memcpy)->Unit(benchmark::kMillisecond);
    for (const conversion& conv : conversions()) {
        // Turns the pointer to member into the address of a string in the static corpus, valid for
        // as long as the benchmarks run.
        const std::string* in = &(c.*conv.input);
        std::string key = conv.name;
        // Registered just ahead of the conversion with the same key, so that its rate is in the
        // table by then.
        if (conv.iconv_from) {
            benchmark::RegisterBenchmark(("iconv " + key).c_str(), bench_iconv, key, in,
                                         conv.iconv_from, conv.iconv_to)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(key.c_str(), bench_ours, key, in, conv.convert)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("kanji_detect/euc", bench_detect, &c.euc)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("kanji_detect/sjis", bench_detect, &c.sjis)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("kanji_detect/jis", bench_detect, &c.jis)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("kanji_detect/utf8", bench_detect, &c.utf8)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("euc_copy_visible_columns/line", bench_columns)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
