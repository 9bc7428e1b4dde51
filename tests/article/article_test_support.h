// What the article tests share: a clean start, and a news server whose overview lines and
// headers come from one table, every request counted.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/result.h"
#include "app/settings.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "article/kill_list.h"
#include "net/header_extract.h"
#include "net/nntp.h"
#include "news/news_state.h"
#include "screen/terminal.h"

namespace qavel {

// Settings and every state the article list touches back to their defaults; English texts
// and EUC on a screen of the default size.
inline void article_test_reset() {
    settings_reset();
    app_state_reset();
    news_state_reset();
    article_list_reset();
    article_links_reset();
    kill_list_reset();
    g_screen = screen_geometry{};
    // These lines come after settings_reset(), which would otherwise put the defaults back over
    // them.
    g_settings.japanese_mode = false;
    g_settings.print_code = kanji_code::euc;
    g_settings.default_code = kanji_code::euc;
}

struct fake_news_server {
    struct article {
        std::string subject, from, message_id = {}, references = {};
        std::string head_subject = {};  // when HEAD gives another form (a folded header)
    };
    // Ordered by number, so overview lines go out ascending. A number with no entry is an article
    // the server lacks: HEAD answers no_such, and XOVER passes over it.
    std::map<int, article> articles;
    // Affects XOVER alone; HEAD keeps answering, which lets a test follow the fallback to headers.
    bool overview_refused = false;
    int head_requests = 0;
    std::vector<std::pair<int, int>> xover_ranges;

    // A number already present is replaced. head_subject stays empty here, so HEAD and the
    // overview give the same subject; a test that needs them to differ fills the map itself.
    void add(int number, std::string subject, std::string from, std::string id = "",
             std::string references = "") {
        articles[number] = {std::move(subject), std::move(from), std::move(id),
                            std::move(references), ""};
    }
    // Fields are told apart by tabs alone: an empty message_id or references still leaves its tab,
    // so the later fields keep their places, while a tab inside a subject would shift them.
    std::string overview_line(int number, const article& a) const {
        return std::to_string(number) + "\t" + a.subject + "\t" + a.from +
               "\tMon, 21 Dec 2026 10:00:00 +0000\t" + a.message_id + "\t" + a.references +
               "\t300\t4";
    }
};

// The two fakes below are free functions and reach the server through this pointer without a null
// check, so they may run only between SetUp and TearDown.
inline fake_news_server* g_fake_news = nullptr;

inline result fake_news_head(int number, std::span<header_field> table, int) {
    // Counted before the lookup, so a request for a missing article counts too.
    ++g_fake_news->head_requests;
    auto it = g_fake_news->articles.find(number);
    if (it == g_fake_news->articles.end())
        return result::no_such;
    const fake_news_server::article& a = it->second;
    for (header_field& f : table) {
        const std::string name = f.name;
        // Cleared first, so a header outside the four below comes back empty and not with the
        // previous article's text.
        f.value->clear();
        if (name == "Subject:")
            *f.value = a.head_subject.empty() ? a.subject : a.head_subject;
        if (name == "From:")
            *f.value = a.from;
        if (name == "Message-ID:")
            *f.value = a.message_id;
        if (name == "References:")
            *f.value = a.references;
    }
    return result::ok;
}

inline result fake_news_xover(const overview_consumer& consumer, int first, int last) {
    // Recorded even when the request is then refused.
    g_fake_news->xover_ranges.emplace_back(first, last);
    if (g_fake_news->overview_refused)
        return result::unexpected_reply;
    for (const auto& [number, a] : g_fake_news->articles) {
        // Both ends are included: 17 to 40 gives up to 24 lines. A range without articles is still
        // ok, with no lines.
        if (number >= first && number <= last)
            consumer(g_fake_news->overview_line(number, a));
    }
    return result::ok;
}

}  // namespace qavel

namespace qavel {

// A test over the fake server, with the screen output dropped.
class fake_news_test : public testing::Test {
  protected:
    // A test may call this again to start over midway; server_ keeps its articles and counts when
    // it does.
    void SetUp() override {
        article_test_reset();
        terminal_set_sink([](std::string_view) {});
        g_fake_news = &server_;
        article_set_service({fake_news_head, fake_news_xover, nullptr});
    }
    void TearDown() override {
        terminal_set_sink(nullptr);
        g_fake_news = nullptr;
        article_test_reset();
    }
    // Returns the index that serves both g_news.groups and g_news.marks. The two run in parallel,
    // so each group gets its own entry of marks, empty at first: nothing read.
    int add_group(const char* name, int first, int last) {
        g_news.groups.push_back(news_group{name, first, last, k_posting_allowed});
        g_news.marks.emplace_back();
        return static_cast<int>(g_news.groups.size()) - 1;
    }

    fake_news_server server_;
};

}  // namespace qavel
