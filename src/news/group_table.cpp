// The news group table: every group the news service offers, built from its active list.
#include "news/group_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "app/settings.h"
#include "news/news_links.h"
#include "news/news_state.h"

namespace qavel {

namespace {

inline bool is_name_byte(unsigned char c) { return c > 0x20 && c < 0x7F; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A field that does not start with a digit is missing (-1).
long long read_number(std::string_view line, size_t& pos) {
    while (pos < line.size() && is_blank(line[pos])) {
        ++pos;
    }
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') {
        return -1;
    }
    long long n = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        if (n < 1'000'000'000'000LL) {
            n = n * 10 + (line[pos] - '0');
        }
        ++pos;
    }
    return n;
}

int clamp_article(long long n) { return static_cast<int>(std::min<long long>(n, 0x7FFFFFFF)); }

short mode_of_flag(char c) {
    switch (c) {
        case 'y':
        case 'Y':
            return k_posting_allowed;
        case 'n':
        case 'N':
        case 'j':
        case 'J':
        case 'x':
        case 'X':
        case '=':
            return k_posting_refused;
        case 'm':
        case 'M':
            return k_posting_moderated;
        default:
            return k_posting_unknown;
    }
}

// '.' ranks as a blank, so that a.b.c sorts before a-x and a hierarchy stays one block.
inline unsigned char sort_rank(unsigned char c) { return c == '.' ? ' ' : c; }

}  // namespace

bool group_filter_accepts(std::string_view name) {
    const auto& list = g_settings.group_list;
    if (list.empty()) {
        return true;
    }
    const bool listed = std::any_of(list.begin(), list.end(), [&](const std::string& prefix) {
        return name.substr(0, prefix.size()) == prefix;
    });
    return g_settings.group_list_type == group_list_mode::ignore ? !listed : listed;
}

bool group_name_less(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = sort_rank(static_cast<unsigned char>(a[i]));
        const unsigned char y = sort_rank(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

result group_table_add_line(std::string_view line) {
    size_t end = 0;
    while (end < line.size() && is_name_byte(static_cast<unsigned char>(line[end]))) {
        ++end;
    }
    const std::string_view name = line.substr(0, end);
    // A blank line or one without a name (a hand-edited active file) is no group: kept, it
    // would be listed nameless and saved as a mark-file line that fails to load every run.
    if (name.empty()) {
        return result::ok;
    }
    if (name.size() > k_group_name_max) {
        news_error("Too long news group name %.*s.", static_cast<int>(k_group_name_max),
                   name.data());
        return result::ok;
    }
    if (!group_filter_accepts(name)) {
        return result::ok;
    }
    auto& groups = g_news.groups;
    news_group group;
    try {
        group.name = g_news.names.add(name);
    } catch (const std::bad_alloc&) {
        news_error("Can't allocate memory for name pool.");
        return result::no_memory;
    }

    size_t pos = end;
    const long long high = read_number(line, pos);
    const long long low = read_number(line, pos);
    if (high < 1 || low < 0) {
        group.first = group.last = 0;
    } else {
        group.last = clamp_article(high);
        group.first = low == 0 ? 1 : clamp_article(low);
    }
    while (pos < line.size() && (is_blank(line[pos]) || line[pos] == '\n')) {
        ++pos;
    }
    group.mode = mode_of_flag(pos < line.size() ? line[pos] : '\0');
    if (group.mode == k_posting_unknown) {
        news_warning("Unexpected news group mode %.*s.", static_cast<int>(group.name.size()),
                     group.name.data());
    }
    try {
        groups.push_back(std::move(group));
    } catch (const std::bad_alloc&) {
        news_error("Can't allocate memory for news struct.");
        return result::no_memory;
    }
    return result::ok;
}

namespace {

// A group's place in the sort: its first sixteen sort bytes as two big-endian words, which
// settle most comparisons of a merge without touching the names. Names hold no NUL and no
// blank, so a zero byte only pads a short name and sorts it before its longer extensions,
// as a plain comparison would.
struct sort_key {
    uint64_t head0;
    uint64_t head1;
    uint32_t index;
};

sort_key make_sort_key(std::string_view name, uint32_t index) {
    uint64_t head[2] = {0, 0};
    const size_t n = std::min<size_t>(name.size(), 16);
    for (size_t k = 0; k < n; ++k) {
        head[k / 8] |= uint64_t{sort_rank(static_cast<unsigned char>(name[k]))} << (56 - 8 * (k % 8));
    }
    return {head[0], head[1], index};
}

constexpr size_t k_runs_merged_by_name = 64;

// Merges the ascending runs of items (each starts at an index of runs) pairwise until one
// is left; stable.
template <typename T, typename Less>
void merge_runs(std::vector<T>& items, std::vector<uint32_t> runs, Less less) {
    const auto n = static_cast<uint32_t>(items.size());
    std::vector<T> merged(items.size());
    std::vector<uint32_t> next_runs;
    while (runs.size() > 1) {
        next_runs.clear();
        for (size_t r = 0; r < runs.size(); r += 2) {
            const uint32_t begin = runs[r];
            const uint32_t middle = r + 1 < runs.size() ? runs[r + 1] : n;
            const uint32_t end = r + 2 < runs.size() ? runs[r + 2] : n;
            next_runs.push_back(begin);
            std::merge(items.begin() + begin, items.begin() + middle, items.begin() + middle,
                       items.begin() + end, merged.begin() + begin, less);
        }
        items.swap(merged);
        runs.swap(next_runs);
    }
}

// The order of the table as a permutation: order[k] is the group that goes to place k.
// Ties keep list order. Servers send their lists sorted or nearly so, so the runs already
// in order are found first and merged; a sorted list costs one comparison per group.
std::vector<uint32_t> sorted_order(const std::vector<news_group>& groups) {
    const size_t n = groups.size();
    std::vector<uint32_t> runs;  // where each run of ascending names starts
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || group_name_less(groups[i].name, groups[i - 1].name)) {
            runs.push_back(static_cast<uint32_t>(i));
        }
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    if (runs.size() <= 1) {
        return order;
    }
    // A few runs (INN lists its own groups first) are merged by the names themselves, which
    // each run reads in table order; many runs mean a list in no order at all, whose merges
    // jump about the table, and there keys of the names' heads read in sequence do better.
    if (runs.size() <= k_runs_merged_by_name) {
        merge_runs(order, runs, [&](uint32_t a, uint32_t b) {
            return group_name_less(groups[a].name, groups[b].name);
        });
        return order;
    }
    std::vector<sort_key> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        keys.push_back(make_sort_key(groups[i].name, static_cast<uint32_t>(i)));
    }
    auto less = [&](const sort_key& a, const sort_key& b) {
        if (a.head0 != b.head0) {
            return a.head0 < b.head0;
        }
        if (a.head1 != b.head1) {
            return a.head1 < b.head1;
        }
        return group_name_less(groups[a.index].name, groups[b.index].name);
    };
    merge_runs(keys, runs, less);
    for (size_t i = 0; i < n; ++i) {
        order[i] = keys[i].index;
    }
    return order;
}

}  // namespace

void group_table_finish() {
    auto& groups = g_news.groups;
    const size_t n = groups.size();
    std::vector<uint32_t> order = sorted_order(groups);
    // The table is put in order in place, following each cycle of the permutation, so that
    // no second table of tens of thousands of groups is needed.
    constexpr uint32_t k_placed = UINT32_MAX;
    for (size_t start = 0; start < n; ++start) {
        if (order[start] == k_placed) {
            continue;
        }
        if (order[start] == start) {
            order[start] = k_placed;
            continue;
        }
        news_group held = std::move(groups[start]);
        size_t to = start;
        for (;;) {
            const size_t from = order[to];
            order[to] = k_placed;
            if (from == start) {
                groups[to] = std::move(held);
                break;
            }
            groups[to] = std::move(groups[from]);
            to = from;
        }
    }
    // Of two equal names the later line is the one kept (merging is stable, so it comes
    // second), in the place of the first.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (kept > 0 && groups[kept - 1].name == groups[i].name) {
            news_warning("Duplicate news group %.*s.", static_cast<int>(groups[i].name.size()),
                         groups[i].name.data());
            groups[kept - 1] = std::move(groups[i]);
        } else if (kept != i) {
            groups[kept++] = std::move(groups[i]);
        } else {
            ++kept;
        }
    }
    groups.resize(kept);
}

int group_table_search(std::string_view name) {
    const auto& groups = g_news.groups;
    auto at = std::lower_bound(groups.begin(), groups.end(), name,
                               [](const news_group& g, std::string_view n) {
                                   return group_name_less(g.name, n);
                               });
    return at != groups.end() && at->name == name ? static_cast<int>(at - groups.begin()) : -1;
}

bool group_table_sorted() {
    const auto& groups = g_news.groups;
    for (size_t i = 1; i < groups.size(); ++i) {
        if (!group_name_less(groups[i - 1].name, groups[i].name)) {
            return false;
        }
    }
    return true;
}

int group_table_find(std::string_view name) {
    const int found = group_table_search(name);
    if (found >= 0) {
        return found;
    }
    const auto& groups = g_news.groups;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void group_table_release() {
    g_news.groups.clear();
    g_news.groups.shrink_to_fit();
    g_news.names.clear();
}

std::string_view name_pool::add(std::string_view name) {
    if (blocks_.empty() || used_ + name.size() + 1 > k_block_size) {
        blocks_.push_back(
            std::make_unique_for_overwrite<char[]>(std::max(k_block_size, name.size() + 1)));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, name.data(), name.size());
    // The NUL lets a name be handed to printf-style code as it is.
    at[name.size()] = '\0';
    used_ += name.size() + 1;
    return {at, name.size()};
}

void name_pool::clear() {
    blocks_.clear();
    used_ = k_block_size;
}

namespace {
uint32_t name_hash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : name) {
        h = (h ^ c) * 0x100000001b3ULL;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}
}  // namespace

group_index::group_index(const std::vector<news_group>& groups) : groups_(groups) {
    size_t size = 16;
    while (size < groups.size() * 2) {
        size *= 2;
    }
    slots_.assign(size, slot{0, -1});
    mask_ = size - 1;
    for (size_t i = 0; i < groups.size(); ++i) {
        const uint32_t h = name_hash(groups[i].name);
        size_t at = h & mask_;
        while (slots_[at].group >= 0) {
            if (slots_[at].hash == h && groups[slots_[at].group].name == groups[i].name) {
                break;  // a repeated name: the later group wins, as in a map
            }
            at = (at + 1) & mask_;
        }
        slots_[at] = {h, static_cast<int32_t>(i)};
    }
}

int group_index::find(std::string_view name) const {
    const uint32_t h = name_hash(name);
    for (size_t at = h & mask_; slots_[at].group >= 0; at = (at + 1) & mask_) {
        if (slots_[at].hash == h && groups_[slots_[at].group].name == name) {
            return slots_[at].group;
        }
    }
    return -1;
}

}  // namespace qavel
