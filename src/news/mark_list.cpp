// A set of read article numbers, held as sorted, merged ranges.
#include "news/mark_list.h"

#include <algorithm>
#include <cstdint>

namespace qavel {

namespace {
// Widened so that ranges touching INT_MAX or INT_MIN do not overflow when tested for
// adjacency.
inline int64_t wide(int n) { return static_cast<int64_t>(n); }
const std::vector<mark_range> k_no_ranges;
}  // namespace

mark_list::mark_list(const mark_list& other) {
    if (!other.empty()) {
        ranges_ = std::make_unique<std::vector<mark_range>>(*other.ranges_);
    }
}

mark_list& mark_list::operator=(const mark_list& other) {
    if (this != &other) {
        mark_list copy(other);
        ranges_ = std::move(copy.ranges_);
    }
    return *this;
}

const std::vector<mark_range>& mark_list::ranges() const {
    return ranges_ ? *ranges_ : k_no_ranges;
}

std::vector<mark_range>& mark_list::own() {
    if (!ranges_) {
        ranges_ = std::make_unique<std::vector<mark_range>>();
    }
    return *ranges_;
}

void mark_list::reserve(size_t ranges) {
    if (ranges > 0) {
        own().reserve(ranges);
    }
}

void mark_list::add(int first, int last) {
    if (last < first) {
        return;
    }
    std::vector<mark_range>& list = own();
    // Fast path: reading in order appends at or just after the last range.
    if (list.empty() || wide(list.back().last) + 1 < wide(first)) {
        list.push_back({first, last});
        return;
    }
    // The first range that touches or follows [first, last], and the first one wholly
    // after it (not even adjacent).
    auto lo =
        std::lower_bound(list.begin(), list.end(), first,
                         [](const mark_range& r, int n) { return wide(r.last) + 1 < wide(n); });
    auto hi = std::upper_bound(lo, list.end(), last, [](int n, const mark_range& r) {
        return wide(n) + 1 < wide(r.first);
    });
    if (lo == hi) {
        list.insert(lo, {first, last});
        return;
    }
    lo->first = std::min(lo->first, first);
    lo->last = std::max((hi - 1)->last, last);
    list.erase(lo + 1, hi);
}

void mark_list::remove(int first, int last) {
    if (last < first || empty()) {
        return;
    }
    std::vector<mark_range>& list = *ranges_;
    auto lo = std::lower_bound(list.begin(), list.end(), first,
                               [](const mark_range& r, int n) { return r.last < n; });
    auto hi = std::upper_bound(lo, list.end(), last,
                               [](int n, const mark_range& r) { return n < r.first; });
    if (lo == hi) {
        return;
    }
    if (lo + 1 == hi && lo->first < first && lo->last > last) {
        const mark_range tail{last + 1, lo->last};
        lo->last = first - 1;
        list.insert(lo + 1, tail);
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
    list.erase(lo, hi);
}

bool mark_list::contains(int number) const {
    const std::vector<mark_range>& list = ranges();
    auto it = std::lower_bound(list.begin(), list.end(), number,
                               [](const mark_range& r, int n) { return r.last < n; });
    return it != list.end() && it->first <= number;
}

bool mark_list::valid() const {
    const std::vector<mark_range>& list = ranges();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].last < list[i].first) {
            return false;
        }
        if (i > 0 && wide(list[i - 1].last) + 1 >= wide(list[i].first)) {
            return false;
        }
    }
    return true;
}

}  // namespace qavel
