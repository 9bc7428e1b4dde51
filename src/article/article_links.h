// The article list's links to the news service and to the modes that show the list.
//
// The list reaches the server, the kill patterns, the thread sort and the screen only through
// these hooks, so that the modes can wire them and tests can stand in for a server.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/result.h"
#include "net/header_extract.h"
#include "net/nntp.h"

namespace qavel {

// Fills the summary of one list entry: 0 filled, 1 index outside the list, -1 gone.
using summary_fetcher = int (*)(int group, int index);
// Records first..last read in the group's marks.
using range_marker = void (*)(int group, int first, int last);

// The news service as the list uses it. Unset members forward to the nntp_* operations.
struct article_service {
    std::function<result(int number, std::span<header_field> table, int flags)> head_fields;
    std::function<result(const overview_consumer& consumer, int first, int last)> xover;
    // article: a number or a Message-ID, as text.
    std::function<result(const std::string& article, std::FILE* output)> article;
};
void article_set_service(article_service service);  // {}: the news service itself

result article_head_fields(int number, std::span<header_field> table, int flags);
result article_xover(const overview_consumer& consumer, int first, int last);
result article_fetch(const std::string& article, std::FILE* output);
// True while the news server's connection is gone (closed after a failure, a time-out or an
// interrupted wait) and not yet opened again. With a service a test installed, its check
// answers (none: never lost).
bool article_service_lost();
using lost_check = bool (*)();
void article_set_lost_check(lost_check check);

// Kill patterns: kind 0 matches the raw Subject value, kind 1 the raw From value, byte for
// byte. Unset, the kill list decides.
using kill_matcher = bool (*)(int kind, std::string_view raw);
void article_set_kill_matcher(kill_matcher matcher);
bool article_kill_matches(int kind, std::string_view raw);

// The thread sort run when a news list is built: group, count (in and out), thread flag,
// only-unread flag, fetcher, marker; below 0 when the user abandoned the group. Unset,
// thread_sort.
using thread_sorter = int (*)(int group, int& count, bool thread, bool only_unread,
                              summary_fetcher fetcher, range_marker marker);
void article_set_thread_sorter(thread_sorter sorter);
int article_thread_sort(int group, int& count, bool thread, bool only_unread,
                        summary_fetcher fetcher, range_marker marker);

// Redraws the mark column of one entry after a multi-mark changed (screen top, index).
using mark_column_drawer = void (*)(int top, int index);
void article_set_mark_column_drawer(mark_column_drawer drawer);
// The drawer in place, so that a list shown over another can put it back.
mark_column_drawer article_mark_column_drawer();
void article_draw_mark_column(int top, int index);

// Back to the defaults above.
void article_links_reset();

}  // namespace qavel
