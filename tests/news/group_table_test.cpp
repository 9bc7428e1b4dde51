// Tests of the group table: active-line parsing, the filter, sorting and look-up.
#include "news/group_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/settings.h"
#include "news/news_links.h"
#include "news/news_state.h"

namespace qavel {
namespace {

// Feeds lines of a news server's group list to group_table_add_line and checks the table that
// results in g_news.groups. Parsing, the length limit and the prefix filter take effect as each
// line is added, so those tests look at the table at once. Sorting and the merging of equal names
// wait for group_table_finish, which changes positions, so an index or a search by position comes
// after it. Each test starts from reset settings and an empty table, with messages captured in a
// vector.
class group_table_f : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        news_state_reset();
        news_capture_messages(&messages);
    }
    void TearDown() override { news_capture_messages(nullptr); }
    std::vector<std::string> messages;
};

// A line gives the name, the highest number, the lowest number and the flag, so the highest comes
// first while the rows list the lowest first. A highest of 0 makes both numbers 0, and a lowest of
// 0 is raised to 1 when there are articles. Leading zeros do not make a number octal: 0000000012
// is 12. Flags n, j, x and = all refuse posting without a warning; a missing or unknown flag gives
// the unknown mode and a warning.
TEST_F(group_table_f, parses_numbers_and_modes) {
    struct row {
        const char* line;
        int first, last;
        short mode;
        bool warned;
    };
    // clang-format off
    const row rows[] = {
        {"a.b 10 3 y",            3, 10, k_posting_allowed,   false},
        {"a.b 0 1 m",             0, 0,  k_posting_moderated, false},
        {"a.b 5 0 y",             1, 5,  k_posting_allowed,   false},
        {"a.b 0000000012 0000000004 n", 4, 12, k_posting_refused, false},
        {"a.b\t7\t2\tj",          2, 7,  k_posting_refused,   false},
        {"a.b 7 2 =other.group",  2, 7,  k_posting_refused,   false},
        {"a.b 7 x y",             0, 0,  k_posting_refused,   false},  // lowest missing: x is the flag
        {"a.b 7",                 0, 0,  k_posting_unknown,   true},
        {"a.b 10 3 ?",            3, 10, k_posting_unknown,   true},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row needs an empty table, since the checks expect one group at position 0.
        news_state_reset();
        messages.clear();
        ASSERT_EQ(group_table_add_line(r.line), result::ok);
        ASSERT_EQ(g_news.groups.size(), 1u);
        const news_group& g = g_news.groups[0];
        EXPECT_EQ(g.name, "a.b");
        EXPECT_EQ(g.first, r.first);
        EXPECT_EQ(g.last, r.last);
        EXPECT_EQ(g.mode, r.mode);
        EXPECT_EQ(!messages.empty(), r.warned);
        if (r.warned) {
            EXPECT_EQ(messages[0], "W:Unexpected news group mode a.b.");
        }
    }
}

// A name may have 127 bytes. One byte more drops the whole line, but the result is still ok, so
// one bad line does not end the loading of a list. The message shows only the first 127 bytes of
// the name.
TEST_F(group_table_f, name_length_limit) {
    const std::string ok(127, 'g');
    const std::string too_long(128, 'g');
    ASSERT_EQ(group_table_add_line(ok + " 1 1 y"), result::ok);
    ASSERT_EQ(group_table_add_line(too_long + " 1 1 y"), result::ok);
    ASSERT_EQ(g_news.groups.size(), 1u);
    EXPECT_EQ(g_news.groups[0].name, ok);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "E:Too long news group name " + ok + ".");
}

TEST_F(group_table_f, name_stops_at_control_or_eight_bit_byte) {
    // The numbers are still read after the cut name, because the rest of the word up to the blank
    // is passed over.
    ASSERT_EQ(group_table_add_line("fj.x\xa4\xa2 3 1 y"), result::ok);
    ASSERT_EQ(g_news.groups.size(), 1u);
    EXPECT_EQ(g_news.groups[0].name, "fj.x");
}

TEST_F(group_table_f, line_without_a_name_adds_no_group) {
    // A leading blank or eight-bit byte leaves an empty name, and such a line is skipped without a
    // message.
    for (const char* line : {"", "\n", " 10 1 y", "\xa4\xa2 3 1 y"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(group_table_add_line(line), result::ok);
    }
    EXPECT_TRUE(g_news.groups.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(group_table_f, filter_by_plain_prefix) {
    const char* lines[] = {"alt.x 1 1 y", "alternative.x 1 1 y", "comp.x 1 1 y", "computer.y 1 1 y",
                           "fj.z 1 1 y"};
    // The table is emptied first so that each call shows the effect of the current filter alone.
    // Names come back in the order they were added, as nothing sorts them here.
    auto names = [&] {
        news_state_reset();
        for (const char* l : lines) {
            EXPECT_EQ(group_table_add_line(l), result::ok);
        }
        std::vector<std::string> out;
        for (const auto& g : g_news.groups) {
            out.emplace_back(g.name);
        }
        return out;
    };
    // The prefix need not end at a dot: "alt" also drops alternative.x, and "comp" below also
    // admits computer.y.
    g_settings.group_list = {"alt"};
    g_settings.group_list_type = group_list_mode::ignore;
    EXPECT_EQ(names(), (std::vector<std::string>{"comp.x", "computer.y", "fj.z"}));
    g_settings.group_list = {"comp", "fj"};
    g_settings.group_list_type = group_list_mode::read;
    EXPECT_EQ(names(), (std::vector<std::string>{"comp.x", "computer.y", "fj.z"}));
    // The mode is still read here, yet all five lines pass: an empty list switches the filter off
    // instead of admitting nothing.
    g_settings.group_list.clear();
    EXPECT_EQ(names().size(), 5u);
}

TEST_F(group_table_f, finish_sorts_hierarchies_as_blocks_and_merges_duplicates) {
    for (const char* l : {"a-x 1 1 y", "a.b.c 2 1 y", "b 1 1 y", "a.b 5 1 y", "a.b 9 2 m"}) {
        ASSERT_EQ(group_table_add_line(l), result::ok);
    }
    // Bytewise, '-' sorts before '.', which would put a-x ahead of a.b. The table keeps a.b and
    // a.b.c together before it.
    group_table_finish();
    std::vector<std::string> names;
    for (const auto& g : g_news.groups) {
        names.emplace_back(g.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.b", "a.b.c", "a-x", "b"}));
    // The later of two equal lines stays.
    EXPECT_EQ(g_news.groups[0].last, 9);
    // The later line replaces the earlier one whole, numbers and mode alike; the ranges are not
    // joined.
    EXPECT_EQ(g_news.groups[0].first, 2);
    EXPECT_EQ(g_news.groups[0].mode, k_posting_moderated);
    EXPECT_EQ(messages, (std::vector<std::string>{"W:Duplicate news group a.b."}));
}

// Lists in the orders servers send them: sorted as this table sorts, sorted bytewise ('-'
// before '.'), backwards, nearly sorted, shuffled, sorted after a few groups of the
// server's own; each with repeated names far apart.
TEST_F(group_table_f, finish_gives_the_order_of_a_stable_sort_in_every_list_order) {
    std::vector<std::string> names;
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        // Some share more than the sixteen bytes a comparison looks at first.
        std::string n = rng() % 2 ? "alt.binaries.pictures" : "";
        // The common prefix has 21 characters, so names that carry it differ only beyond the first
        // sixteen. One to four short parts follow; a name with one part has only 720 possible
        // forms, which makes repeats plentiful.
        n += static_cast<char>('a' + rng() % 3);
        for (int d = static_cast<int>(rng() % 4); d >= 0; --d) {
            n += "-.+"[rng() % 3];
            n += std::to_string(rng() % 40);
        }
        names.push_back(n);
    }
    // The vector is taken by value, so sorting leaves the caller's names in their first order.
    auto ordered = [](std::vector<std::string> v, auto less) {
        std::stable_sort(v.begin(), v.end(), less);
        return v;
    };
    const auto table_less = [](const std::string& a, const std::string& b) {
        return group_name_less(a, b);
    };
    std::vector<std::string> backwards = ordered(names, table_less);
    std::reverse(backwards.begin(), backwards.end());
    std::vector<std::string> nearly = ordered(names, table_less);
    // Thirty swaps put at most 60 of the 3000 names out of place.
    for (int k = 0; k < 30; ++k) {
        std::swap(nearly[rng() % nearly.size()], nearly[rng() % nearly.size()]);
    }
    std::vector<std::string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // INN lists its own groups (control, junk) before the sorted rest.
    std::vector<std::string> own_first = ordered(names, table_less);
    // Moves the last three sorted names to the front, ahead of a rest that is still in order.
    std::rotate(own_first.begin(), own_first.end() - 3, own_first.end());
    const std::vector<std::vector<std::string>> lists = {
        ordered(names, table_less), ordered(names, std::less<>()), backwards, nearly, shuffled,
        own_first};
    for (const auto& list : lists) {
        news_state_reset();
        // The last number tells the lines apart: of equal names the later one stays.
        std::vector<std::pair<std::string, int>> want;
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(group_table_add_line(list[i] + " " + std::to_string(i + 1) + " 1 y"),
                      result::ok);
            want.emplace_back(list[i], static_cast<int>(i + 1));
        }
        // The sort must be stable: equal names stay in list order, so the last of a run is the
        // latest line. Names b, a, b numbered 1, 2, 3 become a2, b1, b3, and the loop below keeps
        // a2 and b3.
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
            return group_name_less(a.first, b.first);
        });
        std::vector<std::pair<std::string, int>> kept;
        for (const auto& w : want) {
            if (!kept.empty() && kept.back().first == w.first) {
                kept.back() = w;
            } else {
                kept.push_back(w);
            }
        }
        group_table_finish();
        std::vector<std::pair<std::string, int>> got;
        for (const auto& g : g_news.groups) {
            got.emplace_back(std::string(g.name), g.last);
        }
        ASSERT_EQ(got, kept);
    }
}

TEST_F(group_table_f, index_finds_whole_names_only) {
    for (const char* l : {"a.b.c 1 1 y", "fj.comp 1 1 y", "fj 1 1 y"}) {
        ASSERT_EQ(group_table_add_line(l), result::ok);
    }
    group_table_finish();
    const group_index index(g_news.groups);
    // Only a.b.c was added, so its parent a.b is no group, though it is a prefix of one.
    EXPECT_EQ(index.find("a.b"), -1);
    EXPECT_EQ(index.find("a.b.c.d"), -1);
    EXPECT_EQ(index.find(""), -1);
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        EXPECT_EQ(index.find(g_news.groups[i].name), static_cast<int>(i));
    }
    // The search of the sorted table, and the scan of one a caller built out of order.
    EXPECT_TRUE(group_table_sorted());
    // These fall before the first name, between two names and, with "g", after the last, so a
    // search has to stop correctly at both ends.
    for (const char* missing : {"a.b", "a.b.c.d", "", "g"}) {
        EXPECT_EQ(group_table_find(missing), -1);
    }
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        EXPECT_EQ(group_table_search(g_news.groups[i].name), static_cast<int>(i));
    }
    // With the ends swapped the order is broken, and group_table_find must still return the right
    // positions.
    std::swap(g_news.groups.front(), g_news.groups.back());
    EXPECT_FALSE(group_table_sorted());
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        EXPECT_EQ(group_table_find(g_news.groups[i].name), static_cast<int>(i));
    }
}

// Enough names to spread the pool over several blocks and fill the index's probe chains.
TEST_F(group_table_f, large_table_keeps_every_name_and_finds_it) {
    constexpr int k_count = 20000;
    for (int i = k_count - 1; i >= 0; --i) {
        // This string dies at the end of each turn, so the table must not keep pointing into it.
        const std::string line =
            "h" + std::to_string(i % 7) + ".group." + std::to_string(i) + " 1 1 y";
        ASSERT_EQ(group_table_add_line(line), result::ok);
    }
    group_table_finish();
    ASSERT_EQ(g_news.groups.size(), static_cast<size_t>(k_count));
    for (size_t i = 1; i < g_news.groups.size(); ++i) {
        // Strictly less between neighbours proves the order and also that no name occurs twice.
        ASSERT_TRUE(group_name_less(g_news.groups[i - 1].name, g_news.groups[i].name)) << i;
    }
    const group_index index(g_news.groups);
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        ASSERT_EQ(index.find(g_news.groups[i].name), static_cast<int>(i));
    }
    // 20000 % 7 is 1, so this is the name the next number would have had, one past the last added.
    EXPECT_EQ(index.find("h1.group.20000"), -1);
    EXPECT_EQ(index.find("h1.group"), -1);
}

}  // namespace
}  // namespace qavel
