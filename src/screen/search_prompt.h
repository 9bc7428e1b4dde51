// Searching text: the search-string prompt and the case-blind substring search.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavel {

inline constexpr int k_search_forward = 0;
inline constexpr int k_search_backward = 1;

// Asks for the search string, starting from the last one. Returns it (and keeps it for the
// next prompt) with "Searching.(^C:abort)" shown, or an empty string with "Search aborted.".
std::string search_prompt(int direction);

// The first position where pattern occurs in text, ASCII letters compared without case, byte
// by byte (two-byte characters are not treated apart); npos when it does not occur.
size_t find_ignoring_case(std::string_view text, std::string_view pattern);

// The string the next prompt starts from; empty at start-up.
const std::string& last_search_string();
void search_prompt_reset();

}  // namespace qavel
