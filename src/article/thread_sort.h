// The thread sort: the tail of an article list put in subject threads, reference threads or
// date order, with replies indented under what they answer by a prefix in their subject.
#pragma once

#include <string_view>
#include <vector>

#include "article/article_entry.h"
#include "article/article_links.h"

namespace qavel {

// Orders of sort_rule.
inline constexpr int k_sort_subject = 0;
inline constexpr int k_sort_references = 1;
inline constexpr int k_sort_date = 2;

// Sorts the current article list (news or mail) from its first unread entry, or its last
// screenful, to the end, asking first when that is more than max_thread_number entries.
// fetcher nullptr: the summaries are complete (mail). count is the list's size in and out.
// -1 the user gave an empty answer to the question (leave the group); 0 sorted (or no
// memory for it); 1 nothing sorted (thread flag off, empty list, an answer of 0 or less).
int thread_sort(int group, int& count, bool thread, bool only_unread, summary_fetcher fetcher,
                range_marker marker);

// The orders themselves, over entries[first..]: gone entries are dropped, so the list may
// shrink. references runs parallel to entries; without it (nullptr) a sort by references
// leaves the order as it is.
void sort_by_subject(std::vector<article_entry>& entries, int first);
void sort_by_references(std::vector<article_entry>& entries,
                        const std::vector<article_reference>* references, int first);
void sort_by_date(std::vector<article_entry>& entries, int first);

// True when the subject opens with "Re:" in any case.
bool subject_is_reply(std::string_view subject);

}  // namespace qavel
