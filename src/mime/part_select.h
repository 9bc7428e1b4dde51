// The part select mode: the parts of a multipart article as a list, from which they are read,
// saved, piped, printed, searched and answered like the articles of a group.
#pragma once

namespace qavel {

// Runs the mode on the current multipart context (mime_enter_multipart set it up). group is
// the article's news group in the group table, negative when the article does not come from
// a news group (posting and following up then do nothing). The part list takes the article
// list's place meanwhile; the list that was there, with its marks, comes back afterwards.
// 0 left normally, with the key the caller is to go on with (a move past the first or last
// part) as the pager's pending key; 1 left with Q, which leaves every part list open.
int part_select_mode(int group);

// The part select mode as display_convert opens it, for the group of g_mime.news_group.
int part_select_current();

}  // namespace qavel
