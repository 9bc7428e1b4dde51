// Searching the list: subjects and senders as the list holds them, texts as extracted, in both
// directions, with the interrupt key.
#include "article/article_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../screen/screen_capture.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "screen/interrupt.h"

namespace qavel {
namespace {

// Builds a list entry from just the fields a search looks at; the rest keep their defaults.
article_entry entry(int number, const char* from, const char* subject, uint16_t flags = 0) {
    article_entry e;
    e.number = number;
    e.from = from;
    e.subject = subject;
    e.flags = flags;
    return e;
}

// A function-local static lets the plain function fake_fetch record its calls where the tests can
// read them. SetUp clears it, as it outlives each test.
std::vector<int>& fetched() {
    static std::vector<int> f;
    return f;
}
// Compared with a list index in fake_fetch but with an article number in fake_extract, so index 4
// and number 13 are both valid settings. The -1 from SetUp matches neither.
int& interrupt_at() {
    static int i = -1;
    return i;
}

int fake_fetch(int group, int index) {
    EXPECT_EQ(group, -1) << "a search records nothing in the mark-file";
    fetched().push_back(index);
    article_entry& e = g_articles.entries[static_cast<size_t>(index)];
    // Marking the entry read as well as fetched gives the interrupt test a change of flags that
    // the search has to undo.
    e.flags = static_cast<uint16_t>((e.flags & ~k_article_unfetched) | k_article_read);
    e.subject = "abc fetched";
    if (index == interrupt_at())
        interrupted = 1;
    return 0;
}

std::map<int, std::string>& bodies() {
    static std::map<int, std::string> b;
    return b;
}
// An article without a body fails with 1, which stands for one that cannot be extracted. The
// interrupt is raised before the lookup, so it does not depend on a body being there.
int fake_extract(int number, const std::string& file) {
    if (number == interrupt_at())
        interrupted = 1;
    auto it = bodies().find(number);
    if (it == bodies().end())
        return 1;
    file_ptr out = temp_file_create(file);
    std::fputs(it->second.c_str(), out.get());
    return 0;
}

class article_search : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/qavel-search-XXXXXX";
        dir_ = ::mkdtemp(name);
        g_settings.japanese_mode = false;
        g_settings.tmp_dir = dir_;
        temp_file_table_reset();
        fetched().clear();
        interrupt_at() = -1;
        // Indexes 0 to 4 hold articles 10 to 14. Cursors in the tests are indexes, while bodies
        // are keyed by number.
        article_list_assign({
            entry(10, "a@example.org", "first"),
            entry(11, "abcuser@example.org", "other"),
            entry(12, "b@example.org", "ABC but gone", k_article_gone),
            entry(13, "c@example.org", "Re: news about ABC"),
            entry(14, "", "", k_article_unfetched),
        });
    }
    void TearDown() override {
        // Catches an error still on the screen in tests that do not end with take().
        EXPECT_EQ(screen.output.find("Program error"), std::string::npos) << screen.output;
        temp_file_remove_all();
        std::filesystem::remove_all(dir_);
        article_list_reset();
    }
    int summaries(int direction, const std::string& pattern, int& cursor) {
        // The leading ^U wipes the pattern the prompt offers from the search before; without it
        // the new text would be added to the old.
        screen.type("\x15" + pattern + "\r");
        return search_summaries(direction, article_count(), cursor, fake_fetch);
    }

    // The screen so far, which must not hold a program error.
    std::string take() {
        std::string shown = screen.take();
        EXPECT_EQ(shown.find("Program error"), std::string::npos) << shown;
        return shown;
    }

    test::screen_capture screen;
    std::string dir_;
};

TEST_F(article_search, summaries_match_sender_or_subject_without_case) {
    struct row {
        int direction;
        int from;
        const char* pattern;
        int result;
        int cursor;
        const char* note;
    };
    // The order of the rows matters. The third fetches entry 4 and gives it a subject with abc,
    // yet the fourth, starting on 4, fails: a search begins beside the cursor, not on it.
    const row rows[] = {
        {k_search_forward, 0, "abc", 0, 1, "the sender address"},
        {k_search_forward, 1, "abc", 0, 3, "ABC in a subject; the gone entry never matches"},
        {k_search_forward, 3, "ABC", 0, 4, "the unfetched entry is fetched first"},
        {k_search_forward, 4, "abc", 1, 4, "nothing after the last: the cursor stays"},
        {k_search_backward, 4, "abc", 0, 3, "backward from the entry before the cursor"},
        {k_search_backward, 1, "abc", 1, 1, "nothing before"},
        {k_search_forward, 0, "example.ORG", 0, 1, "any byte position"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        int cursor = r.from;
        EXPECT_EQ(summaries(r.direction, r.pattern, cursor), r.result);
        EXPECT_EQ(cursor, r.cursor);
        const std::string shown = take();
        EXPECT_NE(shown.find(r.result == 0 ? "Search succeed." : "Search failed."), std::string::npos);
    }
    EXPECT_EQ(fetched(), std::vector<int>{4}) << "fetched once, when first examined";
}

TEST_F(article_search, the_prompt_offers_the_last_pattern_and_an_empty_one_aborts) {
    int cursor = 0;
    EXPECT_EQ(summaries(k_search_forward, "abc", cursor), 0);
    take();
    screen.type("\r");  // the last pattern again
    EXPECT_EQ(search_summaries(k_search_forward, article_count(), cursor, fake_fetch), 0);
    EXPECT_EQ(cursor, 3);
    take();
    // Here ^U and Return leave the prompt empty, unlike the lone Return above, which accepts the
    // offered pattern.
    EXPECT_EQ(summaries(k_search_forward, "", cursor), 1);
    EXPECT_NE(screen.output.find("Search aborted."), std::string::npos);
    EXPECT_EQ(cursor, 3);
}

TEST_F(article_search, interrupting_stops_on_the_entry_examined_with_its_flags_back) {
    // An index: entry 4 is the unfetched one, and as nothing matches "nowhere" the scan gets that
    // far.
    interrupt_at() = 4;
    int cursor = 0;
    EXPECT_EQ(summaries(k_search_forward, "nowhere", cursor), 1);
    EXPECT_EQ(cursor, 4);
    EXPECT_NE(take().find("Aborted."), std::string::npos);
    EXPECT_EQ(g_articles.entries[4].flags, k_article_unfetched);

    // An article number this time, found at index 3. The scan from 0 passes 11, which has no body,
    // and 12, which is gone.
    interrupt_at() = 13;
    bodies()[13] = "Subject: x\n\nnothing\n";
    cursor = 0;
    screen.type("\x15nowhere\r");
    EXPECT_EQ(search_texts(k_search_forward, article_count(), cursor, fake_extract), 1);
    EXPECT_EQ(cursor, 3);
    EXPECT_FALSE(interrupted) << "the key is ignored again after the scan";
}

TEST_F(article_search, texts_are_searched_line_by_line_in_euc) {
    // 日本語 in JIS in the body of 13, in EUC in the pattern typed.
    bodies()[10] = "Subject: plain\n\nnothing here\n";
    bodies()[13] = "Subject: x\n\n\x1b$BF|K\\8l\x1b(B\n";
    int cursor = 0;
    // JIS and EUC codes differ in the high bit, so F and | (46 7c) become c6 fc. The typed bytes
    // are the first two characters and match only once the body is converted.
    screen.type("\x15\xc6\xfc\xcb\xdc\r");
    EXPECT_EQ(search_texts(k_search_forward, article_count(), cursor, fake_extract), 0);
    EXPECT_EQ(cursor, 3) << "11 cannot be extracted, 12 is gone";
    // Upper case finds "nothing here" in article 10, so texts ignore case too.
    screen.type("\x15NOTHING\r");
    cursor = 3;
    EXPECT_EQ(search_texts(k_search_backward, article_count(), cursor, fake_extract), 0);
    EXPECT_EQ(cursor, 0);
    // Has to run before TearDown, which would delete a forgotten extract and hide it.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace qavel
