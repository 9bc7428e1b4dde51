// Tests of kanji code detection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"
#include "kanji_test_support.h"

namespace qavel {
namespace {

// Checks that kanji_detect names the code of a text from its bytes, and that the converters which
// detect for themselves act on that answer. Fixed byte strings and word lists from data files come
// first; the last two tests compare the converters with a plain model. In that model
// plain_code_taken settles the code and plain_convert runs the one converter a plain_route holds
// for it, while fits_euc spells out the EUC rule. Returned code and output must both agree.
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
        {"esc ( i is jis (half-width katakana)", "\x1b(I\x31", kanji_code::jis},
        {"esc $ ( d is jis (jis x 0212)", "\x1b$(D\x30\x21", kanji_code::jis},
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
        {"utf-8 read as sjis gives rare kanji", "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86", kanji_code::utf8},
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
    // Each round adds four bytes, and the ASCII added at k = 0, 7, 14, 21, 28 and 35 is four bytes
    // long too, so the text has 184 bytes and its pairs all start at even offsets. The edits below
    // rely on that.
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
        // at - at % 2 rounds down to the start of a pair: 17, 40 and 183 give 16, 40 and 182.
        // There 0x8E stands where a lead byte is due, and detection takes no EUC lead below 0xA1.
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

// Words whose EUC or SJIS bytes are valid UTF-8 as well (the bytes from Python's codecs):
// the code is the one in which the text reads as Japanese.
TEST(kanji_detect, takes_the_code_the_words_are_written_in) {
    // The codes overlap: E4 A9 81 58 is a three-byte UTF-8 character followed by X, and also the
    // two SJIS characters E4A9 and 8158. Being valid UTF-8 therefore cannot settle the code alone.
    struct word_case {
        const char* note;
        std::string text;
        kanji_code code;
    };
    // clang-format off
    const std::vector<word_case> cases = {
        {"euc 爛れた", "Re: \xe0\xa5\xa4\xec\xa4\xbf", kanji_code::euc},
        {"euc 羞らい", "\xe6\xb7\xa4\xe9\xa4\xa4", kanji_code::euc},
        {"euc 膠もう", "\xe7\xb1\xa4\xe2\xa4\xa6", kanji_code::euc},
        {"sjis 茫々", "\xe4\xa9\x81\x58", kanji_code::sjis},
        {"sjis 爛れた", "\xe0\xa3\x82\xea\x82\xbd", kanji_code::sjis},
        {"utf-8 爛れた", "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f", kanji_code::utf8},
        {"utf-8 茫々", "\xe8\x8c\xab\xe3\x80\x85", kanji_code::utf8},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(kanji_detect(c.text), c.code);
    }
    std::string out;
    // An assumed code does not override a detected one, so a text taken for UTF-8 would return
    // utf8 here in spite of the euc passed in.
    EXPECT_EQ(kanji_to_euc(out, "Subject: Re: \xe0\xa5\xa4\xec\xa4\xbf", kanji_code::euc),
              kanji_code::euc);
    EXPECT_EQ(out, "Subject: Re: \xe0\xa5\xa4\xec\xa4\xbf");
    EXPECT_EQ(kanji_to_sjis(out, "\xe4\xa9\x81\x58", kanji_code::sjis), kanji_code::sjis);
}

// Returns one entry per line, read in binary mode so that the bytes arrive unaltered. A file that
// cannot be opened gives an empty list, not an error; the size checks in the caller turn that into
// a failure.
std::vector<std::string> data_lines(const std::string& name) {
    std::ifstream in(std::string(QAVEL_TEST_DATA) + "/kanji/" + name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every JIS X 0208 kanji with every kana ending, as a subject line in each code (the table
// tools/make_kanji_detect_table.py wrote with Python's codecs): no EUC or SJIS line may be
// taken as UTF-8, and every UTF-8 line must be.
TEST(kanji_detect, takes_every_kanji_with_kana_endings_in_its_code) {
    struct code_case {
        const char* suffix;
        bool utf8;
    };
    for (const code_case& c : {code_case{"euc", false}, code_case{"sjis", false},
                               code_case{"utf8", true}}) {
        SCOPED_TRACE(c.suffix);
        const std::vector<std::string> kanji = data_lines(std::string("jis0208_kanji.") + c.suffix);
        const std::vector<std::string> endings =
            data_lines(std::string("kana_endings.") + c.suffix);
        // JIS X 0208 has 6355 kanji, so a missing or shortened table stops the test here instead
        // of letting the loops pass on nothing.
        ASSERT_EQ(kanji.size(), 6355u);
        ASSERT_GT(endings.size(), 100u);
        int wrong = 0;
        std::string example;
        std::string line;
        for (const std::string& k : kanji) {
            for (const std::string& e : endings) {
                line = "Re: " + k + e;
                // Only the choice of UTF-8 or not is compared. wrong++ runs just for a mismatch,
                // since && stops before it otherwise, and its old value is 0 only the first time,
                // so example keeps the first failing line while wrong counts them all.
                if ((kanji_detect(line) == kanji_code::utf8) != c.utf8 && wrong++ == 0) {
                    example = line;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << testing::PrintToString(example);
    }
}

TEST(kanji_detect, names_every_code) {
    // The position is the numeric value of the code, by which kanji_code_names is indexed; a new
    // code needs its name at the same place here.
    const char* expected[] = {"ASCII", "JIS", "SJIS", "EUC", "UNKNOWN", "ERROR", "UTF-8"};
    for (int k = 0; k < k_kanji_code_count; ++k) {
        EXPECT_STREQ(kanji_code_names[k], expected[k]);
    }
}

TEST(kanji_detect, converters_take_utf8_text_as_utf8) {
    std::string out;
    // The last argument is only an assumption. Detection finds UTF-8, so sjis is ignored and the
    // return value reports the code really used. The EUC result A4 A2 with its high bits cleared
    // is the 24 22 of the JIS result below.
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

// The detecting converters as plain detection followed by the converter for the code
// detected; the converters may take shorter ways but must give these results.
kanji_code plain_code_taken(std::string_view src, kanji_code assumed) {
    kanji_code detected = kanji_detect(src);
    // Only these two answers leave the choice to the assumed code. ascii counts as definite, so
    // plain ASCII text stays ascii whatever is assumed.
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
            // An assumed unknown or error ends here, so the function never returns error, and only
            // ascii and unknown are left for the default branch of plain_convert.
            return kanji_code::unknown;
    }
}

using plain_converter = void (*)(std::string&, std::string_view);

// The converters to one target, chosen by source code; otherwise serves ascii and unknown. The
// members share one type and are filled by position, so reordering them would mismatch the tables
// in the tests without a compile error.
struct plain_route {
    plain_converter from_jis, from_sjis, from_euc, from_utf8, otherwise;
};

kanji_code plain_convert(std::string& dst, std::string_view src, kanji_code assumed,
                         const plain_route& route) {
    kanji_code code = plain_code_taken(src, assumed);
    switch (code) {
        case kanji_code::jis:
            route.from_jis(dst, src);
            break;
        case kanji_code::sjis:
            route.from_sjis(dst, src);
            break;
        case kanji_code::euc:
            route.from_euc(dst, src);
            break;
        case kanji_code::utf8:
            route.from_utf8(dst, src);
            break;
        default:
            route.otherwise(dst, src);
            break;
    }
    return code;
}

// What detection means by a text that fits EUC, written out byte by byte.
bool fits_euc(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            continue;
        }
        // A lead must be 0xA1 to 0xFE and a second byte at least 0xA1, 0xFF included: B0 FF fits,
        // while 8E B1 and a final B0 do not. The length is tested before text[i + 1] is read, so a
        // lead in last place does not index past the end.
        if (b < 0xA1 || b == 0xFF || i + 1 == text.size() ||
            static_cast<unsigned char>(text[i + 1]) < 0xA1) {
            return false;
        }
        ++i;
    }
    return true;
}

TEST(kanji_detect, detecting_converters_match_detect_then_convert) {
    const plain_route to_jis{jis_to_jis, sjis_to_jis, euc_to_jis, utf8_to_jis, jis_hex_copy};
    const plain_route to_sjis{jis_to_sjis, sjis_visible_copy, euc_to_sjis, utf8_to_sjis,
                              sjis_hex_copy};
    const plain_route to_euc{jis_to_euc, sjis_to_euc, euc_hex_copy, utf8_text_to_euc,
                             euc_hex_copy};
    const kanji_code assumed_codes[] = {kanji_code::ascii, kanji_code::jis, kanji_code::sjis,
                                        kanji_code::euc,   kanji_code::unknown,
                                        kanji_code::utf8};
    kanji_test::text_maker maker(12345);
    std::string got;
    std::string want;
    std::string euc;
    int euc_texts = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = maker.make();
        SCOPED_TRACE(testing::PrintToString(text));
        // Six codes over 6000 rounds give each assumed code 1000 texts. unknown is among them to
        // reach the case where neither detection nor the assumption decides.
        kanji_code assumed = assumed_codes[round % std::size(assumed_codes)];
        SCOPED_TRACE(static_cast<int>(assumed));
        euc_texts += plain_code_taken(text, assumed) == kanji_code::euc;

        kanji_code want_code = plain_convert(want, text, assumed, to_jis);
        ASSERT_EQ(kanji_to_jis(got, text, assumed), want_code);
        ASSERT_EQ(got, want);
        want_code = plain_convert(want, text, assumed, to_sjis);
        ASSERT_EQ(kanji_to_sjis(got, text, assumed), want_code);
        ASSERT_EQ(got, want);
        want_code = plain_convert(want, text, assumed, to_euc);
        ASSERT_EQ(kanji_to_euc(got, text, assumed), want_code);
        ASSERT_EQ(got, want);
        // The UTF-8 result is modelled in two steps, to EUC and then through euc_to_utf8. The code
        // returned here is dropped because want_code already holds it: it depends on text and
        // assumed, not on the route.
        plain_convert(euc, text, assumed, to_euc);
        euc_to_utf8(want, euc);
        ASSERT_EQ(kanji_to_utf8(got, text, assumed), want_code);
        ASSERT_EQ(got, want);

        // The checked EUC conversion on its own: refuses exactly what does not fit EUC, and
        // a lead byte before 0xFF, which fits but is no character.
        bool fits = fits_euc(text) && text.find('\xff') == std::string::npos;
        // On a refusal only the return value is checked; what got then holds is left open.
        ASSERT_EQ(kanji_detail::euc_to_sjis_checked(got, text), fits);
        if (fits) {
            euc_to_sjis(want, text);
            ASSERT_EQ(got, want);
        }

        // Converting a string into itself, where a failed fast path has already
        // overwritten the string.
        std::string self = text;
        want_code = plain_convert(want, text, assumed, to_sjis);
        // The source is a view of the bytes the destination owns, so the result must still come
        // from the original text although writing to self changes what the view shows.
        ASSERT_EQ(kanji_to_sjis(self, self, assumed), want_code);
        ASSERT_EQ(self, want);
    }
    // The texts must reach the fast path often, and fail it often.
    EXPECT_GT(euc_texts, 1000);
}

// The fast paths take EUC text sixteen bytes at a time: one odd byte at every place, on
// either side of a block's edge, in runs of pairs that start on even and odd bytes.
TEST(kanji_detect, fast_paths_find_one_odd_byte_anywhere) {
    const plain_route to_sjis{jis_to_sjis, sjis_visible_copy, euc_to_sjis, utf8_to_sjis,
                              sjis_hex_copy};
    const plain_route to_euc{jis_to_euc, sjis_to_euc, euc_hex_copy, utf8_text_to_euc,
                             euc_hex_copy};
    const std::string pairs = "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xb5\xad\xbb\xf6";
    std::vector<std::string> bases;
    for (const char* prefix : {"", "a", "ab "}) {
        bases.push_back(prefix + pairs + pairs + pairs + pairs);
        // With the empty prefix the runs of pairs start at offsets 0, 15, 28 and 42, because the
        // separators are 3, 1 and 2 bytes long. The prefixes of 1 and 3 bytes turn each even start
        // odd and each odd start even.
        bases.push_back(prefix + pairs + " x " + pairs + "\t" + pairs + "yz" + pairs);
    }
    const char odd_bytes[] = {'a', '\x01', '\x1b', '\r', '\x7f', '\x80', '\x8e', '\xa0', '\xff'};
    std::string got;
    std::string want;
    std::string euc;
    for (const std::string& base : bases) {
        // at also takes the value base.size(), where nothing is replaced or cut, so the unaltered
        // base is compared too.
        for (size_t at = 0; at <= base.size(); ++at) {
            for (char odd : odd_bytes) {
                // The odd byte in place of one byte, and the text cut after it.
                for (bool cut : {false, true}) {
                    std::string text = base;
                    if (at < text.size()) {
                        text[at] = odd;
                    }
                    if (cut) {
                        // at = 0 gives the empty text; larger values end it at each offset in
                        // turn, inside a pair as well as between pairs.
                        text.resize(at);
                    }
                    SCOPED_TRACE(testing::PrintToString(text));
                    // With sjis assumed, a text that detection calls unknown or error takes the
                    // from_sjis converter, so a fast path that wrongly carried on as EUC would
                    // return a different code.
                    kanji_code want_code = plain_convert(want, text, kanji_code::sjis, to_sjis);
                    ASSERT_EQ(kanji_to_sjis(got, text, kanji_code::sjis), want_code);
                    ASSERT_EQ(got, want);
                    want_code = plain_convert(euc, text, kanji_code::sjis, to_euc);
                    euc_to_utf8(want, euc);
                    ASSERT_EQ(kanji_to_utf8(got, text, kanji_code::sjis), want_code);
                    ASSERT_EQ(got, want);
                    ASSERT_EQ(kanji_detail::euc_to_sjis_checked(got, text),
                              fits_euc(text) && text.find('\xff') == std::string::npos);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qavel
