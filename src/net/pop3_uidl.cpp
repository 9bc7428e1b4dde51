// The unique ids of POP3 messages already taken in and left on the server, kept in a small
// private file so that the next incorporation takes only new ones.
#include "net/pop3_uidl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/private_file.h"
#include "net/server_stream.h"

namespace qavel {

namespace {

constexpr size_t k_uid_max = 70;

// The whole file, read without following a symlink; empty when it cannot be read.
std::string read_private(const std::string& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return text;
    // Closes the descriptor on every return below.
    unique_fd owner(fd);
    struct stat st {};
    // The check is made on the open descriptor, not the path, so the file tested is the one read.
    // A directory or device gives empty text.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return text;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(block, static_cast<size_t>(n));
    }
    return text;
}

// Calls take(account, id) for each well-formed line.
template <typename Take>
void each_line(const std::string& text, Take&& take) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed still counts; start then passes the end of the text and
        // the loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // A valid id holds no tab but an account might, so the last tab divides them:
        // "a<tab>b<tab>x7" gives account "a<tab>b" and id "x7".
        const size_t tab = line.rfind('\t');
        if (line.size() <= k_text_line_max && tab != std::string_view::npos && tab > 0 &&
            pop3_uid_valid(line.substr(tab + 1)))
            take(line.substr(0, tab), line.substr(tab + 1));
        start = end + 1;
    }
}

}  // namespace

bool pop3_uid_valid(std::string_view uid) {
    if (uid.empty() || uid.size() > k_uid_max)
        return false;
    for (char c : uid) {
        // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e).
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

bool pop3_uidl_line(std::string_view line, int& number, std::string& uid) {
    size_t i = 0;
    long n = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        n = n * 10 + (line[i] - '0');
        // Checked at each digit, so a long run of digits ends early and the cast to int below
        // cannot overflow.
        if (n > 1000000000)
            return false;
        ++i;
    }
    if (i == 0 || i >= line.size() || line[i] != ' ' || n < 1)
        return false;
    while (i < line.size() && line[i] == ' ')
        ++i;
    std::string_view rest = line.substr(i);
    // Only blanks at the ends go: "3  a7 " gives 3 and "a7", while "3 a b" fails because the space
    // left inside is not valid in an id.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    if (!pop3_uid_valid(rest))
        return false;
    // Set only once the whole line has passed; on false the caller's values are untouched.
    number = static_cast<int>(n);
    uid.assign(rest);
    return true;
}

std::string pop3_uid_file() {
    std::string dir = g_app.dot_dir.empty() ? g_app.home_dir : g_app.dot_dir;
    if (dir.empty()) {
        const char* home = std::getenv("HOME");
        dir = home ? home : ".";
    }
    return dir + platform::k_separator + ".qavel_uidl";
}

std::set<std::string> pop3_uids_load(const std::string& file, const std::string& account) {
    std::set<std::string> uids;
    // The views point into the temporary file text, which lives until this call ends; emplace
    // copies each id out.
    each_line(read_private(file), [&](std::string_view who, std::string_view uid) {
        if (who == account)
            uids.emplace(uid);
    });
    return uids;
}

bool pop3_uids_save(const std::string& file, const std::string& account,
                    const std::set<std::string>& uids) {
    // The other accounts' lines come first, in their old order; malformed lines are dropped. With
    // uids empty, the account disappears from the file.
    std::string text;
    each_line(read_private(file), [&](std::string_view who, std::string_view uid) {
        if (who != account) {
            text.append(who);
            text += '\t';
            text.append(uid);
            text += '\n';
        }
    });
    for (const std::string& uid : uids)
        text += account + '\t' + uid + '\n';
    return private_file_replace(file, text);
}

}  // namespace qavel
