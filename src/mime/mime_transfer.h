// MIME transfer codings: base64, the Q encoding of header words, quoted-printable, and the
// breaking of decoded lines that run too long for the line buffers of the displays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

// Decoded body text is broken before the first character that starts beyond this many bytes
// of one line, so that every shown line stays below the 1023-byte line buffers.
inline constexpr size_t k_break_line_bytes = 948;
// The text lines that decoded bodies are read back in: this many bytes with the newline.
inline constexpr size_t k_shown_line_max = 1023;

// Every decoder appends to `out` and reads no byte beyond `text`; NUL bytes are plain bytes.

// Base64 (RFC 2045): white space skipped, decoding stops after padding. A text that ends
// inside a group of four writes nothing for that group and warns "Unexpected EOL in
// MIME-B64.". Characters outside the alphabet count as 0.
void mime_b64_decode(std::string_view text, std::string& out);
// Standard base64 with padding and no line breaks.
void mime_b64_encode(std::string_view bytes, std::string& out);
// The Q encoding of header words: "_" is a blank, "=XX" a byte; a bad "=" sequence is
// skipped with the warning "Ignoring unrecognized code in MIME-Q.".
void mime_q_decode(std::string_view text, std::string& out);
// Quoted-printable body lines: "=" before the line's newline is a soft break; "_" is itself;
// a bad "=" sequence is skipped with the warning "Ignoring unrecognized code in MIME-QP.".
void mime_qp_decode(std::string_view line, std::string& out);

// Quoted-printable body text (RFC 2045, 6.7): one line (its newline, when it has one, is
// the hard line break) appended in encoded lines of at most 76 characters joined by soft
// breaks. A soft break never falls inside an "=XX" sequence or a UTF-8 character. With jis
// (ISO-2022-JP text) it never falls inside an escape sequence or a two-byte character either,
// and an encoded line that would end inside two-byte text returns to ASCII before its soft
// break and designates again after it, so that each encoded line is whole JIS text; the
// decoded bytes then differ by those escapes only (a line that is no clean 7-bit JIS text
// keeps its bytes exactly). Blanks at the end of the line and "From " at the start of an
// encoded line are encoded (mail stores quote the latter).
void mime_qp_encode_line(std::string_view line, bool jis, std::string& out);

// Inserts a newline into every line of the text that runs past k_break_line_bytes, at a
// character boundary (EUC: 0x8F starts three bytes, other 8-bit bytes two). Designation
// escapes and the two-byte characters of JIS text stay whole, and a line broken inside
// two-byte text is closed with ESC ( B and the next one opened again.
void break_long_line(std::string& text);
// The same for UTF-8 text, never inside a character of it.
void break_long_utf8_line(std::string& text);
// Breaks, in the same way, the lines of text already converted to `code` (JIS, SJIS, EUC or
// UTF-8) that would not fit in k_shown_line_max bytes with their newline; `column` bytes of
// the first line were written before the text. Lines that fit are left as they are.
void break_converted_lines(std::string& text, kanji_code code, size_t column);

}  // namespace qavel
