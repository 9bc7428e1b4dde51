// Tests of the mail-sending service: against the real SMTP server of tests/servers, against
// scripted servers for the faults it will not make, and with a scripted transfer program.
#include "net/smtp.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "app/signals.h"
#include "fault_server.h"
#include "net_test_support.h"

namespace qavel {
namespace {

// Shared by the tests in this process; with the process id it keeps addresses distinct even when
// two copies of the program run at once.
std::atomic<int> g_sequence{0};

// Fixture for the tests below. The service is global state, so it is reset before and after each
// test; otherwise a dead service or an open stream from one test would change the next.
class smtp : public test::net_test {
  protected:
    // The base runs first here and last in TearDown, so both resets of the service happen while
    // the base fixture is in place.
    void SetUp() override {
        test::net_test::SetUp();
        smtp_service_reset();
        g_app.user_name = "taro";
        g_app.domain_name = "example.jp";
    }
    void TearDown() override {
        smtp_service_reset();
        test::net_test::TearDown();
    }
    // Sets the state to network before smtp_init, because an earlier round in the same test may
    // have left it dead. smtp_open runs only when smtp_init succeeded, so ok means both steps
    // worked, and a failure is the first one met.
    result open(int port, const std::string& host = "127.0.0.1") {
        g_app.smtp_state = service_state::network;
        result r = smtp_init(host + ":" + std::to_string(port));
        return r == result::ok ? smtp_open() : r;
    }
    // A recipient no other test (or other copy of this test program) uses.
    static std::string unique(const char* name) {
        return std::string(name) + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(++g_sequence) + "@example.org";
    }
    test::temp_dir dir;
};

// The real server --------------------------------------------------------------------

TEST_F(smtp, delivers_to_to_cc_and_bcc_without_transmitting_bcc) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    // The two Bcc addresses share a prefix but differ in the sequence number, so the server's
    // records can tell them apart.
    const std::string to = unique("to"), cc = unique("cc"), bcc1 = unique("bcc"),
                      bcc2 = unique("bcc");
    // Used for both the input and the expected text, since these lines must arrive untouched. The
    // Cc line holds only a parenthesised comment and must add no recipient; the name before the
    // angle brackets must not reach the envelope.
    const std::string header_kept = "To: " + to + ", Ichiro <" + cc + ">\nCc: (nobody)\n";
    // The Bcc header is folded over two lines, so both must go. The body tries the dots SMTP
    // treats specially: a lone dot would end the message early, and a leading dot would lose one
    // character, unless the client doubles it in transit.
    const std::string mail = dir.write(
        "mail", header_kept + "Bcc: " + bcc1 + ",\n\t" + bcc2 +
                    "\nSubject: dots\n\n.\n..two\n.leading dot\nlast line\n");
    ASSERT_EQ(open(server.port("SMTP_PORT")), result::ok) << all_messages();
    ASSERT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::ok) << all_messages();
    EXPECT_TRUE(smtp_has_extension("8bitmime"));
    EXPECT_EQ(smtp_quit(), result::ok);
    EXPECT_FALSE(g_smtp_service.stream.is_open());

    // Looked up by the address on the folded line, so finding the message also shows that the
    // continuation was read for recipients.
    auto stored = server.messages_to(bcc2);
    ASSERT_EQ(stored.size(), 1u);
    // The text arrives as written, Bcc and its continuation left out, dots intact.
    EXPECT_EQ(stored[0].text,
              test::crlf(header_kept + "Subject: dots\n\n.\n..two\n.leading dot\nlast line\n"));
    const std::vector<std::string> envelope = {"FROM taro@example.jp", "RCPT " + to,
                                               "RCPT " + cc, "RCPT " + bcc1, "RCPT " + bcc2};
    // Entry 0 is the client's greeting, which depends on the machine's name and is checked
    // separately below. The rest must match in order: the sender, then the recipients as the
    // headers list them.
    EXPECT_EQ(std::vector<std::string>(stored[0].envelope.begin() + 1, stored[0].envelope.end()),
              envelope);
    // The client names itself with a full domain name.
    const std::string helo = stored[0].envelope[0];
    // rfind with start position 0 can match only at the beginning, so this means "starts with";
    // the same idiom is used throughout these tests.
    EXPECT_EQ(helo.rfind("HELO ", 0), 0u);
    EXPECT_NE(helo.find('.'), std::string::npos) << helo;
}

// One refused recipient fails the whole send, whether it comes first or last, and so does a
// refusal of the finished message. The session itself survives: QUIT still succeeds afterwards.
TEST_F(smtp, refused_recipient_or_message_fails_with_the_servers_reply) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    struct row {
        const char* note;
        std::string header;
        // The step named in the client's error line. For a refused message it is "." because the
        // server gives its verdict on the closing dot, not on DATA.
        const char* command;
        const char* reply_start;
    } rows[] = {
        {"first recipient refused", "To: refuse-me@example.org, " + unique("ok") + "\n", "RCPT",
         "550 5.1.1 <refuse-me@example.org>"},
        {"last recipient refused", "To: " + unique("ok") + "\nCc: refuse-too@example.org\n",
         "RCPT", "550 5.1.1 <refuse-too@example.org>"},
        {"message refused after DATA", "To: " + unique("ok") + "\nX-Test-Refuse: yes\n",
         ".", "554 5.7.1 Message rejected"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        // Emptied for each row, so that the last message examined below belongs to this row.
        messages.clear();
        smtp_service_reset();
        const std::string mail = dir.write("mail", r.header + "Subject: refused\n\nbody\n");
        ASSERT_EQ(open(server.port("SMTP_PORT")), result::ok) << all_messages();
        EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
        EXPECT_TRUE(has_message(std::string("E:SMTP error at ") + r.command + " command."))
            << all_messages();
        ASSERT_FALSE(messages.empty());
        // The server's own reply must come after the line naming the command. Only its start is
        // compared, so the rest of the wording is free.
        EXPECT_EQ(messages.back().rfind(std::string("E:") + r.reply_start, 0), 0u)
            << all_messages();
        EXPECT_EQ(smtp_quit(), result::ok);
        EXPECT_EQ(g_app.smtp_state, service_state::network);  // a refusal is not a dead service
    }
}

TEST_F(smtp, two_line_greeting_and_a_server_that_only_knows_helo) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    // The server that knows only HELO must stay last: the check of the extension list after the
    // loop sees just the final session.
    for (const char* key : {"SMTP_GREETING_PORT", "SMTP_HELO_PORT"}) {
        SCOPED_TRACE(key);
        smtp_service_reset();
        const std::string to = unique("greet");
        const std::string mail = dir.write("mail", "To: " + to + "\n\nhello\n");
        ASSERT_EQ(open(server.port(key)), result::ok) << all_messages();
        ASSERT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::ok) << all_messages();
        EXPECT_EQ(smtp_quit(), result::ok);
        ASSERT_EQ(server.messages_to(to).size(), 1u);
        EXPECT_EQ(server.messages_to(to)[0].text, "To: " + to + "\r\n\r\nhello\r\n");
    }
    EXPECT_TRUE(g_smtp_service.extensions.empty());  // HELO: no extensions
}

TEST_F(smtp, helo_name_is_localhost_when_it_is_the_servers_own_name) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    char host[256] = {};
    // The zeroed buffer and the size reduced by one keep the name terminated even if it is cut
    // off.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string name = host;
    // Builds the name the client would give itself: a host called "box" becomes "box.example.jp",
    // using the same domain that is passed to smtp_send_mail below.
    if (name.find('.') == std::string::npos)
        name += ".example.jp";
    const std::string to = unique("helo");
    const std::string mail = dir.write("mail", "To: " + to + "\n\nx\n");
    ASSERT_EQ(open(server.port("SMTP_PORT")), result::ok);
    // Must stand between opening and sending. The client names itself during smtp_send_mail, so
    // replacing the server name here is early enough to make the two names collide.
    g_smtp_service.server_name = name;
    ASSERT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::ok) << all_messages();
    (void)smtp_quit();
    ASSERT_EQ(server.messages_to(to).size(), 1u);
    EXPECT_EQ(server.messages_to(to)[0].envelope[0], "HELO localhost");
}

TEST_F(smtp, overlong_recipient_is_refused_before_anything_is_sent) {
    QAVEL_NEED_SMTP();
    const std::string long_address = std::string(60, 'a') + "@example.org";  // 72 bytes
    // The valid address comes first on purpose: a client that checked each recipient only as it
    // sent it would already have transmitted this one.
    const std::string mail = dir.write("mail", "To: ok@example.org, " + long_address + "\n\nx\n");
    test::fault_server server([](test::peer& p) {
        p.send("220 scripted\r\n");
        std::string line;
        while (p.read_line(line)) {
            // Agrees to everything, so the failure expected below can come only from the client's
            // own check.
            p.send(line == "QUIT" ? "221 bye\r\n" : "250 ok\r\n");
            if (line == "QUIT")
                return;
        }
    });
    ASSERT_EQ(open(server.port()), result::ok);
    EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
    EXPECT_TRUE(has_message("E:Mail address too long (over 63 bytes): " + long_address))
        << all_messages();
    EXPECT_EQ(smtp_quit(), result::ok);
    // Not even EHLO was sent: smtp_open only reads the greeting, and the address check comes
    // before the first command of the send.
    EXPECT_EQ(server.received(), std::vector<std::string>{"QUIT"});
}

// Submission with TLS and a login ---------------------------------------------------------

// The password typed at the prompt, and how often it was asked for.
int g_password_asked = 0;
std::string g_password_typed;

// Stands in for the line editor. On entry text holds the offered default, and on return the
// answer. Only prompts whose English wording contains "password" are counted and filled in; an
// empty text gives false, as if nothing had been answered.
bool answer_password(const char*, const char* english, std::string& text, int) {
    if (std::string(english).find("password") != std::string::npos) {
        ++g_password_asked;
        text = g_password_typed;
    }
    return !text.empty();  // the user name offered stays as it is
}

// Port 587 with STARTTLS, and SMTPS: the server's own envelope says TLS and the login were
// there; the password from .netrc, or asked for once in the run when .netrc has none.
TEST_F(smtp, submission_and_smtps_send_over_tls_with_a_login) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    const std::string user = server.value("SMTP_AUTH_USER");
    const std::string password = server.value("SMTP_AUTH_PASSWORD");
    struct row {
        const char* note;
        std::string address;
        int tls;
        std::string netrc;
        // A value of 1 means that the password typed for the first mail is reused for the second,
        // although the connection was closed in between.
        int asked;  // password questions for two mails
    };
    // The smtps row sets tls_off, so its encryption can come only from the address prefix.
    const row rows[] = {
        {"submission: STARTTLS, AUTH from .netrc",
         "127.0.0.1:" + server.value("SMTP_SUBMISSION_PORT"), tls_starttls,
         "default login " + user + " password " + password + "\n", 0},
        {"submission: the password asked once",
         "127.0.0.1:" + server.value("SMTP_SUBMISSION_PORT"), tls_starttls,
         "default login " + user + "\n", 1},
        {"smtps:// prefix", "smtps://127.0.0.1:" + server.value("SMTPS_PORT"), tls_off,
         "default login " + user + " password " + password + "\n", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        smtp_service_reset();
        messages.clear();
        g_password_asked = 0;
        g_password_typed = password;
        net_set_line_editor(answer_password);
        g_settings.tls_ca_file = server.value("TLS_CA_FILE");
        g_settings.smtp_tls = r.tls;
        g_app.netrc_path = dir.write(".netrc", r.netrc);
        g_app.smtp_state = service_state::network;
        // Called directly, not through open, because the address may carry a prefix and because
        // one initialisation must serve both mails of the row.
        ASSERT_EQ(smtp_init(r.address), result::ok);
        for (int i = 0; i < 2; ++i) {
            const std::string to = unique("secure");
            const std::string mail = dir.write("mail", "To: " + to + "\nSubject: secure\n\nbody\n");
            ASSERT_EQ(smtp_open(), result::ok) << all_messages();
            // With STARTTLS the connection is still plain here and is upgraded during the send;
            // with the smtps prefix it is encrypted from the start. The check after the send
            // therefore expects a secure stream in both cases.
            EXPECT_EQ(g_smtp_service.stream.is_secure(), r.tls == tls_off);  // SMTPS at once
            ASSERT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::ok) << all_messages();
            EXPECT_TRUE(g_smtp_service.stream.is_secure());
            EXPECT_EQ(smtp_quit(), result::ok);
            const auto stored = server.messages_to(to);
            ASSERT_EQ(stored.size(), 1u);
            const auto& envelope = stored[0].envelope;
            EXPECT_NE(std::find(envelope.begin(), envelope.end(), "TLS yes"), envelope.end());
            EXPECT_NE(std::find(envelope.begin(), envelope.end(), "AUTH " + user), envelope.end());
            EXPECT_EQ(stored[0].text, test::crlf("To: " + to + "\nSubject: secure\n\nbody\n"));
        }
        EXPECT_EQ(g_password_asked, r.asked);
        // No message of the row may contain the password, whether it came from .netrc or was
        // typed.
        for (const auto& m : messages)
            EXPECT_EQ(m.find(password), std::string::npos) << m;
    }
}

// A wrong password, STARTTLS asked of a server without it, a login wanted without TLS, a
// certificate for another name: the reason is shown (never the password), kept for the
// message that says the mail is not sent (the failure), and the mail is not sent.
TEST_F(smtp, no_mail_without_the_tls_and_login_asked_for) {
    QAVEL_NEED_SMTP();
    const auto& server = test::smtp_server::get();
    const std::string user = server.value("SMTP_AUTH_USER");
    struct row {
        const char* note;
        std::string port_key;
        int tls;
        const char* message;
        // The last two members have defaults, so a row can leave them out; only the certificate
        // row gives both.
        const char* host = "127.0.0.1";
        const char* failure = nullptr;  // the start of it
    };
    const row rows[] = {
        {"wrong password", "SMTP_SUBMISSION_PORT", tls_starttls,
         "E:SMTP authentication failed. 535 5.7.8 Authentication credentials invalid"},
        {"STARTTLS asked of a plain server", "SMTP_PORT", tls_starttls,
         "E:SMTP server refused STARTTLS; the mail is not sent in plain text. 454 "},
        {"a login wanted on plain text", "SMTP_SUBMISSION_PORT", tls_off,
         "E:SMTP error at MAIL command."},
        // The certificate is for 127.0.0.1 only.
        {"a certificate for another name", "SMTP_SUBMISSION_PORT", tls_starttls,
         "E:SMTP server certificate for \"localhost\" refused:", "localhost",
         "SMTP certificate refused: hostname mismatch (the certificate is for 127.0.0.1)."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        smtp_service_reset();
        messages.clear();
        g_settings.tls_ca_file = server.value("TLS_CA_FILE");
        g_settings.smtp_tls = r.tls;
        g_app.netrc_path = dir.write(".netrc", "default login " + user + " password wrong-one\n");
        const std::string to = unique("refused");
        const std::string mail = dir.write("mail", "To: " + to + "\n\nbody\n");
        // Opening succeeds in every row, even with settings that cannot work, since STARTTLS and
        // the login belong to the send.
        ASSERT_EQ(open(server.port(r.port_key.c_str()), r.host), result::ok) << all_messages();
        EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
        const bool found = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.rfind(r.message, 0) == 0;
        });
        EXPECT_TRUE(found) << all_messages();
        // A null pointer means that the row makes no claim about the stored reason.
        if (r.failure) {
            EXPECT_EQ(g_smtp_service.failure, r.failure);
        }
        for (const auto& m : messages)
            EXPECT_EQ(m.find("wrong-one"), std::string::npos) << m;
        (void)smtp_quit();
        // The recipient is unique to this row, so an empty result shows that this very mail was
        // not delivered.
        EXPECT_TRUE(server.messages_to(to).empty());
    }

    // A server that offers AUTH and wants it, all in plain text: no password goes out.
    test::fault_server plain([](test::peer& p) {
        p.send("220 scripted\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line.rfind("EHLO ", 0) == 0) {
                // The hyphen after 250 announces another line and the space marks the last one.
                // Offering AUTH here gives the client every opportunity to log in.
                p.send("250-scripted\r\n250 AUTH PLAIN LOGIN\r\n");
            } else if (line.rfind("MAIL ", 0) == 0) {
                // Refusing MAIL until there is a login is what puts the client to the choice
                // between sending the password in plain text and giving up.
                p.send("530 5.7.0 Authentication required\r\n");
            } else if (line == "QUIT") {
                p.send("221 bye\r\n");
                return;
            } else {
                p.send("250 ok\r\n");
            }
        }
    });
    smtp_service_reset();
    messages.clear();
    g_settings.smtp_tls = tls_off;
    const std::string mail = dir.write("mail", "To: a@example.org\n\nbody\n");
    ASSERT_EQ(open(plain.port()), result::ok);
    EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
    EXPECT_TRUE(has_message("E:SMTP server asks for a login without TLS; none sent (see smtp_tls)."))
        << all_messages();
    EXPECT_EQ(smtp_quit(), result::ok);
    for (const std::string& line : plain.received())
        EXPECT_EQ(line.rfind("AUTH", 0), std::string::npos) << line;
}

// Scripted faults ----------------------------------------------------------------------

TEST_F(smtp, bad_greetings_and_lost_connections_make_the_service_dead) {
    // Unlike a refused recipient, a failed greeting marks the whole service dead. In the first row
    // the code of the final line, 554, decides, although the line before it began with 220.
    struct row {
        const char* note;
        std::string greeting;
        std::vector<std::string> errors;
    } rows[] = {
        {"final code not 220", "220-first line\r\n554 no service here\r\n",
         {"E:Unexpected SMTP reply in connect sequence.", "E:554 no service here"}},
        {"connection closed inside the greeting", "220-first line\r\n",
         {"E:SMTP connection closed."}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        smtp_service_reset();
        // The script sends its greeting and returns, which ends the connection; in the second row
        // the client is still waiting for the line that would finish the reply.
        test::fault_server server([&](test::peer& p) { p.send(r.greeting); });
        EXPECT_EQ(open(server.port()), result::connection);
        for (const std::string& e : r.errors)
            EXPECT_TRUE(has_message(e)) << all_messages();
        EXPECT_EQ(g_app.smtp_state, service_state::dead);
        EXPECT_FALSE(g_smtp_service.stream.is_open());
        // Later sends are refused at once.
        EXPECT_EQ(smtp_open(), result::unavailable);
    }
}

TEST_F(smtp, connection_dropped_after_data_fails_the_send) {
    const std::string mail = dir.write("mail", "To: a@example.org\n\nbody\n");
    test::fault_server server([](test::peer& p) {
        p.send("220 scripted\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "DATA") {
                p.send("354 go ahead\r\n");
                // Takes in the message up to the closing dot before leaving, so the client loses
                // the connection while waiting for the verdict, not while writing the body.
                p.read_until(".");
                return;  // gone without a word
            }
            p.send("250 ok\r\n");
        }
    });
    ASSERT_EQ(open(server.port()), result::ok);
    EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
    EXPECT_TRUE(has_message("E:SMTP error at . command.")) << all_messages();
    EXPECT_FALSE(g_smtp_service.stream.is_open());
    // The failed send has already closed the stream, so there is no session left to end politely.
    EXPECT_EQ(smtp_quit(), result::connection);
    const auto lines = server.received();
    EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
    EXPECT_EQ(lines[1], "MAIL FROM:<taro@example.jp>");
    EXPECT_EQ(lines[2], "RCPT TO:<a@example.org>");
}

// The local transfer program ------------------------------------------------------------

TEST_F(smtp, transfer_program_gets_the_file_unchanged_and_its_output_is_discarded) {
    const std::string copy = dir.path() + "/received";
    // The network path drops the Bcc header; here the program must receive it, and the lone dot,
    // exactly as they stand in the file.
    const std::string text = "To: a@example.org\nBcc: secret@example.org\n\n.\nbody\n";
    const std::string mail = dir.write("mail", text);
    g_app.smtp_state = service_state::local;
    // tee copies its input and writes it again to its output, which must go nowhere.
    g_app.mail_transfer_command = "tee '" + copy + "'";
    ASSERT_EQ(smtp_init(""), result::ok);
    ASSERT_EQ(smtp_open(), result::ok);
    EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::ok) << all_messages();
    EXPECT_EQ(smtp_quit(), result::ok);
    EXPECT_EQ(test::read_file(copy), text);

    // Reading all the input first makes the exit status the only failure; a program that quit
    // early could break the pipe during the write instead. The new command takes effect without
    // another smtp_init.
    g_app.mail_transfer_command = "cat > /dev/null; exit 3";
    EXPECT_EQ(smtp_send_mail(mail, "example.jp", "taro"), result::connection);
    EXPECT_TRUE(has_message("E:Send command failed (exit status 3).")) << all_messages();
    // With a local transfer program there is no SMTP dialogue, so a raw command is rejected as not
    // applicable.
    EXPECT_EQ(smtp_send("NOOP"), result::not_applicable);
    EXPECT_TRUE(has_message("E:MTAP write does not need."));
}

// A termination that came before the hand-over ends the program before the transfer
// program starts, not after it has sent the mail (the child process stands for the program).
TEST_F(smtp, termination_before_the_transfer_program_starts_it_not) {
    const std::string started = dir.path() + "/started";
    const std::string mail = dir.write("mail", "To: a@example.org\n\nbody\n");
    g_app.smtp_state = service_state::local;
    // Creates the marker before reading any input, so even a program that was started and received
    // nothing would leave a trace.
    g_app.mail_transfer_command = "touch '" + started + "'; cat";
    ASSERT_EQ(smtp_init(""), result::ok);
    // Empties the output buffers before the fork; otherwise the child would inherit pending text
    // and could print it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Installed in the child only, so the test program keeps its own signal handling.
        termination_handler_install();
        ::raise(SIGTERM);  // recorded, acted on at the next safe point
        (void)smtp_send_mail(mail, "example.jp", "taro");
        // Reached only if the send returned. Status 0 would thus show that the pending termination
        // was not acted on, while the parent expects 1.
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED rules out death by the signal itself: the child must have ended through its own
    // orderly exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // A nonzero result means that the marker does not exist. The check comes after waitpid, when
    // the child can no longer create it.
    EXPECT_NE(::access(started.c_str(), F_OK), 0);
}

TEST_F(smtp, missing_transfer_program_makes_the_service_dead) {
    g_app.smtp_state = service_state::local;
    // The path lies inside this test's own directory, so no installed program can be found there
    // by accident.
    g_app.mail_transfer_command = dir.path() + "/no-such-sendmail -t -i";
    // The missing program is noticed at initialisation, before there is any mail to lose, and the
    // later smtp_open is turned away because the state is already dead.
    EXPECT_EQ(smtp_init(""), result::connection);
    EXPECT_TRUE(has_message("E:Can't stat MTA program file."));
    EXPECT_EQ(g_app.smtp_state, service_state::dead);
    EXPECT_EQ(smtp_open(), result::unavailable);
    EXPECT_STREQ(mail_send_mode_name(g_app.smtp_state), "DEAD");
}

}  // namespace
}  // namespace qavel
