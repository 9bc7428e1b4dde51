// Benchmarks of the group table build, the mark-file load and the save on Usenet-sized lists.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "news/group_table.h"
#include "news/mark_file.h"
#include "news/news_state.h"

namespace {

using namespace qavel;
namespace fs = std::filesystem;

// Hierarchy names like those of a full feed: a few big top levels, several levels deep.
std::vector<std::string> make_names(int count) {
    static const char* const tops[] = {"alt",  "comp", "rec",   "sci", "soc", "talk", "misc",
                                       "news", "fj",   "japan", "de",  "fr",  "uk",   "gnu"};
    static const char* const words[] = {
        "lang",     "os",       "sys",    "binaries", "pictures", "music", "games",   "answers",
        "discuss",  "linux",    "unix",   "windows",  "c",        "cxx",   "perl",    "python",
        "misc",     "announce", "jobs",   "sources",  "test",     "arts",  "movies",  "sport",
        "football", "tennis",   "math",   "physics",  "chem",     "bio",   "history", "politics",
        "religion", "culture",  "travel", "food",     "cars"};
    // The fixed seed gives the same names in each run, so figures from different runs can be
    // compared. Taking rng() % n instead of a standard distribution keeps the list the same across
    // standard libraries too.
    std::mt19937 rng(42);
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string n = tops[rng() % std::size(tops)];
        // One to four words follow the top level, then the index. With depth 2 and i = 17 a name
        // could be "comp.lang.unix.17".
        const int depth = 1 + static_cast<int>(rng() % 4);
        for (int d = 0; d < depth; ++d) {
            n += '.';
            n += words[rng() % std::size(words)];
        }
        n += '.';
        n += std::to_string(i);  // keeps every name distinct
        names.push_back(std::move(n));
    }
    return names;
}

// Writes one line per group: name, last article, first article (a third of the last) and "y", so a
// last of 30000 gives "30000 10000 y". The numbers follow the position in the list, not the name.
// The sorted and unsorted texts therefore hold the same numbers in the same sequence and have the
// same length.
std::string make_active(const std::vector<std::string>& names) {
    std::string text;
    std::mt19937 rng(1);
    for (const auto& n : names) {
        const int last = 1000 + static_cast<int>(rng() % 90000);
        text += n + " " + std::to_string(last) + " " + std::to_string(last / 3) + " y\n";
    }
    return text;
}

// Several read ranges per group. A mark-file this program wrote keeps the table order of the
// groups it first saw; a shuffled one (a file from elsewhere) is the worst case for the cache.
std::string make_mark_file(std::vector<std::string> names, bool shuffled) {
    std::mt19937 rng(2);
    if (shuffled) {
        std::shuffle(names.begin(), names.end(), rng);
    } else {
        // The order comes from group_name_less, not from plain string comparison as in the sorted
        // active file. The names came by value, so the caller's list stays as it was.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return group_name_less(a, b); });
    }
    std::string text;
    for (const auto& n : names) {
        text += n;
        // About one group in five gets "!", the newsrc sign for unsubscribed; the others get ":".
        text += rng() % 5 == 0 ? "! " : ": ";
        int at = 1;
        for (int k = 0; k < 6; ++k) {
            const int len = 1 + static_cast<int>(rng() % 200);
            text += std::to_string(at) + "-" + std::to_string(at + len);
            // The step is at least len + 2, which leaves one or more unread articles between
            // ranges, so that two of them can't be merged into one. With at = 1 and len = 10 the
            // range is "1-11" and the next one starts between 13 and 62.
            at += len + 2 + static_cast<int>(rng() % 50);
            text += k < 5 ? "," : "\n";
        }
    }
    return text;
}

// One whole build: reset, one call per line, then the finishing call. The reset comes first
// because the benchmarks call this again and again on the same global state.
void build_table(const std::string& active) {
    news_state_reset();
    size_t pos = 0;
    while (pos < active.size()) {
        // Each line has to end in a newline, as make_active writes it. Without the last one find
        // would return npos, pos would wrap round to 0 and the loop would start over.
        const size_t nl = active.find('\n', pos);
        (void)group_table_add_line(std::string_view(active).substr(pos, nl - pos));
        pos = nl + 1;
    }
    group_table_finish();
}

// Holds the inputs for one list size, so that making them stays out of the timed loops. It owns
// its directory, where the save and write benchmarks also put their output, and removes the whole
// of it when destroyed.
struct fixture {
    explicit fixture(int count) {
        const auto names = make_names(count);
        active = make_active(names);
        // Servers keep their active files sorted, bytewise.
        std::vector<std::string> sorted_names = names;
        std::sort(sorted_names.begin(), sorted_names.end());
        sorted_active = make_active(sorted_names);
        marks = make_mark_file(names, false);
        // The process id keeps simultaneous runs apart, and the count keeps the two fixtures of
        // one run apart.
        dir = fs::temp_directory_path() /
              ("qavel-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
        fs::create_directories(dir);
        file = (dir / "newsrc").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a benchmark opens it.
        std::ofstream(file, std::ios::binary) << marks;
        shuffled_file = (dir / "newsrc-shuffled").string();
        std::ofstream(shuffled_file, std::ios::binary) << make_mark_file(names, true);
    }
    ~fixture() { fs::remove_all(dir); }
    std::string active, sorted_active, marks, file, shuffled_file;
    fs::path dir;
};

fixture& data(int count) {
    // Both sizes are built at the first call, whichever is asked for, and live until the program
    // exits, so the returned references stay valid. A count other than 10000 gets the 50000 list.
    static fixture f10(10000);
    static fixture f50(50000);
    return count == 10000 ? f10 : f50;
}

void bm_group_table_build(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    settings_reset();
    for (auto _ : state) {
        // The time includes the reset of the previous round's table as well as the build.
        build_table(f.active);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.active.size()));
}

void bm_group_table_build_sorted(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    settings_reset();
    for (auto _ : state) {
        build_table(f.sorted_active);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.sorted_active.size()));
}

void bm_mark_file_load(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    settings_reset();
    app_state_reset();
    // The table is built once, outside the timing. From the second round on, the load therefore
    // works on a table that has already been through a load.
    build_table(f.active);
    for (auto _ : state) {
        // A fresh copy each round keeps the fixture's path out of reach of whatever the load does
        // with its argument.
        std::string name = f.file;
        mark_file_load(name);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.marks.size()));
}

void bm_mark_file_load_shuffled(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    settings_reset();
    app_state_reset();
    // The table is the same as in bm_mark_file_load; what differs is the order of the groups in
    // the file.
    build_table(f.active);
    for (auto _ : state) {
        std::string name = f.shuffled_file;
        mark_file_load(name);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.marks.size()));
}

void bm_mark_file_save(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    settings_reset();
    app_state_reset();
    build_table(f.active);
    std::string name = f.file;
    // Loading first gives the save real read ranges to write. The first round creates the output
    // file and later rounds replace it.
    mark_file_load(name);
    const std::string out = (f.dir / "saved").string();
    for (auto _ : state) {
        (void)mark_file_save(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.marks.size()));
}

// The floor: reading the mark-file's bytes, and writing them beside with the same sync and
// renames as the save.
void bm_read_bytes(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    std::string text;
    for (auto _ : state) {
        // In practice clear keeps the capacity, so after the first round the loop measures reading
        // and copying rather than growing the string.
        text.clear();
        const int fd = ::open(f.file.c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t r; (r = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(r));
        }
        ::close(fd);
        // Makes the text count as used, so the compiler can't drop the work that fills it.
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.marks.size()));
}

void bm_write_bytes(benchmark::State& state) {
    fixture& f = data(static_cast<int>(state.range(0)));
    const std::string out = (f.dir / "raw").string();
    const std::string fresh = out + ".new";
    const std::string backup = out + "~";
    // Each round syncs the new file before the rename puts it in place, with the old text kept
    // under the backup name by a hard link. In the first round there is nothing to unlink or link
    // yet, and those results are ignored.
    for (auto _ : state) {
        const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, f.marks.data(), f.marks.size()) < 0) {
            state.SkipWithError("write failed");
        }
        ::fsync(fd);
        ::close(fd);
        ::unlink(backup.c_str());
        (void)::link(out.c_str(), backup.c_str());
        ::rename(fresh.c_str(), out.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.marks.size()));
}

}  // namespace

// The arguments here have to match the sizes that data() knows, as it maps an unknown one to the
// 50000 list.
BENCHMARK(bm_group_table_build)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_group_table_build_sorted)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_mark_file_load)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_mark_file_load_shuffled)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_mark_file_save)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_read_bytes)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_write_bytes)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
