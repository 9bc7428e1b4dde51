// Address lists of header values ("To:", "Cc:", "From:"): one element at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavel {

// A bare address is kept to this many bytes wherever the program stores or compares one.
inline constexpr size_t k_bare_address_max = 63;

// One element of a list: a bare address, "name <address>" or "address (comment)"; a member
// of a group ("Friends: a@x, b@y;") is one too, the first with the group's name in its text,
// the last with the ";" (a group without members, "undisclosed-recipients:;", has no address).
struct address_element {
    std::string_view text;  // the element as written, without the separators around it
    std::string address;    // the bare address, at most k_bare_address_max bytes
    bool too_long = false;  // the bare address was longer and has been cut
};

// Takes the element that starts at pos (blanks before it skipped) and returns the position
// of the next one: the list is exhausted when that position is at its end or at a NUL.
// Quotes and comments are passed over as a whole, so a comma inside them does not split
// the element; JIS escape sequences count as blanks and the two-byte text between them is
// never read as punctuation. An unmatched quote or comment gives a warning.
size_t address_list_element(std::string_view list, size_t pos, address_element& element);
// The same for callers that only need the bare address.
size_t address_list_next(std::string_view list, size_t pos, std::string& address);

// The bare address of the first element (the sender of a From: value).
std::string first_bare_address(std::string_view list);

// True when pos holds no further element.
inline bool address_list_end(std::string_view list, size_t pos) {
    return pos >= list.size() || list[pos] == '\0';
}

}  // namespace qavel
