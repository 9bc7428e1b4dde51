// The mail-fetching service: a POP3 (or RPOP) server whose mailbox is taken in line by line
// as UCB-mail folder text.
#include "net/pop3.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_entry.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "net/net_links.h"
#include "net/netrc.h"
#include "net/pop3_uidl.h"
#include "screen/date.h"

namespace qavel {

mail_fetch_service g_pop3;

namespace {

constexpr const char* k_label = "POP3";
constexpr const char* k_secure_prefix = "pop3s://";
constexpr size_t k_from_size = 1024;
constexpr size_t k_date_size = 256;

service_state mode() { return g_app.pop3_state; }

void set_dead() { g_app.pop3_state = service_state::dead; }

std::string local_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// A reply as it may be shown: a server must not be able to send terminal controls.
std::string shown(std::string_view reply) {
    std::string out(reply);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return out;
}

bool is_ok(std::string_view reply) { return reply.substr(0, 3) == "+OK"; }

void close_spool() {
    g_pop3.header_spool.reset();
    g_pop3.message_ended_in_header = false;
}

// One whole reply line, however long: the tail of an over-long status line is dropped.
result read_reply(std::string& reply, size_t size) {
    bool complete = false;
    if (server_read_line(k_label, g_pop3.stream, reply, size, &complete) != 0)
        return result::connection;
    std::string rest;
    while (!complete) {
        if (server_read_line(k_label, g_pop3.stream, rest, size, &complete) != 0)
            return result::connection;
    }
    return result::ok;
}

// One line of a message, whole: mail lines may be far longer than any buffer, and a
// folder must hold them unchanged.
result read_message_line(std::string& line) {
    bool complete = false;
    if (server_read_line(k_label, g_pop3.stream, line, k_server_line_size, &complete) != 0)
        return result::connection;
    std::string piece;
    while (!complete) {
        if (server_read_line(k_label, g_pop3.stream, piece, k_server_line_size, &complete) != 0)
            return result::connection;
        line += piece;
    }
    return result::ok;
}

// The count of a "+OK count size" reply; -1 when it has none.
int first_number(std::string_view reply) {
    size_t i = 3;
    while (i < reply.size() && reply[i] == ' ')
        ++i;
    if (i >= reply.size() || reply[i] < '0' || reply[i] > '9')
        return -1;
    long n = 0;
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        n = n * 10 + (reply[i] - '0');
        if (n > 1000000000)
            return -1;
    }
    return static_cast<int>(n);
}

result stat_mailbox(int& count) {
    std::string reply;
    result r = pop3_command("STAT", &reply);
    if (r != result::ok)
        return r;
    count = first_number(reply);
    if (count < 0) {
        net_error("POP3 error at STAT command.");
        net_error("%s", shown(reply).c_str());
        return result::unexpected_reply;
    }
    // No mailbox holds this many; a server that says so ("+OK 1000000000 0") would have the
    // list of messages to take in grow to gigabytes. Whatever is past the bound stays on the
    // server for the next time.
    if (count > k_pop3_messages_max) {
        net_warning("POP3 server reports %d messages; the first %d are taken.", count,
                    k_pop3_messages_max);
        count = k_pop3_messages_max;
    }
    return result::ok;
}

// A stored line: a line that would open a message in the folder gets ">" in front.
void quote_from(std::string& line) {
    if (line.compare(0, 5, "From ") == 0)
        line.insert(line.begin(), '>');
}

// The message's header into the private spool file, up to the empty line that ends it (or
// the end of the message when there is none). The file's name is removed at once: nobody
// else may open it, and nothing is left behind whatever happens next.
result spool_header() {
    // A name nobody can guess: a file planted under one made of the message's number and the
    // process number would stop every message from being taken in.
    const std::string name = make_temp_name("PM");
    g_pop3.header_spool = temp_file_create(name, "w+");
    if (!g_pop3.header_spool)
        return result::spool_failure;
    temp_file_remove(name);
    std::FILE* f = g_pop3.header_spool.get();
    std::string line;
    for (;;) {
        if (read_message_line(line) != result::ok)
            return result::connection;
        if (line == ".") {
            g_pop3.message_ended_in_header = true;
            break;
        }
        if (!line.empty() && line[0] == '.')
            line.erase(0, 1);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size())
            return result::spool_failure;
        if (line == "\n")
            break;
    }
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return result::spool_failure;
    return result::ok;
}

std::string separator_from_spool() {
    std::string from;
    std::string date;
    std::array<header_field, 2> table{{{"From:", &from, k_from_size},
                                       {"Date:", &date, k_date_size}}};
    std::FILE* f = g_pop3.header_spool.get();
    (void)header_extract(f, table, k_header_clear | k_header_read);
    std::fseek(f, 0, SEEK_SET);
    return pop3_separator_line(from, date);
}

// Reads one spooled header line (whole) into line; false at the end of the spool.
bool spool_line(std::string& line) {
    line.clear();
    std::FILE* f = g_pop3.header_spool.get();
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            return true;
    }
    return !line.empty();
}

// One command and its reply line, which the caller judges: connection when either is lost.
result exchange(std::string_view command, std::string& reply) {
    if (pop3_send(command) != result::ok || read_reply(reply, k_pop3_reply_size) != result::ok)
        return result::connection;
    return result::ok;
}

// STLS as asked for: a server that refuses it gets no password in plain text.
result start_tls() {
    std::string reply;
    if (exchange("STLS", reply) != result::ok)
        return result::connection;
    if (!is_ok(reply)) {
        net_error("POP3 server refused STLS; not fetching mail in plain text.");
        net_error("%s", shown(reply).c_str());
        return result::connection;
    }
    return server_start_tls(k_label, g_pop3.stream, g_pop3.given_name) == 0 ? result::ok
                                                                            : result::connection;
}

// The account as the id file names it.
std::string account() { return g_pop3.user + "@" + g_pop3.server_name; }

// Sorts the mailbox's messages into those to take in and those taken in before, by their
// ids. Only when it matters: leaving mail on the server, or ids kept from such a run. A
// server without UIDL gets everything taken in, as before.
result sort_by_uid(int count) {
    mail_fetch_service& s = g_pop3;
    s.uids.clear();
    s.taken_before.clear();
    s.taken_before_uids.clear();
    s.uids_known = false;
    const std::set<std::string> seen = pop3_uids_load(pop3_uid_file(), account());
    if (count == 0 || (!s.leave_on_server && seen.empty()))
        return result::ok;
    std::string reply;
    if (exchange("UIDL", reply) != result::ok)
        return result::connection;
    if (!is_ok(reply)) {
        net_warning("POP3 server has no UIDL: every message is taken in.");
        return result::ok;
    }
    std::vector<std::string> by_number(static_cast<size_t>(count) + 1);
    for (;;) {
        std::string line;
        if (read_reply(line, k_pop3_reply_size) != result::ok)
            return result::connection;
        if (line == ".")
            break;
        int number = 0;
        std::string uid;
        if (pop3_uidl_line(line, number, uid) && number <= count)
            by_number[static_cast<size_t>(number)] = uid;
    }
    s.uids_known = true;
    std::vector<int> wanted;
    for (int n : s.to_retrieve) {
        const std::string& uid = by_number[static_cast<size_t>(n)];
        // A message without a usable id is taken in: better twice than never.
        if (!uid.empty() && seen.count(uid)) {
            s.taken_before.push_back(n);
            s.taken_before_uids.insert(uid);
        } else {
            wanted.push_back(n);
            s.uids.push_back(uid);
        }
    }
    s.to_retrieve = std::move(wanted);
    return result::ok;
}

bool more_messages() {
    return g_pop3.retrieved < static_cast<int>(g_pop3.to_retrieve.size());
}

void message_done(retrieval& state) {
    ++g_pop3.retrieved;
    close_spool();
    state = more_messages() ? retrieval::between : retrieval::finished;
}

}  // namespace

const char* mail_fetch_mode_name(service_state state) {
    switch (state) {
        case service_state::local:
            return "MSPL";
        case service_state::network:
            return "POP3";
        default:
            return "DEAD";
    }
}

void pop3_reset() {
    close_spool();
    server_close(g_pop3.stream);
    g_pop3 = mail_fetch_service{};
}

std::string pop3_separator_line(std::string_view from_value, std::string_view date_value) {
    std::string sender;
    address_list_next(from_value, 0, sender);
    const parsed_date parsed = parse_date(date_value);
    const date_fields& d = parsed.fields;
    auto name = [](const char* const* names, int index, int count) {
        return index >= 0 && index < count ? names[index] : names[0];
    };
    char buffer[k_article_from_max + 64];
    std::snprintf(buffer, sizeof buffer, "From %s %s %s %2d %02d:%02d:%02d %4d\n",
                  sender.c_str(), name(weekday_names, d.weekday, 8),
                  name(month_names, d.month, 13), d.day, d.hour, d.minute, d.second, d.year);
    return buffer;
}

result pop3_init(const std::string& server) {
    // pop3_mode off asks for the local mail spool, which this platform does not have: no
    // mail is fetched, rather than from a POP3 server the user turned off.
    if (mode() == service_state::local)
        return result::ok;
    if (mode() != service_state::network)
        return result::ok;
    std::string name;
    int port = 0;
    std::string text = server;
    bool secure = server_secure_prefix(text, k_secure_prefix);
    if (!text.empty())
        server_address_split(text, name, port);
    if (name.empty() &&
        server_name_lookup("", name, "POP3SERVER", port, k_secure_prefix, &secure) != 0)
        name.clear();
    if (name.empty())
        name = local_host_name();
    if (name.empty()) {
        net_error("Can't get hostname.");
        set_dead();
        return result::connection;
    }
    g_pop3.given_name = name;
    std::string official = server_official_name(name);
    if (official.empty()) {
        net_warning("Can't get POP3 server host entry.");
    } else {
        name = official;
    }
    g_pop3.server_name = name;
    g_pop3.port = port;
    g_app.pop3_tls = secure ? tls_on : g_settings.pop3_tls;
    return result::ok;
}

result pop3_open() {
    mail_fetch_service& s = g_pop3;
    close_spool();
    s.retrieved = -1;
    s.to_retrieve.clear();
    std::signal(SIGPIPE, SIG_IGN);
    if (s.stream.is_open()) {
        net_error("POP3 server already open.");
        return result::not_applicable;
    }
    // The local spool form is refused quietly here (the start-up probe and the new-mail check
    // meet it on every run with pop3_mode off); taking mail in says why.
    if (mode() != service_state::network)
        return result::unavailable;
    result r = result::ok;
    const bool rpop = g_settings.rpop_mode;
    const bool implicit_tls = g_app.pop3_tls == tls_on;
    const int default_port = implicit_tls ? 995 : 110;
    // A reserved local port (RPOP) goes to the chosen server port, else the POP3 one.
    const int rpop_port = -(s.port > 0 ? s.port : default_port);
    const char* service = rpop ? "rpop" : (implicit_tls ? "pop3s" : "pop3");
    if (server_connect(s.server_name, rpop ? "RPOP" : "POP3", service, s.port,
                       rpop ? rpop_port : default_port, s.stream) != 0 ||
        (implicit_tls && server_start_tls(k_label, s.stream, s.given_name) != 0)) {
        net_error(rpop ? "Can't connect RPOP server %s." : "Can't connect POP3 server %s.",
                  s.server_name.c_str());
        r = result::connection;
    } else {
        std::string greeting;
        if (read_reply(greeting, k_pop3_greeting_size) != result::ok) {
            r = result::connection;
        } else if (!is_ok(greeting)) {
            net_error("POP3 error at connect sequence.");
            net_error("%s", shown(greeting).c_str());
            r = result::connection;
        } else if (g_app.pop3_tls == tls_starttls) {
            r = start_tls();
        }
    }
    if (r != result::ok) {
        (void)pop3_quit();
        server_close(s.stream);
        set_dead();
    }
    return r;
}

result pop3_quit() {
    if (mode() != service_state::network)
        return result::connection;
    close_spool();
    if (g_pop3.stream.is_open()) {
        (void)pop3_command("QUIT");
        server_close(g_pop3.stream);
    }
    return result::ok;
}

result pop3_send(std::string_view command) {
    if (mode() == service_state::network) {
        return server_send_line(k_label, g_pop3.stream, command) == 0 ? result::ok
                                                                       : result::connection;
    }
    if (mode() == service_state::local)
        net_error("MSPL write does not need.");
    return result::not_applicable;
}

result pop3_read(std::string& line, size_t size) {
    if (mode() == service_state::network)
        return read_reply(line, size);
    if (mode() == service_state::local)
        net_error("MSPL read does not need.");
    return result::not_applicable;
}

result pop3_command(std::string_view command, std::string* reply) {
    // Names and passwords come from a file or the keyboard: a CR or LF in them must not
    // start a second command.
    std::string text(command.substr(0, std::min(command.find_first_of("\r\n"), command.size())));
    result r = pop3_send(text);
    if (r != result::ok)
        return r;
    std::string line;
    r = pop3_read(line, k_pop3_reply_size);
    if (r != result::ok)
        return r;
    if (reply)
        *reply = line;
    if (!is_ok(line)) {
        const std::string word = text.substr(0, text.find(' '));
        net_error("POP3 error at %s command.", word.c_str());
        net_error("%s", shown(line).c_str());
        return result::unexpected_reply;
    }
    return result::ok;
}

result pop3_login() {
    mail_fetch_service& s = g_pop3;
    if (s.login_needed) {
        s.user.clear();
        s.password.clear();
        if (g_settings.rpop_mode) {
            (void)netrc_lookup(s.server_name, s.user, nullptr);
            s.password = s.user;
        } else {
            (void)netrc_lookup(s.server_name, s.user, &s.password);
        }
        if (s.user.size() > k_pop3_credential_max)
            s.user.resize(k_pop3_credential_max);
        if (s.password.size() > k_pop3_credential_max)
            s.password.resize(k_pop3_credential_max);
    }
    result r = pop3_command("USER " + s.user);
    if (r != result::ok)
        return r;
    r = pop3_command(g_settings.rpop_mode ? "RPOP " + s.user : "PASS " + s.password);
    if (r != result::ok)
        return r;
    s.login_needed = false;
    s.check_refused = false;
    return result::ok;
}

result pop3_check(bool open_first) {
    if (open_first) {
        result r = pop3_open();
        if (r != result::ok)
            return r;
    }
    if (mode() != service_state::network)
        return result::connection;
    result r = pop3_login();
    int count = 0;
    if (r == result::ok) {
        r = stat_mailbox(count);
        if (r == result::ok) {
            // Mail left on the server is not new mail.
            g_pop3.to_retrieve.clear();
            for (int n = 1; n <= count; ++n)
                g_pop3.to_retrieve.push_back(n);
            r = sort_by_uid(count);
            const bool waiting = !g_pop3.to_retrieve.empty();
            g_pop3.to_retrieve.clear();
            if (r == result::ok)
                r = waiting ? result::ok : result::no_such;
        } else {
            r = result::connection;
        }
    }
    (void)pop3_quit();
    return r;
}

int pop3_mail_probe() {
    if (g_pop3.check_refused)
        return static_cast<int>(result::unavailable);
    const int wait = server_timeout();
    server_set_timeout(std::min(wait, k_pop3_check_wait_ms));
    net_quiet_notices(true);
    const result r = pop3_check(true);
    net_quiet_notices(false);
    server_set_timeout(wait);
    if (r == result::unexpected_reply)
        g_pop3.check_refused = true;  // only the login's replies are judged here
    return static_cast<int>(r);
}

result pop3_next_line(std::string& line, retrieval& state) {
    mail_fetch_service& s = g_pop3;
    line.clear();
    if (mode() != service_state::network) {
        state = retrieval::finished;
        return mode() == service_state::local ? result::unavailable : result::connection;
    }
    if (s.retrieved < 0) {
        int count = 0;
        if (pop3_login() != result::ok || stat_mailbox(count) != result::ok)
            return result::connection;
        s.message_count = count;
        s.to_retrieve.clear();
        for (int n = 1; n <= count; ++n)
            s.to_retrieve.push_back(n);
        if (sort_by_uid(count) != result::ok)
            return result::connection;
        s.retrieved = 0;
        state = retrieval::between;
    }
    switch (state) {
        case retrieval::start:
        case retrieval::between: {
            if (!more_messages()) {
                state = retrieval::finished;
                return result::ok;
            }
            const int number = s.to_retrieve[static_cast<size_t>(s.retrieved)];
            result r = pop3_command("RETR " + std::to_string(number));
            if (r != result::ok) {
                state = retrieval::finished;
                return r == result::unexpected_reply ? result::unexpected_reply
                                                     : result::connection;
            }
            r = spool_header();
            state = retrieval::header;
            if (r == result::spool_failure) {
                line = pop3_separator_line("?", "");
                close_spool();
                state = retrieval::finished;
                return r;
            }
            if (r != result::ok) {
                close_spool();
                state = retrieval::finished;
                return r;
            }
            line = separator_from_spool();
            return result::ok;
        }
        case retrieval::header:
            if (!spool_line(line)) {
                if (s.message_ended_in_header) {
                    // A header the message ended in: the empty line it lacked closes it.
                    line = "\n";
                    state = retrieval::header_end;
                    return result::ok;
                }
                close_spool();
                state = retrieval::finished;
                return result::connection;
            }
            if (line == "\n") {
                state = retrieval::header_end;
                if (!s.message_ended_in_header)
                    close_spool();
                return result::ok;
            }
            quote_from(line);
            return result::ok;
        case retrieval::header_end:
        case retrieval::body: {
            if (s.message_ended_in_header) {
                message_done(state);
                return result::ok;
            }
            std::string text;
            if (read_message_line(text) != result::ok) {
                state = retrieval::finished;
                return result::connection;
            }
            if (!text.empty() && text[0] == '.') {
                if (text.size() == 1) {
                    message_done(state);
                    return result::ok;
                }
                text.erase(0, 1);
            }
            quote_from(text);
            line = std::move(text);
            line += '\n';
            state = retrieval::body;
            return result::ok;
        }
        case retrieval::finished:
            return result::ok;
    }
    return result::ok;
}

result pop3_delete_all() {
    if (mode() != service_state::network)
        return result::connection;
    if (g_pop3.retrieved <= 0 && g_pop3.taken_before.empty())
        return result::connection;
    std::vector<int> numbers(g_pop3.taken_before);
    numbers.insert(numbers.end(), g_pop3.to_retrieve.begin(),
                   g_pop3.to_retrieve.begin() + std::max(g_pop3.retrieved, 0));
    for (int n : numbers) {
        if (pop3_command("DELE " + std::to_string(n)) != result::ok)
            return result::connection;
    }
    return result::ok;
}

bool pop3_remember_taken(bool deleted) {
    mail_fetch_service& s = g_pop3;
    if (!s.uids_known)
        return true;
    // Ids of messages no longer on the server are dropped: the file stays as small as the
    // mailbox.
    std::set<std::string> keep;
    if (!deleted) {
        keep = s.taken_before_uids;
        for (int i = 0; i < s.retrieved && static_cast<size_t>(i) < s.uids.size(); ++i) {
            if (!s.uids[static_cast<size_t>(i)].empty())
                keep.insert(s.uids[static_cast<size_t>(i)]);
        }
    }
    if (!pop3_uids_save(pop3_uid_file(), account(), keep)) {
        net_error("Can't save POP3 message id file %s.", pop3_uid_file().c_str());
        return false;
    }
    return true;
}

}  // namespace qavel
