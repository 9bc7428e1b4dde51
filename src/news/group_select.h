// The category and group select mode: the tree of categories made from the dotted group
// names, or the flat list in mark-file order, and the keys that move through it.
#pragma once

#include <string>
#include <vector>

#include "app/result.h"

namespace qavel {

// One line of the list.
struct select_entry {
    int group = 0;    // the group heading the entry; 0 for MAIL
    int max = -1;     // highest article number of a single group; -1 category and MAIL
    int unread = -1;  // summed over a category; -1 for MAIL
    short mode = 3;   // posting mode of a single group, 3 category, k_entry_mail
    short flags = 0;  // k_entry_unsubscribed, k_entry_transposed
};

inline constexpr short k_entry_mail = 6;
inline constexpr short k_entry_unsubscribed = 1;
inline constexpr short k_entry_transposed = 2;

// Runs the mode for g_app.current_group_name until the user leaves it. 0: left the category
// (at the top: leave the program), 1: quit, or a jump is pending in g_app.jump_target,
// -1: forced quit, the mark-file is not to be saved.
int group_select_mode();

// The entries of a category (tree) or the flat list (gnus_mode); sets the groups' head flags.
std::vector<select_entry> group_select_build(const std::string& category);
// The name an entry shows at the given depth (number of components of the category).
std::string group_select_display_name(const select_entry& entry, int depth);
// Where the cursor goes after a rebuild: the entry of that name, or the nearest one.
int group_select_find(const std::vector<select_entry>& entries, const std::string& name, int depth);
int category_depth(const std::string& category);
// The next (direction +1) or previous (-1) group with unread articles after the given one,
// as the article select mode offers it; -1 when there is none.
int group_select_unread_group(int group, int direction);
// Fetches the group list again and carries the marks over by name; the old table stays
// when the list cannot be had. With no table yet (the list was refused at start-up) it
// fetches the list and loads the mark-file into it.
result news_check_new();
// Moves the groups of transpose-marked entries before the entry under the cursor, in the
// mark-file order (flat mode).
void group_select_move_transposed(const std::vector<select_entry>& entries, int cursor);

}  // namespace qavel
