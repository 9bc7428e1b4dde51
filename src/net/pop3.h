// The mail-fetching service: a POP3 (or RPOP) server whose mailbox is taken in line by line
// as UCB-mail folder text.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/result.h"
#include "net/server_stream.h"

namespace qavel {

// The mode (g_app.pop3_state) shown in the title line: "MSPL", "POP3", "DEAD".
const char* mail_fetch_mode_name(service_state state);

inline constexpr size_t k_pop3_greeting_size = 256;
inline constexpr size_t k_pop3_reply_size = 1024;
inline constexpr size_t k_pop3_credential_max = 255;
// The most messages one retrieval takes (a bound on what a server's STAT can make us hold).
inline constexpr int k_pop3_messages_max = 1000000;

// Where pop3_next_line stands; every line it returns comes with one of these.
enum class retrieval : int {
    start = 0,        // before the first message (the line is not folder text)
    header = 1,       // the generated "From " line and the header lines
    header_end = 2,   // the empty line that ends the header
    body = 3,         // a body line
    between = 4,      // a message just ended, another may follow (not folder text)
    finished = 5,     // no more messages, or retrieval stopped (not folder text)
};
inline bool is_folder_text(retrieval state) {
    return state == retrieval::header || state == retrieval::header_end ||
           state == retrieval::body;
}

struct mail_fetch_service {
    std::string server_name;  // official name
    std::string given_name;   // the name as given: the one a server certificate must name
    int port = 0;             // chosen port, 0 when none
    server_stream stream;
    bool login_needed = true;  // until the first login of the run succeeds
    std::string user;
    std::string password;
    int message_count = 0;  // from STAT
    // The messages to take in, in order, and how many of them are taken in (-1 before the
    // first retrieval of a connection). A later form may leave some on the server.
    std::vector<int> to_retrieve;
    int retrieved = -1;
    // Leave-on-server: with deletion off, messages whose unique id is in the id file were
    // taken in before and are not taken again. uids (when known) goes with to_retrieve;
    // taken_before are the others' numbers, taken_before_uids their ids.
    bool leave_on_server = false;
    bool uids_known = false;
    std::vector<std::string> uids;
    std::vector<int> taken_before;
    std::set<std::string> taken_before_uids;
    file_ptr header_spool;  // the header of the message being taken in; its name is gone
    // Set when a header ended with the end of its message (no empty line): the message is
    // closed as soon as the spooled header is out.
    bool message_ended_in_header = false;
    // The headings' new-mail check met a refused login (or the user gave no name): it asks
    // no more until a login succeeds.
    bool check_refused = false;
};

extern mail_fetch_service g_pop3;

// Closes any connection and forgets everything, credentials included (tests).
void pop3_reset();

// Settles the server name (server: "name" or "name:port", empty for none) for the mode in
// g_app.pop3_state. The local mode (pop3_mode off, the spool form) stays as it is and fetches
// nothing: this platform has no local mail spool. 0, or connection (mode DEAD).
[[nodiscard]] result pop3_init(const std::string& server);
// Connects and reads the greeting. ok, unavailable (DEAD or the spool form), connection,
// not_applicable (already open). Any failure makes the mode DEAD.
[[nodiscard]] result pop3_open();
// Sends QUIT (its failure only reported) and closes. ok, or connection when not in POP3 mode.
result pop3_quit();
[[nodiscard]] result pop3_send(std::string_view command);
[[nodiscard]] result pop3_read(std::string& line, size_t size = k_pop3_reply_size);
// One command and one reply line, which must begin with "+OK" (otherwise unexpected_reply,
// reported). The reply is left in reply when given.
[[nodiscard]] result pop3_command(std::string_view command, std::string* reply = nullptr);
// USER and PASS (or RPOP); the credentials come from .netrc or the user the first time and
// are kept for the run once accepted.
[[nodiscard]] result pop3_login();
// ok when messages are waiting, no_such when the mailbox is empty, else the failure.
// open_first: open the connection first. The connection is closed at the end.
[[nodiscard]] result pop3_check(bool open_first);
// The new-mail check of the list headings: pop3_check(true), made without the connecting
// notice (it happens at every heading), its waits bounded by k_pop3_check_wait_ms, and not
// made again after the server refused the login until a login succeeds: asking for the
// password, and failing at the server, at every heading would leave no screen usable.
// Returns pop3_check's code as an int (the title line's probe).
int pop3_mail_probe();
inline constexpr int k_pop3_check_wait_ms = 10 * 1000;
// The next line of folder text with its line feed (lines are never cut) and the new state.
// ok, unavailable (spool form), connection, not_applicable, spool_failure.
[[nodiscard]] result pop3_next_line(std::string& line, retrieval& state);
// DELE of every message taken in (and of those taken in before, still on the server). ok,
// or connection on the first failure or when none was taken in.
[[nodiscard]] result pop3_delete_all();
// Once the messages taken in are safe in the folder: the id file learns them (leave on
// server) or forgets the account (deleted). false when the file could not be written
// (reported).
bool pop3_remember_taken(bool deleted);

// Takes the mailbox into the current folder file (folder_path): with a spool file name, the
// local spool form (not supported here). Messages are deleted from the server (when
// delete_after and pop3_del_mode) only once the folder holding them is on disk. Returns
// the number of messages added, or -1 on failure (the folder is left as it was).
int mail_incorporate(const std::string& folder_path, const std::string* spool_file,
                     bool delete_after);

// The separator line of a message taken in, from its From: and Date: values.
std::string pop3_separator_line(std::string_view from_value, std::string_view date_value);

}  // namespace qavel
