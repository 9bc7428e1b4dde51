// ASCII comparisons without regard to case, as MIME header names and parameters need them.
#pragma once

#include <cstddef>
#include <string_view>

namespace qavel::mime_text {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text[pos...] begins with prefix.
inline bool starts_with_nocase(std::string_view text, size_t pos, std::string_view prefix) {
    if (pos > text.size() || text.size() - pos < prefix.size()) {
        return false;
    }
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (lower(text[pos + k]) != lower(prefix[k])) {
            return false;
        }
    }
    return true;
}

inline bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return starts_with_nocase(text, 0, prefix);
}

inline bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_nocase(a, 0, b);
}

}  // namespace qavel::mime_text
