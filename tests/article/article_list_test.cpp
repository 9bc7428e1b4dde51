// Tests of the article list: the 1024 window, overview and HEAD summaries, marking with
// Xref, the synced unread search and the multi-mark table.
#include "article/article_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "mime/mime_words.h"
#include "news/news_state.h"

namespace qavel {
namespace {

// A news server that knows a few article headers and an overview reply.
struct fake_server {
    std::map<int, std::map<std::string, std::string>> heads;
    std::vector<std::string> overview;
    bool overview_fails = false;
    bool lost = false;  // the connection is gone: every request fails
    int head_requests = 0;
    int xover_first = 0;
    int xover_last = 0;
};

fake_server* g_server = nullptr;

result fake_head(int number, std::span<header_field> table, int flags) {
    ++g_server->head_requests;
    if (g_server->lost) {
        return result::connection;
    }
    auto it = g_server->heads.find(number);
    if (it == g_server->heads.end()) {
        return result::no_such;
    }
    for (header_field& field : table) {
        if (flags & k_header_clear) {
            field.value->clear();
        }
        auto value = it->second.find(field.name);
        if (value != it->second.end()) {
            *field.value = value->second.substr(0, field.size - 1);
        }
    }
    return result::ok;
}

result fake_xover(const overview_consumer& consumer, int first, int last) {
    g_server->xover_first = first;
    g_server->xover_last = last;
    if (g_server->overview_fails) {
        return result::unexpected_reply;
    }
    result r = result::ok;
    for (const std::string& line : g_server->overview) {
        if (consumer(line) != 0) {
            r = result::unexpected_reply;  // as the client does after each rejected line
        }
    }
    return r;
}

class article_list_test : public testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        news_state_reset();
        article_list_reset();
        article_links_reset();
        g_settings.news_thread_mode = false;
        g_server = &server_;
        article_set_service({fake_head, fake_xover, nullptr});
        add_group("fj.test", 1, 3000);
        add_group("fj.other", 1, 100);
        add_group("fj.zero", 1, 100);
    }
    void TearDown() override {
        g_server = nullptr;
        article_links_reset();
        article_list_reset();
        news_state_reset();
        settings_reset();
        app_state_reset();
    }
    void add_group(const char* name, int first, int last) {
        g_news.groups.push_back(news_group{name, first, last, k_posting_allowed});
        g_news.marks.emplace_back();
    }
    // A list of the given numbers in the given order, as a sort would leave it.
    void install(std::initializer_list<std::pair<int, uint16_t>> rows) {
        std::vector<article_entry> entries;
        for (auto [number, flags] : rows) {
            article_entry e;
            e.number = number;
            e.flags = flags;
            entries.push_back(e);
        }
        article_list_assign(std::move(entries));
        g_articles.fetcher = fetch_article_summary;
    }
    std::vector<mark_range> ranges(int group) { return g_news.marks[group].marks.ranges(); }

    fake_server server_;
};

using article_list = article_list_test;

TEST_F(article_list, lists_the_newest_1024_numbers_with_their_read_marks) {
    g_news.marks[0].marks.add(1, 2000);     // reaches below the first listed number
    g_news.marks[0].marks.add(2990, 3500);  // reaches past the last number
    ASSERT_EQ(build_article_list(0), 0);
    ASSERT_EQ(article_count(), k_article_list_max);
    EXPECT_EQ(g_articles.entries.front().number, 3000 - 1023);
    EXPECT_EQ(g_articles.entries.back().number, 3000);
    for (const article_entry& e : g_articles.entries) {
        SCOPED_TRACE(e.number);
        bool read = e.number <= 2000 || e.number >= 2990;
        EXPECT_EQ(e.flags, k_article_unfetched | (read ? k_article_read : 0));
    }
    // The cap records nothing: the older numbers stay as the mark-file had them.
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 2000}, {2990, 3500}}));
    EXPECT_EQ(server_.head_requests, 0);  // summaries come later, when needed
}

TEST_F(article_list, empty_and_reversed_ranges_list_nothing) {
    g_news.groups[0] = news_group{"fj.test", 0, 0, k_posting_allowed};
    EXPECT_EQ(build_article_list(0), 1);
    EXPECT_EQ(article_count(), 0);
    g_news.groups[0] = news_group{"fj.test", 10, 9, k_posting_allowed};
    EXPECT_EQ(build_article_list(0), 1);
    EXPECT_EQ(build_article_list(99), 1);
    g_news.groups[0] = news_group{"fj.test", 5, 7, k_posting_allowed};
    EXPECT_EQ(build_article_list(0), 0);
    EXPECT_EQ(article_count(), 3);
}

TEST_F(article_list, parses_overview_lines_and_rejects_bad_ones) {
    g_news.groups[0] = news_group{"fj.test", 10, 12, k_posting_allowed};
    ASSERT_EQ(build_article_list(0), 0);
    // As while a sort by references is prepared.
    g_articles.references.resize(3);
    g_articles.has_references = true;
    struct row {
        const char* note;
        std::string line;
        int result;
    };
    const std::string good =
        "10\tHello\tTaro <taro@example.jp>\tWed, 24 Dec 1997 12:34:56 +0900\t<m10@x>\t"
        "<a@x> <b@x>\t1234\t42";
    // clang-format off
    const row rows[] = {
        {"short line", "11\tSubject only", 1},
        {"no tab after the byte count", "11\ts\tf@x\td\t<m>\t\t1234", 1},
        {"no tab after the number", "11 s\tf@x\td\t<m>\t\t1\t2", 1},
        {"number below the list", "9\ts\tf@x\td\t<m>\t\t1\t2", 1},
        {"number above the list", "13\ts\tf@x\td\t<m>\t\t1\t2", 1},
        {"number missing", "\ts\tf@x\td\t<m>\t\t1\t2", 1},
        {"number not decimal", "x11\ts\tf@x\td\t<m>\t\t1\t2", 1},
        {"number overflowing", "99999999999999999999\ts\tf@x\td\t<m>\t\t1\t2", 1},
        {"empty line", "", 1},
        {"good line", good, 0},
        {"extra fields and a huge line count", "12\ts\tf@x\t\t\t\t1\t999999\tXref: x", 0},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(parse_overview_line(0, r.line), r.result);
    }
    const article_entry& ten = g_articles.entries[0];
    EXPECT_EQ(ten.flags, 0);
    EXPECT_EQ(ten.subject, "Hello");
    EXPECT_EQ(ten.from, "taro@example.jp");
    EXPECT_EQ(ten.year, 1997);
    EXPECT_EQ(ten.month, 12);
    EXPECT_EQ(ten.day, 24);
    EXPECT_EQ(ten.lines, 42);
    EXPECT_EQ(g_articles.references[0].message_id, "<m10@x>");
    EXPECT_EQ(g_articles.references[0].parent, "<b@x>");
    // A rejected line leaves its entry unfetched, to be fetched by HEAD later.
    EXPECT_TRUE(g_articles.entries[1].has(k_article_unfetched));
    EXPECT_EQ(g_articles.entries[2].lines, 32767);
    EXPECT_FALSE(g_articles.entries[2].has(k_article_unfetched));
}

TEST_F(article_list, overview_fields_are_bounded) {
    g_news.groups[0] = news_group{"fj.test", 10, 10, k_posting_allowed};
    ASSERT_EQ(build_article_list(0), 0);
    std::string line = "10\t" + std::string(5000, 's') + "\t" + std::string(300, 'f') + "@x\t\t" +
                       std::string(400, 'm') + "\t\t1\t2";
    EXPECT_EQ(parse_overview_line(0, line), 0);
    EXPECT_EQ(g_articles.entries[0].subject.size(), 127u);
    EXPECT_EQ(g_articles.entries[0].from.size(), k_article_from_max);
}

// Plain ASCII subjects skip the header reader; every subject must come out as the reader
// and the column cut would make it, whichever reader and default code are in force.
TEST_F(article_list, overview_subjects_match_the_header_reader) {
    g_news.groups[0] = news_group{"fj.test", 10, 10, k_posting_allowed};
    ASSERT_EQ(build_article_list(0), 0);
    std::string every_printable;
    for (int c = 0x20; c < 0x7f; ++c) {
        every_printable += static_cast<char>(c);
    }
    std::vector<std::string> subjects = {
        every_printable,
        std::string(200, 'x'),
        "a = b ? c =",
        "Re: =?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?=",
        "=?UTF-8?Q?caf=C3=A9?= au lait",
        "bell\a and delete\x7f",
        "\xa4\xa2\xa4\xa4 euc",
        "\x1b$B$\"\x1b(B jis",
        "\x82\xa0 sjis",
        "\xe3\x81\x82 utf-8",
    };
    // Each byte outside printable ASCII, at every place of two eight-byte words and a tail.
    for (char bad : {'\x01', '\x1f', '\x7f', '\x80', '\xa4', '\xff'}) {
        for (size_t at = 0; at < 19; ++at) {
            std::string subject(19, 'a');
            subject[at] = bad;
            subjects.push_back(subject);
        }
    }
    const kanji_convert_function saved = read_convert_hook;
    for (kanji_convert_function hook : {kanji_to_euc, mime_read_convert}) {
        read_convert_hook = hook;
        for (kanji_code code : {kanji_code::euc, kanji_code::jis, kanji_code::sjis,
                                kanji_code::utf8, kanji_code::ascii, kanji_code::unknown}) {
            g_settings.default_code = code;
            for (const std::string& subject : subjects) {
                SCOPED_TRACE(testing::Message() << (hook == kanji_to_euc ? "kanji " : "mime ")
                                                << static_cast<int>(code) << " " << subject);
                std::string euc;
                std::string expected;
                hook(euc, subject, code);
                euc_copy_visible_columns(expected, euc, k_article_subject_columns);
                ASSERT_EQ(parse_overview_line(0, "10\t" + subject + "\tf@x\t\t\t\t1\t2"), 0);
                EXPECT_EQ(g_articles.entries[0].subject, expected);
            }
        }
    }
    read_convert_hook = saved;
}

TEST_F(article_list, overview_range_marks_missing_articles_gone) {
    g_news.groups[0] = news_group{"fj.test", 10, 13, k_posting_allowed};
    ASSERT_EQ(build_article_list(0), 0);
    server_.overview = {"10\ta\tf@x\t\t\t\t1\t1", "12\tc\tf@x\t\t\t\t1\t3",
                        "13\td\tf@x\t\t\t\t1\t4"};
    fetch_summary_range(0, 0, false);
    EXPECT_EQ(server_.xover_first, 10);
    EXPECT_EQ(server_.xover_last, 13);
    EXPECT_EQ(g_articles.entries[1].flags, k_article_gone);  // 11 expired meanwhile
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{11, 11}}));
    EXPECT_EQ(g_articles.entries[3].subject, "d");
    EXPECT_EQ(server_.head_requests, 0);
    // A kill pattern equal to the raw subject marks the article read as it is filled.
    g_settings.kill_subject = {"c"};
    ASSERT_EQ(build_article_list(0), 0);
    fetch_summary_range(0, 0, false);
    EXPECT_EQ(g_articles.entries[2].flags, k_article_read);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{11, 12}}));
}

TEST_F(article_list, failed_overview_leaves_entries_for_head) {
    g_news.groups[0] = news_group{"fj.test", 10, 12, k_posting_allowed};
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "request failed" : "a line rejected");
        ASSERT_EQ(build_article_list(0), 0);
        server_.overview_fails = fails;
        server_.overview = {"10\ta\tf@x\t\t\t\t1\t1", "99\tb\tf@x\t\t\t\t1\t1"};
        fetch_summary_range(0, 0, false);
        EXPECT_TRUE(g_articles.entries[1].has(k_article_unfetched));
        EXPECT_FALSE(g_articles.entries[1].has(k_article_gone));
        EXPECT_TRUE(ranges(0).empty());
    }
    // Without the overview, one HEAD per article, and the gone ones are recorded read.
    g_settings.xover_mode = false;
    server_.heads[10] = {{"Subject:", "a"}};
    server_.heads[12] = {{"Subject:", "c"}};
    ASSERT_EQ(build_article_list(0), 0);
    fetch_summary_range(0, 0, false);
    EXPECT_EQ(server_.head_requests, 3);
    EXPECT_TRUE(g_articles.entries[1].has(k_article_gone));
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{11, 11}}));
}

// With the connection gone (the user aborted a wait for a stalled server, or it timed out)
// nothing is known of the unfetched articles: they stay unread and unfetched, never gone, so
// the searches, the mask and the summary fetch mark nothing read; the server is not asked
// again until the connection is back.
TEST_F(article_list, a_lost_connection_marks_nothing_read) {
    g_settings.xover_mode = false;
    g_news.groups[0] = news_group{"fj.test", 1, 6, k_posting_allowed};
    g_news.marks[0].marks.add(1, 1);
    article_set_lost_check([] { return g_server->lost; });
    const std::vector<mark_range> before = ranges(0);
    server_.lost = true;
    for (bool mask : {false, true}) {
        SCOPED_TRACE(mask ? "article mask" : "no mask");
        g_settings.news_article_mask = mask;
        ASSERT_EQ(build_article_list(0), 0);
        fetch_summary_range(0, 0, false);
        const int unread = next_unread_synced(0, 0);
        EXPECT_EQ(g_articles.entries[unread].number, 2);
        EXPECT_EQ(next_unread_synced(0, article_count() - 1), article_count() - 1);
        EXPECT_EQ(previous_unread_synced(0, article_count() - 1), article_count() - 1);
        for (const article_entry& e : g_articles.entries) {
            if (e.number > 1) {
                EXPECT_TRUE(e.has(k_article_unfetched)) << e.number;
                EXPECT_FALSE(e.has(k_article_gone) || e.has(k_article_read)) << e.number;
            }
        }
        EXPECT_EQ(ranges(0), before);
        EXPECT_EQ(server_.head_requests, 0);
    }
    // Back: the summaries come, and the missing article is gone as before.
    server_.lost = false;
    g_settings.news_article_mask = false;
    server_.heads[2] = {{"Subject:", "two"}};
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(fetch_article_summary(0, 1), 0);
    EXPECT_EQ(g_articles.entries[1].subject, "two");
    EXPECT_EQ(fetch_article_summary(0, 2), -1);
    EXPECT_TRUE(g_articles.entries[2].has(k_article_gone));
}

TEST_F(article_list, head_summary_fills_fields_and_applies_kill_patterns) {
    g_news.groups[0] = news_group{"fj.test", 1, 3, k_posting_allowed};
    server_.heads[1] = {{"From:", "Hanako <hanako@example.org>"},
                        {"Subject:", "=?ISO-2022-JP?B?GyRCJEgbKEI=?="},
                        {"Date:", "24 Dec 97 03:34:56 GMT"},
                        {"Lines:", "17"}};
    server_.heads[2] = {{"From:", "spam@example.com"}, {"Subject:", "Buy now"}};
    g_settings.kill_subject = {"=?ISO-2022-JP?B?GyRCJEgbKEI=?=X"};  // one byte longer
    g_settings.kill_from = {"spam@example.com"};
    g_settings.jst_mode = false;
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(fetch_article_summary(0, 0), 0);
    EXPECT_EQ(fetch_article_summary(0, 1), 0);
    EXPECT_EQ(fetch_article_summary(0, 2), -1);
    EXPECT_EQ(fetch_article_summary(0, 3), 1);
    const article_entry& one = g_articles.entries[0];
    EXPECT_EQ(one.flags, 0);
    EXPECT_EQ(one.from, "hanako@example.org");
    EXPECT_EQ(one.lines, 17);
    EXPECT_EQ(one.year, 1997);
    EXPECT_EQ(one.day, 24);
    EXPECT_EQ(g_articles.entries[1].flags, k_article_read);
    EXPECT_EQ(g_articles.entries[2].flags, k_article_gone);
    // The callers record gone ones; the kill pattern recorded its own.
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{2, 2}}));
}

TEST_F(article_list, x_nsubject_replaces_the_subject_only_when_it_has_a_value) {
    g_news.groups[0] = news_group{"fj.test", 1, 2, k_posting_allowed};
    // A present but empty field comes from the header reader as one blank.
    server_.heads[1] = {{"Subject:", "plain one"}, {"X-Nsubject:", " "}};
    server_.heads[2] = {{"Subject:", "plain two"}, {"X-Nsubject:", "other"}};
    g_app.x_nsubj_active = true;
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(fetch_article_summary(0, 0), 0);
    EXPECT_EQ(fetch_article_summary(0, 1), 0);
    EXPECT_EQ(g_articles.entries[0].subject, "plain one");
    EXPECT_EQ(g_articles.entries[1].subject, "other");
}

// The HEAD path reads a Subject as the overview path does: the repair of lost ESC bytes is
// for X-Nsubject only, where it cannot touch ASCII or encoded words.
TEST_F(article_list, head_subjects_read_as_overview_subjects) {
    g_news.groups[0] = news_group{"fj.test", 1, 3, k_posting_allowed};
    server_.heads[1] = {{"Subject:", "Save $Billions now"}};
    server_.heads[2] = {{"Subject:", "=?ISO-2022-JP?Q?=1B$B$=22=1B(B?="}};
    server_.heads[3] = {{"Subject:", "plain"}, {"X-Nsubject:", "$B$\"(B"}};
    g_app.x_nsubj_active = true;
    read_convert_hook = mime_read_convert;
    ASSERT_EQ(build_article_list(0), 0);
    for (int index : {0, 1, 2}) {
        EXPECT_EQ(fetch_article_summary(0, index), 0);
    }
    EXPECT_EQ(g_articles.entries[0].subject, "Save $Billions now");
    EXPECT_EQ(g_articles.entries[1].subject, "\xa4\xa2");
    EXPECT_EQ(g_articles.entries[2].subject, "\xa4\xa2");
    read_convert_hook = kanji_to_euc;
}

TEST_F(article_list, marking_read_follows_xref_to_the_other_groups) {
    g_settings.cross_mark_mode = true;
    g_news.groups[0] = news_group{"fj.test", 1, 10, k_posting_allowed};
    server_.heads[5] = {{"Xref:",
                         "news.example fj.test:5 fj.other:7 no.such:9 fj.zero:0 "
                         "fj.zero:x fj.other"}};
    ASSERT_EQ(build_article_list(0), 0);
    mark_article_read(0, 4, 0);  // flag without bit 0x01: nothing
    EXPECT_TRUE(ranges(0).empty());
    mark_article_read(0, 4, 1);
    EXPECT_TRUE(g_articles.entries[4].has(k_article_read));
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{5, 5}}));
    EXPECT_EQ(ranges(1), (std::vector<mark_range>{{7, 7}}));
    EXPECT_TRUE(ranges(2).empty());
    EXPECT_EQ(g_news.marks[1].unread, 99);
    unmark_article(0, 4);
    EXPECT_FALSE(g_articles.entries[4].has(k_article_read));
    EXPECT_TRUE(ranges(0).empty());
    EXPECT_EQ(ranges(1), (std::vector<mark_range>{{7, 7}}));
    // Without cross_mark_mode the Xref header is not even asked for.
    g_settings.cross_mark_mode = false;
    server_.head_requests = 0;
    mark_article_read(0, 4, 1);
    EXPECT_EQ(server_.head_requests, 0);
    article_list_leave(0);
    EXPECT_EQ(g_news.marks[0].unread, 9);
}

TEST_F(article_list, synced_search_records_runs_of_a_threaded_list) {
    g_settings.news_thread_mode = true;
    install({{12, k_article_read},
             {13, k_article_read},
             {20, k_article_read},
             {14, k_article_read},
             {15, 0}});
    EXPECT_EQ(next_unread_synced(0, 0), 4);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{12, 14}, {20, 20}}));
}

// A server may number a group up to the largest article number. After a catch-up its marks
// reach 2147483647 too; neither the list nor the runs of read articles may step past it (the
// sanitizer build reports any signed overflow).
TEST_F(article_list, numbers_at_the_top_of_the_range) {
    constexpr int top = 2147483647;
    add_group("fj.top", top - 2000, top);
    const int group = 3;
    g_news.marks[group].marks.add(1, top - 10);
    ASSERT_EQ(build_article_list(group), 0);
    ASSERT_EQ(article_count(), k_article_list_max);
    EXPECT_EQ(g_articles.entries.back().number, top);
    EXPECT_FALSE(g_articles.entries.back().has(k_article_read));
    EXPECT_TRUE(g_articles.entries[k_article_list_max - 11].has(k_article_read));

    mark_all_read(group);  // the catch-up
    EXPECT_EQ(ranges(group), (std::vector<mark_range>{{1, top}}));
    ASSERT_EQ(build_article_list(group), 0);
    for (const article_entry& e : g_articles.entries) {
        ASSERT_TRUE(e.has(k_article_read)) << e.number;
    }

    // Runs of a threaded list that end at the top number.
    g_news.marks[group].marks.clear();
    g_settings.news_thread_mode = true;
    install({{top - 1, k_article_read},
             {top, k_article_read},
             {top - 5, k_article_read},
             {top - 4, 0}});
    EXPECT_EQ(next_unread_synced(group, 0), 3);
    EXPECT_EQ(ranges(group), (std::vector<mark_range>{{top - 5, top - 5}, {top - 1, top}}));
}

TEST_F(article_list, synced_search_passes_gone_articles) {
    server_.heads[3] = {{"Subject:", "three"}};
    install({{1, k_article_read},
             {2, k_article_unfetched},
             {3, k_article_unfetched},
             {4, k_article_read}});
    EXPECT_EQ(next_unread_synced(0, 0), 2);  // 2 is gone
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 2}}));
    EXPECT_EQ(g_articles.entries[2].subject, "three");
    // Backwards from the end: 4 read, then 3 unread.
    EXPECT_EQ(previous_unread_synced(0, 3), 2);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 2}, {4, 4}}));
    // Nothing unread ahead: the search stops at the last index, everything passed recorded.
    mark_article_read(0, 2, 1);
    EXPECT_EQ(next_unread_synced(0, 0), 3);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 4}}));
}

TEST_F(article_list, synced_search_on_an_empty_list_records_the_group) {
    g_news.groups[0] = news_group{"fj.test", 5, 40, k_posting_allowed};
    install({});
    EXPECT_EQ(next_unread_synced(0, 0), 0);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{5, 40}}));
}

TEST_F(article_list, mask_hides_read_and_gone_articles) {
    g_settings.news_article_mask = true;
    g_settings.xover_mode = false;
    g_news.groups[0] = news_group{"fj.test", 1, 4, k_posting_allowed};
    g_news.marks[0].marks.add(1, 1);
    server_.heads[2] = {{"Subject:", "two"}};
    server_.heads[4] = {{"Subject:", "four"}};
    ASSERT_EQ(build_article_list(0), 0);
    ASSERT_EQ(article_count(), 2);
    EXPECT_EQ(g_articles.entries[0].number, 2);
    EXPECT_EQ(g_articles.entries[1].subject, "four");
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 1}, {3, 3}}));
    // Everything read: the list becomes empty.
    g_news.marks[0].marks.add(1, 4);
    EXPECT_EQ(build_article_list(0), 0);
    EXPECT_EQ(article_count(), 0);
}

// The mask needs the unread summaries before the list is shown: one overview request, not a
// HEAD per unread article.
TEST_F(article_list, mask_fetches_the_overview_before_any_head) {
    g_settings.news_article_mask = true;
    g_news.groups[0] = news_group{"fj.test", 1, 200, k_posting_allowed};
    g_news.marks[0].marks.add(1, 100);
    for (int n = 101; n <= 200; ++n) {
        if (n != 150) {  // expired after the active list was read
            server_.overview.push_back(std::to_string(n) + "\ts" + std::to_string(n) +
                                       "\tf@x\t\t\t\t1\t1");
        }
    }
    ASSERT_EQ(build_article_list(0), 0);
    EXPECT_EQ(server_.head_requests, 0);
    EXPECT_EQ(server_.xover_first, 1);
    EXPECT_EQ(server_.xover_last, 200);
    ASSERT_EQ(article_count(), 99);
    EXPECT_EQ(g_articles.entries[0].subject, "s101");
    EXPECT_EQ(g_articles.entries[49].number, 151);
    EXPECT_EQ(ranges(0), (std::vector<mark_range>{{1, 100}, {150, 150}}));
}

TEST_F(article_list, navigation_is_clamped) {
    install({{1, k_article_read}, {2, 0}, {3, k_article_read}, {4, k_article_read}});
    EXPECT_EQ(next_index(3), 3);
    EXPECT_EQ(next_index(1), 2);
    EXPECT_EQ(previous_index(0), 0);
    EXPECT_EQ(next_unread_index(2), 3);
    EXPECT_EQ(next_unread_index(0), 1);
    EXPECT_EQ(previous_unread_index(3), 1);
    EXPECT_EQ(previous_unread_index(0), 0);
    install({});
    EXPECT_EQ(next_index(0), 0);
    EXPECT_EQ(next_unread_index(5), 0);
    EXPECT_EQ(previous_unread_index(5), 0);
}

// After T, t or l the cursor stays on its article. The lists are threaded as the test
// server's thread group is (1, 2, 4, 6 | 3, 5): the first entry at or above a number in list
// order is often another thread's reply.
TEST_F(article_list, the_cursor_keeps_its_article_through_a_rebuild) {
    struct row {
        const char* note;
        int number;
        int expected;
    };
    install({{1, 0}, {2, 0}, {4, k_article_gone}, {6, 0}, {3, 0}, {5, 0}});
    const row rows[] = {
        {"the same article, after replies of higher numbers", 3, 4},
        {"the first entry", 1, 0},
        {"gone: the next number up, not the next row", 4, 5},
        {"nothing higher: the last entry not gone", 7, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(index_after_rebuild(r.number), r.expected);
    }
    install({{1, 0}, {2, 0}, {6, 0}, {5, 0}});
    EXPECT_EQ(index_after_rebuild(3), 3) << "hidden by the mask: the next number up";
    install({{8, 0}, {9, k_article_gone}});
    EXPECT_EQ(index_after_rebuild(9), 0) << "a gone last entry";
    install({});
    EXPECT_EQ(index_after_rebuild(3), 0) << "an empty list";
}

TEST_F(article_list, multi_marks_keep_their_order_and_limit) {
    std::vector<std::pair<int, uint16_t>> rows;
    install({});
    for (int n = 1; n <= 40; ++n) {
        article_entry e;
        e.number = n;
        e.flags = n == 40 ? k_article_gone : 0;
        g_articles.entries.push_back(e);
    }
    toggle_multi_mark(0, 39);  // gone entries cannot be marked
    EXPECT_TRUE(g_articles.multi_marks.empty());
    for (int i = 0; i < 31; ++i) {
        toggle_multi_mark(0, i);
    }
    EXPECT_EQ(g_articles.multi_marks.size(), static_cast<size_t>(k_multi_mark_max));
    EXPECT_FALSE(g_articles.entries[30].has(k_article_multi));  // the 31st did nothing
    toggle_multi_mark(0, 5);
    EXPECT_FALSE(g_articles.entries[5].has(k_article_multi));
    EXPECT_EQ(g_articles.multi_marks[4], 4);
    EXPECT_EQ(g_articles.multi_marks[5], 6);
    std::vector<int> visited;
    apply_to_marked(article_count(), -1, 0, 1, [&](int group, int index, int flag) {
        EXPECT_EQ(group, -1);
        EXPECT_EQ(flag, 1);
        visited.push_back(index);
    });
    EXPECT_EQ(visited.size(), 29u);
    EXPECT_EQ(visited[5], 6);
    EXPECT_TRUE(g_articles.multi_marks.empty());
    EXPECT_FALSE(g_articles.entries[0].has(k_article_multi));
    // Without marks the operation runs on the index given.
    visited.clear();
    apply_to_marked(article_count(), 0, 7, 1,
                    [&](int, int index, int) { visited.push_back(index); });
    EXPECT_EQ(visited, (std::vector<int>{7}));
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

std::string g_parent_seen;
int g_sort_answer = 0;

int observing_sorter(int group, int& count, bool thread, bool, summary_fetcher, range_marker) {
    EXPECT_TRUE(thread);
    EXPECT_TRUE(g_articles.has_references);
    fetch_summary_range(group, 0, false);
    g_parent_seen = g_articles.references[0].parent;
    count = 1;  // as a sort that dropped gone entries
    return g_sort_answer;
}

TEST_F(article_list, sort_gets_the_message_list_while_it_runs) {
    g_settings.news_thread_mode = true;
    g_settings.sort_rule = 1;
    g_news.groups[0] = news_group{"fj.test", 1, 2, k_posting_allowed};
    server_.overview = {"1\ts\tf@x\t\t<m1@x>\t<p0@x> <p1@x>\t1\t1", "2\ts\tf@x\t\t\t\t1\t1"};
    article_set_thread_sorter(observing_sorter);
    g_sort_answer = 0;
    EXPECT_EQ(build_article_list(0), 0);
    EXPECT_EQ(g_parent_seen, "<p1@x>");
    EXPECT_EQ(article_count(), 1);
    EXPECT_FALSE(g_articles.has_references);  // freed when the sort ends
    g_sort_answer = -1;
    EXPECT_EQ(build_article_list(0), -1);
}

}  // namespace
}  // namespace qavel
