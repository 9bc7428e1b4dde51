// The article list over a scripted server of today: CAPABILITIES lists OVER and the legacy
// XOVER is refused, so the summaries must come from OVER, never from one HEAD per article.
#include <gtest/gtest.h>

#include <algorithm>

#include "../net/fault_server.h"
#include "../net/net_test_support.h"
#include "article/article_list.h"
#include "news/news_state.h"

namespace qavel {
namespace {

using test::fault_server;
using test::peer;

// Puts the news state, article list and links back to empty around a test, because they are
// globals that an earlier test may have filled. The test then plays both ends: the lambda answers
// as the server while the body drives the client.
class article_overview_server : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        news_state_reset();
        article_list_reset();
        article_links_reset();
        g_settings.news_thread_mode = false;
        g_settings.jst_mode = false;
    }
    void TearDown() override {
        article_list_reset();
        news_state_reset();
        test::net_test::TearDown();
    }
};

// The fields follow the overview order: number, subject, sender, date, message id, references,
// bytes, lines. The doubled tab leaves the references empty, so the line count stays in eighth
// place; for 3 it is 3.
std::string overview_line(int n) {
    return std::to_string(n) + "\tSubject " + std::to_string(n) + "\tp" + std::to_string(n) +
           "@example.com\tMon, 01 Jan 2024 00:00:00 +0000\t<" + std::to_string(n) +
           "@x>\t\t100\t" + std::to_string(n) + "\r\n";
}

TEST_F(article_overview_server, over_is_used_when_xover_is_refused) {
    fault_server server([](peer& p) {
        p.send("200 modern news\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "CAPABILITIES") {
                p.send("101 list\r\nVERSION 2\r\nREADER\r\nOVER\r\n.\r\n");
            } else if (line == "GROUP modern.group") {
                p.send("211 3 1 3 modern.group\r\n");
            } else if (line == "OVER") {
                // A bare OVER means the current article, which after GROUP is the first one, so a
                // single line for article 1 is sent.
                p.send("224 follows\r\n" + overview_line(1) + ".\r\n");
            } else if (line == "OVER 1-3") {
                p.send("224 follows\r\n" + overview_line(1) + overview_line(2) +
                       overview_line(3) + ".\r\n");
            } else if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            } else {
                p.send("500 unknown command\r\n");  // XOVER, HEAD
            }
        }
    });
    g_app.news_state = service_state::network;
    ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
    ASSERT_EQ(nntp_open(true), result::ok) << all_messages();
    // The range 1-3 repeats the 211 reply. Groups and marks are filled in step, so index 0 names
    // this group in both.
    g_news.groups.push_back(news_group{"modern.group", 1, 3, k_posting_allowed});
    g_news.marks.emplace_back();
    ASSERT_EQ(nntp_group("modern.group"), result::ok);
    EXPECT_TRUE(g_settings.xover_mode);
    ASSERT_EQ(build_article_list(0), 0);
    fetch_summary_range(0, 0, false);
    ASSERT_EQ(article_count(), 3);
    // Indexes start at 0 and article numbers at 1, so entry 2 is article 3.
    EXPECT_EQ(g_articles.entries[2].subject, "Subject 3");
    EXPECT_EQ(g_articles.entries[2].from, "p3@example.com");
    EXPECT_EQ(nntp_quit(), result::ok);
    const auto got = server.received();
    // XOVER refused once (the first request of the connection), then never asked again.
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& l) { return l.rfind("XOVER", 0) == 0; }),
              1);
    // The whole line is compared, so a bare OVER is not counted: one range request must serve all
    // three articles.
    EXPECT_EQ(std::count(got.begin(), got.end(), "OVER 1-3"), 1);
    EXPECT_TRUE(std::none_of(got.begin(), got.end(),
                             [](const std::string& l) { return l.rfind("HEAD", 0) == 0; }));
}

}  // namespace
}  // namespace qavel
