// The mail article select mode: the messages of one folder file, read, marked, removed,
// refiled and answered, with new mail taken in.
#pragma once

#include <string>

namespace qavel {

// Runs the mode on g_folders.current_file, whose name (current_group_name) must be in the
// folder table when there is one. include: take new mail in on entry when some is waiting.
// 0 back, 1 quit the program, or 1 with jump_target naming the folder to open next.
int mail_article_select(bool include);

// The header line's name of a folder file: its path without the folder directory and its
// separator (the whole path when that is no longer than the directory's name).
std::string mail_box_name(const std::string& path, const std::string& directory);

}  // namespace qavel
