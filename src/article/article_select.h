// The article select mode: the list of one news group, a cursor, and the single-key
// commands that read, move through and mark its articles.
#pragma once

#include <string>
#include <string_view>

#include "article/article_entry.h"

namespace qavel {

// Runs the mode for the group named by current_group_name. Returns 0 to go back to the
// group list, 1 with jump_target set to enter that group next, or 1 with jump_target empty
// when the user asked to quit the program.
int article_select();

// One row of the list (EUC) for article_format 0, 1 or 2 on a screen this wide.
std::string article_select_row(const article_entry& entry, int format, int columns);
// The column header for the format, with the new-mail indicator and the number range;
// empty for formats without one.
std::string article_select_column_header(int format, std::string_view mail, int low, int high);
// Outside wide mode, draws that header on its row for the list as it stands (the lowest and
// the highest number in it), with the new-mail check made now.
void article_select_draw_column_header();

}  // namespace qavel
