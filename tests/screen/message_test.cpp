// Tests of the message line, warnings, errors and the error log.
#include "screen/message.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "screen_capture.h"

namespace qavel {
namespace {

// Runs the message functions against a screen_capture and checks the terminal bytes it collects,
// the texts handed to a message sink, or the lines written to the error log. The capture's
// constructor resets settings, application state and hooks, so a test makes its capture before it
// changes g_settings or g_screen. Bytes from earlier calls stay in the capture until take()
// empties it, which is why some tests call take() just to discard them. bar and read_all supply
// the expected bar and the log's contents.
std::string bar(int columns, int rows, const std::string& padded_text) {
    char move_last[32];
    char move_start[32];
    std::snprintf(move_last, sizeof move_last, "\x1b[%d;%dH", rows, columns - 1);
    std::snprintf(move_start, sizeof move_start, "\x1b[%d;1H", rows);
    // The blank goes to column columns - 1, the cursor steps back and an inserted blank pushes the
    // first one into the last column. That column is thus coloured without being written to
    // directly, which could scroll the bottom row. The text then starts at column 1 and must
    // already be columns - 1 wide.
    return std::string("\x1b[7m") + move_last + " \x1b[D\x1b[@" + move_start + padded_text +
           "\x1b[0m";
}

// Rewinds first because the log was written through the same stream, whose position is at its end.
std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string out;
    // An int, so that the byte 0xff stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        out += static_cast<char>(c);
    }
    return out;
}

TEST(message, bar_fills_the_bottom_row_without_scrolling) {
    test::screen_capture screen;
    struct row {
        const char* note;
        int columns, rows;
        std::string text;
        std::string shown;  // the text part of the bar, screen_columns - 1 columns
    };
    const std::string kanji = "\xb4\xc1";  // one two-byte character
    // At 80 columns the text part has 79. After 78 letters a kanji would need columns 79 and 80,
    // so it is dropped whole and a blank fills the gap; after 77 letters it takes 78 and 79 and
    // only the b is lost. In the last row ESC becomes a question mark and the newline leaves
    // nothing but blank space: 6 characters and 73 blanks make 79.
    const row rows[] = {
        {"short text padded", 80, 24, "Hello.", "Hello." + std::string(73, ' ')},
        {"exactly the width", 80, 24, std::string(79, 'x'), std::string(79, 'x')},
        {"longer text cut", 80, 24, std::string(90, 'y'), std::string(79, 'y')},
        {"kanji straddling the limit left out", 80, 24, std::string(78, 'a') + kanji + "b",
         std::string(78, 'a') + " "},
        {"kanji fitting at the end", 80, 24, std::string(77, 'a') + kanji + "b",
         std::string(77, 'a') + kanji},
        {"wider screen", 132, 50, "x", "x" + std::string(130, ' ')},
        {"control bytes defused", 80, 8, "a\x1b[2Jb\n", "a?[2Jb" + std::string(73, ' ')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_screen.screen_columns = r.columns;
        g_screen.screen_rows = r.rows;
        // The rows share one capture, so leftovers must go before the exact comparison.
        screen.take();
        show_message("%s", r.text.c_str());
        EXPECT_EQ(screen.take(), bar(r.columns, r.rows, r.shown));
    }
}

TEST(message, shown_in_the_display_code_and_language) {
    test::screen_capture screen;
    g_settings.print_code = kanji_code::jis;
    g_settings.japanese_mode = true;
    show_message_lang("漢", "Kan");
    std::string out = screen.take();
    // JIS is the EUC code without the high bits: b4 c1 becomes 34 41, the characters 4A, set
    // between the switch to kanji and the switch back to ASCII.
    EXPECT_NE(out.find("\x1b$B4A\x1b(B"), std::string::npos) << out;
    show_message_bilingual("漢%d", "Kan%d", 7);
    out = screen.take();
    // The number follows the switch back to ASCII, otherwise the terminal would read its digit as
    // half a kanji.
    EXPECT_NE(out.find("\x1b$B4A\x1b(B7 "), std::string::npos) << out;
    g_settings.japanese_mode = false;
    show_message_bilingual("漢%d", "Kan%d", 7);
    EXPECT_NE(screen.take().find("Kan7 "), std::string::npos);
}

// Screen texts are written in UTF-8 and used in EUC; the expected bytes are Python's euc_jp.
TEST(message, japanese_texts_written_in_utf8_are_used_in_euc) {
    struct sample {
        const char* utf8;
        const char* euc;
    };
    const sample samples[] = {
        {"ニュースグループ:%-40.40s       位置:%s",
         "\xa5\xcb\xa5\xe5\xa1\xbc\xa5\xb9\xa5\xb0\xa5\xeb\xa1\xbc\xa5\xd7:%-40.40s       "
         "\xb0\xcc\xc3\xd6:%s"},
        {"検索中です。(^C:中断)",
         "\xb8\xa1\xba\xf7\xc3\xe6\xa4\xc7\xa4\xb9\xa1\xa3(^C:\xc3\xe6\xc3\xc7)"},
        {"\"%s\"を作成してよろしいですか?",
         "\"%s\"\xa4\xf2\xba\xee\xc0\xae\xa4\xb7\xa4\xc6\xa4\xe8\xa4\xed\xa4\xb7\xa4\xa4\xa4\xc7"
         "\xa4\xb9\xa4\xab?"},
        {"\tz               z", "\tz               z"},
        // Not UTF-8: taken to be EUC already and used as it is.
        {"\xb4\xc1\xbb\xfa", "\xb4\xc1\xbb\xfa"},
    };
    for (const sample& s : samples) {
        EXPECT_STREQ(text_euc(s.utf8), s.euc) << s.utf8;
    }
    const char* ascii = "Search failed.";
    // EXPECT_EQ on two char pointers compares addresses: a pure ASCII text must come back as the
    // very pointer passed in, not as a copy.
    EXPECT_EQ(text_euc(ascii), ascii);

    // Converted once: the same storage for the same text, wherever it comes from, and it
    // stays put while other texts are added.
    const char* first = text_euc("見つけました。");
    // A copy at another address, so the match below can only come from the contents of the text.
    const std::string copy = "見つけました。";
    EXPECT_EQ(text_euc(copy.c_str()), first);
    // Enough additions to make a growing container move its elements; callers keep the returned
    // pointers, so the characters must not move with them.
    for (int i = 0; i < 1000; ++i) {
        (void)text_euc(("漢字" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(text_euc("見つけました。"), first);
    EXPECT_STREQ(first, "\xb8\xab\xa4\xc4\xa4\xb1\xa4\xde\xa4\xb7\xa4\xbf\xa1\xa3");

    test::screen_capture screen;
    g_settings.japanese_mode = false;
    const char* english = "Found.";
    EXPECT_EQ(text_lang("見つけました。", english), english);
    g_settings.japanese_mode = true;
    // The capture made above has reset settings and state, yet the converted text is still found
    // at its old address.
    EXPECT_EQ(text_lang("見つけました。", english), first);
}

// The format is converted, never the text formatted from it: an EUC group name placed into a
// Japanese question stays EUC.
TEST(message, outside_text_formatted_into_a_japanese_format_is_left_alone) {
    test::screen_capture screen;
    // Static because the sink lambda captures nothing and can reach only variables with static
    // storage.
    static std::string seen;
    message_set_sink([](message_kind, std::string_view text) { seen = text; });
    g_settings.japanese_mode = true;
    // The group name's bytes b4 c1 are not valid UTF-8. If the finished text were converted as a
    // whole, it would count as EUC already and the Japanese words around the name would stay in
    // UTF-8.
    show_message_bilingual("次の未読(%d)グループ(%s)を参照しますか?",
                           "Read next unread(%d) group(%s)?", 3, "fj.\xb4\xc1");
    EXPECT_EQ(seen,
              "\xbc\xa1\xa4\xce\xcc\xa4\xc6\xc9(3)\xa5\xb0\xa5\xeb\xa1\xbc\xa5\xd7(fj.\xb4\xc1)"
              "\xa4\xf2\xbb\xb2\xbe\xc8\xa4\xb7\xa4\xde\xa4\xb9\xa4\xab?");
}

TEST(message, warnings_and_errors_reach_the_log_one_line_each) {
    test::screen_capture screen;
    static std::vector<std::pair<message_kind, std::string>> seen;
    // The vector is static and would keep its entries if the test ran again in the same process.
    seen.clear();
    message_set_sink([](message_kind kind, std::string_view text) {
        seen.emplace_back(kind, std::string(text));
    });
    g_app.error_log.reset(std::tmpfile());
    ASSERT_TRUE(g_app.error_log);
    g_app.program_name = "qavel";

    print_warning("Disk %s.", "low");
    // The newline inside the argument must become a blank, or this one report would take two lines
    // in the log.
    print_error("Can't open \"%s\".", "x\ny");
    // Quiet mode drops the warning from both sink and log, while the error still reaches both;
    // hence three entries from four calls.
    g_settings.quiet_mode = true;
    print_warning("Hidden.");
    print_error("Shown anyway.");

    // An ASSERT, since the lines below index the vector and must not run when it is shorter.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, message_kind::warning);
    EXPECT_EQ(seen[0].second, "Disk low.");
    EXPECT_EQ(seen[1].first, message_kind::error);
    EXPECT_EQ(seen[2].second, "Shown anyway.");
    // The program name and the word Warning are added for the log only; the sink received the bare
    // texts.
    EXPECT_EQ(read_all(g_app.error_log.get()),
              "qavel : Warning : Disk low.\n"
              "qavel : Can't open \"x y\".\n"
              "qavel : Shown anyway.\n");
    EXPECT_EQ(screen.take(), "");  // the sink took the texts
}

// Without a message sink the texts go to the terminal, so here the captured bytes show what quiet
// mode holds back.
TEST(message, quiet_warning_leaves_the_message_line_alone) {
    test::screen_capture screen;
    g_settings.quiet_mode = true;
    print_warning("Nothing to see.");
    EXPECT_EQ(screen.take(), "");
    print_error("Seen.");
    EXPECT_NE(screen.take().find("Seen."), std::string::npos);
}

TEST(message, a_text_cut_by_the_format_limit_loses_no_half_character) {
    test::screen_capture screen;
    // Wide enough that the format limit, not the screen width, cuts the text.
    g_screen.screen_columns = 300;
    // 254 letters and a kanji: the 256-byte format limit cuts after the kanji's first byte.
    std::string text = std::string(254, 'a') + "\xb4\xc1";
    show_message("%s", text.c_str());
    std::string out = screen.take();
    // The bar's text part is 299 columns: 254 letters and 45 blanks, with a blank where the
    // kanji's first byte would have stood.
    EXPECT_NE(out.find(std::string(254, 'a') + std::string(45, ' ') + "\x1b[0m"),
              std::string::npos);
    EXPECT_EQ(out.find('\xb4'), std::string::npos);
}

TEST(message, before_the_screen_is_taken_reports_go_to_the_error_stream) {
    test::screen_capture screen;
    // Takes away the sink set by the capture, which leaves the layer as it is before the screen is
    // in use. Reports then come out as plain lines, with no bar or escape sequences.
    terminal_set_sink(nullptr);
    testing::internal::CaptureStderr();
    print_error("Early %s.", "fault");
    show_message("Early message.");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Early fault.\nEarly message.\n");
}

// Unlike the message bar, which leaves one column free, this line fills the last column too: 3
// letters and 37 blanks make 40, and 50 letters are cut to 40.
TEST(message, full_line_is_exactly_the_screen_width) {
    test::screen_capture screen;
    g_screen.screen_columns = 40;
    print_full_line("%s", "abc");
    EXPECT_EQ(screen.take(), "abc" + std::string(37, ' '));
    print_full_line("%s", std::string(50, 'z').c_str());
    EXPECT_EQ(screen.take(), std::string(40, 'z'));
}

TEST(message, serious_pause_rings_and_waits_three_seconds) {
    test::screen_capture screen;
    static int waited = 0;
    // Replaces the capture's hook, which counts calls, with one that adds up the seconds asked
    // for.
    message_set_sleep([](int seconds) { waited += seconds; });
    serious_pause();
    EXPECT_EQ(waited, 3);
    EXPECT_EQ(screen.bells(), 1u);
}

// The redraw after a command draws the guide line; a message shown since the last key takes
// its place, a progress text or a notice does not.
TEST(message, a_message_stays_in_the_guide_place_until_the_next_key) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    // Discards what the message itself wrote, then redraws the guide line, so the result tells
    // only what the redraw put there.
    auto guide_shows = [&](const char* text) {
        screen.take();
        show_guide_lang("ja", "Guide line.");
        return screen.take().find(text) != std::string::npos;
    };
    EXPECT_TRUE(guide_shows("Guide line."));
    struct row {
        const char* note;
        void (*show)();
        bool stays;
    };
    const row rows[] = {
        {"message", [] { show_message("Search failed."); }, true},
        {"warning", [] { print_warning("Search failed."); }, true},
        {"error", [] { print_error("Search failed."); }, true},
        {"not available", [] { show_not_available(); }, true},
        {"progress", [] { show_progress_lang("ja", "Search failed."); }, false},
        {"notice", [] { print_notice("Search failed."); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        r.show();
        const char* expected = r.stays ? (std::string_view(r.note) == "not available"
                                              ? "This command is not available yet."
                                              : "Search failed.")
                                       : "Guide line.";
        EXPECT_TRUE(guide_shows(expected));
        EXPECT_TRUE(guide_shows(expected));  // a second redraw before the key, the same
        // Reading a key is what gives the place back to the guide line; it also leaves every row
        // of the table to start from the same state.
        screen.type("j");
        (void)read_key(0);
        EXPECT_TRUE(guide_shows("Guide line."));
    }
}

// Start-up reports go on rows of their own too; the end pauses only when the message line
// cannot keep them all, that is, more than one since the last pause.
TEST(message, start_up_reports_stay_readable) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    message_startup_begin();
    print_error("First.");
    show_progress_lang("ja", "Loading.");
    print_warning("Second.");
    const std::string out = screen.take();
    // The first report takes row 3 and the next row 4. The progress text between them uses up no
    // row, so Second. is not pushed down to row 5.
    EXPECT_NE(out.find("\x1b[3;1H\x1b[KFirst."), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[4;1H\x1b[KSecond."), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[KLoading."), std::string::npos) << out;
    message_startup_end();
    // Two reports came without a pause between them, so the end of start-up has to pause once.
    EXPECT_EQ(screen.sleeps, 1);
    // The last report still holds the guide place after start-up, as no key has been read.
    show_guide_lang("ja", "Guide line.");
    EXPECT_NE(screen.take().find("Second."), std::string::npos);

    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "a pause after two" : "one report");
        screen.sleeps = 0;
        message_startup_begin();
        print_error("Can't connect.");
        if (paused) {
            print_error("Can't connect news server.");
            serious_pause();
        }
        message_startup_end();
        // One report needs no pause. In the other case the single sleep is serious_pause's own: it
        // starts the count afresh, so the end adds none.
        EXPECT_EQ(screen.sleeps, paused ? 1 : 0);
    }
    // After start-up, reports go to the message line only.
    screen.take();
    print_error("Later.");
    // The erase-to-end-of-line sequence marks a start-up row; the bar is drawn without it.
    EXPECT_EQ(screen.take().find("\x1b[K"), std::string::npos);
}

}  // namespace
}  // namespace qavel
