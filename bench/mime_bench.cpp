// Benchmarks of the display conversion of large coded articles and of the overview summaries.
//
// coreutils' base64 decoder runs on the same base64 text in the same run as the yardstick.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "article/article_list.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "mime/mime_transfer.h"
#include "mime/mime_words.h"
#include "news/news_state.h"
#include "screen/message.h"

// Times three jobs on generated data: display_convert on a base64 and a quoted-printable article,
// the base64 command on the same base64 text, and the filling of an article list from overview
// lines. A static fixture writes the articles to a temporary directory at its first use and
// removes them at the end of the program. The list benchmark needs no server: it installs its own
// service functions, which hand over lines from g_reply. The library keeps its settings and lists
// in globals, so the benchmarks that use them reset these first.
extern char** environ;

namespace {

using namespace qavel;
namespace fs = std::filesystem;

constexpr size_t k_article_bytes = 10u << 20;
constexpr double k_megabyte = 1e6;

void discard(message_kind, std::string_view) {}

// A JIS line of Japanese text with some ASCII, as a real body has.
std::string jis_line(std::mt19937& rng) {
    // The escape sequences switch to two-byte JIS X 0208 and back to ASCII. First bytes run from
    // 30 to 4F and second bytes from 21 to 7E in hexadecimal, so neither can be taken for a
    // control character or a line feed.
    std::string line;
    const int runs = 2 + static_cast<int>(rng() % 3);
    for (int r = 0; r < runs; ++r) {
        line += "\x1b$B";
        const int chars = 4 + static_cast<int>(rng() % 12);
        for (int c = 0; c < chars; ++c) {
            line.push_back(static_cast<char>(0x30 + rng() % 0x20));
            line.push_back(static_cast<char>(0x21 + rng() % 0x5e));
        }
        line += "\x1b(B";
        line += " ASCII text 123 ";
    }
    line += '\n';
    return line;
}

// Ends without the blank line, since the fixture still adds the Content-Transfer-Encoding field
// that differs between the two articles.
const char* const k_header =
    "Path: news.example.jp!not-for-mail\n"
    "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <taro@example.jp>\n"
    "Newsgroups: fj.test\n"
    "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE47b0w+GyhC?=\n"
    "Date: Wed, 24 Dec 1997 12:34:56 +0900\n"
    "Message-ID: <bench@example.jp>\n"
    "Mime-Version: 1.0\n"
    "Content-Type: text/plain; charset=ISO-2022-JP\n";

// The body's base64 text in lines of 76 characters, at least `size` bytes.
std::string base64_body(size_t size) {
    std::mt19937 rng(7);
    std::string text;
    std::string coded;
    while (coded.size() < size) {
        text.clear();
        while (text.size() < 57 * 64) {
            text += jis_line(rng);
        }
        // 57 bytes make one 76-character line, so 3648 bytes give 4864 characters in 64 full
        // lines. As 3648 is a multiple of 3, no block ends in padding, and the joined blocks
        // decode as one stream.
        text.resize(57 * 64);
        std::string block;
        mime_b64_encode(text, block);
        for (size_t i = 0; i < block.size(); i += 76) {
            coded.append(block, i, 76);
            coded += '\n';
        }
    }
    return coded;
}

// Quoted-printable of mostly 8-bit text (the worst common case) with soft line breaks.
std::string qp_body(size_t size) {
    std::mt19937 rng(11);
    static const char hex[] = "0123456789ABCDEF";
    std::string coded;
    size_t column = 0;
    while (coded.size() < size) {
        const unsigned char c = (rng() % 3 == 0) ? static_cast<unsigned char>('a' + rng() % 26)
                                                 : static_cast<unsigned char>(0xA1 + rng() % 0x5e);
        // Tested before the byte is added: from column 71 a coded byte reaches 74, and the = of
        // the soft break makes 75, within the 76 that quoted-printable allows.
        if (column >= 72) {
            coded += "=\n";
            column = 0;
        }
        if (c >= 0x80) {
            coded += '=';
            coded += hex[c >> 4];
            coded += hex[c & 15];
            column += 3;
        } else {
            coded += static_cast<char>(c);
            ++column;
        }
        if (rng() % 200 == 0) {
            coded += '\n';
            column = 0;
        }
    }
    coded += '\n';
    return coded;
}

struct fixture {
    fs::path dir;
    fs::path base64_article;
    // The body alone, since the base64 command would reject the header lines.
    fs::path base64_data;
    fs::path qp_article;
    fs::path output;
    size_t base64_article_size = 0;
    size_t base64_data_size = 0;
    size_t qp_article_size = 0;

    fixture() {
        dir = fs::temp_directory_path() / ("qavel-mime-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        base64_article = dir / "base64.article";
        base64_data = dir / "base64.data";
        qp_article = dir / "qp.article";
        output = dir / "shown";
        const std::string b64 = base64_body(k_article_bytes);
        write(base64_data, b64);
        base64_data_size = b64.size();
        const std::string b64_article =
            std::string(k_header) + "Content-Transfer-Encoding: base64\n\n" + b64;
        write(base64_article, b64_article);
        base64_article_size = b64_article.size();
        const std::string qp_article_text = std::string(k_header) +
                                            "Content-Transfer-Encoding: quoted-printable\n\n" +
                                            qp_body(k_article_bytes);
        write(qp_article, qp_article_text);
        qp_article_size = qp_article_text.size();
    }
    ~fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static void write(const fs::path& path, std::string_view text) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::fclose(f);
    }
};

fixture& data() {
    // The benchmarks that need the files call this before their loops, so writing them is not
    // timed.
    static fixture f;
    return f;
}

void reset_settings() {
    // The resets come first because the sink and the converters are then set on top of the fresh
    // state.
    settings_reset();
    app_state_reset();
    message_set_sink(discard);
    settings_set_mime_converters(mime_read_convert, mime_send_convert);
    settings_repoint_mime();
}

void convert(benchmark::State& state, const fs::path& input, size_t size) {
    reset_settings();
    const fixture& f = data();
    for (auto _ : state) {
        // Deleting the last output is kept out of the time, and each round then creates the file
        // anew.
        state.PauseTiming();
        ::unlink(f.output.c_str());
        state.ResumeTiming();
        if (display_convert(input, f.output, kanji_code::euc, header_mode::reading) != 0) {
            state.SkipWithError("display_convert failed");
            return;
        }
    }
    // The rate counts the bytes of the article file, header and transfer coding included, not
    // those of the text shown.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // An invariant rate is multiplied by the iterations and divided by the time: a 10 MB article
    // at 50 ms a round shows as 200 per second.
    state.counters["MB"] = benchmark::Counter(static_cast<double>(size) / k_megabyte,
                                              benchmark::Counter::kIsIterationInvariantRate);
    ::unlink(f.output.c_str());
}

void BM_display_convert_base64_jis(benchmark::State& state) {
    convert(state, data().base64_article, data().base64_article_size);
}
BENCHMARK(BM_display_convert_base64_jis)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_display_convert_quoted_printable(benchmark::State& state) {
    convert(state, data().qp_article, data().qp_article_size);
}
BENCHMARK(BM_display_convert_quoted_printable)->Unit(benchmark::kMillisecond)->UseRealTime();

// coreutils decoding the same base64 text, started and waited for like any command.
void BM_coreutils_base64_decode(benchmark::State& state) {
    const fixture& f = data();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone is redirected; the command gets its input file as an argument.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "base64";
    std::string option = "-d";
    std::string path = f.base64_data.string();
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("base64 could not be started");
            // Breaks rather than returns, so that the file actions are still destroyed below.
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("base64 -d failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.base64_data_size));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(f.base64_data_size) / k_megabyte,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_coreutils_base64_decode)->Unit(benchmark::kMillisecond)->UseManualTime();

// An overview reply for numbers first..first+count-1, shaped like a Japanese group's.
std::vector<std::string> overview_reply(int first, int count) {
    // Each line has the tab-separated overview fields: number, subject, sender, date, message ID,
    // references, bytes, lines and Xref. Article 5001 refers to 5000 and 4999, so from the second
    // line on the articles refer to others in the same reply.
    std::vector<std::string> lines;
    std::mt19937 rng(3);
    for (int n = first; n < first + count; ++n) {
        std::string subject = "=?ISO-2022-JP?B?GyRCRnxLXDhsJE47b0w+GyhC?= " + std::to_string(n);
        if (rng() % 3 == 0) {
            subject = "Re: " + subject;
        }
        std::string line =
            std::to_string(n) + "\t" + subject +
            "\t=?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <user" + std::to_string(rng() % 50) +
            "@example.jp>\tWed, 24 Dec 1997 12:34:56 +0900\t<" + std::to_string(n) +
            "@example.jp>\t<" + std::to_string(n - 1) + "@example.jp> <" + std::to_string(n - 2) +
            "@example.jp>\t" + std::to_string(1000 + rng() % 5000) + "\t" +
            std::to_string(10 + rng() % 90) +
            "\tXref: news.example.jp fj.test:" + std::to_string(n);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reaches reply_xover through a global because the service function has no parameter for it. It
// does not own the lines and is set just while the benchmark that holds them runs.
const std::vector<std::string>* g_reply = nullptr;

// With no headers to be had article by article, the summaries must come from the overview lines.
result no_head(int, std::span<header_field>, int) { return result::no_such; }

// Hands over the whole reply whatever range is asked for. A line the consumer refuses turns the
// result into unexpected_reply, but the rest still follow.
result reply_xover(const overview_consumer& consumer, int, int) {
    result r = result::ok;
    for (const std::string& line : *g_reply) {
        if (consumer(line) != 0) {
            r = result::unexpected_reply;
        }
    }
    return r;
}

void BM_article_list_from_overview(benchmark::State& state) {
    constexpr int k_first = 5000;
    const std::vector<std::string> reply = overview_reply(k_first, k_article_list_max);
    size_t reply_bytes = 0;
    for (const std::string& line : reply) {
        reply_bytes += line.size() + 2;  // with the CR LF the server sends
    }
    g_reply = &reply;
    reset_settings();
    news_state_reset();
    article_links_reset();
    // These two follow reset_settings, which would otherwise undo them.
    g_settings.news_thread_mode = false;
    g_settings.xover_mode = true;
    // The news state has just been reset, so this group gets index 0, and the entry added to marks
    // at the same index belongs to it.
    g_news.groups.push_back(
        news_group{"fj.test", k_first, k_first + k_article_list_max - 1, k_posting_allowed});
    g_news.marks.emplace_back();
    g_news.marks[0].marks.add(k_first, k_first + 99);
    article_set_service({no_head, reply_xover, nullptr});
    for (auto _ : state) {
        if (build_article_list(0) != 0) {
            state.SkipWithError("build_article_list failed");
            break;
        }
        fetch_summary_range(0, 0, false);
        benchmark::DoNotOptimize(g_articles.entries.data());
    }
    // Guards the figures: a list that came out short, or whose last article is gone, would look
    // fast without having done the work. The count is tested first, so back() is not called on a
    // list of the wrong size.
    if (article_count() != k_article_list_max || g_articles.entries.back().has(k_article_gone)) {
        state.SkipWithError("the overview reply did not fill the list");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_bytes));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(reply_bytes) / k_megabyte,
                                              benchmark::Counter::kIsIterationInvariantRate);
    // The globals are cleared before reply, which g_reply points to, goes out of scope.
    article_links_reset();
    article_list_reset();
    news_state_reset();
    g_reply = nullptr;
}
BENCHMARK(BM_article_list_from_overview)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
