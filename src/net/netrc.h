// User names and passwords for servers, from the user's .netrc file or the prompt line.
#pragma once

#include <string>

namespace qavel {

// Finds the login (and, when password is given, the password) for the host, whose name
// must be the official one. The user name starts as the login name; .netrc entries
// ("machine", "default", "login", "password", "account", "macdef", whose macro body up to an
// empty line is skipped) may replace it; what is still missing is asked for. 0 when a user
// name is known, 1 when the user gave none.
int netrc_lookup(const std::string& host, std::string& user, std::string* password);
// Asks for the user name (starting from user) and, when password is given, the password, on
// the prompt line. 0 when a user name was given, 1 (and an empty user) otherwise.
int netrc_ask(std::string& user, std::string* password);

// The login and password .netrc holds for the host, without asking; true when it holds both.
bool netrc_known(const std::string& host, std::string& user, std::string& password);

// The .netrc file read: netrc_path when set, else ".netrc" in the home directory.
std::string netrc_file();

}  // namespace qavel
