// Kanji code converters between JIS, SJIS and EUC, and the copies that make bytes visible.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"

namespace qavel {

using namespace kanji_detail;

namespace {

const byte* bytes_of(std::string_view s) { return reinterpret_cast<const byte*>(s.data()); }

// True when src[i] is followed by a byte that may be the second half of a pair.
inline bool has_second(const byte* p, size_t i, size_t n) {
    return i + 1 < n && !is_control(p[i + 1]);
}

// Eight bytes without the high bit, copied in one go: most lines are largely ASCII.
inline bool ascii_word(const byte* p, uint64_t& word) {
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

enum class jis_target { sjis, euc };

// Four pairs of JIS X 0208 bytes (0x21-0x7E) in the eight bytes at p.
inline bool four_jis_pairs(const byte* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return euc_bytes(w ^ 0x8080808080808080ULL);
}

constexpr bool is_jis_byte(byte b) { return b >= 0x21 && b <= 0x7E; }

// A character of JIS text in a set beside ASCII and JIS X 0208, at p[i] (0x21-0x7E): with
// kana, a half-width katakana letter (0x21-0x5F; EUC 0x8E xx, an SJIS byte); else a JIS
// X 0212 pair (EUC 0x8F xx xx; in SJIS, which has no place for it, its nearest ASCII
// letter or the geta mark). Returns the index after it.
template <bool to_euc>
size_t put_other_set(const byte* p, size_t i, size_t n, bool kana, char*& out) {
    const byte b = p[i];
    if (kana) {
        if (b > 0x5F) {
            out = put_bytes(out, to_euc ? k_geta_euc : k_geta_sjis);
        } else if (to_euc) {
            out[0] = '\x8e';
            out[1] = static_cast<char>(b | 0x80);
            out += 2;
        } else {
            *out++ = static_cast<char>(b | 0x80);
        }
        return i + 1;
    }
    if (i + 1 >= n || is_control(p[i + 1])) {
        return i + 1;  // half a character
    }
    const byte t = p[i + 1];
    if (t <= 0x20 || t >= 0x7F) {
        out = put_bytes(out, to_euc ? k_geta_euc : k_geta_sjis);
        return i + 1;
    }
    if (to_euc) {
        out[0] = '\x8f';
        out[1] = static_cast<char>(b | 0x80);
        out[2] = static_cast<char>(t | 0x80);
        out += 3;
    } else if (char letter = x0212_ascii(b | 0x80, t | 0x80); letter != 0) {
        *out++ = letter;
    } else {
        out = put_bytes(out, k_geta_sjis);
    }
    return i + 2;
}

template <jis_target target>
void jis_to_two_byte_code(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size());
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    bool two = false;
    // The other sets JIS text may switch to: JIS X 0212 pairs, half-width katakana.
    enum class other_set { none, x0212, kana } set = other_set::none;
    const pair_map& sjis = jis_to_sjis_map();
    const std::string_view geta = target == jis_target::euc ? k_geta_euc : k_geta_sjis;
    while (i < n) {
        out = s.room(out, lim);
        byte b = p[i];
        if (b == 0x1B) {
            escape_match m = match_escape(src, i);
            set = other_set::none;
            switch (m.kind) {
                case escape_kind::two_byte:
                    two = true;
                    i += m.length;
                    break;
                case escape_kind::one_byte:
                    two = false;
                    i += m.length;
                    break;
                case escape_kind::jis_x0212:
                    two = false;
                    set = other_set::x0212;
                    i += m.length;
                    break;
                case escape_kind::katakana:
                    two = false;
                    set = other_set::kana;
                    i += m.length;
                    break;
                case escape_kind::other:
                    i = put_visible_escape(src, i, s, out);
                    lim = s.limit();
                    break;
            }
            continue;
        }
        if (set != other_set::none && b > 0x20 && b < 0x7F) {
            i = put_other_set<target == jis_target::euc>(p, i, n, set == other_set::kana, out);
            continue;
        }
        if (is_control(b)) {
            if (target == jis_target::euc && !is_layout_control(b)) {
                out = put_caret(out, b);
            } else {
                *out++ = static_cast<char>(b);
            }
            ++i;
            continue;
        }
        if (b >= 0x80) {
            // No byte of JIS text: it would be a C1 control or half a character out there.
            out = put_hex(out, b);
            ++i;
            continue;
        }
        if (!two || !is_jis_byte(b)) {
            // A blank or DEL inside two-byte text stands alone as well.
            *out++ = static_cast<char>(b);
            ++i;
            if (two || set != other_set::none) {
                continue;
            }
            size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
#if defined(__SSE2__)
            while (i + 16 <= stop) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                // 0x20-0x7F: as signed bytes, above 0x1F
                unsigned plain = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F))));
                if (plain != 0xFFFF) {
                    size_t k = static_cast<size_t>(std::countr_zero(~plain & 0xFFFFu));
                    out += k;
                    i += k;
                    break;
                }
                out += 16;
                i += 16;
            }
#endif
            while (i < stop && p[i] >= 0x20 && p[i] < 0x80) {
                *out++ = static_cast<char>(p[i++]);
            }
            continue;
        }
        // Two-byte text: pairs until something interrupts them. Output is never longer
        // than input here, so the room left bounds the stretch.
        size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
#if defined(__SSE2__)
        while (i + 16 <= stop) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            unsigned good = sse_jis_bytes(v);
            __m128i conv = target == jis_target::euc
                               ? _mm_or_si128(v, _mm_set1_epi8(static_cast<char>(0x80)))
                               : sse_jis_to_sjis(v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), conv);
            if (good == 0xFFFF) {
                out += 16;
                i += 16;
                continue;
            }
            int pairs = sse_leading_pairs(good);
            out += 2 * pairs;
            i += 2 * static_cast<size_t>(pairs);
            break;  // the end of the run, or bytes outside 0x21-0x7E: one at a time
        }
#endif
        while (i + 8 <= stop && four_jis_pairs(p + i)) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (target == jis_target::euc) {
                w |= 0x8080808080808080ULL;
                std::memcpy(out, &w, 8);
            } else if (k_little_endian) {
                w = jis_word_to_sjis(w);
                std::memcpy(out, &w, 8);
            } else {
                for (int k = 0; k < 8; k += 2) {
                    uint16_t v = sjis.to[(p[i + k] << 8) | p[i + k + 1]];
                    std::memcpy(out + k, &v, 2);
                }
            }
            out += 8;
            i += 8;
        }
        while (i < stop && is_jis_byte(p[i])) {
            if (i + 1 >= n || is_control(p[i + 1])) {
                ++i;  // half a character
                break;
            }
            if (!is_jis_byte(p[i + 1])) {
                // A character broken by a byte that is none of its own: the byte after it
                // is taken on its own.
                out = put_bytes(out, geta);
                ++i;
                break;
            }
            uint16_t v;
            if (target == jis_target::euc) {
                v = pack_bytes(p[i] | 0x80, p[i + 1] | 0x80);
            } else {
                v = sjis.to[(p[i] << 8) | p[i + 1]];
            }
            std::memcpy(out, &v, 2);
            out += 2;
            i += 2;
        }
    }
    s.finish(out);
}

constexpr bool is_sjis_0208_lead(byte b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

// A whole JIS X 0208 character at p[i] (and p[i + 1], which must exist).
template <bool from_euc>
inline bool pair_at(const byte* p, size_t i) {
    return from_euc ? is_euc_byte(p[i]) && is_euc_byte(p[i + 1])
                    : is_sjis_0208_lead(p[i]) && is_sjis_trail(p[i + 1]);
}

template <bool from_euc>
inline bool four_pairs_at(const byte* p, size_t i) {
    if (from_euc) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        return euc_bytes(w);
    }
    return pair_at<false>(p, i) && pair_at<false>(p, i + 2) && pair_at<false>(p, i + 4) &&
           pair_at<false>(p, i + 6);
}

// The full-width letter of the half-width katakana at p[i] (EUC 0x8E xx, or an SJIS byte),
// joined with a voiced mark after it; returns the bytes taken.
template <bool from_euc>
inline size_t kana_at(const byte* p, size_t i, size_t n, uint16_t& euc) {
    bool joined = false;
    if (from_euc) {
        byte mark = i + 3 < n && p[i + 2] == 0x8E ? p[i + 3] : 0;
        euc = kana_full_width(p[i + 1], mark, joined);
        return joined ? 4 : 2;
    }
    byte mark = i + 1 < n ? p[i + 1] : 0;
    euc = kana_full_width(p[i], mark, joined);
    return joined ? 2 : 1;
}

// The bytes of the unit at p[i] (0x80 or more) that is no JIS X 0208 character, and what it
// becomes in JIS: a full-width letter for half-width katakana, the geta mark for JIS X 0212,
// the SJIS user-defined area and broken characters (jis 0), nothing for a cut one
// (skip true), the hex form for a byte SJIS cannot start with (hex true).
struct odd_unit {
    size_t length = 1;
    uint16_t jis = 0;
    bool skip = false;
    bool hex = false;
    char letter = 0;  // JIS X 0212: its nearest ASCII letter, written as single-byte text
};

template <bool from_euc>
odd_unit odd_unit_at(const byte* p, size_t i, size_t n) {
    odd_unit r;
    uint16_t euc = 0;
    if (from_euc) {
        euc_unit u = euc_unit_at(p, i, n);
        r.length = u.length;
        if (u.kind == euc_kind::cut) {
            r.skip = true;
        } else if (u.kind == euc_kind::kana) {
            r.length = kana_at<true>(p, i, n, euc);
            r.jis = euc & 0x7F7F;
        } else if (u.kind == euc_kind::x0212) {
            r.letter = x0212_ascii(p[i + 1], p[i + 2]);
        }
        return r;
    }
    switch (sjis_unit_at(p, i, n)) {
        case sjis_kind::cut:
            r.skip = true;
            break;
        case sjis_kind::broken:
            r.hex = true;
            break;
        case sjis_kind::kana:
            r.length = kana_at<false>(p, i, n, euc);
            r.jis = euc & 0x7F7F;
            break;
        default:  // the user-defined area (a JIS X 0208 pair is no odd unit)
            r.length = 2;
            r.jis = sjis_user_euc(p[i], p[i + 1]) & 0x7F7F;
            break;
    }
    return r;
}

template <bool from_euc>
void eight_bit_to_jis(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + src.size() / 8 + 8);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    bool two = false;
    const pair_map& jis = sjis_to_jis_map();
    while (i < n) {
        out = s.room(out, lim);
        byte b = p[i];
        if (b < 0x80) {
            if (two) {
                out = put_bytes(out, kanji_out);
                two = false;
            }
            size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
            uint64_t word;
            while (i + 8 <= stop && ascii_word(p + i, word)) {
                std::memcpy(out, &word, 8);
                out += 8;
                i += 8;
            }
            while (i < stop && p[i] < 0x80) {
                *out++ = static_cast<char>(p[i++]);
            }
            continue;
        }
        if (i + 1 >= n || !pair_at<from_euc>(p, i)) {
            odd_unit u = odd_unit_at<from_euc>(p, i, n);
            i += u.length;
            if (u.skip) {
                continue;
            }
            if (u.hex || u.letter != 0) {
                if (two) {
                    out = put_bytes(out, kanji_out);
                    two = false;
                }
                if (u.letter != 0) {
                    *out++ = u.letter;
                } else {
                    out = put_hex(out, b);
                }
                continue;
            }
            if (!two) {
                out = put_bytes(out, kanji_in);
                two = true;
            }
            if (u.jis != 0) {
                out[0] = static_cast<char>(u.jis >> 8);
                out[1] = static_cast<char>(u.jis & 0xFF);
                out += 2;
            } else {
                out = put_bytes(out, k_geta_jis);
            }
            continue;
        }
        if (!two) {
            out = put_bytes(out, kanji_in);
            two = true;
        }
        size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
        while (i + 8 <= stop && four_pairs_at<from_euc>(p, i)) {
            for (int k = 0; k < 8; k += 2) {
                uint16_t v;
                if (from_euc) {
                    v = pack_bytes(p[i + k] & 0x7F, p[i + k + 1] & 0x7F);
                } else {
                    v = jis.to[(p[i + k] << 8) | p[i + k + 1]];
                }
                std::memcpy(out + k, &v, 2);
            }
            out += 8;
            i += 8;
        }
        while (i < stop && i + 1 < n && pair_at<from_euc>(p, i)) {
            uint16_t v;
            if (from_euc) {
                v = pack_bytes(p[i] & 0x7F, p[i + 1] & 0x7F);
            } else {
                v = jis.to[(p[i] << 8) | p[i + 1]];
            }
            std::memcpy(out, &v, 2);
            out += 2;
            i += 2;
        }
    }
    if (two) {
        out = s.room(out, lim);
        out = put_bytes(out, kanji_out);
    }
    s.finish(out);
}
#if defined(__SSE2__)
// EUC pairs and ASCII, sixteen bytes at a time, while a whole block lies before stop.
// Returns true when it stops at a byte that starts neither (with a whole block still
// before stop), false when fewer than sixteen bytes remain.
bool sse_euc_to_sjis_run(const byte* p, size_t& i, size_t stop, char*& out) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i seven = _mm_set1_epi8(0x7F);
    while (i + 16 <= stop) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned good = sse_jis_bytes(_mm_xor_si128(v, flip));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         sse_jis_to_sjis(_mm_and_si128(v, seven)));
        if (good == 0xFFFF) {
            out += 16;
            i += 16;
            continue;
        }
        int pairs = sse_leading_pairs(good);
        out += 2 * pairs;
        i += 2 * static_cast<size_t>(pairs);
        if (i + 16 > stop) {
            return false;
        }
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        int ascii = high ? std::countr_zero(high) : 16;
        out += ascii;
        i += static_cast<size_t>(ascii);
        if (ascii == 0 && pairs == 0) {
            return true;
        }
    }
    return false;
}
#endif


// The unit at p[i] (0x80 or more) that is no JIS X 0208 character, written in the other
// code: EUC half-width katakana become the SJIS byte, SJIS ones the EUC 0x8E pair, JIS X
// 0212, the SJIS user-defined area and broken EUC characters the geta mark, and a byte
// SJIS cannot start with its hex form. Returns the bytes of source taken.
template <bool from_euc>
size_t put_odd_unit(const byte* p, size_t i, size_t n, char*& out) {
    if (from_euc) {
        euc_unit u = euc_unit_at(p, i, n);
        char letter = u.kind == euc_kind::x0212 ? x0212_ascii(p[i + 1], p[i + 2]) : 0;
        if (u.kind == euc_kind::kana) {
            *out++ = static_cast<char>(p[i + 1]);
        } else if (letter != 0) {
            *out++ = letter;
        } else if (u.kind != euc_kind::cut) {
            out = put_bytes(out, k_geta_sjis);
        }
        return u.length;
    }
    switch (sjis_unit_at(p, i, n)) {
        case sjis_kind::cut:
            return 1;
        case sjis_kind::broken:
            out = put_hex(out, p[i]);
            return 1;
        case sjis_kind::kana:
            out[0] = '\x8e';
            out[1] = static_cast<char>(p[i]);
            out += 2;
            return 1;
        default:  // the user-defined area: the Windows code page's IBM extensions have a place
            if (uint16_t e = sjis_user_euc(p[i], p[i + 1]); e != 0) {
                out[0] = static_cast<char>(e >> 8);
                out[1] = static_cast<char>(e & 0xFF);
                out += 2;
            } else {
                out = put_bytes(out, k_geta_euc);
            }
            return 2;
    }
}

template <bool from_euc>
void eight_bit_pairs(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size());
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    const pair_map& map = from_euc ? jis_to_sjis_map() : sjis_to_jis_map();
    while (i < n) {
        out = s.room(out, lim);
        // Output is never longer than input but for the odd units of SJIS, which end the
        // stretch, so the room left bounds it.
        size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
#if defined(__SSE2__)
        if (from_euc) {
            // Sixteen bytes at a time, in the same way as the words below.
            while (sse_euc_to_sjis_run(p, i, stop, out)) {
                i += put_odd_unit<true>(p, i, n, out);
            }
        }
#endif
        if (from_euc && k_little_endian) {
            // A word at a time: the pairs opening it, else the ASCII bytes opening it. Both
            // stores write all eight bytes; what lies past the advance is written again.
            while (i + 8 <= stop) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                int pairs = leading_jis_pairs(w ^ 0x8080808080808080ULL);
                uint64_t v = jis_word_to_sjis(w & 0x7F7F7F7F7F7F7F7FULL);
                std::memcpy(out, &v, 8);
                if (pairs == 4) {
                    // A constant step, so that the next word's load need not wait for
                    // this word's checks.
                    out += 8;
                    i += 8;
                    continue;
                }
                out += 2 * pairs;
                i += 2 * static_cast<size_t>(pairs);
                if (i + 8 > stop) {
                    break;
                }
                std::memcpy(&w, p + i, 8);
                int ascii = leading_ascii(w);
                std::memcpy(out, &w, 8);
                out += ascii;
                i += static_cast<size_t>(ascii);
                if (ascii != 0 || pairs != 0) {
                    continue;
                }
                // A character outside JIS X 0208, or a broken one.
                i += put_odd_unit<true>(p, i, n, out);
            }
        }
        while (i < stop) {
            byte b = p[i];
            if (b < 0x80) {
                if (k_little_endian && i + 8 <= stop) {
                    // The ASCII bytes opening the next eight go out in one store.
                    uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    std::memcpy(out, &word, 8);
                    uint64_t high = word & 0x8080808080808080ULL;
                    size_t k = high ? static_cast<size_t>(std::countr_zero(high) >> 3) : 8;
                    out += k;
                    i += k;
                    continue;
                }
                *out++ = static_cast<char>(b);
                ++i;
                continue;
            }
            if (i + 8 <= stop && four_pairs_at<from_euc>(p, i)) {
                if (from_euc && k_little_endian) {
                    uint64_t w;
                    std::memcpy(&w, p + i, 8);
                    w = jis_word_to_sjis(w & 0x7F7F7F7F7F7F7F7FULL);
                    std::memcpy(out, &w, 8);
                } else {
                    for (int k = 0; k < 8; k += 2) {
                        uint16_t v;
                        if (from_euc) {
                            v = map.to[((p[i + k] & 0x7F) << 8) | (p[i + k + 1] & 0x7F)];
                        } else {
                            v = static_cast<uint16_t>(map.to[(p[i + k] << 8) | p[i + k + 1]] |
                                                      0x8080);
                        }
                        std::memcpy(out + k, &v, 2);
                    }
                }
                out += 8;
                i += 8;
                continue;
            }
            if (i + 1 >= n || !pair_at<from_euc>(p, i)) {
                i += put_odd_unit<from_euc>(p, i, n, out);
                if (!from_euc) {
                    break;  // it may have been longer than its source
                }
                continue;
            }
            uint16_t v;
            if (from_euc) {
                v = map.to[((b & 0x7F) << 8) | (p[i + 1] & 0x7F)];
            } else {
                v = static_cast<uint16_t>(map.to[(b << 8) | p[i + 1]] | 0x8080);
            }
            std::memcpy(out, &v, 2);
            out += 2;
            i += 2;
        }
    }
    s.finish(out);
}

// The visible copies of text in its own code. With hex, bytes 0x7F-0xFF take the hex form.
template <bool hex>
void visible_copy(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + 8);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    bool two = false;
    while (i < n) {
        out = s.room(out, lim);
        if (!hex && !two) {
            // Single-byte text up to the next ESC or control byte is copied as it is.
            size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
            size_t run = i;
            for (;;) {
#if defined(__SSE2__)
                const __m128i space = _mm_set1_epi8(0x20);
                while (run + 16 <= stop) {
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
                    unsigned plain = static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), v)));
                    if (plain != 0xFFFF) {
                        run += static_cast<size_t>(std::countr_zero(~plain & 0xFFFFu));
                        break;
                    }
                    run += 16;
                }
#endif
                if (run < stop && (p[run] >= 0x20 || is_layout_control(p[run]))) {
                    ++run;
                    continue;
                }
                break;
            }
            if (run != i) {
                std::memcpy(out, p + i, run - i);
                out += run - i;
                i = run;
                continue;
            }
        }
        byte b = p[i];
        if (b == 0x1B) {
            escape_match m = match_escape(src, i);
            switch (m.kind) {
                case escape_kind::two_byte:
                case escape_kind::one_byte:
                    out = put_bytes(out, src.substr(i, m.length));
                    two = m.kind == escape_kind::two_byte;
                    i += m.length;
                    break;
                case escape_kind::jis_x0212:
                    two = false;
                    i += m.length;
                    break;
                case escape_kind::katakana:
                case escape_kind::other:
                    i = put_visible_escape(src, i, s, out);
                    lim = s.limit();
                    break;
            }
            continue;
        }
        if (is_control(b)) {
            if (is_layout_control(b)) {
                *out++ = static_cast<char>(b);
            } else {
                out = put_caret(out, b);
            }
            ++i;
            continue;
        }
        if (hex && b >= 0x7F) {
            out = put_hex(out, b);
            ++i;
            continue;
        }
        *out++ = static_cast<char>(b);
        ++i;
        if (two && has_second(p, i - 1, n) && (!hex || p[i] < 0x7F)) {
            *out++ = static_cast<char>(p[i++]);
        }
    }
    if (two) {
        out = s.room(out, lim);
        out = put_bytes(out, kanji_out);
    }
    s.finish(out);
}

enum class byte_action : byte { copy, caret, hex };

struct action_table {
    byte_action action[256];
};

constexpr action_table make_sjis_hex_table() {
    action_table t{};
    for (int b = 0; b < 256; ++b) {
        bool copy = (b >= 0x20 && b <= 0x7E) || is_layout_control(static_cast<byte>(b)) ||
                    (b >= 0xA1 && b <= 0xDF);  // 0xA0 is no SJIS character
        if (copy) {
            t.action[b] = byte_action::copy;
        } else if (b < 0x20) {
            t.action[b] = byte_action::caret;
        } else {
            t.action[b] = byte_action::hex;
        }
    }
    return t;
}

constexpr action_table k_sjis_hex_table = make_sjis_hex_table();

void table_copy(std::string& dst, std::string_view src, const action_table& table) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + 8);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    while (i < n) {
        out = s.room(out, lim);
        size_t run = i;
        size_t room = static_cast<size_t>(lim - out) + sink::k_slack;
        size_t stop = n - i < room ? n : i + room;
        while (run < stop && table.action[p[run]] == byte_action::copy) {
            ++run;
        }
        std::memcpy(out, p + i, run - i);
        out += run - i;
        i = run;
        if (i == n || i == stop) {
            continue;
        }
        out = s.room(out, lim);
        if (table.action[p[i]] == byte_action::caret) {
            out = put_caret(out, p[i]);
        } else {
            out = put_hex(out, p[i]);
        }
        ++i;
    }
    s.finish(out);
}

// Copies of text in its own code that keep what are characters of the code and make every
// other byte visible: a control byte in caret form, any other byte in hex form.
template <bool euc>
void checked_copy(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + 8);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    while (i < n) {
        out = s.room(out, lim);
        // Characters are copied as they are, so the room left bounds the run; a character
        // may end past it, into the slack.
        size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
        size_t run = i;
        for (;;) {
#if defined(__SSE2__)
            if (euc) {
                // Sixteen bytes at a time while they are printable ASCII, tab, line feed,
                // carriage return and whole pairs of 0xA1-0xFE; carry tells that the block
                // before ended in a lead byte. The step does not wait for the checks.
                unsigned carry = 0;
                while (run + 16 <= stop) {
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
                    unsigned pair_bytes =
                        sse_jis_bytes(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))));
                    __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                                      _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
                    __m128i layout = _mm_or_si128(
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
                    unsigned ascii =
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, layout)));
                    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
                    unsigned lead = euc_lead_mask(high, carry);
                    unsigned lone = lead & ~(high >> 1) & 0x7FFFu;
                    if ((pair_bytes | ascii) != 0xFFFF || (pair_bytes & high) != high ||
                        lone != 0 || (carry & ~high & 1u) != 0) {
                        break;
                    }
                    carry = (lead >> 15) & 1u;
                    run += 16;
                }
                run -= carry;  // the pair cut by the last block's end is taken below
            }
#endif
            if (run >= stop) {
                break;
            }
            byte b = p[run];
            if (b < 0x80) {
                if ((b >= 0x20 && b <= 0x7E) || is_layout_control(b) || (!euc && b == 0x7F)) {
                    ++run;
                    continue;
                }
                break;
            }
            size_t length = 0;
            if (euc) {
                euc_unit u = euc_unit_at(p, run, n);
                if (u.kind == euc_kind::pair || u.kind == euc_kind::kana ||
                    u.kind == euc_kind::x0212) {
                    length = u.length;
                }
            } else {
                sjis_kind k = sjis_unit_at(p, run, n);
                if (k == sjis_kind::kana) {
                    length = 1;
                } else if (k == sjis_kind::pair || k == sjis_kind::user) {
                    length = 2;
                }
            }
            if (length == 0) {
                break;
            }
            run += length;
        }
        std::memcpy(out, p + i, run - i);
        out += run - i;
        i = run;
        if (i >= stop) {
            continue;
        }
        out = s.room(out, lim);
        if (is_control(p[i])) {
            out = put_caret(out, p[i]);
        } else {
            out = put_hex(out, p[i]);
        }
        ++i;
    }
    s.finish(out);
}

bool starts_with(std::string_view text, size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
}

}  // namespace

const pair_map& kanji_detail::jis_to_sjis_map() {
    static const std::unique_ptr<pair_map> map = [] {
        auto m = std::make_unique<pair_map>();
        for (int j1 = 0; j1 < 256; ++j1) {
            for (int j2 = 0; j2 < 256; ++j2) {
                char pair[2];
                jis_pair_to_sjis(static_cast<byte>(j1), static_cast<byte>(j2), pair);
                m->to[(j1 << 8) | j2] =
                    pack_bytes(static_cast<byte>(pair[0]), static_cast<byte>(pair[1]));
            }
        }
        return m;
    }();
    return *map;
}

const pair_map& kanji_detail::sjis_to_jis_map() {
    static const std::unique_ptr<pair_map> map = [] {
        auto m = std::make_unique<pair_map>();
        for (int s1 = 0; s1 < 256; ++s1) {
            for (int s2 = 0; s2 < 256; ++s2) {
                byte j1;
                byte j2;
                sjis_pair_to_jis(static_cast<byte>(s1), static_cast<byte>(s2), j1, j2);
                m->to[(s1 << 8) | s2] = pack_bytes(j1, j2);
            }
        }
        return m;
    }();
    return *map;
}

#if defined(__SSE2__)
namespace {

// Byte k of the result is 0xFF where bit k of mask is set.
inline __m128i sse_byte_mask(unsigned mask) {
    const __m128i bits = _mm_set_epi8(static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1,
                                      static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1);
    __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(mask & 0xFF)),
                                        _mm_set1_epi8(static_cast<char>(mask >> 8)));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}

// Sixteen bytes of text taken to be EUC, converted to SJIS without a branch on their
// content, the pairs found by euc_lead_mask. prev holds each byte's predecessor. Writes
// the sixteen results and returns false when the bytes do not fit EUC: an 8-bit byte below
// 0xA1, a lead byte 0xFF, or a lead byte without an 8-bit byte after it. leads gets the
// mask of the lead bytes.
inline bool sse_euc_block_to_sjis(__m128i v, __m128i prev, unsigned& carry, unsigned& leads,
                                  char* out) {
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const __m128i t = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned low = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmplt_epi8(t, _mm_set1_epi8(0x21))));
    const unsigned ff = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFF)))));
    const unsigned lead = euc_lead_mask(high, carry);
    const unsigned lone = lead & ~(high >> 1) & 0x7FFFu;
    // A lead byte before 0xFF fits EUC as detection judges it, but is no character: the
    // checked conversion leaves it to the plain one, which writes the geta mark.
    const unsigned ff_second = (((lead << 1) | (carry & 1u)) & ff) & 0xFFFFu;
    const bool fits =
        ((low & high) | (lead & ff) | ff_second | lone | (carry & ~high & 1u)) == 0;
    carry = (lead >> 15) & 1u;
    leads = lead;

    // Lead bytes: s1 = ((e - 0xA1) >> 1) + 0x81, moved up by 0x40 past 0x9F.
    __m128i row = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xA1)));
    __m128i x = _mm_and_si128(_mm_srli_epi16(row, 1), _mm_set1_epi8(0x7F));
    __m128i s1 = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x81)));
    s1 = _mm_add_epi8(s1, _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(0x1E)),
                                        _mm_set1_epi8(0x40)));
    // Second bytes: after an odd lead j2 + 0x1F, one more from 0x60 on (0x7F is no second
    // byte); after an even lead j2 + 0x7E.
    __m128i j2 = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(prev, _mm_set1_epi8(1)), _mm_set1_epi8(1));
    __m128i up = _mm_sub_epi8(_mm_set1_epi8(0x1F), _mm_cmpgt_epi8(j2, _mm_set1_epi8(0x5F)));
    __m128i add = _mm_or_si128(_mm_and_si128(odd, up),
                               _mm_andnot_si128(odd, _mm_set1_epi8(0x7E)));
    __m128i s2 = _mm_add_epi8(j2, add);
    __m128i is_lead = sse_byte_mask(lead);
    __m128i highs = _mm_cmplt_epi8(v, _mm_setzero_si128());
    __m128i pairs = _mm_or_si128(_mm_and_si128(is_lead, s1), _mm_andnot_si128(is_lead, s2));
    __m128i result = _mm_or_si128(_mm_and_si128(highs, pairs), _mm_andnot_si128(highs, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    return fits;
}

}  // namespace

bool kanji_detail::euc_to_sjis_checked(std::string& dst, std::string_view src) {
    // Text that fits EUC holds only ASCII and pairs of 0xA1-0xFE leads, so the SJIS text
    // has exactly its length.
    const size_t n = src.size();
    sink s(dst, n);
    char* out = s.begin();
    const byte* p = bytes_of(src);
    unsigned carry = 0;
    unsigned leads = 0;
    if (n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (!sse_euc_block_to_sjis(v, _mm_slli_si128(v, 1), carry, leads, out)) {
            return false;
        }
        size_t i = 16;
        for (; i + 16 <= n; i += 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
            if (!sse_euc_block_to_sjis(v, prev, carry, leads, out + i)) {
                return false;
            }
        }
        if (i < n) {
            // The last sixteen bytes again, overlapping the block before: the byte before
            // them was a lead byte in that block's mask.
            size_t from = n - 16;
            carry = (leads >> (n - i - 1)) & 1u;
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
            __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from - 1));
            if (!sse_euc_block_to_sjis(v, prev, carry, leads, out + from)) {
                return false;
            }
        }
    } else if (n > 0) {
        // A short text, padded with NUL bytes that end any pair left open.
        alignas(16) byte text[32] = {};
        std::memcpy(text + 16, p, n);
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(text + 16));
        __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 15));
        if (!sse_euc_block_to_sjis(v, prev, carry, leads, out)) {
            return false;
        }
    }
    if (carry != 0) {
        return false;
    }
    s.finish(out + n);
    return true;
}
#else
bool kanji_detail::euc_to_sjis_checked(std::string& dst, std::string_view src) {
    sink s(dst, src.size());
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    const pair_map& map = jis_to_sjis_map();
    while (i < n) {
        out = s.room(out, lim);
        // Output is never longer than input, so the room left bounds the stretch.
        size_t stop = std::min(n, i + static_cast<size_t>(lim - out));
        while (i < stop) {
            byte b = p[i];
            if (b < 0x80) {
                if (k_little_endian && i + 8 <= stop) {
                    uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    std::memcpy(out, &word, 8);
                    size_t k = static_cast<size_t>(leading_ascii(word));
                    out += k;
                    i += k;
                    continue;
                }
                *out++ = static_cast<char>(b);
                ++i;
                continue;
            }
            if (k_little_endian && i + 8 <= stop) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                if (euc_bytes(w)) {
                    w = jis_word_to_sjis(w & 0x7F7F7F7F7F7F7F7FULL);
                    std::memcpy(out, &w, 8);
                    out += 8;
                    i += 8;
                    continue;
                }
            }
            if (b < 0xA1 || b == 0xFF || i + 1 >= n || p[i + 1] < 0xA1) {
                return false;
            }
            if (p[i + 1] == 0xFF) {
                out = put_bytes(out, k_geta_sjis);
            } else {
                uint16_t v = map.to[((b & 0x7F) << 8) | (p[i + 1] & 0x7F)];
                std::memcpy(out, &v, 2);
                out += 2;
            }
            i += 2;
        }
    }
    s.finish(out);
    return true;
}

#endif

void jis_to_sjis(std::string& dst, std::string_view src) {
    jis_to_two_byte_code<jis_target::sjis>(dst, src);
}

void jis_to_euc(std::string& dst, std::string_view src) {
    jis_to_two_byte_code<jis_target::euc>(dst, src);
}

void jis_to_jis(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + 8);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = bytes_of(src);
    size_t n = src.size();
    size_t i = 0;
    bool two = false;       // state of the input
    bool written = false;   // kanji_in is the designation last written
    // The sets the output has no designation for: JIS X 0212 pairs become their nearest
    // ASCII letters or the geta mark, half-width katakana the full-width letters.
    bool x0212 = false;
    bool kana = false;
    while (i < n) {
        out = s.room(out, lim);
        byte b = p[i];
        if (b == 0x1B) {
            escape_match m = match_escape(src, i);
            x0212 = m.kind == escape_kind::jis_x0212;
            kana = m.kind == escape_kind::katakana;
            switch (m.kind) {
                case escape_kind::two_byte:
                    two = true;
                    i += m.length;
                    break;
                case escape_kind::one_byte:
                case escape_kind::jis_x0212:
                case escape_kind::katakana:
                    two = false;
                    i += m.length;
                    break;
                case escape_kind::other:
                    // Visible text is single-byte text, also inside two-byte runs.
                    if (written) {
                        out = put_bytes(out, kanji_out);
                        written = false;
                    }
                    i = put_visible_escape(src, i, s, out);
                    lim = s.limit();
                    break;
            }
            continue;
        }
        if ((x0212 || kana) && b > 0x20 && b < 0x7F) {
            char letter = 0;
            uint16_t full = 0;
            if (kana) {
                bool joined = false;
                full = b <= 0x5F ? kana_full_width(b | 0x80, i + 1 < n ? p[i + 1] | 0x80 : 0,
                                                   joined)
                                 : 0;
                i += joined ? 2 : 1;
            } else if (i + 1 >= n || is_control(p[i + 1])) {
                ++i;  // half a character
                continue;
            } else {
                letter = x0212_ascii(b | 0x80, p[i + 1] | 0x80);
                i += p[i + 1] > 0x20 && p[i + 1] < 0x7F ? 2 : 1;
            }
            if (letter != 0) {
                if (written) {
                    out = put_bytes(out, kanji_out);
                    written = false;
                }
                *out++ = letter;
                continue;
            }
            if (!written) {
                out = put_bytes(out, kanji_in);
                written = true;
            }
            if (full != 0) {
                out[0] = static_cast<char>((full >> 8) & 0x7F);
                out[1] = static_cast<char>(full & 0x7F);
                out += 2;
            } else {
                out = put_bytes(out, k_geta_jis);
            }
            continue;
        }
        if (two && is_jis_byte(b)) {
            if (!has_second(p, i, n)) {
                ++i;
                continue;
            }
            if (!written) {
                out = put_bytes(out, kanji_in);
                written = true;
            }
            if (is_jis_byte(p[i + 1])) {
                out[0] = static_cast<char>(b);
                out[1] = static_cast<char>(p[i + 1]);
                out += 2;
                i += 2;
            } else {
                // Broken by a byte that is none of its own, which is taken on its own.
                out = put_bytes(out, k_geta_jis);
                ++i;
            }
            continue;
        }
        if (written) {
            out = put_bytes(out, kanji_out);
            written = false;
        }
        if (b >= 0x80) {
            out = put_hex(out, b);  // JIS text has no such byte
        } else {
            *out++ = static_cast<char>(b);
        }
        ++i;
    }
    if (written) {
        out = s.room(out, lim);
        out = put_bytes(out, kanji_out);
    }
    s.finish(out);
}

void euc_to_jis(std::string& dst, std::string_view src) { eight_bit_to_jis<true>(dst, src); }
void sjis_to_jis(std::string& dst, std::string_view src) { eight_bit_to_jis<false>(dst, src); }
void euc_to_sjis(std::string& dst, std::string_view src) { eight_bit_pairs<true>(dst, src); }
void sjis_to_euc(std::string& dst, std::string_view src) { eight_bit_pairs<false>(dst, src); }

void kanji_visible_copy(std::string& dst, std::string_view src) { visible_copy<false>(dst, src); }
void jis_hex_copy(std::string& dst, std::string_view src) { visible_copy<true>(dst, src); }
void sjis_hex_copy(std::string& dst, std::string_view src) {
    table_copy(dst, src, k_sjis_hex_table);
}
void euc_hex_copy(std::string& dst, std::string_view src) { checked_copy<true>(dst, src); }
void sjis_visible_copy(std::string& dst, std::string_view src) { checked_copy<false>(dst, src); }

void jis_restore_escapes(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    enum class state { none, two_byte, jis_x0212 };
    dst.clear();
    dst.reserve(src.size() + 16);
    state st = state::none;
    size_t i = 0;
    while (i < src.size()) {
        if (st != state::none && (starts_with(src, i, "(J") || starts_with(src, i, "(B"))) {
            dst += kanji_out;
            st = state::none;
            i += 2;
        } else if (st != state::two_byte &&
                   (starts_with(src, i, "$@") || starts_with(src, i, "$B"))) {
            dst += kanji_in;
            st = state::two_byte;
            i += 2;
        } else if (st != state::two_byte && starts_with(src, i, "$(B")) {
            dst += kanji_in;
            st = state::two_byte;
            i += 3;
        } else if (st != state::jis_x0212 && starts_with(src, i, "$(D")) {
            dst += "\x1b$(D";
            st = state::jis_x0212;
            i += 3;
        } else if (src[i] == '\x1b') {
            // The escapes are there already.
            dst.assign(src);
            return;
        } else {
            size_t take = st == state::none ? 1 : 2;
            dst += src.substr(i, take);
            i += take;
        }
    }
    if (st != state::none) {
        dst += kanji_out;
    }
}

int jis_display_length(std::string_view text) {
    int length = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1b') {
            escape_match m = match_escape(text, i);
            if (m.kind != escape_kind::katakana && m.kind != escape_kind::other) {
                i += m.length;
                continue;
            }
        }
        ++length;
        ++i;
    }
    return length;
}

}  // namespace qavel
