// Tests of the column-limited copies of EUC text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {
namespace {

using column_copy = size_t (*)(std::string&, std::string_view, int);

// One row is one call: `copy` gets `in` and `width`, must leave exactly `out`, and must return
// `consumed`, a count of input bytes. That count can exceed the output length, as a character cut
// by the end is dropped but counted ("a\xb0" gives "a" and 2), or fall below it where a tab or
// control grows.
struct column_case {
    const char* note;
    column_copy copy;
    std::string in;
    int width;
    std::string out;
    size_t consumed;
};

// Three two-byte characters need six columns, so a width of 5 takes two of them: 4 bytes consumed,
// 4 columns filled. The plain copy stops there, while the padded one adds a blank to reach 5.
TEST(kanji_columns, copies_at_most_the_width) {
    const std::string three = "\xb0\xa1\xb0\xa2\xb0\xa3";
    // clang-format off
    const std::vector<column_case> cases = {
        {"two of three characters in five columns", euc_copy_columns, three, 5,
            "\xb0\xa1\xb0\xa2", 4},
        {"ascii", euc_copy_columns, "abcdef", 3, "abc", 3},
        {"whole text", euc_copy_columns, "ab", 10, "ab", 2},
        {"jis x 0212 takes two columns", euc_copy_columns, "a\x8f\xb0\xa1" "b", 4,
            "a\x8f\xb0\xa1" "b", 5},
        {"broken character takes two columns", euc_copy_columns, "a\x9b" "2J", 3, "a\x9b" "2", 3},
        {"jis x 0212 cut by the end", euc_copy_columns, "a\x8f\xb0", 5, "a", 3},
        {"broken jis x 0212 keeps the tab after it", euc_copy_visible_columns,
            "a\x8f\tb", 10, "a       b", 4},
        {"half a character consumed", euc_copy_columns, "a\xb0", 5, "a", 2},
        {"zero width", euc_copy_columns, "abc", 0, "", 0},
        {"controls copied", euc_copy_columns, "a\x01", 5, "a\x01", 2},
        {"padded", euc_copy_columns_padded, three, 5, "\xb0\xa1\xb0\xa2 ", 4},
        {"padded short text", euc_copy_columns_padded, "ab", 5, "ab   ", 2},
        {"padded empty", euc_copy_columns_padded, "", 3, "   ", 0},
        {"tab to the next stop", euc_copy_visible_columns, "\tab", 10, "        ab", 3},
        {"tab after text", euc_copy_visible_columns, "abc\td", 9, "abc     d", 5},
        {"tab cut by the width", euc_copy_visible_columns, "\tab", 5, "     ", 1},
        {"control made visible", euc_copy_visible_columns, "a\x01" "b", 4, "a^Ab", 3},
        {"control does not fit", euc_copy_visible_columns, "a\x01", 2, "a", 1},
        {"del is made visible", euc_copy_visible_columns, "\x7f" "a", 3, "^?a", 2},
        {"carriage return is made visible", euc_copy_visible_columns, "a\rFAKE", 5, "a^MFA", 4},
        {"kanji does not fit", euc_copy_visible_columns, "a\xb0\xa1", 2, "a", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // The old text must be gone afterwards. The zero width row, which expects an empty string,
        // would fail if a copy appended or returned early without clearing.
        std::string out = "old";
        EXPECT_EQ(c.copy(out, c.in, c.width), c.consumed);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
}  // namespace qavel
