// The news service: an NNTP server or the local news spool behind one set of operations.
#include "net/nntp.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/signals.h"
#include "net/net_links.h"
#include "net/netrc.h"
#include "screen/message.h"

namespace qavel {

news_service g_news_service;

namespace {

constexpr const char* k_label = "NNTP";
constexpr const char* k_secure_prefix = "nntps://";

constexpr const char* k_discontinued_ja = "ニュースサーバがサービスを中止しています。";
constexpr const char* k_cannot_connect_ja = "ニュースサーバと接続できませんでした。";

service_state mode() { return g_app.news_state; }

int reply_code(const std::string& reply) { return std::atoi(reply.c_str()); }

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string local_host_name() { return server_local_host_name(); }

std::string shown(const std::string& reply) { return server_reply_shown(reply); }

void unexpected(const char* command, const std::string& reply) {
    net_error("Unexpected NNTP reply in %s command.", command);
    net_error("%s", shown(reply).c_str());
}

// One status line; the tail of an over-long line is read and dropped so that the next
// reply starts where it should.
result read_reply(std::string& reply, size_t size = k_nntp_reply_size) {
    bool complete = false;
    result r = nntp_read(reply, size, &complete);
    std::string rest;
    while (r == result::ok && !complete)
        r = nntp_read(rest, size, &complete);
    return r;
}

// Reads a text line of the file into line (at most max bytes kept); false at the end.
bool read_file_line(std::FILE* f, std::string& line, bool& had_newline) {
    line.clear();
    had_newline = false;
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            had_newline = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// A greeting, or the answer to MODE reader: 200 allows posting, 201 forbids it, 400 says the
// service is discontinued; anything else gives the result named.
result connect_reply(const std::string& reply, result unexpected_result) {
    switch (reply_code(reply)) {
        case 200:
            g_news_service.posting_allowed = true;
            return result::ok;
        case 201:
            g_news_service.posting_allowed = false;
            return result::ok;
        case 400:
            net_warning("NNTP server service discontinued.");
            net_warning("%s", shown(reply).c_str());
            return result::discontinued;
        default:
            net_error("Unexpected NNTP reply in connect sequence.");
            net_error("%s", shown(reply).c_str());
            return unexpected_result;
    }
}

// The TLS mode in force for the news server.
int tls_in_force() { return g_app.news_tls; }

// Cuts a text at its first CR or LF: names and passwords come from files, articles and the
// keyboard, and must not start a second command.
std::string one_line(std::string text) {
    text.resize(std::min(text.find_first_of("\r\n"), text.size()));
    return text;
}

template <typename Handler>
result read_text(size_t size, Handler&& handle);

// A server may greet readers with 201 and allow posting once they have logged in (INN's
// authenticated ports do): the right is asked for again, from CAPABILITIES (POST listed)
// or, from a server without it, the MODE reader reply.
// The list that follows a 101 reply to CAPABILITIES becomes the server's capabilities.
result read_capability_list() {
    nntp_capabilities found;
    const result r = read_text(k_nntp_reply_size,
                               [&](const std::string& line) { nntp_capability_line(line, found); });
    found.known = true;
    g_news_service.capabilities = found;
    return r;
}

void posting_right_after_login() {
    std::string reply;
    if (nntp_send("CAPABILITIES") != result::ok || read_reply(reply) != result::ok)
        return;
    if (reply_code(reply) == 101) {
        // A login may also bring what the server did not offer before, compression say.
        (void)read_capability_list();
        g_news_service.posting_allowed = g_news_service.capabilities.post;
        return;
    }
    if (nntp_send("MODE reader") != result::ok || read_reply(reply) != result::ok)
        return;
    if (reply_code(reply) == 200 || reply_code(reply) == 201)
        g_news_service.posting_allowed = reply_code(reply) == 200;
}

// AUTHINFO USER and PASS; the reply code of the last, 0 when the connection failed.
int send_credentials(const std::string& user, const std::string& password, std::string& reply) {
    if (nntp_send("AUTHINFO USER " + one_line(user)) != result::ok ||
        read_reply(reply) != result::ok)
        return 0;
    int code = reply_code(reply);
    if (code == 381) {
        if (nntp_send("AUTHINFO PASS " + one_line(password)) != result::ok ||
            read_reply(reply) != result::ok)
            return 0;
        code = reply_code(reply);
    }
    return code;
}

// Asks for credentials and logs in after a 480 reply. Credentials the server refused (481)
// are never sent again: the user is asked for others, and an empty user name gives up. The
// password never reaches a message, and never goes out in plain text on a connection that
// was to be protected.
bool authenticate() {
    news_service& s = g_news_service;
    if (tls_in_force() != tls_off && !s.stream.is_secure()) {
        net_error("NNTP server asks for a login before TLS; none sent.");
        return false;
    }
    std::string user = s.auth_user;
    std::string password = s.auth_password;
    if (user.empty() && netrc_lookup(s.server_name, user, &password) != 0)
        return false;
    for (;;) {
        if (s.auth_refused && user == s.refused_user && password == s.refused_password) {
            if (netrc_ask(user, &password) != 0)
                return false;
            continue;
        }
        std::string reply;
        const int code = send_credentials(user, password, reply);
        if (code == 281) {
            s.auth_user = user;
            s.auth_password = password;
            s.auth_refused = false;
            s.refused_password.clear();
            posting_right_after_login();
            return true;
        }
        s.auth_user.clear();
        s.auth_password.clear();
        if (code == 0)
            return false;
        net_error("NNTP authentication failed.");
        net_error("%s", shown(reply).c_str());
        if (code != 481)
            return false;
        s.auth_refused = true;
        s.refused_user = user;
        s.refused_password = password;
    }
}

result command(std::string text, std::string& reply, size_t size = k_nntp_reply_size);

// COMPRESS DEFLATE when the server offers it and the connection is not compressed yet.
result start_compression() {
    news_service& s = g_news_service;
    if (!s.capabilities.compress_deflate || !s.compression_wanted || !g_settings.nntp_compress ||
        s.stream.compression)
        return result::ok;
    std::string reply;
    const bool was_opening = s.opening;
    s.opening = true;
    result r = command("COMPRESS DEFLATE", reply);
    s.opening = was_opening;
    if (r != result::ok)
        return r;
    // A refusal only means the lists come uncompressed.
    if (reply_code(reply) == 206 && server_start_compression(k_label, s.stream) != 0)
        return result::connection;
    return result::ok;
}

// After a connection that dropped between commands (a server's idle time-out): connects
// again and selects the group again, without a word unless that fails.
bool reconnect_silently(const std::string& next_command) {
    news_service& s = g_news_service;
    server_close(s.stream);
    if (nntp_open(true) != result::ok)
        return false;
    if (s.current_group.empty() || next_command.compare(0, 6, "GROUP ") == 0)
        return true;
    std::string reply;
    s.opening = true;
    const bool selected = command("GROUP " + s.current_group, reply) == result::ok &&
                          reply_code(reply) == 211;
    s.opening = false;
    return selected;
}

// A command worth repeating on a new connection: any that changes nothing on the server.
// POST itself is one (no article has gone yet); the article's lines never go through here.
bool may_repeat(const std::string& text) {
    return !g_news_service.opening && text != "QUIT";
}

// One command and its first reply line; a server that wants a login gets one and the
// command is sent again. A connection lost before any reply, or a server that says it is
// closing (400), gets one silent reconnection and the command once more.
result command(std::string text, std::string& reply, size_t size) {
    news_service& s = g_news_service;
    text = one_line(std::move(text));
    const bool repeatable = may_repeat(text) && s.stream.is_open();
    s.stream.report_loss = !repeatable;
    result r = nntp_send(text);
    if (r == result::ok)
        r = read_reply(reply, size);
    s.stream.report_loss = true;
    // A server that stays silent is not asked twice (that would double the wait), nor one
    // the user gave up on; both are reported where they happened.
    const bool dropped = r == result::connection && server_lost_by_peer();
    if (repeatable && (dropped || (r == result::ok && reply_code(reply) == 400))) {
        if (!reconnect_silently(text)) {
            net_error("NNTP connection closed.");
            return result::connection;
        }
        r = nntp_send(text);
        if (r == result::ok)
            r = read_reply(reply, size);
    }
    if (r != result::ok || reply_code(reply) != 480)
        return r;
    if (s.stream.compression && !s.opening) {
        // A server takes no login once compression is on (the compressed sizes would give
        // the password away): a new connection logs in first.
        s.login_first = true;
        if (!reconnect_silently(text)) {
            net_error("NNTP connection closed.");
            return result::connection;
        }
    } else if (!authenticate() || start_compression() != result::ok) {
        return r;
    }
    r = nntp_send(text);
    if (r == result::ok)
        r = read_reply(reply, size);
    return r;
}

// Reads a multi-line reply up to its "." line. Each logical line comes to the handler with
// its leading doubled dot undone; a line longer than size - 1 bytes is cut there (the rest
// is read and dropped). Returns ok, or connection when the stream was lost.
template <typename Handler>
result read_text(size_t size, Handler&& handle) {
    std::string line;
    std::string rest;
    for (;;) {
        bool complete = false;
        if (nntp_read(line, size, &complete) != result::ok)
            return result::connection;
        while (!complete) {
            if (nntp_read(rest, size, &complete) != result::ok)
                return result::connection;
        }
        if (line == ".")
            return result::ok;
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.')
            line.erase(0, 1);
        handle(line);
    }
}

// The same for article text: nothing is cut, long lines go out piece by piece.
result copy_text(std::FILE* output) {
    std::string piece;
    bool at_start = true;
    for (;;) {
        bool complete = false;
        if (nntp_read(piece, k_nntp_reply_size, &complete) != result::ok) {
            return result::connection;
        }
        if (at_start) {
            if (complete && piece == ".")
                return result::ok;
            if (piece.size() >= 2 && piece[0] == '.' && piece[1] == '.')
                piece.erase(0, 1);
        }
        std::fwrite(piece.data(), 1, piece.size(), output);
        if (complete)
            std::fputc('\n', output);
        at_start = complete;
    }
}

// A file of the news library, line by line to the handler until it returns false.
template <typename Handler>
result read_library_file(const char* name, const char* failure, Handler&& handle) {
    file_ptr f(std::fopen((g_app.news_lib_dir + "/" + name).c_str(), "r"));
    if (!f) {
        net_error("%s", failure);
        return result::connection;
    }
    std::string line;
    bool newline = false;
    while (read_file_line(f.get(), line, newline) && handle(line)) {
    }
    return result::ok;
}

// A command whose reply must open with the code given and go on with lines up to "."
// (of at most size - 1 bytes); the verb names the command in the message.
template <typename Handler>
result text_command(const std::string& text, int code, const char* verb, size_t size,
                    Handler&& handle) {
    std::string reply;
    result r = command(text, reply);
    if (r != result::ok)
        return r;
    if (reply_code(reply) != code) {
        unexpected(verb, reply);
        return result::unexpected_reply;
    }
    return read_text(size, handle);
}

// A spool article named by number (1 or more) or Message-ID; its number or -1.
bool spool_number(const std::string& article, long& number) {
    char* end = nullptr;
    number = std::strtol(article.c_str(), &end, 10);
    return end != article.c_str() && number >= 1;
}

// The article file of the selected spool group: opened file, or the result to give.
result spool_open_article(const std::string& article, file_ptr& file) {
    if (g_news_service.spool_group_dir.empty()) {
        net_error("News group not selected.");
        return result::not_applicable;
    }
    long number = 0;
    if (!spool_number(article, number)) {
        number = spool_find_message_id(article);
        if (number < 0)
            return result::connection;
    }
    std::string path = g_news_service.spool_group_dir + "/" + std::to_string(number);
    file.reset(std::fopen(path.c_str(), "r"));
    return file ? result::ok : result::no_such;
}

// An entry name that is exactly the decimal form of an article number (1 to INT_MAX).
bool decimal_name(const char* name, long& number) {
    if (name[0] < '1' || name[0] > '9')
        return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    if (std::strlen(name) > 10)
        return false;
    const long long value = std::strtoll(name, nullptr, 10);
    if (value > INT_MAX)
        return false;
    number = static_cast<long>(value);
    return true;
}

struct dir_closer {
    void operator()(DIR* d) const {
        if (d)
            ::closedir(d);
    }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// The description of a list line "name<blank or tab>description", or nothing.
bool description_of(const std::string& line, const std::string& group, std::string& out) {
    if (line.size() <= group.size() || line.compare(0, group.size(), group) != 0)
        return false;
    char after = line[group.size()];
    if (after != ' ' && after != '\t')
        return false;
    size_t start = line.find_first_not_of(" \t", group.size());
    if (start == std::string::npos)
        start = line.size();
    size_t end = start;
    while (end < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[end]);
        if (c < 0x20 && c != '\t' && c != 0x1b)
            break;
        if (c == 0x7f)
            break;
        ++end;
    }
    out = line.substr(start, end - start);
    return true;
}

volatile std::sig_atomic_t g_post_pipe_broken = 0;
extern "C" void on_post_broken_pipe(int) { g_post_pipe_broken = 1; }

struct pipe_closer {
    void operator()(std::FILE* f) const {
        if (f)
            ::pclose(f);
    }
};

result spool_post(std::FILE* article) {
    // A termination that came meanwhile is acted on now, not after the posting command.
    termination_check();
    g_post_pipe_broken = 0;
    std::signal(SIGPIPE, on_post_broken_pipe);
    std::fflush(nullptr);
    std::FILE* pipe = ::popen(g_app.news_post_command.c_str(), "w");
    if (!pipe) {
        std::signal(SIGPIPE, SIG_IGN);
        net_error("Can't execute post command.");
        g_news_service.post_failure = "Can't execute post command.";
        return result::connection;
    }
    bool failed = false;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, article)) > 0) {
        if (std::fwrite(buffer, 1, n, pipe) != n) {
            failed = true;
            break;
        }
    }
    if (std::fflush(pipe) != 0)
        failed = true;
    int status = ::pclose(pipe);
    if (g_post_pipe_broken)
        net_error("inews broken pipe.");
    std::signal(SIGPIPE, SIG_IGN);
    std::string& why = g_news_service.post_failure;
    if (status == -1 || !WIFEXITED(status)) {
        why = "The posting command failed.";
        return result::connection;
    }
    if (WEXITSTATUS(status) == 127) {
        net_error("Can't execute post command.");
        why = "Can't execute post command.";
        return result::connection;
    }
    if (WEXITSTATUS(status) != 0) {
        why = "The posting command failed (exit status " + std::to_string(WEXITSTATUS(status)) +
              ").";
        return result::connection;
    }
    if (failed) {
        why = "The posting command did not take the whole article.";
        return result::connection;
    }
    return result::ok;
}

result send_stuffed(const std::string& line) {
    if (!line.empty() && line[0] == '.')
        return nntp_send("." + line);
    return nntp_send(line);
}

// A refusal keeps the server's reply for the composer: the user must see why.
result post_refused(const std::string& reply) {
    g_news_service.post_failure = shown(reply);
    return result::connection;
}

result post_connection_lost() {
    g_news_service.post_failure = "The news server closed the connection.";
    return result::connection;
}

// The Message-ID of the article's header, or empty.
std::string article_message_id(std::FILE* article) {
    std::string line;
    bool newline = false;
    std::string id;
    while (id.empty() && read_file_line(article, line, newline)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (std::optional<std::string> value = header_value(line, "Message-ID:"))
            id = *value;
    }
    std::rewind(article);
    id.resize(std::min(id.find_first_of(" \t"), id.size()));
    return id;
}

// The message-id a 340 reply recommends ("340 ... <id>"), or empty.
std::string recommended_id(const std::string& reply) {
    const size_t open = reply.find('<');
    const size_t close = reply.find('>', open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::string id = reply.substr(open, close - open + 1);
    const bool printable = std::all_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    return printable && id.find('@') != std::string::npos ? id : std::string();
}

enum class post_outcome { posted, failed, unclear };

// One POST of the article. An article without a Message-ID gets the one the server
// recommends, so that it can be looked for afterwards. unclear: the connection went (or the
// server gave up) once the article was on its way, so it may or may not have been taken.
post_outcome post_once(std::FILE* article, std::string& message_id) {
    news_service& s = g_news_service;
    std::rewind(article);
    std::string reply;
    if (command("POST", reply) != result::ok) {
        (void)post_connection_lost();
        return post_outcome::failed;
    }
    if (reply_code(reply) != 340) {
        (void)post_refused(reply);
        return post_outcome::failed;
    }
    std::string added;
    if (message_id.empty()) {
        message_id = recommended_id(reply);
        if (!message_id.empty())
            added = "Message-ID: " + message_id;
    }
    s.stream.report_loss = false;
    auto sent = [&](const std::string& text) {
        return send_stuffed(text) == result::ok;
    };
    std::string line;
    bool newline = false;
    bool in_header = true;
    bool ok = true;
    while (ok && read_file_line(article, line, newline)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (in_header && line.empty()) {
            in_header = false;
            ok = (added.empty() || sent(added)) && nntp_send("") == result::ok;
            continue;
        }
        ok = sent(line);
    }
    if (ok && in_header)
        ok = (added.empty() || sent(added)) && nntp_send("") == result::ok;
    ok = ok && nntp_send(".") == result::ok && read_reply(reply) == result::ok;
    s.stream.report_loss = true;
    if (!ok || reply_code(reply) == 400)
        return post_outcome::unclear;
    if (reply_code(reply) == 240)
        return post_outcome::posted;
    (void)post_refused(reply);
    return post_outcome::failed;
}

// A posting is never sent twice: after an unclear end, a new connection asks for the
// Message-ID, and the article goes again only when the server does not have it.
result nntp_post_stream(std::FILE* article) {
    news_service& s = g_news_service;
    std::string message_id = article_message_id(article);
    post_outcome outcome = post_once(article, message_id);
    if (outcome == post_outcome::unclear) {
        std::string reply;
        if (message_id.empty() || !reconnect_silently("STAT") ||
            command("STAT " + message_id, reply) != result::ok) {
            net_error("NNTP connection closed.");
            s.post_failure =
                "The news server closed the connection before it confirmed the article; it "
                "may have been posted.";
            return result::connection;
        }
        if (reply_code(reply) == 223)
            return result::ok;
        outcome = reply_code(reply) == 430 ? post_once(article, message_id) : post_outcome::failed;
        if (outcome == post_outcome::unclear)
            (void)post_connection_lost();
        else if (outcome == post_outcome::failed && s.post_failure.empty())
            (void)post_refused(reply);
    }
    return outcome == post_outcome::posted ? result::ok : result::connection;
}

// CAPABILITIES is answered before any login: a server that asks for one here is taken for
// one without the command, and logged in to when a real command needs it.
result read_capabilities() {
    news_service& s = g_news_service;
    s.capabilities = {};
    std::string reply;
    if (nntp_send("CAPABILITIES") != result::ok || read_reply(reply) != result::ok)
        return result::connection;
    return reply_code(reply) == 101 ? read_capability_list() : result::ok;
}

// STARTTLS as asked for: a server that refuses it ends the connection, never a fall-back to
// plain text.
result start_tls() {
    news_service& s = g_news_service;
    std::string reply;
    result r = command("STARTTLS", reply);
    if (r != result::ok)
        return r;
    if (reply_code(reply) != 382) {
        net_error("NNTP server refused STARTTLS; not reading news in plain text.");
        net_error("%s", shown(reply).c_str());
        return result::connection;
    }
    if (server_start_tls(k_label, s.stream, s.given_name) != 0)
        return result::connection;
    return result::ok;
}

// What follows the greeting: the server's capabilities, the switch to reading, TLS, and
// compression for the long lists.
result negotiate(const std::string& greeting) {
    news_service& s = g_news_service;
    result r = read_capabilities();
    if (r != result::ok)
        return r;
    // A server that lists its capabilities says whether it must be switched to reading;
    // an older one is switched when it is INN.
    const bool switch_mode = s.capabilities.known
                                 ? s.capabilities.mode_reader
                                 : greeting.find(" INN ") != std::string::npos;
    if (switch_mode) {
        std::string reply;
        // The reader's answer is the one that counts for posting.
        r = command("MODE reader", reply, k_nntp_greeting_size) != result::ok
                ? result::connection
                : connect_reply(reply, result::unexpected_reply);
        if (r == result::ok && s.capabilities.known)
            r = read_capabilities();
        if (r != result::ok)
            return r;
    }
    if (tls_in_force() == tls_starttls) {
        r = start_tls();
        // What a server said before TLS cannot be trusted; it says it again.
        if (r == result::ok && s.capabilities.known)
            r = read_capabilities();
        if (r != result::ok)
            return r;
    }
    // Compression first would rule a login out: with credentials at hand (.netrc, an earlier
    // login, a server that asked before), the login comes first.
    if (s.capabilities.compress_deflate && s.compression_wanted && g_settings.nntp_compress &&
        (s.capabilities.authinfo_user || s.login_first)) {
        std::string user, password;
        const bool at_hand = s.login_first || !s.auth_user.empty() ||
                             netrc_known(s.server_name, user, password);
        // After a refused login the connection stays uncompressed, so that the login can
        // be tried again when the server asks.
        if (at_hand && !authenticate())
            return s.stream.is_open() ? result::ok : result::connection;
    }
    return start_compression();
}

}  // namespace

void nntp_capability_line(std::string_view line, nntp_capabilities& capabilities) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) {
            std::string word(line.substr(start, i - start));
            for (char& c : word)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            words.push_back(std::move(word));
        }
    }
    if (words.empty())
        return;
    const std::string& label = words[0];
    if (label == "MODE-READER") {
        capabilities.mode_reader = true;
    } else if (label == "POST") {
        capabilities.post = true;
    } else if (label == "OVER") {
        capabilities.over = true;
    } else if (label == "STARTTLS") {
        capabilities.starttls = true;
    } else if (label == "AUTHINFO") {
        capabilities.authinfo_user =
            std::find(words.begin() + 1, words.end(), "USER") != words.end();
    } else if (label == "COMPRESS") {
        capabilities.compress_deflate =
            std::find(words.begin() + 1, words.end(), "DEFLATE") != words.end();
    }
}

const char* news_mode_name(service_state state) {
    switch (state) {
        case service_state::local:
            return "NSPL";
        case service_state::network:
            return "NNTP";
        case service_state::dead:
            break;
    }
    return "DEAD";
}

void news_service_reset() {
    group_list_consumer groups = std::move(g_news_service.groups);
    server_close(g_news_service.stream);
    g_news_service = news_service{};
    g_news_service.groups = std::move(groups);
}

result nntp_init(const std::string& server) {
    news_service& s = g_news_service;
    if (mode() == service_state::local) {
        if (!is_directory(g_app.news_lib_dir)) {
            net_error("Can't stat news library directory.");
            g_app.news_state = service_state::dead;
            return result::connection;
        }
        if (!is_directory(g_app.news_spool_dir)) {
            net_error("Can't stat news spool directory.");
            g_app.news_state = service_state::dead;
            return result::connection;
        }
        if (!exists(g_app.news_lib_dir + "/active")) {
            net_error("Can't stat news active file.");
            g_app.news_state = service_state::dead;
            return result::connection;
        }
        s.server_name = local_host_name();
        if (s.server_name.empty()) {
            net_error("Can't get hostname.");
            g_app.news_state = service_state::dead;
            return result::connection;
        }
        return result::ok;
    }
    if (mode() != service_state::network)
        return result::ok;

    std::string name;
    int port = 0;
    bool secure = false;
    std::string text = server;
    if (server_secure_prefix(text, k_secure_prefix))
        secure = true;
    if (!text.empty())
        server_address_split(text, name, port);
    if (name.empty() &&
        server_name_lookup("", name, "NNTPSERVER", port, k_secure_prefix, &secure) != 0)
        name.clear();
    if (name.empty())
        name = local_host_name();
    if (name.empty()) {
        net_error("Can't get hostname.");
        g_app.news_state = service_state::dead;
        return result::connection;
    }
    s.given_name = name;
    std::string official = server_official_name(name);
    if (official.empty()) {
        net_warning("Can't get NNTP server host entry.");
    } else {
        name = official;
    }
    s.server_name = name;
    s.port = port;
    s.tls_prefix = secure;
    g_app.news_tls = secure ? tls_on : g_settings.nntp_tls;
    return result::ok;
}

result nntp_open(bool keep_groups) {
    news_service& s = g_news_service;
    s.posting_allowed = false;
    s.xover_probed = false;
    std::signal(SIGPIPE, SIG_IGN);
    if (s.stream.is_open()) {
        net_error("NNTP server already open.");
        return result::not_applicable;
    }
    if (mode() == service_state::local) {
        const std::string& command_text = g_app.news_post_command;
        std::string program = command_text.substr(0, command_text.find(' '));
        s.posting_allowed = program.find('/') == std::string::npos || exists(program);
        return result::ok;
    }
    if (mode() != service_state::network)
        return result::unavailable;

    result r = result::ok;
    std::string reply;
    const bool implicit_tls = tls_in_force() == tls_on;
    s.capabilities = {};
    s.opening = true;
    if (server_connect(s.server_name, k_label, implicit_tls ? "nntps" : "nntp", s.port,
                       implicit_tls ? 563 : 119, s.stream) != 0 ||
        (implicit_tls && server_start_tls(k_label, s.stream, s.given_name) != 0)) {
        net_error("Can't connect NNTP server %s.", s.server_name.c_str());
        r = result::connection;
    } else {
        if (!keep_groups && s.groups.clear)
            s.groups.clear();
        if (s.while_connecting)
            s.while_connecting();
        if (read_reply(reply, k_nntp_greeting_size) != result::ok) {
            r = result::connection;
        } else {
            r = connect_reply(reply, result::connection);
            // A server that has given up takes no QUIT either.
            if (r == result::discontinued)
                server_close(s.stream);
        }
        if (r == result::ok)
            r = negotiate(reply);
    }
    s.opening = false;
    if (r != result::ok) {
        (void)nntp_quit();
        // A server that does not take QUIT must not keep a dead service's socket open.
        server_close(s.stream);
        g_app.news_state = service_state::dead;
    }
    return r;
}

result news_server_open(bool keep_groups) {
    if (g_settings.mail_mode)
        return result::unavailable;
    result r = nntp_open(keep_groups);
    if (r == result::ok)
        return r;
    if (r == result::discontinued) {
        net_message(k_discontinued_ja, "News server service discontinued.");
    } else {
        net_message(k_cannot_connect_ja, "Can't connect news server.");
    }
    // A reconnection keeps the table: the modes hold indexes into it, and its marks are the
    // user's reading since the start.
    if (!keep_groups && g_news_service.groups.clear)
        g_news_service.groups.clear();
    serious_pause();
    return r;
}

result nntp_quit() {
    news_service& s = g_news_service;
    if (mode() == service_state::local)
        return result::ok;
    if (mode() != service_state::network || !s.stream.is_open())
        return result::connection;
    std::string reply;
    if (nntp_send("QUIT") != result::ok || read_reply(reply) != result::ok) {
        return result::connection;
    }
    if (reply_code(reply) == 205) {
        server_close(s.stream);
        return result::ok;
    }
    net_warning("Unexpected NNTP reply in QUIT command.");
    net_warning("%s", shown(reply).c_str());
    return result::connection;
}

result nntp_send(std::string_view text) {
    if (mode() == service_state::network) {
        return server_send_line(k_label, g_news_service.stream, text) == 0 ? result::ok
                                                                           : result::connection;
    }
    if (mode() == service_state::local)
        net_error("NSPL write does not need.");
    return result::not_applicable;
}

result nntp_read(std::string& line, size_t size, bool* complete) {
    if (mode() == service_state::network) {
        return server_read_line(k_label, g_news_service.stream, line, size, complete) == 0
                   ? result::ok
                   : result::connection;
    }
    line.clear();
    if (mode() == service_state::local)
        net_error("NSPL read does not need.");
    return result::not_applicable;
}

result nntp_probe() {
    if (mode() != service_state::network)
        return result::ok;
    return nntp_send("");
}

result nntp_list_active() {
    news_service& s = g_news_service;
    if (s.groups.clear)
        s.groups.clear();
    result r = result::ok;
    auto add = [&](std::string_view line) -> result {
        return s.groups.add_line ? s.groups.add_line(line) : result::ok;
    };
    if (mode() == service_state::local) {
        result added = result::ok;
        r = read_library_file("active", "Can't open news active list.", [&](std::string& line) {
            if (line.size() > k_text_line_max)
                line.resize(k_text_line_max);
            added = add(line);
            return added == result::ok;
        });
        if (r != result::ok)
            return r;
        if (added == result::no_memory)
            r = added;
    } else {
        result rejected = result::ok;
        r = text_command("LIST", 215, "LIST", k_nntp_reply_size, [&](const std::string& line) {
            result added = add(line);
            if (added == result::no_memory) {
                rejected = result::no_memory;
            } else if (added != result::ok && rejected == result::ok) {
                rejected = result::not_applicable;
            }
        });
        if (r == result::ok)
            r = rejected;
    }
    if (r != result::ok) {
        if (s.groups.clear)
            s.groups.clear();
    } else if (s.groups.finish) {
        s.groups.finish();
    }
    return r;
}

result nntp_group(const std::string& group) {
    news_service& s = g_news_service;
    if (mode() == service_state::local) {
        s.spool_group_dir = spool_group_path(group);
        g_settings.xover_mode = false;
        if (!is_directory(s.spool_group_dir)) {
            net_error("Invalid news group \"%s\".", group.c_str());
            s.spool_group_dir.clear();
            return result::no_such;
        }
        return result::ok;
    }
    std::string reply;
    result r = command("GROUP " + group, reply);
    if (r != result::ok)
        return r;
    int code = 0, count = 0, first = 0, last = 0;
    char name[k_nntp_reply_size];
    if (std::sscanf(reply.c_str(), "%d %d %d %d %1023s", &code, &count, &first, &last, name) != 5) {
        net_error("Invalid news group \"%s\".", group.c_str());
        return result::unexpected_reply;
    }
    if (code != 211) {
        unexpected("GROUP", reply);
        return result::unexpected_reply;
    }
    s.current_group = group;
    return result::ok;
}

result nntp_article(const std::string& article, std::FILE* output) {
    if (mode() == service_state::local) {
        file_ptr f;
        result r = spool_open_article(article, f);
        if (r != result::ok)
            return r;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
            std::fwrite(buffer, 1, n, output);
        }
        return result::ok;
    }
    std::string reply;
    result r = command("ARTICLE " + article, reply);
    if (r != result::ok)
        return r;
    switch (reply_code(reply)) {
        case 220:
            return copy_text(output);
        case 420:
        case 423:
        case 430:
            return result::no_such;
        default:
            unexpected("ARTICLE", reply);
            return result::unexpected_reply;
    }
}

result nntp_article(int number, std::FILE* output) {
    return nntp_article(std::to_string(number), output);
}

result nntp_head_fields(const std::string& article, std::span<header_field> table, int flags) {
    if (flags & k_header_clear) {
        for (header_field& f : table) {
            if (f.value)
                f.value->clear();
        }
    }
    if (mode() == service_state::local) {
        file_ptr f;
        result r = spool_open_article(article, f);
        if (r != result::ok)
            return r;
        header_extract(f.get(), table, k_header_read | k_header_strip);
        return result::ok;
    }
    std::string reply;
    result r = command("HEAD " + article, reply);
    if (r != result::ok)
        return r;
    int code = reply_code(reply);
    if (code == 221) {
        header_extract(nullptr, table, k_header_read | k_header_strip | k_header_to_end);
        return g_news_service.stream.is_open() ? result::ok : result::connection;
    }
    if (code == 423)
        return result::no_such;
    unexpected("HEAD", reply);
    return result::connection;
}

result nntp_head_fields(int number, std::span<header_field> table, int flags) {
    return nntp_head_fields(std::to_string(number), table, flags);
}

result nntp_xover(const overview_consumer& consumer, int first, int last) {
    if (mode() != service_state::network)
        return result::not_applicable;
    news_service& s = g_news_service;
    std::string range = std::to_string(first);
    if (last != 0)
        range += "-" + std::to_string(last);
    std::string reply;
    result r = command(s.overview_command + " " + range, reply);
    if (r != result::ok)
        return r;
    // The first answer of a connection also tells whether the server has the command, which
    // a bare XOVER after every GROUP would cost a round trip to learn: a server without it
    // (500) turns its use off quietly; one that refuses it otherwise says why, and is not
    // asked again. "No such article" only means that the range is empty.
    const bool first_answer = !s.xover_probed;
    s.xover_probed = true;
    int code = reply_code(reply);
    // A server of today may know only the standard's name for the command.
    if (first_answer && code == 500 && s.capabilities.over && s.overview_command != "OVER") {
        s.overview_command = "OVER";
        r = command("OVER " + range, reply);
        if (r != result::ok)
            return r;
        code = reply_code(reply);
    }
    const std::string& name = s.overview_command;
    if (code != 224) {
        if (first_answer && code != 420 && code != 423)
            g_settings.xover_mode = false;
        if (!first_answer || code != 500)
            unexpected(name.c_str(), reply);
        return result::unexpected_reply;
    }
    result outcome = result::ok;
    r = read_text(k_overview_line_size, [&](const std::string& line) {
        if (consumer && consumer(line) != 0) {
            net_error("Unexpected xover header format.");
            outcome = result::unexpected_reply;
        }
    });
    return r != result::ok ? r : outcome;
}

result nntp_description(const std::string& group, std::string& description) {
    description.clear();
    bool found = false;
    auto look = [&](const std::string& line) {
        if (!found)
            found = description_of(line, group, description);
        return !found;
    };
    result r = mode() == service_state::local
                   ? read_library_file("newsgroups", "Can't open news description list.", look)
                   : text_command("LIST newsgroups", 215, "LIST", k_nntp_reply_size, look);
    return r == result::ok && found ? result::ok : result::connection;
}

result nntp_post(const std::string& article_file) {
    g_news_service.post_failure.clear();
    if (!g_news_service.posting_allowed || mode() == service_state::dead) {
        g_news_service.post_failure = mode() == service_state::local
                                          ? "The posting command is not available."
                                          : "The news server does not allow posting.";
        return result::unavailable;
    }
    file_ptr f(std::fopen(article_file.c_str(), "r"));
    if (!f) {
        g_news_service.post_failure = "Can't open the article file.";
        return result::not_applicable;
    }
    if (mode() == service_state::local)
        return spool_post(f.get());
    return nntp_post_stream(f.get());
}

std::string spool_group_path(const std::string& group) {
    std::string path = g_app.news_spool_dir;
    path += '/';
    for (char c : group)
        path += c == '.' ? '/' : c;
    return path;
}

int spool_find_message_id(const std::string& message_id) {
    const std::string& dir = g_news_service.spool_group_dir;
    if (dir.empty()) {
        net_error("News group not selected.");
        return -1;
    }
    const std::string wanted = "Message-ID: " + message_id;
    dir_ptr d(::opendir(dir.c_str()));
    if (!d)
        return -1;
    auto same = [](char a, char b) { return (a & ~0x20) == (b & ~0x20); };
    while (dirent* entry = ::readdir(d.get())) {
        long number = 0;
        if (!decimal_name(entry->d_name, number))
            continue;
        file_ptr f(std::fopen((dir + "/" + entry->d_name).c_str(), "r"));
        if (!f)
            continue;
        std::string line;
        bool newline = false;
        while (read_file_line(f.get(), line, newline)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                break;
            if (line.size() >= wanted.size() &&
                std::equal(wanted.begin(), wanted.end(), line.begin(), same)) {
                return static_cast<int>(number);
            }
        }
    }
    return -1;
}

void spool_fix_min_number(const std::string& group, int& first) {
    if (mode() != service_state::local)
        return;
    dir_ptr d(::opendir(spool_group_path(group).c_str()));
    if (!d)
        return;
    long smallest = -1;
    while (dirent* entry = ::readdir(d.get())) {
        long number = 0;
        if (decimal_name(entry->d_name, number) && (smallest < 0 || number < smallest)) {
            smallest = number;
        }
    }
    if (smallest > first) {
        net_warning("Min-number fixed in %s.", group.c_str());
        first = static_cast<int>(smallest);
    }
}

}  // namespace qavel
