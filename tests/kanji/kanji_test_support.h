// Shared pieces of the kanji tests: random texts of the kinds mail is made of, and an
// independent judge of what may reach a terminal in each display code.
#pragma once

#include <random>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel::kanji_test {

// Texts built from the pieces real and broken mail is made of, in random order: runs long
// enough for the many-bytes-at-a-time paths, faults at any offset.
class text_maker {
public:
    explicit text_maker(unsigned seed) : rng_(seed) {}

    std::string make() {
        std::string t;
        int pieces = pick(0, 3) == 0 ? pick(0, 4) : pick(1, 60);
        int style = pick(0, 4);  // 0: anything; 1-2: mostly EUC; 3: mostly SJIS; 4: UTF-8
        for (int k = 0; k < pieces; ++k) {
            int kind = style == 0 ? pick(0, 13) : pick(0, 19);
            if (style == 1 || style == 2) {
                kind = kind >= 14 ? 0 : kind < 8 ? 1 : kind;
            } else if (style == 3) {
                kind = kind >= 14 ? 0 : kind < 8 ? 2 : kind;
            } else if (style == 4) {
                kind = kind >= 14 ? 0 : kind < 8 ? 3 : kind;
            }
            add(t, kind);
        }
        // A single fault in an otherwise clean text is the hardest case to notice; the
        // bytes at the edges of the ranges the codes allow are the likeliest to be missed.
        if (!t.empty() && pick(0, 2) == 0) {
            static constexpr unsigned char k_edges[] = {0x00, 0x0A, 0x1B, 0x1F, 0x20, 0x7E,
                                                        0x7F, 0x80, 0x8E, 0x8F, 0xA0, 0xA1,
                                                        0xDF, 0xE0, 0xFE, 0xFF};
            size_t at = static_cast<size_t>(pick(0, static_cast<int>(t.size()) - 1));
            int edge = pick(0, static_cast<int>(std::size(k_edges)) - 1);
            t[at] = static_cast<char>(pick(0, 1) ? pick(0, 255) : k_edges[edge]);
            if (pick(0, 2) == 0 && at + 1 < t.size()) {
                t[at + 1] = '\xff';
            }
        }
        if (!t.empty() && pick(0, 5) == 0) {
            t.pop_back();  // a truncated last character
        }
        return t;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    char byte_in(int lo, int hi) { return static_cast<char>(pick(lo, hi)); }

    void add(std::string& t, int kind) {
        int run = pick(1, 3) == 1 ? pick(1, 40) : pick(1, 6);
        for (int k = 0; k < run; ++k) {
            switch (kind) {
                case 0:  // ASCII words and line ends
                    t += pick(0, 9) == 0 ? '\n' : static_cast<char>(pick(0x20, 0x7E));
                    break;
                case 1:  // EUC JIS X 0208, now and then with 0xFF second or a bad pair
                    if (pick(0, 40) == 0) {
                        static constexpr char k_leads[] = "\x80\x8e\x8f\xa0\xa1\xfe\xff";
                        static constexpr char k_seconds[] = "\xa0\xa1\xfe\xff\x0a\x1b" "a";
                        t += k_leads[pick(0, 6)];
                        t += k_seconds[pick(0, 6)];
                        break;
                    }
                    t += byte_in(0xA1, 0xFE);
                    t += pick(0, 20) == 0 ? '\xff' : byte_in(0xA1, 0xFE);
                    break;
                case 2:  // SJIS
                    t += pick(0, 1) ? byte_in(0x81, 0x9F) : byte_in(0xE0, 0xEF);
                    t += pick(0, 1) ? byte_in(0x40, 0x7E) : byte_in(0x80, 0xFC);
                    break;
                case 3: {  // UTF-8 of two or three bytes
                    if (pick(0, 3) == 0) {
                        t += byte_in(0xC2, 0xDF);
                    } else {
                        t += byte_in(0xE1, 0xEC);
                        t += byte_in(0x80, 0xBF);
                    }
                    t += byte_in(0x80, 0xBF);
                    break;
                }
                case 8:  // JIS designations, recognised or not
                    t += pick(0, 1) ? "\x1b$B" : pick(0, 1) ? "\x1b(B" : "\x1b(I";
                    break;
                case 9:  // JIS two-byte text
                    t += byte_in(0x21, 0x7E);
                    break;
                case 10:  // control bytes, NUL and ESC among them
                    t += byte_in(0x00, 0x1F);
                    break;
                case 11:  // EUC half-width katakana and JIS X 0212
                    t += pick(0, 1) ? "\x8e" : "\x8f\xb0";
                    t += byte_in(0xA1, 0xDF);
                    break;
                case 12:  // a lone lead byte
                    t += byte_in(0x80, 0xFF);
                    break;
                default:  // any bytes at all
                    t += byte_in(0x00, 0xFF);
                    break;
            }
        }
    }

    std::mt19937 rng_;
};

// What a text for the screen may hold besides the characters of its code.
struct screen_rules {
    std::string_view controls;  // control bytes allowed as they are
    bool half_width = false;    // EUC 0x8E xx, SJIS 0xA1-0xDF
    bool x0212 = false;         // EUC 0x8F xx xx
    bool old_designations = false;  // JIS: ESC $ @ and ESC ( J as well
};

// The first fault of a text written to a terminal in the given code, or "": every byte of
// 0x80 or more must be part of a character of the code, so that no C1 control and no half
// character reaches the terminal; no control byte or DEL but the allowed ones; in JIS, ESC
// only in ESC $ B and ESC ( B, two-byte text in pairs of 0x21-0x7E, ending single-byte; in
// UTF-8, well-formed characters and none of U+0080-U+009F.
inline std::string screen_fault(std::string_view text, kanji_code code, const screen_rules& rules) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto where = [&](size_t i, const char* what) {
        return std::string(what) + " at " + std::to_string(i);
    };
    bool two = false;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = at(i);
        if (code == kanji_code::jis && b == 0x1B) {
            std::string_view seq = text.substr(i, 3);
            bool old = rules.old_designations && (seq == "\x1b$@" || seq == "\x1b(J");
            if (seq != "\x1b$B" && seq != "\x1b(B" && !old) {
                return where(i, "ESC not a designation");
            }
            two = seq[1] == '$';
            i += 3;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            if (rules.controls.find(static_cast<char>(b)) == std::string_view::npos) {
                return where(i, "control byte");
            }
            ++i;
            continue;
        }
        if (code == kanji_code::jis) {
            if (b >= 0x80) {
                return where(i, "8-bit byte in JIS");
            }
            if (two) {
                if (i + 1 >= text.size() || b == 0x20 || at(i + 1) < 0x21 || at(i + 1) > 0x7E) {
                    return where(i, "broken two-byte JIS");
                }
                i += 2;
                continue;
            }
            ++i;
            continue;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t left = text.size() - i;
        auto in = [&](size_t k, int lo, int hi) { return k < left && at(i + k) >= lo && at(i + k) <= hi; };
        if (code == kanji_code::sjis) {
            if (rules.half_width && b >= 0xA1 && b <= 0xDF) {
                ++i;
                continue;
            }
            bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
            if (!lead || !(in(1, 0x40, 0x7E) || in(1, 0x80, 0xFC))) {
                return where(i, "no SJIS character");
            }
            i += 2;
            continue;
        }
        if (code == kanji_code::utf8) {
            size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            std::string_view one = text.substr(i, length);
            if (b < 0xC2 || b > 0xF4 || !utf8_valid(one)) {
                return where(i, "no UTF-8 character");
            }
            if (b == 0xC2 && at(i + 1) < 0xA0) {
                return where(i, "C1 control in UTF-8");
            }
            i += length;
            continue;
        }
        // EUC, and no conversion, which writes EUC
        if (in(0, 0xA1, 0xFE) && in(1, 0xA1, 0xFE)) {
            i += 2;
        } else if (rules.half_width && b == 0x8E && in(1, 0xA1, 0xDF)) {
            i += 2;
        } else if (rules.x0212 && b == 0x8F && in(1, 0xA1, 0xFE) && in(2, 0xA1, 0xFE)) {
            i += 3;
        } else {
            return where(i, "no EUC character");
        }
    }
    if (two) {
        return "JIS ends in two-byte text";
    }
    return "";
}

// The cells a text of the given code takes on a terminal at most: one for an ASCII byte, two
// for any other character (ESC sequences of JIS take none).
inline int screen_columns(std::string_view text, kanji_code code) {
    int cells = 0;
    bool two = false;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == 0x1B && code == kanji_code::jis) {
            two = text.substr(i, 3) == "\x1b$B";
            i += 3;
            continue;
        }
        if (b < 0x80 && !(two && code == kanji_code::jis)) {
            ++cells;
            ++i;
            continue;
        }
        cells += 2;
        if (code == kanji_code::utf8) {
            i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        } else if (code == kanji_code::sjis && b >= 0xA1 && b <= 0xDF) {
            ++i;
            --cells;
        } else {
            i += 2;
        }
    }
    return cells;
}

}  // namespace qavel::kanji_test
