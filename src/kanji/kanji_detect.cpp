// Guessing the kanji code of a text, and the converters that detect before converting.
#include <bit>
#include <cstring>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"
#include "kanji/kanji_utf8_table.h"

namespace qavel {

using namespace kanji_detail;

namespace {

struct first_pass {
    bool seven_bit = true;
    bool jis_seen = false;
};

first_pass scan_escapes(std::string_view text) {
    first_pass r;
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        byte b = p[i];
        if (b == 0x1B) {
            escape_match m = match_escape(text, i);
            // The sets of ISO-2022-JP-1 and of JIS X 0201 katakana make JIS text too.
            if (m.kind != escape_kind::other) {
                r.jis_seen = true;
            }
            // Skip to the final byte whatever the sequence was.
            for (++i; i < n; ++i) {
                if (p[i] >= 0x30 && p[i] <= 0x7E) {
                    ++i;
                    break;
                }
            }
            continue;
        }
        if (b >= 0x80) {
            // Designations do not count in 8-bit text, so nothing more can be learnt here.
            r.seven_bit = false;
            return r;
        }
        ++i;
    }
    return r;
}

// Eight bytes below 0x80 (or, with del, below 0x7F).
inline bool plain_word(const byte* p, bool del) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (del) {
        w |= w + 0x0101010101010101ULL;
    }
    return (w & 0x8080808080808080ULL) == 0;
}

// Eight bytes in 0xA1-0xFE: four EUC characters.
inline bool euc_word(const byte* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return euc_bytes(w);
}

bool euc_plausible(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (i + 16 <= n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
            unsigned good =
                sse_jis_bytes(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))));
            if (high == 0 || good == 0xFFFF) {
                i += 16;
                continue;
            }
            if (int ascii = std::countr_zero(high); ascii != 0) {
                i += static_cast<size_t>(ascii);
                continue;
            }
            if (int pairs = sse_leading_pairs(good); pairs != 0) {
                i += 2 * static_cast<size_t>(pairs);
                continue;
            }
        }
#endif
        if (p[i] < 0x80) {
            ++i;
            if (i + 8 <= n && plain_word(p + i, false)) {
                i += 8;
            }
            continue;
        }
        if (i + 8 <= n && euc_word(p + i)) {
            i += 8;
            continue;
        }
        if (p[i] < 0xA1 || p[i] == 0xFF || i + 1 >= n || p[i + 1] < 0xA1) {
            return false;
        }
        i += 2;
    }
    return true;
}

bool sjis_plausible(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        byte b = p[i];
        if (b < 0x7F) {
            if (i + 9 <= n && plain_word(p + i + 1, true)) {
                i += 8;
            }
            continue;
        }
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) || i + 1 >= n) {
            return false;
        }
        byte t = p[i + 1];
        if (t < 0x40 || t > 0xFC || t == 0x7F) {
            return false;
        }
        ++i;
    }
    return true;
}

bool scan_utf8(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            if (i + 8 <= n && plain_word(p + i, false)) {
                i += 8;
            }
            continue;
        }
        char32_t cp;
        size_t len = decode_utf8(p, i, n, cp);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// Which reading of a text that is valid UTF-8 and also fits SJIS or EUC is the Japanese one.
// Each character costs about -2 ln of its share of Japanese text, by its kind; the reading
// whose characters cost less in all says what the text says. Real UTF-8 Japanese decodes to
// kana, kanji and CJK punctuation, while EUC or SJIS bytes read as UTF-8 decode to scattered
// code points (Hangul, Syriac, rare ideographs) and lose the kana their endings are written
// in; UTF-8 read as SJIS gives rare kanji and symbols in turn.
namespace reading_cost {

constexpr int k_ascii = 6;
constexpr int k_hiragana = 9;
constexpr int k_katakana = 12;
constexpr int k_punctuation = 12;     // JIS row 1
constexpr int k_symbol = 18;          // rows 2-15: symbols, letters, digits, box drawing
constexpr int k_kanji_level_1 = 18;   // rows 16-47
constexpr int k_kanji_level_2 = 24;   // rows 48-84
constexpr int k_windows_extra = 28;   // NEC row 13, IBM rows 89-92
constexpr int k_half_width_kana = 28;
constexpr int k_latin_letter = 24;    // U+00C0-017F
constexpr int k_other_code_point = 50;
constexpr int k_unassigned_cell = 80;

// JIS row and cell, both 1-94.
int of_cell(int row, int cell) {
    if (row < 1 || row > 94 || cell < 1 || cell > 94) {
        return k_unassigned_cell;
    }
    if (k_euc_unicode[(row - 1) * 94 + (cell - 1)] == 0) {
        return k_unassigned_cell;
    }
    if (row == 13 || row > 84) {
        return k_windows_extra;
    }
    if (row == 4) {
        return k_hiragana;
    }
    if (row == 5) {
        return k_katakana;
    }
    if (row == 1) {
        return k_punctuation;
    }
    if (row < 16) {
        return k_symbol;
    }
    return row <= 47 ? k_kanji_level_1 : k_kanji_level_2;
}

int of_code_point(char32_t cp) {
    if (cp >= 0xFF61 && cp <= 0xFF9F) {
        return k_half_width_kana;
    }
    if (uint16_t e = euc_of_unicode(cp); e != 0) {
        return of_cell((e >> 8) - 0xA0, (e & 0xFF) - 0xA0);
    }
    if (cp >= 0xC0 && cp <= 0x17F) {
        return k_latin_letter;
    }
    return k_other_code_point;
}

// text is valid UTF-8.
long of_utf8(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    long cost = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            cost += k_ascii;
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = decode_utf8(p, i, n, cp);
        cost += of_code_point(cp);
        i += len ? len : 1;
    }
    return cost;
}

// text fits EUC (sjis false) or SJIS (sjis true) as detection judges it.
long of_pairs(std::string_view text, bool sjis) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    long cost = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80 || i + 1 >= n) {
            cost += k_ascii;
            ++i;
            continue;
        }
        byte j1 = p[i] & 0x7F;
        byte j2 = p[i + 1] & 0x7F;
        if (sjis) {
            sjis_pair_to_jis(p[i], p[i + 1], j1, j2);
        }
        cost += of_cell(j1 - 0x20, j2 - 0x20);
        i += 2;
    }
    return cost;
}

}  // namespace reading_cost

// For a valid UTF-8 text with non-ASCII characters that fits EUC or SJIS too: true when it
// reads better as UTF-8 than as every code that fits it (a tie goes to the classic code).
bool reads_as_utf8(std::string_view text, bool euc_ok, bool sjis_ok) {
    long utf8 = reading_cost::of_utf8(text);
    return (!euc_ok || utf8 < reading_cost::of_pairs(text, false)) &&
           (!sjis_ok || utf8 < reading_cost::of_pairs(text, true));
}

}  // namespace

bool utf8_valid(std::string_view text) { return scan_utf8(text); }

namespace {

// What detection learns from the scans that, on Japanese text, usually stop within the
// first few characters; only the EUC scan runs over the whole of an EUC text, so it is
// left to the caller.
struct quick_scans {
    first_pass first;
    bool sjis_ok = false;
    bool utf8 = false;  // valid UTF-8
};

quick_scans scan_quick(std::string_view text) {
    quick_scans q;
    q.first = scan_escapes(text);
    if (!q.first.seven_bit) {
        q.sjis_ok = sjis_plausible(text);
        q.utf8 = scan_utf8(text);
    }
    return q;
}

bool eight_bit(const quick_scans& q) { return !q.first.seven_bit; }

// euc_ok: the text has 8-bit bytes and EUC fits it.
kanji_code classify(std::string_view text, const quick_scans& q, bool euc_ok) {
    bool sjis_ok = eight_bit(q) && q.sjis_ok;
    bool jis_seen = q.first.jis_seen && q.first.seven_bit;
    kanji_code classic;
    if (euc_ok && sjis_ok) {
        classic = kanji_code::unknown;
    } else if (euc_ok) {
        classic = kanji_code::euc;
    } else if (sjis_ok) {
        classic = kanji_code::sjis;
    } else if (jis_seen) {
        classic = kanji_code::jis;
    } else if (q.first.seven_bit) {
        classic = kanji_code::ascii;
    } else {
        classic = kanji_code::error;
    }
    if (!eight_bit(q) || !q.utf8) {
        return classic;
    }
    if (classic == kanji_code::error || reads_as_utf8(text, euc_ok, sjis_ok)) {
        return kanji_code::utf8;
    }
    return classic;
}

// For unknown and error the assumed code decides.
kanji_code resolve(kanji_code detected, kanji_code assumed) {
    if (detected != kanji_code::unknown && detected != kanji_code::error) {
        return detected;
    }
    switch (assumed) {
        case kanji_code::ascii:
        case kanji_code::jis:
        case kanji_code::sjis:
        case kanji_code::euc:
        case kanji_code::utf8:
            return assumed;
        default:
            return kanji_code::unknown;
    }
}

// Converts text taken to be EUC, or returns false (dst in any state) on finding that EUC
// does not fit the text, or that the text holds a 0xFF byte; it must then agree with
// euc_plausible on every input without that byte.
using euc_fast_path = bool (*)(std::string& dst, std::string_view src);

// The code a detecting converter takes the text to be. When that would be EUC provided
// EUC fits, the EUC scan and the conversion are done in one pass by fast, and converted
// tells whether dst already holds the result. Detection otherwise costs an EUC scan and
// then a conversion pass over a text that is nearly always EUC.
kanji_code take_code(std::string& dst, std::string_view src, kanji_code assumed,
                     euc_fast_path fast, bool& converted) {
    converted = false;
    quick_scans q = scan_quick(src);
    if (!eight_bit(q)) {
        return resolve(classify(src, q, false), assumed);
    }
    // Valid UTF-8 is weighed against EUC only once the EUC scan has finished.
    if (fast != nullptr && !q.utf8 && resolve(classify(src, q, true), assumed) == kanji_code::euc) {
        if (fast(dst, src)) {
            converted = true;
            return kanji_code::euc;
        }
        // A lead byte before 0xFF fits EUC but leaves the fast path too.
        const bool euc_ok = std::memchr(src.data(), 0xFF, src.size()) != nullptr &&
                            euc_plausible(src);
        return resolve(classify(src, q, euc_ok), assumed);
    }
    return resolve(classify(src, q, euc_plausible(src)), assumed);
}

}  // namespace

kanji_code kanji_detect(std::string_view text) {
    quick_scans q = scan_quick(text);
    return classify(text, q, eight_bit(q) && euc_plausible(text));
}

namespace {

// The code a detecting converter takes the text to be.
kanji_code code_taken(std::string_view src, kanji_code assumed) {
    return resolve(kanji_detect(src), assumed);
}

}  // namespace

kanji_code kanji_to_jis(std::string& dst, std::string_view src, kanji_code assumed) {
    kanji_code code = code_taken(src, assumed);
    switch (code) {
        case kanji_code::jis:
            jis_to_jis(dst, src);
            break;
        case kanji_code::sjis:
            sjis_to_jis(dst, src);
            break;
        case kanji_code::euc:
            euc_to_jis(dst, src);
            break;
        case kanji_code::utf8:
            utf8_to_jis(dst, src);
            break;
        default:
            jis_hex_copy(dst, src);
            break;
    }
    return code;
}

kanji_code kanji_to_sjis(std::string& dst, std::string_view src, kanji_code assumed) {
    // The fast path overwrites dst before the fallback reads src.
    std::string hold;
    detach_source(dst, src, hold);
    bool converted = false;
    kanji_code code = take_code(dst, src, assumed, euc_to_sjis_checked, converted);
    if (converted) {
        return code;
    }
    switch (code) {
        case kanji_code::jis:
            jis_to_sjis(dst, src);
            break;
        case kanji_code::sjis:
            sjis_visible_copy(dst, src);
            break;
        case kanji_code::euc:
            euc_to_sjis(dst, src);
            break;
        case kanji_code::utf8:
            utf8_to_sjis(dst, src);
            break;
        default:
            sjis_hex_copy(dst, src);
            break;
    }
    return code;
}

namespace {

// The conversion to EUC of a text taken to be in code.
void convert_to_euc(std::string& dst, std::string_view src, kanji_code code) {
    switch (code) {
        case kanji_code::jis:
            jis_to_euc(dst, src);
            break;
        case kanji_code::sjis:
            sjis_to_euc(dst, src);
            break;
        case kanji_code::utf8:
            utf8_text_to_euc(dst, src);
            break;
        default:
            euc_hex_copy(dst, src);
            break;
    }
}

// The EUC fast path of kanji_to_utf8: plain EUC text goes straight to UTF-8, any other
// text that fits EUC through the copy that makes its odd bytes visible.
bool euc_to_utf8_checked(std::string& dst, std::string_view src) {
    if (euc_to_utf8_plain(dst, src)) {
        return true;
    }
    if (!euc_plausible(src)) {
        return false;
    }
    std::string euc;
    euc_hex_copy(euc, src);
    euc_to_utf8(dst, euc);
    return true;
}

}  // namespace

kanji_code kanji_to_euc(std::string& dst, std::string_view src, kanji_code assumed) {
    kanji_code code = code_taken(src, assumed);
    convert_to_euc(dst, src, code);
    return code;
}

kanji_code kanji_to_utf8(std::string& dst, std::string_view src, kanji_code assumed) {
    // The fast path overwrites dst before the fallback reads src.
    std::string hold;
    detach_source(dst, src, hold);
    bool converted = false;
    kanji_code code = take_code(dst, src, assumed, euc_to_utf8_checked, converted);
    if (!converted) {
        std::string euc;
        convert_to_euc(euc, src, code);
        euc_to_utf8(dst, euc);
    }
    return code;
}

kanji_code kanji_to_code(std::string& dst, std::string_view src, kanji_code assumed,
                         kanji_code target) {
    switch (target) {
        case kanji_code::jis:
            return kanji_to_jis(dst, src, assumed);
        case kanji_code::sjis:
            return kanji_to_sjis(dst, src, assumed);
        case kanji_code::euc:
            return kanji_to_euc(dst, src, assumed);
        case kanji_code::utf8:
            return kanji_to_utf8(dst, src, assumed);
        default:
            dst.assign(src);
            return kanji_code::ascii;
    }
}

}  // namespace qavel
