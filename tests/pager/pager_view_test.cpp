// Moving through a file by byte offsets: rows forward and backward, lines, searches.
#include "pager/pager_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {
namespace {

// Writes small texts to temporary files, opens a view on them and checks the byte offsets the view
// reports after row reads, moves, line jumps and searches. The tests set the view's fields by
// hand: top is the offset of the first row shown, bottom the offset just past the last one, and -1
// in either stands for an offset not worked out. Expected numbers are counted from the text, line
// feeds included, so changing a text means counting again. Moves and row reads depend on what
// earlier calls left in the view, so the order of calls within a test matters.
class pager_view_file : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/qavel-pager-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        // The files go first, since rmdir removes only an empty directory.
        for (const auto& p : files_) ::unlink(p.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string write(const std::string& text) {
        // The count of files so far makes the name, f0 then f1, so a second view opened in one
        // test doesn't overwrite the file of the first.
        std::string path = dir_ + "/f" + std::to_string(files_.size());
        // The stream is a temporary: it is closed at the end of this statement, so the text is in
        // the file before a view opens it.
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    pager_view open(const std::string& text, int width = 79, int page = 23) {
        pager_view view;
        // EXPECT rather than ASSERT, because an ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(pager_view_open(view, write(text), width, page));
        return view;
    }
    std::vector<long> row_starts(pager_view& view) {
        std::vector<long> starts;
        pager_row row;
        long pos = 0;
        // Row reads carry the two-byte state onward, so a walk from offset 0 has to begin in
        // single-byte text.
        view.jis_state = 0;
        while (pager_read_row(view, pos, row)) {
            starts.push_back(pos);
            pos = row.end;
        }
        // The offset where reading stopped is added too, so the list has one entry more than there
        // are rows and ends with the file size.
        starts.push_back(pos);
        return starts;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(pager_view_file, backward_rows_land_where_forward_rows_begin) {
    std::string text = "short\n\n" + std::string(50, 'a') + "\n\tindented\ttabs\there\n";
    text += "\xa4\xa2\xa4\xa4\xa4\xa6\xa4\xa8\xa4\xaa\xa4\xab\xa4\xad\xa4\xaf\xa4\xb1\xa4\xb3"
            "x\xa4\xa2\n";
    text += "crlf line\r\n" + std::string(1500, 'b') + "\n\x01\x02\x03 controls\n";
    // The last line has no line feed, so its row ends at the end of the file instead.
    text += std::string(255, 'c') + "\n" + std::string(700, 'd') + "\nlast";
    // A small anchor span puts forced row starts inside the long lines.
    for (long span : {k_pager_anchor_span, 256L}) {
        for (int width : {7, 20, 79}) {
            SCOPED_TRACE(testing::Message() << "span " << span << " width " << width);
            pager_view view = open(text, width);
            view.anchor_span = span;
            const auto starts = row_starts(view);
            ASSERT_GT(starts.size(), 5u);
            EXPECT_EQ(starts.back(), static_cast<long>(text.size()));
            for (size_t i = 1; i < starts.size(); ++i) {
                // Going backward has to find the same wrap points that reading forward produced,
                // including those after tabs, control bytes and two-byte characters.
                EXPECT_EQ(pager_row_before(view, starts[i]), starts[i - 1]) << "row " << i;
            }
            EXPECT_EQ(pager_row_before(view, 0), -1);
            // The same through the moves: forward one row at a time, then back again.
            view.top = 0;
            // With bottom unknown, the first move has to derive it from top and the one row shown.
            // That gives starts[1], and moving one row on gives starts[2], which is why the loop
            // begins at 2.
            view.bottom = -1;
            view.rows_shown = 1;
            for (size_t i = 2; i < starts.size(); ++i) {
                ASSERT_EQ(next_line(view, 1), 1);
                EXPECT_EQ(view.bottom, starts[i]);
            }
            EXPECT_EQ(next_line(view, 1), 0);
            EXPECT_TRUE(pager_at_end(view));
            // The last forward move left top on the final row, starts[size - 2], so the first step
            // back lands on starts[size - 3].
            for (size_t i = starts.size() - 2; i > 0; --i) {
                ASSERT_EQ(prev_line(view, 1), 1);
                EXPECT_EQ(view.top, starts[i - 1]);
            }
            EXPECT_EQ(prev_line(view, 1), 0);
        }
    }
}

TEST_F(pager_view_file, a_line_without_line_feeds_is_cut_at_anchors) {
    pager_view view = open(std::string(1000, 'x'), 79);
    view.anchor_span = 256;
    const auto starts = row_starts(view);
    // 0, 79, 158, 237 | 256 ... : the anchor starts a row, also going backward.
    EXPECT_EQ(starts[4], 256);
    // 1000 is the end of the file. The last anchor before it is 768, and another full row after
    // 926 would end at 1005, so the final row is a short one.
    EXPECT_EQ(pager_row_before(view, 1000), 926);  // 768, 847, 926
    // The row at 237 holds only 19 bytes, because the anchor at 256 cuts it off.
    EXPECT_EQ(pager_row_before(view, 256), 237);
}

TEST_F(pager_view_file, wrapped_line_takes_rows_of_the_width) {
    pager_view view = open(std::string(200, 'x') + "\nnext\n");
    const auto starts = row_starts(view);
    // The long line fills 0 to 78 and 79 to 157; its third row takes the other 42 bytes and the
    // line feed at 200. "next" then starts at 201, and 206 is the end of the file.
    EXPECT_EQ(starts, (std::vector<long>{0, 79, 158, 201, 206}));
    // "k" from the row below the long line goes to the start of its third row.
    EXPECT_EQ(pager_row_before(view, 201), 158);
}

TEST_F(pager_view_file, short_file_reaches_the_end_at_once) {
    pager_view view = open("one\ntwo\nthree\n");
    // No rows shown and bottom at 0 describe an empty screen, so the move fills it from the start
    // of the file.
    view.rows_shown = 0;
    view.bottom = 0;
    std::vector<std::string> rows;
    EXPECT_EQ(next_line(view, 23, [&](const pager_row& r) { rows.push_back(r.text); }), 3);
    EXPECT_EQ(rows, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(pager_at_end(view));
    // The move settled bottom only; top stays unknown.
    EXPECT_EQ(view.top, -1);
}

TEST_F(pager_view_file, moves_without_any_offset_report_a_program_error) {
    // One of the two offsets must be known, as the other is derived from it. With neither, a move
    // returns 0 rows.
    pager_view view = open("a\n");
    view.top = -1;
    view.bottom = -1;
    EXPECT_EQ(prev_line(view, 1), 0);
    EXPECT_EQ(next_line(view, 1), 0);
}

// A two-byte run carries from row to row of a wrapped line, but every line starts in
// single-byte text (as JIS lines must end in it): a line left in a run cannot turn the lines
// after it into two-byte text.
TEST_F(pager_view_file, a_two_byte_run_ends_with_its_line) {
    // The line opens a two-byte run and never closes it before the line feed.
    const std::string text = "\x1b$B\x30\x21\x30\x21\nDate: Sat\n";
    for (int width : {79, 2}) {
        SCOPED_TRACE(width);
        pager_view view = open(text, width);
        std::vector<std::string> rows;
        pager_row row;
        view.jis_state = 0;
        // Reading in file order matters here: at width 2 the second row has no escape of its own
        // in the file, and only the carried state tells that its bytes are two-byte text.
        for (long pos = 0; pager_read_row(view, pos, row); pos = row.end) rows.push_back(row.text);
        const std::vector<std::string> run =
            width == 2 ? std::vector<std::string>{"\x1b$B\x30\x21\x1b(B", "\x1b$B\x30\x21\x1b(B"}
                       : std::vector<std::string>{"\x1b$B\x30\x21\x30\x21\x1b(B"};
        std::vector<std::string> expected = run;
        if (width == 2) {
            expected.insert(expected.end(), {"Da", "te", ": ", "Sa", "t"});
        } else {
            expected.push_back("Date: Sat");
        }
        EXPECT_EQ(rows, expected);
    }
}

TEST_F(pager_view_file, page_break_row_is_the_form_feed_line) {
    pager_view view = open("a\n\f\nb\n");
    pager_row row;
    ASSERT_TRUE(pager_read_row(view, 2, row));
    EXPECT_TRUE(row.page_break);
    EXPECT_EQ(row.text, "^L");
    // Offset 2 is the form feed and 3 its line feed, so the next line begins at 4.
    EXPECT_EQ(row.line_end, 4);
    ASSERT_TRUE(pager_read_row(view, 0, row));
    EXPECT_FALSE(row.page_break);
    // A forward move that stops at breaks ends after the form-feed line.
    view.bottom = 0;
    // Ten rows are asked for, but the move ends with "a" and the break row, leaving "b" unread.
    EXPECT_EQ(next_line(view, 10, nullptr, true), 2);
    EXPECT_EQ(view.bottom, 4);
}

TEST_F(pager_view_file, file_lines_are_counted_in_pieces_of_1023_bytes) {
    struct line_case {
        const char* note;
        std::string text;
        int line;
        long offset;
    };
    const line_case cases[] = {
        {"plain lines", "a\nbb\nccc\n", 3, 5},
        {"first line", "a\nbb\n", 1, 0},
        {"a long line is two file lines", std::string(1500, 'x') + "\ny\n", 3, 1501},
        {"second piece of a long line", std::string(1500, 'x') + "\ny\n", 2, 1023},
        {"1023 bytes leave the line feed as a line", std::string(1023, 'x') + "\nz\n", 3, 1024},
        {"past the end stops at the end", "a\nb\n", 9, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        pager_view view = open(c.text);
        pager_goto_line(view, c.line);
        EXPECT_EQ(view.top, c.offset);
        // Counting back from the offset gives the same line, from a fresh view too.
        pager_view fresh = open(c.text);
        fresh.top = c.offset;
        // Forgetting the line number forces a count from the offset.
        fresh.top_line = -1;
        if (c.offset < static_cast<long>(c.text.size())) {
            EXPECT_EQ(pager_top_line(fresh), c.line);
        }
    }
}

TEST_F(pager_view_file, top_line_is_counted_after_moves) {
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\n";
    pager_view view = open(text, 79, 10);
    pager_goto_line(view, 20);
    EXPECT_EQ(pager_top_line(view), 20);
    // A full page of ten rows makes top move along with bottom: 20 + 5 = 25, then 25 - 22 = 3.
    view.rows_shown = 10;
    next_line(view, 5);
    EXPECT_EQ(pager_top_line(view), 25);
    prev_line(view, 22);
    EXPECT_EQ(pager_top_line(view), 3);
}

TEST_F(pager_view_file, searches_forward_and_backward) {
    std::string text = "alpha\nbeta\nGamma ray\ndelta\ngamma again\nomega\n";
    pager_view view = open(text, 79, 3);
    const int euc = static_cast<int>(kanji_code::euc);
    EXPECT_TRUE(pager_search_forward(view, "gamma", euc));
    EXPECT_EQ(view.top, 11);  // "Gamma ray", letters compared without case
    // Searching again from the match goes on to the next one.
    EXPECT_TRUE(pager_search_forward(view, "gamma", euc));
    // Only two rows are left from here, fewer than the page of three, yet the match is still put
    // on top.
    EXPECT_EQ(view.top, 27);
    EXPECT_FALSE(pager_search_forward(view, "gamma", euc));
    EXPECT_EQ(view.top, 27);
    EXPECT_TRUE(pager_search_backward(view, "GAMMA", euc));
    EXPECT_EQ(view.top, 11);
    EXPECT_TRUE(pager_search_backward(view, "alp", euc));
    EXPECT_EQ(view.top, 0);
    // "omega" stands only below the top, and the search doesn't wrap round; a failed search leaves
    // top alone.
    EXPECT_FALSE(pager_search_backward(view, "omega", euc));
    EXPECT_EQ(view.top, 0);
}

TEST_F(pager_view_file, forward_match_in_a_wrapped_line_puts_its_last_row_on_top) {
    // Thirty letters fill exactly three rows, so the needle is alone on the fourth. With the
    // line's first row on top, a page of three rows would leave the match off the screen.
    pager_view view = open("x\n" + std::string(30, 'a') + "needle\nafter\n", 10, 3);
    EXPECT_TRUE(pager_search_forward(view, "needle", static_cast<int>(kanji_code::euc)));
    EXPECT_EQ(view.top, 2 + 30);  // rows of 10 cells: 2, 12, 22, 32
}

TEST(pager_line, matches_at_every_byte_position) {
    EXPECT_TRUE(pager_line_matches("xxAbC", "abc"));
    EXPECT_TRUE(pager_line_matches("\xa4\xa2\xa4\xa4", "\xa4\xa4"));
    // The pattern is the second byte of one character and the first of the next, so a match need
    // not begin at a character.
    EXPECT_TRUE(pager_line_matches("\xa4\xa2\xa4\xa4", "\xa2\xa4"));  // byte positions
    EXPECT_FALSE(pager_line_matches("ab", "abc"));
    EXPECT_TRUE(pager_line_matches("anything", ""));
}

}  // namespace
}  // namespace qavel
