// A TLS client session over the bytes of one server connection.
//
// OpenSSL works on two memory buffers here, never on the socket: the connection's own reads
// and writes carry the bytes, so a TLS connection keeps the time-out, the termination check
// and the broken-pipe handling of a plain one.
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/settings.h"
#include "net/tls_library.h"

namespace qavel {

struct tls_session {
    SSL* ssl = nullptr;
    std::string refused_names;  // the names of a server certificate that failed the check
    BIO* incoming = nullptr;  // bytes from the server, owned by ssl
    BIO* outgoing = nullptr;  // bytes for the server, owned by ssl
    ~tls_session() {
        if (ssl)
            SSL_free(ssl);
    }
};

void tls_session_free::operator()(tls_session* session) const {
    std::default_delete<tls_session>{}(session);
}

namespace {

struct context_free {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using context_ptr = std::unique_ptr<SSL_CTX, context_free>;

// One context for the run, made again only when the trust settings change: loading the
// system store costs more than a whole handshake on loopback.
struct context_cache {
    context_ptr context;
    std::string ca_file;
    bool verify = true;
};
context_cache g_cache;

// Text from a certificate or the library, as it may be shown.
std::string printable(std::string text) {
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return text;
}

int note_refused_certificate(int verified, X509_STORE_CTX* store);

SSL_CTX* trust_context(std::string& reason) {
    const std::string& ca_file = g_settings.tls_ca_file;
    const bool verify = g_settings.tls_verify;
    if (g_cache.context && g_cache.ca_file == ca_file && g_cache.verify == verify)
        return g_cache.context.get();
    g_cache.context.reset();
    context_ptr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        reason = "no TLS context";
        return nullptr;
    }
    // Older protocols are broken; every server of today speaks 1.2 or 1.3.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
    if (verify) {
        const bool loaded = ca_file.empty()
                                ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                                : SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(),
                                                                nullptr) == 1;
        if (!loaded) {
            ERR_clear_error();
            reason = ca_file.empty() ? "the system's certificate store cannot be read"
                                     : "the CA file \"" + printable(ca_file) + "\" cannot be read";
            return nullptr;
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, note_refused_certificate);
    } else {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    }
    g_cache.context = std::move(context);
    g_cache.ca_file = ca_file;
    g_cache.verify = verify;
    return g_cache.context.get();
}

bool is_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Sends what OpenSSL has written for the server.
bool flush(tls_session& s, const tls_transport& t) {
    std::array<char, 16384> block;
    while (BIO_ctrl_pending(s.outgoing) > 0) {
        int n = BIO_read(s.outgoing, block.data(), static_cast<int>(block.size()));
        if (n <= 0)
            break;
        if (!t.send(t.context, block.data(), static_cast<size_t>(n)))
            return false;
    }
    return true;
}

// Hands OpenSSL the next bytes from the server; false when none come.
bool pull(tls_session& s, const tls_transport& t) {
    std::array<char, 16384> block;
    long n = t.receive(t.context, block.data(), block.size());
    if (n <= 0)
        return false;
    return BIO_write(s.incoming, block.data(), static_cast<int>(n)) == static_cast<int>(n);
}

// The names a certificate is for, for the message that says it does not fit.
std::string certificate_names(X509* peer) {
    std::string names;
    auto add = [&](const std::string& name) {
        if (names.size() > 120)
            return;
        if (!names.empty())
            names += ", ";
        names += name;
    };
    auto* alternatives = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr));
    if (alternatives) {
        // The stack's typed accessors are inline functions over these two.
        const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(alternatives);
        for (int i = 0; i < OPENSSL_sk_num(stack); ++i) {
            const auto* name = static_cast<const GENERAL_NAME*>(OPENSSL_sk_value(stack, i));
            if (name->type == GEN_DNS) {
                const ASN1_STRING* text = name->d.dNSName;
                add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                static_cast<size_t>(ASN1_STRING_length(text))));
            } else if (name->type == GEN_IPADD) {
                const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
                char text[INET6_ADDRSTRLEN] = {};
                const int length = ASN1_STRING_length(bytes);
                const int family = length == 4 ? AF_INET : (length == 16 ? AF_INET6 : 0);
                if (family && ::inet_ntop(family, ASN1_STRING_get0_data(bytes), text, sizeof text))
                    add(text);
            }
        }
        GENERAL_NAMES_free(alternatives);
    }
    if (names.empty()) {
        char subject[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, subject,
                                  sizeof subject);
        add(subject);
    }
    return printable(names);
}

// Keeps the names of the server's own certificate when it fails the check: by the time the
// handshake has failed, the certificate is gone.
int note_refused_certificate(int verified, X509_STORE_CTX* store) {
    if (verified == 0 && X509_STORE_CTX_get_error_depth(store) == 0) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* session = ssl ? static_cast<tls_session*>(SSL_get_app_data(ssl)) : nullptr;
        if (session && session->refused_names.empty())
            session->refused_names = certificate_names(X509_STORE_CTX_get_current_cert(store));
    }
    return verified;
}

void describe_failure(tls_session& s, tls_failure& failure, std::string& reason) {
    const long verified = SSL_get_verify_result(s.ssl);
    if (g_settings.tls_verify && verified != X509_V_OK) {
        failure = tls_failure::certificate;
        reason = X509_verify_cert_error_string(verified);
        if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            if (!s.refused_names.empty())
                reason += " (the certificate is for " + s.refused_names + ")";
        }
    } else {
        failure = tls_failure::negotiation;
        const unsigned long error = ERR_peek_last_error();
        const char* text = error ? ERR_reason_error_string(error) : nullptr;
        reason = text ? text : "the connection was closed";
    }
    reason = printable(reason);
    ERR_clear_error();
}

}  // namespace

tls_session_ptr tls_connect(const std::string& host, const tls_transport& transport,
                            tls_failure& failure, std::string& reason) {
    failure = tls_failure::none;
    reason.clear();
    if (!tls_library_load(reason)) {
        failure = tls_failure::setup;
        return nullptr;
    }
    ERR_clear_error();
    SSL_CTX* context = trust_context(reason);
    if (!context) {
        failure = tls_failure::setup;
        return nullptr;
    }
    tls_session_ptr session(std::make_unique<tls_session>().release());
    tls_session& s = *session;
    s.ssl = SSL_new(context);
    s.incoming = BIO_new(BIO_s_mem());
    s.outgoing = BIO_new(BIO_s_mem());
    if (!s.ssl || !s.incoming || !s.outgoing) {
        BIO_free(s.incoming);
        BIO_free(s.outgoing);
        failure = tls_failure::setup;
        reason = "out of memory";
        return nullptr;
    }
    // An empty buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(s.incoming, -1);
    BIO_set_mem_eof_return(s.outgoing, -1);
    SSL_set_bio(s.ssl, s.incoming, s.outgoing);
    SSL_set_app_data(s.ssl, &s);
    if (g_settings.tls_verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int named = is_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        if (named != 1) {
            failure = tls_failure::setup;
            reason = "the server name cannot be checked";
            return nullptr;
        }
    }
    // The server picks its certificate by the name (SNI); an address is never sent as one.
    if (!is_address(host))
        SSL_set_tlsext_host_name(s.ssl, host.c_str());
    for (;;) {
        const int rc = SSL_connect(s.ssl);
        const bool sent = flush(s, transport);
        if (rc == 1 && sent)
            return session;
        const int error = rc == 1 ? SSL_ERROR_SYSCALL : SSL_get_error(s.ssl, rc);
        if (sent && error == SSL_ERROR_WANT_READ && pull(s, transport))
            continue;
        describe_failure(s, failure, reason);
        return nullptr;
    }
}

long tls_read(tls_session& s, const tls_transport& transport, char* data, size_t size) {
    const int want = static_cast<int>(std::min<size_t>(size, 1 << 30));
    for (;;) {
        int n = SSL_read(s.ssl, data, want);
        // A key update or a ticket may need an answer.
        if (!flush(s, transport))
            return 0;
        if (n > 0) {
            // A server that sends a record per line (INN does) is read a buffer at a time
            // all the same, from what has already come.
            int more = 0;
            while (n < want && BIO_ctrl_pending(s.incoming) > 0 &&
                   (more = SSL_read(s.ssl, data + n, want - n)) > 0)
                n += more;
            ERR_clear_error();
            return n;
        }
        if (SSL_get_error(s.ssl, n) == SSL_ERROR_WANT_READ && pull(s, transport))
            continue;
        ERR_clear_error();
        return 0;
    }
}

bool tls_write(tls_session& s, const tls_transport& transport, const char* data, size_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
        const int n = SSL_write(s.ssl, data, chunk);
        if (!flush(s, transport))
            return false;
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (SSL_get_error(s.ssl, n) == SSL_ERROR_WANT_READ && pull(s, transport))
            continue;
        ERR_clear_error();
        return false;
    }
    return true;
}

void tls_close_notify(tls_session& s, const tls_transport& transport) {
    if (SSL_shutdown(s.ssl) >= 0)
        (void)flush(s, transport);
    ERR_clear_error();
}

std::string tls_description(const tls_session& s) {
    std::string text = SSL_get_version(s.ssl);
    if (const char* cipher = SSL_get_cipher_name(s.ssl)) {
        text += ' ';
        text += cipher;
    }
    return text;
}

}  // namespace qavel
