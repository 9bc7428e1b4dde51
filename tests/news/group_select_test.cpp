// Tests of the category and group select mode: the tree, the flat list, the keys.
#include "news/group_select.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../net/fault_server.h"
#include "app/app_state.h"
#include "app/settings.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "news/mark_file.h"
#include "news/news_links.h"
#include "news/news_state.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

std::deque<int> g_keys;
std::string g_screen_bytes;
std::vector<std::string> g_opened;  // groups the article mode was entered for

int next_key() {
    if (g_keys.empty()) {
        return 'q';  // leaves every level, so a short script still ends the mode
    }
    const int k = g_keys.front();
    g_keys.pop_front();
    return k;
}

void capture(std::string_view bytes) { g_screen_bytes.append(bytes); }

int fake_article_select(int group) {
    g_opened.emplace_back(g_news.groups[group].name);
    g_app.jump_target.clear();
    return 0;
}

class group_select_f : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        news_state_reset();
        g_settings.ucbmail_mode = false;
        g_news_service.posting_allowed = true;
        g_keys.clear();
        g_opened.clear();
        g_screen_bytes.clear();
        key_set_input(next_key);
        terminal_set_sink(capture);
        news_set_article_select(fake_article_select);
        news_capture_messages(&messages);
    }
    void TearDown() override {
        news_capture_messages(nullptr);
        news_set_article_select(nullptr);
        news_service_reset();
        g_news_service.groups = {};
        message_set_sleep(nullptr);
        terminal_set_sink(nullptr);
        key_reader_reset();
    }
    // Active lines, then the mark-file text.
    void load(std::initializer_list<const char*> active, const std::string& marks = "") {
        for (const char* l : active) {
            ASSERT_EQ(group_table_add_line(l), result::ok);
        }
        group_table_finish();
        g_news.marks.assign(g_news.groups.size(), group_marks{});
        mark_file_parser parser(marks);
        mark_file_record rec;
        std::vector<std::pair<std::string, int>> lines;
        for (size_t i = 0; i < g_news.groups.size(); ++i) {
            mark_count_unread(static_cast<int>(i));
        }
        while (parser.next(rec)) {
            const int g = group(std::string(rec.name));
            ASSERT_GE(g, 0);
            g_news.marks[g].line = rec.line;
            g_news.marks[g].unsubscribed = rec.unsubscribed;
            for (const auto& r : rec.items) {
                mark_range_read(g, r.first, r.last);
            }
            mark_count_unread(g);
        }
        news_line_order_rebuild();
    }
    int group(const std::string& name) {
        for (size_t i = 0; i < g_news.groups.size(); ++i) {
            if (g_news.groups[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // "name max unread mode flags" per entry.
    std::vector<std::string> list(const std::string& category) {
        std::vector<std::string> out;
        for (const auto& e : group_select_build(category)) {
            out.push_back(group_select_display_name(e, category_depth(category)) + " " +
                          std::to_string(e.max) + " " + std::to_string(e.unread) + " " +
                          std::to_string(e.mode) + " " + std::to_string(e.flags));
        }
        return out;
    }
    void keys(const std::string& k) { g_keys.insert(g_keys.end(), k.begin(), k.end()); }
    std::vector<std::string> messages;
};

using strings = std::vector<std::string>;

TEST_F(group_select_f, tree_of_categories_and_groups) {
    load({"a.b 10 1 y", "a.b.c 5 1 m", "a.d 3 1 y", "control 7 1 n"});
    EXPECT_EQ(list(""), (strings{"a -1 18 3 0", "control 7 7 1 0"}));
    EXPECT_EQ(list("a"), (strings{"a.b -1 15 3 0", "a.d 3 3 0 0"}));
    EXPECT_EQ(list("a.b"), (strings{"a.b 10 10 0 0", "a.b.c 5 5 2 0"}));
}

TEST_F(group_select_f, mail_entry_closes_the_top_list) {
    g_settings.ucbmail_mode = true;
    load({"a.b 10 1 y"});
    EXPECT_EQ(list(""), (strings{"a -1 10 3 0", "MAIL -1 -1 6 0"}));
    EXPECT_EQ(list("a"), (strings{"a.b 10 10 0 0"}));
}

TEST_F(group_select_f, group_mask_hides_unsubscribed_groups) {
    load({"a.b 10 1 y", "a.c 5 1 y", "b.x 4 1 y"}, "a.b! \nb.x! \n");
    g_settings.group_mask = true;
    EXPECT_EQ(list(""), (strings{"a -1 5 3 0"}));
    g_settings.group_mask = false;
    EXPECT_EQ(list(""), (strings{"a -1 15 3 0", "b -1 4 3 1"}));
}

TEST_F(group_select_f, flat_list_follows_the_mark_file) {
    load({"a.a 10 1 y", "a.b 10 1 y", "a.c 10 1 y", "c.x 10 1 y"}, "c.x: 1-10\na.b: \n");
    g_settings.gnus_mode = true;
    g_settings.group_mask = false;
    // a.a has no line and opens the list; a.c follows a.b, its predecessor in the table.
    EXPECT_EQ(list(""),
              (strings{"a.a 10 10 0 0", "c.x 10 0 0 0", "a.b 10 10 0 0", "a.c 10 10 0 0"}));
    g_settings.group_mask = true;
    EXPECT_EQ(list(""), (strings{"a.a 10 10 0 0", "a.b 10 10 0 0", "a.c 10 10 0 0"}));
}

TEST_F(group_select_f, find_entry_after_a_rebuild) {
    load({"fj.comp 1 1 y", "fj.rec 1 1 y", "japan.x 1 1 y"});
    const auto top = group_select_build("");
    EXPECT_EQ(group_select_find(top, "japan", 0), 1);
    EXPECT_EQ(group_select_find(top, "gnu", 0), 1);  // the first name not before it
    EXPECT_EQ(group_select_find(top, "zzz", 0), 1);  // else the last
    EXPECT_EQ(group_select_find({}, "fj", 0), 0);
}

TEST_F(group_select_f, unread_group_search_skips_read_and_masked_groups) {
    load({"a.a 10 1 y", "a.b 10 1 y", "a.c 10 1 y", "a.d 10 1 y"}, "a.b: 1-10\na.c! \n");
    g_settings.group_mask = true;
    EXPECT_EQ(group_select_unread_group(group("a.a"), +1), group("a.d"));
    EXPECT_EQ(group_select_unread_group(group("a.d"), -1), group("a.a"));
    EXPECT_EQ(group_select_unread_group(group("a.d"), +1), -1);
    g_settings.group_mask = false;
    EXPECT_EQ(group_select_unread_group(group("a.a"), +1), group("a.c"));
}

TEST_F(group_select_f, jumps_enter_categories_and_open_the_group) {
    load({"fj.comp.lang 5 1 y", "fj.comp.os 5 1 y", "fj.xa 5 1 y", "fj.xb 5 1 y"});
    g_app.jump_target = "fj.comp.lang";
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_EQ(g_opened, strings{"fj.comp.lang"});

    // Ambiguous: the jump stops inside fj on fj.xa; 'i' then opens it.
    g_opened.clear();
    g_app.jump_target = "fj.x";
    keys("i");
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_EQ(g_opened, strings{"fj.xa"});
    EXPECT_TRUE(g_app.current_group_name.empty());
}

TEST_F(group_select_f, top_level_keys) {
    load({"a.b 5 1 y", "a.c 5 1 y"});
    // 'o' is ignored at the top, 'q' leaves.
    keys("oq");
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_TRUE(g_keys.empty());
    keys("Xy");
    EXPECT_EQ(group_select_mode(), -1);
    keys(
        "Xn"
        "Q");
    EXPECT_EQ(group_select_mode(), 1);
    // Inside a category 'o' goes back up, and 'Q' quits from any depth.
    keys(
        "i"
        "o"
        "Q");
    EXPECT_EQ(group_select_mode(), 1);
    keys(
        "i"
        "Q");
    EXPECT_EQ(group_select_mode(), 1);
    // TAB sets the jump.
    keys("\ta.c\r");
    EXPECT_EQ(group_select_mode(), 1);
    EXPECT_EQ(g_app.jump_target, "a.c");
}

TEST_F(group_select_f, next_unread_question_and_mark_all) {
    load({"a.b 5 1 y", "b.x 5 1 y"}, "a.b: \nb.x: \n");
    // Inside a, nothing unread follows a.b: the next group is offered; 'q' leaves a.
    g_app.current_group_name = "a";
    keys(
        "n"
        "q");
    EXPECT_EQ(group_select_mode(), 0);
    keys(
        "n"
        "y");
    EXPECT_EQ(group_select_mode(), 1);
    EXPECT_EQ(g_app.jump_target, "b.x");
    EXPECT_EQ(g_news.move_direction, 1);
    g_app.jump_target.clear();

    // 'c' answered yes marks the category read; the cursor moves on to b.
    g_app.current_group_name.clear();
    keys(
        "cy"
        "q");
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_EQ(g_news.marks[group("a.b")].marks.ranges(), (std::vector<mark_range>{{1, 5}}));
    EXPECT_EQ(g_news.marks[group("a.b")].unread, 0);
    EXPECT_EQ(g_news.marks[group("b.x")].unread, 5);
}

// Answered no, 'c' marks nothing but still moves the cursor off the entry to the next one
// with unread articles.
TEST_F(group_select_f, mark_all_answered_no_still_moves_on) {
    load({"a.b 5 1 y", "a.c 5 1 y"});
    g_app.current_group_name = "a";
    keys(
        "cn"
        "i"
        "q");
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_EQ(g_opened, (strings{"a.c"}));
    EXPECT_EQ(g_news.marks[group("a.b")].unread, 5);
}

TEST_F(group_select_f, subscribe_toggle_reaches_every_member) {
    load({"a.b 5 1 y", "a.c 5 1 y", "b.x 5 1 y"});
    g_settings.group_mask = false;
    keys(
        "uy"
        "q");
    EXPECT_EQ(group_select_mode(), 0);
    EXPECT_TRUE(g_news.marks[group("a.b")].unsubscribed);
    EXPECT_TRUE(g_news.marks[group("a.c")].unsubscribed);
    EXPECT_FALSE(g_news.marks[group("b.x")].unsubscribed);
}

TEST_F(group_select_f, search_ignores_case_without_wrapping) {
    load({"fj.comp 5 1 y", "fj.rec 5 1 y"});
    g_app.current_group_name = "fj";
    // From fj.rec backward: found. Then forward from fj.comp: fj.rec does not match and the
    // search does not wrap round to fj.comp.
    keys(
        ">\\COMP\r"
        "i"
        "/COMP\r"
        "i");
    (void)group_select_mode();
    EXPECT_EQ(g_opened, (strings{"fj.comp", "fj.comp"}));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "M:Search succeed."), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "M:Search failed."), messages.end());
}

TEST_F(group_select_f, move_transposed_reorders_the_mark_file) {
    load({"a.a 10 1 y", "a.b 10 1 y", "a.c 10 1 y", "a.d 10 1 y"},
         "# comment\na.a: \na.b: \na.c: \na.d: \n");
    g_settings.gnus_mode = true;
    g_settings.group_mask = false;
    auto entries = group_select_build("");
    entries[2].flags |= k_entry_transposed;  // a.c
    entries[3].flags |= k_entry_transposed;  // a.d
    group_select_move_transposed(entries, 0);
    EXPECT_EQ(list(""),
              (strings{"a.c 10 10 0 0", "a.d 10 10 0 0", "a.a 10 10 0 0", "a.b 10 10 0 0"}));
    EXPECT_EQ(g_news.marks[group("a.c")].line, 2);  // the gap of the comment stays

    // '#' in the tree does nothing.
    g_settings.gnus_mode = false;
    keys(
        "t#y"
        "q");
    (void)group_select_mode();
    g_settings.gnus_mode = true;
    EXPECT_EQ(list("")[0], "a.c 10 10 0 0");
}

TEST_F(group_select_f, new_group_moved_into_place_shifts_the_lines_below) {
    load({"a.a 10 1 y", "a.b 10 1 y", "a.new 10 1 y"}, "a.b: \na.a: \n");
    g_settings.gnus_mode = true;
    g_settings.group_mask = false;
    auto entries = group_select_build("");
    // a.b(1), a.new (no line, follows a.b), a.a(2)
    ASSERT_EQ(list("")[1], "a.new 10 10 0 0");
    entries[1].flags |= k_entry_transposed;
    group_select_move_transposed(entries, 0);
    EXPECT_EQ(list(""), (strings{"a.new 10 10 0 0", "a.b 10 10 0 0", "a.a 10 10 0 0"}));
    EXPECT_EQ(g_news.marks[group("a.new")].line, 1);
    EXPECT_EQ(g_news.marks[group("a.b")].line, 2);
    EXPECT_EQ(g_news.marks[group("a.a")].line, 3);
}

// 'g' against a server whose first connection answers LIST with an unexpected reply: that
// connection is still open, so the check must quit it before connecting again, then take the
// list from the new connection with the marks carried over.
TEST_F(group_select_f, new_news_check_reconnects_after_an_unexpected_reply) {
    load({"a.b 10 1 y"}, "a.b: 1-4\n");
    std::atomic<int> connections{0};
    test::fault_server server([&](test::peer& p) {
        const bool first = connections++ == 0;
        p.send("200 ready\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
            if (line == "LIST") {
                p.send(first ? "503 try later\r\n"
                             : "215 list\r\na.b 12 1 y\r\na.c 3 1 y\r\n.\r\n");
            } else {
                p.send("500 what?\r\n");
            }
        }
    });
    message_set_sleep([](int) {});
    g_news_service.groups = {group_table_release, group_table_add_line, group_table_finish};
    g_app.news_state = service_state::network;
    ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
    ASSERT_EQ(nntp_open(true), result::ok);

    EXPECT_EQ(news_check_new(), result::ok);
    EXPECT_EQ(connections.load(), 2);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "M:Reconnecting."), messages.end());
    EXPECT_EQ(std::find(messages.begin(), messages.end(), "E:NNTP server already open."),
              messages.end());
    ASSERT_EQ(g_news.groups.size(), 2u);
    EXPECT_EQ(g_news.marks[group("a.b")].marks.ranges(), (std::vector<mark_range>{{1, 4}}));
    EXPECT_EQ(g_news.marks[group("a.b")].unread, 8);
    EXPECT_EQ(g_news.marks[group("a.c")].unread, 3);
    EXPECT_EQ(nntp_quit(), result::ok);
}

// The list was refused at start-up (a login given up), so there is no table and no marks:
// 'g' fetches the list and loads the mark-file into it, so that the save keeps the marks.
TEST_F(group_select_f, new_news_check_with_no_table_fetches_it_and_loads_the_marks) {
    test::fault_server server([](test::peer& p) {
        p.send("200 ready\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
            p.send(line == "LIST" ? "215 list\r\na.b 12 1 y\r\na.c 3 1 y\r\n.\r\n"
                                  : "500 what?\r\n");
        }
    });
    char dir_name[] = "/tmp/qavel-first-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_name), nullptr);
    g_app.mark_file_name = std::string(dir_name) + "/newsrc";
    std::ofstream(g_app.mark_file_name) << "a.c! 2\na.b: 1-4\n";
    g_news_service.groups = {group_table_release, group_table_add_line, group_table_finish};
    g_app.news_state = service_state::network;
    ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
    ASSERT_EQ(nntp_open(true), result::ok);
    ASSERT_TRUE(g_news.groups.empty());

    EXPECT_EQ(news_check_new(), result::ok);
    ASSERT_EQ(g_news.groups.size(), 2u);
    ASSERT_EQ(g_news.marks.size(), 2u);
    EXPECT_EQ(g_news.marks[group("a.b")].marks.ranges(), (std::vector<mark_range>{{1, 4}}));
    EXPECT_TRUE(g_news.marks[group("a.c")].unsubscribed);
    EXPECT_EQ(mark_file_save(g_app.mark_file_name), result::ok);
    std::stringstream saved;
    saved << std::ifstream(g_app.mark_file_name).rdbuf();
    EXPECT_EQ(saved.str(), "a.c! 2\na.b: 1-4\n");
    EXPECT_EQ(nntp_quit(), result::ok);
    std::filesystem::remove_all(dir_name);
}

// A termination request acted on while 'g' fetches the list (network reads are where it is
// acted on) must still save the marks: the emergency save writes the table waiting aside.
TEST_F(group_select_f, emergency_save_during_new_news_check_writes_the_marks_in_use) {
    load({"a.b 10 1 y", "a.c 5 1 y"}, "a.c! 2\na.b: 1-4\n");
    char dir_name[] = "/tmp/qavel-check-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_name), nullptr);
    const std::string dir = dir_name;
    std::ofstream(dir + "/active") << "a.b 12 1 y\na.c 5 1 y\n";
    g_app.news_lib_dir = dir;
    g_app.news_state = service_state::local;
    const std::string emergency = dir + "/emergency";
    g_news_service.groups = {group_table_release,
                             [emergency](std::string_view line) {
                                 mark_file_save_emergency(emergency);
                                 return group_table_add_line(line);
                             },
                             group_table_finish};
    EXPECT_EQ(news_check_new(), result::ok);
    std::stringstream saved;
    saved << std::ifstream(emergency).rdbuf();
    EXPECT_EQ(saved.str(), "a.c! 2\na.b: 1-4\n");
    EXPECT_EQ(g_news.marks[group("a.b")].unread, 8);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qavel
