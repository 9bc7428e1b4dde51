// The mail-sending service: an SMTP server or a local mail transfer program behind one set
// of operations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"
#include "net/server_stream.h"

namespace qavel {

// The mode (g_app.smtp_state) shown in the title line: "MTAP", "SMTP", "DEAD".
const char* mail_send_mode_name(service_state state);

inline constexpr size_t k_smtp_greeting_size = 256;
inline constexpr size_t k_smtp_reply_size = 1024;
inline constexpr int k_smtp_default_port = 25;

struct smtp_service {
    std::string server_name;  // official name; the local host name for the program
    std::string given_name;   // the name as given: the one a server certificate must name
    int port = 0;             // chosen port, 0 when none
    server_stream stream;
    // What the server offered in its EHLO reply (keywords and their parameters, upper-case
    // keyword first), for the extensions a connection may use; empty after HELO.
    std::vector<std::string> extensions;
    // The last reply line read (already made safe to show), for the caller's messages.
    std::string last_reply;
    // Why the last operation failed, in one line safe to show; empty after success.
    std::string failure;
    // The login the server accepted (AUTH), kept for the run so that it is asked only once.
    std::string auth_user;
    std::string auth_password;
};

extern smtp_service g_smtp_service;

// Closes any connection and forgets everything.
void smtp_service_reset();

// Prepares the service of the mode in g_app.smtp_state. server: "name" or "name:port"
// ("[v6 address]:port"), empty for none. 0, or connection (mode DEAD).
[[nodiscard]] result smtp_init(const std::string& server);
// SMTP: connects and reads the greeting (220). ok, unavailable (DEAD), connection (then
// DEAD), not_applicable (already open).
[[nodiscard]] result smtp_open();
// QUIT and close. ok, or connection when nothing was open.
result smtp_quit();
[[nodiscard]] result smtp_send(std::string_view command);
// One reply line (see server_read_line for size and complete).
[[nodiscard]] result smtp_read(std::string& line, size_t size = k_smtp_reply_size,
                               bool* complete = nullptr);
// Sends the command and reads its reply, multi-line replies to their last line, whose
// code must be the expected one: ok, or connection with "SMTP error at %s command." and
// the server's reply shown.
[[nodiscard]] result smtp_command(std::string_view command, int expected);
// Introduces the client: EHLO, and HELO when the server refuses EHLO. The extensions of
// an EHLO reply are kept in g_smtp_service.extensions. With smtp_tls starttls the connection
// is then upgraded (STARTTLS; a refusal ends it, never a fall-back to plain text) and EHLO
// sent again. ok or connection.
[[nodiscard]] result smtp_hello(const std::string& domain);
// True when the EHLO reply offered the extension (keyword compared without regard to case).
bool smtp_has_extension(std::string_view keyword);

// The recipients of a mail file: the bare addresses of its To, Cc and Bcc lines, in that
// order. A recipient whose bare address is longer than k_bare_address_max bytes is
// refused (a cut address could reach somebody else): false with the error shown.
bool smtp_recipients(const std::string& mail_file, std::vector<std::string>& recipients);

// Hands over a finished mail file (header, empty line, body). SMTP: a login (AUTH PLAIN or
// LOGIN, never without TLS) when the server offers one and the credentials are at hand
// (.netrc, an earlier login), or when it asks for one (530: asked for once); envelope from
// user@domain, one RCPT per recipient, the text with its Bcc lines left out and lines
// beginning with "." doubled; the caller opened the connection and quits it. Local: the
// mail transfer command gets the file unchanged on its standard input. ok, or connection.
[[nodiscard]] result smtp_send_mail(const std::string& mail_file, const std::string& domain,
                                    const std::string& user);

}  // namespace qavel
