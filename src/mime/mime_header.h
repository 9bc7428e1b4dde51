// MIME header lines of a body: Content-Type, Content-Transfer-Encoding, Content-Disposition.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

// Numbers are positions in the name tables, counted from 1; 0 is none.
inline constexpr int k_mime_type_text = 1;
inline constexpr int k_mime_type_application = 2;
inline constexpr int k_mime_type_audio = 3;
inline constexpr int k_mime_type_image = 4;
inline constexpr int k_mime_type_message = 5;
inline constexpr int k_mime_type_video = 6;
inline constexpr int k_mime_type_multipart = 8;

inline constexpr int k_mime_subtype_plain = 1;
inline constexpr int k_mime_subtype_alternative = 6;
inline constexpr int k_mime_subtype_gif = 10;
inline constexpr int k_mime_subtype_jpeg = 11;
inline constexpr int k_mime_subtype_basic = 12;
inline constexpr int k_mime_subtype_mpeg = 13;
inline constexpr int k_mime_subtype_postscript = 15;

inline constexpr int k_mime_encoding_7bit = 1;
inline constexpr int k_mime_encoding_8bit = 2;
inline constexpr int k_mime_encoding_quoted_printable = 3;
inline constexpr int k_mime_encoding_base64 = 4;
inline constexpr int k_mime_encoding_binary = 5;

// A parameter value (boundary, file names) keeps at most this many bytes.
inline constexpr size_t k_mime_parameter_max = 255;

extern const std::array<std::string_view, 8> mime_type_names;
extern const std::array<std::string_view, 15> mime_subtype_names;
extern const std::array<std::string_view, 5> mime_encoding_names;

// The value of a Content-Type line (after the name): sets the type and subtype numbers and
// returns the position after them, where the parameters start; npos (both numbers 0) when
// no type name matches.
size_t mime_parse_content_type(std::string_view value, int& type, int& subtype);

// Finds the parameter `name` (with its "=", as "boundary=") in the parameter text and copies
// its value, without quotes, into `out` (at most k_mime_parameter_max bytes). 0 found, 1 not.
int mime_get_parameter(std::string_view text, std::string_view name, std::string& out);

// A file-name parameter ("filename" or "name", given without "=") in every form mail
// writes it: first the extended forms of RFC 2231, "name*=charset'language'%XX..." and the
// continued "name*0*=", "name*1=", ... (joined in the order of their numbers from 0), whose
// bytes are converted from their charset to EUC (assumed for a charset not known); else the
// plain "name=" value as mime_get_parameter gives it (encoded words left to the caller).
// At most k_mime_parameter_max bytes. 0 found (out replaced), 1 not (out left alone).
int mime_get_file_name(std::string_view text, std::string_view name, std::string& out,
                       kanji_code assumed);

// The value of a Content-Transfer-Encoding line. 0 found, 1 not (the number is left alone).
int mime_parse_encoding(std::string_view value, int& encoding);

}  // namespace qavel
