// TLS, capabilities and compression of the NNTP client against the private INN2 server
// (NNTPS, STARTTLS and COMPRESS DEFLATE, with throw-away certificates), and the refusals
// that only a scripted server shows.
#include <algorithm>
#include <chrono>
#include <thread>

#include <zlib.h>

#include "fault_server.h"
#include "net/nntp.h"
#include "net_test_support.h"
#include "screen/title.h"

namespace qavel {
namespace {

using test::fault_server;
using test::peer;

class nntp_tls : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        QAVEL_NEED_INN();
        g_settings.tls_ca_file = inn().value("TLS_CA_FILE");
        g_news_service.groups = {[this] { groups.clear(); },
                                 [this](std::string_view line) {
                                     groups.emplace_back(line);
                                     return result::ok;
                                 },
                                 [] {}};
    }
    static const test::inn_server& inn() { return test::inn_server::get(); }
    result open(const std::string& server) {
        g_app.news_state = service_state::network;
        result r = nntp_init(server);
        return r == result::ok ? nntp_open() : r;
    }
    std::string port(const char* key) { return std::to_string(inn().port(key)); }
    std::string article_text(const std::string& article) {
        result r = result::ok;
        std::string text = test::nntp_article_text(article, r);
        return r == result::ok ? text : "failed";
    }
    std::vector<std::string> groups;
};

TEST_F(nntp_tls, nntps_with_authinfo_reads_news) {
    test::temp_dir dir;
    g_app.netrc_path = dir.write(".netrc", "default login " + inn().value("NNTP_AUTH_USER") +
                                               " password " + inn().value("NNTP_AUTH_PASSWORD") +
                                               "\n");
    // The prefix alone asks for TLS from the first byte, whatever nntp_tls says.
    ASSERT_EQ(open("nntps://127.0.0.1:" + port("NNTPS_PORT")), result::ok) << all_messages();
    EXPECT_EQ(g_app.news_tls, tls_on);
    EXPECT_TRUE(g_news_service.stream.is_secure());
    EXPECT_TRUE(g_news_service.capabilities.known);
    // The server takes no login once compression is on: it offers logins, .netrc holds
    // one, so the login comes first.
    EXPECT_EQ(g_news_service.auth_user, inn().value("NNTP_AUTH_USER"));
    EXPECT_NE(g_news_service.stream.compression, nullptr);
    ASSERT_EQ(nntp_group("qavel.test.english"), result::ok) << all_messages();
    EXPECT_NE(article_text("1").find("Subject: English article 1\n"), std::string::npos);
    ASSERT_EQ(nntp_list_active(), result::ok);
    EXPECT_GE(groups.size(), 8u);
    EXPECT_EQ(nntp_quit(), result::ok);
    // No password in any message.
    for (const auto& m : messages)
        EXPECT_EQ(m.find(inn().value("NNTP_AUTH_PASSWORD")), std::string::npos) << m;
}

TEST_F(nntp_tls, starttls_then_compression_on_the_plain_port) {
    g_settings.nntp_tls = tls_starttls;
    ASSERT_EQ(open("127.0.0.1:" + port("NNTP_PORT")), result::ok) << all_messages();
    EXPECT_TRUE(g_news_service.stream.is_secure());
    EXPECT_NE(g_news_service.stream.compression, nullptr);
    EXPECT_TRUE(g_news_service.posting_allowed);
    ASSERT_EQ(nntp_list_active(), result::ok);
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [](const std::string& l) {
        return l.rfind("qavel.test.large ", 0) == 0;
    }));
    ASSERT_EQ(nntp_group("qavel.test.large"), result::ok);
    EXPECT_TRUE(g_settings.xover_mode);
    result r = result::ok;
    const std::vector<std::string> lines = test::nntp_xover_lines(1, 3000, r);
    ASSERT_EQ(r, result::ok);
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines[2999].substr(0, lines[2999].find('\t')), "3000");
    EXPECT_NE(lines[2999].find("\tLarge group article 3000\t"), std::string::npos);
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(nntp_tls, plain_port_compresses_without_tls) {
    ASSERT_EQ(open("127.0.0.1:" + port("NNTP_PORT")), result::ok) << all_messages();
    EXPECT_FALSE(g_news_service.stream.is_secure());
    EXPECT_NE(g_news_service.stream.compression, nullptr);
    ASSERT_EQ(nntp_group("qavel.test.english"), result::ok);
    EXPECT_NE(article_text("<english-3@qavel.test>").find("\n..Two dots begin this line.\n"),
              std::string::npos);
    EXPECT_EQ(nntp_quit(), result::ok);
    // Turned off, the same server is read uncompressed.
    g_settings.nntp_compress = false;
    ASSERT_EQ(open("127.0.0.1:" + port("NNTP_PORT")), result::ok) << all_messages();
    EXPECT_EQ(g_news_service.stream.compression, nullptr);
    ASSERT_EQ(nntp_group("qavel.test.english"), result::ok);
    EXPECT_NE(article_text("<english-3@qavel.test>").find("\n..Two dots begin this line.\n"),
              std::string::npos);
    EXPECT_EQ(nntp_quit(), result::ok);
}

// A certificate that does not fit is refused with the name and the reason, and the service
// is dead: nothing goes on in plain text.
TEST_F(nntp_tls, certificates_are_checked_by_name_and_issuer) {
    struct row {
        const char* note;
        const char* host;
        std::string ca_file;
        bool verify;
        const char* message;  // empty: the connection works
    };
    const row rows[] = {
        {"the test CA, the certified address", "127.0.0.1", inn().value("TLS_CA_FILE"), true, ""},
        {"the system store does not know the test CA", "127.0.0.1", "", true,
         "E:NNTP server certificate for \"127.0.0.1\" refused:\nE:self-signed certificate in "
         "certificate chain."},
        {"another CA", "127.0.0.1", inn().value("TLS_OTHER_CA_FILE"), true,
         "E:NNTP server certificate for \"127.0.0.1\" refused:\nE:self-signed certificate in "
         "certificate chain."},
        {"a name the certificate is not for", "localhost", inn().value("TLS_CA_FILE"), true,
         "E:NNTP server certificate for \"localhost\" refused:\nE:hostname mismatch (the "
         "certificate is for 127.0.0.1)."},
        {"verification off takes any certificate", "localhost", "", false, ""},
        {"a CA file that is not there", "127.0.0.1", "/nonexistent/ca.pem", true,
         "E:NNTP TLS negotiation with \"127.0.0.1\" failed:\nE:the CA file "
         "\"/nonexistent/ca.pem\" cannot be read."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        messages.clear();
        g_settings.tls_ca_file = r.ca_file;
        g_settings.tls_verify = r.verify;
        g_settings.nntp_tls = tls_on;
        const result got = open(std::string(r.host) + ":" + port("NNTPS_PORT"));
        if (*r.message == '\0') {
            EXPECT_EQ(got, result::ok) << all_messages();
            EXPECT_TRUE(g_news_service.stream.is_secure());
            EXPECT_EQ(nntp_quit(), result::ok);
            continue;
        }
        EXPECT_EQ(got, result::connection);
        EXPECT_TRUE(has_messages(r.message)) << all_messages();
        EXPECT_TRUE(has_message(std::string("E:Can't connect NNTP server ") + r.host + "."));
        EXPECT_EQ(g_app.news_state, service_state::dead);
        EXPECT_FALSE(g_news_service.stream.is_open());
    }
}

// Reads one command and gives the answer; false when the client went.
bool answer(peer& p, const std::string& expected, const std::string& reply) {
    std::string line;
    if (!p.read_line(line) || line != expected)
        return false;
    p.send(reply);
    return true;
}

// STARTTLS asked for and not had: the message, a dead service, and nothing more than QUIT
// in plain text (no login, no command of the session).
TEST_F(nntp_tls, starttls_refused_or_tampered_ends_the_connection) {
    struct row {
        const char* note;
        std::string capabilities_reply;
        std::string starttls_reply;
        std::string later;  // sent once the client had time to start its handshake
        const char* message;
    };
    const row rows[] = {
        {"a plain server", "500 what?\r\n", "500 what?\r\n", "",
         "E:NNTP server refused STARTTLS; not reading news in plain text."},
        {"a server that wants a login first", "480 login first\r\n", "502 no\r\n", "",
         "E:NNTP server refused STARTTLS; not reading news in plain text."},
        {"INN that wants a login for MODE reader", "500 what?\r\n", "502 no\r\n", "",
         "E:NNTP server asks for a login before TLS; none sent."},
        // Text after the go-ahead would pass for protected text.
        {"text injected after the go-ahead", "500 what?\r\n",
         "382 go ahead\r\n281 you are logged in\r\n", "",
         "E:NNTP server sent text before the TLS negotiation; connection refused."},
        {"no TLS after the go-ahead", "500 what?\r\n", "382 go ahead\r\n",
         "500 this is no TLS\r\n",
         "E:NNTP TLS negotiation with \"127.0.0.1\" failed:\nE:wrong version number."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        messages.clear();
        const bool inn = std::string(r.note).rfind("INN", 0) == 0;
        fault_server server([&](peer& p) {
            p.send(inn ? "200 x InterNetNews NNRP server INN 2.7.1 ready\r\n"
                       : "200 plain news\r\n");
            if (!answer(p, "CAPABILITIES", r.capabilities_reply) ||
                (inn && !answer(p, "MODE reader", "480 login first\r\n")) ||
                !answer(p, "STARTTLS", r.starttls_reply))
                return;
            if (!r.later.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                p.send(r.later);
            }
            std::string line;
            while (p.read_line(line)) {
                if (line == "QUIT") {
                    p.send("205 bye\r\n");
                    return;
                }
            }
        });
        g_settings.nntp_tls = tls_starttls;
        g_app.netrc_path = "/nonexistent/.netrc";
        // INN's MODE reader reply is its connect reply: a 480 there ends the opening.
        EXPECT_EQ(open("127.0.0.1:" + std::to_string(server.port())),
                  inn ? result::unexpected_reply : result::connection);
        EXPECT_TRUE(has_messages(r.message)) << all_messages();
        EXPECT_EQ(g_app.news_state, service_state::dead);
        const auto got = server.received();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], "CAPABILITIES");
        EXPECT_EQ(got[1], inn ? "MODE reader" : "STARTTLS");
        for (size_t i = 2; i < got.size(); ++i) {
            // A refused handshake may leave binary bytes, never a command.
            EXPECT_TRUE(got[i] == "QUIT" || got[i].find("AUTHINFO") == std::string::npos)
                << got[i];
            EXPECT_EQ(got[i].find("GROUP"), std::string::npos);
            EXPECT_EQ(got[i].find("LIST"), std::string::npos);
        }
    }
}

// The server's half of a raw deflate stream (RFC 8054), made with zlib itself.
class deflater {
  public:
    deflater() { deflateInit2(&z_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~deflater() { deflateEnd(&z_); }
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;
    // The text compressed and flushed. After a full flush nothing later refers back to it,
    // so the same bytes may be sent again and again: each copy inflates to the text.
    std::string pack(const std::string& text, int flush = Z_SYNC_FLUSH) {
        std::string out;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        char block[65536];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(block);
            z_.avail_out = sizeof block;
            deflate(&z_, flush);
            out.append(block, sizeof block - z_.avail_out);
        } while (z_.avail_out == 0);
        return out;
    }

  private:
    z_stream z_{};
};

class nntp_compression : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        g_news_service.groups = {[this] { bytes = 0; },
                                 [this](std::string_view line) {
                                     bytes += line.size() + 2;
                                     return result::ok;
                                 },
                                 [] {}};
    }
    size_t bytes = 0;  // of the list lines handed over
};

// A server's compressed reply can inflate a thousandfold: the client stops taking it long
// before it has cost a memory's worth (the group list keeps every line), while a long and
// well-compressed honest list is read whole; a broken stream says so.
TEST_F(nntp_compression, inflation_is_bounded_and_breakage_named) {
    std::string unit;
    while (unit.size() < (1u << 20))
        unit += "fj.bomb 1 1 y\r\n";
    std::string honest;
    for (int i = 0; honest.size() < (20u << 20); ++i)
        honest += "alt.binaries.pictures.group" + std::to_string(1000000 + i) + " 0000" +
                  std::to_string(i) + " 00001 y\r\n";
    struct row {
        const char* note;
        int copies;  // of the list body (0: a broken stream instead)
        const std::string* body;
        result expected;
        const char* message;
    };
    const row rows[] = {
        {"a bomb: 256 MB from half a MB", 256, &unit, result::connection,
         "E:NNTP server sent compressed data that inflates too far; connection closed."},
        {"an honest list of 20 MB, 11 times smaller on the wire", 1, &honest, result::ok, ""},
        {"a broken stream", 0, nullptr, result::connection,
         "E:NNTP server sent broken compressed data; connection closed."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        messages.clear();
        size_t wire = 0;
        fault_server server([&](peer& p) {
            p.send("200 scripted news\r\n");
            if (!answer(p, "CAPABILITIES",
                        "101 list\r\nVERSION 2\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n") ||
                !answer(p, "COMPRESS DEFLATE", "206 compression on\r\n"))
                return;
            std::string command;
            if (!p.read_some(command))  // LIST, compressed
                return;
            deflater z;
            std::string out = z.pack("215 list follows\r\n", Z_FULL_FLUSH);
            if (r.copies == 0) {
                out += std::string("\xff\xfe not deflate at all \x01\x02", 24);
            } else {
                const std::string block = z.pack(*r.body, Z_FULL_FLUSH);
                for (int i = 0; i < r.copies; ++i)
                    out += block;
                out += z.pack(".\r\n");
            }
            wire = out.size();
            p.send(out);
            while (p.read_some(command)) {
            }
        });
        g_app.news_state = service_state::network;
        ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
        ASSERT_EQ(nntp_open(), result::ok) << all_messages();
        ASSERT_NE(g_news_service.stream.compression, nullptr);
        EXPECT_EQ(nntp_list_active(), r.expected) << all_messages();
        if (r.expected == result::ok) {
            EXPECT_EQ(bytes, r.body->size());
        } else {
            EXPECT_TRUE(has_message(r.message)) << all_messages();
            EXPECT_FALSE(g_news_service.stream.is_open());
            // At most a few MB past what the wire brought, however far the stream inflates.
            EXPECT_LT(bytes, (20u << 20) + 100 * wire);
        }
        news_service_reset();
    }
}

TEST(nntp_capability_line, reads_the_labels_that_matter) {
    struct row {
        const char* line;
        bool mode_reader, over, starttls, compress, authinfo_user;
    };
    const row rows[] = {
        {"MODE-READER", true, false, false, false, false},
        {"over MSGID", false, true, false, false, false},
        {"STARTTLS", false, false, true, false, false},
        {"COMPRESS DEFLATE", false, false, false, true, false},
        {"COMPRESS SHRINK", false, false, false, false, false},
        {"AUTHINFO USER SASL", false, false, false, false, true},
        {"AUTHINFO SASL", false, false, false, false, false},
        {"READER", false, false, false, false, false},
        {"  ", false, false, false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        nntp_capabilities c;
        nntp_capability_line(r.line, c);
        EXPECT_EQ(c.mode_reader, r.mode_reader);
        EXPECT_EQ(c.over, r.over);
        EXPECT_EQ(c.starttls, r.starttls);
        EXPECT_EQ(c.compress_deflate, r.compress);
        EXPECT_EQ(c.authinfo_user, r.authinfo_user);
    }
}

}  // namespace
}  // namespace qavel
