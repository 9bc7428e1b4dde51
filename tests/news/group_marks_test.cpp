// Tests of the checked marking operations and the unread count.
#include "news/group_marks.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "news/news_links.h"
#include "news/news_state.h"

namespace qavel {
namespace {

using ranges = std::vector<mark_range>;

// Drives the marking operations by group index and compares the ranges they leave, the messages
// they send and the unread count. Each test starts with two groups: index 0 holds articles 5 to
// 20, index 1 holds none. Groups and marks are parallel vectors joined by that index, so both need
// two entries. The tests call mark_count_unread before they read the unread field.
class group_marks_f : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        news_state_reset();
        g_news.groups.push_back({"a.b", 5, 20, k_posting_allowed});
        g_news.groups.push_back({"empty", 0, 0, k_posting_allowed});
        g_news.marks.resize(2);
        news_capture_messages(&messages);
    }
    // The capture points at the fixture's own vector, so it must be dropped before the fixture is
    // destroyed.
    void TearDown() override { news_capture_messages(nullptr); }
    const ranges& marks(int g = 0) { return g_news.marks[g].marks.ranges(); }
    std::vector<std::string> messages;
};

// A start below article 5 is widened down to 1, so 2-6 becomes 1-6. When the end is below 5 too,
// it rises to 4, the number before the first article.
TEST_F(group_marks_f, range_read_checks_and_clips) {
    struct row {
        const char* note;
        int first, last;
        ranges after;
        const char* message;  // nullptr: none
    };
    // clang-format off
    const row rows[] = {
        {"inside",               7, 9,   {{7, 9}},   nullptr},
        {"below first counts all below as read", 2, 6, {{1, 6}}, nullptr},
        {"wholly below first",   1, 3,   {{1, 4}},   nullptr},
        {"end past last",        1, 30,  {{1, 20}},  "W:Illegal end article list number."},
        {"start past last",      25, 30, {},         "W:Illegal start article list number."},
        {"start below 1",        0, 3,   {},         "E:Illegal start or end article list number."},
        {"end before start",     9, 8,   {},         "E:Illegal start or end article list number."},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        g_news.marks[0].marks.clear();
        messages.clear();
        mark_range_read(0, r.first, r.last);
        EXPECT_EQ(marks(), r.after);
        if (r.message) {
            EXPECT_EQ(messages, std::vector<std::string>{r.message});
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

// Index 2 is one past the last group. The -1 of mark_is_read stands apart from its 0 for unread
// and 1 for read.
TEST_F(group_marks_f, bad_group_index_is_refused) {
    mark_range_read(2, 1, 1);
    mark_range_unread(-1, 1, 1);
    EXPECT_EQ(mark_is_read(7, 1), -1);
    EXPECT_EQ(messages.size(), 3u);
    for (const auto& m : messages) {
        EXPECT_EQ(m, "E:Illegal group number.");
    }
}

TEST_F(group_marks_f, empty_group_records_nothing) {
    mark_range_read(1, 1, 5);
    EXPECT_TRUE(marks(1).empty());
}

// The worked example: 1-10,12 in a group 5-20, then 11, then unmark 3-4.
TEST_F(group_marks_f, counts_unread_through_a_reading_session) {
    // Articles 5-10 and 12 are seven of the 16, which leaves 9; marks below 5 do not count.
    mark_range_read(0, 1, 10);
    mark_range_read(0, 12, 12);
    mark_count_unread(0);
    EXPECT_EQ(g_news.marks[0].unread, 9);
    mark_range_read(0, 11, 11);
    EXPECT_EQ(marks(), (ranges{{1, 12}}));
    // Unmarking 3-4 splits the range although both numbers lie below the first article. Read are
    // then 5-12, so 16 - 8 leaves 8.
    mark_range_unread(0, 3, 4);
    EXPECT_EQ(marks(), (ranges{{1, 2}, {5, 12}}));
    EXPECT_EQ(mark_is_read(0, 4), 0);
    EXPECT_EQ(mark_is_read(0, 5), 1);
    mark_count_unread(0);
    EXPECT_EQ(g_news.marks[0].unread, 8);
    mark_all_read(0);
    EXPECT_EQ(marks(), (ranges{{1, 20}}));
    mark_count_unread(0);
    EXPECT_EQ(g_news.marks[0].unread, 0);
    mark_clear(0);
    mark_count_unread(0);
    EXPECT_EQ(g_news.marks[0].unread, 16);
}

TEST_F(group_marks_f, count_of_a_group_without_articles) {
    // Counting also writes to the group: with last at 0, first drops from 3 to 0.
    g_news.groups[0] = {"a.b", 3, 0, k_posting_allowed};
    mark_count_unread(0);
    EXPECT_EQ(g_news.groups[0].first, 0);
    EXPECT_EQ(g_news.marks[0].unread, 0);
}

TEST_F(group_marks_f, bracket_nests) {
    EXPECT_FALSE(mark_change_busy());
    {
        mark_change_bracket outer;
        {
            mark_change_bracket inner;
            EXPECT_TRUE(mark_change_busy());
        }
        // Closing the inner bracket must not end the busy state the outer one still holds.
        EXPECT_TRUE(mark_change_busy());
    }
    EXPECT_FALSE(mark_change_busy());
}

}  // namespace
}  // namespace qavel
