// Shared pieces of the kanji converters: the output writer, pair arithmetic, JIS escapes.
#pragma once

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qavel::kanji_detail {

using byte = unsigned char;

// Writes into a string through a raw pointer the converter keeps in a local variable (a
// member pointer would be reloaded after every char store, since char aliases anything).
// The string is grown in large steps and cut to the written length at the end.
class sink {
public:
    sink(std::string& dst, size_t expected) : dst_(dst) {
        if (dst_.size() < expected + k_slack) {
            dst_.resize(expected + k_slack);
        }
    }
    char* begin() { return dst_.data(); }
    char* limit() { return dst_.data() + dst_.size() - k_slack; }
    // Makes room for at least n more bytes after out; returns the moved out pointer.
    char* grow(char* out, size_t n) {
        size_t used = static_cast<size_t>(out - dst_.data());
        size_t want = used + n + k_slack;
        size_t size = dst_.size() * 2;
        dst_.resize(size < want ? want : size);
        return dst_.data() + used;
    }
    // The step that follows may write k_slack bytes.
    char* room(char* out, char*& lim) {
        if (out >= lim) {
            out = grow(out, k_slack);
            lim = limit();
        }
        return out;
    }
    void finish(char* out) { dst_.resize(static_cast<size_t>(out - dst_.data())); }

    // Every step of a converter writes at most this many bytes beyond limit().
    static constexpr size_t k_slack = 64;

private:
    std::string& dst_;
};

// A caller converting a string into itself would see its source freed as the output grows;
// such a source is copied first.
inline void detach_source(const std::string& dst, std::string_view& src, std::string& hold) {
    const char* b = dst.data();
    if (src.data() >= b && src.data() < b + dst.capacity() + 1 && !src.empty()) {
        hold.assign(src);
        src = hold;
    }
}

// Pair arithmetic on bytes, modulo 256.
struct pair_tables {
    byte jis_s1[256];        // JIS first byte -> SJIS first byte
    byte jis_s2[2][256];     // [JIS first byte odd][JIS second byte] -> SJIS second byte
    byte sjis_j1[256];       // SJIS first byte -> JIS first byte before the carry
    byte sjis_j2[256];       // SJIS second byte -> JIS second byte
    byte sjis_carry[256];    // SJIS second byte -> 1 when the JIS first byte is raised
};

constexpr pair_tables make_pair_tables() {
    pair_tables t{};
    for (int b = 0; b < 256; ++b) {
        int s1 = (((b - 0x21) & 0xFF) >> 1) + 0x81;
        s1 &= 0xFF;
        if (s1 > 0x9F) {
            s1 = (s1 + 0x40) & 0xFF;
        }
        t.jis_s1[b] = static_cast<byte>(s1);
        for (int odd = 0; odd < 2; ++odd) {
            int s2 = (b + (odd ? 0x1F : 0x7D)) & 0xFF;
            if (s2 > 0x7E) {
                s2 = (s2 + 1) & 0xFF;
            }
            t.jis_s2[odd][b] = static_cast<byte>(s2);
        }
        t.sjis_j1[b] = static_cast<byte>((b <= 0x9F ? 2 * b - 0xE1 : 2 * b - 0x161) & 0xFF);
        int u = b > 0x7F ? b - 1 : b;
        if (u > 0x9D) {
            t.sjis_j2[b] = static_cast<byte>((u - 0x7D) & 0xFF);
            t.sjis_carry[b] = 1;
        } else {
            t.sjis_j2[b] = static_cast<byte>((u - 0x1F) & 0xFF);
            t.sjis_carry[b] = 0;
        }
    }
    return t;
}

inline constexpr pair_tables k_pairs = make_pair_tables();

// Whole pairs at once: indexed by first byte << 8 | second byte, each entry holding the two
// result bytes in memory order, ready to be copied out.
struct pair_map {
    uint16_t to[65536];
};

inline uint16_t pack_bytes(byte first, byte second) {
    uint16_t v;
    byte both[2] = {first, second};
    std::memcpy(&v, both, 2);
    return v;
}


const pair_map& jis_to_sjis_map();
const pair_map& sjis_to_jis_map();

// The lead bytes among the 8-bit bytes (bit k for byte k) of sixteen bytes of text taken to
// be EUC: in a run of 8-bit bytes the pairs are told apart by their place, counted from the
// start of the run. The run that opens the block goes on from the block before, whose last
// byte was a lead byte when carry is 1.
inline unsigned euc_lead_mask(unsigned high, unsigned carry) {
    const unsigned starts = high & ~(high << 1);
    const unsigned even_starts = starts & 0x5555u & ~carry;
    const unsigned even_runs = high & ~(high + even_starts);
    return (even_runs & 0x5555u) | (high & ~even_runs & 0xAAAAu);
}

// euc_to_utf8 for a text of printable ASCII, tab, line feed, form feed, carriage return and
// pairs of 0xA1-0xFE bytes, which euc_hex_copy leaves as they are. Returns false, leaving
// dst in any state, for any other text; src must not lie in dst.
bool euc_to_utf8_plain(std::string& dst, std::string_view src);

// euc_to_sjis for a text that fits EUC as detection judges it (bytes of 0x80 or more come
// in pairs, the first 0xA1-0xFE, the second 0xA1 or more). Returns false, leaving dst in
// any state, as soon as the text turns out not to fit, or holds a lead byte before 0xFF
// (which fits but is no character); src must not lie in dst.
bool euc_to_sjis_checked(std::string& dst, std::string_view src);

inline void jis_pair_to_sjis(byte j1, byte j2, char* out) {
    out[0] = static_cast<char>(k_pairs.jis_s1[j1]);
    out[1] = static_cast<char>(k_pairs.jis_s2[j1 & 1][j2]);
}

inline void sjis_pair_to_jis(byte s1, byte s2, byte& j1, byte& j2) {
    j1 = static_cast<byte>(k_pairs.sjis_j1[s1] + k_pairs.sjis_carry[s2]);
    j2 = k_pairs.sjis_j2[s2];
}

constexpr bool is_control(byte b) { return b < 0x20; }

// Tab, line feed, form feed and carriage return are never made visible.
constexpr bool is_layout_control(byte b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D; }

// What a byte of 0x80 or more opens in EUC text.
enum class euc_kind {
    pair,    // JIS X 0208: two bytes 0xA1-0xFE
    kana,    // half-width katakana: 0x8E, 0xA1-0xDF
    x0212,   // JIS X 0212: 0x8F and two bytes 0xA1-0xFE
    broken,  // anything else before a byte that is no control: a character that is none
    cut,     // a character cut short by a control byte or the end of the text
};

struct euc_unit {
    euc_kind kind;
    size_t length;  // broken: the lead and the byte after it; cut: the bytes before the cut
};

constexpr bool is_euc_byte(byte b) { return b >= 0xA1 && b <= 0xFE; }

// p[i] is 0x80 or more. A control byte is never part of a broken character, so that a
// broken one cannot swallow a line feed or an ESC; the byte after a broken lead is taken
// with it so that every unit keeps the two columns the column copies give it.
inline euc_unit euc_unit_at(const byte* p, size_t i, size_t n) {
    byte b = p[i];
    if (is_euc_byte(b) && i + 1 < n && is_euc_byte(p[i + 1])) {
        return {euc_kind::pair, 2};  // by far the most common
    }
    if (i + 1 >= n || is_control(p[i + 1])) {
        return {euc_kind::cut, 1};
    }
    byte t = p[i + 1];
    if (b == 0x8F) {
        if (!is_euc_byte(t)) {
            return {euc_kind::broken, 2};
        }
        if (i + 2 >= n || is_control(p[i + 2])) {
            return {euc_kind::cut, 2};
        }
        return is_euc_byte(p[i + 2]) ? euc_unit{euc_kind::x0212, 3} : euc_unit{euc_kind::broken, 2};
    }
    if (b == 0x8E) {
        return t >= 0xA1 && t <= 0xDF ? euc_unit{euc_kind::kana, 2}
                                      : euc_unit{euc_kind::broken, 2};
    }
    return is_euc_byte(b) && is_euc_byte(t) ? euc_unit{euc_kind::pair, 2}
                                            : euc_unit{euc_kind::broken, 2};
}

// What a byte of 0x80 or more opens in SJIS text.
enum class sjis_kind {
    pair,    // JIS X 0208 (leads 0x81-0x9F, 0xE0-0xEF)
    user,    // the user-defined area (leads 0xF0-0xFC), which EUC and JIS cannot hold
    kana,    // half-width katakana 0xA1-0xDF, one byte
    broken,  // a byte that starts no character here: it stands alone
    cut,     // a lead byte before a control byte or the end of the text
};

constexpr bool is_sjis_lead(byte b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_sjis_trail(byte b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

inline sjis_kind sjis_unit_at(const byte* p, size_t i, size_t n) {
    byte b = p[i];
    if (b >= 0xA1 && b <= 0xDF) {
        return sjis_kind::kana;
    }
    if (!is_sjis_lead(b)) {
        return sjis_kind::broken;
    }
    if (i + 1 >= n || is_control(p[i + 1])) {
        return sjis_kind::cut;
    }
    if (!is_sjis_trail(p[i + 1])) {
        return sjis_kind::broken;
    }
    return b >= 0xF0 ? sjis_kind::user : sjis_kind::pair;
}

// Unicode -> JIS X 0212 as its three EUC bytes (0x8F << 16 | b1 << 8 | b2), 0 where it has
// none.
uint32_t x0212_of_unicode(char32_t cp);
// The nearest ASCII letter of the JIS X 0212 character of EUC bytes 0x8F b1 b2, 0 where none.
char x0212_ascii(byte b1, byte b2);

// An SJIS pair of the user-defined area (leads 0xF0-0xFC) as EUC: the IBM extensions of the
// Windows code page (leads 0xFA-0xFC) as their twins in rows 89-92, else 0 (no place).
uint16_t sjis_user_euc(byte s1, byte s2);

// Half-width katakana k (0xA1-0xDF) as the full-width EUC letter, joined with a voiced or
// semi-voiced mark when mark (the next half-width letter, or 0) is one that fits it; joined
// tells whether it was.
uint16_t kana_full_width(byte k, byte mark, bool& joined);

inline char* put_caret(char* out, byte b) {
    out[0] = '^';
    out[1] = static_cast<char>(b + 0x40);
    return out + 2;
}

inline char* put_hex(char* out, byte b) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = k_digits[b >> 4];
    out[3] = k_digits[b & 0x0F];
    return out + 4;
}

inline char* put_bytes(char* out, std::string_view bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

// What an ESC sequence on JIS input means.
enum class escape_kind {
    two_byte,   // ESC $ @, ESC $ B, ESC $ ( B
    one_byte,   // ESC ( J, ESC ( B
    katakana,   // ESC ( I
    jis_x0212,  // ESC $ ( D
    other,
};

struct escape_match {
    escape_kind kind;
    size_t length;  // of the recognised sequence; for other: 1 (the ESC alone)
};

// src[i] is ESC.
inline escape_match match_escape(std::string_view src, size_t i) {
    size_t left = src.size() - i;
    if (left >= 3) {
        byte b1 = static_cast<byte>(src[i + 1]);
        byte b2 = static_cast<byte>(src[i + 2]);
        if (b1 == '$') {
            if (b2 == '@' || b2 == 'B') {
                return {escape_kind::two_byte, 3};
            }
            if (b2 == '(' && left >= 4) {
                byte b3 = static_cast<byte>(src[i + 3]);
                if (b3 == 'B') {
                    return {escape_kind::two_byte, 4};
                }
                if (b3 == 'D') {
                    return {escape_kind::jis_x0212, 4};
                }
            }
        } else if (b1 == '(') {
            if (b2 == 'J' || b2 == 'B') {
                return {escape_kind::one_byte, 3};
            }
            if (b2 == 'I') {
                return {escape_kind::katakana, 3};
            }
        }
    }
    return {escape_kind::other, 1};
}

// Writes an unrecognised sequence visibly: ^[ and every following byte up to and including
// the final byte (0x30-0x7E), controls among them made visible and 8-bit bytes in hex form;
// if the text ends first, the output ends there. Returns the index after the sequence.
inline size_t put_visible_escape(std::string_view src, size_t i, sink& s, char*& out) {
    size_t end = i + 1;
    while (end < src.size()) {
        byte b = static_cast<byte>(src[end++]);
        if (b >= 0x30 && b <= 0x7E) {
            break;
        }
    }
    auto room = static_cast<std::ptrdiff_t>(4 * (end - i));
    if (s.limit() - out < room) {
        out = s.grow(out, static_cast<size_t>(room));
    }
    out = put_caret(out, 0x1B);
    for (++i; i < end; ++i) {
        byte b = static_cast<byte>(src[i]);
        if (is_control(b)) {
            out = put_caret(out, b);
        } else if (b >= 0x80) {
            out = put_hex(out, b);
        } else {
            *out++ = static_cast<char>(b);
        }
    }
    return end;
}

// Eight bytes that are four complete pairs: bytes 0, 2, 4, 6 of 0x80 or more (lead bytes of
// SJIS or EUC) and bytes 1, 3, 5, 7 no control bytes.
inline bool four_eight_bit_pairs(const byte* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        uint64_t x = w & 0xE000E000E000E000ULL;
        return (w & 0x0080008000800080ULL) == 0x0080008000800080ULL &&
               ((x | (x << 1) | (x << 2)) & 0x8000800080008000ULL) == 0x8000800080008000ULL;
    } else {
        return p[0] >= 0x80 && p[2] >= 0x80 && p[4] >= 0x80 && p[6] >= 0x80 && p[1] >= 0x20 &&
               p[3] >= 0x20 && p[5] >= 0x20 && p[7] >= 0x20;
    }
}

// Eight bytes none of which is a control byte (ESC included).
inline bool eight_printable(const byte* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t x = w & 0xE0E0E0E0E0E0E0E0ULL;
    return ((x | (x << 1) | (x << 2)) & 0x8080808080808080ULL) == 0x8080808080808080ULL;
}

// True when every byte of w is in 0xA1-0xFE (four EUC JIS X 0208 characters).
inline bool euc_bytes(uint64_t w) {
    uint64_t t = w ^ 0x8080808080808080ULL;  // 0x21-0x7E where the byte is good
    return ((t | (t + 0x0101010101010101ULL)) & 0x8080808080808080ULL) == 0 &&
           ((t + 0x5F5F5F5F5F5F5F5FULL) & 0x8080808080808080ULL) == 0x8080808080808080ULL;
}

// Four JIS pairs, every byte 0x21-0x7E, to SJIS in one go: the pair arithmetic done on
// all lanes of a little-endian word at once (no lane overflows in this range).
inline uint64_t jis_word_to_sjis(uint64_t j) {
    constexpr uint64_t k_even = 0x00FF00FF00FF00FFULL;
    uint64_t j1 = j & k_even;
    uint64_t j2 = j & ~k_even;
    uint64_t odd = (j1 & 0x0001000100010001ULL) << 8;
    uint64_t s2 = j2 + (0x7D007D007D007D00ULL - odd * 0x5E);
    s2 += ((s2 + 0x0100010001000100ULL) >> 7) & 0x0100010001000100ULL;
    uint64_t x = ((j1 - 0x0021002100210021ULL) >> 1) & 0x007F007F007F007FULL;
    uint64_t s1 = x + 0x0081008100810081ULL;
    s1 += (((x + 0x0061006100610061ULL) >> 7) & 0x0001000100010001ULL) * 0x40;
    return s1 | s2;
}

constexpr bool k_little_endian = std::endian::native == std::endian::little;

// The number (0-4) of pairs opening a little-endian word whose bytes all lie in 0x21-0x7E.
// A byte outside the range may spoil the answer only for the bytes after it.
inline int leading_jis_pairs(uint64_t t) {
    uint64_t good = ~(t | (t + 0x0101010101010101ULL)) & (t + 0x5F5F5F5F5F5F5F5FULL) &
                    0x8080808080808080ULL;
    uint64_t bad = ~(good & (good >> 8)) & 0x0080008000800080ULL;
    return bad ? std::countr_zero(bad) >> 4 : 4;
}

// The number (0-8) of ASCII bytes opening a little-endian word.
inline int leading_ascii(uint64_t w) {
    uint64_t high = w & 0x8080808080808080ULL;
    return high ? std::countr_zero(high) >> 3 : 8;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the processor has SSE2 (every x86-64 does).
inline constexpr bool k_have_sse2 = true;

// Bit k set when byte k of t lies in 0x21-0x7E.
inline unsigned sse_jis_bytes(__m128i t) {
    __m128i good = _mm_and_si128(_mm_cmpgt_epi8(t, _mm_set1_epi8(0x20)),
                                 _mm_cmplt_epi8(t, _mm_set1_epi8(0x7F)));
    return static_cast<unsigned>(_mm_movemask_epi8(good));
}

// The number of complete pairs (0-8) at the start of a mask of sse_jis_bytes.
inline int sse_leading_pairs(unsigned good) {
    unsigned bad = ~(good & (good >> 1)) & 0x5555u;
    return bad ? std::countr_zero(bad) >> 1 : 8;
}

// The pair arithmetic of jis_word_to_sjis on eight pairs of 0x21-0x7E bytes.
inline __m128i sse_jis_to_sjis(__m128i j) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i j1 = _mm_and_si128(j, low);
    __m128i j2 = _mm_andnot_si128(low, j);
    __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(j1, _mm_set1_epi16(1)), _mm_set1_epi16(1));
    __m128i s2 = _mm_sub_epi16(_mm_add_epi16(j2, _mm_set1_epi16(0x7D00)),
                               _mm_and_si128(odd, _mm_set1_epi16(0x5E00)));
    s2 = _mm_add_epi16(s2, _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(s2, _mm_set1_epi16(0x0100)), 7),
                                         _mm_set1_epi16(0x0100)));
    __m128i x = _mm_and_si128(_mm_srli_epi16(_mm_sub_epi16(j1, _mm_set1_epi16(0x21)), 1),
                              _mm_set1_epi16(0x7F));
    __m128i s1 = _mm_add_epi16(x, _mm_set1_epi16(0x81));
    __m128i high = _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(0x61)), 7),
                                 _mm_set1_epi16(1));
    s1 = _mm_add_epi16(s1, _mm_slli_epi16(high, 6));
    return _mm_or_si128(s1, _mm_and_si128(s2, _mm_set1_epi16(static_cast<short>(0xFF00))));
}
#else
inline constexpr bool k_have_sse2 = false;
#endif

// Unicode -> EUC JIS X 0208 (first byte << 8 | second byte), 0 where EUC has no place for
// it; the half-width katakana give their full-width letters.
uint16_t euc_of_unicode(char32_t cp);

// Decodes one well-formed UTF-8 character at p[i] (a byte of 0x80 or more); returns its
// length, or 0 when the bytes there are not UTF-8.
inline size_t decode_utf8(const byte* p, size_t i, size_t n, char32_t& cp) {
    byte b = p[i];
    size_t len;
    byte lo = 0x80;
    byte hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) {
        return 0;
    }
    cp = (cp << 6) | (p[i + 1] & 0x3F);
    for (size_t k = 2; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    return len;
}

// Geta mark, written for characters that cannot be shown in the target code.
inline constexpr byte k_geta_euc1 = 0xA2;
inline constexpr byte k_geta_euc2 = 0xAE;
inline constexpr std::string_view k_geta_euc = "\xA2\xAE";
inline constexpr std::string_view k_geta_jis = "\x22\x2E";
inline constexpr std::string_view k_geta_sjis = "\x81\xAC";

}  // namespace qavel::kanji_detail
