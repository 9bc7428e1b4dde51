// MIME charsets: label names, and labelled text turned into EUC.
#include "kanji/kanji_charset.h"

#include <array>

#include "kanji/kanji_charset_table.h"
#include "kanji/kanji_internal.h"

namespace qavel {

using namespace kanji_detail;

namespace {

// Turns MIME charset labels into enum values and labelled text into EUC. kanji_charset_of looks a
// label up in the name table, and charset_to_euc uses the resulting value to choose a check and a
// converter. Text that passes the check for its label is converted directly; otherwise the
// detecting converter kanji_to_euc takes over, except that Latin text goes byte by byte through a
// Unicode table. Apart from that path, sjis_user_euc looks up the EUC form of one two-byte SJIS
// character. Nothing here keeps state between calls.
struct charset_name {
    std::string_view name;
    kanji_charset charset;
};

// The names in use for each charset (the IANA names and the aliases mail programs write).
// clang-format off
constexpr std::array<charset_name, 30> k_charset_names = {{
    {"us-ascii", kanji_charset::ascii},      {"ascii", kanji_charset::ascii},
    {"iso-2022-jp", kanji_charset::jis},     {"iso-2022-jp-1", kanji_charset::jis},
    {"iso-2022-jp-2", kanji_charset::jis},   {"iso-2022-jp-3", kanji_charset::jis},
    {"csiso2022jp", kanji_charset::jis},
    {"euc-jp", kanji_charset::euc},          {"x-euc-jp", kanji_charset::euc},
    {"eucjp", kanji_charset::euc},           {"x-euc", kanji_charset::euc},
    {"shift_jis", kanji_charset::sjis},      {"shift-jis", kanji_charset::sjis},
    {"x-sjis", kanji_charset::sjis},         {"sjis", kanji_charset::sjis},
    {"windows-31j", kanji_charset::sjis},    {"cp932", kanji_charset::sjis},
    {"ms_kanji", kanji_charset::sjis},       {"csshiftjis", kanji_charset::sjis},
    {"utf-8", kanji_charset::utf8},          {"utf8", kanji_charset::utf8},
    {"iso-8859-1", kanji_charset::latin1},   {"iso8859-1", kanji_charset::latin1},
    {"latin1", kanji_charset::latin1},       {"iso_8859-1", kanji_charset::latin1},
    {"iso-8859-15", kanji_charset::latin9},  {"iso8859-15", kanji_charset::latin9},
    {"latin-9", kanji_charset::latin9},
    {"windows-1252", kanji_charset::cp1252}, {"cp1252", kanji_charset::cp1252},
}};
// clang-format on

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length test comes first because the loop indexes both views by the size of a. Only A to Z
// are folded, so the result does not depend on the locale.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t k = 0; k < a.size(); ++k) {
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

bool seven_bit(std::string_view text) {
    for (char c : text) {
        // Plain char may be signed, in which case 0x80 and above would compare as negative without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Every byte of 0x80 or more is part of a character of the code.
bool fits_euc(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // The unit's length moves the scan past the whole character, so its later bytes are not
        // tested as the start of another one.
        euc_unit u = euc_unit_at(p, i, text.size());
        if (u.kind != euc_kind::pair && u.kind != euc_kind::kana && u.kind != euc_kind::x0212) {
            return false;
        }
        i += u.length;
    }
    return true;
}

// The SJIS counterpart of fits_euc: text with no byte of 0x80 or more, empty text included, fits.
bool fits_sjis(std::string_view text) {
    const byte* p = reinterpret_cast<const byte*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        sjis_kind k = sjis_unit_at(p, i, text.size());
        if (k == sjis_kind::kana) {
            ++i;
        } else if (k == sjis_kind::pair || k == sjis_kind::user) {
            // The second byte of an SJIS pair can lie below 0x80 (0x83 0x41 is one character), so
            // both bytes are skipped together instead of reading the second as ASCII.
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// The default branch stands for windows-1252, so call this only with one of the three Latin
// charsets.
const uint16_t* upper_half(kanji_charset charset) {
    switch (charset) {
        case kanji_charset::latin1:
            return k_latin1_unicode;
        case kanji_charset::latin9:
            return k_latin9_unicode;
        default:
            return k_cp1252_unicode;
    }
}

// Maps each byte of 0x80 or more to Unicode, then tries JIS X 0208, then JIS X 0212, and falls
// back to the geta mark. Since dst is cleared before src is read, src must not point into dst.
void latin_to_euc(std::string& dst, std::string_view src, kanji_charset charset) {
    const uint16_t* table = upper_half(charset);
    dst.clear();
    dst.reserve(src.size() + src.size() / 4);
    for (char c : src) {
        const byte b = static_cast<byte>(c);
        if (b < 0x80) {
            dst += c;
            continue;
        }
        // The tables begin at byte 0x80, so byte 0xE9 reads entry 0x69 (105) of 128.
        const char32_t cp = table[b - 0x80];
        if (cp < 0xA0) {
            // No character (windows-1252 leaves some bytes unused), or a C1 control.
            char hex[4];
            put_hex(hex, b);
            dst.append(hex, 4);
        } else if (uint16_t e = euc_of_unicode(cp); e != 0) {
            dst += static_cast<char>(e >> 8);
            dst += static_cast<char>(e & 0xFF);
        } else if (uint32_t x = x0212_of_unicode(cp); x != 0) {
            // The 0x8F prefix marks a three-byte JIS X 0212 character; its other two bytes are the
            // low 16 bits of x.
            dst += '\x8f';
            dst += static_cast<char>((x >> 8) & 0xFF);
            dst += static_cast<char>(x & 0xFF);
        } else {
            dst += k_geta_euc;
        }
    }
}

}  // namespace

// Returns the two EUC bytes as one number, or 0 when the bytes are outside the table's range or
// the entry is empty.
uint16_t kanji_detail::sjis_user_euc(byte s1, byte s2) {
    if (s1 < 0xFA || s1 > 0xFC || !is_sjis_trail(s2)) {
        return 0;
    }
    // Second bytes skip 0x7F, so those above it move down by one to keep the index dense: 0x40
    // gives 0, 0x7E gives 62, 0x80 gives 63 and 0xFC gives 187, the last of the 188 columns.
    const int trail = s2 - 0x40 - (s2 > 0x7F ? 1 : 0);
    return k_cp932_ibm_euc[s1 - 0xFA][trail];
}

kanji_charset kanji_charset_of(std::string_view name) {
    const size_t star = name.find('*');
    if (star != std::string_view::npos) {
        // "ISO-2022-JP*ja" is cut to "ISO-2022-JP" here. Nothing else is trimmed, so a label with
        // blanks or quotes around it ends as unknown.
        name = name.substr(0, star);
    }
    for (const charset_name& entry : k_charset_names) {
        if (equal_nocase(name, entry.name)) {
            return entry.charset;
        }
    }
    return kanji_charset::unknown;
}

// Whether the text fits its label is tested before conversion, and the return value names the code
// actually used, which can differ from the label.
kanji_code charset_to_euc(std::string& dst, std::string_view src, kanji_charset charset,
                          kanji_code assumed) {
    switch (charset) {
        case kanji_charset::ascii:
            if (seven_bit(src)) {
                euc_hex_copy(dst, src);
                return kanji_code::ascii;
            }
            // Text labelled ASCII that has 8-bit bytes tells nothing about its code, so it shares
            // the detection at the end with the caller's assumed code.
            break;
        case kanji_charset::jis:
            if (seven_bit(src)) {
                jis_to_euc(dst, src);
                return kanji_code::jis;
            }
            // Here, as for the other Japanese codes and UTF-8, the label itself replaces the
            // caller's assumed code as the hint for detection.
            return kanji_to_euc(dst, src, kanji_code::jis);
        case kanji_charset::euc:
            if (fits_euc(src)) {
                euc_hex_copy(dst, src);
                return kanji_code::euc;
            }
            return kanji_to_euc(dst, src, kanji_code::euc);
        case kanji_charset::sjis:
            if (fits_sjis(src)) {
                sjis_to_euc(dst, src);
                return kanji_code::sjis;
            }
            return kanji_to_euc(dst, src, kanji_code::sjis);
        case kanji_charset::utf8:
            if (utf8_valid(src)) {
                utf8_text_to_euc(dst, src);
                return kanji_code::utf8;
            }
            return kanji_to_euc(dst, src, kanji_code::utf8);
        case kanji_charset::latin1:
        case kanji_charset::latin9:
        case kanji_charset::cp1252:
            // Text that is UTF-8 is too often labelled as the sender's old charset.
            if (!seven_bit(src) && utf8_valid(src)) {
                // Plain ASCII is valid UTF-8 as well; the seven-bit test keeps it out of this
                // branch, so it is reported as euc and not as utf8.
                utf8_text_to_euc(dst, src);
                return kanji_code::utf8;
            }
            // A Latin-1 "é" followed by a space (0xE9 0x20) is not valid UTF-8, so such text
            // arrives here and is read through the table of its label.
            latin_to_euc(dst, src, charset);
            return kanji_code::euc;
        case kanji_charset::unknown:
            break;
    }
    return kanji_to_euc(dst, src, assumed);
}

}  // namespace qavel
