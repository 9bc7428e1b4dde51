// What the article select mode needs from other subsystems that do not offer it yet, and the
// group selection it lets tests replace.
#pragma once

#include <string>

#include "app/result.h"

namespace qavel {

// Selects the group on the news service (nntp_group unless a test replaced it).
using group_selector = result (*)(const std::string& name);
void article_select_set_group_selector(group_selector selector);  // nullptr: nntp_group
result article_select_group(const std::string& name);

// The group to offer after (direction +1) or before (-1) the given one when this one has no
// unread article left; -1 for none.
int article_select_unread_group(int group, int direction);

// The keys of commands still to come, on which the pager stays open and says so rather than
// end for nothing. Every key of the lists has its command now, so the list is empty; a key
// added before its command goes here.
bool article_select_later_key(int key);

}  // namespace qavel
