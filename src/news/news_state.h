// The process-wide state of the news groups: the group table, its marks and bogus groups.
#pragma once

#include <string>
#include <vector>

#include "news/group_marks.h"
#include "news/group_table.h"

namespace qavel {

struct news_state {
    std::vector<news_group> groups;  // ordered by group_table_finish
    name_pool names;                 // holds the names of groups
    std::vector<group_marks> marks;  // parallel to groups once the mark-file is loaded
    std::vector<bogus_group> bogus;  // in mark-file order
    int highest_line = 0;            // of a group line seen while loading
    // Groups that have a mark-file line, ordered by it; kept current by every change of
    // the lines so that the emergency save can write without allocating.
    std::vector<int> line_order;
    int move_direction = 0;  // +1 / -1 before a jump to the next / previous unread group
    // While the new-news check fetches a new list, the table in use waits aside (with the
    // line order above still its own); these point at it so that the emergency save writes
    // its marks rather than nothing. Null otherwise.
    const std::vector<news_group>* aside_groups = nullptr;
    const std::vector<group_marks>* aside_marks = nullptr;
    // An emergency mark-file whose marks were taken at start-up: it goes once they are saved
    // in the mark-file. Empty otherwise.
    std::string emergency_taken;
};

extern news_state g_news;

void news_state_reset();
// Recomputes g_news.line_order from the lines in g_news.marks.
void news_line_order_rebuild();

}  // namespace qavel
