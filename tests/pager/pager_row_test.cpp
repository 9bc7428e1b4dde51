// Cutting file text into screen rows.
#include "pager/pager_row.h"

#include <gtest/gtest.h>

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
        {"carriage return is one cell", "ab\rc", 3, 0, "ab\r", 3, 0},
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

}  // namespace
}  // namespace qavel
