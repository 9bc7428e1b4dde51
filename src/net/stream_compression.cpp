// Deflate compression of a whole connection in both directions (NNTP's COMPRESS DEFLATE).
#include "net/stream_compression.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace qavel {

// Holds one zlib stream for each direction. Outgoing bytes are deflated straight into the caller's
// string, while incoming ones wait in pending until an inflate call takes them. The ready flags
// make the destructor end just the streams that were set up, so a half-finished start cleans up
// too.
struct stream_compression {
    z_stream out{};
    z_stream in{};
    bool out_ready = false;
    bool in_ready = false;
    // Compressed bytes not yet inflated.
    std::vector<unsigned char> pending;
    size_t pending_start = 0;
    inflate_failure failure = inflate_failure::none;
    ~stream_compression() {
        if (out_ready)
            deflateEnd(&out);
        if (in_ready)
            inflateEnd(&in);
    }
};

// Defined here because the header only declares the struct, and deleting it needs the complete
// type.
void stream_compression_free::operator()(stream_compression* compression) const {
    std::default_delete<stream_compression>{}(compression);
}

stream_compression_ptr stream_compression_start() {
    stream_compression_ptr c(std::make_unique<stream_compression>().release());
    // Negative window bits: raw deflate, no zlib header or checksum.
    c->out_ready =
        deflateInit2(&c->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    c->in_ready = inflateInit2(&c->in, -15) == Z_OK;
    if (!c->out_ready || !c->in_ready)
        return nullptr;
    return c;
}

bool stream_compression_deflate(stream_compression& c, const char* data, size_t size,
                                std::string& out) {
    out.clear();
    c.out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    c.out.avail_in = static_cast<uInt>(size);
    unsigned char block[16384];
    // A sync flush ends on a byte boundary: the server can inflate the command at once.
    do {
        c.out.next_out = block;
        c.out.avail_out = sizeof block;
        const int rc = deflate(&c.out, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only means no progress was possible, as when the previous round filled the
        // block exactly and nothing was left.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return false;
        out.append(reinterpret_cast<char*>(block), sizeof block - c.out.avail_out);
    } while (c.out.avail_out == 0);
    return c.out.avail_in == 0;
}

void stream_compression_feed(stream_compression& c, const char* data, size_t size) {
    // Consumed bytes are dropped only once all are used; until then new ones go behind them and
    // pending_start stays valid.
    if (c.pending_start == c.pending.size()) {
        c.pending.clear();
        c.pending_start = 0;
    }
    c.pending.insert(c.pending.end(), reinterpret_cast<const unsigned char*>(data),
                     reinterpret_cast<const unsigned char*>(data) + size);
}

long stream_compression_inflate(stream_compression& c, char* out, size_t size) {
    if (c.failure != inflate_failure::none)
        return -1;
    const size_t available = c.pending.size() - c.pending_start;
    // Set afresh on each call, since a feed may have moved the vector's storage.
    c.in.next_in = c.pending.data() + c.pending_start;
    c.in.avail_in = static_cast<uInt>(std::min<size_t>(available, UINT_MAX));
    c.in.next_out = reinterpret_cast<Bytef*>(out);
    c.in.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    const uInt before_in = c.in.avail_in;
    const uInt before_out = c.in.avail_out;
    const int rc = inflate(&c.in, Z_SYNC_FLUSH);
    // With 500 bytes offered and 120 left over, the start moves on by 380.
    c.pending_start += before_in - c.in.avail_in;
    const long produced = static_cast<long>(before_out - c.in.avail_out);
    // Both totals count from the start of the connection: after 1000 compressed bytes the limit is
    // 16777216 + 100000 = 16877216. Output of the call that crosses it is not reported.
    if (c.in.total_out > k_inflate_free_bytes + k_inflate_ratio_max * c.in.total_in) {
        c.failure = inflate_failure::too_far;
        return -1;
    }
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
        // Bytes decoded before the end or error are delivered first; the next call produces none
        // and records the failure.
        if (produced > 0)
            return produced;
        c.failure = inflate_failure::broken;
        return -1;
    }
    return produced;
}

inflate_failure stream_compression_failure(const stream_compression& c) { return c.failure; }

}  // namespace qavel
