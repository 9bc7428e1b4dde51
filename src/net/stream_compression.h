// Deflate compression of a whole connection in both directions (NNTP's COMPRESS DEFLATE).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qavel {

struct stream_compression;
struct stream_compression_free {
    void operator()(stream_compression* compression) const;
};
using stream_compression_ptr = std::unique_ptr<stream_compression, stream_compression_free>;

// Raw deflate both ways, as RFC 8054 asks; empty when zlib cannot be set up.
stream_compression_ptr stream_compression_start();

// Compresses the bytes and flushes them, so that the peer can read every one of them now.
// false when zlib fails.
bool stream_compression_deflate(stream_compression& compression, const char* data, size_t size,
                                std::string& out);

// A peer's stream may inflate to this many bytes, and k_inflate_ratio_max more for every
// compressed byte, no further: honest news text shrinks 3 to 15 times, while a few hundred
// KB of deflate can inflate to gigabytes, and a group list keeps every line in memory.
inline constexpr unsigned long long k_inflate_free_bytes = 16ull << 20;
inline constexpr unsigned long long k_inflate_ratio_max = 100;

// Why a stream can be inflated no more.
enum class inflate_failure { none, broken, too_far };

// Takes compressed bytes from the peer in.
void stream_compression_feed(stream_compression& compression, const char* data, size_t size);

// Decompressed bytes into out: their number, 0 when more input is needed, -1 when the
// stream is broken (or ended, which the peer must not do on a live connection) or inflates
// too far; stream_compression_failure then says which, from then on.
long stream_compression_inflate(stream_compression& compression, char* out, size_t size);
inflate_failure stream_compression_failure(const stream_compression& compression);

}  // namespace qavel
