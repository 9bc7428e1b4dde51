// Mail aliases: the short names of the user's ".mailrc" expanded, recursively, into the
// addresses they stand for when a mail's recipient header is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavel {

// The expansion of one recipient is at most this many bytes.
inline constexpr size_t k_alias_output_max = 4095;
// An alias may refer to other aliases this many levels deep; deeper (a loop) fails.
inline constexpr int k_alias_depth_max = 15;
// Lines of the alias file are read in pieces of at most this many bytes.
inline constexpr size_t k_alias_line_max = 4095;

// One "alias" or "group" line: the name and the items of its value, quotes removed.
struct alias_definition {
    std::string name;
    std::vector<std::string> items;
};

// The definitions of an alias file's text in file order (continuation lines joined).
std::vector<alias_definition> alias_parse(std::string_view text);
// The same from a file; a missing or unreadable file has none.
std::vector<alias_definition> alias_file_load(const std::string& path);

// Expands one element of a recipient list (its bare address and its text as written) into
// out: the comma-separated addresses an alias stands for, or the element's own text when its
// address names no alias. The first definition of a name wins; names ignore case. False when
// the expansion goes deeper than k_alias_depth_max levels or past k_alias_output_max bytes.
bool alias_expand(const std::vector<alias_definition>& aliases, std::string& out,
                  std::string_view bare_address, std::string_view element);

// The expander for the recipient headers: the aliases of home_dir/.mailrc, read at each call
// so that an edit of the file counts for the next mail.
bool mail_alias_expand(std::string& out, std::string_view bare_address,
                       std::string_view element);

}  // namespace qavel
