// The article select mode against a scripted news service: keys in, marks and results out.
#include "article/article_select.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "article/article_select_links.h"
#include "news/group_table.h"
#include "news/news_state.h"
#include "pager/pager.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

std::string g_screen_bytes;
std::string g_keys;
size_t g_key_pos = 0;

void capture(std::string_view bytes) { g_screen_bytes.append(bytes); }
int next_key() {
    if (g_key_pos >= g_keys.size()) return 'Q';  // a test that forgets to leave still ends
    return static_cast<unsigned char>(g_keys[g_key_pos++]);
}
result group_selected(const std::string&) { return result::ok; }
std::string read_file(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// fj.a holds 1-5: 3 has expired before the list was made (missing from the overview),
// 4 expires after it (listed, but the server no longer has it).
bool on_server(int number) { return number != 3 && number != 4; }

article_service scripted_server() {
    article_service s;
    s.xover = [](const overview_consumer& consumer, int first, int last) {
        for (int n = first; n <= last; ++n) {
            if (n == 3) continue;
            consumer(std::to_string(n) + "\tSubject " + std::to_string(n) +
                     "\tuser" + std::to_string(n) + "@example.org\t"
                     "Mon, 21 Dec 2026 10:00:00 +0000\t<" + std::to_string(n) +
                     "@x>\t\t100\t3");
        }
        return result::ok;
    };
    s.head_fields = [](int number, std::span<header_field>, int) {
        return on_server(number) ? result::ok : result::no_such;
    };
    s.article = [](const std::string& article, std::FILE* out) {
        if (!on_server(std::atoi(article.c_str()))) return result::no_such;
        std::fprintf(out, "Subject: Subject %s\n\nBody of %s.\n", article.c_str(),
                     article.c_str());
        return result::ok;
    };
    return s;
}

class article_select_mode : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        g_app.news_state = service_state::network;
        g_settings.japanese_mode = false;
        g_settings.print_code = kanji_code::euc;
        g_settings.default_code = kanji_code::euc;
        g_settings.news_thread_mode = false;
        g_settings.msgchk_rule = 0;
        g_screen = screen_geometry{};
        char dir[] = "/tmp/qavel-select-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        g_settings.tmp_dir = dir_;
        temp_file_table_reset();
        news_state_reset();
        for (const char* line : {"fj.a 5 1 y", "fj.b 3 1 y", "fj.c 2 1 n"}) {
            ASSERT_EQ(group_table_add_line(line), result::ok);
        }
        group_table_finish();
        g_news.marks.resize(g_news.groups.size());
        for (size_t g = 0; g < g_news.groups.size(); ++g) {
            mark_count_unread(static_cast<int>(g));
        }
        article_list_reset();
        article_links_reset();
        article_set_service(scripted_server());
        article_select_set_group_selector(group_selected);
        command_set_builtin_pager(pager_show);
        pager_reset();
        key_reader_reset();
        message_reset();
        key_set_input(next_key);
        terminal_set_sink(capture);
        g_screen_bytes.clear();
    }
    void TearDown() override {
        terminal_set_sink(nullptr);
        key_reader_reset();
        article_links_reset();
        article_select_set_group_selector(nullptr);
        command_set_builtin_pager(nullptr);
        temp_file_remove_all();
        ::rmdir(dir_.c_str());
    }
    int group(const char* name) {
        for (size_t g = 0; g < g_news.groups.size(); ++g) {
            if (g_news.groups[g].name == name) return static_cast<int>(g);
        }
        return -1;
    }
    int run(const char* group_name, const std::string& keys) {
        g_app.current_group_name = group_name;
        g_keys = keys;
        g_key_pos = 0;
        return article_select();
    }
    std::vector<mark_range> ranges(const char* name) {
        return g_news.marks[static_cast<size_t>(group(name))].marks.ranges();
    }
    std::string dir_;
};

TEST_F(article_select_mode, space_reads_the_group_through_into_the_next_unread_group) {
    // SPACE starts; SPACE at the end of each article goes on; article 4 has vanished and is
    // passed over; after the last the next group is offered and taken.
    EXPECT_EQ(run("fj.a", "    y"), 1);
    EXPECT_EQ(g_app.jump_target, "fj.b");
    EXPECT_EQ(g_news.move_direction, 1);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{1, 5}}));
    EXPECT_EQ(g_news.marks[static_cast<size_t>(group("fj.a"))].unread, 0);
    EXPECT_NE(g_screen_bytes.find("Body of 5."), std::string::npos);
    EXPECT_NE(g_screen_bytes.find("Read next unread(3) group(fj.b)? [y/n/q(uit)]:"),
              std::string::npos);
    EXPECT_EQ(g_key_pos, 5u);
}

TEST_F(article_select_mode, the_next_group_question_q_goes_back_and_n_stays) {
    EXPECT_EQ(run("fj.a", "    q"), 0);
    EXPECT_EQ(g_app.jump_target, "");
    // Everything is read now: each n offers the next group and the answer n declines it.
    EXPECT_EQ(run("fj.a", "nnnnq"), 0);
    EXPECT_EQ(g_key_pos, 5u);
}

TEST_F(article_select_mode, p_at_the_start_offers_the_previous_unread_group) {
    mark_all_read(group("fj.b"));
    mark_count_unread(group("fj.b"));
    // fj.b is all read: p from its first article asks about fj.a, not yet entered (5 unread).
    EXPECT_EQ(run("fj.b", "py"), 1);
    EXPECT_EQ(g_app.jump_target, "fj.a");
    EXPECT_EQ(g_news.move_direction, -1);
    EXPECT_NE(g_screen_bytes.find("Read previous unread(5) group(fj.a)? [y/n/q(uit)]:"),
              std::string::npos);
}

TEST_F(article_select_mode, keys_in_the_pager_mark_and_move) {
    // u in the pager unmarks 1 and reads 2; d there marks 2 and reads the next unread (5);
    // q ends the pager, q leaves the group.
    EXPECT_EQ(run("fj.a", " udqq"), 0);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{2, 5}}));
    EXPECT_NE(g_screen_bytes.find("Body of 5."), std::string::npos);
}

TEST_F(article_select_mode, the_key_that_ends_the_message_id_pager_runs_next) {
    // n in the pager of <m@x> reads the next unread article after the cursor.
    EXPECT_EQ(run("fj.a", "*<m@x>\rnqq"), 0);
    EXPECT_NE(g_screen_bytes.find("Body of <m@x>."), std::string::npos);
    EXPECT_NE(g_screen_bytes.find("Body of 2."), std::string::npos);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{2, 3}}));
}

TEST_F(article_select_mode, marking_keys_and_catch_up) {
    EXPECT_EQ(run("fj.a", "dd<uq"), 0);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{2, 3}}));
    EXPECT_EQ(run("fj.a", "cnq"), 0);  // answered no: nothing changes
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{2, 3}}));
    EXPECT_EQ(run("fj.a", "cyq"), 0);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{1, 5}}));
    EXPECT_EQ(g_news.marks[static_cast<size_t>(group("fj.a"))].unread, 0);
}

TEST_F(article_select_mode, forward_and_backward_catch_up) {
    EXPECT_EQ(run("fj.b", "j+yq"), 0);
    EXPECT_EQ(ranges("fj.b"), (std::vector<mark_range>{{2, 3}}));
    EXPECT_EQ(run("fj.a", ">k-yq"), 0);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{1, 4}}));
}

TEST_F(article_select_mode, leaving_keys) {
    EXPECT_EQ(run("fj.a", "Q"), 1);
    EXPECT_EQ(g_app.jump_target, "");
    EXPECT_EQ(run("fj.a", "\r"), 0);
    EXPECT_EQ(run("fj.a", "o"), 0);
}

TEST_F(article_select_mode, unknown_group_is_a_program_error) {
    EXPECT_EQ(run("no.such.group", "q"), 0);
    EXPECT_NE(g_screen_bytes.find("Unexpected group selected."), std::string::npos);
}

TEST_F(article_select_mode, entering_after_a_jump_with_nothing_unread_goes_on) {
    mark_all_read(group("fj.b"));
    mark_count_unread(group("fj.b"));
    g_news.move_direction = 1;
    // fj.c still has unread articles and follows fj.b in the table.
    EXPECT_EQ(run("fj.b", ""), 1);
    EXPECT_EQ(g_app.jump_target, "fj.c");
    EXPECT_NE(g_screen_bytes.find("Because unread article not found,Read unread group(fj.c)."),
              std::string::npos);
}

TEST_F(article_select_mode, list_shows_headers_rows_and_gone_entries) {
    EXPECT_EQ(run("fj.a", "q"), 0);
    EXPECT_NE(g_screen_bytes.find("News group:fj.a"), std::string::npos);
    EXPECT_NE(g_screen_bytes.find("Mark   No.  Date  Line From         Subject        "
                                  "[        ] (1-5)"),
              std::string::npos);
    EXPECT_NE(g_screen_bytes.find("          3            CANCEL/LOST"), std::string::npos);
    EXPECT_NE(g_screen_bytes.find("          1 12/21    3 user1@exampl Subject 1"),
              std::string::npos);
}

TEST_F(article_select_mode, saved_articles_are_marked_read_and_a_failed_pipe_marks_nothing) {
    message_set_sleep([](int) {});
    g_settings.save_dir = dir_;
    // 1 and 2 multi-marked and saved to x01 and x02; then a pipe on 5 whose command fails.
    EXPECT_EQ(run("fj.a", "MMs\x15" + dir_ + "/x\r>|exit 1\rq"), 0);
    message_set_sleep(nullptr);
    EXPECT_NE(g_screen_bytes.find(dir_ + "/fj.a"), std::string::npos) << "save_dir/group offered";
    EXPECT_EQ(read_file(dir_ + "/x01"), "Subject: Subject 1\n\nBody of 1.\n");
    EXPECT_EQ(read_file(dir_ + "/x02"), "Subject: Subject 2\n\nBody of 2.\n");
    EXPECT_NE(g_screen_bytes.find("Pipe command error."), std::string::npos);
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{1, 3}}));
    EXPECT_TRUE(g_articles.multi_marks.empty());
    ::unlink((dir_ + "/x01").c_str());
    ::unlink((dir_ + "/x02").c_str());
}

TEST_F(article_select_mode, posting_keys_do_nothing_where_posting_is_refused) {
    EXPECT_EQ(run("fj.c", "afFCq"), 0);
    EXPECT_EQ(g_screen_bytes.find("not available yet"), std::string::npos);
}

TEST_F(article_select_mode, tab_jumps_to_a_number_and_h_moves_the_cursor_column) {
    EXPECT_EQ(run("fj.a", "\t5\rhq"), 0);
    // Article 5 is list row 4 (screen row 8); format 0 puts the cursor at column 11, 1 at 6.
    const size_t jumped = g_screen_bytes.find("\x1b[8;12H");
    ASSERT_NE(jumped, std::string::npos);
    EXPECT_NE(g_screen_bytes.find("\x1b[8;7H", jumped), std::string::npos);
    EXPECT_EQ(g_settings.article_format, 1);
}

TEST_F(article_select_mode, external_pager_moves_the_cursor_without_reading_on) {
    g_settings.pager_mode = true;
    g_settings.pager_command = "true";
    EXPECT_EQ(run("fj.a", " q"), 0);
    // 3 was missing from the overview: gone, and recorded read when the list was made.
    EXPECT_EQ(ranges("fj.a"), (std::vector<mark_range>{{1, 1}, {3, 3}}));
    EXPECT_NE(g_screen_bytes.rfind("\x1b[5;12H"), std::string::npos);  // cursor on article 2
    EXPECT_EQ(g_screen_bytes.find("Body of 2."), std::string::npos);
}

// A key of a command still to come says so, in the list and in the pager, where it keeps
// the pager open; the list of such keys is the one the pager asks. Keys of working commands
// say nothing of the kind.
TEST_F(article_select_mode, no_key_of_the_list_is_a_command_still_to_come) {
    // s in the pager ends it for the save prompt (cancelled here) instead of saying so.
    g_screen_bytes.clear();
    EXPECT_EQ(run("fj.b", " s\x07q"), 0);
    EXPECT_EQ(g_screen_bytes.find("This command is not available yet."), std::string::npos);
    EXPECT_NE(g_screen_bytes.find("Input file name:"), std::string::npos);
    EXPECT_EQ(g_key_pos, 4u);
    for (char key : std::string("/\\()s|@mjkdDuUMG<>ltTh")) {
        SCOPED_TRACE(std::string(1, key));
        g_screen_bytes.clear();
        // ^G ends whatever prompt the key opens.
        EXPECT_EQ(run("fj.b", std::string(1, key) + "\x07q"), 0);
        const bool said = g_screen_bytes.find("This command is not available yet.") !=
                          std::string::npos;
        EXPECT_EQ(said, key == 'm') << "no mail composer in this test";
        EXPECT_FALSE(article_select_later_key(key));
    }
}

TEST_F(article_select_mode, tab_to_a_number_outside_the_list_says_so_and_redraws) {
    EXPECT_EQ(run("fj.a", "\t77\rq"), 0);
    const size_t said = g_screen_bytes.find("Article 77 is not in the list.");
    ASSERT_NE(said, std::string::npos);
    // The header row the prompt took is drawn again, and the message stays in the guide's place.
    const size_t header = g_screen_bytes.find("News group:fj.a", said);
    ASSERT_NE(header, std::string::npos);
    EXPECT_NE(g_screen_bytes.find("Article 77 is not in the list.", header), std::string::npos);
}

TEST_F(article_select_mode, an_empty_group_says_so) {
    g_news.groups[static_cast<size_t>(group("fj.c"))].last = 0;
    EXPECT_EQ(run("fj.c", "q"), 0);
    EXPECT_NE(g_screen_bytes.find("No article in this group."), std::string::npos);
    EXPECT_EQ(g_key_pos, 0u);
}

TEST(article_select_row, formats_by_article_format) {
    article_entry e;
    e.number = 42;
    e.from = "someone@example.org";
    e.subject = "Hello \xa4\xa2\xa4\xa4";
    e.month = 3;
    e.day = 7;
    e.lines = 12;
    e.flags = k_article_read | k_article_multi;
    struct row_case {
        const char* note;
        int format;
        uint16_t flags;
        std::string from;
        int columns;
        std::string row;
    };
    const row_case cases[] = {
        {"format 0", 0, e.flags, e.from, 80,
         "MR       42 03/07   12 someone@exam Hello \xa4\xa2\xa4\xa4"},
        {"format 1", 1, e.flags, e.from, 80,
         "MR     03/07 someone@exam Hello \xa4\xa2\xa4\xa4"},
        {"format 2", 2, e.flags, e.from, 80, "MR     Hello \xa4\xa2\xa4\xa4"},
        {"own message sender", 1, 0, "=friend@example.org", 80,
         "       03/07 =friend@exam Hello \xa4\xa2\xa4\xa4"},
        {"gone entry", 0, k_article_gone, e.from, 80, "         42            CANCEL/LOST"},
        {"unfetched entry shows marks only", 0, k_article_unfetched | k_article_read, e.from, 80,
         " R   "},
        {"subject cut by columns, never inside a character", 2, 0, e.from, 14,
         "       Hello "},
        // the fields keep their columns and the row its width, whatever the header said
        {"control bytes in the sender take their columns", 1, 0, "\x01\x02\x03\x04\x05\x06\x07", 40,
         "       03/07 ^A^B^C^D^E^F Hello \xa4\xa2\xa4\xa4"},
        {"a broken character in the sender takes two columns", 1, 0, "ab\x9b" "cdefghijkl", 40,
         "       03/07 ab\x9b" "cdefghijk Hello \xa4\xa2\xa4\xa4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        article_entry x = e;
        x.flags = c.flags;
        x.from = c.from;
        EXPECT_EQ(article_select_row(x, c.format, c.columns), c.row);
    }
}

// Counts wider than the design's fields: the date, the sender and the subject stay in their
// columns (a count of 12345 ran into the date as "03/0712345"), and the row in its width.
TEST(article_select_row, keeps_the_fields_in_their_columns) {
    struct field_case {
        const char* note;
        int32_t number;
        int16_t lines;
        std::string row;
    };
    const field_case cases[] = {
        {"four-digit count", 42, 9999, "         42 03/07 9999 someone@exam Hello"},
        {"five-digit count in thousands", 42, 12345, "         42 03/07  12k someone@exam Hello"},
        {"the largest count", 42, 32767, "         42 03/07  32k someone@exam Hello"},
        {"a ten-digit number takes from the subject", 2147483647, 12,
         "     2147483647 03/07   12 someone@exam H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        article_entry e;
        e.number = c.number;
        e.lines = c.lines;
        e.from = "someone@example.org";
        e.subject = "Hello world";
        e.month = 3;
        e.day = 7;
        const std::string row = article_select_row(e, 0, 41);
        EXPECT_EQ(row, c.row);
        EXPECT_LE(row.size(), 41u);
    }
}

TEST(article_select_column_header, range_and_mail_indicator) {
    g_settings.japanese_mode = false;
    EXPECT_EQ(article_select_column_header(2, "NEW MAIL", 12, 99),
              "Mark   Subject        [NEW MAIL] (12-99)");
    EXPECT_EQ(article_select_column_header(3, "", 0, 0), "");
}

}  // namespace
}  // namespace qavel
