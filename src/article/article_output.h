// Articles sent out of the program: saved to files, fed to a command, printed.
#pragma once

#include <string>
#include <string_view>

#include "article/article_extract.h"

namespace qavel {

// The file name a save prompt offers first: save_dir, the separator and the name.
std::string save_offer(std::string_view name);

// Each works on the multi-marked articles in marking order, or without marks on the article
// at the index, with the progress on the message line, and sums up the failures in one
// message after trying every article. A result 0 lets the mode mark the articles read.

// Asks for a file name (offering save_offer(list_name)) and saves the article, or each marked
// one into a file of its own named by the answer and its position ("%02d"). An existing file
// is appended to, replaced (written beside and renamed into place, the old one kept with
// "~") or left alone, as the user answers. The text is converted to save_code, or kept byte
// for byte as extracted with save_code 0; with unixfrom_mode it is added in UCB-mail form
// through the folder append. 0 saved (or declined), 1 failed or no file name.
int save_articles(int index, const article_extractor& extractor, std::string_view list_name);
// Asks for a command and feeds it the articles in pipe_code, the terminal given to it
// meanwhile. 0 done, 1 failed (a write error or an exit status other than 0) or no command.
int pipe_articles(int index, const article_extractor& extractor);
// Asks "Print article?" and feeds lpr_command the articles in lpr_code. 0 done, 1 failed or
// declined.
int print_articles(int index, const article_extractor& extractor);

}  // namespace qavel
