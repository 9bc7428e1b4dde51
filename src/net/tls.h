// A TLS client session over the bytes of one server connection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qavel {

// How the session reaches the network: the connection moves the bytes, so that its time-outs,
// deadlines and the interrupt key work with TLS as without. Given anew to every call, so that
// the session never holds on to the connection.
struct tls_transport {
    void* context = nullptr;
    // Bytes received (> 0), or 0 when the connection ended, failed or the wait was given up.
    long (*receive)(void* context, char* data, size_t size) = nullptr;
    // true when every byte was sent.
    bool (*send)(void* context, const char* data, size_t size) = nullptr;
};

struct tls_session;
struct tls_session_free {
    void operator()(tls_session* session) const;
};
using tls_session_ptr = std::unique_ptr<tls_session, tls_session_free>;

// Why a handshake failed: a certificate refused (verification on) or anything else.
enum class tls_failure : int { none = 0, certificate = 1, negotiation = 2, setup = 3 };

// Runs the handshake. The certificate is checked against the trusted CAs (tls_ca_file, else
// the system store) and against host, the name the user gave (a host name or an address),
// unless tls_verify is off. On failure the result is empty and failure and reason say why
// (reason is printable text: a certificate's names are the server's).
tls_session_ptr tls_connect(const std::string& host, const tls_transport& transport,
                            tls_failure& failure, std::string& reason);

// Decrypted bytes (> 0), or 0 when the peer ended the session or the connection was lost.
long tls_read(tls_session& session, const tls_transport& transport, char* data, size_t size);
// true when all of the bytes went out.
bool tls_write(tls_session& session, const tls_transport& transport, const char* data,
               size_t size);
// Tells the peer the session ends (best effort, never waits for an answer).
void tls_close_notify(tls_session& session, const tls_transport& transport);

// The protocol and cipher in use, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384".
std::string tls_description(const tls_session& session);

}  // namespace qavel
