// Tests of the article list against the private INN2 server: the overview fetch of a
// large group, the HEAD fallback, and cross-marking through the server's Xref.
#include <gtest/gtest.h>

#include "../net/net_test_support.h"
#include "article/article_list.h"
#include "news/news_state.h"

namespace qavel {
namespace {

// Fetches article summaries from a running news server and checks the list and read marks that
// result. Each test adds its groups to g_news by hand, selects one on the server with nntp_group,
// builds the list and then fetches. The selection must come before the fetch, because NNTP takes
// article numbers as belonging to the current group. The connection is opened anew in SetUp for
// each test.
class article_inn : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        news_state_reset();
        article_list_reset();
        article_links_reset();
        // Without threading the list stays in number order, which the fixed indexes in the tests
        // rely on.
        g_settings.news_thread_mode = false;
        g_settings.jst_mode = false;
        QAVEL_NEED_INN();
        g_app.news_state = service_state::network;
        int port = test::inn_server::get().port("NNTP_PORT");
        ASSERT_EQ(nntp_init("localhost:" + std::to_string(port)), result::ok);
        // A fatal failure in SetUp keeps the test body from running, so the tests can assume an
        // open connection.
        ASSERT_EQ(nntp_open(true), result::ok) << all_messages();
    }
    void TearDown() override {
        article_list_reset();
        news_state_reset();
        test::net_test::TearDown();
    }
    // Adds the group and its marks together, since both vectors share one index, and returns that
    // index for the list calls.
    int add_group(const char* name, int first, int last) {
        g_news.groups.push_back(news_group{name, first, last, k_posting_allowed});
        g_news.marks.emplace_back();
        return static_cast<int>(g_news.groups.size()) - 1;
    }
};

TEST_F(article_inn, overview_fills_the_newest_1024_of_a_large_group) {
    // Two numbers beyond the server's last stand for articles expired after the active list.
    int group = add_group("qavel.test.large", 1, 3002);
    ASSERT_EQ(nntp_group("qavel.test.large"), result::ok);
    ASSERT_EQ(build_article_list(group), 0);
    ASSERT_EQ(article_count(), k_article_list_max);
    fetch_summary_range(group, 0, false);
    const article_entry& first = g_articles.entries[0];
    EXPECT_EQ(first.number, 1979);
    EXPECT_EQ(first.subject, "Large group article 1979");
    EXPECT_EQ(first.from, "p7@example.com");  // 1979 % 17
    EXPECT_GT(first.lines, 0);
    EXPECT_GT(first.year, 2000);
    int unfetched = 0;
    for (const article_entry& e : g_articles.entries) {
        unfetched += e.has(k_article_unfetched) ? 1 : 0;
    }
    EXPECT_EQ(unfetched, 0);
    // The flags are compared whole: gone replaces unfetched, so these entries aren't asked for
    // again. Their numbers also go into the marks as read.
    EXPECT_EQ(g_articles.entries[1022].flags, k_article_gone);
    EXPECT_EQ(g_articles.entries[1023].flags, k_article_gone);
    EXPECT_EQ(g_news.marks[group].marks.ranges(), (std::vector<mark_range>{{3001, 3002}}));
}

TEST_F(article_inn, head_fallback_and_cross_marking) {
    // With the overview off, summaries come one article at a time, which is why entry 1 is still
    // unfetched after the search stops at entry 0.
    g_settings.xover_mode = false;
    g_settings.cross_mark_mode = true;
    int english = add_group("qavel.test.english", 1, 6);
    int japanese = add_group("qavel.test.japanese", 1, 4);
    ASSERT_EQ(nntp_group("qavel.test.english"), result::ok);
    ASSERT_EQ(build_article_list(english), 0);
    ASSERT_EQ(next_unread_synced(english, 0), 0);  // fetches the first summary by HEAD
    EXPECT_EQ(g_articles.entries[0].subject, "English article 1");
    EXPECT_EQ(g_articles.entries[0].from, "poster@example.com");
    EXPECT_TRUE(g_articles.entries[1].has(k_article_unfetched));
    // Index 5 is article 6, as the list starts at 1.
    ASSERT_EQ(fetch_article_summary(english, 5), 0);
    EXPECT_EQ(g_articles.entries[5].subject, "Cross-posted article");
    mark_article_read(english, 5, 1);
    EXPECT_TRUE(g_news.marks[english].marks.contains(6));
    // The server's Xref: names the copy's number in the other group.
    EXPECT_EQ(g_news.marks[japanese].marks.ranges().size(), 1u);
    // The copy's own number isn't fixed here: one range and a drop from 4 unread to 3 show that
    // exactly one article was marked.
    EXPECT_EQ(g_news.marks[japanese].unread, 3);
}

}  // namespace
}  // namespace qavel
