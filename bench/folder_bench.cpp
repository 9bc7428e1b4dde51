// Benchmarks of the mail folders on a 20,000-message, 100 MB UCB mbox (made by
// bench/make_mbox.py): loading it into the article list, opening it in the mail screen up to
// its list, and appending 1,000 taken-in messages to it; with the floor of the same run,
// grep -c '^From ' over the same file, and the peak memory of a load.
//
// The mbox is QAVEL_BENCH_MBOX, or /tmp/qavel-bench-100mb.mbox, made when it is missing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "folder/folder_file.h"
#include "folder/mail_select.h"
#include "folder/ucbmail_folder.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace {

using namespace qavel;

std::string mbox_path() {
    if (const char* p = std::getenv("QAVEL_BENCH_MBOX"))
        return p;
    return "/tmp/qavel-bench-100mb.mbox";
}

bool exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Makes the mbox once, and reads it once so that every measurement starts from the cache.
const std::string& mbox() {
    static const std::string path = [] {
        std::string p = mbox_path();
        if (!exists(p)) {
            const std::string cmd = "/usr/bin/python3 '" QAVEL_SOURCE_DIR "/bench/make_mbox.py' '" +
                                    p + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "could not make %s\n", p.c_str());
        }
        std::system(("cat '" + p + "' > /dev/null").c_str());
        return p;
    }();
    return path;
}

void quiet_screen() {
    terminal_set_sink([](std::string_view) {});
    message_set_sink([](message_kind, std::string_view) {});
}

void BM_grep_floor(benchmark::State& state) {
    // Not to /dev/null: grep then stops at the first match.
    const std::string cmd = "grep -c '^From ' '" + mbox() + "' > '" + mbox() + ".count'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("grep failed");
    }
    std::remove((mbox() + ".count").c_str());
}
BENCHMARK(BM_grep_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_folder_load(benchmark::State& state) {
    settings_reset();
    quiet_screen();
    g_folders.current_file = mbox();
    for (auto _ : state) {
        if (folder_load() != 0)
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(g_articles.entries.data());
    }
    state.counters["messages"] = article_count();
    article_list_reset();
}
BENCHMARK(BM_folder_load)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The peak resident memory of a process that only loads the folder.
void BM_folder_load_peak_memory(benchmark::State& state) {
    double peak_mb = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        pid_t child = ::fork();
        if (child == 0) {
            settings_reset();
            quiet_screen();
            g_folders.current_file = mbox();
            (void)folder_load();
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            long kb = usage.ru_maxrss;
            ssize_t w = ::write(fds[1], &kb, sizeof kb);
            (void)w;
            ::_exit(0);
        }
        long kb = 0;
        ssize_t r = ::read(fds[0], &kb, sizeof kb);
        (void)r;
        ::waitpid(child, nullptr, 0);
        ::close(fds[0]);
        ::close(fds[1]);
        peak_mb = static_cast<double>(kb) / 1024.0;
    }
    state.counters["peak_rss_MB"] = peak_mb;
}
BENCHMARK(BM_folder_load_peak_memory)->Unit(benchmark::kMillisecond)->Iterations(3);

// From the key that opens the folder to its list drawn: the mode loads the folder, draws the
// first page, and the next key leaves it.
void BM_open_folder_to_list(benchmark::State& state) {
    settings_reset();
    g_settings.msgchk_rule = 0;
    quiet_screen();
    key_set_input([]() -> int { return 'q'; });
    g_folders.current_file = mbox();
    g_folders.folders.clear();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mail_article_select(false));
    }
    key_reader_reset();
    article_list_reset();
}
BENCHMARK(BM_open_folder_to_list)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Appending 1,000 taken-in messages: to the 100 MB folder and to an empty one. The cost must
// follow what is appended, not the folder's size. The folder is cut back after each round.
void append_thousand(benchmark::State& state, bool to_large) {
    settings_reset();
    quiet_screen();
    char dir_name[] = "/tmp/qavel-bench-XXXXXX";
    const std::string dir = ::mkdtemp(dir_name);
    g_settings.tmp_dir = dir;
    const std::string folder = dir + "/folder";
    if (to_large) {
        std::system(("cp '" + mbox() + "' '" + folder + "'").c_str());
    } else {
        std::fclose(std::fopen(folder.c_str(), "w"));
    }
    struct stat st {};
    ::stat(folder.c_str(), &st);
    const off_t size = st.st_size;
    std::FILE* mail = std::tmpfile();
    for (int i = 0; i < 1000; ++i) {
        std::fprintf(mail,
                     "From user%d@example.com Mon Dec 21 10:00:00 2026\nFrom: user%d@example.com\n"
                     "Subject: new mail %d\nDate: Mon, 21 Dec 2026 10:00:00 +0000\n\n",
                     i, i, i);
        for (int j = 0; j < 40; ++j)
            std::fprintf(mail, "A line of a newly arrived message, number %d of the body.\n", j);
    }
    for (auto _ : state) {
        std::rewind(mail);
        if (folder_append_file(folder, mail) != 0)
            state.SkipWithError("append failed");
        state.PauseTiming();
        if (::truncate(folder.c_str(), size) != 0)
            state.SkipWithError("truncate failed");
        state.ResumeTiming();
    }
    std::fclose(mail);
    std::system(("rm -rf '" + dir + "'").c_str());
}
void BM_append_1000_to_100mb_folder(benchmark::State& state) { append_thousand(state, true); }
void BM_append_1000_to_empty_folder(benchmark::State& state) { append_thousand(state, false); }
BENCHMARK(BM_append_1000_to_100mb_folder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_append_1000_to_empty_folder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
