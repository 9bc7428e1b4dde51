// The writers that turn an edit file into the article or mail that goes out: header lines
// read, tested and converted, lines generated, body and signature appended, the filter,
// the size limit, the confirmation, the Fcc copy, the hand-over and "dead.letter".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavel {

// Counted sizes above these ask to edit again.
inline constexpr size_t k_news_size_max = 61439;
inline constexpr size_t k_mail_size_max = 49151;
// A header with its continuation lines keeps at most this many bytes.
inline constexpr size_t k_header_value_max = 1023;

// Results: 0 posted or sent; 1 failed; -1 abandoned; -2 edit again; -3 write again
// (mime_format was switched). See edit_message.h.
int news_write_article(const std::string& edit_path);
int mail_write_article(const std::string& edit_path, std::string_view signature_key);

// Set by news_write_article when the edit file names mail recipients (To, Cc or Bcc).
bool news_writer_wants_mail_copy();

}  // namespace qavel
