// Tests of the server connection layer against scripted servers.
#include "net/server_stream.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fault_server.h"
#include "net_test_support.h"
#include "screen/interrupt.h"

namespace qavel {
namespace {

using test::fault_server;
using test::peer;

class server_stream_test : public test::net_test {};

int connect_to(const fault_server& server, server_stream& stream) {
    return server_connect("127.0.0.1", "NNTP", "nntp", server.port(), 119, stream);
}

TEST_F(server_stream_test, reads_lines_without_cr_lf_and_in_pieces) {
    fault_server server([](peer& p) {
        p.send("200 hi\r\nbare lf\nabcdefghijklmnop\r\ncut\rhere\r\n12345678\r\nlast");
    });
    server_stream stream;
    ASSERT_EQ(connect_to(server, stream), 0);
    EXPECT_TRUE(has_message("W:Trying to connect 127.0.0.1."));
    std::string line;
    bool complete = false;
    struct row {
        const char* expect;
        bool complete;
    };
    // size 10: at most 9 bytes per call; "12345678\r" fills a piece and its LF is taken
    // with it, so no empty line follows. A bare CR is part of the line's text.
    const row rows[] = {{"200 hi", true},  {"bare lf", true},   {"abcdefghi", false},
                        {"jklmnop", true}, {"cut\rhere", true}, {"12345678", true},
                        {"last", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.expect);
        ASSERT_EQ(server_read_line("NNTP", stream, line, 10, &complete), 0);
        EXPECT_EQ(line, r.expect);
        EXPECT_EQ(complete, r.complete);
    }
    EXPECT_EQ(server_read_line("NNTP", stream, line, 10), 1);
    EXPECT_TRUE(has_message("E:NNTP connection closed."));
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(server_read_line("NNTP", stream, line, 10), 1);
    EXPECT_TRUE(has_message("E:NNTP read stream not ready."));
    EXPECT_EQ(server_send_line("NNTP", stream, "QUIT"), 1);
    EXPECT_TRUE(has_message("E:NNTP write stream not ready."));
    server_close(stream);  // closing twice is harmless
}

TEST_F(server_stream_test, sends_lines_with_cr_lf_and_long_lines_whole) {
    fault_server server([](peer& p) {
        std::string line;
        while (p.read_line(line)) {
        }
    });
    server_stream stream;
    ASSERT_EQ(connect_to(server, stream), 0);
    const std::string long_line(3000, 'x');
    EXPECT_EQ(server_send_line("NNTP", stream, "GROUP a.b"), 0);
    EXPECT_EQ(server_send_line("NNTP", stream, long_line), 0);
    server_close(stream);
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "GROUP a.b");
    EXPECT_EQ(got[1], long_line);
}

TEST_F(server_stream_test, a_silent_server_is_a_lost_connection) {
    fault_server server([](peer& p) {
        std::string line;
        p.read_line(line);  // says nothing until the client goes
    });
    server_set_timeout(200);
    server_stream stream;
    ASSERT_EQ(connect_to(server, stream), 0);
    auto start = std::chrono::steady_clock::now();
    std::string line;
    EXPECT_EQ(server_read_line("POP3", stream, line), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(has_message("E:POP3 connection closed."));
    EXPECT_FALSE(stream.is_open());
}

// A reply has a time of its own besides the no-data limit: a server that trickles bytes or
// lines never meets the limit, yet the reply ends (a second more for every KB it brings, so
// a slow but honest one is read to its end).
TEST_F(server_stream_test, a_reply_must_come_within_its_time) {
    using namespace std::chrono_literals;
    struct row {
        const char* note;
        std::string piece;  // sent again and again
        std::chrono::milliseconds every;
        int pieces;  // 0: until the client goes
        bool cut;
    };
    const row rows[] = {
        {"a byte now and then", "x", 40ms, 0, true},
        {"a line now and then", "1\tSubject\r\n", 100ms, 0, true},
        {"a slow honest reply", std::string(1000, 'y') + "\r\n", 25ms, 30, false},
    };
    server_set_timeout(300);
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        fault_server server([&](peer& p) {
            for (int i = 0; r.pieces == 0 || i < r.pieces; ++i) {
                std::this_thread::sleep_for(r.every);
                if (!p.send(r.piece))
                    return;
            }
            p.send(".\r\n");
            std::string line;
            p.read_line(line);
        });
        server_stream stream;
        ASSERT_EQ(connect_to(server, stream), 0);
        const auto start = std::chrono::steady_clock::now();
        std::string line;
        int lines = 0;
        int r_read = 0;
        while ((r_read = server_read_line("NNTP", stream, line)) == 0 && line != ".") {
            ++lines;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (r.cut) {
            EXPECT_EQ(r_read, 1);
            EXPECT_LT(took, 3s);
            EXPECT_TRUE(has_message("E:NNTP server does not answer.")) << all_messages();
            EXPECT_TRUE(has_message("E:NNTP connection closed."));
            EXPECT_FALSE(stream.is_open());
        } else {
            EXPECT_EQ(r_read, 0) << all_messages();
            EXPECT_EQ(lines, r.pieces);
            EXPECT_GT(took, 300ms);  // longer than the no-data limit, and still read whole
        }
        server_close(stream);
    }
}

// The interrupt key (^C) ends a wait for a silent server at once, with a message rather than
// an error; the connection, left in the middle of a reply, is closed. Outside the wait the
// interrupt signal is ignored as before.
TEST_F(server_stream_test, the_interrupt_key_ends_a_wait_at_once) {
    using namespace std::chrono_literals;
    fault_server server([](peer& p) {
        std::string line;
        p.read_line(line);
    });
    interrupt_ignore();
    server_set_timeout(5000);
    server_stream stream;
    ASSERT_EQ(connect_to(server, stream), 0);
    const pthread_t reader = ::pthread_self();
    std::thread key([reader] {
        std::this_thread::sleep_for(150ms);
        ::pthread_kill(reader, SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    EXPECT_EQ(server_read_line("NNTP", stream, line), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    key.join();
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(has_message("M:Aborted. The server connection is closed.")) << all_messages();
    EXPECT_FALSE(has_message("E:NNTP connection closed."));
    EXPECT_FALSE(stream.is_open());
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// The same for a server that takes the connection and then says nothing in the TLS
// negotiation, which has waits of its own inside the handshake. The key comes once the
// client's first record has arrived, so the client is waiting then (setting up TLS before
// it can take long, under the sanitizers most of all), and again until the call returns,
// since a key in the moment between the record and the wait is ignored.
TEST_F(server_stream_test, the_interrupt_key_ends_a_tls_negotiation_at_once) {
    using namespace std::chrono_literals;
    using clock = std::chrono::steady_clock;
    std::atomic<bool> hello{false};
    std::atomic<bool> done{false};
    fault_server server([&hello](peer& p) {
        std::string record;
        if (!p.read_some(record))
            return;
        hello = true;
        while (p.read_some(record)) {
            // never answered
        }
    });
    interrupt_ignore();
    server_set_timeout(5000);
    server_stream stream;
    ASSERT_EQ(connect_to(server, stream), 0);
    const pthread_t reader = ::pthread_self();
    std::atomic<long long> first_key_ns{0};
    std::thread key([&] {
        while (!hello && !done)
            std::this_thread::sleep_for(5ms);
        if (!hello)
            return;
        first_key_ns = clock::now().time_since_epoch().count();
        while (!done) {
            ::pthread_kill(reader, SIGINT);
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_EQ(server_start_tls("NNTP", stream, "127.0.0.1"), 1);
    const auto end = clock::now();
    done = true;
    key.join();
    ASSERT_NE(first_key_ns.load(), 0) << "the client's first record never came";
    EXPECT_LT(end - clock::time_point(clock::duration(first_key_ns.load())), 1s);
    EXPECT_TRUE(has_message("E:NNTP TLS negotiation with \"127.0.0.1\" failed:") &&
                has_message("E:aborted."))
        << all_messages();
    EXPECT_FALSE(stream.is_open());
}

TEST_F(server_stream_test, connect_reports_each_failure) {
    struct row {
        const char* host;
        const char* message;
    };
    // A name that begins with a digit must be an address; names that do not resolve and
    // ports nobody listens on each have their own message.
    const row rows[] = {
        {"1.2.3.999", "E:Illegal IP address \"1.2.3.999\"."},
        {"123abc.example", "E:Illegal IP address \"123abc.example\"."},
        {"no-such-host.invalid", "E:Unknown SMTP server \"no-such-host.invalid\"."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        messages.clear();
        server_stream stream;
        EXPECT_NE(server_connect(r.host, "SMTP", "smtp", 25, 25, stream), 0);
        EXPECT_TRUE(has_message(r.message)) << all_messages();
        EXPECT_FALSE(has_message("W:Trying to connect " + std::string(r.host) + "."));
        EXPECT_FALSE(stream.is_open());
    }
    // A port with no listener: every address refuses.
    int closed_port = 0;
    {
        fault_server gone([](peer&) {});
        closed_port = gone.port();
    }
    messages.clear();
    server_stream stream;
    EXPECT_NE(server_connect("localhost", "SMTP", "smtp", closed_port, 25, stream), 0);
    EXPECT_TRUE(has_message("W:Trying to connect localhost.")) << all_messages();
    EXPECT_TRUE(has_message("E:Can't connect SMTP server \"localhost\".")) << all_messages();
}

TEST_F(server_stream_test, unknown_service_uses_the_default_port) {
    fault_server server([](peer& p) { p.send("200 ok\r\n"); });
    server_stream stream;
    ASSERT_EQ(server_connect("127.0.0.1", "NNTP", "no-such-service", 0, server.port(), stream), 0);
    EXPECT_TRUE(has_message("W:Can't get \"no-such-service\" port,use default."));
    std::string line;
    ASSERT_EQ(server_read_line("NNTP", stream, line), 0);
    EXPECT_EQ(line, "200 ok");
}

TEST_F(server_stream_test, tries_every_address_of_the_host) {
    // "localhost" may give ::1 before 127.0.0.1; the server listens only on IPv4.
    fault_server server([](peer& p) { p.send("200 v4\r\n"); });
    server_stream stream;
    ASSERT_EQ(server_connect("localhost", "NNTP", "nntp", server.port(), 119, stream), 0)
        << all_messages();
    std::string line;
    ASSERT_EQ(server_read_line("NNTP", stream, line), 0);
    EXPECT_EQ(line, "200 v4");
}

TEST_F(server_stream_test, connects_over_ipv6) {
    fault_server server([](peer& p) { p.send("200 v6\r\n"); }, true);
    if (server.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    server_stream stream;
    ASSERT_EQ(server_connect("::1", "NNTP", "nntp", server.port(), 119, stream), 0)
        << all_messages();
    std::string line;
    ASSERT_EQ(server_read_line("NNTP", stream, line), 0);
    EXPECT_EQ(line, "200 v6");
}

TEST_F(server_stream_test, reserved_port_mode_binds_a_privileged_local_port) {
    fault_server server([](peer& p) { p.send("+OK\r\n"); });
    server_stream stream;
    int rc = server_connect("127.0.0.1", "RPOP", "pop3", 0, -server.port(), stream);
    if (::geteuid() != 0) {
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(has_message("E:Can't connect RPOP server \"127.0.0.1\"."));
        return;
    }
    ASSERT_EQ(rc, 0) << all_messages();
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(stream.socket.get(), reinterpret_cast<sockaddr*>(&local), &len);
    int peer_port = ntohs(local.sin_port);
    EXPECT_GE(peer_port, 512);
    EXPECT_LE(peer_port, 1023);
    std::string line;
    ASSERT_EQ(server_read_line("RPOP", stream, line), 0);
    EXPECT_EQ(line, "+OK");
}

TEST_F(server_stream_test, name_lookup_from_environment_and_file) {
    test::temp_dir dir;
    std::string file = dir.write("server", "\n  # comment\n\t  news.example.org\nsecond\n");
    std::string name;
    int port = 0;

    ::unsetenv("QAVEL_TEST_SERVER");
    EXPECT_EQ(server_name_lookup(file, name, "QAVEL_TEST_SERVER", port), 0);
    EXPECT_EQ(name, "news.example.org");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(server_name_lookup("", name, "QAVEL_TEST_SERVER", port), 1);
    EXPECT_EQ(server_name_lookup(dir.path() + "/missing", name, "QAVEL_TEST_SERVER", port), 1);
    std::string empty = dir.write("empty", "# only\n\n");
    EXPECT_EQ(server_name_lookup(empty, name, "QAVEL_TEST_SERVER", port), 1);

    struct row {
        const char* value;
        const char* name;
        int port;
    };
    // name:port; a port of 0 or below leaves the port alone; large ports wrap.
    const row rows[] = {{"env.example:8119", "env.example", 8119},
                        {"env.example:0", "env.example", 7},
                        {"env.example", "env.example", 7},
                        {"env.example:65655", "env.example", 119},
                        // IPv6: the brackets hold the address's colons; bare, it has no port.
                        {"[::1]:8119", "::1", 8119},
                        {"[fe80::1]", "fe80::1", 7},
                        {"::1", "::1", 7}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        ::setenv("QAVEL_TEST_SERVER", r.value, 1);
        port = 7;
        EXPECT_EQ(server_name_lookup(file, name, "QAVEL_TEST_SERVER", port), 0);
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(port, r.port);
    }
    ::unsetenv("QAVEL_TEST_SERVER");
}

}  // namespace
}  // namespace qavel
