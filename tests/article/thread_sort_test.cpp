// Tests of the thread sort: subject threads, reference threads and date order worked out by
// hand, the tail that is sorted and its question, and the fetching the sort does.
#include "article/thread_sort.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "article/article_list.h"
#include "article_test_support.h"
#include "news/news_state.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

struct row {
    int number;
    const char* subject;
    const char* message_id = "";
    const char* parent = "";
    uint16_t flags = 0;
    int16_t day = 0;
    int16_t month = 0;
    int16_t year = 0;
};

struct shown {
    int number;
    std::string subject;
    bool operator==(const shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const shown& s) {
    return out << s.number << " [" << s.subject << "]";
}

std::vector<article_entry> entries_of(const std::vector<row>& rows) {
    std::vector<article_entry> entries;
    for (const row& r : rows) {
        article_entry e;
        e.number = r.number;
        e.subject = r.subject;
        e.flags = r.flags;
        e.year = r.year;
        e.month = r.month;
        e.day = r.day;
        entries.push_back(e);
    }
    return entries;
}

std::vector<article_reference> references_of(const std::vector<row>& rows) {
    std::vector<article_reference> refs;
    for (const row& r : rows)
        refs.push_back({r.message_id, r.parent});
    return refs;
}

std::vector<shown> shown_of(const std::vector<article_entry>& entries) {
    std::vector<shown> out;
    for (const article_entry& e : entries)
        out.push_back({e.number, e.subject});
    return out;
}

constexpr uint16_t k_gone = k_article_gone;

struct order_case {
    const char* note;
    std::vector<row> rows;
    int first;
    std::vector<shown> expected;
};

TEST(thread_sort, subject_threads) {
    const std::vector<order_case> cases = {
        // Replies follow their root with " | " for "Re:"; a reply whose root is not in the
        // range is a root itself, and the replies to the same text follow it with " ||".
        {"six articles",
         {{1, "foo"}, {2, "Re: foo"}, {3, "bar"}, {4, "Re: foo"}, {5, "Re: baz"}, {6, "Re: baz"}},
         0,
         {{1, "foo"}, {2, " |  foo"}, {4, " |  foo"}, {3, "bar"}, {5, "Re: baz"}, {6, " || baz"}}},
        // "Re:" in any case, with or without its blank; a reply before its root in the list.
        {"case and blank",
         {{1, "RE: foo"}, {2, "foo"}, {3, "re:foo"}, {4, "Re:  foo"}},
         0,
         {{2, "foo"}, {1, " |  foo"}, {3, " | foo"}, {4, "Re:  foo"}}},
        // Replies to a reply are not replies to the root.
        {"re re", {{1, "foo"}, {2, "Re: Re: foo"}}, 0, {{1, "foo"}, {2, "Re: Re: foo"}}},
        // Roots without a thread of their own go among the others by number.
        {"orphans by number",
         {{1, "Re: x"}, {2, "a"}, {3, "Re: y"}, {4, "b"}, {5, "Re: y"}},
         0,
         {{1, "Re: x"}, {2, "a"}, {3, "Re: y"}, {5, " || y"}, {4, "b"}}},
        // Gone entries leave; the entries before the range stay as they were.
        {"gone and head",
         {{1, "Re: a"}, {2, "a"}, {3, "Re: a", "", "", k_gone}, {4, "Re: a"}},
         1,
         {{1, "Re: a"}, {2, "a"}, {4, " |  a"}}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<article_entry> entries = entries_of(c.rows);
        sort_by_subject(entries, c.first);
        EXPECT_EQ(shown_of(entries), c.expected);
    }
}

TEST(thread_sort, reference_threads) {
    const std::vector<order_case> cases = {
        // The test server's thread group: a reply to a reply goes one level deeper, and
        // siblings keep their list order.
        {"two threads",
         {{1, "Thread one", "<t1>"},
          {2, "Re: Thread one", "<t2>", "<t1>"},
          {3, "Thread two", "<t3>"},
          {4, "Re: Thread one", "<t4>", "<t2>"},
          {5, "Re: Thread two", "<t5>", "<t3>"},
          {6, "Re: Thread one", "<t6>", "<t1>"}},
         0,
         {{1, "Thread one"},
          {2, "  |  Thread one"},
          {4, "  ||  Thread one"},
          {6, "  |  Thread one"},
          {3, "Thread two"},
          {5, "  |  Thread two"}}},
        // A parent that is not in the range makes a root; an entry without a Message-ID
        // keeps its place among the roots; a reply listed before its parent goes under it.
        {"missing parents",
         {{1, "Re: lost", "<a>", "<expired>"},
          {2, "Re: b", "<c>", "<b>"},
          {3, "no id"},
          {4, "b", "<b>"},
          {5, "changed", "<d>", "<c>"}},
         0,
         {{1, "Re: lost"}, {3, "no id"}, {4, "b"}, {2, "  |  b"}, {5, "  || changed"}}},
        // Articles that name each other as parents stay in the list, after the others;
        // one that names itself is a root. Gone entries leave.
        {"circles",
         {{1, "x", "<x>", "<y>"},
          {2, "Re: x", "<y>", "<x>"},
          {3, "self", "<s>", "<s>"},
          {4, "Re: x", "<g>", "<x>", k_gone}},
         0,
         {{3, "self"}, {1, "x"}, {2, "  |  x"}}},
        // Entries before the range keep their place and their subject.
        {"head",
         {{1, "Re: r", "<q>", "<r>"}, {2, "r", "<r>"}, {3, "Re: r", "<s>", "<r>"}},
         1,
         {{1, "Re: r"}, {2, "r"}, {3, "  |  r"}}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.note);
        std::vector<article_entry> entries = entries_of(c.rows);
        const std::vector<article_reference> refs = references_of(c.rows);
        sort_by_references(entries, &refs, c.first);
        EXPECT_EQ(shown_of(entries), c.expected);
    }
    // Without the message list nothing moves; only the gone entries leave.
    std::vector<article_entry> entries =
        entries_of({{1, "Re: a"}, {2, "a", "", "", k_gone}, {3, "a"}});
    sort_by_references(entries, nullptr, 0);
    EXPECT_EQ(shown_of(entries), (std::vector<shown>{{1, "Re: a"}, {3, "a"}}));
}

TEST(thread_sort, reply_flag_and_a_chain_as_long_as_the_list) {
    // Each article answers the one before: the indent stops growing, nothing is lost, and
    // the subject keeps its place in the 127 columns.
    std::vector<row> rows;
    std::vector<std::string> ids(k_article_list_max), parents(k_article_list_max);
    for (int i = 0; i < k_article_list_max; ++i) {
        ids[i] = "<" + std::to_string(i) + ">";
        parents[i] = i == 0 ? "" : "<" + std::to_string(i - 1) + ">";
        rows.push_back({i + 1, i == 0 ? "chain" : "Re: chain", ids[i].c_str(), parents[i].c_str()});
    }
    std::vector<article_entry> entries = entries_of(rows);
    const std::vector<article_reference> refs = references_of(rows);
    sort_by_references(entries, &refs, 0);
    ASSERT_EQ(entries.size(), static_cast<size_t>(k_article_list_max));
    for (int i = 0; i < k_article_list_max; ++i) {
        ASSERT_EQ(entries[i].number, i + 1);
    }
    EXPECT_EQ(entries[0].subject, "chain");
    EXPECT_FALSE(entries[0].has(k_article_thread_reply));
    EXPECT_EQ(entries[2].subject, "  ||  chain");
    EXPECT_TRUE(entries[2].has(k_article_thread_reply));
    const std::string deepest = "  " + std::string(20, '|') + "  chain";
    EXPECT_EQ(entries[20].subject, deepest);
    EXPECT_EQ(entries[1000].subject, deepest);

    // A long subject is cut so that prefix and subject stay within 127 columns.
    std::vector<article_entry> pair = entries_of({{1, "a", "<a>"}, {2, "", "<b>", "<a>"}});
    pair[1].subject = std::string(127, 'x');
    const std::vector<article_reference> pair_refs = {{"<a>", ""}, {"<b>", "<a>"}};
    sort_by_references(pair, &pair_refs, 0);
    EXPECT_EQ(pair[1].subject, "  | " + std::string(123, 'x'));
    EXPECT_FALSE(pair[1].has(k_article_thread_reply));  // not a "Re:" subject
}

TEST(thread_sort, date_order) {
    // By day, then number; entries without a date first; gone entries leave.
    std::vector<article_entry> entries = entries_of({
        {1, "a", "", "", 0, 21, 12, 2026},
        {2, "b", "", "", 0, 20, 12, 2026},
        {3, "c", "", "", k_gone, 1, 1, 1990},
        {4, "d", "", "", 0, 20, 12, 2026},
        {5, "e"},
        {6, "f", "", "", 0, 1, 1, 2027},
        {7, "g", "", "", 0, 31, 12, 2026},
    });
    sort_by_date(entries, 1);
    EXPECT_EQ(shown_of(entries),
              (std::vector<shown>{{1, "a"}, {5, "e"}, {2, "b"}, {4, "d"}, {7, "g"}, {6, "f"}}));
}

// The driver over the article list: which tail it fetches and sorts, and its question.
std::string g_screen_bytes;
std::string g_keys;
size_t g_key_pos = 0;
std::set<int> g_fetched;

void capture(std::string_view bytes) { g_screen_bytes.append(bytes); }
int next_key() {
    return g_key_pos < g_keys.size() ? static_cast<unsigned char>(g_keys[g_key_pos++]) : '\r';
}

// Even articles are roots "t<n>"; an odd one answers the root three before it.
int fake_fetcher(int, int index) {
    article_entry& e = g_articles.entries[index];
    g_fetched.insert(e.number);
    e.flags = static_cast<uint16_t>(e.flags & ~k_article_unfetched);
    e.subject =
        e.number % 2 == 0 ? "t" + std::to_string(e.number) : "Re: t" + std::to_string(e.number - 3);
    return 0;
}

class thread_sort_driver : public testing::Test {
  protected:
    void SetUp() override {
        article_test_reset();
        line_editor_reset();
        g_screen_bytes.clear();
        g_fetched.clear();
        terminal_set_sink(capture);
        key_reader_reset();
        key_set_input(next_key);
    }
    void TearDown() override {
        terminal_set_sink(nullptr);
        key_reader_reset();
        article_test_reset();
    }
    // count articles numbered from 1 (odd ones answer the even one before); the first
    // `read` of them read.
    void install(int count, int read) {
        std::vector<article_entry> entries(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            entries[i].number = i + 1;
            entries[i].flags = k_article_unfetched | (i < read ? k_article_read : 0);
        }
        article_list_assign(std::move(entries));
        g_articles.fetcher = fake_fetcher;
    }
    int sort(const std::string& keys) {
        g_keys = keys;
        g_key_pos = 0;
        int count = article_count();
        int r = thread_sort(-1, count, true, false, fake_fetcher, nullptr);
        EXPECT_EQ(count, article_count());
        return r;
    }
    // The first sorted index: where the fetched articles begin.
    int sorted_from() const { return g_fetched.empty() ? -1 : *g_fetched.begin() - 1; }
    bool asked() const {
        return g_screen_bytes.find("Input how many articles sort:") != std::string::npos;
    }
};

TEST_F(thread_sort_driver, sorts_from_the_first_unread_or_the_last_screen) {
    struct tail_case {
        const char* note;
        int read;
        int expected_start;
    };
    // 500 articles on a 24-row screen.
    const tail_case cases[] = {
        {"first unread well before the last screen", 450, 450},
        {"first unread within the last screen", 490, 500 - 24},
        {"all read", 500, 500 - 24},
    };
    for (const tail_case& c : cases) {
        SCOPED_TRACE(c.note);
        install(500, c.read);
        g_fetched.clear();
        g_screen_bytes.clear();
        EXPECT_EQ(sort(""), 0);
        EXPECT_FALSE(asked());
        EXPECT_EQ(sorted_from(), c.expected_start);
        EXPECT_EQ(g_fetched.size(), static_cast<size_t>(500 - c.expected_start));
        EXPECT_TRUE(g_articles.entries[0].has(k_article_unfetched));  // before it: untouched
        EXPECT_NE(g_screen_bytes.find("Sorting."), std::string::npos);
    }
    // The sorted tail from 450 is threaded: 453 under t450, then 451 (its root t448 is
    // outside the range) before the next root.
    install(500, 449);
    g_fetched.clear();
    EXPECT_EQ(sort(""), 0);
    EXPECT_EQ(shown_of({g_articles.entries.begin() + 448, g_articles.entries.begin() + 453}),
              (std::vector<shown>{
                  {449, ""}, {450, "t450"}, {453, " |  t450"}, {451, "Re: t448"}, {452, "t452"}}));
}

TEST_F(thread_sort_driver, asks_how_many_when_the_tail_is_long) {
    struct answer_case {
        const char* note;
        const char* keys;
        int result;
        int expected_start;  // -1: nothing fetched
    };
    // The answer starts as max_thread_number (100); ^U empties it.
    const answer_case cases[] = {
        {"accepted as offered", "\r", 0, 400},
        {"fewer",
         "\x15"
         "30\r",
         0, 470},
        {"more than the list",
         "\x15"
         "9999\r",
         0, 0},
        {"empty leaves the group", "\x15\r", -1, -1},
        {"zero sorts nothing",
         "\x15"
         "0\r",
         1, -1},
        {"not a number sorts nothing", "\x15x\r", 1, -1},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.note);
        install(500, 0);
        g_fetched.clear();
        g_screen_bytes.clear();
        EXPECT_EQ(sort(c.keys), c.result);
        EXPECT_TRUE(asked());
        EXPECT_EQ(sorted_from(), c.expected_start);
        if (c.expected_start < 0) {
            EXPECT_EQ(g_articles.entries[1].subject, "");  // no order, no prefix
        }
    }
    EXPECT_NE(g_screen_bytes.find("100"), std::string::npos);
    // A list at the cap, sorted whole without a question when the limit allows it.
    g_settings.max_thread_number = k_article_list_max;
    install(k_article_list_max, 0);
    g_fetched.clear();
    g_screen_bytes.clear();
    EXPECT_EQ(sort(""), 0);
    EXPECT_FALSE(asked());
    EXPECT_EQ(g_fetched.size(), static_cast<size_t>(k_article_list_max));
    EXPECT_EQ(
        shown_of({g_articles.entries.begin(), g_articles.entries.begin() + 5}),
        (std::vector<shown>{{1, "Re: t-2"}, {2, "t2"}, {5, " |  t2"}, {3, "Re: t0"}, {4, "t4"}}));
    EXPECT_EQ(g_articles.entries.back().subject, "t1024");
}

TEST_F(thread_sort_driver, nothing_when_threads_are_off_or_the_list_is_empty) {
    install(10, 0);
    int count = article_count();
    EXPECT_EQ(thread_sort(-1, count, false, false, fake_fetcher, nullptr), 1);
    EXPECT_TRUE(g_fetched.empty());
    install(0, 0);
    count = 0;
    EXPECT_EQ(thread_sort(-1, count, true, false, fake_fetcher, nullptr), 1);
}

TEST_F(thread_sort_driver, mail_lists_sort_without_fetching) {
    // A folder's list comes complete: no fetcher, the message list filled by the loader.
    std::vector<row> rows = {
        {1, "Re: a", "<2>", "<1>"}, {2, "a", "<1>"}, {3, "Re: a", "<3>", "<2>"}};
    article_list_assign(entries_of(rows));
    g_articles.references = references_of(rows);
    g_articles.has_references = true;
    g_settings.sort_rule = k_sort_references;
    int count = article_count();
    EXPECT_EQ(thread_sort(-1, count, true, false, nullptr, nullptr), 0);
    EXPECT_EQ(shown_of(g_articles.entries),
              (std::vector<shown>{{2, "a"}, {1, "  |  a"}, {3, "  ||  a"}}));
    EXPECT_FALSE(g_articles.has_references);  // the message list served the sort only
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

class thread_sort_news : public fake_news_test {
  protected:
    void SetUp() override {
        fake_news_test::SetUp();
        g_settings.news_thread_mode = true;
    }
    void add_article(int number, const std::string& subject, const std::string& id,
                     const std::string& references) {
        server_.add(number, subject, "poster@example.com", id, references);
    }
    // The test server's thread group.
    void thread_group() {
        add_article(1, "Thread one", "<t1@q>", "");
        add_article(2, "Re: Thread one", "<t2@q>", "<t1@q>");
        add_article(3, "Thread two", "<t3@q>", "");
        add_article(4, "Re: Thread one", "<t4@q>", "<t1@q> <t2@q>");
        add_article(5, "Re: Thread two", "<t5@q>", "<t3@q>");
        add_article(6, "Re: Thread one", "<t6@q>", "<t1@q>");
        add_group("qavel.test.threads", 1, 6);
    }
    std::vector<shown> list() const { return shown_of(g_articles.entries); }
};

TEST_F(thread_sort_news, mask_and_reference_threads_fetch_by_one_overview) {
    thread_group();
    g_settings.sort_rule = k_sort_references;
    g_settings.news_article_mask = true;
    g_news.marks[0].marks.add(3, 3);
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(server_.head_requests, 0);
    EXPECT_EQ(server_.xover_ranges, (std::vector<std::pair<int, int>>{{1, 6}}));
    // 3 is read and hidden; its reply keeps its place in the thread.
    EXPECT_EQ(list(), (std::vector<shown>{{1, "Thread one"},
                                          {2, "  |  Thread one"},
                                          {4, "  ||  Thread one"},
                                          {6, "  |  Thread one"},
                                          {5, "  |  Thread two"}}));
}

TEST_F(thread_sort_news, a_refused_overview_still_sorts_from_the_headers) {
    thread_group();
    server_.overview_refused = true;
    g_settings.sort_rule = k_sort_subject;
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(server_.head_requests, 6);
    EXPECT_EQ(list(), (std::vector<shown>{{1, "Thread one"},
                                          {2, " |  Thread one"},
                                          {4, " |  Thread one"},
                                          {6, " |  Thread one"},
                                          {3, "Thread two"},
                                          {5, " |  Thread two"}}));
}

TEST_F(thread_sort_news, the_rest_of_the_list_is_filled_around_the_sorted_tail) {
    // 40 articles, 30 read: on a 24-row screen the sort takes 17-40; filling the list for
    // the screen afterwards asks only for 1-16 and leaves the threads as they are.
    for (int n = 1; n <= 40; ++n) {
        add_article(n, n % 2 ? "Re: s" + std::to_string(n - 1) : "s" + std::to_string(n),
                    "<" + std::to_string(n) + "@q>", "");
    }
    add_group("fj.many", 1, 40);
    g_news.marks[0].marks.add(1, 30);
    ASSERT_EQ(build_article_list(0), 0);
    fetch_summary_range(0, 0, false);
    EXPECT_EQ(server_.xover_ranges, (std::vector<std::pair<int, int>>{{17, 40}, {1, 16}}));
    EXPECT_EQ(g_articles.entries[15].subject, "s16");
    EXPECT_EQ(g_articles.entries[16].subject, "Re: s16");  // its root is not in the range
    EXPECT_EQ(g_articles.entries[17].subject, "s18");
    EXPECT_EQ(g_articles.entries[18].subject, " |  s18");
    EXPECT_EQ(server_.head_requests, 0);
}

}  // namespace
}  // namespace qavel
