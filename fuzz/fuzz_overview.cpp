// Fuzz target: the article list filled from an overview reply made of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "article/article_select.h"
#include "kanji_test_support.h"
#include "app/settings.h"
#include "article/article_list.h"
#include "mime/mime_words.h"
#include "news/news_state.h"
#include "screen/message.h"

namespace {

using namespace qavel;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void discard(message_kind, std::string_view) {}
void no_sleep(int) {}

std::string_view g_reply;

result no_head(int, std::span<header_field>, int) { return result::no_such; }

// As the client does: every line goes to the consumer, and one it rejects fails the reply.
result reply_xover(const overview_consumer& consumer, int, int) {
    result r = result::ok;
    std::string_view rest = g_reply;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (consumer(line) != 0)
            r = result::unexpected_reply;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    settings_reset();
    app_state_reset();
    news_state_reset();
    article_list_reset();
    article_links_reset();
    message_set_sink(discard);
    message_set_sleep(no_sleep);
    settings_set_mime_converters(mime_read_convert, mime_send_convert);
    settings_repoint_mime();
    g_settings.news_thread_mode = false;
    g_settings.xover_mode = true;
    g_settings.news_article_mask = (data[0] & 1) != 0;
    g_settings.sort_rule = (data[0] & 2) ? 1 : 0;
    if (data[0] & 4)
        g_settings.kill_subject.push_back("spam");
    // Small ranges so that the numbers in the reply hit the list often.
    const int first = 1 + data[1] % 32;
    const int last = first + data[2] % 48 - 4;
    g_news.groups.push_back(news_group{"fj.fuzz", first, last, k_posting_allowed});
    g_news.marks.emplace_back();
    if (data[3] & 1)
        g_news.marks[0].marks.add(first, first + data[3] / 16);
    article_set_service({no_head, reply_xover, nullptr});
    g_reply = std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4);

    if (build_article_list(0) != 0)
        return 0;
    if (g_articles.has_references == false && g_settings.sort_rule == 1) {
        // The list drops its reference table once sorted; a sort in progress still has it.
        g_articles.references.resize(g_articles.entries.size());
        g_articles.has_references = true;
    }
    const std::vector<article_entry> before = g_articles.entries;
    fetch_summary_range(0, 0, false);
    check(g_articles.entries.size() == before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const article_entry& e = g_articles.entries[i];
        check(e.number == before[i].number);
        // Every entry is fetched, or left gone for the reply that did not mention it.
        check(!e.has(k_article_unfetched) || !e.has(k_article_gone));
        // (a JIS X 0212 letter is three bytes in two columns)
        check(e.subject.size() <= k_article_subject_max * 3 / 2);
        check(e.from.size() <= k_article_from_max);
        check(e.month >= 0 && e.month <= 12);
    }
    // Every row of the list, in every display code, holds nothing a terminal would act on
    // and fits the screen.
    static constexpr kanji_code k_codes[] = {kanji_code::ascii, kanji_code::jis, kanji_code::sjis,
                                             kanji_code::euc, kanji_code::utf8};
    const kanji_test::screen_rules rules;
    std::string shown;
    for (kanji_code code : k_codes) {
        g_settings.print_code = code;
        kanji_bind_print_code(&g_settings.print_code);
        for (const article_entry& e : g_articles.entries) {
            kanji_display_text(shown, article_select_row(e, data[0] / 16 % 3, 80));
            check(kanji_test::screen_fault(shown, code, rules).empty());
            check(kanji_test::screen_columns(shown, code) <= 80);
        }
    }
    for (const article_reference& r : g_articles.references) {
        check(r.message_id.size() <= k_reference_max);
        check(r.parent.size() <= k_reference_max);
    }
    for (const mark_range& r : g_news.marks[0].marks.ranges())
        check(r.first <= r.last);
    g_articles.references.clear();
    g_articles.has_references = false;
    if (g_settings.news_article_mask) {
        hide_read_articles(0);
        for (const article_entry& e : g_articles.entries)
            check(!e.has(k_article_read) && !e.has(k_article_gone));
    }
    article_list_leave(0);
    check(g_news.marks[0].unread >= 0 && g_news.marks[0].unread <= std::max(last - first + 1, 0));
    return 0;
}
