// Benchmarks of reading: entering a 1024-article group over NNTP (in number order and in
// reference threads) beside the bare XOVER a minimal client needs for the same range, and
// paging through a 1 MiB article.
//
// The NNTP figures need the INN2 test server: start it with
//   tests/servers/inn_server.py start --ports-file /tmp/inn.ports
// and run with QAVEL_INN_PORTS=/tmp/inn.ports.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "article/article_select.h"
#include "net/nntp.h"
#include "news/group_table.h"
#include "news/news_state.h"
#include "pager/pager.h"
#include "screen/key_reader.h"
#include "screen/terminal.h"

namespace {

using namespace qavel;

constexpr const char* k_large_group = "qavel.test.large";
constexpr int k_large_last = 3000;
constexpr int k_list_first = k_large_last - 1023;

int inn_port() {
    const char* file = std::getenv("QAVEL_INN_PORTS");
    if (!file) return 0;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("NNTP_PORT=", 0) == 0) return std::atoi(line.c_str() + 10);
    }
    return 0;
}

void discard(std::string_view) {}

std::string g_keys;
size_t g_key_pos = 0;
int scripted_key() {
    return g_key_pos < g_keys.size() ? static_cast<unsigned char>(g_keys[g_key_pos++]) : 'q';
}
// The scripted keys come typed ahead, all at once.
bool scripted_key_waiting() { return g_key_pos < g_keys.size(); }

void quiet_screen() {
    settings_reset();
    g_settings.japanese_mode = false;
    g_settings.news_thread_mode = false;
    g_settings.msgchk_rule = 0;
    g_settings.print_code = kanji_code::euc;
    g_settings.default_code = kanji_code::euc;
    // Like the bare client, the bytes as they are (INN offers COMPRESS).
    g_settings.nntp_compress = false;
    terminal_set_sink(discard);
    key_set_input(scripted_key);
}

// Reads one reply line from a raw socket (the minimal client).
bool read_line(int fd, std::string& buffer, std::string& line) {
    for (;;) {
        const size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

// The least a reader must do to list the group: GROUP, then XOVER of the newest 1024.
void bm_bare_xover(benchmark::State& state) {
    const int port = inn_port();
    if (port == 0) {
        state.SkipWithError("QAVEL_INN_PORTS not set");
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::string buffer;
    std::string line;
    read_line(fd, buffer, line);
    const std::string mode = "MODE READER\r\n";
    ::write(fd, mode.data(), mode.size());
    read_line(fd, buffer, line);
    size_t lines = 0;
    for (auto _ : state) {
        const std::string group = std::string("GROUP ") + k_large_group + "\r\n";
        ::write(fd, group.data(), group.size());
        read_line(fd, buffer, line);
        const std::string xover = "XOVER " + std::to_string(k_list_first) + "-" +
                                  std::to_string(k_large_last) + "\r\n";
        ::write(fd, xover.data(), xover.size());
        read_line(fd, buffer, line);
        lines = 0;
        while (read_line(fd, buffer, line) && line != ".\r" && line != ".") ++lines;
    }
    state.counters["lines"] = static_cast<double>(lines);
    ::write(fd, "QUIT\r\n", 6);
    ::close(fd);
}
BENCHMARK(bm_bare_xover)->Unit(benchmark::kMillisecond);

// From the key that enters the group to the list on the screen (and straight out again),
// every article unread each time.
void enter_large_group(benchmark::State& state) {
    const int port = inn_port();
    if (port == 0) {
        state.SkipWithError("QAVEL_INN_PORTS not set");
        return;
    }
    app_state_reset();
    g_app.news_state = service_state::network;
    if (nntp_init("127.0.0.1:" + std::to_string(port)) != result::ok ||
        nntp_open(true) != result::ok) {
        state.SkipWithError("cannot open the news service");
        return;
    }
    news_state_reset();
    (void)group_table_add_line(std::string(k_large_group) + " " +
                               std::to_string(k_large_last) + " 1 y");
    group_table_finish();
    article_links_reset();
    for (auto _ : state) {
        g_news.marks.assign(g_news.groups.size(), group_marks{});
        g_app.current_group_name = k_large_group;
        g_keys = "q";
        g_key_pos = 0;
        benchmark::DoNotOptimize(article_select());
    }
    int replies = 0;
    for (const article_entry& e : g_articles.entries) {
        replies += e.subject.rfind("  |", 0) == 0 ? 1 : 0;
    }
    state.counters["articles"] = static_cast<double>(article_count());
    state.counters["replies"] = static_cast<double>(replies);
    (void)nntp_quit();
    terminal_set_sink(nullptr);
}

void bm_enter_group(benchmark::State& state) {
    quiet_screen();
    enter_large_group(state);
}
BENCHMARK(bm_enter_group)->Unit(benchmark::kMillisecond);

// The same with reference threads on and the whole list sorted (the question that more than
// max_thread_number articles would ask is out of the way): the large group answers in
// threads as real groups do.
void bm_enter_group_reference_threads(benchmark::State& state) {
    quiet_screen();
    g_settings.news_thread_mode = true;
    g_settings.sort_rule = 1;
    g_settings.max_thread_number = k_article_list_max;
    enter_large_group(state);
}
BENCHMARK(bm_enter_group_reference_threads)->Unit(benchmark::kMillisecond);

// SPACE from the first page of a 1 MiB article to its end: typed ahead (the keys waiting
// at once), or each one read after its page was drawn.
void bm_page_through_1mib(benchmark::State& state) {
    quiet_screen();
    key_set_pending(state.range(0) != 0 ? scripted_key_waiting : nullptr);
    const std::string path = "/tmp/qavel-bench-article." + std::to_string(::getpid());
    {
        std::ofstream out(path, std::ios::binary);
        std::string text;
        for (int i = 0; text.size() < (1 << 20); ++i) {
            text += "Line " + std::to_string(i) +
                    " of a long article, with some \xa4\xa2\xa4\xa4 text to cut.\n";
        }
        out << text;
    }
    const std::string spaces(40000, ' ');
    for (auto _ : state) {
        g_keys = spaces;
        g_key_pos = 0;
        benchmark::DoNotOptimize(pager_show_titled(path, "bench", 0));
    }
    state.counters["pages"] = static_cast<double>(g_key_pos);
    ::unlink(path.c_str());
    terminal_set_sink(nullptr);
    key_set_pending(nullptr);
}
BENCHMARK(bm_page_through_1mib)->ArgName("typed_ahead")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
