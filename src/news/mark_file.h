// The mark-file: subscriptions and read ranges of every known group, one line per group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"
#include "news/mark_list.h"

namespace qavel {

// Lines are read and reported in pieces of this size at most.
inline constexpr size_t k_mark_line_max = 1023;

// One group line of a mark-file, as the parser hands it over.
struct mark_file_record {
    std::string_view name;
    bool unsubscribed = false;
    int line = 0;  // where the group's line starts, counted from 1
    std::vector<mark_range> items;
    bool warned = false;  // a warning about the line was given; it gets no more
};

// Splits mark-file text into group lines, warning about syntax faults with the line number
// (once per line); a line without a name is skipped, a faulty item of a list only itself.
class mark_file_parser {
  public:
    explicit mark_file_parser(std::string_view text) : text_(text) {}
    // With a list, the warnings are kept in it, to be given later, instead of given at once.
    void keep_warnings(std::vector<std::string>* into) { kept_ = into; }
    // The next group line; false at the end of the text.
    bool next(mark_file_record& record);

  private:
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool at_line_end() const;
    void skip_line_end();
    void skip_to_line_end();
    void skip_blanks();
    void skip_item();
    int read_number();
    void read_items(mark_file_record& record);

    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    std::vector<std::string>* kept_ = nullptr;
};

// Reads and parses the mark-file ahead of its load (while the news server prepares its
// greeting, so that the load after the group list has only the marks to set): the next
// mark_file_load of the same name takes it instead of reading the file. Warnings about the
// file's syntax come here. The drop forgets it when no load follows.
void mark_file_preload(const std::string& name);
void mark_file_preload_drop();
// Loads the mark-file into g_news.marks. A file named "<name>-<news server>" is preferred
// (unless exact is set); when it is used, name is replaced by it so that the save writes it
// back.
void mark_file_load(std::string& name, bool exact = false);
// Writes the marks beside the file, syncs them, keeps the old file as "<name>~" and renames
// the new one into place, so a complete mark-file exists under name at every instant. A
// name that is a symbolic link is saved through it: beside its target, the link stays.
result mark_file_save(const std::string& name);
// The save of the termination path: no messages, no allocation of the line order, and
// nothing at all while a mark list is being changed. The file is the owner's alone (0600).
// Fits termination_set_emergency_save.
void mark_file_save_emergency(const std::string& name);
// At start-up, after the load: marks that a killed run left in the emergency file are
// offered. Taken, they replace the loaded ones, and the file goes once they are saved in the
// mark-file; declined, it is kept as "<emergency>~" and not offered again.
void mark_file_offer_emergency(const std::string& emergency);

}  // namespace qavel
