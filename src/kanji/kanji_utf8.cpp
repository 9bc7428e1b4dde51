// Conversion between EUC and UTF-8 through the generated JIS X 0208 tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"
#include "kanji/kanji_charset_table.h"
#include "kanji/kanji_utf8_table.h"

namespace qavel {

using namespace kanji_detail;

namespace {

constexpr char32_t k_geta = 0x3013;

char32_t unicode_of_euc(byte e1, byte e2) {
    if (e1 < 0xA1 || e1 > 0xFE || e2 < 0xA1 || e2 > 0xFE) {
        return 0;
    }
    return k_euc_unicode[(e1 - 0xA1) * 94 + (e2 - 0xA1)];
}

struct utf8_cell {
    char bytes[3];
    byte length;
};

char* put_utf8(char* out, char32_t cp);

// The UTF-8 form of every EUC pair, undefined ones as the geta mark.
const utf8_cell* euc_utf8_cells() {
    static const std::unique_ptr<utf8_cell[]> cells = [] {
        auto t = std::make_unique<utf8_cell[]>(94 * 94);
        for (int k = 0; k < 94 * 94; ++k) {
            char32_t cp = k_euc_unicode[k] ? k_euc_unicode[k] : k_geta;
            char buf[4];
            t[k].length = static_cast<byte>(put_utf8(buf, cp) - buf);
            std::memcpy(t[k].bytes, buf, 3);
        }
        return t;
    }();
    return cells.get();
}

inline char* put_utf8(char* out, char32_t cp) {
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return out + 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return out + 3;
}

inline bool ascii_word(const byte* p, uint64_t& word) {
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

uint16_t kanji_detail::euc_of_unicode(char32_t cp) {
    if (cp > 0xFFFF) {
        return 0;
    }
    uint8_t page = k_unicode_page[cp >> 8];
    return page ? k_unicode_euc[page][cp & 0xFF] : 0;
}

uint32_t kanji_detail::x0212_of_unicode(char32_t cp) {
    if (cp > 0xFFFF) {
        return 0;
    }
    uint8_t page = k_x0212_page[cp >> 8];
    uint16_t cell = page ? k_x0212_cells[page][cp & 0xFF] : 0;
    return cell ? 0x8F0000u | static_cast<uint32_t>(cell + 0xA0A0) : 0;
}

char kanji_detail::x0212_ascii(byte b1, byte b2) {
    if (!is_euc_byte(b1) || !is_euc_byte(b2)) {
        return 0;
    }
    char c = k_x0212_ascii[(b1 - 0xA1) * 94 + (b2 - 0xA1)];
    return c == ' ' ? 0 : c;
}

uint16_t kanji_detail::kana_full_width(byte k, byte mark, bool& joined) {
    joined = false;
    uint16_t e = k >= 0xA1 && k <= 0xDF ? euc_of_unicode(0xFF61 + (k - 0xA1)) : 0;
    if (e == 0) {
        return static_cast<uint16_t>(k_geta_euc1 << 8 | k_geta_euc2);
    }
    // The voiced letters follow their plain ones in JIS order (カ ガ, ハ バ パ); ウ is
    // voiced far away, as ヴ.
    const bool voiced_row = (k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE);
    if (mark == 0xDE && (voiced_row || k == 0xB3)) {
        joined = true;
        return k == 0xB3 ? 0xA5F4 : static_cast<uint16_t>(e + 1);
    }
    if (mark == 0xDF && k >= 0xCA && k <= 0xCE) {
        joined = true;
        return static_cast<uint16_t>(e + 2);
    }
    return e;
}

void euc_to_utf8(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size() + src.size() / 2);
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = reinterpret_cast<const byte*>(src.data());
    size_t n = src.size();
    size_t i = 0;
    const utf8_cell* cells = euc_utf8_cells();
    while (i < n) {
        out = s.room(out, lim);
        // Two bytes become at most three, so the room left bounds the stretch.
        size_t stop = std::min(n, i + 1 + static_cast<size_t>(lim - out) * 2 / 3);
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
#if defined(__SSE2__)
            // Sixteen bytes at a time: the pairs opening them, then the ASCII bytes opening
            // what follows. Every lane is looked up and stored, and out moves on only over
            // the lanes taken, so that nothing branches on how many pairs there were.
            size_t from = i;
            bool odd = false;
            while (i + 16 <= stop) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                unsigned good =
                    sse_jis_bytes(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))));
                __m128i lane = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xA1)));
                __m128i row = _mm_and_si128(lane, _mm_set1_epi16(0x00FF));
                __m128i index = _mm_add_epi16(_mm_mullo_epi16(row, _mm_set1_epi16(94)),
                                              _mm_srli_epi16(lane, 8));
                // Lanes that are no pair must still index inside the table.
                index = _mm_min_epi16(index, _mm_set1_epi16(94 * 94 - 1));
                alignas(16) uint16_t at[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
                int pairs = good == 0xFFFF ? 8 : sse_leading_pairs(good);
                uint32_t packed[8];
                for (int k = 0; k < 8; ++k) {
                    std::memcpy(&packed[k], &cells[at[k]], 4);
                }
                for (int k = 0; k < 8; ++k) {
                    std::memcpy(out, &packed[k], 4);
                    uint32_t length = k_little_endian ? packed[k] >> 24 : cells[at[k]].length;
                    out += k < pairs ? length : 0;
                }
                i += 2 * static_cast<size_t>(pairs);
                if (pairs == 8) {
                    continue;
                }
                if (i + 16 > stop) {
                    break;
                }
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
                unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
                int ascii = high ? std::countr_zero(high) : 16;
                out += ascii;
                i += static_cast<size_t>(ascii);
                if (ascii == 0 && pairs == 0) {
                    odd = true;  // no pair of JIS X 0208: one character below
                    break;
                }
            }
            if (i != from && !odd) {
                continue;
            }
            b = p[i];  // 0x80 or more: the loop stops only after an ASCII byte or there
#endif
            if (i + 8 <= stop && four_eight_bit_pairs(p + i)) {
                bool done = true;
                for (int k = 0; k < 8; k += 2) {
                    unsigned r = p[i + k] - 0xA1u;
                    unsigned c = p[i + k + 1] - 0xA1u;
                    if (r >= 94 || c >= 94) {
                        done = false;
                        break;
                    }
                    const utf8_cell& cell = cells[r * 94 + c];
                    std::memcpy(out, cell.bytes, 4);
                    out += cell.length;
                }
                if (done) {
                    i += 8;
                    continue;
                }
                // Redo the pairs one at a time from the start: out moved only for the
                // pairs before the odd one, so step over those.
                for (int k = 0; k < 8; k += 2) {
                    unsigned r = p[i] - 0xA1u;
                    unsigned c = p[i + 1] - 0xA1u;
                    if (r >= 94 || c >= 94) {
                        break;
                    }
                    i += 2;
                }
                b = p[i];
            }
            euc_unit u = euc_unit_at(p, i, n);
            if (u.kind == euc_kind::pair) {
                const utf8_cell& c = cells[(b - 0xA1) * 94 + (p[i + 1] - 0xA1)];
                std::memcpy(out, c.bytes, 4);
                out += c.length;
                i += 2;
                continue;
            }
            if (u.kind == euc_kind::cut) {
                i += u.length;
                continue;
            }
            char32_t cp = k_geta;
            if (u.kind == euc_kind::x0212) {
                char32_t c = k_x0212_unicode[(p[i + 1] - 0xA1) * 94 + (p[i + 2] - 0xA1)];
                cp = c ? c : k_geta;
                i += 3;
            } else if (u.kind == euc_kind::kana) {
                // Full-width, so that the screen keeps the two columns the EUC text counts.
                byte mark = i + 3 < n && p[i + 2] == 0x8E ? p[i + 3] : 0;
                bool joined = false;
                uint16_t e = kana_full_width(p[i + 1], mark, joined);
                char32_t full = unicode_of_euc(static_cast<byte>(e >> 8), static_cast<byte>(e));
                cp = full ? full : k_geta;
                i += joined ? 4 : 2;
            } else {
                i += u.length;
            }
            out = put_utf8(out, cp);
        }
    }
    s.finish(out);
}

#if defined(__SSE2__)
namespace {

constexpr unsigned k_ascii_units = 94 * 94;

// The UTF-8 form of every EUC pair (at (row * 94 + cell)) and then of every ASCII byte (at
// k_ascii_units + byte), each as its bytes in memory order with the length in the top byte
// of a little-endian word.
const uint32_t* euc_utf8_units() {
    static const std::unique_ptr<uint32_t[]> units = [] {
        auto t = std::make_unique<uint32_t[]>(k_ascii_units + 128);
        const utf8_cell* cells = euc_utf8_cells();
        for (unsigned k = 0; k < k_ascii_units; ++k) {
            std::memcpy(&t[k], &cells[k], 4);
        }
        for (unsigned b = 0; b < 128; ++b) {
            t[k_ascii_units + b] = b | 1u << 24;
        }
        return t;
    }();
    return units.get();
}

// Sixteen bytes (those of valid) of plain EUC text at v, next holding each byte's successor,
// to UTF-8 at out; the characters that start at the bytes of emit are written. carry and
// leads as for euc_lead_mask. Returns false when the bytes are not plain EUC.
inline bool plain_euc_block_to_utf8(__m128i v, __m128i next, unsigned valid, unsigned emit,
                                    unsigned& carry, unsigned& leads, const uint32_t* units,
                                    char*& out) {
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    // Tab, line feed, form feed and carriage return: 0x09 + {0, 1, 3, 4}.
    __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
    __m128i layout = _mm_andnot_si128(
        _mm_cmpeq_epi8(from_tab, _mm_set1_epi8(2)),
        _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab));
    const unsigned good =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, layout))) |
        sse_jis_bytes(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))));
    const unsigned lead = euc_lead_mask(high, carry);
    const unsigned lone = lead & ~(high >> 1) & 0x7FFFu;
    if ((~good & valid) != 0 || lone != 0 || (carry & ~high & 1u) != 0) {
        return false;
    }
    const unsigned carried = carry;
    carry = (lead >> 15) & 1u;
    leads = lead;
    if (high == 0 && emit == 0xFFFFu) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        out += std::popcount(valid);
        return true;
    }
    // The table index of the character that would start at each byte: a pair with the byte
    // after it, or an ASCII byte. A lead byte at the end of the block is written before the
    // next block checks its second byte (and refuses the text if it is no such byte), so
    // the index is kept inside the table whatever that byte is.
    auto index = [](__m128i b1, __m128i b2) {
        __m128i pair = _mm_add_epi16(
            _mm_mullo_epi16(_mm_sub_epi16(b1, _mm_set1_epi16(0xA1)), _mm_set1_epi16(94)),
            _mm_sub_epi16(b2, _mm_set1_epi16(0xA1)));
        pair = _mm_min_epi16(_mm_max_epi16(pair, _mm_setzero_si128()),
                             _mm_set1_epi16(k_ascii_units - 1));
        __m128i ascii = _mm_add_epi16(b1, _mm_set1_epi16(static_cast<short>(k_ascii_units)));
        __m128i is_pair = _mm_cmpgt_epi16(b1, _mm_set1_epi16(0x7F));
        return _mm_or_si128(_mm_and_si128(is_pair, pair), _mm_andnot_si128(is_pair, ascii));
    };
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint16_t at[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    index(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(next, zero)));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + 8),
                    index(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(next, zero)));
    char* o = out;
    auto put = [&](unsigned k) {
        uint32_t unit = units[at[k]];
        std::memcpy(o, &unit, 4);
        o += unit >> 24;
    };
    if (high == 0xFFFFu && emit == 0xFFFFu) {
        // Eight pairs, the first begun in the block before when carried.
        for (unsigned k = carried; k < 16; k += 2) {
            put(k);
        }
    } else {
        // Every character that starts in the block: ASCII bytes and lead bytes.
        for (unsigned starts = (lead | (~high & valid)) & emit; starts != 0;
             starts &= starts - 1) {
            put(static_cast<unsigned>(std::countr_zero(starts)));
        }
    }
    out = o;
    return true;
}

}  // namespace

bool kanji_detail::euc_to_utf8_plain(std::string& dst, std::string_view src) {
    if constexpr (!k_little_endian) {
        return false;
    }
    const size_t n = src.size();
    // A pair becomes at most three bytes, an ASCII byte one.
    sink s(dst, n + n / 2);
    char* out = s.begin();
    const byte* p = reinterpret_cast<const byte*>(src.data());
    const uint32_t* units = euc_utf8_units();
    unsigned carry = 0;
    unsigned leads = 0;
    auto load = [](const byte* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    if (n < 16) {
        // A short text, padded with NUL bytes that end any pair left open.
        alignas(16) byte text[32] = {};
        std::memcpy(text, p, n);
        if (n > 0 && !plain_euc_block_to_utf8(load(text), load(text + 1), (1u << n) - 1, 0xFFFFu,
                                               carry, leads, units, out)) {
            return false;
        }
    } else {
        size_t i = 0;
        for (; i + 16 < n; i += 16) {
            if (!plain_euc_block_to_utf8(load(p + i), load(p + i + 1), 0xFFFFu, 0xFFFFu, carry,
                                         leads, units, out)) {
                return false;
            }
        }
        // The last sixteen bytes, overlapping the block before; only the characters that
        // start past it are written. The byte before them was a lead byte in that block.
        const size_t from = n - 16;
        const size_t done = i - from;
        carry = i > 0 ? (leads >> (n - i - 1)) & 1u : 0;
        const __m128i v = load(p + from);
        if (!plain_euc_block_to_utf8(v, _mm_srli_si128(v, 1), 0xFFFFu, 0xFFFFu << done, carry,
                                     leads, units, out)) {
            return false;
        }
    }
    if (carry != 0) {
        return false;  // the text ends in a lead byte
    }
    s.finish(out);
    return true;
}
#else
bool kanji_detail::euc_to_utf8_plain(std::string&, std::string_view) { return false; }
#endif

namespace {

template <bool x0212>
void utf8_to_euc_chars(std::string& dst, std::string_view src) {
    std::string hold;
    detach_source(dst, src, hold);
    sink s(dst, src.size());
    char* out = s.begin();
    char* lim = s.limit();
    const byte* p = reinterpret_cast<const byte*>(src.data());
    size_t n = src.size();
    size_t i = 0;
    // A byte order mark opening a file is no character.
    if (src.substr(0, 3) == "\xEF\xBB\xBF") {
        i = 3;
    }
    while (i < n) {
        out = s.room(out, lim);
        uint64_t word;
        while (i + 8 <= n && out < lim && ascii_word(p + i, word)) {
            std::memcpy(out, &word, 8);
            out += 8;
            i += 8;
        }
        while (i < n && out < lim) {
            byte b = p[i];
            if (b < 0x80) {
                *out++ = static_cast<char>(b);
                ++i;
                if (b < 0x20) {
                    break;
                }
                continue;
            }
            char32_t cp;
            size_t len = decode_utf8(p, i, n, cp);
            if (len == 0) {
                out = put_hex(out, b);
                ++i;
                continue;
            }
            uint16_t e = euc_of_unicode(cp);
            if (e) {
                out[0] = static_cast<char>(e >> 8);
                out[1] = static_cast<char>(e & 0xFF);
                out += 2;
            } else if (uint32_t x = x0212 ? x0212_of_unicode(cp) : 0; x != 0) {
                // Accented Latin letters and the like: JIS X 0212, which EUC carries too.
                out[0] = '\x8f';
                out[1] = static_cast<char>((x >> 8) & 0xFF);
                out[2] = static_cast<char>(x & 0xFF);
                out += 3;
            } else {
                out[0] = static_cast<char>(k_geta_euc1);
                out[1] = static_cast<char>(k_geta_euc2);
                out += 2;
            }
            i += len;
        }
    }
    s.finish(out);
}

}  // namespace

void utf8_to_euc(std::string& dst, std::string_view src) { utf8_to_euc_chars<false>(dst, src); }

void utf8_text_to_euc(std::string& dst, std::string_view src) {
    utf8_to_euc_chars<true>(dst, src);
}

void utf8_to_jis(std::string& dst, std::string_view src) {
    std::string euc;
    utf8_text_to_euc(euc, src);
    euc_to_jis(dst, euc);
}

void utf8_to_sjis(std::string& dst, std::string_view src) {
    std::string euc;
    utf8_text_to_euc(euc, src);
    euc_to_sjis(dst, euc);
}

}  // namespace qavel
