// Help screens: a screen's own table with the shared sections, shown through the pager.
#pragma once

#include <cstdio>

namespace qavel {

// Shared sections, chosen by bits.
inline constexpr int k_help_display = 1;  // [DISPLAY] and [EXIT]
inline constexpr int k_help_mime = 2;     // M
inline constexpr int k_help_article = 4;  // [SEARCH], [PRINT], pipe and summary format

// What the screens pass.
inline constexpr int k_help_group_select = k_help_display | k_help_mime;
inline constexpr int k_help_folder_select = k_help_display | k_help_mime;
inline constexpr int k_help_article_select = k_help_display | k_help_article;
inline constexpr int k_help_mail_select = k_help_display | k_help_article;
inline constexpr int k_help_part_select = k_help_display | k_help_article;

// The marker a table may hold: the line "" lets the shared display section open with its own
// heading; this one continues the screen's last section instead.
inline constexpr const char* k_help_marker = "\x01";

// Tables are arrays of lines ending with nullptr, the Japanese one written as UTF-8 text like
// every screen text (it is converted to EUC as it is written). The first line is the screen's
// title; one line may be a marker (first byte below 9) that splits the table around the
// shared sections.
void show_help(const char* const* japanese, const char* const* english, int sections);

// The help text as show_help writes it, in the display code (the file's contents; tests).
void help_write(std::FILE* out, const char* const* japanese, const char* const* english,
                int sections);

}  // namespace qavel
