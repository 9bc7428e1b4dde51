// The built-in pager: shows one text file on the full screen with a status line, and hands
// the key that ended it back to the select modes.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// Shows the file until the user leaves; start_line (1-based, 0 the beginning) is put at the
// top. The status line shows the title of the show-with-pager operation. Returns 0, or -1
// when the file cannot be opened. The key that ended the pager is left as the pending key.
int pager_show(const std::string& path, int start_line);
// The same with the title given here (the help screens, tests).
int pager_show_titled(const std::string& path, std::string_view title, int start_line);

// The pending key shared with the select modes: the key that ended the pager, 0 for none.
int pager_pending_key();
void pager_set_pending_key(int key);

// The select mode that shows the pager tells which of the keys that end it would do nothing
// there yet: on those the pager says so and stays open. nullptr: every such key ends it.
using pager_key_check = bool (*)(int key);
void pager_set_unavailable_check(pager_key_check check);

// Asks "Print article?" and feeds the file to lpr_command in lpr_code. 0 printed, 1 not.
int pager_print(const std::string& path);

// Forgets the remembered search pattern, the pending key and the rest of the pager-wide
// state (tests).
void pager_reset();

}  // namespace qavel
