// One connection to a server: the socket, its read buffer, and line-at-a-time I/O.
#include "net/server_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "app/signals.h"
#include "net/net_links.h"
#include "screen/interrupt.h"

namespace qavel {

namespace {

int g_timeout_ms = k_server_timeout_ms;
// Whether the last failed send or read was the server's doing (it closed, or the connection
// broke) rather than a time-out or the user's interrupt.
bool g_lost_by_peer = false;
// Why the last TLS start failed, in short.
std::string g_tls_failure;

struct addrinfo_free {
    void operator()(addrinfo* p) const {
        if (p)
            freeaddrinfo(p);
    }
};
using addrinfo_ptr = std::unique_ptr<addrinfo, addrinfo_free>;

enum class wait_outcome { ready, timed_out, interrupted, failed };

long long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool interrupt_seen() { return interrupted != 0; }

// Waits for the descriptor until it is ready, nothing has come for the time-out, the deadline
// (monotonic ms; negative: none) has passed, or the user pressed the interrupt key, which is
// armed for the wait. A termination request is acted on at once (signal_wait).
wait_outcome wait_ready(int fd, short events, long long deadline_ms) {
    interrupt_scope armed;
    pollfd p{fd, events, 0};
    const long long quiet_end = now_ms() + g_timeout_ms;
    for (;;) {
        const long long end = deadline_ms >= 0 ? std::min(quiet_end, deadline_ms) : quiet_end;
        const long long left = end - now_ms();
        if (interrupted)
            return wait_outcome::interrupted;
        if (left <= 0)
            return wait_outcome::timed_out;
        const int n = signal_wait(&p, 1, static_cast<int>(left), interrupt_seen);
        if (n > 0)
            return wait_outcome::ready;
        if (n < 0 && errno != EINTR)
            return wait_outcome::failed;
    }
}

bool wait_for(int fd, short events) { return wait_ready(fd, events, -1) == wait_outcome::ready; }

// The user ended a wait, or the server took too long: the reply cannot be finished, so the
// connection goes, and the user hears which it was.
void give_up(const char* label, server_stream& stream, wait_outcome why) {
    g_lost_by_peer = why == wait_outcome::failed;
    if (why == wait_outcome::failed && !stream.report_loss) {
        server_close(stream);
        return;
    }
    if (why == wait_outcome::interrupted) {
        net_message("中断しました。サーバとの接続を切りました。",
                    "Aborted. The server connection is closed.");
    } else {
        if (why == wait_outcome::timed_out)
            net_error("%s server does not answer.", label);
        // It is the server's data that cannot be read, not the connection that went: one
        // message says both, as the message line keeps only the last.
        const inflate_failure inflated = stream.compression
                                             ? stream_compression_failure(*stream.compression)
                                             : inflate_failure::none;
        if (inflated == inflate_failure::broken)
            net_error("%s server sent broken compressed data; connection closed.", label);
        else if (inflated == inflate_failure::too_far)
            net_error("%s server sent compressed data that inflates too far; connection closed.",
                      label);
        else
            net_error("%s connection closed.", label);
    }
    server_close(stream);
}

long long reply_deadline(server_stream& stream) {
    if (stream.reply_start_ms == 0)
        stream.reply_start_ms = now_ms();
    return stream.reply_start_ms + g_timeout_ms +
           static_cast<long long>(stream.reply_bytes / k_server_reply_bytes_per_second) * 1000;
}

void reply_begins(server_stream& stream) {
    stream.reply_start_ms = now_ms();
    stream.reply_bytes = 0;
}

// One send or read of the connection: its deadline (negative: none) and how its wait ended.
struct io_call {
    server_stream* stream = nullptr;
    long long deadline_ms = -1;
    wait_outcome outcome = wait_outcome::ready;
};

void quick_ack(int fd);

// The socket's own reads and writes.
long plain_receive(void* context, char* data, size_t size) {
    io_call& io = *static_cast<io_call*>(context);
    const int fd = io.stream->socket.get();
    for (;;) {
        io.outcome = fd < 0 ? wait_outcome::failed : wait_ready(fd, POLLIN, io.deadline_ms);
        if (io.outcome != wait_outcome::ready)
            return 0;
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            io.outcome = wait_outcome::failed;
            return 0;
        }
        quick_ack(fd);
        io.stream->wire_bytes += static_cast<size_t>(n);
        return static_cast<long>(n);
    }
}

bool plain_send(void* context, const char* data, size_t size) {
    io_call& io = *static_cast<io_call*>(context);
    const int fd = io.stream->socket.get();
    size_t done = 0;
    while (done < size) {
        io.outcome = fd < 0 ? wait_outcome::failed : wait_ready(fd, POLLOUT, -1);
        if (io.outcome != wait_outcome::ready)
            return false;
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            io.outcome = wait_outcome::failed;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Bytes from the server as the protocol sees them: decrypted when TLS is on.
long secure_receive(io_call& io, char* data, size_t size) {
    if (io.stream->tls)
        return tls_read(*io.stream->tls, {&io, plain_receive, plain_send}, data, size);
    return plain_receive(&io, data, size);
}

bool secure_send(io_call& io, const char* data, size_t size) {
    if (io.stream->tls)
        return tls_write(*io.stream->tls, {&io, plain_receive, plain_send}, data, size);
    return plain_send(&io, data, size);
}

// Refills the read buffer: the number of bytes, or 0 when none came (io says why; a broken
// compressed stream counts as a failed connection).
long fill(io_call& io) {
    server_stream& stream = *io.stream;
    server_read_buffer& b = *stream.buffer;
    if (!stream.compression)
        return secure_receive(io, b.data.data(), b.data.size());
    std::array<char, k_server_buffer_size> packed;
    for (;;) {
        long n = stream_compression_inflate(*stream.compression, b.data.data(), b.data.size());
        if (n < 0)
            io.outcome = wait_outcome::failed;
        if (n != 0)
            return n > 0 ? n : 0;
        long got = secure_receive(io, packed.data(), packed.size());
        if (got <= 0)
            return 0;
        stream_compression_feed(*stream.compression, packed.data(), static_cast<size_t>(got));
    }
}

bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// connect() bounded by the time-out.
bool connect_bounded(int fd, const sockaddr* address, socklen_t length) {
    if (!set_nonblocking(fd, true))
        return false;
    int rc = ::connect(fd, address, length);
    if (rc != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return false;
        // errno tells the caller why; a time-out sets none of its own.
        errno = 0;
        if (!wait_for(fd, POLLOUT)) {
            if (errno == 0)
                errno = ETIMEDOUT;
            return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            if (error != 0)
                errno = error;
            return false;
        }
    }
    if (!set_nonblocking(fd, false))
        return false;
    // Commands are single short lines: send each at once rather than wait for more.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

// Keeps the kernel from holding back our ACKs; with the server's Nagle algorithm that
// costs about 40 ms per reply on loopback. Linux clears the flag again, so it is set
// after every read.
void quick_ack(int fd) {
#ifdef TCP_QUICKACK
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    (void)fd;
#endif
}

int service_port(const char* service) {
    if (!service || !*service)
        return -1;
    servent* entry = ::getservbyname(service, "tcp");
    if (!entry)
        return -1;
    return ntohs(static_cast<uint16_t>(entry->s_port));
}

// A host given by number is used as it is: no reverse look-up is needed to connect to it.
bool numeric_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

addrinfo_ptr resolve(const std::string& host, int port, bool numeric) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    std::string port_text = std::to_string(port);
    if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list) != 0)
        return nullptr;
    return addrinfo_ptr(list);
}

// Binds the socket to the given local port on the wildcard address of its family.
bool bind_local_port(int fd, int family, int port, int& error) {
    sockaddr_storage local{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_any;
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0)
        return true;
    error = errno;
    return false;
}

}  // namespace

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

int unique_fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void unique_fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void server_set_timeout(int milliseconds) {
    g_timeout_ms = milliseconds > 0 ? milliseconds : k_server_timeout_ms;
}

int server_timeout() { return g_timeout_ms; }

bool server_lost_by_peer() { return g_lost_by_peer; }

const std::string& server_tls_failure() { return g_tls_failure; }

void server_port_from(const char* text, int& port) {
    long number = std::strtol(text, nullptr, 10);
    if (number > 0)
        port = static_cast<int>(number % 65536);
}

void server_address_split(const std::string& text, std::string& name, int& port) {
    size_t colon = std::string::npos;
    const size_t close = text.find(']');
    if (!text.empty() && text[0] == '[' && close != std::string::npos) {
        name = text.substr(1, close - 1);
        colon = text.find(':', close);
    } else if (text.find(':') != text.rfind(':')) {
        // Two colons or more: a bare IPv6 address, which has no room for a port.
        name = text;
    } else {
        colon = text.find(':');
        name = text.substr(0, colon);
    }
    if (colon != std::string::npos)
        server_port_from(text.c_str() + colon + 1, port);
}

std::string server_reply_shown(std::string_view reply) {
    std::string out(reply);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return out;
}

std::string server_local_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

bool server_secure_prefix(std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (text.size() < length || ::strncasecmp(text.c_str(), prefix, length) != 0)
        return false;
    text.erase(0, length);
    return true;
}

int server_name_lookup(const std::string& default_file, std::string& name,
                       const char* environment_variable, int& port, const char* secure_prefix,
                       bool* secure) {
    const char* value = environment_variable ? std::getenv(environment_variable) : nullptr;
    if (value) {
        std::string text = value;
        if (secure_prefix && server_secure_prefix(text, secure_prefix) && secure)
            *secure = true;
        server_address_split(text, name, port);
        return 0;
    }
    if (default_file.empty())
        return 1;
    std::FILE* f = std::fopen(default_file.c_str(), "r");
    if (!f)
        return 1;
    char line[k_text_line_max + 1];
    int found = 1;
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == '\0' || *p == '\n' || *p == '#')
            continue;
        std::string text = p;
        size_t end = text.find('\n');
        if (end != std::string::npos)
            text.resize(end);
        name = text;
        found = 0;
        break;
    }
    std::fclose(f);
    return found;
}

std::string server_official_name(const std::string& host) {
    if (host.empty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return {};
    addrinfo_ptr owner(list);
    if (list->ai_canonname && *list->ai_canonname)
        return list->ai_canonname;
    return host;
}

int server_connect(const std::string& host, const char* label, const char* service, int chosen_port,
                   int default_port, server_stream& stream) {
    server_close(stream);
    const bool reserved = default_port < 0;
    int port = 0;
    if (reserved) {
        port = -default_port;
    } else if (chosen_port != 0) {
        port = chosen_port;
    } else {
        port = service_port(service);
        if (port < 0) {
            net_warning("Can't get \"%s\" port,use default.", service ? service : "");
            port = default_port;
        }
    }

    const bool numeric = !host.empty() && std::isdigit(static_cast<unsigned char>(host[0]));
    if (numeric && !numeric_address(host)) {
        net_error("Illegal IP address \"%s\".", host.c_str());
        return -1;
    }
    addrinfo_ptr addresses = resolve(host, port, numeric);
    if (!addresses) {
        net_error("Unknown %s server \"%s\".", label, host.c_str());
        return -1;
    }

    net_notice("Trying to connect %s.", host.c_str());
    unique_fd fd;
    bool connected = false;
    int reason = 0;
    const int first_local = reserved ? 1023 : 0;
    const int last_local = reserved ? 512 : 0;
    for (int local = first_local; local >= last_local && !connected; --local) {
        bool no_privilege = false;
        for (addrinfo* a = addresses.get(); a; a = a->ai_next) {
            fd.reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
            if (fd.get() < 0) {
                net_error("Can't open socket.");
                return -1;
            }
            if (reserved) {
                int error = 0;
                if (!bind_local_port(fd.get(), a->ai_family, local, error)) {
                    fd.reset();
                    if (error == EACCES || error == EPERM)
                        no_privilege = true;
                    continue;
                }
            }
            if (connect_bounded(fd.get(), a->ai_addr, a->ai_addrlen)) {
                connected = true;
                break;
            }
            reason = errno;
            fd.reset();
        }
        // Without the privilege no reserved port will ever bind; stop trying.
        if (no_privilege)
            break;
    }
    if (!connected) {
        net_error("Can't connect %s server \"%s\".", label, host.c_str());
        // Which port, and why: a wrong port and a server that is down look alike otherwise.
        if (reason != 0)
            net_error("Port %d: %s.", port, std::strerror(reason));
        return -1;
    }
    std::unique_ptr<server_read_buffer> buffer(new (std::nothrow) server_read_buffer);
    if (!buffer)
        return 1;
    stream.socket = std::move(fd);
    stream.buffer = std::move(buffer);
    stream.wire_bytes = 0;
    reply_begins(stream);  // the greeting
    return 0;
}

void server_close(server_stream& stream) {
    if (stream.tls && stream.socket.get() >= 0) {
        io_call io{&stream};
        tls_close_notify(*stream.tls, {&io, plain_receive, plain_send});
    }
    stream.compression.reset();
    stream.tls.reset();
    stream.socket.reset();
    stream.buffer.reset();
    stream.report_loss = true;
}

int server_send_line(const char* label, server_stream& stream, std::string_view text) {
    if (stream.socket.get() < 0) {
        net_error("%s write stream not ready.", label);
        return 1;
    }
    g_lost_by_peer = false;
    // Longer text is sent whole rather than cut: a cut article line would be lost data.
    std::string out(text);
    out += "\r\n";
    io_call io{&stream};
    bool sent = false;
    if (stream.compression) {
        std::string packed;
        sent = stream_compression_deflate(*stream.compression, out.data(), out.size(), packed) &&
               secure_send(io, packed.data(), packed.size());
    } else {
        sent = secure_send(io, out.data(), out.size());
    }
    if (!sent) {
        give_up(label, stream,
                io.outcome == wait_outcome::interrupted ? io.outcome : wait_outcome::failed);
        return 1;
    }
    reply_begins(stream);
    return 0;
}

int server_read_line(const char* label, server_stream& stream, std::string& line, size_t size,
                     bool* complete) {
    line.clear();
    if (complete)
        *complete = false;
    if (!stream.buffer) {
        net_error("%s read stream not ready.", label);
        return 1;
    }
    g_lost_by_peer = false;
    server_read_buffer& b = *stream.buffer;
    const size_t limit = size > 0 ? size - 1 : 0;
    bool ended = false;
    bool lost = false;
    while (line.size() < limit && !ended) {
        if (b.unread == 0) {
            io_call io{&stream, reply_deadline(stream)};
            const long n = fill(io);
            if (io.outcome == wait_outcome::interrupted || io.outcome == wait_outcome::timed_out) {
                give_up(label, stream, io.outcome);
                line.clear();
                return 1;
            }
            if (n <= 0) {
                lost = true;
                break;
            }
            b.next = 0;
            b.unread = static_cast<size_t>(n);
            stream.reply_bytes += static_cast<size_t>(n);
        }
        const char* start = b.data.data() + b.next;
        size_t take = std::min(b.unread, limit - line.size());
        const void* lf = std::memchr(start, '\n', take);
        if (lf) {
            take = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
            ended = true;
        }
        line.append(start, take);
        b.next += take;
        b.unread -= take;
    }
    // A CR LF split by the size limit: take the LF now if it is already here, so that the
    // next call does not return an empty line.
    if (!ended && !line.empty() && line.back() == '\r' && b.unread > 0 && b.data[b.next] == '\n') {
        ++b.next;
        --b.unread;
        ended = true;
    }
    if (lost && line.empty()) {
        give_up(label, stream, wait_outcome::failed);
        return 1;
    }
    // Only the line end goes: a CR inside the line is text the reader shows, and dropping
    // what follows it would hide the rest of the line.
    size_t cut = line.find('\n');
    if (cut != std::string::npos)
        line.resize(cut);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (complete)
        *complete = ended || lost;
    return 0;
}

int server_start_tls(const char* label, server_stream& stream, const std::string& host) {
    if (!stream.is_open()) {
        net_error("%s write stream not ready.", label);
        return 1;
    }
    if (stream.buffer->unread > 0) {
        net_error("%s server sent text before the TLS negotiation; connection refused.", label);
        g_tls_failure = std::string(label) + " server sent text before the TLS negotiation.";
        server_close(stream);
        return 1;
    }
    io_call io{&stream, now_ms() + g_timeout_ms};
    tls_failure failure = tls_failure::none;
    std::string reason;
    stream.tls = tls_connect(host, {&io, plain_receive, plain_send}, failure, reason);
    if (!stream.tls) {
        if (io.outcome == wait_outcome::timed_out)
            reason = "the server does not answer";
        else if (io.outcome == wait_outcome::interrupted)
            reason = "aborted";
        // The reason on a line of its own: after a host name it would go past the edge of
        // the screen, and it is what the user needs to read.
        if (failure == tls_failure::certificate) {
            net_error("%s server certificate for \"%s\" refused:", label, host.c_str());
            g_tls_failure = std::string(label) + " certificate refused: " + reason + ".";
        } else {
            net_error("%s TLS negotiation with \"%s\" failed:", label, host.c_str());
            g_tls_failure = std::string(label) + " TLS failed: " + reason + ".";
        }
        net_error("%s.", reason.c_str());
        // Nothing more may go out in plain text on a connection that was to be protected.
        server_close(stream);
        return 1;
    }
    reply_begins(stream);
    return 0;
}

int server_start_compression(const char* label, server_stream& stream) {
    if (!stream.is_open()) {
        net_error("%s write stream not ready.", label);
        return 1;
    }
    if (stream.compression)
        return 0;
    stream.compression = stream_compression_start();
    if (!stream.compression) {
        net_error("%s compression cannot be started.", label);
        server_close(stream);
        return 1;
    }
    server_read_buffer& b = *stream.buffer;
    if (b.unread > 0) {
        stream_compression_feed(*stream.compression, b.data.data() + b.next, b.unread);
        b.next = 0;
        b.unread = 0;
    }
    return 0;
}

}  // namespace qavel
