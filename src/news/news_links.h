// The news groups' links to other subsystems, gathered in one place for wiring.
//
// The group table, mark-file and group select mode call the screen (keys, line editor,
// confirmations, title line, help), the news service and the article and mail modes only
// through these functions, which forward to the other subsystem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace qavel {

// Messages of this subsystem. They go to the screen's message printers; a test can also
// collect the formatted texts.
void news_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void news_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void news_message(const char* japanese, const char* english);
// A progress text, for the moment only; and a screen's guide line, which a message shown
// since the last key takes the place of (both collected as "M:").
void news_progress(const char* japanese, const char* english);
void news_guide(const char* japanese, const char* english);
void news_capture_messages(std::vector<std::string>* sink);  // nullptr: stop collecting

// Keys and the prompt line.
int news_read_key(int flags);
// Confirmation question of the given kind, both forms formats over the same arguments: 0 no,
// 1 yes, 2 the third answer ('q').
int news_confirm(int kind, const char* japanese_format, const char* english_format, ...)
    __attribute__((format(printf, 3, 4)));
// Line editor on the prompt line; false when cancelled. text holds the start and the answer.
bool news_line_edit(const char* japanese, const char* english, std::string& text, int flags);
// The search-string prompt; false when no string is given.
bool news_search_prompt(std::string& text, bool backward);
// Case-blind substring test of the screen's search.
bool news_search_match(std::string_view text, std::string_view pattern);
void news_title_line();
// Returns the page top to use and writes the position field ("Top[S:m:-]").
int news_position_field(int top, int cursor, int count, bool threaded, std::string& field);
// Help tables are arrays of lines ending with a null pointer.
void news_help_screen(const char* const* japanese, const char* const* english, int sections);
// Japanese name of a group from the jnames data base (empty: none, or not in Japanese mode).
std::string news_jnames_group(const std::string& name);

// The news service.
bool news_service_available();
bool news_posting_refused();
std::string news_server_name();
// Fetches the active list into the group table (group_table_add_line, group_table_finish).
result news_fetch_active();
result news_reopen_server();

// Other modes, entered from the group select mode. The article select mode opens the group
// named by current_group_name.
int news_article_select(int group);
int news_folder_select();
// Tests replace the modes entered from the group list; nullptr: the real ones.
using news_mode_function = int (*)(int group);
void news_set_article_select(news_mode_function f);
void news_set_folder_select(news_mode_function f);
// Posts a new article to the groups (news_post).
void news_post_article(const std::string& groups);

}  // namespace qavel
