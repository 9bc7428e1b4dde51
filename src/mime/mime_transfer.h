// MIME transfer codings: base64, the Q encoding of header words, quoted-printable, and the
// breaking of decoded lines that run too long for the line buffers of the displays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavel {

// Decoded body text is broken before the first character that starts beyond this many bytes
// of one line, so that every shown line stays below the 1023-byte line buffers.
inline constexpr size_t k_break_line_bytes = 948;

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

// Inserts a newline into every line of the text that runs past k_break_line_bytes, at a
// character boundary (EUC: 0x8F starts three bytes, other 8-bit bytes two).
void break_long_line(std::string& text);
// The same for UTF-8 text, never inside a character of it.
void break_long_utf8_line(std::string& text);

}  // namespace qavel
