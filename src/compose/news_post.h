// Writing news: a new article, a follow-up and a cancel.
#pragma once

#include <string>

namespace qavel {

// A new article to the groups given (asked for when empty): subject (and distribution with
// ask_distrib_mode) asked, the edit file begun, edited and posted. 0 posted, 1 not.
int news_post(const std::string& groups);

// A follow-up to the articles of the file (several, each followed by the separator line);
// with quote set, each is quoted with its attribution. An article whose Followup-To is
// "poster" is answered by mail instead. 0 posted (or sent), 1 not.
int news_follow(const std::string& article_file, bool quote);

// Cancels the article with this number in the current group, when it is the user's own
// (the server does not check). 0 cancelled, 1 not.
int news_cancel(int number);

}  // namespace qavel
