// A set of read article numbers, held as sorted, merged ranges.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qavel {

struct mark_range {
    int first;  // inclusive
    int last;   // inclusive
    bool operator==(const mark_range&) const = default;
};

// Invariant after every operation: ranges ascend, never overlap and are never adjacent
// (a range never starts right after the end of the one before it). A group's list stays
// short because every insertion merges, so a vector beats any linked structure here.
// Most of the tens of thousands of groups a server offers are never read: their list is a
// null pointer, so that an empty list costs one word.
class mark_list {
  public:
    mark_list() = default;
    mark_list(const mark_list& other);
    mark_list& operator=(const mark_list& other);
    mark_list(mark_list&&) noexcept = default;
    mark_list& operator=(mark_list&&) noexcept = default;

    // Adds [first, last]; an empty range (last < first) changes nothing.
    void add(int first, int last);
    // Removes [first, last], splitting a range that straddles it.
    void remove(int first, int last);
    bool contains(int number) const;
    void clear() { ranges_.reset(); }
    void reserve(size_t ranges);
    bool empty() const { return !ranges_ || ranges_->empty(); }
    const std::vector<mark_range>& ranges() const;
    // Checks the invariant (for tests and consistency checks).
    bool valid() const;
    bool operator==(const mark_list& other) const { return ranges() == other.ranges(); }

  private:
    std::vector<mark_range>& own();

    std::unique_ptr<std::vector<mark_range>> ranges_;
};

inline void mark_list_add(mark_list& list, int first, int last) { list.add(first, last); }
inline void mark_list_remove(mark_list& list, int first, int last) { list.remove(first, last); }

}  // namespace qavel
