// The article list's links to the news service and to the modes that show the list.
#include "article/article_links.h"

#include <utility>

#include "app/app_state.h"
#include "article/kill_list.h"
#include "article/thread_sort.h"

namespace qavel {

namespace {

// An empty member means the default behaviour, so a fresh value of this struct is the unwired
// state.
struct links {
    article_service service;
    kill_matcher kill = nullptr;
    thread_sorter sorter = nullptr;
    mark_column_drawer drawer = nullptr;
    lost_check lost = nullptr;
};

links g_links;

}  // namespace

void article_set_service(article_service service) { g_links.service = std::move(service); }

result article_head_fields(int number, std::span<header_field> table, int flags) {
    // Each service member is tested by itself: a service that sets only this one still sends
    // overview and article requests to the nntp_* operations.
    if (g_links.service.head_fields) {
        return g_links.service.head_fields(number, table, flags);
    }
    return nntp_head_fields(number, table, flags);
}

result article_xover(const overview_consumer& consumer, int first, int last) {
    if (g_links.service.xover) {
        return g_links.service.xover(consumer, first, last);
    }
    return nntp_xover(consumer, first, last);
}

result article_fetch(const std::string& article, std::FILE* output) {
    if (g_links.service.article) {
        return g_links.service.article(article, output);
    }
    return nntp_article(article, output);
}

bool article_service_lost() {
    // The order matters: an installed check answers first, then a set head_fields stands for a
    // substituted service that is never lost. Only after both does the real stream count, and only
    // in the network state.
    if (g_links.lost) {
        return g_links.lost();
    }
    if (g_links.service.head_fields) {
        return false;
    }
    return g_app.news_state == service_state::network && !g_news_service.stream.is_open();
}

void article_set_lost_check(lost_check check) { g_links.lost = check; }

void article_set_kill_matcher(kill_matcher matcher) { g_links.kill = matcher; }

bool article_kill_matches(int kind, std::string_view raw) {
    return g_links.kill ? g_links.kill(kind, raw) : kill_list_matches(kind, raw);
}

void article_set_thread_sorter(thread_sorter sorter) { g_links.sorter = sorter; }

// The count goes through by reference, so the sorter can lower it; build_article_list then cuts
// its entries to that number.
int article_thread_sort(int group, int& count, bool thread, bool only_unread,
                        summary_fetcher fetcher, range_marker marker) {
    if (g_links.sorter == nullptr) {
        return thread_sort(group, count, thread, only_unread, fetcher, marker);
    }
    return g_links.sorter(group, count, thread, only_unread, fetcher, marker);
}

void article_set_mark_column_drawer(mark_column_drawer drawer) { g_links.drawer = drawer; }

// Null when no drawer is set; handing that back to the setter restores the state without one.
mark_column_drawer article_mark_column_drawer() { return g_links.drawer; }

// Without a drawer this does nothing, so marks can be toggled while no list is on screen.
void article_draw_mark_column(int top, int index) {
    if (g_links.drawer) {
        g_links.drawer(top, index);
    }
}

// Assigning a fresh struct also destroys the installed service's function objects and whatever
// they captured.
void article_links_reset() { g_links = links{}; }

}  // namespace qavel
