// The news service: an NNTP server or the local news spool behind one set of operations.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/result.h"
#include "net/header_extract.h"
#include "net/server_stream.h"

namespace qavel {

// The mode (g_app.news_state) shown in the title line: "NSPL", "NNTP", "DEAD".
const char* news_mode_name(service_state state);

// How the group table is filled; the news groups subsystem supplies it at start-up.
struct group_list_consumer {
    std::function<void()> clear;                            // release and empty the table
    std::function<result(std::string_view line)> add_line;  // ok, no_memory, or rejected
    std::function<void()> finish;                           // sort and merge duplicates
};

// Takes one overview line; 0 when it was used, 1 when rejected.
using overview_consumer = std::function<int(std::string_view line)>;

inline constexpr size_t k_nntp_greeting_size = 256;
inline constexpr size_t k_nntp_reply_size = 1024;
inline constexpr size_t k_overview_line_size = 4096;  // lines of up to 4095 bytes

// What a server says it can do, from its CAPABILITIES list.
struct nntp_capabilities {
    bool known = false;        // the server answered CAPABILITIES
    bool mode_reader = false;  // MODE-READER: a server that must be switched to reading
    bool over = false;
    bool starttls = false;
    bool compress_deflate = false;
    bool authinfo_user = false;  // logins with user and password
    bool post = false;
};

// Takes one line of a CAPABILITIES list in (labels compared without regard to case).
void nntp_capability_line(std::string_view line, nntp_capabilities& capabilities);

struct news_service {
    std::string server_name;  // official name; the local host name for the spool
    // The name as the user gave it: the one a server certificate must name. The official
    // name comes from the DNS, which TLS must not have to trust.
    std::string given_name;
    bool tls_prefix = false;  // given as "nntps://name"
    int port = 0;             // chosen port, 0 when none
    server_stream stream;
    nntp_capabilities capabilities;
    // Compression is used whenever the server offers it; benchmarks turn it off.
    bool compression_wanted = true;
    // The overview command that works here: XOVER, or OVER on a server that refuses XOVER.
    std::string overview_command = "XOVER";
    // The group last selected with GROUP, selected again after a silent reconnection.
    std::string current_group;
    bool opening = false;  // inside nntp_open: no silent reconnection there
    bool login_first = false;  // the server asked for a login: log in before compressing
    bool posting_allowed = false;
    std::string spool_group_dir;  // directory of the selected spool group; empty: none
    bool xover_probed = false;    // this connection has answered an XOVER
    group_list_consumer groups;
    // Local work to do once connected, while the server prepares its greeting.
    std::function<void()> while_connecting;
    // Why the last posting failed (the server's reply, made safe to show), for the composer.
    std::string post_failure;
    // AUTHINFO credentials once accepted, so a reconnection does not ask again.
    std::string auth_user;
    std::string auth_password;
    // The last credentials the server refused (481), which are not sent again.
    bool auth_refused = false;
    std::string refused_user;
    std::string refused_password;
};

extern news_service g_news_service;

// Closes any connection and forgets everything (the group consumer stays).
void news_service_reset();

// Prepares the service of the mode in g_app.news_state. server: "name" or "name:port",
// empty for none. 0, or connection (mode DEAD).
[[nodiscard]] result nntp_init(const std::string& server);
// Connects and reads the greeting. keep_groups: leave the group table as it is.
[[nodiscard]] result nntp_open(bool keep_groups = false);
// nntp_open with the message line, bell and pause on failure; unavailable in mail-only mode.
// A failed first open releases the group table; a reconnection (keep_groups) never does.
result news_server_open(bool keep_groups);
result nntp_quit();
[[nodiscard]] result nntp_send(std::string_view command);
// Reads one reply line (see server_read_line for size and complete).
[[nodiscard]] result nntp_read(std::string& line, size_t size = k_nntp_reply_size,
                               bool* complete = nullptr);
// Sends an empty line to see whether the connection still takes writes.
[[nodiscard]] result nntp_probe();

[[nodiscard]] result nntp_list_active();
[[nodiscard]] result nntp_group(const std::string& group);
// article: a number or a Message-ID as text.
[[nodiscard]] result nntp_article(const std::string& article, std::FILE* output);
[[nodiscard]] result nntp_article(int number, std::FILE* output);
[[nodiscard]] result nntp_head_fields(const std::string& article, std::span<header_field> table,
                                      int flags);
[[nodiscard]] result nntp_head_fields(int number, std::span<header_field> table, int flags);
// Overview lines first..last (last 0: only first) to the consumer. The first answer of a
// connection decides xover_mode: a server without XOVER turns it off for the rest of the run.
[[nodiscard]] result nntp_xover(const overview_consumer& consumer, int first, int last);
// Finds the description of a group: ok, or connection when there is none.
result nntp_description(const std::string& group, std::string& description);
[[nodiscard]] result nntp_post(const std::string& article_file);

// Spool forms used by the article modes.
int spool_find_message_id(const std::string& message_id);
void spool_fix_min_number(const std::string& group, int& first);
// The directory of a group in the spool: dots become directory separators.
std::string spool_group_path(const std::string& group);

}  // namespace qavel
