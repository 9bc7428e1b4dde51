// The thread sort: the tail of an article list put in subject threads, reference threads or
// date order, with replies indented under what they answer by a prefix in their subject.
#include "article/thread_sort.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "app/settings.h"
#include "article/article_list.h"
#include "kanji/kanji.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// A reference thread deeper than this is shown at this depth: past it the prefix would
// push the subject off an 80-column list.
constexpr int k_max_indent = 20;
constexpr int k_subject_columns_at_depth_0 = 124;

void set_flag(article_entry& e, uint16_t bit) { e.flags = static_cast<uint16_t>(e.flags | bit); }
void clear_flag(article_entry& e, uint16_t bit) { e.flags = static_cast<uint16_t>(e.flags & ~bit); }

// The text a reply answers: after "Re:" and one blank.
std::string_view reply_key(std::string_view subject) {
    std::string_view key = subject.substr(3);
    if (!key.empty() && key.front() == ' ')
        key.remove_prefix(1);
    return key;
}

// The first entry that is not read (the last one when every entry is read), pulled back so
// that at least a screenful is sorted.
int sort_start(const std::vector<article_entry>& entries) {
    const int count = static_cast<int>(entries.size());
    int start = count - 1;
    for (int i = 0; i < count; ++i) {
        if (!entries[i].has(k_article_read)) {
            start = i;
            break;
        }
    }
    start = std::min(start, count - g_screen.screen_rows);
    return std::max(start, 0);
}

// The question when the tail is long. 1 go on with start set, 0 sort nothing, -1 leave.
int ask_sort_count(int count, int& start) {
    draw_title_line();
    std::string answer = std::to_string(g_settings.max_thread_number);
    if (!line_edit(k_edit_plain,
                   "ソートする記事数を入力して下さい:", "Input how many articles sort:", answer)) {
        return -1;
    }
    const long n = std::strtol(answer.c_str(), nullptr, 10);
    if (n <= 0)
        return 0;
    start = n < count ? count - static_cast<int>(n) : 0;
    return 1;
}

// Summaries of the range, one request for all where the server offers it. Entries that
// request left unfilled (no overview on a spool, a refused XOVER) are fetched one by one:
// a sort over empty subjects would be no sort at all.
void fetch_range(int group, int start, bool only_unread, summary_fetcher fetcher,
                 range_marker marker) {
    if (fetcher == nullptr)
        return;
    fetch_summary_range(group, start, only_unread);
    auto& e = g_articles.entries;
    for (int i = start; i < static_cast<int>(e.size()); ++i) {
        if (!e[i].has(k_article_unfetched) || (only_unread && e[i].has(k_article_read))) {
            continue;
        }
        const int fetched = fetcher(group, i);
        if (fetched < -1) {
            return;  // the connection is gone: the rest stays unfetched, as after a failure
        }
        if (fetched == -1 && group >= 0 && marker != nullptr) {
            marker(group, e[i].number, e[i].number);
        }
    }
}

// Where one entry goes and how its subject changes.
enum class prefix : uint8_t { none, subject_reply, orphan_reply, reference };
struct placement {
    int index;
    prefix kind;
    int depth;  // reference replies: 1 for a direct reply
};

// Prefixes the reply of a reference thread: d+1 characters (two blanks, then "|"), "|"
// and a blank; a "Re:" goes.
void indent(article_entry& entry, int depth) {
    const int shown = std::min(depth, k_max_indent);
    std::string subject(2, ' ');
    subject.append(static_cast<size_t>(shown - 1), '|');
    subject += "| ";
    std::string_view rest = entry.subject;
    if (subject_is_reply(rest)) {
        rest.remove_prefix(3);
        set_flag(entry, k_article_thread_reply);
    }
    std::string cut;
    euc_copy_columns(cut, rest, k_subject_columns_at_depth_0 - shown);
    subject += cut;
    entry.subject = std::move(subject);
}

// Rebuilds entries[first..] in the order given; what is not placed (gone entries) leaves.
// Everything that may fail to allocate happens before the first entry moves.
void apply(std::vector<article_entry>& entries, int first, const std::vector<placement>& order) {
    std::vector<article_entry> output;
    output.reserve(static_cast<size_t>(first) + order.size());
    for (int i = 0; i < first; ++i)
        output.push_back(std::move(entries[i]));
    for (const placement& p : order) {
        output.push_back(std::move(entries[p.index]));
        article_entry& e = output.back();
        switch (p.kind) {
            case prefix::none:
                break;
            case prefix::subject_reply:
            case prefix::orphan_reply:
                e.subject.replace(0, 3, p.kind == prefix::orphan_reply ? " ||" : " | ");
                set_flag(e, k_article_thread_reply);
                break;
            case prefix::reference:
                indent(e, p.depth);
                break;
        }
    }
    entries = std::move(output);
}

}  // namespace

bool subject_is_reply(std::string_view subject) {
    return subject.size() >= 3 && (subject[0] == 'R' || subject[0] == 'r') &&
           (subject[1] == 'E' || subject[1] == 'e') && subject[2] == ':';
}

void sort_by_subject(std::vector<article_entry>& entries, int first) {
    const int count = static_cast<int>(entries.size());
    if (first < 0 || first >= count)
        return;
    // Replies by the text they answer, in list order.
    std::unordered_map<std::string_view, std::vector<int>> replies;
    for (int i = first; i < count; ++i) {
        const article_entry& e = entries[i];
        if (!e.has(k_article_gone) && subject_is_reply(e.subject)) {
            replies[reply_key(e.subject)].push_back(i);
        }
    }
    std::vector<char> placed(static_cast<size_t>(count), 0);
    // Each thread: its root, then its replies.
    std::vector<std::vector<placement>> threads;
    auto take_replies = [&](std::vector<placement>& thread, std::string_view key, prefix kind) {
        auto found = replies.find(key);
        if (found == replies.end())
            return;
        for (int r : found->second) {
            if (placed[r])
                continue;
            placed[r] = 1;
            thread.push_back({r, kind, 1});
        }
    };
    for (int i = first; i < count; ++i) {
        if (entries[i].has(k_article_gone) || subject_is_reply(entries[i].subject))
            continue;
        placed[i] = 1;
        threads.push_back({{i, prefix::none, 0}});
        take_replies(threads.back(), entries[i].subject, prefix::subject_reply);
    }
    // Replies to what is not in the range: the first of each subject stands for its root,
    // among the others by number.
    for (int i = first; i < count; ++i) {
        if (placed[i] || entries[i].has(k_article_gone))
            continue;
        placed[i] = 1;
        std::vector<placement> thread{{i, prefix::none, 0}};
        take_replies(thread, reply_key(entries[i].subject), prefix::orphan_reply);
        auto before = std::find_if(threads.begin(), threads.end(), [&](const auto& t) {
            return entries[t.front().index].number > entries[i].number;
        });
        threads.insert(before, std::move(thread));
    }
    std::vector<placement> order;
    order.reserve(static_cast<size_t>(count - first));
    for (const auto& thread : threads)
        order.insert(order.end(), thread.begin(), thread.end());
    apply(entries, first, order);
}

void sort_by_references(std::vector<article_entry>& entries,
                        const std::vector<article_reference>* references, int first) {
    const int count = static_cast<int>(entries.size());
    first = std::clamp(first, 0, count);
    auto alive = [&](int i) { return !entries[i].has(k_article_gone); };
    std::vector<placement> order;
    order.reserve(static_cast<size_t>(count - first));
    if (references == nullptr || static_cast<int>(references->size()) < count) {
        // No Message-IDs to go by: only the gone entries leave.
        for (int i = first; i < count; ++i) {
            if (alive(i))
                order.push_back({i, prefix::none, 0});
        }
        apply(entries, first, order);
        return;
    }
    const auto& refs = *references;
    // Message-IDs as small numbers: own[i] and parent[i] (-1 for none); then who answers
    // whom, in list order, and how many unplaced entries carry each Message-ID.
    std::unordered_map<std::string_view, int> ids;
    ids.reserve(static_cast<size_t>(2 * (count - first)));
    auto id_of = [&](const std::string& text) {
        if (text.empty())
            return -1;
        return ids.try_emplace(text, static_cast<int>(ids.size())).first->second;
    };
    std::vector<int> own(static_cast<size_t>(count), -1);
    std::vector<int> parent(static_cast<size_t>(count), -1);
    for (int i = first; i < count; ++i) {
        if (!alive(i))
            continue;
        own[i] = id_of(refs[i].message_id);
        parent[i] = id_of(refs[i].parent);
    }
    const size_t id_count = ids.size();
    std::vector<int> unplaced(id_count, 0);
    std::vector<std::vector<int>> children(id_count);
    for (int i = first; i < count; ++i) {
        if (own[i] >= 0)
            ++unplaced[own[i]];
        if (parent[i] >= 0)
            children[parent[i]].push_back(i);
    }
    std::vector<char> placed(static_cast<size_t>(count), 0);
    auto place = [&](int i, int depth) {
        placed[i] = 1;
        if (own[i] >= 0)
            --unplaced[own[i]];
        order.push_back({i, depth == 0 ? prefix::none : prefix::reference, depth});
    };
    // Depth first under a root, each level in list order; iterative, as a chain of replies
    // can be as long as the list.
    struct level {
        const std::vector<int>* answers;
        size_t next;
        int depth;
    };
    std::vector<level> stack;
    auto place_thread = [&](int root) {
        place(root, 0);
        if (own[root] >= 0)
            stack.push_back({&children[own[root]], 0, 1});
        while (!stack.empty()) {
            level& top = stack.back();
            if (top.next >= top.answers->size()) {
                stack.pop_back();
                continue;
            }
            const int i = (*top.answers)[top.next++];
            if (placed[i])
                continue;
            const int depth = top.depth;
            place(i, depth);
            if (own[i] >= 0)
                stack.push_back({&children[own[i]], 0, depth + 1});
        }
    };
    for (int i = first; i < count; ++i) {
        if (placed[i] || !alive(i))
            continue;
        if (own[i] < 0) {
            place(i, 0);
            continue;
        }
        if (parent[i] >= 0) {
            const int others = unplaced[parent[i]] - (parent[i] == own[i] ? 1 : 0);
            if (others > 0)
                continue;  // placed under its parent
        }
        place_thread(i);
    }
    // Entries whose parents answer them in a circle were all waiting for one another.
    for (int i = first; i < count; ++i) {
        if (!placed[i] && alive(i))
            place_thread(i);
    }
    apply(entries, first, order);
}

void sort_by_date(std::vector<article_entry>& entries, int first) {
    const int count = static_cast<int>(entries.size());
    if (first < 0 || first >= count)
        return;
    std::vector<placement> order;
    order.reserve(static_cast<size_t>(count - first));
    for (int i = first; i < count; ++i) {
        if (!entries[i].has(k_article_gone))
            order.push_back({i, prefix::none, 0});
    }
    auto key = [&](const placement& p) {
        const article_entry& e = entries[p.index];
        return std::make_tuple(e.year, e.month, e.day, e.number);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](const placement& a, const placement& b) { return key(a) < key(b); });
    apply(entries, first, order);
}

int thread_sort(int group, int& count, bool thread, bool only_unread, summary_fetcher fetcher,
                range_marker marker) {
    struct release_references {
        ~release_references() {
            g_articles.references.clear();
            g_articles.references.shrink_to_fit();
            g_articles.has_references = false;
        }
    } release;
    auto& entries = g_articles.entries;
    count = std::min(count, static_cast<int>(entries.size()));
    if (!thread || count <= 0)
        return 1;
    entries.resize(static_cast<size_t>(count));
    int start = sort_start(entries);
    if (count - start > g_settings.max_thread_number) {
        const int asked = ask_sort_count(count, start);
        if (asked <= 0)
            return asked < 0 ? -1 : 1;
    }
    show_progress_lang("ソート中です。", "Sorting.");
    terminal_flush();
    fetch_range(group, start, only_unread, fetcher, marker);
    try {
        switch (g_settings.sort_rule) {
            case k_sort_references:
                sort_by_references(
                    entries, g_articles.has_references ? &g_articles.references : nullptr, start);
                break;
            case k_sort_date:
                sort_by_date(entries, start);
                break;
            default:
                sort_by_subject(entries, start);
                break;
        }
    } catch (const std::bad_alloc&) {
        return 0;  // the list stays as it was
    }
    for (size_t i = static_cast<size_t>(start); i < entries.size(); ++i) {
        clear_flag(entries[i], k_article_thread_root);
    }
    count = static_cast<int>(entries.size());
    return 0;
}

}  // namespace qavel
