// The article list: the entries of the current news group or mail folder, their read marks
// kept in step with the mark-file, the multi-mark table and the moves through the list.
#include "article/article_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "app/settings.h"
#include "article/kill_list.h"
#include "kanji/kanji.h"
#include "mime/mime_words.h"
#include "net/address_list.h"
#include "news/group_marks.h"
#include "news/news_state.h"
#include "screen/date.h"
#include "screen/interrupt.h"
#include "screen/line_editor.h"
#include "screen/message.h"

namespace qavel {

article_list_state g_articles;

namespace {

// The header set of one summary, reused for every article.
struct summary_headers {
    std::string from, date, subject, x_nsubject, lines, message_id, references;
    std::array<header_field, 7> table() {
        return {{{"From:", &from, 1024},
                 {"Date:", &date, 256},
                 {"Subject:", &subject, 1024},
                 {"X-Nsubject:", &x_nsubject, 256},
                 {"Lines:", &lines, 256},
                 {"Message-ID:", &message_id, 256},
                 {"References:", &references, 4096}}};
    }
};

bool valid_group(int group) { return group >= 0 && group < static_cast<int>(g_news.groups.size()); }

bool valid_index(int index) { return index >= 0 && index < article_count(); }

void record_read(int group, int first, int last) {
    if (group >= 0) {
        mark_range_read(group, first, last);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number like atoi, held within int; sets digits to the end of the digits read.
long read_long(std::string_view text, size_t pos, size_t* end = nullptr) {
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long value = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        if (value <= 2147483647L) {
            value = value * 10 + (text[pos] - '0');
        }
    }
    if (end) {
        *end = pos;
    }
    return negative ? -value : value;
}

int16_t to_int16(long v) { return static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX)); }

// The kill patterns judge the raw header text; a match counts the article as read at once.
void kill_check(int group, article_entry& entry, int kind, std::string_view raw) {
    if (article_kill_matches(kind, raw)) {
        entry.flags |= k_article_read;
        record_read(group, entry.number, entry.number);
    }
}

// Printable ASCII with no encoded word: both header readers give it back unchanged (no
// code to detect or convert, nothing to decode) and every byte is one visible column.
// Most subjects of most groups are like that, and entering a group converts a thousand.
bool plain_subject(std::string_view raw) {
    if (read_convert_hook != kanji_to_euc && read_convert_hook != mime_read_convert) {
        return false;
    }
    // Eight bytes at a time: a high bit is set in a byte below 0x20, at 0x7f or from 0x80.
    // A borrow can mark bytes above a marked one, never one alone.
    constexpr uint64_t k_ones = 0x0101010101010101ULL;
    constexpr uint64_t k_highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, raw.data() + i, 8);
        const uint64_t del = w ^ (0x7f * k_ones);
        if (((w - 0x20 * k_ones) | w | ((del - k_ones) & ~del)) & k_highs) {
            return false;
        }
    }
    for (; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return raw.find("=?") == std::string_view::npos;
}

}  // namespace

void article_store_subject(article_entry& entry, std::string_view raw) {
    if (plain_subject(raw)) {
        entry.subject.assign(raw.substr(0, static_cast<size_t>(k_article_subject_columns)));
        return;
    }
    static std::string euc;  // reused: its buffer outlives one article
    euc.clear();
    read_convert_hook(euc, raw, g_settings.default_code);
    euc_copy_visible_columns(entry.subject, euc, k_article_subject_columns);
}

void article_store_from(article_entry& entry, std::string_view raw) {
    address_list_next(raw, 0, entry.from);
    if (entry.from.size() > k_article_from_max) {
        entry.from.resize(k_article_from_max);
    }
}

void article_store_date(article_entry& entry, std::string_view raw) {
    parsed_date d = parse_date(raw);
    entry.year = d.fields.year;
    entry.month = d.fields.month;
    entry.day = d.fields.day;
}

namespace {

void store_references(int index, std::string_view message_id, std::string_view references) {
    if (!g_articles.has_references || index >= static_cast<int>(g_articles.references.size())) {
        return;
    }
    article_reference& ref = g_articles.references[index];
    ref.message_id = std::string(message_id.substr(0, k_reference_max));
    ref.parent.clear();
    size_t open = references.rfind('<');
    if (open != std::string_view::npos) {
        size_t close = references.find('>', open);
        std::string_view item = references.substr(
            open, close == std::string_view::npos ? std::string_view::npos : close - open + 1);
        ref.parent = std::string(item.substr(0, k_reference_max));
    }
}

// The next tab-separated field at pos; pos moves past its tab (or to the end).
std::string_view next_field(std::string_view line, size_t& pos) {
    size_t tab = line.find('\t', pos);
    size_t end = tab == std::string_view::npos ? line.size() : tab;
    std::string_view field = line.substr(pos, end - pos);
    pos = tab == std::string_view::npos ? line.size() : tab + 1;
    return field;
}

// The list index of an article number. Lists in number order are found directly; a list
// compacted by the mask or reordered by threads is searched.
int index_of_number(long number) {
    int count = article_count();
    if (count == 0) {
        return -1;
    }
    long direct = number - g_articles.entries[0].number;
    if (direct >= 0 && direct < count && g_articles.entries[direct].number == number) {
        return static_cast<int>(direct);
    }
    for (int i = 0; i < count; ++i) {
        if (g_articles.entries[i].number == number) {
            return i;
        }
    }
    return -1;
}

void clear_walk_state() {
    g_articles.walk_message_id.clear();
    g_articles.walk_reference.clear();
}

// Records the entries first..last (in list order) read: one range for a list in number
// order, one range per run of consecutive numbers for a threaded one.
void record_passed(int group, int first, int last) {
    if (group < 0 || first > last) {
        return;
    }
    const auto& e = g_articles.entries;
    if (!g_settings.news_thread_mode) {
        int low = e[first].number;
        int high = e[first].number;
        for (int i = first; i <= last; ++i) {
            low = std::min(low, e[i].number);
            high = std::max(high, e[i].number);
        }
        mark_range_read(group, low, high);
        return;
    }
    int run_start = first;
    for (int i = first + 1; i <= last + 1; ++i) {
        if (i > last || int64_t{e[i].number} != int64_t{e[i - 1].number} + 1) {
            mark_range_read(group, e[run_start].number, e[i - 1].number);
            run_start = i;
        }
    }
}

// An unread entry that is not gone, fetching its summary if need be; a gone one is set read.
bool readable_unread(int group, int index) {
    article_entry& entry = g_articles.entries[index];
    if (entry.has(k_article_unfetched) && g_articles.fetcher) {
        g_articles.fetcher(group, index);
    }
    if (entry.has(k_article_read)) {
        return false;  // the kill patterns took it
    }
    if (entry.has(k_article_gone)) {
        entry.flags |= k_article_read;
        return false;
    }
    return true;
}

// The synced unread search in either direction: the nearest readable unread entry from
// start, the entries passed over recorded read.
int unread_synced(int group, int start, bool forward) {
    int last = article_count() - 1;
    if (last < 0) {
        if (valid_group(group) && g_news.groups[group].last > 0) {
            mark_range_read(group, std::max(g_news.groups[group].first, 1),
                            g_news.groups[group].last);
        }
        return start;
    }
    start = std::clamp(start, 0, last);
    const int end_index = forward ? last : 0;
    int index = start;
    int found = -1;
    while (true) {
        if (!g_articles.entries[index].has(k_article_read)) {
            if (readable_unread(group, index)) {
                found = index;
                break;
            }
            continue;
        }
        if (index == end_index) {
            break;
        }
        if (forward) {
            int next = next_unread_index(index);
            index = next > index ? next : index + 1;
        } else {
            int previous = previous_unread_index(index);
            index = previous < index ? previous : index - 1;
        }
    }
    int passed_end = found < 0 ? index : (forward ? found - 1 : found + 1);
    if (forward && passed_end >= start) {
        record_passed(group, start, passed_end);
    } else if (!forward && passed_end <= start) {
        record_passed(group, passed_end, start);
    }
    return found >= 0 ? found : index;
}

}  // namespace

void article_list_reset() { g_articles = article_list_state{}; }

int build_article_list(int group) {
    g_articles.multi_marks.clear();
    clear_walk_state();
    g_articles.entries.clear();
    g_articles.fetcher = fetch_article_summary;
    if (!valid_group(group)) {
        return 1;
    }
    const news_group& news = g_news.groups[group];
    long count = static_cast<long>(news.last) - news.first + 1;
    if (count <= 0 || news.last <= 0) {
        return 1;
    }
    int first_listed = news.first;
    if (first_listed < 1) {
        first_listed = 1;  // there is no article 0
        count = news.last;
    }
    if (count > k_article_list_max) {
        count = k_article_list_max;
        first_listed = news.last - (k_article_list_max - 1);
    }
    try {
        std::vector<article_entry> fresh(static_cast<size_t>(count));
        g_articles.entries.swap(fresh);
    } catch (const std::bad_alloc&) {
        print_error("Can't allocate memory for article struct.");
        g_articles.entries.clear();
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        g_articles.entries[i].number = first_listed + i;
        g_articles.entries[i].flags = k_article_unfetched;
    }
    const std::vector<mark_range> no_ranges;
    const auto& ranges = group < static_cast<int>(g_news.marks.size())
                             ? g_news.marks[group].marks.ranges()
                             : no_ranges;
    for (const mark_range& range : ranges) {
        if (range.first > range.last || range.last < first_listed || range.first > news.last) {
            continue;
        }
        // By index: a range that ends at the largest article number leaves no number past it.
        const int from = std::max(range.first, first_listed) - first_listed;
        const int to = std::min(range.last, news.last) - first_listed;
        for (int i = from; i <= to; ++i) {
            g_articles.entries[i].flags |= k_article_read;
        }
    }
    if (g_articles.has_references) {
        print_error("Unexpected message list allocation found.");
    }
    g_articles.references.clear();
    g_articles.has_references = false;
    if (g_settings.sort_rule == 1) {
        try {
            g_articles.references.resize(static_cast<size_t>(count));
            g_articles.has_references = true;
        } catch (const std::bad_alloc&) {
            g_articles.references.clear();  // the sort then goes by subject only
        }
    }
    int sorted_count = article_count();
    int sorted =
        article_thread_sort(group, sorted_count, g_settings.news_thread_mode,
                            g_settings.news_article_mask, fetch_article_summary, mark_range_read);
    if (sorted_count >= 0 && sorted_count < article_count()) {
        g_articles.entries.resize(static_cast<size_t>(sorted_count));
    }
    // The message list serves only the sort; later fetches have nowhere to put references.
    g_articles.references.clear();
    g_articles.references.shrink_to_fit();
    g_articles.has_references = false;
    if (sorted < 0) {
        return -1;
    }
    if (g_settings.news_article_mask) {
        hide_read_articles(group);
    }
    return 0;
}

void article_list_assign(std::vector<article_entry> entries,
                         std::vector<article_reference> references) {
    g_articles.entries = std::move(entries);
    g_articles.has_references =
        !references.empty() && references.size() == g_articles.entries.size();
    g_articles.references = std::move(references);
    if (!g_articles.has_references) g_articles.references.clear();
    g_articles.fetcher = nullptr;
    g_articles.multi_marks.clear();
    clear_walk_state();
}

void article_list_leave(int group) {
    if (valid_group(group) && group < static_cast<int>(g_news.marks.size())) {
        mark_count_unread(group);
    }
}

int fetch_article_summary(int group, int index) {
    if (!valid_index(index)) {
        return 1;
    }
    article_entry& entry = g_articles.entries[index];
    // Without the connection (lost, or a wait the user aborted) nothing is known of the
    // article: it stays unfetched and unread, never gone, so that nothing is marked read for
    // it, and the server is not asked again until the connection is back.
    if (article_service_lost()) {
        return -2;
    }
    static summary_headers headers;
    auto table = headers.table();
    const result fetched = article_head_fields(entry.number, table, k_header_clear);
    if (fetched == result::connection && article_service_lost()) {
        return -2;
    }
    entry.flags &= static_cast<uint16_t>(~k_article_unfetched);
    if (fetched != result::ok) {
        entry.flags |= k_article_gone;
        return -1;
    }
    if (article_kill_matches(k_kill_subject, headers.subject) ||
        article_kill_matches(k_kill_from, headers.from)) {
        entry.flags |= k_article_read;
        record_read(group, entry.number, entry.number);
    }
    article_store_from(entry, headers.from);
    // The header reader gives a present but empty field as one blank. Only X-Nsubject is
    // JIS that lost its ESC bytes; in a Subject the repair would turn ASCII ("Save
    // $Billions now") into kanji and break the encoded words, as the overview reply and the
    // pager never do.
    if (g_app.x_nsubj_active && !headers.x_nsubject.empty() && headers.x_nsubject != " ") {
        std::string raw;
        jis_restore_escapes(raw, headers.x_nsubject);
        article_store_subject(entry, raw);
    } else {
        article_store_subject(entry, headers.subject);
    }
    entry.lines = to_int16(read_long(headers.lines, 0));
    article_store_date(entry, headers.date);
    store_references(index, headers.message_id, headers.references);
    return 0;
}

int parse_overview_line(int group, std::string_view line) {
    size_t pos = 0;
    if (line.empty() || !is_digit(line[0])) {
        return 1;
    }
    long number = read_long(line, 0, &pos);
    if (number > 2147483647L) {
        return 1;
    }
    int index = index_of_number(number);
    if (index < 0) {
        return 1;
    }
    if (pos >= line.size() || line[pos] != '\t') {
        return 1;
    }
    ++pos;
    article_entry& entry = g_articles.entries[index];
    std::string_view subject = next_field(line, pos);
    kill_check(group, entry, k_kill_subject, subject);
    article_store_subject(entry, subject);
    std::string_view from = next_field(line, pos);
    kill_check(group, entry, k_kill_from, from);
    article_store_from(entry, from);
    article_store_date(entry, next_field(line, pos));
    std::string_view message_id = next_field(line, pos);
    std::string_view references = next_field(line, pos);
    store_references(index, message_id, references);
    while (pos < line.size() && is_digit(line[pos])) {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != '\t') {
        return 1;
    }
    entry.lines = to_int16(read_long(line, pos + 1));
    entry.flags &= static_cast<uint16_t>(~k_article_unfetched);
    return 0;
}

void fetch_summary_range(int group, int first_index, bool only_unread) {
    int count = article_count();
    if (g_articles.fetcher == nullptr || first_index < 0 || first_index >= count) {
        return;
    }
    auto& e = g_articles.entries;
    if (g_settings.xover_mode && group >= 0) {
        // The request spans only what is still to fill: a sorted tail is filled already.
        int low = 0;
        int high = 0;
        for (int i = first_index; i < count; ++i) {
            if (e[i].has(k_article_unfetched)) {
                low = low == 0 ? e[i].number : std::min(low, e[i].number);
                high = std::max(high, e[i].number);
            }
        }
        if (high == 0) {
            return;
        }
        // An entry filled already keeps its summary: a thread prefix may be in its subject.
        overview_consumer consumer = [group](std::string_view line) {
            const long number = read_long(line, 0);
            const int index = number > 0 && number <= 2147483647L ? index_of_number(number) : -1;
            if (index >= 0 && !g_articles.entries[index].has(k_article_unfetched)) {
                return 0;
            }
            return parse_overview_line(group, line);
        };
        if (article_xover(consumer, low, high) == result::ok) {
            // Numbers the overview left out expired or were cancelled after the group's
            // active range was read.
            for (int i = first_index; i < count; ++i) {
                if (e[i].has(k_article_unfetched)) {
                    e[i].flags &= static_cast<uint16_t>(~k_article_unfetched);
                    e[i].flags |= k_article_gone;
                    record_read(group, e[i].number, e[i].number);
                }
            }
        }
        return;
    }
    for (int i = first_index; i < count; ++i) {
        if (only_unread && e[i].has(k_article_read)) {
            continue;
        }
        if (g_articles.fetcher(group, i) == -1) {
            record_read(group, e[i].number, e[i].number);
        }
    }
}

void hide_read_articles(int group) {
    auto& e = g_articles.entries;
    // One overview request fills what a HEAD per unread article would.
    const bool unfetched_unread = std::any_of(e.begin(), e.end(), [](const article_entry& a) {
        return a.has(k_article_unfetched) && !a.has(k_article_read) && !a.has(k_article_gone);
    });
    if (unfetched_unread && g_settings.xover_mode && group >= 0) {
        fetch_summary_range(group, 0, true);
    }
    for (int i = 0; i < article_count(); ++i) {
        if (!e[i].has(k_article_unfetched) || e[i].has(k_article_read) ||
            e[i].has(k_article_gone)) {
            continue;
        }
        if (g_articles.fetcher == nullptr) {
            print_error("Unexpected unfetched article-%d.", i);
        } else if (g_articles.fetcher(group, i) == -1) {
            record_read(group, e[i].number, e[i].number);
        }
    }
    // Compacted in place; the parallel tables follow the entries they describe.
    std::vector<int> new_index(e.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i].has(k_article_read) || e[i].has(k_article_gone)) {
            continue;
        }
        new_index[i] = static_cast<int>(kept);
        if (kept != i) {
            e[kept] = std::move(e[i]);
            if (g_articles.has_references && i < g_articles.references.size()) {
                g_articles.references[kept] = std::move(g_articles.references[i]);
            }
        }
        ++kept;
    }
    e.resize(kept);
    if (g_articles.has_references && g_articles.references.size() > kept) {
        g_articles.references.resize(kept);
    }
    std::vector<int> marks;
    for (int index : g_articles.multi_marks) {
        if (index >= 0 && index < static_cast<int>(new_index.size()) && new_index[index] >= 0) {
            marks.push_back(new_index[index]);
        }
    }
    g_articles.multi_marks = std::move(marks);
}

void mark_article_read(int group, int index, int flag) {
    if ((flag & 0x01) == 0 || !valid_index(index)) {
        return;
    }
    article_entry& entry = g_articles.entries[index];
    if (g_settings.cross_mark_mode && group >= 0) {
        std::string xref;
        std::array<header_field, 1> table{{{"Xref:", &xref, 1024}}};
        if (article_head_fields(entry.number, table, k_header_clear) == result::ok) {
            mark_cross_posted(xref);
        }
    }
    record_read(group, entry.number, entry.number);
    entry.flags |= k_article_read;
}

void unmark_article(int group, int index) {
    if (!valid_index(index)) {
        return;
    }
    article_entry& entry = g_articles.entries[index];
    entry.flags &= static_cast<uint16_t>(~k_article_read);
    if (group >= 0) {
        mark_range_unread(group, entry.number, entry.number);
    }
}

void mark_cross_posted(std::string_view xref) {
    size_t pos = 0;
    while (pos < xref.size() && is_blank(xref[pos])) {
        ++pos;
    }
    pos = skip_word(xref, pos);  // the server's name
    while (pos < xref.size()) {
        while (pos < xref.size() && is_blank(xref[pos])) {
            ++pos;
        }
        size_t colon = xref.find(':', pos);
        if (colon == std::string_view::npos) {
            return;
        }
        std::string_view name = xref.substr(pos, colon - pos);
        size_t end = colon + 1;
        long number = 0;
        while (end < xref.size() && is_digit(xref[end])) {
            if (number <= 2147483647L) {
                number = number * 10 + (xref[end] - '0');
            }
            ++end;
        }
        pos = end;
        if (number < 1 || number > 2147483647L) {
            continue;
        }
        for (size_t g = 0; g < g_news.groups.size() && g < g_news.marks.size(); ++g) {
            if (g_news.groups[g].name == name) {
                mark_range_read(static_cast<int>(g), static_cast<int>(number),
                                static_cast<int>(number));
                mark_count_unread(static_cast<int>(g));
                break;
            }
        }
    }
}

int next_index(int index) {
    int last = article_count() - 1;
    if (last < 0) {
        return 0;
    }
    return std::clamp(index + 1, 0, last);
}

int previous_index(int index) {
    int last = std::max(article_count() - 1, 0);
    return std::clamp(index - 1, 0, last);
}

// By number, not by list position: in a threaded list the first entry at or above the number
// may well be another thread's reply.
int index_after_rebuild(int number) {
    int next = -1;
    int last_alive = -1;
    for (int i = 0; i < article_count(); ++i) {
        const article_entry& e = g_articles.entries[static_cast<size_t>(i)];
        if (e.has(k_article_gone))
            continue;
        if (e.number == number)
            return i;
        last_alive = i;
        if (e.number > number &&
            (next < 0 || e.number < g_articles.entries[static_cast<size_t>(next)].number)) {
            next = i;
        }
    }
    return next >= 0 ? next : std::max(last_alive, 0);
}

int list_move(int key, int index, int page) {
    const int last = std::max(0, article_count() - 1);
    switch (key) {
        case 'k':
        case 0x10:  // ^P
            return previous_index(index);
        case 'j':
        case 0x0e:  // ^N
            return next_index(index);
        case 0x15:  // ^U
        case 0x02:  // ^B
            return std::max(0, index - page);
        case 0x04:  // ^D
        case 0x06:  // ^F
        case 0x16:  // ^V
            return std::min(last, index + page);
        case '<':
            return 0;
        case '>':
            return last;
        default:
            return -1;
    }
}

void list_jump_to_number(int& cursor, int edit_flags) {
    std::string text;
    if (!line_edit(edit_flags, "記事番号を入力して下さい:", "Input article number:", text)) {
        return;
    }
    const int number = std::atoi(text.c_str());
    for (int i = 0; number > 0 && i < article_count(); ++i) {
        if (g_articles.entries[static_cast<size_t>(i)].number == number) {
            cursor = i;
            return;
        }
    }
    show_message_bilingual("記事 %s は一覧にありません。", "Article %s is not in the list.",
                           text.c_str());
}

int next_unread_index(int index) {
    int last = article_count() - 1;
    if (last < 0) {
        return 0;
    }
    index = std::clamp(index, 0, last);
    interrupt_catch();
    while (index < last && g_articles.entries[index].has(k_article_read) && !interrupted) {
        ++index;
    }
    interrupt_ignore();
    return index;
}

int previous_unread_index(int index) {
    int last = article_count() - 1;
    if (last < 0) {
        return 0;
    }
    index = std::clamp(index, 0, last);
    interrupt_catch();
    while (index > 0 && g_articles.entries[index].has(k_article_read) && !interrupted) {
        --index;
    }
    interrupt_ignore();
    return index;
}

int next_unread_synced(int group, int start) { return unread_synced(group, start, true); }

int previous_unread_synced(int group, int start) { return unread_synced(group, start, false); }

void toggle_multi_mark(int top, int index) {
    if (!valid_index(index)) {
        return;
    }
    article_entry& entry = g_articles.entries[index];
    if (entry.has(k_article_gone)) {
        return;
    }
    auto& marks = g_articles.multi_marks;
    if (!entry.has(k_article_multi)) {
        if (static_cast<int>(marks.size()) >= k_multi_mark_max) {
            return;
        }
        entry.flags |= k_article_multi;
        marks.push_back(index);
    } else {
        entry.flags &= static_cast<uint16_t>(~k_article_multi);
        marks.erase(std::remove(marks.begin(), marks.end(), index), marks.end());
    }
    article_draw_mark_column(top, index);
}

void apply_to_marked(int count, int group, int index, int flag, const marked_operation& op) {
    count = std::min(count, article_count());
    if (g_articles.multi_marks.empty()) {
        op(group, index, flag);
    } else {
        for (int i = 0; i < count; ++i) {
            if (g_articles.entries[i].has(k_article_multi)) {
                op(group, i, flag);
            }
        }
    }
    clear_multi_marks(count);
}

void clear_multi_marks(int count) {
    g_articles.multi_marks.clear();
    count = std::min(count, article_count());
    for (int i = 0; i < count; ++i) {
        g_articles.entries[i].flags &= static_cast<uint16_t>(~k_article_multi);
    }
}

}  // namespace qavel
