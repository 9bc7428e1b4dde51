// The parts of a multipart article: the part list, extracting a part, copying a decoded body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qavel {

// Limits a user can see in the part list.
inline constexpr size_t k_mime_from_max = 63;
inline constexpr size_t k_mime_content_type_max = 127;
inline constexpr int k_mime_subject_columns = 45;
inline constexpr size_t k_mime_part_grow = 8;
// Lines of part bodies are read in pieces of at most this many bytes.
inline constexpr size_t k_mime_line_max = 1023;
// Nested part select modes open one inside the other; an article nested deeper than this is
// shown as text.
inline constexpr int k_mime_nesting_max = 16;

inline constexpr std::string_view k_mime_default_content_type = "(text/plain; charset=US-ASCII)";

// One part of a multipart message, in the order of the fields of an article_entry.
struct mime_part {
    int32_t number = 0;  // from 1
    std::string from;    // the article's bare From address, the same for every part
    std::string content_type;
    uint16_t mark = 0;  // flags of the part select mode
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t lines = 0;  // body lines of the part
};

// The article in the part select mode: one at a time, saved around a nested one.
struct mime_multipart {
    std::string path;
    std::string boundary;
    std::vector<mime_part> parts;
    std::string subject;  // decoded, EUC, at most k_mime_subject_columns columns
};

// The part select mode of the MIME parts (unset: multipart articles are shown as text).
using part_select_function = int (*)();

// True when the line holds the boundary anywhere, compared without regard to case (so the
// closing delimiter counts as well).
bool mime_boundary_line(std::string_view line, std::string_view boundary);

// Reads one line (with its newline) or, from a longer line, a piece of `max` bytes, into
// `line`. False at the end of the input.
bool mime_read_line(std::FILE* input, std::string& line, size_t max);

// Runs the part select mode on the article with the boundary, inside a multipart context
// of its own; the outer context is restored afterwards. Returns its result, or 0 without
// running it when no part select mode is installed or the nesting is too deep.
int mime_enter_multipart(const std::string& path, std::string_view boundary);
// True when mime_enter_multipart would run a part select mode now.
bool mime_multipart_available();

// The text/plain part of the multipart/alternative article at path, written as
// mime_extract_part writes a part, into output. 0 written; 1 there is none (no file left).
int mime_extract_plain_alternative(const std::string& path, std::string_view boundary,
                                   const std::string& output);

// Builds the current context's part list and subject from its article file. 1 if the file
// cannot be opened, else 0.
int mime_build_part_list();

// Writes part n (from 1) of the current article as a message of its own: the article's
// header without its MIME lines, then the part. The file is opened as an extract file
// (appended to while it is recorded). 0 written, 1 failed (the file is removed).
int mime_extract_part(int n, const std::string& output_path);

// Copies one line of a part's body with its transfer encoding undone. 0 go on, 1 stop (for
// base64: the line ended the data, or QP / plain writing failed), -1 end of input or base64
// writing failed.
int mime_copy_decoded_line(int encoding, std::FILE* input, std::FILE* output);

}  // namespace qavel
