// Tests of the read-range list: insertion, removal, and its invariant.
#include "news/mark_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <vector>

namespace qavel {
namespace {

using ranges = std::vector<mark_range>;

// Builds the list through add, so a row's starting ranges have to be in order and not touching;
// otherwise the list would differ from what the row says.
mark_list make(const ranges& rs) {
    mark_list l;
    for (const auto& r : rs) {
        l.add(r.first, r.last);
    }
    return l;
}

TEST(mark_list, add_keeps_ranges_ordered_and_merged) {
    // Ranges merge when they overlap or when no number lies between them: 1-9 joins 10-12 as 1-12,
    // but 5-6 stays apart from 1-3 because 4 is missing. The INT_MAX row matters because computing
    // last + 1 to look for a neighbour would overflow there.
    struct row {
        const char* note;
        ranges before;
        mark_range added;
        ranges after;
    };
    // clang-format off
    const row rows[] = {
        {"into empty",                {},                 {5, 7},   {{5, 7}}},
        {"before, apart",             {{10, 12}},         {1, 3},   {{1, 3}, {10, 12}}},
        {"before, adjacent",          {{10, 12}},         {1, 9},   {{1, 12}}},
        {"after, adjacent",           {{1, 10}, {12, 12}},{11, 11}, {{1, 12}}},
        {"after, apart",              {{1, 3}},           {5, 6},   {{1, 3}, {5, 6}}},
        {"inside an existing range",  {{1, 20}},          {5, 6},   {{1, 20}}},
        {"swallows several",          {{2, 3}, {5, 6}, {9, 9}, {20, 21}}, {1, 10}, {{1, 10}, {20, 21}}},
        {"bridges two",               {{1, 4}, {8, 9}},   {5, 7},   {{1, 9}}},
        {"same start, longer",        {{3, 5}},           {3, 9},   {{3, 9}}},
        {"empty range ignored",       {{3, 5}},           {9, 8},   {{3, 5}}},
        {"touches INT_MAX",           {{1, INT_MAX}},     {5, INT_MAX}, {{1, INT_MAX}}},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        mark_list l = make(r.before);
        // The rows here and in the removal test go through the free functions, while the random
        // test calls the members.
        mark_list_add(l, r.added.first, r.added.last);
        EXPECT_EQ(l.ranges(), r.after);
        EXPECT_TRUE(l.valid());
    }
}

TEST(mark_list, remove_cuts_and_splits) {
    // Removing 2-9 from 1-3, 5-6 and 8-10 trims the first range to 1, drops the second and trims
    // the third to 10. The numbers removed need not be in the list.
    struct row {
        const char* note;
        ranges before;
        mark_range removed;
        ranges after;
    };
    // clang-format off
    const row rows[] = {
        {"split in the middle",      {{1, 12}},          {3, 4},   {{1, 2}, {5, 12}}},
        {"whole range",              {{1, 2}, {5, 6}},   {5, 6},   {{1, 2}}},
        {"cut the front",            {{5, 10}},          {1, 6},   {{7, 10}}},
        {"cut the end",              {{5, 10}},          {8, 20},  {{5, 7}}},
        {"across several",           {{1, 3}, {5, 6}, {8, 10}}, {2, 9}, {{1, 1}, {10, 10}}},
        {"nothing there",            {{1, 3}, {8, 10}},  {4, 7},   {{1, 3}, {8, 10}}},
        {"single number",            {{7, 7}},           {7, 7},   {}},
        {"empty list",               {},                 {1, 5},   {}},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        mark_list l = make(r.before);
        mark_list_remove(l, r.removed.first, r.removed.last);
        EXPECT_EQ(l.ranges(), r.after);
        EXPECT_TRUE(l.valid());
    }
}

// Random add/remove sequences against a plain set of numbers.
TEST(mark_list, agrees_with_a_set_under_random_changes) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        mark_list l;
        std::set<int> s;
        // The span grows from 1 to 60 and starts over, so some rounds crowd the changes onto a few
        // numbers and others leave gaps.
        const int span = 1 + round % 60;
        for (int step = 0; step < 200; ++step) {
            int a = static_cast<int>(rng() % span) + 1;
            // The end lies between a - 1 and a + 6. One time in eight the range is empty: the
            // loops over the set then do nothing, and the list has to ignore the call as well.
            int b = a + static_cast<int>(rng() % 8) - 1;
            if (rng() % 3 == 0) {
                l.remove(a, b);
                for (int n = a; n <= b; ++n) {
                    s.erase(n);
                }
            } else {
                l.add(a, b);
                for (int n = a; n <= b; ++n) {
                    s.insert(n);
                }
            }
            // The invariant is checked after every step, so a failure names the step that broke
            // it; the contents are compared once a round.
            ASSERT_TRUE(l.valid()) << "round " << round << " step " << step;
        }
        std::set<int> from_list;
        for (const auto& r : l.ranges()) {
            for (int n = r.first; n <= r.last; ++n) {
                from_list.insert(n);
            }
        }
        ASSERT_EQ(from_list, s) << "round " << round;
        // The highest number ever added is span + 6, so this also probes 0 and two numbers beyond
        // the end, which must not be contained.
        for (int n = 0; n <= span + 8; ++n) {
            ASSERT_EQ(l.contains(n), s.count(n) == 1) << n;
        }
    }
}

}  // namespace
}  // namespace qavel
