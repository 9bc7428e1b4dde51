// The news group table: every group the news service offers, built from its active list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace qavel {

// Longest group name accepted from an active list or a mark-file (bytes, without the NUL
// that older readers stored).
inline constexpr size_t k_group_name_max = 127;

// Posting modes; the numbers index the mode characters of the group select mode.
inline constexpr short k_posting_allowed = 0;
inline constexpr short k_posting_refused = 1;
inline constexpr short k_posting_moderated = 2;
inline constexpr short k_posting_unknown = 3;

// The group names, kept in blocks that never move, so a name stays valid while the pool
// lives, also when the pool itself is moved (the new-news check keeps the old table aside).
class name_pool {
  public:
    std::string_view add(std::string_view name);
    void clear();

  private:
    static constexpr size_t k_block_size = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = k_block_size;  // in the last block
};

struct news_group {
    std::string_view name;  // in g_news.names
    int first = 0;          // 0 when the group is empty
    int last = 0;           // 0 when the group is empty
    short mode = k_posting_unknown;
};

// Parses one line of the active list into the group table (g_news.groups).
// Returns ok, or no_memory when the table cannot grow.
[[nodiscard]] result group_table_add_line(std::string_view line);
// Sorts the table (a hierarchy sorts as one block) and merges duplicate names.
void group_table_finish();
// Empties the table.
void group_table_release();

// The index of the group of that name in the table (g_news.groups), or -1. search assumes
// the table sorted, as group_table_finish leaves it; find also scans a table built some
// other way when the search misses.
int group_table_search(std::string_view name);
int group_table_find(std::string_view name);
// True when the table is in the order group_table_finish gives it.
bool group_table_sorted();

// True when the name passes ignore_groups / read_groups.
bool group_filter_accepts(std::string_view name);
// The ordering of the table: names compared bytewise with '.' taken as a blank.
bool group_name_less(std::string_view a, std::string_view b);

// Name look-up over a finished table. It refers to the names in the table, so it must not
// outlive a change of the table.
class group_index {
  public:
    explicit group_index(const std::vector<news_group>& groups);
    // The group's index in the table, or -1.
    int find(std::string_view name) const;

  private:
    // Open addressing over a power-of-two table; each slot keeps the name's hash beside the
    // group index, so a probe rarely has to look at the name itself.
    struct slot {
        uint32_t hash;
        int32_t group;  // -1: empty
    };
    const std::vector<news_group>& groups_;
    std::vector<slot> slots_;
    size_t mask_ = 0;
};

}  // namespace qavel
