// User names and passwords for servers, from the user's .netrc file or the prompt line.
#include "net/netrc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_state.h"
#include "net/net_links.h"
#include "net/server_stream.h"

namespace qavel {

namespace {

// Finds the user name and password for a server. Both netrc_known and netrc_lookup start from
// login_name, let read_netrc replace that name and fill in the password, and then check what is
// still missing. They differ in the last step: netrc_known only reports the result, while
// netrc_lookup turns to netrc_ask, which prompts the user. The .netrc file is read afresh on each
// call.
constexpr const char* k_ask_user_ja = "ユーザ名を入力して下さい:";
constexpr const char* k_ask_password_ja = "パスワードを入力して下さい:";

enum class match_state { none, matched, ended };

std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    const char* p = text;
    while (*p) {
        // A CR counts as a blank, or in a file with CR LF line ends the last word of a line, often
        // the password, would keep it.
        while (*p == ' ' || *p == '\t' || *p == '\r')
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            ++p;
        words.emplace_back(start, p);
    }
    return words;
}

// The host must be in the form server_official_name returns, as the file's names are converted
// before they are compared. The state lasts across lines, so login may stand below its machine.
// With entries a, b and default, looking up a goes from none to matched at a and to ended at b,
// and default changes nothing; looking up c stays at none until default matches. Values already in
// user and password stay when no entry gives one.
void read_netrc(const std::string& path, const std::string& host, std::string& user,
                std::string* password) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return;
    match_state state = match_state::none;
    char buffer[k_text_line_max + 1];
    int line_number = 0;
    bool in_macro = false;
    bool line_start = true;  // the piece read begins a line (a long line comes in pieces)
    while (std::fgets(buffer, sizeof buffer, f)) {
        ++line_number;
        const bool whole_line_start = line_start;
        // Taken before the macro test and before the line feed is overwritten below, so that the
        // next piece knows whether it begins a line.
        line_start = std::strchr(buffer, '\n') != nullptr;
        if (in_macro) {
            // A macro's body is ftp's commands up to an empty line, not entries: its words
            // ("cd", "get default") would be taken for keywords.
            if (whole_line_start &&
                (std::strcmp(buffer, "\n") == 0 || std::strcmp(buffer, "\r\n") == 0))
                in_macro = false;
            continue;
        }
        char* p = buffer;
        while (*p == ' ' || *p == '\t')
            ++p;
        // A "#" opens a comment only as the first character after blanks; further on it is part of
        // a word, so a password may contain it.
        if (*p == '\0' || *p == '\n' || *p == '#')
            continue;
        if (char* lf = std::strchr(p, '\n'))
            *lf = '\0';
        std::vector<std::string> words = split_words(p);
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            const bool has_value = i + 1 < words.size();
            if (word == "machine") {
                if (!has_value) {
                    net_error("Line %4d : Host name not specified in \"%s\".", line_number,
                              path.c_str());
                    continue;
                }
                std::string official = server_official_name(words[++i]);
                if (official.empty())
                    continue;
                if (official == host) {
                    state = match_state::matched;
                } else if (state != match_state::none) {
                    state = match_state::ended;
                }
            } else if (word == "default") {
                // "default" is an entry of its own: it also ends a machine's entry, or a
                // trailing "default login anonymous" would override every machine's login.
                if (state == match_state::none) {
                    state = match_state::matched;
                } else {
                    state = match_state::ended;
                }
            } else if (word == "login") {
                if (!has_value) {
                    net_error("Line %4d : User name not specified in \"%s\".", line_number,
                              path.c_str());
                    continue;
                }
                // The value is stepped over even when the entry is for another host, or a user
                // called "default" would be read as a keyword.
                ++i;
                if (state == match_state::matched)
                    user = words[i];
            } else if (word == "password") {
                if (!has_value) {
                    net_error("Line %4d : Password not specified in \"%s\".", line_number,
                              path.c_str());
                    continue;
                }
                ++i;
                if (state == match_state::matched && password)
                    *password = words[i];
            } else if (word == "account") {
                if (has_value)
                    ++i;
            } else if (word == "macdef") {
                in_macro = true;
                // The rest of this line is the macro's name, and its body starts on the next line.
                break;
            } else {
                net_error("Line %4d : Illegal keyword in \"%s\".", line_number, path.c_str());
            }
        }
    }
    std::fclose(f);
}

// The user name before .netrc has its say.
std::string login_name() {
    // The configured name goes before the environment's; with neither the result is empty, which
    // makes netrc_lookup ask.
    if (!g_app.user_name.empty())
        return g_app.user_name;
    const char* env = std::getenv("USER");
    return env ? env : "";
}

}  // namespace

std::string netrc_file() {
    if (!g_app.netrc_path.empty())
        return g_app.netrc_path;
    std::string home = g_app.home_dir;
    if (home.empty()) {
        const char* env = std::getenv("HOME");
        if (env)
            home = env;
    }
    return home + "/.netrc";
}

// Never prompts. The name may come from login_name and the password from the file; when it returns
// false, user and password still hold whatever was found.
bool netrc_known(const std::string& host, std::string& user, std::string& password) {
    user = login_name();
    password.clear();
    read_netrc(netrc_file(), host, user, &password);
    return !user.empty() && !password.empty();
}

int netrc_lookup(const std::string& host, std::string& user, std::string* password) {
    user = login_name();
    if (password)
        password->clear();
    read_netrc(netrc_file(), host, user, password);
    // A null password means that the name alone is enough. If either wanted value is missing both
    // are asked for, with the name found so far as the starting text.
    if (user.empty() || (password && password->empty()))
        return netrc_ask(user, password);
    return 0;
}

int netrc_ask(std::string& user, std::string* password) {
    std::string answer = user;
    // Without a name the user is cleared, the password is left alone and the caller gets 1.
    if (!net_line_edit(k_ask_user_ja, "Input user name :", answer, k_edit_trim) || answer.empty()) {
        user.clear();
        return 1;
    }
    user = answer;
    if (password) {
        std::string secret;
        net_line_edit(k_ask_password_ja, "Input password :", secret, k_edit_hidden);
        *password = secret;
    }
    // 0 says only that a user name was given; the password may be empty.
    return 0;
}

}  // namespace qavel
