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

// The commands of features still to come (reply, forward, relay): the key is accepted and the
// user told it does nothing yet. Returns 1 (nothing done).
int article_select_later_command(int key);
// The keys that lead to article_select_later_command: the pager stays open on them rather
// than end for nothing. A command that comes to exist leaves this list.
bool article_select_later_key(int key);

}  // namespace qavel
