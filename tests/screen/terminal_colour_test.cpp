// Colours of a terminal type: the compiled terminfo entries of the machine, read by our parser,
// against what tput (ncurses) says of the same types.
#include "screen/terminal_colour.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qavel {
namespace {

// tput answers -1 for a type without colours; both answer nothing useful for a type the
// machine does not know.
int tput_colours(const std::string& term) {
    const std::string command = "tput -T '" + term + "' colors 2>/dev/null";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return -2;
    char line[32] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    const int status = ::pclose(p);
    return read && status == 0 ? std::atoi(line) : -2;
}

TEST(terminal_colour, terminfo_entries_agree_with_tput) {
    int compared = 0;
    for (const char* term : {"xterm", "xterm-256color", "xterm-mono", "vt100", "linux", "screen",
                             "screen-256color", "tmux-256color", "rxvt-unicode", "ansi", "dumb"}) {
        const int expected = tput_colours(term);
        if (expected == -2)
            continue;  // not installed here
        SCOPED_TRACE(term);
        EXPECT_EQ(terminal_type_colours(term), expected < 0 ? 0 : expected);
        ++compared;
    }
    EXPECT_GE(compared, 3) << "ncurses' terminfo entries are part of every Debian system";
}

TEST(terminal_colour, decides_by_setting_type_and_no_color) {
    struct row {
        const char* note;
        bool color_mode;
        const char* term;
        const char* no_color;
        bool expected;
    };
    const row rows[] = {
        {"asked for, colour terminal", true, "xterm", nullptr, true},
        {"not asked for", false, "xterm", nullptr, false},
        {"NO_COLOR set", true, "xterm", "1", false},
        {"NO_COLOR empty counts as unset", true, "xterm", "", true},
        {"no TERM", true, nullptr, nullptr, false},
        {"dumb terminal", true, "dumb", nullptr, false},
        {"monochrome entry", true, "xterm-mono", nullptr, false},
        // Unknown to the machine: known colour families by name, others without.
        {"unknown colour family", true, "xterm-nosuchvariant", nullptr, true},
        {"unknown mono variant", true, "kitty-nosuch-mono", nullptr, false},
        {"unknown type", true, "nosuchterminal", nullptr, false},
        {"path as a type", true, "../../etc/passwd", nullptr, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(terminal_colour_wanted(r.color_mode, r.term, r.no_color), r.expected);
    }
}

TEST(terminal_colour, refuses_what_is_no_entry) {
    EXPECT_EQ(terminfo_max_colours(""), -1);
    EXPECT_EQ(terminfo_max_colours(std::string(12, '\0')), -1);
    // A 16-bit entry cut short before its numbers.
    const std::string header("\x1a\x01\x04\x00\x00\x00\x0e\x00\x00\x00\x00\x00", 12);
    EXPECT_EQ(terminfo_max_colours(header + "abc"), -1);
    // The same with its numbers: max_colors (the 14th) is 8.
    std::string numbers(28, '\xff');
    numbers[26] = 8;
    numbers[27] = 0;
    EXPECT_EQ(terminfo_max_colours(header + std::string("ab\0\0", 4) + numbers), 8);
}

}  // namespace
}  // namespace qavel
