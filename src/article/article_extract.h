// Whole articles into temporary files: for reading, for the composers, by Message-ID.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace qavel {

// Between articles collected in one file for a composer: the byte 0x01 alone on a line.
inline constexpr std::string_view k_article_separator_line = "\x01\n";
inline constexpr size_t k_message_id_max = 255;

// Opens an extract file: created privately and recorded when it is not recorded yet,
// appended to while it is (so that a series of articles collects in one file).
// Extractors handed to extract_marked_articles open their file through it.
file_ptr extract_file_open(const std::string& path);

// Appends the whole article to the file. 0 written; 1 failed (the file is then removed).
// The file stays recorded; its user removes it.
int extract_article(int number, const std::string& file);

// Writes the article with this number into the file; 0 on success.
using article_extractor = std::function<int(int number, const std::string& file)>;
// The multi-marked articles in marking order, each followed by the separator line, or
// without marks the article at the index alone. 0 written, 1 failed.
int extract_marked_articles(int index, const std::string& file, const article_extractor& extractor);

// Shows the article with the pager (header_mode 0 raw, 1 reading, 2 all headers) and marks
// its cross-posted copies read. 0 shown.
int view_article(int number, int header_mode);
// Each call on the same article shows the next older article of its References: chain.
// 0 shown, 1 nothing (more) to show.
int view_reference(int number);
// 0 shown, 1 failed.
int view_message_id(std::string_view message_id);

}  // namespace qavel
