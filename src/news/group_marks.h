// Read marks and subscriptions per group, with the checked operations the modes use.
#pragma once

#include <csignal>
#include <string>

#include "news/mark_list.h"

namespace qavel {

// One per group of the table, tens of thousands of them, so it is packed into 16 bytes
// (30 bits number more lines than any mark-file has).
struct group_marks {
    mark_list marks;
    int unread = 0;
    int line : 30 = -1;  // line of the group in the mark-file; -1: not in the file
    bool unsubscribed : 1 = false;
    bool head : 1 = false;  // first group of its entry at the group select mode's current level
};

// A group named in the mark-file that the news service does not offer, kept under
// dnas_mode so that its line survives the save.
struct bogus_group {
    std::string name;
    mark_list marks;
    int line = 0;
    bool unsubscribed = false;
};

// The checked operations take an index of the group table (g_news.groups), whose first and
// last numbers bound what can be marked.
void mark_range_read(int group, int first, int last);
// What the checks of mark_range_read found, for callers that report it themselves (the
// mark-file load warns once per line).
enum class mark_check { ok, bad_group, bad_range, start_past_last, end_cut };
mark_check mark_range_read_quiet(int group, int first, int last);
void mark_check_report(mark_check check);
void mark_range_unread(int group, int first, int last);
void mark_all_read(int group);
void mark_clear(int group);
// 1 read, 0 not read, -1 bad group index.
int mark_is_read(int group, int number);
void mark_count_unread(int group);
// Asks, then forgets every bogus group so that the next save drops their lines.
void bogus_groups_delete();

// Every change of the mark lists runs inside a bracket so that the emergency save, which
// runs from the termination handler, never writes a half-changed list.
void mark_change_begin();
void mark_change_end();
bool mark_change_busy();
class mark_change_bracket {
  public:
    mark_change_bracket() { mark_change_begin(); }
    ~mark_change_bracket() { mark_change_end(); }
    mark_change_bracket(const mark_change_bracket&) = delete;
    mark_change_bracket& operator=(const mark_change_bracket&) = delete;
};

}  // namespace qavel
