// Tests of the kill patterns across groups, the $ and % commands that add them, and K.
#include "article/kill_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "article/article_list.h"
#include "article_test_support.h"
#include "news/news_state.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

class kill_patterns : public fake_news_test {
  protected:
    int add_group(const char* name, int last) { return fake_news_test::add_group(name, 1, last); }
    // Enters the group as the article select mode does: the list, then its summaries.
    void enter(int group, const std::vector<fake_news_server::article>& articles) {
        server_.articles.clear();
        for (size_t i = 0; i < articles.size(); ++i) {
            server_.articles[static_cast<int>(i) + 1] = articles[i];
        }
        ASSERT_EQ(build_article_list(group), 0);
        fetch_summary_range(group, 0, false);
    }
    int index_of(int number) const {
        for (int i = 0; i < article_count(); ++i) {
            if (g_articles.entries[i].number == number)
                return i;
        }
        return -1;
    }
    std::vector<int> read_numbers() const {
        std::vector<int> read;
        for (const article_entry& e : g_articles.entries) {
            if (e.has(k_article_read))
                read.push_back(e.number);
        }
        std::sort(read.begin(), read.end());
        return read;
    }
    std::vector<mark_range> ranges(int group) const { return g_news.marks[group].marks.ranges(); }
};

TEST_F(kill_patterns, setup_patterns_and_the_keys_kill_in_every_group) {
    for (bool overview : {true, false}) {
        SCOPED_TRACE(overview ? "overview" : "HEAD");
        SetUp();
        g_settings.xover_mode = overview;
        g_settings.kill_subject = {"Buy now"};
        g_settings.kill_from = {"Spammer <spam@example.com>"};
        const int a = add_group("fj.a", 4);
        const int b = add_group("fj.b", 5);
        enter(a, {{"Hello", "Ann <ann@example.com>"},
                  {"Buy now", "Bob <bob@example.com>"},
                  {"Hi", "Spammer <spam@example.com>"},
                  {"Other", "Carl <carl@example.com>"}});
        EXPECT_EQ(read_numbers(), (std::vector<int>{2, 3}));
        EXPECT_EQ(ranges(a), (std::vector<mark_range>{{2, 3}}));
        const int heads = server_.head_requests;
        kill_same(k_kill_subject, a, index_of(4));  // $ on "Other"
        kill_same(k_kill_from, a, index_of(1));     // % on Ann
        if (overview) {
            EXPECT_EQ(server_.head_requests, heads);  // no HEAD per article
        }
        EXPECT_EQ(read_numbers(), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(ranges(a), (std::vector<mark_range>{{1, 4}}));

        enter(b, {{"Other", "Dan <dan@example.com>"},
                  {"Buy now", "Eve <eve@example.com>"},
                  {"fine", "Ann <ann@example.com>"},
                  {"Re: Other", "Dan <dan@example.com>"},
                  {"fine", "Spammer <spam@example.com>"}});
        EXPECT_EQ(read_numbers(), (std::vector<int>{1, 2, 3, 5}));
        EXPECT_EQ(ranges(b), (std::vector<mark_range>{{1, 3}, {5, 5}}));
        TearDown();
    }
}

TEST_F(kill_patterns, patterns_are_cut_to_255_bytes_and_kept_once) {
    const int a = add_group("fj.a", 2);
    const std::string long_subject(300, 's');
    enter(a, {{long_subject, "x@example.com"}, {long_subject, "y@example.com"}});
    kill_same(k_kill_subject, a, 0);
    ASSERT_EQ(kill_list().size(), 1u);
    EXPECT_EQ(kill_list().front().pattern, std::string(255, 's'));
    EXPECT_TRUE(read_numbers().empty());  // the cut pattern matches no article, not even this
    add_kill_pattern(k_kill_subject, long_subject);
    add_kill_pattern(k_kill_from, std::string(255, 's'));  // another kind
    g_settings.kill_subject = {"set up"};
    add_kill_pattern(k_kill_subject, "set up");
    ASSERT_EQ(kill_list().size(), 2u);
    EXPECT_EQ(kill_list().front().kind, k_kill_from);  // newest first
}

TEST_F(kill_patterns, a_folded_subject_killed_by_key_matches_the_overview) {
    // The overview joins a folded header with its blank; HEAD joins it without. The pattern
    // must read the way the kill check will see it in the next group.
    const std::string folded = "=?ISO-2022-JP?B?GyRCJEYbKEI=?= =?ISO-2022-JP?B?GyRCJDkbKEI=?=";
    const int a = add_group("fj.a", 1);
    const int b = add_group("fj.b", 1);
    server_.articles.clear();
    enter(a, {{folded, "x@example.com", "", "",
               "=?ISO-2022-JP?B?GyRCJEYbKEI=?==?ISO-2022-JP?B?GyRCJDkbKEI=?="}});
    kill_same(k_kill_subject, a, 0);
    EXPECT_EQ(read_numbers(), (std::vector<int>{1}));
    enter(b, {{folded, "y@example.com"}});
    EXPECT_EQ(read_numbers(), (std::vector<int>{1}));
}

TEST_F(kill_patterns, same_subject_from_the_cursor_on) {
    // The cursor (1) is a reply shown under a reference prefix; K marks from it on every
    // subject that is "foo" behind any prefix or one "Re:", not "Re: Re: foo", not the
    // entry before the cursor and not a gone one.
    const char* subjects[] = {"foo",         "  |  foo", "foo", "Re: foo", " |  foo", "  ||  foo",
                              "Re: Re: foo", " || foo",  "foo", "Re:foo",  "foobar",  "  |||foo"};
    std::vector<article_entry> entries;
    for (int i = 0; i < 12; ++i) {
        article_entry e;
        e.number = i + 1;
        e.subject = subjects[i];
        e.flags = i == 8 ? k_article_gone : 0;
        entries.push_back(e);
    }
    article_list_assign(std::move(entries));
    mark_same_subject(-1, 1, article_count(), nullptr, nullptr);
    EXPECT_EQ(read_numbers(), (std::vector<int>{2, 3, 4, 5, 6, 8, 10, 12}));
    // An empty subject at the cursor marks nothing.
    g_articles.entries[0].subject.clear();
    g_articles.entries[0].flags = 0;
    mark_same_subject(-1, 0, article_count(), nullptr, nullptr);
    EXPECT_FALSE(g_articles.entries[0].has(k_article_read));
}

}  // namespace
}  // namespace qavel
