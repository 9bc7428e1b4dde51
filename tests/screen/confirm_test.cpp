// Tests of the confirmation questions: suffixes and answers of every kind.
#include "screen/confirm.h"

#include <gtest/gtest.h>

#include "screen_capture.h"

namespace qavel {
namespace {

// Feeds typed keys to confirm() through screen_capture and checks the returned answer, the bells
// and the bytes drawn. The kind number selects both the suffix after the question and the keys
// taken as answers. Return values are 0 for no, 1 for yes, 2 for a kind's third answer, 3 for a
// MIME switch and 4 for the hidden d. Keys are queued before each call, since confirm() reads
// until it has an answer.
TEST(confirm, answers_by_kind) {
    test::screen_capture screen;
    struct row {
        const char* note;
        int kind;
        std::string keys;
        int want;
        // Keys that are no answer ring once each and reading goes on: up, down, then y gives two
        // bells and the result 1.
        size_t bells;
    };
    // clang-format off
    const row rows[] = {
        // Every kind: y and Y yes, n, N and ^G no; the arrows answer y and n.
        {"y", 0, "y", 1, 0}, {"Y", 3, "Y", 1, 0}, {"n", 2, "n", 0, 0}, {"N", 6, "N", 0, 0},
        {"^G", 5, "\x07", 0, 0},
        {"right arrow", 1, "\x1b[C", 1, 0}, {"left arrow", 5, "\x1b[D", 0, 0},
        {"up and down are not answers", 0, "\x1b[A\x1b[By", 1, 2},
        {"ESC alone is no answer", 0, "\x1by", 1, 0},
        // RETURN no and SPACE yes except in kinds 1 and 5.
        {"kind 0 RETURN", 0, "\r", 0, 0}, {"kind 0 SPACE", 0, " ", 1, 0},
        {"kind 1 RETURN rings", 1, "\r y", 1, 2},
        {"kind 5 SPACE rings", 5, " \rn", 0, 2},
        {"kind 6 SPACE", 6, " ", 1, 0},
        // Third answers.
        {"overwrite", 2, "o", 2, 0}, {"Overwrite", 2, "O", 2, 0},
        {"quit", 3, "q", 2, 0}, {"Quit", 3, "Q", 2, 0},
        {"edit", 5, "e", 2, 0}, {"Edit", 5, "E", 2, 0},
        {"delete", 6, "d", 2, 0}, {"Delete", 6, "D", 2, 0},
        {"hidden d of kind 5", 5, "d", 4, 0}, {"hidden D of kind 5", 5, "D", 4, 0},
        // Letters of other kinds are not answers.
        {"q is not kind 2's", 2, "qy", 1, 1},
        {"d is not kind 0's", 0, "dn", 0, 1},
        {"m is not kind 6's", 6, "mn", 0, 1},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // Drops what the previous row drew, so the bell count below belongs to this row.
        screen.take();
        screen.type(r.keys);
        EXPECT_EQ(confirm(r.kind, "J", "Question"), r.want);
        EXPECT_TRUE(screen.keys.empty());
        // EXPECT_TRUE does not stop the loop, so leftover keys would otherwise answer the next
        // row's question.
        screen.keys.clear();
        EXPECT_EQ(screen.bells(), r.bells);
    }
}

TEST(confirm, shows_the_suffix_and_places_the_cursor) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    // Indexed by kind. Kinds 0 and 1 look the same and differ in how they treat RETURN.
    const char* const suffixes[] = {" [y/n]:",         " [y/n]:",        " [y/n/o(verwrite)]:",
                                    " [y/n/q(uit)]:",  " [y/n/m(ime)]:", " [y/n/e(dit)/m(ime)]:",
                                    " [y/n/d(elete)]:"};
    for (int kind = 0; kind <= 6; ++kind) {
        SCOPED_TRACE(kind);
        screen.take();
        screen.type("y");
        confirm(kind, "J %d", "Post %d?", 3);
        // For kind 0 this is "Post 3? [y/n]:", 14 characters. A blank follows in column 15, so the
        // cursor belongs in column 16, which is size + 2.
        std::string question = std::string("Post 3?") + suffixes[kind];
        std::string out = screen.take();
        EXPECT_NE(out.find(question + " "), std::string::npos) << out;
        // One column after the text on the bottom row.
        EXPECT_NE(out.find("\x1b[0m\x1b[24;" + std::to_string(question.size() + 2) + "H"),
                  std::string::npos)
            << out;
    }
    // A question as wide as the bar puts the cursor in the last column.
    screen.take();
    screen.type("y");
    // The 100 letters and the 7-character suffix would put the cursor in column 109; it is held at
    // 80.
    confirm(0, "J", "%s", std::string(100, 'q').c_str());
    EXPECT_NE(screen.take().find("\x1b[0m\x1b[24;80H"), std::string::npos);
    g_settings.japanese_mode = true;
    screen.type("y");
    confirm(0, "\xb4\xc1%d", "E%d", 5);
    // The literal is split because a hex escape takes every hex digit after it: "\xc15" would be
    // read as one escape.
    EXPECT_NE(screen.take().find("\xb4\xc1"
                                 "5 [y/n]:"),
              std::string::npos);
}

TEST(confirm, mime_answer_switches_the_format) {
    test::screen_capture screen;
    for (int kind : {4, 5}) {
        SCOPED_TRACE(kind);
        g_settings.mime_format = 1;
        screen.type("m");
        EXPECT_EQ(confirm(kind, "J", "Send?"), 3);
        EXPECT_EQ(g_settings.mime_format, 2);
        EXPECT_EQ(g_app.mime_indicator, 'M');
        screen.type("M");
        EXPECT_EQ(confirm(kind, "J", "Send?"), 3);
        EXPECT_EQ(g_settings.mime_format, 1);
        // From 0 the answer leads to 2, not 1, so the switch is no plain step through the values.
        g_settings.mime_format = 0;
        screen.type("m");
        EXPECT_EQ(confirm(kind, "J", "Send?"), 3);
        EXPECT_EQ(g_settings.mime_format, 2);
    }
}

TEST(confirm, redraw_shows_title_and_question_again) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    screen.type("\x0cy");
    EXPECT_EQ(confirm(1, "J", "Again?"), 1);
    std::string out = screen.take();
    // The later searches start here, so text drawn before the clear cannot satisfy them.
    size_t clear = out.find("\x1b[H\x1b[2J");
    ASSERT_NE(clear, std::string::npos);
    EXPECT_NE(out.find("Qavel Ver", clear), std::string::npos);
    EXPECT_NE(out.find("Again? [y/n]:", clear), std::string::npos);
    EXPECT_EQ(screen.bells(), 0u);
}

}  // namespace
}  // namespace qavel
