// The POP3 client against the real Dovecot, and against scripted servers for the faults.
#include "net/pop3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/temp_file.h"
#include "dovecot_support.h"
#include "fault_server.h"
#include "net_test_support.h"

namespace qavel::test {
namespace {

const char* k_old_folder =
    "From old@example.com Mon Dec  7 10:00:00 2026\nFrom: old@example.com\nSubject: old\n"
    "Status: RO\n\nAn old message.\n";

class pop3_test : public net_test {
  protected:
    void SetUp() override {
        net_test::SetUp();
        pop3_reset();
        temp_file_table_reset();
        g_settings.tmp_dir = dir.path();
        g_settings.jst_mode = false;  // separator dates as the Date headers give them
        g_app.pop3_state = service_state::network;
        // The ids of mail left on the server go beside the test's folder: in the home
        // directory they were shared with every other run of these tests on the machine, and
        // one run's ids made another's messages look taken in before.
        g_app.dot_dir = dir.path();
        folder = dir.write("mbox", k_old_folder);
    }
    void TearDown() override {
        pop3_reset();
        temp_file_table_reset();
        net_test::TearDown();
    }
    void use_server(int port, const std::string& netrc) {
        g_app.netrc_path = dir.write(".netrc", netrc);
        ASSERT_EQ(pop3_init("127.0.0.1:" + std::to_string(port)), result::ok);
    }
    temp_dir dir;
    std::string folder;
};

// --- against Dovecot ----------------------------------------------------------------------

class pop3_dovecot : public pop3_test {
  protected:
    void SetUp() override {
        pop3_test::SetUp();
        if (!dovecot_server::get().available())
            return;
        user = std::string("t-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        password = dovecot_server::get().value("POP3_PASSWORD");
    }
    const dovecot_server& dovecot() const { return dovecot_server::get(); }
    std::string user;
    std::string password;
};

TEST_F(pop3_dovecot, incorporates_the_seed_mailbox_exactly_and_deletes_it) {
    QAVEL_NEED_DOVECOT();
    dovecot().fill(user, dovecot().seed_messages());
    use_server(dovecot().port(), "default login " + user + " password " + password + "\n");
    const std::string expected = read_file(dovecot().seed_dir() + "/expected.mbox");
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 8) << all_messages();
    // The old folder text stays first, untouched; what follows is the independently worked
    // out text of the eight messages (JIS, multipart, From and dot lines, no Date, a 1 MB
    // mail with a 5000-byte line, an empty body).
    const std::string text = read_file(folder);
    EXPECT_EQ(text.substr(0, std::string(k_old_folder).size()), k_old_folder);
    const bool same = text.substr(std::string(k_old_folder).size()) == expected;
    EXPECT_TRUE(same) << "folder differs from expected.mbox";
    if (!same)
        std::ofstream("/tmp/qavel-pop3-folder.txt", std::ios::binary) << text;
    EXPECT_EQ(dovecot().stored(user), 0) << "pop3_del_mode on deletes what was taken in";
    EXPECT_EQ(pop3_check(true), result::no_such);
    // Nothing of the header spool or the staging file is left behind.
    EXPECT_TRUE(read_file(dir.path() + "/qavel_PI." + std::to_string(::getpid())).empty());
}

TEST_F(pop3_dovecot, keeps_mail_with_delete_mode_off_and_asks_the_password_once) {
    QAVEL_NEED_DOVECOT();
    dovecot().fill(user, {dovecot().seed_messages()[0], dovecot().seed_messages()[1]});
    use_server(dovecot().port(), "default login " + user + "\n");
    static int asked = 0;
    static std::string given;
    asked = 0;
    given = password;
    net_set_line_editor([](const char*, const char* english, std::string& text, int) {
        if (std::string(english).find("password") != std::string::npos) {
            ++asked;
            text = given;
        }
        return !text.empty();  // the user name offered stays as it is
    });
    g_settings.pop3_del_mode = false;

    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 2) << all_messages();
    // The second time the two are known by their ids and left where they are.
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 0) << all_messages();
    EXPECT_EQ(asked, 1) << "the password is asked once and kept for the run";
    EXPECT_EQ(dovecot().stored(user), 2);
    const std::string text = read_file(folder);
    size_t separators = 0;
    for (size_t at = text.find("\nFrom "); at != std::string::npos; at = text.find("\nFrom ", at + 1))
        ++separators;
    EXPECT_EQ(separators, 2u);
}

// Leave-on-server: each message is taken in once, a new one is news, and turning deletion
// on later deletes everything taken in, old and new, and forgets the ids.
TEST_F(pop3_dovecot, leave_on_server_takes_each_message_once) {
    QAVEL_NEED_DOVECOT();
    const auto seed = dovecot().seed_messages();
    dovecot().fill(user, {seed[0], seed[1]});
    use_server(dovecot().port(), "default login " + user + " password " + password + "\n");
    g_app.dot_dir = dir.path();
    g_settings.pop3_del_mode = false;
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 2) << all_messages();
    EXPECT_EQ(mail_incorporate(folder, nullptr, false), 0) << all_messages();
    EXPECT_EQ(pop3_check(true), result::no_such) << "mail left on the server is not new";
    dovecot().add(user, seed[3]);
    EXPECT_EQ(pop3_check(true), result::ok);
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 1) << all_messages();
    EXPECT_EQ(dovecot().stored(user), 3);

    const std::string text = read_file(folder).substr(std::string(k_old_folder).size());
    const size_t plain = text.find("Subject: Plain English mail\n");
    const size_t japanese = text.find("Subject: =?ISO-2022-JP?");
    const size_t from_lines = text.find("Subject: From lines in the body\n");
    ASSERT_NE(from_lines, std::string::npos);
    EXPECT_LT(plain, japanese);
    EXPECT_LT(japanese, from_lines);
    EXPECT_EQ(text.find("Subject: Plain English mail\n", plain + 1), std::string::npos);

    const std::string ids = dir.path() + "/.qavel_uidl";
    struct stat st {};
    ASSERT_EQ(::stat(ids.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string kept = read_file(ids);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 3);

    g_settings.pop3_del_mode = true;
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 0) << all_messages();
    EXPECT_EQ(dovecot().stored(user), 0);
    EXPECT_EQ(read_file(ids), "");
}

TEST_F(pop3_dovecot, wrong_password_changes_nothing) {
    QAVEL_NEED_DOVECOT();
    dovecot().fill(user, {dovecot().seed_messages()[0]});
    use_server(dovecot().port(), "default login " + user + " password not-it\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), -1);
    EXPECT_TRUE(has_message("E:POP3 error at PASS command.")) << all_messages();
    EXPECT_EQ(read_file(folder), k_old_folder);
    EXPECT_EQ(dovecot().stored(user), 1);
}

TEST_F(pop3_dovecot, new_mail_check_sees_mail_arrive) {
    QAVEL_NEED_DOVECOT();
    dovecot().fill(user, {});
    use_server(dovecot().port(), "default login " + user + " password " + password + "\n");
    EXPECT_EQ(pop3_check(true), result::no_such);
    dovecot().fill(user, {dovecot().seed_messages()[0]});
    EXPECT_EQ(pop3_check(true), result::ok);
    EXPECT_EQ(g_app.pop3_state, service_state::network);
}

// Dovecot logs every login with ", TLS" when the connection was protected: the server's word
// that the upgrade happened, not the client's.
bool dovecot_logged_tls_login(const std::string& user) {
    std::ifstream log(dovecot_server::get().value("POP3_DIR") + "/log/dovecot.log");
    std::string line;
    bool found = false;
    while (std::getline(log, line)) {
        if (line.find("Login: user=<" + user + ">") != std::string::npos)
            found = line.find(", TLS") != std::string::npos;
    }
    return found;
}

TEST_F(pop3_dovecot, pop3s_and_stls_fetch_mail_over_tls) {
    QAVEL_NEED_DOVECOT();
    struct row {
        const char* note;
        bool prefix;  // "pop3s://" on the POP3S port, else pop3_tls starttls on the POP3 port
    };
    for (const row& r : {row{"pop3s", true}, row{"stls", false}}) {
        SCOPED_TRACE(r.note);
        const std::string name = user + "-" + r.note;
        dovecot().fill(name, {dovecot().seed_messages()[0], dovecot().seed_messages()[1]});
        pop3_reset();
        g_app.pop3_state = service_state::network;
        g_app.netrc_path =
            dir.write(".netrc", "default login " + name + " password " + password + "\n");
        g_settings.tls_ca_file = dovecot().value("TLS_CA_FILE");
        g_settings.pop3_tls = r.prefix ? tls_off : tls_starttls;
        const std::string server =
            r.prefix ? "pop3s://127.0.0.1:" + dovecot().value("POP3S_PORT")
                     : "127.0.0.1:" + std::to_string(dovecot().port());
        ASSERT_EQ(pop3_init(server), result::ok);
        EXPECT_EQ(g_app.pop3_tls, r.prefix ? tls_on : tls_starttls);
        ASSERT_EQ(pop3_open(), result::ok) << all_messages();
        EXPECT_TRUE(g_pop3.stream.is_secure());
        (void)pop3_quit();
        const size_t before = read_file(folder).size();
        EXPECT_EQ(mail_incorporate(folder, nullptr, true), 2) << all_messages();
        EXPECT_NE(read_file(folder).find("Subject: Plain English mail", before),
                  std::string::npos);
        EXPECT_EQ(dovecot().stored(name), 0);
        EXPECT_TRUE(dovecot_logged_tls_login(name));
    }
}

// --- scripted faults ----------------------------------------------------------------------

// A POP3 server that logs anyone in and answers RETR n from the table; a reply of "DROP"
// ends the connection there.
fault_server::script mailbox_script(std::map<int, std::string> messages, std::string greeting) {
    return [messages, greeting](peer& p) {
        p.send(greeting + "\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line.rfind("RETR ", 0) == 0) {
                auto it = messages.find(std::atoi(line.c_str() + 5));
                if (it == messages.end()) {
                    p.send("-ERR no such message\r\n");
                } else if (it->second.rfind("DROP", 0) == 0) {
                    p.send("+OK\r\n" + it->second.substr(4));
                    return;
                } else {
                    p.send("+OK\r\n" + it->second);
                }
            } else if (line == "STAT") {
                p.send("+OK " + std::to_string(messages.size()) + " 100\r\n");
            } else if (line == "QUIT") {
                p.send("+OK bye\r\n");
                return;
            } else {
                p.send("+OK\r\n");
            }
        }
    };
}

bool sent_dele(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        if (l.rfind("DELE", 0) == 0)
            return true;
    }
    return false;
}

TEST_F(pop3_test, faults_in_the_middle_leave_folder_and_server_alone) {
    struct row {
        const char* note;
        std::string second;
        const char* message;
    };
    const std::string first = "From: a@example.com\r\nSubject: one\r\n\r\nbody one\r\n.\r\n";
    const std::vector<row> rows = {
        {"connection lost inside the second message",
         "DROPFrom: b@example.com\r\nSubject: two\r\n\r\nhalf a bo", nullptr},
        {"connection lost inside its header", "DROPFrom: b@exa", nullptr},
        {"RETR refused", "", "E:POP3 error at RETR command."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        std::map<int, std::string> box{{1, first}, {2, r.second}};
        if (r.second.empty()) {
            box.erase(2);
            box[3] = first;  // STAT says 2; RETR 2 fails
        }
        fault_server server(mailbox_script(box, "+OK ready"));
        pop3_reset();
        g_app.pop3_state = service_state::network;
        use_server(server.port(), "default login u password p\n");
        messages.clear();
        EXPECT_EQ(mail_incorporate(folder, nullptr, true), -1);
        EXPECT_EQ(read_file(folder), k_old_folder);
        EXPECT_FALSE(sent_dele(server.received()));
        if (r.message) {
            EXPECT_TRUE(has_message(r.message)) << all_messages();
        }
        // Nothing failed to be saved: said after the server's failure, this took the place of
        // its reason (the interrupt key's "Aborted." among them).
        EXPECT_FALSE(has_message("E:Can't save new UCB-mail folder file.")) << all_messages();
    }
}

// Another user can plant files under names made of the message's number and the process
// number: the mail is taken in all the same, and nothing is written through them.
TEST_F(pop3_test, planted_spool_names_do_not_stop_the_mail) {
    const std::string target = dir.write("target", "keep\n");
    for (int n = 0; n < 3; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/pop3_%03d.%d", n, static_cast<int>(::getpid()));
        ASSERT_EQ(::symlink(target.c_str(), (dir.path() + name).c_str()), 0);
    }
    fault_server server(mailbox_script({{1, "From: a@example.com\r\nSubject: one\r\n\r\n1\r\n.\r\n"},
                                        {2, "From: b@example.com\r\nSubject: two\r\n\r\n2\r\n.\r\n"}},
                                       "+OK ready"));
    use_server(server.port(), "default login u password p\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 2) << all_messages();
    EXPECT_NE(read_file(folder).find("Subject: two\n\n2\n"), std::string::npos);
    EXPECT_EQ(read_file(target), "keep\n");
}

// -P takes IPv6 addresses as -D does: bracketed with a port, and bare without one.
TEST_F(pop3_test, init_takes_ipv6_addresses) {
    ASSERT_EQ(pop3_init("::1"), result::ok);
    EXPECT_EQ(g_pop3.given_name, "::1");
    EXPECT_EQ(g_pop3.port, 0);

    fault_server server(mailbox_script({}, "+OK v6 ready"), true);
    if (server.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    pop3_reset();
    g_app.pop3_state = service_state::network;
    ASSERT_EQ(pop3_init("[::1]:" + std::to_string(server.port())), result::ok);
    EXPECT_EQ(g_pop3.given_name, "::1");
    EXPECT_EQ(g_pop3.port, server.port());
    g_app.netrc_path = dir.write(".netrc", "default login u password p\n");
    EXPECT_EQ(pop3_check(true), result::no_such) << all_messages();
}

TEST_F(pop3_test, a_header_that_ends_the_message_and_an_empty_body_close_cleanly) {
    fault_server server(mailbox_script(
        {{1, "From: a@example.com\r\nSubject: no body at all\r\n.\r\n"},
         {2, "From: Some One <c@example.com>\r\nDate: Tue, 1 Dec 2026 01:02:03 +0000\r\n"
             "\r\n.\r\n"},
         {3, "From: d@example.com\r\n\r\n..\r\nFrom me\r\n.\r\n"}},
        "+OK ready"));
    use_server(server.port(), "default login u password p\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 3) << all_messages();
    EXPECT_EQ(read_file(folder),
              std::string(k_old_folder) +
                  "From a@example.com ??? ???  0 00:00:00    0\n"
                  "From: a@example.com\nSubject: no body at all\n\n"
                  "From c@example.com Tue Dec  1 01:02:03 2026\n"
                  "From: Some One <c@example.com>\nDate: Tue, 1 Dec 2026 01:02:03 +0000\n\n"
                  "From d@example.com ??? ???  0 00:00:00    0\nFrom: d@example.com\n\n"
                  ".\n>From me\n");
    const std::vector<std::string> sent = server.received();
    const std::vector<std::string> tail(sent.end() - 4, sent.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"DELE 1", "DELE 2", "DELE 3", "QUIT"}));
}

// A STAT count no mailbox has must not make the client try to hold a list of that size.
TEST_F(pop3_test, an_absurd_message_count_is_bounded) {
    fault_server server([](peer& p) {
        p.send("+OK ready\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "STAT") {
                p.send("+OK 1000000000 0\r\n");
            } else if (line == "RETR 1") {
                p.send("+OK\r\nFrom: a@example.com\r\n\r\nhello\r\n.\r\n");
            } else if (line.rfind("RETR ", 0) == 0) {
                p.send("-ERR no such message\r\n");
            } else if (line == "QUIT") {
                p.send("+OK bye\r\n");
                return;
            } else {
                p.send("+OK\r\n");
            }
        }
    });
    use_server(server.port(), "default login u password p\n");
    messages.clear();
    EXPECT_EQ(pop3_check(true), result::ok);
    EXPECT_TRUE(has_message("W:POP3 server reports 1000000000 messages; the first 1000000 are taken."))
        << all_messages();
    pop3_reset();
    g_app.pop3_state = service_state::network;
    use_server(server.port(), "default login u password p\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), -1);
    EXPECT_EQ(read_file(folder), k_old_folder);
    EXPECT_FALSE(sent_dele(server.received()));
}

// The headings' check: no connecting notice at every heading, and after a refused login no
// more asking and failing at the server (a ban on many servers) until a login succeeds.
TEST_F(pop3_test, the_headings_check_is_quiet_and_gives_up_after_a_refused_login) {
    fault_server server([](peer& p) {
        p.send("+OK ready\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "PASS bad") {
                p.send("-ERR [AUTH] Authentication failed.\r\n");
            } else if (line == "STAT") {
                p.send("+OK 1 100\r\n");
            } else if (line == "RETR 1") {
                p.send("+OK\r\nFrom: a@example.com\r\n\r\nhello\r\n.\r\n");
            } else if (line == "QUIT") {
                p.send("+OK bye\r\n");
                return;
            } else {
                p.send("+OK\r\n");
            }
        }
    });
    // The PASS lines of the first connections (each handled to its end).
    auto logins = [&server](int connections) {
        const std::vector<std::string> sent = server.received(connections);
        return std::count_if(sent.begin(), sent.end(),
                             [](const std::string& l) { return l.rfind("PASS ", 0) == 0; });
    };
    use_server(server.port(), "default login u password good\n");
    EXPECT_EQ(pop3_mail_probe(), static_cast<int>(result::ok));
    EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("Trying to connect") != std::string::npos;
    })) << all_messages();
    EXPECT_EQ(server_timeout(), 5000) << "the test's own time-out is back";

    pop3_reset();
    g_app.pop3_state = service_state::network;
    use_server(server.port(), "default login u password bad\n");
    EXPECT_EQ(pop3_mail_probe(), static_cast<int>(result::unexpected_reply));
    EXPECT_TRUE(has_message("E:POP3 error at PASS command.")) << all_messages();
    messages.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(pop3_mail_probe(), static_cast<int>(result::ok));
    EXPECT_EQ(logins(2), 2) << "one refused login, not one per heading";
    EXPECT_TRUE(messages.empty()) << all_messages();
    EXPECT_EQ(g_app.pop3_state, service_state::network) << "I still takes mail in";

    // A login that succeeds (the right password now) brings the check back.
    g_app.netrc_path = dir.write(".netrc", "default login u password good\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), 1) << all_messages();
    EXPECT_EQ(pop3_mail_probe(), static_cast<int>(result::ok));
    EXPECT_EQ(logins(4), 4);
}

TEST_F(pop3_test, rpop_sends_the_user_name_twice) {
    g_settings.rpop_mode = true;
    fault_server server(mailbox_script({}, "+OK ready"));
    use_server(server.port(), "default login someone\n");
    EXPECT_EQ(pop3_check(true), result::no_such) << all_messages();
    const std::vector<std::string> sent = server.received();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "USER someone");
    EXPECT_EQ(sent[1], "RPOP someone");
}

// STLS asked for and refused, or a certificate the system store does not know: the message,
// a dead service, and never a user name or password in plain text.
TEST_F(pop3_test, stls_refused_sends_no_credentials) {
    fault_server server([](peer& p) {
        p.send("+OK plain only\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "QUIT") {
                p.send("+OK bye\r\n");
                return;
            }
            p.send("-ERR unknown command\r\n");
        }
    });
    g_settings.pop3_tls = tls_starttls;
    use_server(server.port(), "default login u password secret-p\n");
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), -1);
    EXPECT_TRUE(has_message("E:POP3 server refused STLS; not fetching mail in plain text."))
        << all_messages();
    EXPECT_EQ(g_app.pop3_state, service_state::dead);
    EXPECT_EQ(server.received(), (std::vector<std::string>{"STLS", "QUIT"}));
    EXPECT_EQ(read_file(folder), k_old_folder);
}

TEST_F(pop3_test, a_refusing_greeting_makes_the_service_dead) {
    fault_server server(mailbox_script({}, "-ERR go away"));
    use_server(server.port(), "default login u password p\n");
    EXPECT_EQ(pop3_open(), result::connection);
    EXPECT_TRUE(has_message("E:POP3 error at connect sequence.")) << all_messages();
    EXPECT_EQ(g_app.pop3_state, service_state::dead);
    EXPECT_EQ(pop3_check(true), result::unavailable);
    messages.clear();
    EXPECT_EQ(mail_incorporate(folder, nullptr, true), -1);
    EXPECT_TRUE(has_message("E:The mail fetching service is not available.")) << all_messages();
    // The spool form is refused, and the folder left alone.
    g_app.pop3_state = service_state::network;
    const std::string spool = "/var/mail/x";
    EXPECT_EQ(mail_incorporate(folder, &spool, false), -1);
    EXPECT_TRUE(has_message("E:MSPL mode unsupported.")) << all_messages();
    EXPECT_EQ(g_app.pop3_state, service_state::network);
    EXPECT_EQ(read_file(folder), k_old_folder);
}

}  // namespace
}  // namespace qavel::test
