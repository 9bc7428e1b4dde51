// Tests of kanji code detection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {
namespace {

TEST(kanji_detect, classifies_texts) {
    struct detect_case {
        const char* note;
        std::string text;
        kanji_code code;
    };
    // clang-format off
    const std::vector<detect_case> cases = {
        // the classic results
        {"empty", "", kanji_code::ascii},
        {"plain ascii", "hello\n", kanji_code::ascii},
        {"ascii with del", "a\x7f", kanji_code::ascii},
        {"jis", "\x1b$B\x30\x21\x1b(B", kanji_code::jis},
        {"jis with esc $ @", "\x1b$@\x30\x21", kanji_code::jis},
        {"jis with esc $ ( b", "\x1b$(B\x30\x21", kanji_code::jis},
        {"esc ( j alone", "\x1b(Jabc", kanji_code::jis},
        {"esc ( i is no jis", "\x1b(I\x31", kanji_code::ascii},
        {"esc $ ( d is no jis", "\x1b$(D\x30\x21", kanji_code::ascii},
        {"truncated designation", "\x1b$", kanji_code::ascii},
        {"euc", "\xb0\xa1", kanji_code::euc},
        {"sjis", "\x88\x9f", kanji_code::sjis},
        {"fits both", "\xe0\xa1", kanji_code::unknown},
        {"fits neither", "\x80\x41", kanji_code::error},
        {"designation in 8-bit text", "\x1b$B\x30\x21\x1b(B\x80\x41", kanji_code::error},
        {"designation beside euc", "\x1b$B\xb0\xa1", kanji_code::euc},
        {"8-bit bytes inside an escape are skipped", "\x1b\xb0\xa1Z", kanji_code::ascii},
        {"euc half-width katakana fail euc", "\x8e\xb1", kanji_code::sjis},
        {"euc jis x 0212 fails euc", "\x8f\xb0\xa1", kanji_code::error},
        {"half an euc character", "\xb0", kanji_code::error},
        {"sjis half-width katakana fail sjis", "\xb1", kanji_code::error},
        {"sjis lead before del", "\x88\x7f", kanji_code::error},
        {"sjis text", "\x82\xa0\x82\xa2" "abc", kanji_code::sjis},
        {"euc text", "\xa4\xa2\xa4\xa4" "abc", kanji_code::euc},

        // UTF-8
        {"utf-8 hiragana", "\xe3\x81\x82", kanji_code::utf8},
        {"utf-8 that also fits sjis", "\xe3\x81\x82\xe3\x81\x84", kanji_code::utf8},
        {"utf-8 japanese", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", kanji_code::utf8},
        {"utf-8 two-byte letters no code fits", "caf\xc3\xa9 \xd1\x80", kanji_code::utf8},
        {"utf-8 two-byte letters that fit euc", "caf\xc3\xa9", kanji_code::euc},
        {"overlong utf-8 stays classic", "\xe0\x81\x82", kanji_code::error},
        {"surrogate stays classic", "\xed\xa0\x80", kanji_code::error},
        {"cut utf-8 stays classic", "\xe3\x81", kanji_code::sjis},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(kanji_detect(c.text), c.code);
    }
}

// Long texts are checked many bytes at a time; a fault anywhere must still count.
TEST(kanji_detect, finds_faults_deep_in_long_texts) {
    std::string euc;
    for (int k = 0; k < 40; ++k) {
        euc += "\xb0\xa1\xa4\xa2";
        if (k % 7 == 0) {
            euc += "abc ";
        }
    }
    EXPECT_EQ(kanji_detect(euc), kanji_code::euc);
    for (size_t at : {size_t{17}, size_t{40}, euc.size() - 1}) {
        SCOPED_TRACE(at);
        std::string bad = euc;
        bad.insert(at - at % 2, "\x8e");
        EXPECT_EQ(kanji_detect(bad), kanji_code::error);
        std::string ff = euc.substr(0, 60) + "\xb0\xff" + euc.substr(60);
        EXPECT_EQ(kanji_detect(ff), kanji_code::euc);
    }
    std::string sjis;
    euc_to_sjis(sjis, euc);
    EXPECT_EQ(kanji_detect(sjis), kanji_code::sjis);
    std::string cut = euc.substr(0, euc.size() - 1);
    EXPECT_EQ(kanji_detect(cut), kanji_code::error);
}

TEST(kanji_detect, names_every_code) {
    const char* expected[] = {"ASCII", "JIS", "SJIS", "EUC", "UNKNOWN", "ERROR", "UTF-8"};
    for (int k = 0; k < k_kanji_code_count; ++k) {
        EXPECT_STREQ(kanji_code_names[k], expected[k]);
    }
}

TEST(kanji_detect, converters_take_utf8_text_as_utf8) {
    std::string out;
    EXPECT_EQ(kanji_to_euc(out, "\xe3\x81\x82!", kanji_code::sjis), kanji_code::utf8);
    EXPECT_EQ(out, "\xa4\xa2!");
    EXPECT_EQ(kanji_to_jis(out, "\xe3\x81\x82", kanji_code::sjis), kanji_code::utf8);
    EXPECT_EQ(out, "\x1b$B\x24\x22\x1b(B");
    EXPECT_EQ(kanji_to_sjis(out, "\xe3\x81\x82", kanji_code::sjis), kanji_code::utf8);
    EXPECT_EQ(out, "\x82\xa0");
    // An assumed UTF-8 decides for text that fits both or neither code.
    EXPECT_EQ(kanji_to_euc(out, "\x80\x41", kanji_code::utf8), kanji_code::utf8);
    EXPECT_EQ(out, "\\x80A");
}

}  // namespace
}  // namespace qavel
