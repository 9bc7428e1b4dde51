// The unique ids of POP3 messages already taken in and left on the server, kept in a small
// private file so that the next incorporation takes only new ones.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace qavel {

// An id as the server gives it: 1 to 70 characters from 0x21 to 0x7E.
bool pop3_uid_valid(std::string_view uid);

// One line of a UIDL list, "number id". false when it is not one.
bool pop3_uidl_line(std::string_view line, int& number, std::string& uid);

// The file: ".qavel_uidl" in dot_dir. Lines "account<tab>id", the account being
// "user@server".
std::string pop3_uid_file();

// The ids kept for the account; none when the file is missing or unreadable. A symlink is
// not followed.
std::set<std::string> pop3_uids_load(const std::string& file, const std::string& account);

// Replaces the account's ids and keeps the other accounts' lines. The file is written beside
// (0600, never through a symlink), synced and renamed into place. false when that failed
// (nothing changed then).
bool pop3_uids_save(const std::string& file, const std::string& account,
                    const std::set<std::string>& uids);

}  // namespace qavel
