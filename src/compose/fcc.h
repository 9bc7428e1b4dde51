// The Fcc copy of a sent article or mail: appended to a UCB-mail folder file, or a new
// numbered file in a directory.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// Copies the finished article to the target named by the Fcc value (its first word; "~/" and
// relative names are under home_dir), converting every line to fcc_code. A folder file gets
// a "From " line with the sender's bare address and the current time, ">" before body lines
// that begin with "From ", and an empty line at the end; an article without a Date line of
// its own (date empty) gets one in the copy. as_sent: the lines are copied unconverted (a
// mail that went out in UTF-8, which fcc_code could not carry and its header names).
// 0 saved (also after a reported write error), 1 the article or the target cannot be opened.
int fcc_save(const std::string& article, std::string_view sender, std::string_view date,
             std::string_view fcc, bool as_sent = false);

}  // namespace qavel
