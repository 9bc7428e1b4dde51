// The mail-sending service: an SMTP server or a local mail transfer program behind one set
// of operations.
#include "net/smtp.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/settings.h"
#include "app/signals.h"
#include "mime/mime_transfer.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "net/net_links.h"
#include "net/netrc.h"

namespace qavel {

smtp_service g_smtp_service;

namespace {

constexpr const char* k_label = "SMTP";
constexpr const char* k_secure_prefix = "smtps://";
constexpr int k_smtps_default_port = 465;
constexpr size_t k_host_name_max = 64;
// Recipient fields are read whole: a list cut short would drop recipients without a word.
constexpr size_t k_recipient_field_max = 64 * 1024;

service_state mode() { return g_app.smtp_state; }

void become_dead() { g_app.smtp_state = service_state::dead; }

int reply_code(std::string_view reply) { return std::atoi(std::string(reply.substr(0, 3)).c_str()); }

// A reply line announces another when the character after its code is '-'.
bool continues(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return i < line.size() && line[i] == '-';
}

// Reads one reply to its last line (into last); every line goes to lines when given.
// The tail of a line longer than size - 1 bytes is read and dropped.
result read_reply(std::string& last, size_t size, std::vector<std::string>* lines = nullptr) {
    for (;;) {
        bool complete = false;
        std::string line;
        if (smtp_read(line, size, &complete) != result::ok)
            return result::connection;
        std::string rest;
        while (!complete) {
            if (smtp_read(rest, size, &complete) != result::ok)
                return result::connection;
        }
        g_smtp_service.last_reply = server_reply_shown(line);
        if (lines)
            lines->push_back(line);
        last = std::move(line);
        if (!continues(last))
            return result::ok;
    }
}

// The first word of a command, for the message that names it.
std::string verb_of(std::string_view command) {
    return std::string(command.substr(0, command.find(' ')));
}

// Reports an error and keeps its text as the reason of the failure.
void fail(const std::string& text) {
    net_error("%s", text.c_str());
    g_smtp_service.failure = text;
}

void report_failure(std::string_view command, bool replied) {
    net_error("SMTP error at %s command.", verb_of(command).c_str());
    g_smtp_service.failure = "SMTP error at " + verb_of(command) + " command.";
    if (replied) {
        net_error("%s", g_smtp_service.last_reply.c_str());
        g_smtp_service.failure += " " + g_smtp_service.last_reply;
    }
}

// Text from headers and the environment goes into command lines: a CR or LF in it must not
// start a second command.
std::string one_line(std::string_view text) {
    return std::string(text.substr(0, std::min(text.find_first_of("\r\n"), text.size())));
}

// The name the client gives in EHLO/HELO: the host's name made full with the site's
// domain. A client named like the server it talks to calls itself localhost, so that a
// server on the same host does not take the greeting for a loop.
std::string hello_name(const std::string& domain) {
    std::string name = server_local_host_name();
    if (name.empty())
        name = domain;
    if (name.find('.') == std::string::npos && !domain.empty())
        name += "." + domain;
    if (name == g_smtp_service.server_name)
        name = "localhost";
    return name;
}

// The words after the keyword of an EHLO extension line (upper case), or nothing when the
// server did not offer it.
std::optional<std::vector<std::string>> extension_words(std::string_view keyword) {
    for (const std::string& line : g_smtp_service.extensions) {
        std::string_view word = std::string_view(line).substr(0, line.find(' '));
        if (word.size() != keyword.size() ||
            ::strncasecmp(word.data(), keyword.data(), keyword.size()) != 0)
            continue;
        std::vector<std::string> words;
        size_t at = word.size();
        while (at < line.size()) {
            const size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            at = std::min(line.find(' ', start), line.size());
            std::string w = line.substr(start, at - start);
            for (char& c : w)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            words.push_back(std::move(w));
        }
        return words;
    }
    return std::nullopt;
}

// STARTTLS as asked for, right after EHLO; what the server offered before TLS is forgotten
// and asked for again.
result start_tls(const std::string& domain) {
    smtp_service& s = g_smtp_service;
    std::string last;
    if (smtp_send("STARTTLS") != result::ok || read_reply(last, k_smtp_reply_size) != result::ok) {
        report_failure("STARTTLS", false);
        return result::connection;
    }
    if (reply_code(last) != 220) {
        fail("SMTP server refused STARTTLS; the mail is not sent in plain text. " +
             s.last_reply);
        return result::connection;
    }
    if (server_start_tls(k_label, s.stream, s.given_name) != 0) {
        s.failure = server_tls_failure();
        return result::connection;
    }
    return smtp_hello(domain);
}

// One step of a login: the command and its reply code (0 when the connection failed).
int auth_step(const std::string& command, std::string& last) {
    if (smtp_send(command) != result::ok || read_reply(last, k_smtp_reply_size) != result::ok)
        return 0;
    return reply_code(last);
}

// AUTH PLAIN, else LOGIN, with credentials that only ever travel inside TLS. may_ask: ask
// for what .netrc does not give (the server wants a login); otherwise only a login at hand
// is tried. ok, unavailable when none was tried, connection when it failed (reported).
result smtp_login(bool may_ask) {
    smtp_service& s = g_smtp_service;
    const auto mechanisms = extension_words("AUTH");
    if (!mechanisms)
        return result::unavailable;
    if (!s.stream.is_secure()) {
        if (!may_ask)
            return result::unavailable;
        fail("SMTP server asks for a login without TLS; none sent (see smtp_tls).");
        return result::connection;
    }
    const auto offered = [&](const char* name) {
        return std::find(mechanisms->begin(), mechanisms->end(), name) != mechanisms->end();
    };
    if (!offered("PLAIN") && !offered("LOGIN")) {
        if (!may_ask)
            return result::unavailable;
        fail("SMTP server offers no login this program knows (PLAIN, LOGIN).");
        return result::connection;
    }
    std::string user = s.auth_user;
    std::string password = s.auth_password;
    if (user.empty()) {
        const bool found = may_ask ? netrc_lookup(s.server_name, user, &password) == 0
                                   : netrc_known(s.server_name, user, password);
        if (!found) {
            if (!may_ask)
                return result::unavailable;
            fail("No user name for the SMTP server.");
            return result::connection;
        }
    }
    user = one_line(user);
    password = one_line(password);
    std::string last;
    int code = 0;
    std::string encoded;
    if (offered("PLAIN")) {
        mime_b64_encode(std::string(1, '\0') + user + '\0' + password, encoded);
        code = auth_step("AUTH PLAIN " + encoded, last);
    } else {
        code = auth_step("AUTH LOGIN", last);
        if (code == 334) {
            mime_b64_encode(user, encoded);
            code = auth_step(encoded, last);
        }
        if (code == 334) {
            mime_b64_encode(password, encoded);
            code = auth_step(encoded, last);
        }
    }
    if (code == 235) {
        s.auth_user = user;
        s.auth_password = password;
        return result::ok;
    }
    // The password is never part of the message: only the server's answer is.
    s.auth_user.clear();
    s.auth_password.clear();
    if (code == 0) {
        s.failure = "SMTP server closed the connection.";
        return result::connection;
    }
    fail("SMTP authentication failed. " + s.last_reply);
    return result::connection;
}

// Reads a text line of any length, without its line feed (and a CR before it). False at
// the end of the file.
bool read_line(std::FILE* f, std::string& line) {
    line.clear();
    char buffer[1024];
    bool any = false;
    while (std::fgets(buffer, sizeof buffer, f)) {
        any = true;
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            break;
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

bool header_named(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// True when the file holds a byte above 0x7F; the file is read again from its start.
bool has_8bit(std::FILE* f) {
    bool found = false;
    int c = 0;
    while (!found && (c = std::fgetc(f)) != EOF)
        found = c >= 0x80;
    std::rewind(f);
    return found;
}

volatile std::sig_atomic_t g_transfer_pipe_broken = 0;
extern "C" void on_transfer_broken_pipe(int) { g_transfer_pipe_broken = 1; }

result send_through_program(std::FILE* mail) {
    // A termination that came meanwhile is acted on now, not after the mail has gone.
    termination_check();
    g_transfer_pipe_broken = 0;
    std::signal(SIGPIPE, on_transfer_broken_pipe);
    std::fflush(nullptr);
    std::string command = g_app.mail_transfer_command + " > " + platform::k_null_device;
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) {
        std::signal(SIGPIPE, SIG_IGN);
        fail("Can't execute send command.");
        return result::connection;
    }
    bool failed = false;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, mail)) > 0) {
        if (std::fwrite(buffer, 1, n, pipe) != n) {
            failed = true;
            break;
        }
    }
    if (std::fflush(pipe) != 0)
        failed = true;
    int status = ::pclose(pipe);
    if (g_transfer_pipe_broken)
        fail("MTA broken pipe.");
    std::signal(SIGPIPE, SIG_IGN);
    if (status == -1 || !WIFEXITED(status)) {
        fail("Send command failed.");
        return result::connection;
    }
    if (WEXITSTATUS(status) == 127) {
        fail("Can't execute send command.");
        return result::connection;
    }
    if (WEXITSTATUS(status) != 0) {
        fail("Send command failed (exit status " + std::to_string(WEXITSTATUS(status)) + ").");
        return result::connection;
    }
    if (failed)
        fail("Send command did not take the whole mail.");
    return failed ? result::connection : result::ok;
}

// The text of the mail as the server gets it: Bcc lines (with their continuations) left
// out of the header, a leading dot doubled, then the "." line.
result send_text(std::FILE* mail) {
    std::string line;
    bool in_header = true;
    bool skipping = false;
    while (read_line(mail, line)) {
        if (in_header) {
            if (line.empty()) {
                in_header = false;
            } else if (line[0] == ' ' || line[0] == '\t') {
                if (skipping)
                    continue;
            } else {
                skipping = header_named(line, "Bcc:");
                if (skipping)
                    continue;
            }
        }
        if (!line.empty() && line[0] == '.')
            line.insert(0, 1, '.');
        if (smtp_send(line) != result::ok)
            return result::connection;
    }
    return smtp_command(".", 250);
}

}  // namespace

const char* mail_send_mode_name(service_state state) {
    switch (state) {
        case service_state::local:
            return "MTAP";
        case service_state::network:
            return "SMTP";
        case service_state::dead:
            break;
    }
    return "DEAD";
}

void smtp_service_reset() {
    server_close(g_smtp_service.stream);
    g_smtp_service = smtp_service{};
}

result smtp_init(const std::string& server) {
    smtp_service& s = g_smtp_service;
    if (mode() == service_state::local) {
        const std::string& command = g_app.mail_transfer_command;
        std::string program = command.substr(0, command.find(' '));
        struct stat st {};
        if (program.find(platform::k_separator) != std::string::npos &&
            ::stat(program.c_str(), &st) != 0) {
            net_error("Can't stat MTA program file.");
            become_dead();
            return result::connection;
        }
        s.server_name = server_local_host_name().substr(0, k_host_name_max);
        if (s.server_name.empty()) {
            net_error("Can't get hostname.");
            become_dead();
            return result::connection;
        }
        return result::ok;
    }
    if (mode() != service_state::network)
        return result::ok;

    std::string name;
    int port = 0;
    std::string text = server;
    bool secure = server_secure_prefix(text, k_secure_prefix);
    if (!text.empty())
        server_address_split(text, name, port);
    if (name.empty() &&
        server_name_lookup("", name, "SMTPSERVER", port, k_secure_prefix, &secure) != 0)
        name.clear();
    if (name.empty())
        name = server_local_host_name();
    if (name.empty()) {
        net_error("Can't get hostname.");
        become_dead();
        return result::connection;
    }
    s.given_name = name;
    std::string official = server_official_name(name);
    if (official.empty()) {
        net_warning("Can't get SMTP server host entry.");
    } else {
        name = official;
    }
    s.server_name = name;
    s.port = port;
    g_app.smtp_tls = secure ? tls_on : g_settings.smtp_tls;
    return result::ok;
}

result smtp_open() {
    smtp_service& s = g_smtp_service;
    std::signal(SIGPIPE, SIG_IGN);
    if (s.stream.is_open()) {
        net_error("SMTP server already open.");
        return result::not_applicable;
    }
    if (mode() == service_state::local)
        return result::ok;
    if (mode() != service_state::network)
        return result::unavailable;

    s.extensions.clear();
    s.last_reply.clear();
    s.failure.clear();
    result r = result::ok;
    const bool implicit_tls = g_app.smtp_tls == tls_on;
    const bool connected =
        server_connect(s.server_name, k_label, implicit_tls ? "submissions" : "smtp", s.port,
                       implicit_tls ? k_smtps_default_port : k_smtp_default_port, s.stream) == 0;
    if (!connected || (implicit_tls && server_start_tls(k_label, s.stream, s.given_name) != 0)) {
        fail("Can't connect SMTP server " + s.server_name + ".");
        // The reason kept for the mail is why TLS failed, when it did.
        if (connected)
            s.failure = server_tls_failure();
        r = result::connection;
    } else {
        std::string greeting;
        if (read_reply(greeting, k_smtp_greeting_size) != result::ok) {
            s.failure = "SMTP server closed the connection.";
            r = result::connection;
        } else if (reply_code(greeting) != 220) {
            net_error("Unexpected SMTP reply in connect sequence.");
            net_error("%s", s.last_reply.c_str());
            s.failure = "Unexpected SMTP reply in connect sequence. " + s.last_reply;
            r = result::connection;
        }
    }
    if (r != result::ok) {
        if (s.stream.is_open())
            (void)smtp_quit();
        server_close(s.stream);
        become_dead();
    }
    return r;
}

result smtp_quit() {
    smtp_service& s = g_smtp_service;
    if (mode() == service_state::local)
        return result::ok;
    if (mode() != service_state::network || !s.stream.is_open())
        return result::connection;
    (void)smtp_command("QUIT", 221);
    server_close(s.stream);
    s.extensions.clear();
    return result::ok;
}

result smtp_send(std::string_view command) {
    if (mode() == service_state::network) {
        return server_send_line(k_label, g_smtp_service.stream, command) == 0
                   ? result::ok
                   : result::connection;
    }
    if (mode() == service_state::local)
        net_error("MTAP write does not need.");
    return result::not_applicable;
}

result smtp_read(std::string& line, size_t size, bool* complete) {
    if (mode() == service_state::network) {
        return server_read_line(k_label, g_smtp_service.stream, line, size, complete) == 0
                   ? result::ok
                   : result::connection;
    }
    line.clear();
    if (mode() == service_state::local)
        net_error("MTAP read does not need.");
    return result::not_applicable;
}

result smtp_command(std::string_view command, int expected) {
    const std::string text = one_line(command);
    std::string last;
    if (smtp_send(text) != result::ok) {
        report_failure(text, false);
        return result::connection;
    }
    if (read_reply(last, k_smtp_reply_size) != result::ok) {
        report_failure(text, false);
        return result::connection;
    }
    if (reply_code(last) == expected)
        return result::ok;
    report_failure(text, true);
    return result::connection;
}

result smtp_hello(const std::string& domain) {
    smtp_service& s = g_smtp_service;
    const std::string name = one_line(hello_name(domain));
    s.extensions.clear();
    const std::string ehlo = "EHLO " + name;
    std::vector<std::string> lines;
    std::string last;
    if (smtp_send(ehlo) != result::ok || read_reply(last, k_smtp_reply_size, &lines) != result::ok) {
        report_failure(ehlo, false);
        return result::connection;
    }
    const int code = reply_code(last);
    const bool upgrade = g_app.smtp_tls == tls_starttls && !s.stream.is_secure();
    if (code == 250) {
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].size() > 4)
                s.extensions.push_back(lines[i].substr(4));
        }
        return upgrade ? start_tls(domain) : result::ok;
    }
    // An old server that knows only HELO refuses EHLO with a 5xx code; it knows no STARTTLS
    // either.
    if (code / 100 == 5 && !upgrade)
        return smtp_command("HELO " + name, 250);
    report_failure(ehlo, true);
    return result::connection;
}

bool smtp_has_extension(std::string_view keyword) { return extension_words(keyword).has_value(); }

bool smtp_recipients(const std::string& mail_file, std::vector<std::string>& recipients) {
    recipients.clear();
    file_ptr f(std::fopen(mail_file.c_str(), "r"));
    if (!f) {
        fail("Can't open send mail file.");
        return false;
    }
    std::string to, cc, bcc;
    std::array<header_field, 3> table{{{"To:", &to, k_recipient_field_max},
                                       {"Cc:", &cc, k_recipient_field_max},
                                       {"Bcc:", &bcc, k_recipient_field_max}}};
    header_extract(f.get(), table, k_header_clear | k_header_read | k_header_join | k_header_strip);
    for (const std::string* field : {&to, &cc, &bcc}) {
        size_t pos = 0;
        while (!address_list_end(*field, pos)) {
            address_element element;
            size_t next = address_list_element(*field, pos, element);
            if (element.too_long) {
                fail("Mail address too long (over " + std::to_string(k_bare_address_max) +
                     " bytes): " + server_reply_shown(element.text));
                return false;
            }
            if (!element.address.empty())
                recipients.push_back(element.address);
            if (next <= pos)
                break;
            pos = next;
        }
    }
    return true;
}

result smtp_send_mail(const std::string& mail_file, const std::string& domain,
                      const std::string& user) {
    g_smtp_service.failure.clear();
    file_ptr mail(std::fopen(mail_file.c_str(), "r"));
    if (!mail) {
        fail("Can't open send mail file.");
        return result::connection;
    }
    if (mode() == service_state::local)
        return send_through_program(mail.get());
    if (mode() != service_state::network)
        return result::unavailable;
    if (!g_smtp_service.stream.is_open()) {
        fail("SMTP server not open.");
        return result::connection;
    }

    std::vector<std::string> recipients;
    if (!smtp_recipients(mail_file, recipients))
        return result::connection;
    if (recipients.empty()) {
        fail("No recipient address in the mail.");
        return result::connection;
    }
    if (smtp_hello(domain) != result::ok)
        return result::connection;
    if (smtp_login(false) == result::connection)
        return result::connection;
    // 8-bit text (a mail sent in UTF-8) is announced to a server that takes it.
    std::string mail_from = "MAIL FROM:<" + user + "@" + domain + ">";
    if (has_8bit(mail.get()) && smtp_has_extension("8BITMIME"))
        mail_from += " BODY=8BITMIME";
    std::string last;
    if (smtp_send(one_line(mail_from)) != result::ok ||
        read_reply(last, k_smtp_reply_size) != result::ok) {
        report_failure(mail_from, false);
        return result::connection;
    }
    // A submission server that wants a login says so here (530): one login, asked for when
    // .netrc has none, and MAIL again.
    const result login = reply_code(last) == 530 && g_smtp_service.auth_user.empty()
                             ? smtp_login(true)
                             : result::unavailable;
    if (login == result::connection)
        return result::connection;
    if (login == result::ok) {
        if (smtp_command(mail_from, 250) != result::ok)
            return result::connection;
    } else if (reply_code(last) != 250) {
        report_failure(mail_from, true);
        return result::connection;
    }
    for (const std::string& address : recipients) {
        if (smtp_command("RCPT TO:<" + address + ">", 250) != result::ok)
            return result::connection;
    }
    if (smtp_command("DATA", 354) != result::ok)
        return result::connection;
    return send_text(mail.get());
}

}  // namespace qavel
