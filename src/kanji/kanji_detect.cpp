// Guessing the kanji code of a text, and the converters that detect before converting.
#include <bit>
#include <cstring>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"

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
            if (m.kind == escape_kind::two_byte || m.kind == escape_kind::one_byte) {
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

struct utf8_shape {
    bool valid = true;
    bool long_sequence = false;  // a character of three or four bytes
};

utf8_shape scan_utf8(std::string_view text) {
    utf8_shape r;
    const byte* p = reinterpret_cast<const byte*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        byte b = p[i];
        if (b < 0x80) {
            ++i;
            if (i + 8 <= n && plain_word(p + i, false)) {
                i += 8;
            }
            continue;
        }
        size_t len;
        byte lo = 0x80;
        byte hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) {
                lo = 0xA0;  // overlong
            } else if (b == 0xED) {
                hi = 0x9F;  // surrogates
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) {
                lo = 0x90;
            } else if (b == 0xF4) {
                hi = 0x8F;
            }
        } else {
            r.valid = false;
            return r;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) {
            r.valid = false;
            return r;
        }
        for (size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                r.valid = false;
                return r;
            }
        }
        if (len > 2) {
            r.long_sequence = true;
        }
        i += len;
    }
    return r;
}

}  // namespace

bool utf8_valid(std::string_view text) { return scan_utf8(text).valid; }

namespace {

// What detection learns from the scans that, on Japanese text, usually stop within the
// first few characters; only the EUC scan runs over the whole of an EUC text, so it is
// left to the caller.
struct quick_scans {
    first_pass first;
    bool sjis_ok = false;
    utf8_shape utf8;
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
kanji_code classify(const quick_scans& q, bool euc_ok) {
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
    if (eight_bit(q) && q.utf8.valid && (classic == kanji_code::error || q.utf8.long_sequence)) {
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
// does not fit the text; it must then agree with euc_plausible on every input.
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
        return resolve(classify(q, false), assumed);
    }
    if (fast != nullptr && resolve(classify(q, true), assumed) == kanji_code::euc) {
        if (fast(dst, src)) {
            converted = true;
            return kanji_code::euc;
        }
        return resolve(classify(q, false), assumed);
    }
    return resolve(classify(q, euc_plausible(src)), assumed);
}

}  // namespace

kanji_code kanji_detect(std::string_view text) {
    quick_scans q = scan_quick(text);
    return classify(q, eight_bit(q) && euc_plausible(text));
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
            kanji_visible_copy(dst, src);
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
            utf8_to_euc(dst, src);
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
