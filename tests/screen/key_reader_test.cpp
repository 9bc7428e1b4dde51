// Tests of the key reader: arrow sequences per flag set, the common keys, dropped keys.
#include "screen/key_reader.h"

#include <gtest/gtest.h>

#include "screen_capture.h"

namespace qavel {
namespace {

std::vector<int> map_all(std::string_view bytes, int flags) {
    key_sequence seq;
    std::vector<int> out;
    for (unsigned char c : bytes) {
        out.push_back(key_sequence_map(seq, c, flags));
    }
    return out;
}

TEST(key_reader, maps_arrow_sequences_by_flags) {
    struct row {
        const char* note;
        std::string_view bytes;
        int flags;
        std::vector<int> keys;
    };
    // clang-format off
    const row rows[] = {
        // List screens: up k, down j, right i, left o; ESC and '[' reach the caller.
        {"list up",          "\x1b[A", 0x23, {0x1b, '[', 'k'}},
        {"list down",        "\x1b[B", 0x25, {0x1b, '[', 'j'}},
        {"list right SS3",   "\x1bOC", 0,    {0x1b, '[', 'i'}},
        {"list left lower",  "\x1b[d", 0x05, {0x1b, '[', 'o'}},
        // Line editor: ^P ^N ^M ^U.
        {"edit up",          "\x1b[A", 0x08, {0x1b, '[', 0x10}},
        {"edit down",        "\x1b[B", 0x08, {0x1b, '[', 0x0e}},
        {"edit right",       "\x1b[C", 0x08, {0x1b, '[', 0x0d}},
        {"edit left",        "\x1b[D", 0x08, {0x1b, '[', 0x15}},
        // Questions: right y, left n, up and down A and B.
        {"answer right",     "\x1b[C", 0x10, {0x1b, '[', 'y'}},
        {"answer left",      "\x1b[D", 0x10, {0x1b, '[', 'n'}},
        {"answer up",        "\x1b[A", 0x10, {0x1b, '[', 'A'}},
        {"answer down",      "\x1b[b", 0x10, {0x1b, '[', 'B'}},
        {"edit before answer", "\x1b[C", 0x18, {0x1b, '[', 0x0d}},
        // Not arrows: the key after the sequence goes on unchanged.
        {"ESC [ J",          "\x1b[J", 0x23, {0x1b, '[', 'J'}},
        {"ESC q",            "\x1bq",  0x23, {0x1b, 'q'}},
        {"letters alone",    "ABCD",   0x23, {'A', 'B', 'C', 'D'}},
        {"two escapes",      "\x1b\x1b[A", 0x23, {0x1b, 0x1b, '[', 'A'}},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(map_all(r.bytes, r.flags), r.keys);
    }
}

TEST(key_reader, common_keys_change_settings_and_ask_for_redraw) {
    test::screen_capture screen;
    struct row {
        const char* note;
        int key;
        kanji_code code;
    };
    const row rows[] = {{"A", 'A', kanji_code::ascii},
                        {"J", 'J', kanji_code::jis},
                        {"S", 'S', kanji_code::sjis},
                        {"E", 'E', kanji_code::euc}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.print_code = kanji_code::euc == r.code ? kanji_code::jis : kanji_code::euc;
        EXPECT_EQ(key_common(r.key, 0x01), k_key_redraw);
        EXPECT_EQ(g_settings.print_code, r.code);
    }
    // Without bit 0x01 the letters are plain keys.
    g_settings.print_code = kanji_code::euc;
    EXPECT_EQ(key_common('J', 0x10), 'J');
    EXPECT_EQ(g_settings.print_code, kanji_code::euc);

    g_settings.japanese_mode = true;
    g_settings.x_nsubj_mode = true;
    EXPECT_EQ(key_common('x', 0x01), k_key_redraw);
    EXPECT_FALSE(g_settings.japanese_mode);
    EXPECT_FALSE(g_app.x_nsubj_active);
    EXPECT_EQ(key_common('x', 0x01), k_key_redraw);
    EXPECT_TRUE(g_settings.japanese_mode);
    EXPECT_TRUE(g_app.x_nsubj_active);

    EXPECT_EQ(key_common('w', 0x01), k_key_redraw);
    EXPECT_TRUE(g_settings.wide_mode);
    EXPECT_EQ(g_screen.list_top_row, 1);
    EXPECT_EQ(g_screen.list_reserved_rows, 2);
    EXPECT_EQ(key_common('w', 0x01), k_key_redraw);
    EXPECT_EQ(g_screen.list_top_row, 3);
    EXPECT_EQ(g_screen.list_reserved_rows, 4);
}

TEST(key_reader, mime_and_summary_format_cycle_through_three_values) {
    test::screen_capture screen;
    g_settings.mime_format = 2;
    EXPECT_EQ(key_common('M', 0x02), k_key_redraw);
    EXPECT_EQ(g_settings.mime_format, 0);
    EXPECT_EQ(g_app.mime_indicator, '-');
    EXPECT_EQ(key_common('M', 0x01), 'M');  // needs bit 0x02
    g_settings.article_format = 2;
    EXPECT_EQ(key_common('h', 0x04), k_key_redraw);
    EXPECT_EQ(g_settings.article_format, 0);
    EXPECT_EQ(key_common('h', 0x23), 'h');
}

TEST(key_reader, mail_key_gives_the_group_unless_asked_not_to) {
    test::screen_capture screen;
    static std::vector<std::string> contexts;
    contexts.clear();
    key_set_mail_composer([](const std::string& context) { contexts.push_back(context); });
    g_app.current_group_name = "fj.comp";
    EXPECT_EQ(key_common('m', 0x05), k_key_redraw);
    EXPECT_EQ(key_common('m', 0x23), k_key_redraw);
    EXPECT_EQ(contexts, (std::vector<std::string>{"fj.comp", ""}));
}

TEST(key_reader, read_key_drops_flow_control_and_applies_the_sequence) {
    test::screen_capture screen;
    screen.type("\x11\x13q\x1b[B\x13\x1b[J");
    EXPECT_EQ(read_key(0x23), 'q');
    EXPECT_EQ(read_key(0x23), 0x1b);
    EXPECT_EQ(read_key(0x23), '[');
    EXPECT_TRUE(key_sequence_pending());
    EXPECT_EQ(read_key(0x23), 'j');
    EXPECT_FALSE(key_sequence_pending());
    // ESC [ J in a list screen: the J switches the display code to JIS.
    g_settings.print_code = kanji_code::euc;
    EXPECT_EQ(read_key(0x23), 0x1b);
    EXPECT_EQ(read_key(0x23), '[');
    EXPECT_EQ(read_key(0x23), k_key_redraw);
    EXPECT_EQ(g_settings.print_code, kanji_code::jis);
}

TEST(key_reader, esc_alone_cancels_a_prompt_only) {
    test::screen_capture screen;
    // Nothing follows the Esc at once: a prompt gets ^G, a list screen the Esc itself.
    key_set_pending([] { return !test::screen_capture::current()->keys.empty(); });
    struct row {
        const char* note;
        int flags;
        int expected;
    };
    const row rows[] = {
        {"line editor", k_keys_line_editor, k_key_cancel},
        {"question", k_keys_question, k_key_cancel},
        {"pager search", k_keys_pager | k_keys_prompt, k_key_cancel},
        {"list screen", k_keys_group_select, k_key_escape},
        {"pager", k_keys_pager, k_key_escape},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        screen.type("\x1b");
        EXPECT_EQ(read_key(r.flags), r.expected);
        EXPECT_FALSE(key_sequence_pending());
        screen.type("x");
        EXPECT_EQ(read_key(r.flags & ~k_keys_common), 'x') << "the sequence state was left";
    }
    // The rest of an arrow key follows its Esc at once: the arrow, not a cancel.
    screen.type("\x1b[D");
    EXPECT_EQ(read_key(k_keys_line_editor), k_key_escape);
    EXPECT_EQ(read_key(k_keys_line_editor), '[');
    EXPECT_EQ(read_key(k_keys_line_editor), 0x15);
}

}  // namespace
}  // namespace qavel
