// A set of read article numbers, held as sorted, merged ranges.
#include "news/mark_list.h"

#include <algorithm>
#include <cstdint>

namespace qavel {

namespace {
// Widened so that ranges touching INT_MAX or INT_MIN do not overflow when tested for
// adjacency.
inline int64_t wide(int n) { return static_cast<int64_t>(n); }
}  // namespace

void mark_list::add(int first, int last) {
    if (last < first) {
        return;
    }
    // Fast path: reading in order appends at or just after the last range.
    if (ranges_.empty() || wide(ranges_.back().last) + 1 < wide(first)) {
        ranges_.push_back({first, last});
        return;
    }
    // The first range that touches or follows [first, last], and the first one wholly
    // after it (not even adjacent).
    auto lo =
        std::lower_bound(ranges_.begin(), ranges_.end(), first,
                         [](const mark_range& r, int n) { return wide(r.last) + 1 < wide(n); });
    auto hi = std::upper_bound(lo, ranges_.end(), last, [](int n, const mark_range& r) {
        return wide(n) + 1 < wide(r.first);
    });
    if (lo == hi) {
        ranges_.insert(lo, {first, last});
        return;
    }
    lo->first = std::min(lo->first, first);
    lo->last = std::max((hi - 1)->last, last);
    ranges_.erase(lo + 1, hi);
}

void mark_list::remove(int first, int last) {
    if (last < first) {
        return;
    }
    auto lo = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                               [](const mark_range& r, int n) { return r.last < n; });
    auto hi = std::upper_bound(lo, ranges_.end(), last,
                               [](int n, const mark_range& r) { return n < r.first; });
    if (lo == hi) {
        return;
    }
    if (lo + 1 == hi && lo->first < first && lo->last > last) {
        const mark_range tail{last + 1, lo->last};
        lo->last = first - 1;
        ranges_.insert(lo + 1, tail);
        return;
    }
    // Only the outermost ranges can stick out of [first, last]; what lies between goes.
    if (lo->first < first) {
        lo->last = first - 1;
        ++lo;
    }
    if (lo != hi && (hi - 1)->last > last) {
        --hi;
        hi->first = last + 1;
    }
    ranges_.erase(lo, hi);
}

bool mark_list::contains(int number) const {
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), number,
                               [](const mark_range& r, int n) { return r.last < n; });
    return it != ranges_.end() && it->first <= number;
}

bool mark_list::valid() const {
    for (size_t i = 0; i < ranges_.size(); ++i) {
        if (ranges_[i].last < ranges_[i].first) {
            return false;
        }
        if (i > 0 && wide(ranges_[i - 1].last) + 1 >= wide(ranges_[i].first)) {
            return false;
        }
    }
    return true;
}

}  // namespace qavel
