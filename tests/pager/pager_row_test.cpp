// Cutting file text into screen rows.
#include "pager/pager_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kanji/kanji_test_support.h"

namespace qavel {
namespace {

struct cut_case {
    const char* note;
    std::string text;
    int width;
    int state_before;
    std::string row;
    size_t consumed;
    int state_after;
};

TEST(pager_row, cuts_rows_by_cells) {
    // clang-format off
    const cut_case cases[] = {
        // plain text and the width
        {"short line whole", "hello", 79, 0, "hello", 5, 0},
        {"long line stops at width", std::string(200, 'x'), 79, 0, std::string(79, 'x'), 79, 0},
        {"carriage return shown, the text after it kept", "ab\rFAKE", 79, 0, "ab^MFAKE", 7, 0},
        {"carriage return does not split at the edge", "ab\rc", 3, 0, "ab", 2, 0},
        {"the CR of a CR LF line end vanishes", "ab\r", 79, 0, "ab", 3, 0},
        // tabs and control bytes
        {"tab at cell 3 is 5 blanks", "abc\tz", 79, 0, "abc     z", 5, 0},
        {"tab at a stop is 8 blanks", "\tz", 79, 0, "        z", 2, 0},
        {"tab is cut at the edge", "abcdefgh\tz", 9, 0, "abcdefgh ", 9, 0},
        {"control byte shown with a caret", "a\x01" "b", 79, 0, "a^Ab", 3, 0},
        {"control byte does not split at the edge", "abcd\x01", 5, 0, "abcd", 4, 0},
        {"delete shown as caret question", "\x7f", 79, 0, "^?", 1, 0},
        {"lone escape is a control byte", "\x1bZ", 79, 0, "^[Z", 2, 0},
        // EUC two-byte characters
        {"two-byte char copied whole", "\xa4\xa2x", 79, 0, "\xa4\xa2x", 3, 0},
        {"two-byte char never split at the edge", "abcd\xa4\xa2", 5, 0, "abcd", 4, 0},
        {"high byte before a control is a blank", "\xa4\n", 79, 0, " ^J", 2, 0},
        {"high byte at the end is a blank", "a\xa4", 79, 0, "a ", 2, 0},
        {"EUC JIS X 0212 is three bytes in two cells", "\x8f\xb0\xa1" "ab", 3, 0,
         "\x8f\xb0\xa1" "a", 4, 0},
        // JIS shift state
        {"JIS run in one row", "a\x1b$B\x24\x22\x1b(Bb", 79, 0, "a\x1b$B\x24\x22\x1b(Bb", 10, 0},
        {"row ending inside a JIS run ends single-byte", "\x1b$B\x24\x22\x24\x24", 2, 0,
         "\x1b$B\x24\x22\x1b(B", 5, 2},
        {"row continuing a JIS run starts designated", "\x24\x24\x1b(Bz", 79, 2,
         "\x1b$B\x24\x24\x1b(Bz", 6, 0},
        {"JIS terminator after a full row is consumed", "\x24\x24\x1b(B", 2, 2,
         "\x1b$B\x24\x24\x1b(B", 5, 0},
        {"ESC $ ( B is the 0208 set", "\x1b$(B\x24\x22", 79, 0, "\x1b$B\x24\x22\x1b(B", 6, 2},
        {"ESC $ ( D is the 0212 set", "\x1b$(D\x24\x22", 79, 0, "\x1b$(D\x24\x22\x1b(B", 6, 3},
        {"designation not taken with one cell left", "a\x1b$B\x24\x22", 2, 0, "a", 1, 0},
        {"row that begins inside a run gets its designation", "\x24\x22\x1b(Bz", 79, 0,
         "\x1b$B\x24\x22\x1b(Bz", 6, 0},
        {"terminator with nothing written writes nothing", "\x1b(Bz", 79, 0, "z", 4, 0},
        // A byte of a two-byte run without its partner is the geta mark, so that what follows
        // it (the designation ending the run) is still read as what it is; a blank stands alone.
        {"half a character before the terminator", "\x1b$B\x30\x1b(Bz", 79, 0,
         "\x1b$B\x22\x2e\x1b(Bz", 8, 0},
        {"half a character before a control byte", "\x1b$B\x30\x01\x30\x21", 79, 0,
         "\x1b$B\x22\x2e^A\x30\x21\x1b(B", 7, 2},
        {"a blank in a two-byte run", "\x1b$B \x30\x21\x1b(Bz", 79, 0,
         "\x1b$B \x30\x21\x1b(Bz", 10, 0},
        // degenerate input
        {"empty text", "", 79, 0, "", 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string out;
        int state = c.state_before;
        EXPECT_EQ(pager_cut_row(out, c.text, c.width, state), c.consumed);
        EXPECT_EQ(out, c.row);
        EXPECT_EQ(state, c.state_after);
    }
}

// What a row becomes on the screen: in every display code, nothing but the characters of
// the code (the judge is written apart from the converters), never wider than the row.
TEST(pager_row, rows_on_the_screen_hold_no_terminal_controls) {
    kanji_code print = kanji_code::euc;
    kanji_bind_print_code(&print);
    const std::vector<std::string> lines = {
        // an SJIS line whose invalid pair became an ESC in JIS display, then a title change
        "t \x88\x3a\x9f\x4f\x8e\x6f\x9c\x6d\x93\x63\x81\x26",
        "e \x88\x3a" "2J \x9b" "2J \x1b]0;x\x07",
        "innocent\rFAKE",
        "\x8e\xb6\x8e\xde\x8f\xb0\xa1\x8f\x1b(B\xa4\xa2\x7f",
        "\x1b$B\x30\x21\x9b\x30\x1b(B\x1b(I\x31",
    };
    kanji_test::text_maker maker(99);
    std::vector<std::string> texts = lines;
    for (int k = 0; k < 400; ++k) {
        texts.push_back(maker.make());
    }
    const kanji_code codes[] = {kanji_code::ascii, kanji_code::jis, kanji_code::sjis,
                                kanji_code::euc, kanji_code::utf8};
    const kanji_test::screen_rules rules;
    std::string row;
    std::string shown;
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        for (int width : {79, 7}) {
            for (kanji_code code : codes) {
                SCOPED_TRACE(kanji_code_names[static_cast<int>(code)]);
                print = code;
                int state = 0;
                for (size_t at = 0; at < text.size();) {
                    const size_t used = pager_cut_row(row, std::string_view(text).substr(at),
                                                      width, state);
                    at += used == 0 ? 1 : used;
                    pager_display_row(shown, row, width, kanji_code::euc);
                    ASSERT_EQ(kanji_test::screen_fault(shown, code, rules), "")
                        << testing::PrintToString(shown);
                    ASSERT_LE(kanji_test::screen_columns(shown, code), width)
                        << testing::PrintToString(shown);
                }
            }
        }
    }
    kanji_bind_print_code(nullptr);
}

TEST(pager_row, shows_rows_in_the_display_code) {
    kanji_code print = kanji_code::jis;
    kanji_bind_print_code(&print);
    std::string shown;
    // The SJIS line of an invalid pair: visible, and no ESC but the designations.
    pager_display_row(shown, "t \x88\x3a\x9f\x4f", 79, kanji_code::sjis);
    EXPECT_EQ(shown, "t \\x88:\x1b$B\x5d\x30\x1b(B");
    print = kanji_code::utf8;
    pager_display_row(shown, "\xa4\xa2\x8e\xb6\x8e\xde", 79, kanji_code::euc);
    EXPECT_EQ(shown, "\xe3\x81\x82\xe3\x82\xac");  // あガ
    // A row the conversion shows wider than it was cut stops at the edge.
    print = kanji_code::euc;
    pager_display_row(shown, "ab\x9b\x9b\x9b", 5, kanji_code::euc);
    EXPECT_EQ(shown, "ab\\x9");
    kanji_bind_print_code(nullptr);
}

}  // namespace
}  // namespace qavel
