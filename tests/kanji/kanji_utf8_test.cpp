// Tests of the conversion between EUC and UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {
namespace {

// glibc's conversion of one text; empty when glibc cannot convert it.
std::string iconv_convert(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open " << from << " " << to;
        return {};
    }
    // Each call converts one complete text from the initial state.
    std::string src = in;
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) {
        return {};
    }
    out.resize(out.size() - ol);
    return out;
}

std::string euc_char(int row, int cell) {
    return {static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + cell)};
}

std::string sjis_of(const std::string& euc) {
    std::string s;
    euc_to_sjis(s, euc);
    return s;
}

const std::string k_geta_euc = "\xa2\xae";
const std::string k_geta_utf8 = "\xe3\x80\x93";

bool windows_row(int row) { return row == 13 || (row >= 89 && row <= 92); }

// Rows 1-84 as glibc's EUC-JP maps them, NEC row 13 and the IBM rows as the Windows code
// page does; every mapped character comes back to itself unless it is the Windows code
// page's second copy of a character, which goes to the first copy as Windows does.
TEST(kanji_utf8, maps_every_character_as_glibc_and_the_windows_code_page) {
    int mapped = 0;
    int duplicates = 0;
    for (int row = 1; row <= 94; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            std::string euc = euc_char(row, cell);
            std::string expected = windows_row(row)
                                       ? iconv_convert("CP932", "UTF-8", sjis_of(euc))
                                       : iconv_convert("EUC-JP", "UTF-8", euc);
            if (row > 84 && !windows_row(row)) {
                expected.clear();
            }
            std::string utf8;
            euc_to_utf8(utf8, euc);
            if (expected.empty()) {
                EXPECT_EQ(utf8, k_geta_utf8) << row << "-" << cell;
                continue;
            }
            ++mapped;
            ASSERT_EQ(utf8, expected) << row << "-" << cell;
            std::string back;
            utf8_to_euc(back, utf8);
            if (back != euc) {
                // Only row 13 repeats characters of the standard rows.
                ++duplicates;
                EXPECT_EQ(row, 13) << cell;
                std::string first;
                euc_to_utf8(first, back);
                EXPECT_EQ(first, utf8) << row << "-" << cell;
                EXPECT_LT(static_cast<unsigned char>(back[0]), 0xA0 + 13);
            }
        }
    }
    EXPECT_EQ(mapped, 6879 + 83 + 374);
    EXPECT_LE(duplicates, 15);
}

// Windows-made text: whatever CP932 decodes (the IBM extensions at 0xFA-0xFC included)
// reaches EUC as a character that shows the same.
TEST(kanji_utf8, reads_every_windows_code_page_character) {
    for (int s1 = 0x81; s1 <= 0xFC; ++s1) {
        if (s1 >= 0xA0 && s1 <= 0xDF) {
            continue;
        }
        for (int s2 = 0x40; s2 <= 0xFC; ++s2) {
            std::string sjis{static_cast<char>(s1), static_cast<char>(s2)};
            std::string utf8 = iconv_convert("CP932", "UTF-8", sjis);
            if (utf8.empty() || (s1 >= 0xF0 && s1 <= 0xF9)) {
                continue;  // unmapped or user-defined
            }
            std::string euc;
            utf8_to_euc(euc, utf8);
            ASSERT_EQ(euc.size(), 2u) << std::hex << s1 << " " << s2;
            if (utf8 != k_geta_utf8) {
                ASSERT_NE(euc, k_geta_euc) << std::hex << s1 << " " << s2;
            }
            std::string shown;
            euc_to_utf8(shown, euc);
            std::string shown_windows = iconv_convert("CP932", "UTF-8", sjis_of(euc));
            EXPECT_TRUE(shown == utf8 || shown_windows == utf8) << std::hex << s1 << " " << s2;
        }
    }
}

// Long runs go through the many-bytes-at-a-time paths; they must match the pairs one by
// one, also where an undefined, half-width or JIS X 0212 character, an ASCII byte or a
// broken character interrupts a run.
TEST(kanji_utf8, long_runs_convert_as_single_characters) {
    std::string euc;
    std::string expected;
    std::string out;
    for (int row = 1; row <= 94; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            std::string one = euc_char(row, cell);
            if (cell % 37 == 0) {
                one += "\x8e\xb1";
            } else if (cell % 41 == 0) {
                one += "\x8f\xb0\xa1";
            } else if (cell % 43 == 0) {
                one += "\xb0\x41";
            } else if (cell % 29 == 0) {
                one += "x";  // pairs after it start at odd offsets
            } else if (cell % 31 == 0) {
                one += "\xb0\n";
            }
            euc += one;
            euc_to_utf8(out, one);
            expected += out;
        }
    }
    euc_to_utf8(out, euc);
    EXPECT_EQ(out, expected);
    std::string back;
    utf8_text_to_euc(back, out);
    std::string again;
    euc_to_utf8(again, back);
    EXPECT_EQ(again, out);
}

TEST(kanji_utf8, converts_texts) {
    struct utf8_case {
        const char* note;
        std::string utf8;
        std::string euc;
    };
    // clang-format off
    const std::vector<utf8_case> to_euc = {
        {"ascii and controls", "ab\t\x01\n", "ab\t\x01\n"},
        {"hiragana and kanji", "\xe3\x81\x82\xe4\xba\x9c", "\xa4\xa2\xb0\xa1"},
        {"circled one", "\xe2\x91\xa0", "\xad\xa1"},
        {"fullwidth tilde as windows writes the wave dash", "\xef\xbd\x9e", "\xa1\xc1"},
        {"wave dash", "\xe3\x80\x9c", "\xa1\xc1"},
        {"emoji", "a\xf0\x9f\x98\x80" "b", "a" + k_geta_euc + "b"},
        {"hangul", "\xea\xb0\x80", k_geta_euc},
        {"half-width katakana become full-width", "\xef\xbd\xb1\xef\xbe\x9e", "\xa5\xa2\xa1\xab"},
        {"byte order mark opening the text", "\xef\xbb\xbf" "a", "a"},
        {"invalid bytes in hex form", "a\xff\xe3\x81", "a\\xFF\\xE3\\x81"},
        {"overlong form is no character", "\xc0\xaf", "\\xC0\\xAF"},
        {"empty", "", ""},
    };
    const std::vector<utf8_case> from_euc = {
        {"hiragana and kanji", "\xe3\x81\x82\xe4\xba\x9c", "\xa4\xa2\xb0\xa1"},
        {"wave dash as glibc", "\xe3\x80\x9c", "\xa1\xc1"},
        {"circled one", "\xe2\x91\xa0", "\xad\xa1"},
        {"half-width katakana shown full-width", "\xe3\x82\xa2", "\x8e\xb1"},
        {"jis x 0212 (丂, as Python's euc_jp reads it)", "a\xe4\xb8\x82" "b", "a\x8f\xb0\xa1" "b"},
        {"jis x 0212 cell without a character", "a" + std::string(k_geta_utf8) + "b",
            "a\x8f\xa1\xa1" "b"},
        {"broken jis x 0212 keeps the tab after it", "a\tb", "a\x8f\xb0\tb"},
        {"undefined pair", k_geta_utf8, "\xa9\xa1"},
        {"pair outside euc", k_geta_utf8, "\x90\x41"},
        {"half a character", "a", "a\xb0"},
        {"lead before a line feed", "\n", "\xb0\n"},
        {"controls unchanged", "\x1b$B\x01", "\x1b$B\x01"},
    };
    // clang-format on
    for (const auto& c : to_euc) {
        SCOPED_TRACE(c.note);
        std::string out = "old";
        utf8_to_euc(out, c.utf8);
        EXPECT_EQ(out, c.euc);
    }
    for (const auto& c : from_euc) {
        SCOPED_TRACE(c.note);
        std::string out = "old";
        euc_to_utf8(out, c.euc);
        EXPECT_EQ(out, c.utf8);
        EXPECT_TRUE(utf8_valid(out));
    }
}

TEST(kanji_utf8, to_code_targets) {
    std::string out;
    EXPECT_EQ(kanji_to_utf8(out, "\x88\x9f", kanji_code::euc), kanji_code::sjis);
    EXPECT_EQ(out, "\xe4\xba\x9c");
    EXPECT_EQ(kanji_to_code(out, "\xb0\xa1", kanji_code::euc, kanji_code::utf8),
              kanji_code::euc);
    EXPECT_EQ(out, "\xe4\xba\x9c");
    EXPECT_EQ(kanji_to_code(out, "\xb0\xa1", kanji_code::euc, kanji_code::sjis),
              kanji_code::euc);
    EXPECT_EQ(out, "\x88\x9f");
    EXPECT_EQ(kanji_to_code(out, "\xb0\xa1\x01", kanji_code::euc, kanji_code::ascii),
              kanji_code::ascii);
    EXPECT_EQ(out, "\xb0\xa1\x01");
}

}  // namespace
}  // namespace qavel
