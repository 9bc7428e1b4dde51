// Kill patterns: exact subjects and senders that mark articles read as their summaries are
// fetched, in every group, for the rest of the run; and the commands that mark the same
// subject or sender read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "article/article_links.h"

namespace qavel {

inline constexpr int k_kill_subject = 0;  // matches the raw Subject value
inline constexpr int k_kill_from = 1;     // matches the raw From value
inline constexpr size_t k_kill_pattern_max = 255;

struct kill_entry {
    int kind = k_kill_subject;
    std::string pattern;  // at most k_kill_pattern_max bytes
};

// Adds the text, cut to k_kill_pattern_max bytes, unless the same pattern of the same kind
// is already there.
void add_kill_pattern(int kind, std::string_view text);
// True when the raw header value equals a pattern of the kind, byte for byte: one added
// during the run, or a kill_subject or kill_from line of the setup file.
bool kill_list_matches(int kind, std::string_view raw);
// The patterns added during the run, newest first.
const std::vector<kill_entry>& kill_list();
void kill_list_reset();

// $ and %: the subject (kind 0) or sender (kind 1) of the article at the list index becomes
// a pattern, and every unread article of the list that has it is marked read.
void kill_same(int kind, int group, int index);

// K: from the list index to count, every entry whose subject is the same as the one at the
// index, thread prefixes and a leading "Re:" aside, is marked read.
void mark_same_subject(int group, int index, int count, summary_fetcher fetcher,
                       range_marker marker);
// The subject without its thread prefix and without a leading "Re:".
std::string_view base_subject(std::string_view subject);

}  // namespace qavel
