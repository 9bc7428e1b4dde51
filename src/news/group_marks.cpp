// Read marks and subscriptions per group, with the checked operations the modes use.
#include "news/group_marks.h"

#include <algorithm>
#include <cstdint>

#include "news/news_links.h"
#include "news/news_state.h"

namespace qavel {

namespace {

// A depth rather than a flag, because brackets nest: key_mark_all in group_select.cpp holds one
// while mark_all_read opens its own. It is a volatile sig_atomic_t so that a signal handler can
// read it through mark_change_busy.
volatile std::sig_atomic_t g_change_depth = 0;

// The group and mark tables are separate and can differ in length while news_check_new refills
// them, so an index has to lie in both.
bool group_known(int group) {
    return group >= 0 && static_cast<size_t>(group) < g_news.groups.size() &&
           static_cast<size_t>(group) < g_news.marks.size();
}

// The checks shared by marking and unmarking; last is cut to the group's last article.
mark_check check_range(const news_group& g, int first, int& last) {
    // A group whose last number is 0 gives no upper bound to check against. With last at 100,
    // 90..120 is cut to 90..100 and gives end_cut, while 101..120 gives start_past_last and is not
    // cut.
    if (first < 1 || last < first) {
        return mark_check::bad_range;
    }
    if (g.last > 0 && first > g.last) {
        return mark_check::start_past_last;
    }
    if (g.last > 0 && last > g.last) {
        last = g.last;
        return mark_check::end_cut;
    }
    return mark_check::ok;
}

// A cut end still counts as success, since check_range has already brought last inside the group.
bool still_to_do(mark_check check) {
    return check == mark_check::ok || check == mark_check::end_cut;
}

}  // namespace

void mark_change_begin() { g_change_depth = g_change_depth + 1; }

void mark_change_end() { g_change_depth = g_change_depth - 1; }

bool mark_change_busy() { return g_change_depth > 0; }

void mark_check_report(mark_check check) {
    switch (check) {
        case mark_check::ok:
            break;
        case mark_check::bad_group:
            news_error("Illegal group number.");
            break;
        case mark_check::bad_range:
            news_error("Illegal start or end article list number.");
            break;
        case mark_check::start_past_last:
            news_warning("Illegal start article list number.");
            break;
        case mark_check::end_cut:
            news_warning("Illegal end article list number.");
            break;
    }
}

mark_check mark_range_read_quiet(int group, int first, int last) {
    if (!group_known(group)) {
        return mark_check::bad_group;
    }
    const news_group& g = g_news.groups[group];
    const mark_check check = check_range(g, first, last);
    // With first at 0, as mark_count_unread leaves an empty group, nothing is marked and the
    // result of the check is handed back.
    if (!still_to_do(check) || g.first == 0) {
        return check;
    }
    // Everything below the group's first article counts as read.
    if (first < g.first) {
        // With the group starting at 50, 20..55 becomes 1..55 and 20..30 becomes 1..49, so what
        // lies below the first article is marked as one run from 1.
        first = 1;
        if (last < g.first) {
            last = g.first - 1;
        }
    }
    mark_change_bracket bracket;
    g_news.marks[group].marks.add(first, last);
    return check;
}

void mark_range_read(int group, int first, int last) {
    mark_check_report(mark_range_read_quiet(group, first, last));
}

void mark_range_unread(int group, int first, int last) {
    if (!group_known(group)) {
        news_error("Illegal group number.");
        return;
    }
    const mark_check check = check_range(g_news.groups[group], first, last);
    mark_check_report(check);
    if (!still_to_do(check)) {
        return;
    }
    mark_change_bracket bracket;
    g_news.marks[group].marks.remove(first, last);
}

void mark_all_read(int group) {
    if (!group_known(group)) {
        news_error("Illegal group number.");
        return;
    }
    mark_change_bracket bracket;
    auto& marks = g_news.marks[group].marks;
    // Cleared first, so the list ends up as the single range 1..last, or empty for a group without
    // articles. The unread count is left to the caller.
    marks.clear();
    if (g_news.groups[group].last > 0) {
        marks.add(1, g_news.groups[group].last);
    }
}

void mark_clear(int group) {
    if (!group_known(group)) {
        news_error("Illegal group number.");
        return;
    }
    mark_change_bracket bracket;
    g_news.marks[group].marks.clear();
}

int mark_is_read(int group, int number) {
    if (!group_known(group)) {
        news_error("Illegal group number.");
        return -1;
    }
    return g_news.marks[group].marks.contains(number) ? 1 : 0;
}

void mark_count_unread(int group) {
    if (!group_known(group)) {
        news_error("Illegal group number.");
        return;
    }
    news_group& g = g_news.groups[group];
    group_marks& m = g_news.marks[group];
    int64_t count = 0;
    if (g.last < 1) {
        g.first = g.last = 0;
    } else {
        // Takes the size of first..last and subtracts what each read range covers of it: 10..20
        // holds 11 articles, the ranges 1..12 and 15..16 take off 3 and 2, and 6 remain.
        count = int64_t{g.last} - g.first + 1;
        for (const mark_range& r : m.marks.ranges()) {
            const int64_t lo = std::max(r.first, g.first);
            const int64_t hi = std::min(r.last, g.last);
            if (hi >= lo) {
                count -= hi - lo + 1;
            }
        }
    }
    // A first number more than one past last ends up here: first 25 and last 20 make -4.
    if (count < 0) {
        news_warning("Illegal unread article number.");
        count = 0;
    }
    m.unread = static_cast<int>(count);
}

void bogus_groups_delete() {
    if (g_news.bogus.empty()) {
        return;
    }
    const int n = static_cast<int>(g_news.bogus.size());
    if (news_confirm(1, "%d個の無効なニュースグループを削除してよろしいですか?",
                     "Delete %d bogus newsgroup(s).Are you sure?", n) != 1) {
        return;
    }
    mark_change_bracket bracket;
    g_news.bogus.clear();
}

}  // namespace qavel
