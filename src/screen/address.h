// Mail addresses as people see them: the name part, a family name, the user's own addresses.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// The human-readable part of an address: the text before "<addr>" (quotes kept), or the
// comment of "addr (comment)"; empty for a bare address. An unclosed comment gives the
// warning "Unexpected bracket found in mail address." and the comment copied so far.
std::string address_comment_name(std::string_view address);

// In Japanese mode with the jnames data base open: the family name of the bare address,
// trying also the address with the own domain. Returns 1 with out = the name, or 0 with
// out = the address.
int family_name(std::string& out, std::string_view address);

// 1 if the bare address is user_name@domain_name or one of the second_adrs list, else 0.
int is_my_address(std::string_view address);

// The look-up of the jnames data base in one domain; unset, the data base counts as closed.
using family_lookup_function = bool (*)(std::string_view domain, std::string_view key,
                                        std::string& value);
void address_set_jnames_lookup(family_lookup_function lookup);

}  // namespace qavel
