// Tests of the help screens: the screen's table around the shared sections.
#include "screen/help.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "screen_capture.h"

namespace qavel {
namespace {

// Runs help_write on small tables and checks where the shared sections land, which bits select
// them and in which code Japanese text comes out. This helper catches the output in a temporary
// file and returns its bytes. A table is a list of lines ending in nullptr, with a title first and
// at most one marker entry that says where the shared sections go; without a marker they follow
// the last line. The settings decide between the Japanese and the English table, so each test sets
// them before calling.
std::string help_text(const char* const* japanese, const char* const* english, int sections) {
    std::FILE* f = std::tmpfile();
    help_write(f, japanese, english, sections);
    // A stream needs repositioning between writing and reading, and the text starts at the
    // beginning.
    std::rewind(f);
    std::string out;
    // An int, so that the byte 0xff stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        out += static_cast<char>(c);
    }
    std::fclose(f);
    return out;
}

// The empty entry is the marker: the shared sections go there under their own headings, and the
// table goes on with [MORE].
const char* const k_english_empty_marker[] = {
    "TEST SELECT MODE",         "\n  [MOVE]", "\tj            next line.", "", "\n  [MORE]",
    "\tz            last key.", nullptr};
// The "\x01" entry is the other marker: the shared keys continue the section before it, so their
// first heading is left out. The marker itself is not written.
const char* const k_english_continue_marker[] = {"TEST SELECT MODE",          "\n  [MOVE]",
                                                 "\tj            next line.", "\x01",
                                                 "\tz            last key.",  nullptr};
const char* const k_english_no_marker[] = {"TEST SELECT MODE", "\tj            next line.",
                                           nullptr};
const char* const k_japanese[] = {"テスト", "", "\tz               z", nullptr};

TEST(help, marker_rules_place_the_shared_sections) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    std::string empty = help_text(k_japanese, k_english_empty_marker, k_help_display);
    // rfind with position 0 tests for a prefix, so nothing may come before the title.
    EXPECT_EQ(empty.rfind("TEST SELECT MODE\n\n  [MOVE]\n\tj            next line.\n"
                          "\n  [DISPLAY]\n\t^L           redisplay screen.\n",
                          0),
              0u)
        << empty;
    EXPECT_NE(empty.find("\tQ            quit system.\n\n  [MORE]\n\tz            last key.\n"),
              std::string::npos);

    std::string continued = help_text(k_japanese, k_english_continue_marker, k_help_display);
    EXPECT_EQ(continued.find("[DISPLAY]"), std::string::npos);
    EXPECT_NE(continued.find("next line.\n\t^L           redisplay screen.\n"), std::string::npos);
    EXPECT_EQ(continued.find('\x01'), std::string::npos);

    std::string whole = help_text(k_japanese, k_english_no_marker, k_help_display | k_help_mime);
    EXPECT_EQ(whole.find("[DISPLAY]"), std::string::npos);
    EXPECT_NE(whole.find("next line.\n\t^L "), std::string::npos);
    // Leaving out the heading affects the first shared group alone; [EXIT] further down keeps its
    // own.
    EXPECT_NE(whole.find("\n  [EXIT]\n\t^Z           suspend.\n"), std::string::npos);
    // The MIME section after the display section, the screen's last lines after both.
    size_t quit = whole.find("quit system.");
    size_t mime = whole.find("\n  [ETC]\n\tM            change MIME encode/decode mode.\n");
    EXPECT_LT(quit, mime);
}

TEST(help, sections_by_bits) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    std::string none = help_text(k_japanese, k_english_no_marker, 0);
    // With no bits set, the output is just the table's own lines, each ended by a newline.
    EXPECT_EQ(none, "TEST SELECT MODE\n\tj            next line.\n");
    // Without the display section, [SEARCH] comes first and still has its heading, although this
    // table has no marker.
    std::string article = help_text(k_japanese, k_english_no_marker, k_help_article);
    EXPECT_NE(article.find("\n  [SEARCH]\n\t/            forward search subjects.\n"
                           "\t             (Please input search pattern.)\n"
                           "\t\\            backward search subjects.\n"),
              std::string::npos)
        << article;
    EXPECT_NE(article.find("\n  [PRINT]\n\t@            print out article.\n"
                           "\t             (Please make sure y/n.)\n\n  [ETC]\n"
                           "\t|            execute pipe command.\n"
                           "\th            change article summary format.\n"),
              std::string::npos);
}

TEST(help, japanese_tables_in_euc_for_the_built_in_pager_and_the_display_code_outside) {
    test::screen_capture screen;
    g_settings.japanese_mode = true;
    g_settings.pager_mode = false;
    // Deliberately not EUC, so the EUC bytes expected below cannot come from this setting: with
    // pager_mode off it is not used.
    g_settings.print_code = kanji_code::utf8;
    std::string euc = help_text(k_japanese, k_english_no_marker, k_help_display | k_help_article);
    // The marker is empty, so the display section opens with its own heading.
    EXPECT_EQ(euc.rfind("\xa5\xc6\xa5\xb9\xa5\xc8\n\n  [\xc9\xbd\xbc\xa8]\n", 0), 0u);
    // Key texts padded to 16 columns; the pipe entry has its continuation line.
    EXPECT_NE(euc.find("\t|               \xb5\xad\xbb\xf6\xa4\xf2"), std::string::npos);
    // The continuation line has 16 blanks in place of a key, which lines its text up with the
    // column above.
    EXPECT_NE(euc.find("\t                (\xa5\xd1\xa5\xa4\xa5\xd7"), std::string::npos);
    // The table's own last line, from after the marker; its key is already padded to 16 columns.
    EXPECT_NE(euc.find("\tz               z\n"), std::string::npos);
    g_settings.pager_mode = true;
    g_settings.print_code = kanji_code::sjis;
    std::string sjis = help_text(k_japanese, k_english_no_marker, k_help_display);
    // The same title as in the EUC check, now following print_code because pager_mode is on.
    EXPECT_EQ(sjis.rfind("\x83\x65\x83\x58\x83\x67\n", 0), 0u);  // in SJIS
}

}  // namespace
}  // namespace qavel
