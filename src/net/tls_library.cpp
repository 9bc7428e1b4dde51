// OpenSSL, loaded when the first TLS session starts.
#define QAVEL_TLS_LIBRARY_LOADER
#include "net/tls_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace qavel {

const tls_library* g_tls_library = nullptr;

namespace {

// The library of the version the program was built with (its symbols come with it from
// libcrypto, which it needs).
const std::string k_library_name = "libssl.so." + std::to_string(OPENSSL_VERSION_MAJOR);

tls_library g_loaded;

}  // namespace

bool tls_library_load(std::string& reason) {
    if (g_tls_library) {
        return true;
    }
    static void* handle = nullptr;
    if (!handle) {
        handle = ::dlopen(k_library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        const char* why = ::dlerror();
        reason = "the TLS library cannot be loaded (" + std::string(why ? why : k_library_name) +
                 ")";
        return false;
    }
    tls_library library;
    bool complete = true;
#define QAVEL_TLS_FIND(name)                                                           \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));   \
    complete = complete && library.name != nullptr;
    QAVEL_TLS_FUNCTIONS(QAVEL_TLS_FIND)
#undef QAVEL_TLS_FIND
    if (!complete) {
        reason = "the TLS library " + k_library_name + " lacks functions it should have";
        return false;
    }
    g_loaded = library;
    g_tls_library = &g_loaded;
    return true;
}

}  // namespace qavel
