// The process-wide state of the news groups: the group table, its marks and bogus groups.
#include "news/news_state.h"

#include <algorithm>

namespace qavel {

news_state g_news;

void news_state_reset() { g_news = news_state{}; }

void news_line_order_rebuild() {
    auto& order = g_news.line_order;
    order.clear();
    for (size_t i = 0; i < g_news.marks.size(); ++i) {
        if (g_news.marks[i].line >= 0) {
            order.push_back(static_cast<int>(i));
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [](int a, int b) { return g_news.marks[a].line < g_news.marks[b].line; });
}

}  // namespace qavel
