// Kill patterns: exact subjects and senders that mark articles read as their summaries are
// fetched, in every group, for the rest of the run; and the commands that mark the same
// subject or sender read.
#include "article/kill_list.h"

#include <algorithm>
#include <array>
#include <map>
#include <new>

#include "app/settings.h"
#include "article/article_list.h"
#include "article/thread_sort.h"
#include "net/header_extract.h"
#include "news/group_marks.h"
#include "screen/message.h"

namespace qavel {

namespace {

std::vector<kill_entry> g_kill_list;  // newest first

std::string_view cut_pattern(std::string_view text) { return text.substr(0, k_kill_pattern_max); }

bool in_settings(int kind, std::string_view pattern) {
    const auto& patterns = kind == k_kill_subject ? g_settings.kill_subject : g_settings.kill_from;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return cut_pattern(p) == pattern; });
}

// The raw Subject (kind 0) or From (kind 1) values of the listed numbers from one overview
// request. False when the request failed: the numbers not in `values` are then unknown
// rather than gone.
bool overview_values(int kind, int low, int high, std::map<int, std::string>& values) {
    overview_consumer consumer = [&](std::string_view line) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            return 1;
        int number = 0;
        for (size_t i = 0; i < tab; ++i) {
            if (line[i] < '0' || line[i] > '9' || number > 214748363)
                return 1;
            number = number * 10 + (line[i] - '0');
        }
        std::string_view rest = line.substr(tab + 1);
        if (kind == k_kill_from) {
            tab = rest.find('\t');
            if (tab == std::string_view::npos)
                return 1;
            rest.remove_prefix(tab + 1);
        }
        values[number] = std::string(rest.substr(0, rest.find('\t')));
        return 0;
    };
    return article_xover(consumer, low, high) == result::ok;
}

// The raw header value of one article from HEAD. False when the article cannot be fetched.
bool head_value(int kind, int number, std::string& value) {
    std::array<header_field, 1> table{
        {{kind == k_kill_subject ? "Subject:" : "From:", &value, 1024}}};
    return article_head_fields(number, table, k_header_clear) == result::ok;
}

// Values are taken from the overview where the list's summaries come from it, so that a
// folded header reads the same here as in the kill check of the overview lines.
bool use_overview(int group) { return g_settings.xover_mode && group >= 0; }

void mark_entry_read(int group, article_entry& entry) {
    entry.flags |= k_article_read;
    if (group >= 0)
        mark_range_read(group, entry.number, entry.number);
}

}  // namespace

void add_kill_pattern(int kind, std::string_view text) {
    const std::string_view pattern = cut_pattern(text);
    for (const kill_entry& e : g_kill_list) {
        if (e.kind == kind && e.pattern == pattern)
            return;
    }
    if (in_settings(kind, pattern))
        return;
    try {
        g_kill_list.insert(g_kill_list.begin(), kill_entry{kind, std::string(pattern)});
    } catch (const std::bad_alloc&) {
        print_error("Can't allocate memory for kill struct.");
    }
}

bool kill_list_matches(int kind, std::string_view raw) {
    for (const kill_entry& e : g_kill_list) {
        if (e.kind == kind && e.pattern == raw)
            return true;
    }
    return in_settings(kind, raw);
}

const std::vector<kill_entry>& kill_list() { return g_kill_list; }

void kill_list_reset() { g_kill_list.clear(); }

void kill_same(int kind, int group, int index) {
    auto& entries = g_articles.entries;
    if (index < 0 || index >= article_count())
        return;
    const int number = entries[index].number;
    std::string value;
    std::map<int, std::string> own;
    if (use_overview(group) && overview_values(kind, number, number, own) && own.count(number)) {
        value = own[number];
    } else if (!head_value(kind, number, value)) {
        return;
    }
    if (value.empty())
        return;  // no such header: nothing to recognise others by
    add_kill_pattern(kind, value);
    const std::string pattern(cut_pattern(value));

    std::vector<int> unread;
    int low = 0;
    int high = 0;
    for (int i = 0; i < article_count(); ++i) {
        if (entries[i].has(k_article_read))
            continue;
        unread.push_back(i);
        const int n = entries[i].number;
        low = low == 0 ? n : std::min(low, n);
        high = std::max(high, n);
    }
    if (unread.empty())
        return;
    std::map<int, std::string> values;
    const bool complete = use_overview(group) && overview_values(kind, low, high, values);
    for (int i : unread) {
        article_entry& e = entries[i];
        auto found = values.find(e.number);
        if (found != values.end()) {
            if (found->second == pattern)
                mark_entry_read(group, e);
        } else if (!complete && head_value(kind, e.number, value) && value == pattern) {
            mark_entry_read(group, e);
        }
    }
}

std::string_view base_subject(std::string_view s) {
    if (s.size() >= 2 && s[0] == ' ' && (s[1] == ' ' || s[1] == '|')) {
        s.remove_prefix(2);
        while (!s.empty() && s.front() == '|')
            s.remove_prefix(1);
        for (int blanks = 0; blanks < 2 && !s.empty() && s.front() == ' '; ++blanks) {
            s.remove_prefix(1);
        }
        return s;
    }
    if (subject_is_reply(s)) {
        s.remove_prefix(3);
        if (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
    }
    return s;
}

void mark_same_subject(int group, int index, int count, summary_fetcher fetcher,
                       range_marker marker) {
    auto& entries = g_articles.entries;
    count = std::min(count, article_count());
    if (index < 0 || index >= count)
        return;
    if (entries[index].has(k_article_unfetched) && fetcher)
        fetcher(group, index);
    if (entries[index].subject.empty())
        return;
    const std::string wanted(base_subject(entries[index].subject));
    for (int i = index; i < count; ++i) {
        article_entry& e = entries[i];
        if (e.has(k_article_unfetched) && fetcher)
            fetcher(group, i);
        if (e.has(k_article_gone) || base_subject(e.subject) != wanted)
            continue;
        e.flags |= k_article_read;
        if (group >= 0 && marker)
            marker(group, e.number, e.number);
    }
}

}  // namespace qavel
