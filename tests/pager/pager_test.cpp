// The pager on the screen: keys in, terminal bytes and the pending key out.
#include "pager/pager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "screen/key_reader.h"
#include "screen/terminal.h"
#include "vt_screen.h"

namespace qavel {
namespace {

std::string g_output;
std::string g_keys;
size_t g_key_pos = 0;
std::vector<size_t> g_output_at_key;  // how much was written when each key was read

void capture(std::string_view bytes) { g_output.append(bytes); }

// Runs out into 'q' so that a test that forgets to leave still ends.
int next_key() {
    g_output_at_key.push_back(g_output.size());
    if (g_key_pos >= g_keys.size()) return 'q';
    return static_cast<unsigned char>(g_keys[g_key_pos++]);
}

// As if the keys up to this one had been typed ahead at once.
size_t g_typed_ahead = 0;
bool keys_typed_ahead() { return g_key_pos < g_typed_ahead; }

class pager_screen : public ::testing::Test {
protected:
    void SetUp() override {
        settings_reset();
        g_settings.print_code = kanji_code::euc;
        g_settings.default_code = kanji_code::euc;
        g_settings.japanese_mode = false;
        g_screen = screen_geometry{};
        pager_reset();
        key_reader_reset();
        key_set_input(next_key);
        terminal_set_sink(capture);
        g_output.clear();
        char dir[] = "/tmp/qavel-pager-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        g_settings.tmp_dir = dir_;
    }
    void TearDown() override {
        terminal_set_sink(nullptr);
        key_reader_reset();
        for (const auto& p : files_) ::unlink(p.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }
    std::string numbered(int lines) {
        std::string text;
        for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
        return write("numbered", text);
    }
    int run(const std::string& path, const std::string& keys, int start = 0) {
        g_keys = keys;
        g_key_pos = 0;
        g_output.clear();
        g_output_at_key.clear();
        return pager_show_titled(path, "T", start);
    }
    // The status texts in the order they were written.
    static std::vector<std::string> statuses() {
        std::vector<std::string> found;
        size_t pos = 0;
        while ((pos = g_output.find("\x1b[7m", pos)) != std::string::npos) {
            pos += 4;
            size_t end = g_output.find("\x1b[0m", pos);
            found.push_back(g_output.substr(pos, end - pos));
        }
        return found;
    }
    // The status line as it stood before the key with this index was read.
    std::string status_before(size_t key_index) { return statuses().at(key_index); }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(pager_screen, short_file_shows_end_and_space_leaves) {
    const std::string path = write("three", "one\ntwo\nthree\n");
    EXPECT_EQ(run(path, " "), 0);
    EXPECT_EQ(pager_pending_key(), ' ');
    EXPECT_NE(g_output.find("one\r\ntwo\r\nthree\r\n"), std::string::npos);
    EXPECT_EQ(status_before(0), "[T] line:1 byte:14/14 (END)");
}

TEST_F(pager_screen, command_keys_end_the_pager_as_the_pending_key) {
    const std::string path = numbered(100);
    for (char key : std::string("nNpPdDuUrRfFqQoKvV^=~yYzZ")) {
        SCOPED_TRACE(key);
        EXPECT_EQ(run(path, std::string(1, key)), 0);
        EXPECT_EQ(pager_pending_key(), key);
    }
    EXPECT_EQ(run(path, "s"), 0);
    EXPECT_EQ(pager_pending_key(), 's');
}

TEST_F(pager_screen, number_prefix_counts_for_page_moves_only) {
    const std::string path = numbered(100);
    // Status before each key: after "5j" one row moved, after "5^F" five more.
    run(path, "5j5\x06" "20gGn");
    const auto s = statuses();
    ASSERT_EQ(s.size(), 5u);  // the digits are shown in normal video
    EXPECT_EQ(s[0], "[T] line:1 byte:175/792 22%");
    EXPECT_EQ(s[1], "[T] line:2 byte:183/792 23%");
    EXPECT_EQ(s[2], "[T] line:7 byte:223/792 28%");
    EXPECT_EQ(s[3], "[T] line:20 byte:327/792 41%");
    // G: the last screenful with the last row at the bottom.
    EXPECT_EQ(s[4], "[T] line:78 byte:792/792 (END)");
    EXPECT_NE(g_output.find("\x1b[24;1H\x1b[K20"), std::string::npos);
}

TEST_F(pager_screen, space_pages_to_the_end_and_then_leaves) {
    const std::string path = numbered(30);
    run(path, "   ");
    const auto s = statuses();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1], "[T] line:8 byte:231/231 (END)");
    EXPECT_EQ(pager_pending_key(), ' ');
}

TEST_F(pager_screen, back_keys_scroll_back) {
    const std::string path = numbered(100);
    run(path, "\x06\x06" "bk\x15" "3bn");
    const auto s = statuses();
    EXPECT_EQ(s[1], "[T] line:24 byte:359/792 45%");
    EXPECT_EQ(s[2], "[T] line:47 byte:543/792 68%");
    EXPECT_EQ(s[3], "[T] line:24 byte:359/792 45%");
    EXPECT_EQ(s[4], "[T] line:23 byte:351/792 44%");
    EXPECT_EQ(s[5], "[T] line:12 byte:263/792 33%");
    EXPECT_EQ(s[6], "[T] line:9 byte:239/792 30%");
}

TEST_F(pager_screen, start_line_is_put_at_the_top) {
    const std::string path = numbered(100);
    run(path, "q", 40);
    EXPECT_EQ(status_before(0).substr(0, 12), "[T] line:40 ");
}

TEST_F(pager_screen, form_feed_ends_the_screen) {
    const std::string path = write("pages", "first\nsecond\n\f\nthird\nfourth\n");
    run(path, "\x06q");
    EXPECT_NE(g_output.find("second\r\n^L\r\n"), std::string::npos);
    EXPECT_EQ(g_output.find("third"), g_output.rfind("third"));
    // The next screen starts with the line after the break, on a fresh screen.
    const size_t second_screen = g_output.rfind("\x1b[H\x1b[2J");
    EXPECT_NE(g_output.find("third\r\nfourth\r\n", second_screen), std::string::npos);
    EXPECT_EQ(statuses()[1], "[T] line:4 byte:28/28 (END)");
}

TEST_F(pager_screen, last_screen_starts_after_a_page_break_near_the_end) {
    // G goes to the end; with a page break among the last rows the screen after it is the
    // last one, since text after a break never shares the screen with text before it.
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = write("tail", text + "\f\nafter 1\nafter 2\n");
    run(path, "Gq");
    EXPECT_EQ(statuses()[1], "[T] line:32 byte:249/249 (END)");
    const size_t last_screen = g_output.rfind("\x1b[H\x1b[2J");
    EXPECT_NE(g_output.find("after 1\r\nafter 2\r\n", last_screen), std::string::npos);
    EXPECT_EQ(g_output.find("line 30", last_screen), std::string::npos);
    // A page break that is the last line of the file leaves the screen before it.
    const std::string ending = write("ending", text + "\f\n");
    run(ending, "Gq");
    EXPECT_EQ(statuses()[1].substr(0, 12), "[T] line:9 b");
}

TEST_F(pager_screen, scroll_mode_moves_the_last_rows_up) {
    const std::string path = numbered(30);
    g_settings.scroll_mode = false;
    run(path, "\x06q");
    EXPECT_EQ(statuses()[1], "[T] line:8 byte:231/231 (END)");
    g_settings.scroll_mode = true;
    run(path, "\x06q");
    // Seven text rows and sixteen empty rows came in: the top is now line 24.
    EXPECT_EQ(statuses()[1], "[T] line:24 byte:231/231 (END)");
}

TEST_F(pager_screen, a_huge_count_writes_no_more_empty_rows_than_a_screen) {
    // Past one screenful every further empty row shows the same blank screen; a typed count
    // of millions must not write millions of rows. Both ways of running into empty rows:
    // the end of the file with scroll_mode on, and a page break.
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string at_end = write("end", text);
    const std::string at_break = write("break", text + "\f\nafter\n");
    g_settings.scroll_mode = true;
    for (const std::string& path : {at_end, at_break}) {
        SCOPED_TRACE(path);
        run(path, "99999\x06q");
        size_t empty_rows = 0;
        for (size_t pos = 0; (pos = g_output.find("\x1b[K\r\n", pos)) != std::string::npos;
             ++pos) {
            ++empty_rows;
        }
        EXPECT_LE(empty_rows, 23u);
    }
}

// The screen as it stood when the last key was read.
std::string screen_at_last_key() {
    qavel_test::vt_screen screen(24, 80);
    screen.feed(std::string_view(g_output).substr(0, g_output_at_key.back()));
    return screen.dump();
}

// Keys typed ahead all act, and the screen they lead to is the one that drawing every step
// leads to; the screens on the way are not drawn.
TEST_F(pager_screen, typed_ahead_keys_all_act_and_draw_once) {
    std::string text;
    for (int i = 1; i <= 200; ++i) {
        text += "line " + std::to_string(i) + (i % 7 == 0 ? std::string(150, 'x') : "") + "\n";
        if (i == 120) text += "\f\n";
    }
    const std::string path = write("long", text);
    const char* const sequences[] = {"        ",     "     bbkj\x04\x15 ", "Gbb 5k",
                                     "    30g 3j  ", "      \x06\x06\x06j",  "  kkkk",
                                     "   /nothing\r"};
    for (bool scroll_mode : {true, false}) {
        g_settings.scroll_mode = scroll_mode;
        for (const char* keys : sequences) {
            SCOPED_TRACE(testing::Message() << keys << " " << scroll_mode);
            key_set_pending(nullptr);
            run(path, std::string(keys) + "q");
            const std::string stepped_status = statuses().back();
            const std::string stepped_screen = screen_at_last_key();
            // The q that ends the run comes later.
            g_typed_ahead = std::string(keys).size();
            key_set_pending(keys_typed_ahead);
            run(path, std::string(keys) + "q");
            ASSERT_FALSE(statuses().empty());
            EXPECT_EQ(statuses().back(), stepped_status);
            EXPECT_EQ(screen_at_last_key(), stepped_screen);
            // The first screen, and the last one when the keys have run out.
            EXPECT_LE(statuses().size(), 2u);
        }
    }
    // A key that leaves (for a prompt shown over the pager's screen) leaves it up to date.
    key_set_pending(nullptr);
    run(path, "   s");
    g_output_at_key.push_back(g_output.size());
    const std::string stepped_screen = screen_at_last_key();
    g_typed_ahead = 4;
    key_set_pending(keys_typed_ahead);
    run(path, "   s");
    g_output_at_key.push_back(g_output.size());
    EXPECT_EQ(screen_at_last_key(), stepped_screen);
    // Typed ahead past the end, SPACE still leaves the pager, at the same key.
    key_set_pending(nullptr);
    EXPECT_EQ(run(path, std::string(30, ' ')), 0);
    const size_t stepped_keys = g_key_pos;
    g_typed_ahead = 30;
    key_set_pending(keys_typed_ahead);
    EXPECT_EQ(run(path, std::string(30, ' ')), 0);
    EXPECT_EQ(pager_pending_key(), ' ');
    EXPECT_EQ(g_key_pos, stepped_keys);
}

TEST_F(pager_screen, search_moves_the_top_and_reports_failure) {
    const std::string path = numbered(100);
    run(path, "/LINE 5\r/\r\\\r/nothing\r\x0cq");
    const auto s = statuses();
    EXPECT_EQ(s[1].substr(0, 12), "[T] line:5 b");
    EXPECT_EQ(s[2].substr(0, 12), "[T] line:50 ");
    EXPECT_EQ(s[3].substr(0, 12), "[T] line:5 b");
    EXPECT_EQ(s[4], "Search failed.");
    EXPECT_EQ(s[5].substr(0, 12), "[T] line:5 b");
}

TEST_F(pager_screen, help_text_returns_to_the_same_place) {
    const std::string path = numbered(100);
    run(path, "\x06?? qn");
    const auto s = statuses();
    EXPECT_EQ(s[1].substr(0, 12), "[T] line:24 ");
    EXPECT_EQ(s[2].substr(0, 12), "[T] line:1 b");
    EXPECT_EQ(s[3], "Already help mode.");
    EXPECT_NE(g_output.find("PAGER MODE"), std::string::npos);
    // 'q' inside the help goes back to the file, at the row it was on.
    EXPECT_EQ(s.back().substr(0, 12), "[T] line:24 ");
    EXPECT_EQ(pager_pending_key(), 'n');
}

TEST_F(pager_screen, code_keys_set_the_display_code) {
    const std::string path = numbered(3);
    run(path, "Jq");
    EXPECT_EQ(g_settings.print_code, kanji_code::jis);
    run(path, "Sq");
    EXPECT_EQ(g_settings.print_code, kanji_code::sjis);
    run(path, "Aq");
    EXPECT_EQ(g_settings.print_code, kanji_code::ascii);
}

TEST_F(pager_screen, rows_and_title_reach_the_screen_in_the_display_code) {
    // A JIS body line and an EUC title, shown in SJIS and in EUC: "\xa4\xa2" is HIRAGANA A.
    const std::string path = write("japanese", "x\x1b$B$\"\x1b(By\n");
    g_settings.default_code = kanji_code::jis;
    g_settings.print_code = kanji_code::sjis;
    g_keys = "q";
    g_key_pos = 0;
    g_output.clear();
    pager_show_titled(path, "\xa4\xa2", 0);
    EXPECT_NE(g_output.find("x\x82\xa0y\r\n"), std::string::npos);
    EXPECT_NE(g_output.find("[\x82\xa0] line:1"), std::string::npos);
    g_settings.print_code = kanji_code::euc;
    g_key_pos = 0;
    g_output.clear();
    pager_show_titled(path, "\xa4\xa2", 0);
    EXPECT_NE(g_output.find("x\xa4\xa2y\r\n"), std::string::npos);
    EXPECT_NE(g_output.find("[\xa4\xa2] line:1"), std::string::npos);
}

TEST_F(pager_screen, space_at_the_end_of_the_help_text_returns_to_the_file) {
    const std::string path = numbered(100);
    // The help text is 56 lines: two SPACEs reach its end, the third goes back to the file.
    run(path, "\x06?   n");
    const auto s = statuses();
    EXPECT_EQ(s.back().substr(0, 12), "[T] line:24 ");
    EXPECT_EQ(pager_pending_key(), 'n');
}

TEST_F(pager_screen, print_feeds_the_file_to_the_printer_command) {
    const std::string path = write("article", "printed text\n");
    const std::string out = dir_ + "/printer-out";
    files_.push_back(out);
    g_settings.lpr_code = kanji_code::ascii;
    g_settings.lpr_command = "cat > " + out;
    run(path, "@yq");
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "printed text\n");
    g_settings.lpr_command = "exit 3";
    g_keys = "y";
    g_key_pos = 0;
    EXPECT_EQ(pager_print(path), 1);
    g_keys = "n";
    g_key_pos = 0;
    EXPECT_EQ(pager_print(path), 1);
}

TEST_F(pager_screen, a_print_that_failed_says_so_on_the_status_line) {
    const std::string path = write("article", "printed text\n");
    struct row {
        const char* command;
        const char* keys;
        const char* said;  // nullptr: the status line shows only the position
        const char* note;
    };
    const row rows[] = {
        {"cat > /dev/null; exit 3", "@yq", "Print out failed.", "the printer command failed"},
        {"", "@yq", "Can't execute print out command.", "no printer command"},
        {"cat > /dev/null", "@yq", nullptr, "printed"},
        {"exit 3", "@nq", nullptr, "not asked to print"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.lpr_command = r.command;
        g_output.clear();
        run(path, r.keys);
        int reports = 0;
        for (const std::string& status : statuses()) {
            if (status.find("line:") == std::string::npos &&
                status.find("Print article?") == std::string::npos) {
                ++reports;
                EXPECT_EQ(status, r.said ? r.said : "(none)");
            }
        }
        EXPECT_EQ(reports, r.said ? 1 : 0) << g_output;
    }
}

// A line table for this file would take tens of megabytes; the pager must stay flat.
TEST_F(pager_screen, huge_file_pages_to_the_end_and_back_in_flat_memory) {
    const std::string path = dir_ + "/huge";
    files_.push_back(path);
    {
        std::string block;
        for (int i = 0; block.size() < (1 << 20); ++i) block += "row " + std::to_string(i) + "\n";
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200; ++i) out << block;
        out << "the very last line\n";
    }
    rusage before {};
    getrusage(RUSAGE_SELF, &before);
    run(path, "G\x02\x02gG/very last\rq");
    rusage after {};
    getrusage(RUSAGE_SELF, &after);
    const auto s = statuses();
    ASSERT_GE(s.size(), 6u);
    EXPECT_NE(s[1].find("(END)"), std::string::npos);
    EXPECT_NE(s[4].find("line:1 "), std::string::npos);  // after g
    EXPECT_NE(g_output.rfind("the very last line"), std::string::npos);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 4 * 1024);  // kilobytes
}

TEST_F(pager_screen, missing_file_gives_minus_one) {
    EXPECT_EQ(run(dir_ + "/missing", "q"), -1);
    EXPECT_NE(g_output.find("No valid file."), std::string::npos);
}

}  // namespace
}  // namespace qavel
