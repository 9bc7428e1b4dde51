// The client's certificate and protocol checks against a peer made with Python's ssl module
// (tests/servers/tls_peer.py), which decides on its own side what it sends and accepts: the
// certificates a careless or hostile server shows, old protocols, and the name sent (SNI).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net_test_support.h"

namespace qavel {
namespace {

const std::string k_peer = std::string(QAVEL_SOURCE_DIR) + "/tests/servers/tls_peer.py";

class tls_checks : public test::net_test {
  protected:
    static void SetUpTestSuite() {
        lab = new test::temp_dir;
        made = std::system(("/usr/bin/python3 '" + k_peer + "' certs '" + lab->path() + "'")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete lab;
        lab = nullptr;
    }
    static std::string file(const std::string& name) { return lab->path() + "/" + name; }

    struct outcome {
        int connected = -1;    // server_start_tls
        std::string greeting;  // the first line read over TLS
        std::string sni;       // as the peer saw it, "-" for none
        std::string handshake; // "ok" or "failed", as the peer saw it
    };
    // One connection to a peer showing the certificate, checked against host.
    static outcome connect(const std::string& cert, const std::string& host,
                           const std::string& options) {
        outcome o;
        const std::string command = "/usr/bin/python3 '" + k_peer + "' serve '" + file(cert) +
                                    ".pem' '" + file(cert) + ".key' " + options;
        std::FILE* peer = ::popen(command.c_str(), "r");
        if (!peer)
            return o;
        char line[256] = {};
        if (std::fgets(line, sizeof line, peer)) {
            server_stream stream;
            if (server_connect("127.0.0.1", "NNTP", nullptr, std::atoi(line), 119, stream) == 0) {
                o.connected = server_start_tls("NNTP", stream, host);
                if (o.connected == 0)
                    (void)server_read_line("NNTP", stream, o.greeting);
            }
            server_close(stream);
        }
        while (std::fgets(line, sizeof line, peer)) {
            std::string text(line);
            text.resize(text.find_last_not_of("\r\n") + 1);
            if (text.rfind("SNI ", 0) == 0)
                o.sni = text.substr(4);
            else if (text.rfind("HANDSHAKE ", 0) == 0)
                o.handshake = text.substr(10);
        }
        ::pclose(peer);
        return o;
    }
    static test::temp_dir* lab;
    static bool made;
};
test::temp_dir* tls_checks::lab = nullptr;
bool tls_checks::made = false;

// A connection goes on only with a certificate from a trusted CA for the very name the user
// gave; a refusal names the reason (OpenSSL's words), and the handshake is given up on the
// client's side. Names go out as SNI, addresses never (RFC 6066).
TEST_F(tls_checks, certificates_protocols_and_the_name_sent) {
    ASSERT_TRUE(made) << "tls_peer.py could not make the certificates";
    struct row {
        const char* note;
        const char* cert;
        const char* host;
        const char* ca;       // in the lab directory
        const char* options;  // for the peer
        const char* refusal;  // the messages, or empty when the connection works
        const char* sni;      // as the peer saw it; empty: not asked (the peer gives up first)
    };
    const row rows[] = {
        {"the name it is for", "name", "localhost", "ca.pem", "", "", "localhost"},
        {"the address it is for", "ip", "127.0.0.1", "ca.pem", "", "", "-"},
        {"a name certificate, the address given", "name", "127.0.0.1", "ca.pem", "",
         "E:NNTP server certificate for \"127.0.0.1\" refused:\nE:IP address mismatch (the "
         "certificate is for localhost).",
         "-"},
        {"a wildcard, one label deep", "wild", "news.example.test", "ca.pem", "", "",
         "news.example.test"},
        {"a wildcard, two labels deep", "wild", "a.news.example.test", "ca.pem", "",
         "E:NNTP server certificate for \"a.news.example.test\" refused:\nE:hostname mismatch (the "
         "certificate is for *.example.test).",
         "a.news.example.test"},
        {"a wildcard inside a label", "partial", "news.example.test", "ca.pem", "",
         "E:NNTP server certificate for \"news.example.test\" refused:\nE:hostname mismatch (the "
         "certificate is for n*s.example.test).",
         "news.example.test"},
        {"expired", "expired", "localhost", "ca.pem", "",
         "E:NNTP server certificate for \"localhost\" refused:\nE:certificate has expired.",
         "localhost"},
        {"self-signed", "self", "localhost", "ca.pem", "",
         "E:NNTP server certificate for \"localhost\" refused:\nE:self-signed certificate.",
         "localhost"},
        {"a self-signed one named as the CA file", "self", "localhost", "self.pem", "", "",
         "localhost"},
        {"the intermediate not sent", "chained", "localhost", "ca.pem", "",
         "E:NNTP server certificate for \"localhost\" refused:\nE:unable to get local issuer "
         "certificate.",
         "localhost"},
        {"the intermediate sent", "chained", "localhost", "ca.pem", "--chain int.pem", "",
         "localhost"},
        {"TLS 1.1 at most", "name", "localhost", "ca.pem", "--max-version 1.1",
         "E:NNTP TLS negotiation with \"localhost\" failed:\nE:tlsv1 alert protocol version.",
         ""},
        // Fails closed before the first byte of TLS: never a connection without the check.
        {"a CA file holding no certificate", "name", "localhost", "garbage.pem", "",
         "E:NNTP TLS negotiation with \"localhost\" failed:\nE:the CA file \"LAB/garbage.pem\" "
         "cannot be read.",
         "-"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        g_settings.tls_ca_file = file(r.ca);
        std::string options = r.options;
        if (options.rfind("--chain ", 0) == 0)
            options = "--chain '" + file(options.substr(8)) + "'";
        const outcome o = connect(r.cert, r.host, options);
        if (*r.sni) {
            EXPECT_EQ(o.sni, r.sni);
        }
        if (*r.refusal == '\0') {
            EXPECT_EQ(o.connected, 0) << all_messages();
            EXPECT_EQ(o.greeting, "200 hello");
            EXPECT_EQ(o.handshake, "ok");
            continue;
        }
        std::string refusal = r.refusal;
        if (const size_t at = refusal.find("LAB/"); at != std::string::npos)
            refusal.replace(at, 3, lab->path());
        EXPECT_EQ(o.connected, 1);
        EXPECT_TRUE(has_messages(refusal)) << all_messages();
        EXPECT_EQ(o.handshake, "failed");
    }
}

}  // namespace
}  // namespace qavel
