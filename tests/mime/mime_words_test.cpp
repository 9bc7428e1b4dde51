// Header words: decoding, unfolding for display, encoding with folds, the converter hooks.
#include "mime/mime_words.h"

#include <gtest/gtest.h>

#include "mime/mime_transfer.h"
#include "mime_test_support.h"

namespace qavel {
namespace {

using mime_test::captured;

using mime_words = mime_test::mime_fixture;

// Takes header lines through the word decoder, the unfolder, the encoder and the two converter
// hooks, mostly in tables of input, expected output and result. Decoded text is EUC, whatever
// charset the word names; the encoder takes ISO-2022-JP text and writes base64 words. A result of
// 1 means that at least one word was decoded or encoded, 0 that there was none, and the encoder
// gives -1 for input it cannot encode. The fixture collects the warnings that the first table
// counts.
constexpr std::string_view k_euc_a = "\xa4\xa2";  // hiragana A in EUC

// The result and the warnings are separate: a word with a damaged payload still counts as decoded,
// so "=?US-ASCII?Q?a=4?=" gives "a", 1 and one warning.
struct word_case {
    const char* note;
    std::string_view input;
    std::string_view expected;
    int result;
    int warnings;
};

// A word is decoded only if its charset, its letter and its closing ?= are all good; otherwise its
// characters are copied unchanged and without a warning. An empty payload is still a word and
// vanishes with the result 1.
TEST_F(mime_words, decodes_words_and_leaves_the_rest_as_it_stands) {
    // clang-format off
    const word_case cases[] = {
        // Words decoded
        {"lower-case charset and letter", "=?iso-2022-jp?b?GyRCJCIbKEI=?=", k_euc_a, 1, 0},
        {"Q word",                        "=?US-ASCII?Q?a_b=41?=",          "a bA",  1, 0},
        {"Q word cut inside =XX",         "=?US-ASCII?Q?a=4?=",             "a",     1, 1},
        {"incomplete base64 group",       "=?US-ASCII?B?YWJ?=",             "",      1, 1},
        {"blank between adjacent words dropped", "=?US-ASCII?Q?a?= =?US-ASCII?Q?b?=", "ab", 1, 0},
        {"text between words kept",       "=?US-ASCII?Q?a?= - =?US-ASCII?Q?b?=", "a - b", 1, 0},
        {"text around the word",          "Re: =?US-ASCII?Q?x?=!",          "Re: x!", 1, 0},
        {"stray = before a word",         "==?US-ASCII?Q?a?=",              "=a",    1, 0},
        {"empty word",                    "=?US-ASCII?Q?" "?=",                "",      1, 0},
        // Left as they stand
        {"charset not read",              "=?KOI8-R?B?YWJj?=",              "=?KOI8-R?B?YWJj?=",     0, 0},
        {"no closing ?=",                 "=?ISO-2022-JP?B?YWJj",           "=?ISO-2022-JP?B?YWJj",  0, 0},
        {"unknown letter",                "=?US-ASCII?X?abc?=",             "=?US-ASCII?X?abc?=",    0, 0},
        {"charset without ?",             "=?US-ASCIIQ?a?=",                "=?US-ASCIIQ?a?=",       0, 0},
        {"cut after =?",                  "=?",                             "=?",                    0, 0},
        {"cut after the charset",         "=?US-ASCII",                     "=?US-ASCII",            0, 0},
        {"cut after the letter",          "=?US-ASCII?Q",                   "=?US-ASCII?Q",          0, 0},
        {"cut after the third ?",         "=?US-ASCII?Q?",                  "=?US-ASCII?Q?",         0, 0},
        {"plain text",                    "hello = world ?=",               "hello = world ?=",      0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        captured().clear();
        std::string out;
        EXPECT_EQ(mime_decode_words(c.input, out, kanji_code::sjis), c.result);
        EXPECT_EQ(out, c.expected);
        // Counts messages of any wording, so an unexpected second warning fails the row too.
        EXPECT_EQ(static_cast<int>(captured().size()), c.warnings);
    }
}

TEST_F(mime_words, decodes_utf8_words_to_euc) {
    std::string out;
    // The payload 44GC is the bytes E3 81 82, which become A4 A2 in EUC. The blank between the
    // words goes, and charset and letter are accepted in lower case.
    EXPECT_EQ(mime_decode_words("=?UTF-8?B?44GC?= =?utf-8?q?abc?=", out, kanji_code::sjis), 1);
    EXPECT_EQ(out, std::string(k_euc_a) + "abc");
}

// Unfolding happens only if a word was decoded; a header without one keeps its folds and blanks
// exactly. In a decoded header a fold between two words disappears, and beside plain text the
// newline and all the white space after it shrink to one blank.
TEST_F(mime_words, unfolds_decoded_headers_and_keeps_plain_ones) {
    struct unfold_case {
        const char* note;
        std::string_view input;
        std::string_view expected;
        int result;
    };
    // "Subject: " and 60 letters take 69 columns, and the 20 of the second word would make 89, so
    // the line is broken between the two.
    const std::string long_a = "=?US-ASCII?Q?" + std::string(60, 'a') + "?=";
    const std::string long_b = "=?US-ASCII?Q?" + std::string(20, 'b') + "?=";
    const std::string long_input = "Subject: " + long_a + "\n " + long_b + "\n";
    const std::string long_expected =
        "Subject: " + std::string(60, 'a') + "\n" + std::string(20, 'b') + "\n";
    // clang-format off
    const unfold_case cases[] = {
        {"words on two lines join without the fold",
         "Subject: =?US-ASCII?Q?a?=\n\t =?US-ASCII?Q?b?=\n", "Subject: ab\n", 1},
        {"a fold beside plain text is one blank",
         "Subject: =?US-ASCII?Q?a?= and\n\t more\n", "Subject: a and more\n", 1},
        {"plain header kept byte for byte",
         "Subject: hello\n  world\n", "Subject: hello\n  world\n", 0},
        {"no newline at the end", "From: =?US-ASCII?Q?x?=", "From: x\n", 1},
        {"a CR LF fold leaves no CR inside the line",
         "Subject: =?US-ASCII?Q?a?=\r\n =?US-ASCII?Q?b?=\r\n", "Subject: ab\r\n", 1},
        {"broken again before 75 columns", long_input, long_expected, 1},
        {"empty", "", "", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Unlike the word decoder, this function replaces what the string held, even when the
        // input is empty.
        std::string out = "junk";
        EXPECT_EQ(mime_unfold_header(c.input, out, kanji_code::sjis), c.result);
        EXPECT_EQ(out, c.expected);
    }
}

// Words in every charset read, as the list and the pager get them (EUC) and as a UTF-8
// screen shows them. The words and the expected bytes are Python's codecs (iso2022_jp, euc_jp,
// shift_jis, cp932, latin-1, iso8859_15, cp1252) with base64 and quopri; a character EUC has
// no place for is the geta mark 〓, half-width katakana are shown full-width.
TEST_F(mime_words, decodes_every_charset_for_the_screen) {
    // The utf8 column is made from the EUC result and not from the word, so what EUC cannot hold
    // is lost in both: the euro sign is A2 AE in one and the geta mark in the other. Half-width
    // katakana stay half-width in EUC (8E B6 8E DE) and only the screen form joins the letter with
    // its voicing mark into E3 82 AC.
    struct charset_case {
        const char* note;
        std::string input;
        std::string euc;
        std::string utf8;  // on a UTF-8 screen
    };
    const std::string geta = "\xe3\x80\x93";
    // clang-format off
    const std::vector<charset_case> cases = {
        {"ISO-2022-JP B", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=",
            "\xc6\xfc\xcb\xdc\xb8\xec", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"ISO-2022-JP Q", "=?ISO-2022-JP?Q?=1B$BF|K\x5c" "8l=1B(B?=",
            "\xc6\xfc\xcb\xdc\xb8\xec", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"EUC-JP B", "=?EUC-JP?B?4KWk7KS/?=",
            "\xe0\xa5\xa4\xec\xa4\xbf", "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f"},
        {"EUC-JP Q, lower case", "=?euc-jp?q?=E0=A5=A4=EC=A4=BF?=",
            "\xe0\xa5\xa4\xec\xa4\xbf", "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f"},
        {"EUC-JP half-width katakana", "=?EUC-JP?B?jrGOso6zII62jt4=?=",
            "\x8e\xb1\x8e\xb2\x8e\xb3 \x8e\xb6\x8e\xde",
            "\xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6 \xe3\x82\xac"},
        {"Shift_JIS B", "=?Shift_JIS?B?5KmBWA==?=", "\xe8\xab\xa1\xb9", "\xe8\x8c\xab\xe3\x80\x85"},
        {"Shift_JIS Q", "=?Shift_JIS?Q?=E4=A9=81X?=", "\xe8\xab\xa1\xb9", "\xe8\x8c\xab\xe3\x80\x85"},
        {"Windows-31J: an IBM extension", "=?Windows-31J?B?7uCLtA==?=",
            "\xfc\xe2\xb6\xb6", "\xe9\xab\x99\xe6\xa9\x8b"},
        {"UTF-8 B", "=?UTF-8?B?Y2Fmw6kg4pGg?=", "caf\x8f\xab\xb1 \xad\xa1",
            "caf\xc3\xa9 \xe2\x91\xa0"},
        {"UTF-8 Q", "=?UTF-8?Q?caf=C3=A9_=E2=91=A0?=", "caf\x8f\xab\xb1 \xad\xa1",
            "caf\xc3\xa9 \xe2\x91\xa0"},
        {"ISO-8859-1 B", "=?ISO-8859-1?B?Q2Fm6SBjcuhtZQ==?=", "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me",
            "Caf\xc3\xa9 cr\xc3\xa8me"},
        {"ISO-8859-1 Q", "=?iso-8859-1?q?Caf=E9_cr=E8me?=", "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me",
            "Caf\xc3\xa9 cr\xc3\xa8me"},
        {"ISO-8859-15: no euro sign in EUC", "=?ISO-8859-15?Q?=A4_=BDuvre?=",
            "\xa2\xae \x8f\xa9\xcduvre", geta + " \xc5\x93uvre"},
        {"windows-1252: quotes of JIS X 0208", "=?windows-1252?Q?=93quote=94_=96_=80?=",
            "\xa1\xc8quote\xa1\xc9 \xa2\xae \xa2\xae",
            "\xe2\x80\x9cquote\xe2\x80\x9d " + geta + " " + geta},
        {"US-ASCII", "=?US-ASCII?Q?plain_text?=", "plain text", "plain text"},
        // the RFC 2231 language suffix
        {"language suffix", "=?ISO-2022-JP*ja?B?GyRCRnxLXDhsGyhC?=",
            "\xc6\xfc\xcb\xdc\xb8\xec", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"language suffix, ASCII", "=?us-ascii*en?Q?x?=", "x", "x"},
        // adjacent words: the blank between them is no text, other text is
        {"adjacent words with a blank", "=?EUC-JP?B?4KWk7KS/?= =?US-ASCII?Q?!?=",
            "\xe0\xa5\xa4\xec\xa4\xbf!", "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f!"},
        {"adjacent words without a blank", "=?US-ASCII?Q?a?==?US-ASCII?Q?b?=", "ab", "ab"},
        {"words apart", "Re: =?US-ASCII?Q?a?= and =?US-ASCII?Q?b?= !", "Re: a and b !",
            "Re: a and b !"},
        // broken words never leave the rest of the line in two-byte text
        {"JIS word that does not return to ASCII", "=?ISO-2022-JP?B?GyRCJCI=?= tail",
            "\xa4\xa2 tail", "\xe3\x81\x82 tail"},
        {"B word cut inside a group (its ESC shown)", "=?ISO-2022-JP?B?GyRCJCIbKE?= tail",
            "\xa4\xa2^[ tail", "\xe3\x81\x82^[ tail"},
        {"unknown charset", "=?KOI8-R?B?5OHU4Q==?= x", "=?KOI8-R?B?5OHU4Q==?= x",
            "=?KOI8-R?B?5OHU4Q==?= x"},
        {"no closing ?=", "=?UTF-8?B?Y2Fmw6k", "=?UTF-8?B?Y2Fmw6k", "=?UTF-8?B?Y2Fmw6k"},
    };
    // clang-format on
    kanji_code print = kanji_code::utf8;
    // The binding takes the address of a local variable, so it has to be undone with nullptr
    // before the test returns.
    kanji_bind_print_code(&print);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string euc;
        // The result is not checked, since the table also holds words that stay undecoded. The out
        // string starts empty in each round because the decoder appends.
        mime_decode_words(c.input, euc, kanji_code::sjis);
        EXPECT_EQ(euc, c.euc);
        std::string shown;
        // Turns the EUC text into the code bound above, which is what a UTF-8 terminal would get.
        kanji_display_text(shown, euc);
        EXPECT_EQ(shown, c.utf8);
    }
    kanji_bind_print_code(nullptr);
}

// A folded header: words on two lines are adjacent, a fold beside text is a blank.
TEST_F(mime_words, unfolds_words_across_lines_by_their_charsets) {
    // Covers both kinds of fold in one header: the first stands between words of different
    // charsets and vanishes, the second stands before "Re:" and becomes a blank.
    std::string out;
    EXPECT_EQ(mime_unfold_header("Subject: =?EUC-JP?B?4KWk7KS/?=\n =?Shift_JIS?B?5KmBWA==?=\n"
                                 "\tRe: =?ISO-8859-1?Q?Caf=E9?=\n",
                                 out, kanji_code::sjis),
              1);
    EXPECT_EQ(out, "Subject: \xe0\xa5\xa4\xec\xa4\xbf\xe8\xab\xa1\xb9 Re: Caf\x8f\xab\xb1\n");
}

// Wraps two-byte characters in the designation and the escape back to ASCII, the form in which the
// encoder expects Japanese text.
std::string jis(std::string_view two_byte) { return "\x1b$B" + std::string(two_byte) + "\x1b(B"; }

// An encoded word has to stand apart from letters, so a blank is added where the input has none;
// beside parentheses, @ and commas none is needed. Input that stops in two-byte text is closed
// inside the word, so it gives the same word as closed input.
TEST_F(mime_words, encodes_runs_with_blanks_only_where_needed) {
    struct encode_case {
        const char* note;
        std::string input;
        std::string expected;
        int result;
    };
    // The payload is the 10 bytes of the run with both of its escapes, hence 16 characters with
    // two pads.
    const std::string word = "=?ISO-2022-JP?B?GyRCMCEwIhsoQg==?=";
    // clang-format off
    const encode_case cases[] = {
        {"after Re: and a blank", "Subject: Re: " + jis("0!0\""), "Subject: Re: " + word, 1},
        {"between letters",       "abc" + jis("0!0\"") + "def",  "abc " + word + " def", 1},
        {"inside parentheses",    "(" + jis("0!0\"") + ")",      "(" + word + ")",      1},
        {"beside specials",       "a@" + jis("0!0\"") + ",b",    "a@" + word + ",b",    1},
        {"input ending in two-byte text", "x " + std::string("\x1b$B0!0\""), "x " + word, 1},
        // Readers drop the white space between two encoded words: a blank between two runs
        // is carried inside the word (base64 from Python).
        {"a blank between two runs",  jis("0!") + " " + jis("0\""),
         "=?ISO-2022-JP?B?GyRCMCEbKEIgGyRCMCIbKEI=?=", 1},
        {"a blank after a run and before letters", jis("0!") + " a", "=?ISO-2022-JP?B?GyRCMCEbKEI=?= a", 1},
        {"plain line copied",     "Subject: hello",               "Subject: hello",      0},
        {"half-width katakana",   "a\x1b(Ib",                      "",                    -1},
        {"8-bit byte in single-byte text", "a\xa4\xa2",            "",                    -1},
        {"unknown escape in two-byte text", "\x1b$B0!\x1b(Z",      "",                    -1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string out;
        const int result = mime_encode_words(c.input, out);
        EXPECT_EQ(result, c.result);
        // After a refusal the content of out is left unchecked, so callers should not count on it.
        if (result >= 0) {
            EXPECT_EQ(out, c.expected);
        }
    }
}

// Each word must make sense without the others, so the two-byte text is closed at the end of each
// payload and opened again in the next. The test takes the words apart and puts the 80 bytes of
// text together again.
TEST_F(mime_words, folds_long_runs_into_self_contained_words) {
    std::string kanji;
    for (int k = 0; k < 40; ++k) {
        kanji += "\x30";
        kanji += static_cast<char>(0x21 + k);
    }
    std::string out;
    ASSERT_EQ(mime_encode_words("Subject: " + jis(kanji), out), 1);
    // One word on the header's line, each further one on a line of its own after a tab.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(out.substr(start, nl - start));
    }
    // The loop stops at the last newline; the rest after it is the last line.
    lines.push_back(out.substr(start));
    // An ASSERT, since the checks below index the list.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("Subject: =?ISO-2022-JP?B?", 0), 0u);
    std::string joined;
    for (size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        std::string_view line = lines[k];
        // The tab is one byte but fills 8 columns, so 7 are added for the continuation lines.
        EXPECT_LE(line.size() + (k > 0 ? 7 : 0), 76u);
        if (k > 0) {
            ASSERT_EQ(line.substr(0, 1), "\t");
            line.remove_prefix(1);
        } else {
            // Takes off "Subject: ", 9 bytes, so that the same checks fit the first line and the
            // others.
            line.remove_prefix(9);
        }
        ASSERT_EQ(line.substr(0, 16), "=?ISO-2022-JP?B?");
        ASSERT_EQ(line.substr(line.size() - 2), "?=");
        std::string payload;
        // 18 is the 16 characters of the opening and the 2 of the closing.
        mime_b64_decode(line.substr(16, line.size() - 18), payload);
        EXPECT_EQ(payload.substr(0, 3), "\x1b$B");
        EXPECT_EQ(payload.substr(payload.size() - 3), "\x1b(B");
        // Leaves out 3 bytes of designation and 3 of escape back.
        joined += payload.substr(3, payload.size() - 6);
    }
    EXPECT_EQ(joined, kanji);
}

// The blanks stand at 8, 13 and so on in steps of 5, so the first one past column 74 is at 78.
TEST_F(mime_words, folds_plain_lines_before_blanks_past_column_74) {
    std::string line = "Subject:";
    while (line.size() < 100) {
        line += " word";
    }
    std::string out;
    // The result is 0 although the line was changed by a fold: it tells only that no word was
    // encoded.
    EXPECT_EQ(mime_encode_words(line, out), 0);
    const size_t fold = out.find("\n\t");
    ASSERT_NE(fold, std::string::npos);
    EXPECT_GT(fold, 74u);
    EXPECT_EQ(out.substr(0, fold), line.substr(0, fold));
    // Nothing of the line is lost: the newline and tab are put in before the blank, and the blank
    // itself follows them.
    EXPECT_EQ(out.substr(fold + 2), line.substr(fold));
}

// The hooks take the output string first, unlike the functions they are built around. Reading
// gives EUC, and sending that EUC gives back the very header that was read.
TEST_F(mime_words, converter_hooks_round_trip_through_euc) {
    std::string euc;
    mime_read_convert(euc, "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=", kanji_code::jis);
    EXPECT_EQ(euc, "Subject: \xa4\xa2");
    std::string sent;
    EXPECT_EQ(static_cast<int>(mime_send_convert(sent, euc, kanji_code::euc)), 1);
    EXPECT_EQ(sent, "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=");
    // The string still holds the encoded header from the call before, so this also shows that the
    // hook replaces its output instead of appending to it.
    EXPECT_EQ(static_cast<int>(mime_send_convert(sent, "plain", kanji_code::euc)), 0);
    EXPECT_EQ(sent, "plain");
}

}  // namespace
}  // namespace qavel
