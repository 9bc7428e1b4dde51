// Reading chosen header fields from an article file or from the NNTP stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qavel {

// One field asked for. A present field with an empty value is stored as one blank, so an
// empty value means the field is absent. Values are kept shorter than size (the buffer
// size their users print into).
struct header_field {
    const char* name;    // with its colon, e.g. "Subject:"
    std::string* value;  // nullptr: skip the field and its continuation lines
    size_t size;
};

inline constexpr int k_header_clear = 0x01;        // empty every value first
inline constexpr int k_header_count_lines = 0x02;  // result: the body's line count
inline constexpr int k_header_read = 0x04;         // read the header
inline constexpr int k_header_join = 0x08;         // repeated fields joined by a line feed
inline constexpr int k_header_strip = 0x10;        // strip the blanks opening a continuation
inline constexpr int k_header_to_end = 0x20;       // read on to the end of the input

inline constexpr size_t k_header_line_max = 1023;

// input nullptr: the NNTP stream, up to its "." line. Returns the line count (0 without
// k_header_count_lines).
int header_extract(std::FILE* input, std::span<header_field> table, int flags);

// The value of the line if it is the named field (name compared without regard to case),
// leading blanks skipped and cut at the first line feed.
std::optional<std::string> header_value(std::string_view line, std::string_view name);

}  // namespace qavel
