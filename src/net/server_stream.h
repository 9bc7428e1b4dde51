// One connection to a server: the socket, its read buffer, and line-at-a-time I/O.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/stream_compression.h"
#include "net/tls.h"

namespace qavel {

// Replies are read through this buffer, so a long multi-line reply costs one wait and one
// read per buffer rather than per line: the 2.4 MB group list of a full feed comes in some
// forty reads rather than three hundred.
inline constexpr size_t k_server_buffer_size = 65536;
// Commands fit in this many bytes with their CR LF (text at most 1021 bytes); article lines
// may be longer and are sent whole.
inline constexpr size_t k_server_send_max = 1024;
inline constexpr size_t k_server_line_size = 1024;  // default read size (line + NUL)
// A server that sends nothing (or does not accept a connection) for this long is taken as
// gone, so that a dead peer never freezes the program.
inline constexpr int k_server_timeout_ms = 60 * 1000;
// A whole reply must come within the same time plus one second for every this many bytes it
// brings: a server that trickles a byte now and then never meets the no-data limit, while a
// long list from a slow but honest one is never cut.
inline constexpr size_t k_server_reply_bytes_per_second = 1024;
// Text lines of files the clients read (server names, .netrc lines).
inline constexpr size_t k_text_line_max = 1023;

// Owner of a socket (or any) file descriptor.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

struct server_read_buffer {
    size_t next = 0;    // position of the next unread byte
    size_t unread = 0;  // number of unread bytes
    std::array<char, k_server_buffer_size> data;
};

// A connection is open for writing while the socket is there and for reading while the
// buffer is there; a failure on either side closes both. TLS and compression, once started,
// stay for the life of the connection: compressed bytes travel inside TLS.
struct server_stream {
    unique_fd socket;
    std::unique_ptr<server_read_buffer> buffer;
    tls_session_ptr tls;
    stream_compression_ptr compression;
    // The reply being read: when it began (the connection or the last command sent, on the
    // monotonic clock in ms; 0 until then) and how many bytes of it have come.
    long long reply_start_ms = 0;
    size_t reply_bytes = 0;
    // Off while a client may recover from a closed connection by itself: that loss is then
    // its to report (a time-out or the user's interrupt is reported all the same).
    bool report_loss = true;
    // Bytes that came over the socket since the connection was made (TLS and compression
    // as they are on the wire), for the benchmarks.
    size_t wire_bytes = 0;

    bool is_open() const { return socket.get() >= 0 && buffer != nullptr; }
    bool is_secure() const { return tls != nullptr; }
};

// Finds a server name when the user gave none: the environment variable (split by
// server_address_split; a port above 0 is stored modulo 65536), else the first line of the
// default-server file that is neither empty nor a "#" comment. 0 when found, 1 otherwise.
// A value that begins with secure_prefix (e.g. "nntps://", any case) has it removed and sets
// *secure.
int server_name_lookup(const std::string& default_file, std::string& name,
                       const char* environment_variable, int& port,
                       const char* secure_prefix = nullptr, bool* secure = nullptr);

// Removes the prefix (e.g. "nntps://", any case) from the front of a server text; true when
// it was there: TLS from the first byte for that server.
bool server_secure_prefix(std::string& text, const char* prefix);

// Splits "name", "name:port", "[address]" or "[address]:port" (IPv6 addresses, whose colons
// are not the port's) and a bare IPv6 address (two colons or more, no port). A port is
// stored as server_port_from does; without one the port stays as it was.
void server_address_split(const std::string& text, std::string& name, int& port);

// The port written after the colon of "name:port": a number above 0 becomes the port
// (modulo 65536); anything else leaves the port as it was.
void server_port_from(const char* text, int& port);

// A reply line as it may be shown in a message: control bytes become '?', so that a server
// cannot send the terminal its own commands.
std::string server_reply_shown(std::string_view reply);

// The local host's name, or empty when it cannot be had.
std::string server_local_host_name();

// The host's official (canonical) name, or empty when it cannot be looked up.
std::string server_official_name(const std::string& host);

// Opens a connection to every address of the host in turn until one accepts. The port is
// the chosen port, else the service's from the service data base, else the default port.
// A negative default port asks for a reserved local port (RPOP): the local ports 1023 down
// to 512 are tried, each over all the addresses, against the server port -default_port.
// Returns 0; -1 with the message printed; 1 when the buffer cannot be had.
int server_connect(const std::string& host, const char* label, const char* service, int chosen_port,
                   int default_port, server_stream& stream);

// Closes both sides; a closed stream may be closed again.
void server_close(server_stream& stream);

// TLS on the open connection, checked against host (the name the user gave): right after
// connecting for TLS from the first byte, or after the server's go-ahead for an upgrade. A
// server that sent anything past its go-ahead is refused: those bytes would pass for
// protected text. 0, or 1 with the message printed and the stream closed.
int server_start_tls(const char* label, server_stream& stream, const std::string& host);
// Why the last server_start_tls failed, short enough to follow other text on a line ("SMTP
// certificate refused: certificate has expired."), for a client that keeps its reason.
const std::string& server_tls_failure();

// Deflate from here on, both ways; bytes already read past the server's go-ahead are the
// first compressed ones. 0, or 1 with the message printed and the stream closed.
int server_start_compression(const char* label, server_stream& stream);

// Sends the text and CR LF. 0, or 1 on failure (message printed, stream closed).
int server_send_line(const char* label, server_stream& stream, std::string_view text);

// Reads one line of at most size - 1 bytes, without its CR LF; a longer line comes back in
// pieces on successive calls. complete (when given) tells whether the piece reached the end
// of its line. 0, or 1 when nothing could be read (message printed, stream closed). A reply
// that does not come within its time (see k_server_reply_bytes_per_second), and every wait
// that the user ends with the interrupt key, close the stream too: a reply read in part
// leaves it out of step.
int server_read_line(const char* label, server_stream& stream, std::string& line,
                     size_t size = k_server_line_size, bool* complete = nullptr);

// The no-data limit for connect, read and write; tests shorten it.
void server_set_timeout(int milliseconds);  // <= 0: back to k_server_timeout_ms
int server_timeout();
// Whether the last failed send or read came from the server's side (closed or broken), not
// from a time-out or the user's interrupt: only such a loss is worth a new connection.
bool server_lost_by_peer();

}  // namespace qavel
