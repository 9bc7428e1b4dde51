// OpenSSL, loaded when the first TLS session starts: most runs read news and mail in plain
// text, and the library's loading alone (its relocations, its symbol tables) costs a plain
// run about 1.6 MB of memory and a millisecond of start-up.
//
// Only tls.cpp includes this, after the OpenSSL headers: the names it calls are redirected
// to the functions found in the loaded library.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace qavel {

// The functions tls.cpp calls, and the ones OpenSSL's macros expand to.
#define QAVEL_TLS_FUNCTIONS(X)                                                               \
    X(ASN1_STRING_get0_data) X(ASN1_STRING_length) X(BIO_ctrl) X(BIO_ctrl_pending)           \
    X(BIO_free) X(BIO_new)                                                                   \
    X(BIO_read) X(BIO_s_mem) X(BIO_write) X(ERR_clear_error) X(ERR_peek_last_error)          \
    X(ERR_reason_error_string) X(GENERAL_NAMES_free) X(OPENSSL_sk_num) X(OPENSSL_sk_value)   \
    X(SSL_CIPHER_get_name) X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_load_verify_locations)  \
    X(SSL_CTX_new) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_options)                \
    X(SSL_CTX_set_verify) X(SSL_connect) X(SSL_ctrl) X(SSL_free) X(SSL_get0_param)           \
    X(SSL_get_current_cipher) X(SSL_get_error) X(SSL_get_ex_data)                            \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get_verify_result) X(SSL_get_version)        \
    X(SSL_new) X(SSL_read) X(SSL_set_bio) X(SSL_set_ex_data) X(SSL_shutdown) X(SSL_write)    \
    X(TLS_client_method) X(X509_NAME_get_text_by_NID) X(X509_STORE_CTX_get_current_cert)     \
    X(X509_STORE_CTX_get_error_depth) X(X509_STORE_CTX_get_ex_data)                          \
    X(X509_VERIFY_PARAM_set1_host) X(X509_VERIFY_PARAM_set1_ip_asc)                          \
    X(X509_VERIFY_PARAM_set_hostflags) X(X509_get_ext_d2i) X(X509_get_subject_name)          \
    X(X509_verify_cert_error_string)

struct tls_library {
#define QAVEL_TLS_MEMBER(name) decltype(&::name) name = nullptr;
    QAVEL_TLS_FUNCTIONS(QAVEL_TLS_MEMBER)
#undef QAVEL_TLS_MEMBER
};

// Set once the library is loaded.
extern const tls_library* g_tls_library;

// Loads the library (once); false with the reason when it cannot be had.
bool tls_library_load(std::string& reason);

}  // namespace qavel

// Every call of these names in tls.cpp goes to the loaded library (the file that loads it
// sees the real names).
#ifndef QAVEL_TLS_LIBRARY_LOADER
#define ASN1_STRING_get0_data (qavel::g_tls_library->ASN1_STRING_get0_data)
#define ASN1_STRING_length (qavel::g_tls_library->ASN1_STRING_length)
#define BIO_ctrl (qavel::g_tls_library->BIO_ctrl)
#define BIO_ctrl_pending (qavel::g_tls_library->BIO_ctrl_pending)
#define BIO_free (qavel::g_tls_library->BIO_free)
#define BIO_new (qavel::g_tls_library->BIO_new)
#define BIO_read (qavel::g_tls_library->BIO_read)
#define BIO_s_mem (qavel::g_tls_library->BIO_s_mem)
#define BIO_write (qavel::g_tls_library->BIO_write)
#define ERR_clear_error (qavel::g_tls_library->ERR_clear_error)
#define ERR_peek_last_error (qavel::g_tls_library->ERR_peek_last_error)
#define ERR_reason_error_string (qavel::g_tls_library->ERR_reason_error_string)
#define GENERAL_NAMES_free (qavel::g_tls_library->GENERAL_NAMES_free)
#define OPENSSL_sk_num (qavel::g_tls_library->OPENSSL_sk_num)
#define OPENSSL_sk_value (qavel::g_tls_library->OPENSSL_sk_value)
#define SSL_CIPHER_get_name (qavel::g_tls_library->SSL_CIPHER_get_name)
#define SSL_CTX_ctrl (qavel::g_tls_library->SSL_CTX_ctrl)
#define SSL_CTX_free (qavel::g_tls_library->SSL_CTX_free)
#define SSL_CTX_load_verify_locations (qavel::g_tls_library->SSL_CTX_load_verify_locations)
#define SSL_CTX_new (qavel::g_tls_library->SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths (qavel::g_tls_library->SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_options (qavel::g_tls_library->SSL_CTX_set_options)
#define SSL_CTX_set_verify (qavel::g_tls_library->SSL_CTX_set_verify)
#define SSL_connect (qavel::g_tls_library->SSL_connect)
#define SSL_ctrl (qavel::g_tls_library->SSL_ctrl)
#define SSL_free (qavel::g_tls_library->SSL_free)
#define SSL_get0_param (qavel::g_tls_library->SSL_get0_param)
#define SSL_get_current_cipher (qavel::g_tls_library->SSL_get_current_cipher)
#define SSL_get_error (qavel::g_tls_library->SSL_get_error)
#define SSL_get_ex_data (qavel::g_tls_library->SSL_get_ex_data)
#define SSL_get_ex_data_X509_STORE_CTX_idx \
    (qavel::g_tls_library->SSL_get_ex_data_X509_STORE_CTX_idx)
#define SSL_get_verify_result (qavel::g_tls_library->SSL_get_verify_result)
#define SSL_get_version (qavel::g_tls_library->SSL_get_version)
#define SSL_new (qavel::g_tls_library->SSL_new)
#define SSL_read (qavel::g_tls_library->SSL_read)
#define SSL_set_bio (qavel::g_tls_library->SSL_set_bio)
#define SSL_set_ex_data (qavel::g_tls_library->SSL_set_ex_data)
#define SSL_shutdown (qavel::g_tls_library->SSL_shutdown)
#define SSL_write (qavel::g_tls_library->SSL_write)
#define TLS_client_method (qavel::g_tls_library->TLS_client_method)
#define X509_NAME_get_text_by_NID (qavel::g_tls_library->X509_NAME_get_text_by_NID)
#define X509_STORE_CTX_get_current_cert (qavel::g_tls_library->X509_STORE_CTX_get_current_cert)
#define X509_STORE_CTX_get_error_depth (qavel::g_tls_library->X509_STORE_CTX_get_error_depth)
#define X509_STORE_CTX_get_ex_data (qavel::g_tls_library->X509_STORE_CTX_get_ex_data)
#define X509_VERIFY_PARAM_set1_host (qavel::g_tls_library->X509_VERIFY_PARAM_set1_host)
#define X509_VERIFY_PARAM_set1_ip_asc (qavel::g_tls_library->X509_VERIFY_PARAM_set1_ip_asc)
#define X509_VERIFY_PARAM_set_hostflags (qavel::g_tls_library->X509_VERIFY_PARAM_set_hostflags)
#define X509_get_ext_d2i (qavel::g_tls_library->X509_get_ext_d2i)
#define X509_get_subject_name (qavel::g_tls_library->X509_get_subject_name)
#define X509_verify_cert_error_string (qavel::g_tls_library->X509_verify_cert_error_string)
#endif
