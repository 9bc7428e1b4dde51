// Start-up against a news server with 50,000 groups: connecting, the greeting and the
// capabilities, and the group list read into the group table, over plain NNTP and NNTPS, with
// and without COMPRESS DEFLATE, in the same run against the same private INN2.
//
// INN writes a TLS record per line and compresses as it goes, so on loopback its own work
// dominates those figures. The "canned" pair replays INN's LIST reply from a server in this
// program that writes full 16 KB records: the difference there is the reader's own cost of TLS.
//
// The server is started here (tests/servers/inn_server.py, --groups 50000 --no-seed); without
// inn2 installed every benchmark is skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/settings.h"
#include "net/nntp.h"
#include "news/group_table.h"
#include "news/news_state.h"
#include "screen/message.h"

#ifndef QAVEL_SOURCE_DIR
// Without a definition from the build, the server script is looked for under the current
// directory, so the program has to be started from the source root.
#define QAVEL_SOURCE_DIR "."
#endif

namespace {

using namespace qavel;

constexpr int k_groups = 50000;

// The private server for the whole run, stopped at exit.
class bench_server {
  public:
    // The first benchmark that asks starts the server, and later ones share it. A failed start is
    // remembered as well: it isn't tried again, and ready() stays false.
    static bench_server& get() {
        static bench_server server;
        return server;
    }
    // Each early return in the constructor leaves the map empty, so one entry read from the ports
    // file is the sign of a started server.
    bool ready() const { return !values_.empty(); }
    std::string value(const char* key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

  private:
    bench_server() {
        if (::access("/usr/lib/news/bin/innd", X_OK) != 0)
            return;
        char name[] = "/tmp/qavel-bench-inn-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return;
        ::close(fd);
        // Set before the start command runs, because the destructor takes a non-empty name as its
        // cue to stop the server and remove the file. A start that fails halfway is thus cleaned
        // up too.
        file_ = name;
        const std::string cmd = "/usr/bin/python3 '" + script() + "' start --groups " +
                                std::to_string(k_groups) + " --no-seed --open-nntps --ports-file '" +
                                file_ + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0)
            return;
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            // Splits at the first "=", so a value may itself contain one. "NNTP_PORT=1119" gives
            // the key NNTP_PORT and the value 1119; lines without "=" are passed over.
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    ~bench_server() {
        if (file_.empty())
            return;
        std::system(("/usr/bin/python3 '" + script() + "' stop --ports-file '" + file_ + "'")
                        .c_str());
        // The file goes last, since the stop command is given its path.
        std::remove(file_.c_str());
    }
    static std::string script() {
        return std::string(QAVEL_SOURCE_DIR) + "/tests/servers/inn_server.py";
    }
    std::map<std::string, std::string> values_;
    std::string file_;
};

// One start-up: open (greeting, CAPABILITIES, TLS and COMPRESS as the case asks), LIST into
// the group table as the program's start-up fills it, QUIT.
void bm_startup(benchmark::State& state, bool tls, bool compress) {
    bench_server& server = bench_server::get();
    if (!server.ready()) {
        state.SkipWithError("inn2 is not installed or the server did not start");
        return;
    }
    settings_reset();
    app_state_reset();
    // "Trying to connect" at every connection would fill the report.
    message_set_sink([](message_kind, std::string_view) {});
    // The private server's certificate is checked against its own CA, whose path comes from the
    // ports file.
    g_settings.tls_ca_file = server.value("TLS_CA_FILE");
    const std::string address =
        tls ? "nntps://127.0.0.1:" + server.value("NNTPS_PORT")
            : "127.0.0.1:" + server.value("NNTP_PORT");
    // These four are overwritten in each round and read after the loop, so the report shows the
    // last start-up.
    size_t groups = 0;
    size_t wire = 0;
    bool compressed = false;
    bool secured = false;
    for (auto _ : state) {
        // Each round starts from reset state and opens a new connection, so the connection set-up
        // is part of the time. The callbacks and options are filled in again after the resets.
        news_service_reset();
        news_state_reset();
        // The group list's lines go straight into the group table through these three functions,
        // the same add and finish steps that the table benchmarks time alone.
        g_news_service.groups = {group_table_release, group_table_add_line, group_table_finish};
        g_news_service.compression_wanted = compress;
        g_app.news_state = service_state::network;
        if (nntp_init(address) != result::ok || nntp_open() != result::ok) {
            state.SkipWithError("cannot open the news server");
            return;
        }
        // Both are read while the connection is still open, before nntp_quit.
        compressed = g_news_service.stream.compression != nullptr;
        secured = g_news_service.stream.is_secure();
        if (nntp_list_active() != result::ok) {
            state.SkipWithError("LIST failed");
            return;
        }
        groups = g_news.groups.size();
        wire = g_news_service.stream.wire_bytes;
        (void)nntp_quit();
    }
    // A connection that ended up without the TLS or compression asked for, or with compression not
    // asked for, would give a believable figure under the wrong name. Such a case is reported as
    // an error instead.
    if (compressed != compress || secured != tls)
        state.SkipWithError("the connection was not what the case asks for");
    state.counters["groups"] = static_cast<double>(groups);
    // What came over the network per start-up.
    state.counters["wire_kB"] = static_cast<double>(wire) / 1000.0;
    news_service_reset();
}

// INN's LIST reply, read once over a plain connection, to be replayed.
std::string inn_list_reply(const bench_server& server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(server.value("NNTP_PORT").c_str())));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    // Both commands go out in one send of 12 bytes. The QUIT makes the server close the
    // connection, which is what ends the receive loop below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, "LIST\r\nQUIT\r\n", 12, 0) == 12) {
        char block[65536];
        ssize_t n = 0;
        while ((n = ::recv(fd, block, sizeof block, 0)) > 0)
            text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    // From the list's status line to its "." line.
    const size_t start = text.find("\r\n215");
    // The search begins at the status line, so a "." line before it can't match. If no status line
    // was found, start is npos and this search finds nothing either.
    const size_t end = text.find("\r\n.\r\n", start);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    // The +2 skips the line break before "215" and the +5 takes in the closing "\r\n.\r\n". With
    // start = 6 and end = 25 the result is the 22 bytes from 8 to 29.
    return text.substr(start + 2, end + 5 - (start + 2));
}

// A server of one connection at a time: a greeting, 500 to CAPABILITIES, the canned LIST
// reply to LIST, 205 to QUIT; with TLS from the first byte when asked, in full records.
class canned_server {
  public:
    canned_server(std::string list_reply, bool tls, const std::string& cert_dir)
        : reply_(std::move(list_reply)) {
        // Without TLS the context stays null, and run() uses that to choose between plain and TLS
        // connections.
        if (tls) {
            context_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(context_, (cert_dir + "/server.pem").c_str());
            SSL_CTX_use_PrivateKey_file(context_, (cert_dir + "/server.key").c_str(),
                                        SSL_FILETYPE_PEM);
        }
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // The port is left at zero, so the kernel picks a free one; getsockname then reads it back
        // for port().
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // The thread starts last because run() uses the listening socket, the reply and the
        // context at once.
        thread_ = std::thread([this] { run(); });
    }
    ~canned_server() {
        // The flag is set before the shutdown, which on Linux wakes a thread blocked in accept
        // with an error, so run() returns. The join has to come before the context is freed,
        // because a connection still being served may be using it.
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
        if (context_)
            SSL_CTX_free(context_);
    }
    int port() const { return port_; }

  private:
    void run() {
        while (!stop_) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                return;
            SSL* ssl = nullptr;
            if (context_) {
                ssl = SSL_new(context_);
                SSL_set_fd(ssl, fd);
                // A failed handshake costs just this connection; the server goes back to waiting
                // for the next.
                if (SSL_accept(ssl) != 1) {
                    SSL_free(ssl);
                    ::close(fd);
                    continue;
                }
            }
            // 16384 bytes is the largest payload of a TLS record, so each piece but the last fills
            // one. A reply of 40000 bytes goes out as 16384, 16384 and 7232. A failed write gives
            // up the rest of the text.
            auto put = [&](const std::string& text) {
                for (size_t at = 0; at < text.size(); at += 16384) {
                    const size_t n = std::min<size_t>(16384, text.size() - at);
                    // MSG_NOSIGNAL turns a write to a closed connection into an error return
                    // instead of a SIGPIPE that would end the benchmark.
                    if (ssl ? SSL_write(ssl, text.data() + at, static_cast<int>(n)) <= 0
                            : ::send(fd, text.data() + at, n, MSG_NOSIGNAL) <= 0)
                        return;
                }
            };
            put("200 canned news ready\r\n");
            // Holds input across reads, because a command may arrive in parts or several at once.
            // After "LIST\r\nQU" the LIST is answered and "QU" waits for its remainder.
            std::string pending;
            char block[4096];
            bool done = false;
            while (!done) {
                const int n = ssl ? SSL_read(ssl, block, sizeof block)
                                  : static_cast<int>(::recv(fd, block, sizeof block, 0));
                if (n <= 0)
                    break;
                pending.append(block, static_cast<size_t>(n));
                size_t end = 0;
                while ((end = pending.find("\r\n")) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    // The match is exact, so a LIST with arguments gets the 500 reply, just as
                    // CAPABILITIES does.
                    if (line == "LIST") {
                        put(reply_);
                    } else if (line == "QUIT") {
                        put("205 bye\r\n");
                        // The flag ends the reading loop and the break ends this one, so commands
                        // sent after QUIT are dropped.
                        done = true;
                        break;
                    } else {
                        put("500 what?\r\n");
                    }
                }
            }
            if (ssl) {
                SSL_shutdown(ssl);
                SSL_free(ssl);
            }
            ::close(fd);
        }
    }
    // Set before the thread starts and not changed afterwards, so the thread reads it without a
    // lock.
    std::string reply_;
    SSL_CTX* context_ = nullptr;
    int listen_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on one thread while run() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void bm_canned(benchmark::State& state, bool tls) {
    bench_server& server = bench_server::get();
    // Static, so INN is asked once for both canned cases, and also when the library calls this
    // function several times to settle the number of rounds. An empty reply is kept as well, and
    // then both cases are skipped.
    static const std::string reply = server.ready() ? inn_list_reply(server) : std::string();
    if (reply.empty()) {
        state.SkipWithError("no LIST reply from INN to replay");
        return;
    }
    const std::string ca = server.value("TLS_CA_FILE");
    // The certificate and key are taken from the CA file's directory: "/tmp/x/ca.pem" gives
    // "/tmp/x". The server lives for one call of this function, and its start and stop fall
    // outside the timed loop.
    canned_server canned(reply, tls, ca.substr(0, ca.rfind('/')));
    settings_reset();
    app_state_reset();
    message_set_sink([](message_kind, std::string_view) {});
    g_settings.tls_ca_file = ca;
    const std::string address =
        (tls ? "nntps://127.0.0.1:" : "127.0.0.1:") + std::to_string(canned.port());
    size_t wire = 0;
    for (auto _ : state) {
        news_service_reset();
        news_state_reset();
        // Compression isn't set here as it is in bm_startup; this server answers CAPABILITIES with
        // 500 and so doesn't offer any.
        g_news_service.groups = {group_table_release, group_table_add_line, group_table_finish};
        g_app.news_state = service_state::network;
        if (nntp_init(address) != result::ok || nntp_open() != result::ok ||
            nntp_list_active() != result::ok) {
            state.SkipWithError("the canned server failed");
            return;
        }
        wire = g_news_service.stream.wire_bytes;
        (void)nntp_quit();
    }
    state.counters["groups"] = static_cast<double>(g_news.groups.size());
    state.counters["wire_kB"] = static_cast<double>(wire) / 1000.0;
    // Runs before the canned server goes out of scope, whose destructor waits for its thread to
    // finish.
    news_service_reset();
}

// BENCHMARK registers functions that take just the state, so each case gets a small wrapper that
// fixes its flags.
void bm_plain(benchmark::State& state) { bm_startup(state, false, false); }
void bm_plain_compress(benchmark::State& state) { bm_startup(state, false, true); }
void bm_nntps(benchmark::State& state) { bm_startup(state, true, false); }
void bm_nntps_compress(benchmark::State& state) { bm_startup(state, true, true); }
void bm_canned_plain(benchmark::State& state) { bm_canned(state, false); }
void bm_canned_nntps(benchmark::State& state) { bm_canned(state, true); }

}  // namespace

// Real time is what counts here: the server's work and the waiting on the socket happen outside
// this thread and would be missing from its CPU time. The two-second minimum averages over more
// rounds.
BENCHMARK(bm_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bm_plain_compress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bm_nntps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bm_nntps_compress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bm_canned_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bm_canned_nntps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
