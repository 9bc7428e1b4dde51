// MIME header words: decoding the encoded words of incoming headers, encoding outgoing ones.
#pragma once

#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

// The characters after or before which the encoder writes no blank beside a word.
inline constexpr std::string_view mime_specials = "()<>@,;:\\/[]?.=";

// Fold limits of outgoing header lines: a blank beyond this column starts a new line...
inline constexpr int k_mime_fold_column = 74;
// ...a word does not start beyond this column...
inline constexpr int k_mime_word_start_column = 45;
// ...and a word is full once its text would reach beyond this column.
inline constexpr int k_mime_word_end_column = 61;
// Decoded headers are unfolded and broken again before a segment passing this column.
inline constexpr int k_mime_unfold_columns = 75;

// What mime_send_convert returns for a line that holds text that cannot be encoded; callers
// of send_convert_hook treat any negative value so.
inline constexpr kanji_code k_mime_unencodable = static_cast<kanji_code>(-1);

// Appends the text in EUC: every encoded word decoded in its charset (charset_to_euc; names
// compared without regard to case, an RFC 2231 language suffix ignored), the text between
// them through detection with the assumed code, and the white space between two adjacent
// words dropped (RFC 2047, 6.2). Malformed words and words of a charset not read are text.
// Returns 1 if at least one word was decoded, else 0.
int mime_decode_words(std::string_view text, std::string& out, kanji_code assumed);

// Replaces `out` with one header line (JIS, as kanji_to_jis gives it) whose non-ASCII runs
// are written as "=?ISO-2022-JP?B?...?=" words, folded with a newline and a tab.
// Returns 1 if a word was written, 0 if the line was copied (maybe folded), -1 if the line
// holds an unknown escape sequence or an 8-bit byte outside two-byte text.
int mime_encode_words(std::string_view line, std::string& out);

// The same for a UTF-8 line, in "=?UTF-8?B?...?=" words (for text that ISO-2022-JP cannot
// carry): each run of non-ASCII characters, with the blanks between them, is encoded, a word
// never ends inside a character. Returns 1 if a word was written, else 0.
int mime_encode_words_utf8(std::string_view line, std::string& out);

// Replaces `out` with the display form of a header (its first line and continuation lines):
// with at least one encoded word it is decoded into EUC as mime_decode_words does, unfolded
// (a fold is one blank, or none between two encoded words) and broken again before 75
// columns, ending in a newline, and the result is 1; otherwise it is the header unchanged
// and 0.
int mime_unfold_header(std::string_view header, std::string& out, kanji_code assumed);

// The converter hooks for MIME processing (read_convert_hook / send_convert_hook):
// decode the words into EUC; to JIS, then encode the words. mime_send_convert returns
// k_mime_unencodable for a line that cannot be sent, else 0 or 1 as mime_encode_words.
kanji_code mime_read_convert(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code mime_send_convert(std::string& dst, std::string_view src, kanji_code assumed);

}  // namespace qavel
