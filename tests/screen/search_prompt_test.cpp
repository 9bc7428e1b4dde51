// Tests of the search prompt and the case-blind substring search.
#include "screen/search_prompt.h"

#include <gtest/gtest.h>

#include "screen_capture.h"

namespace qavel {
namespace {

// Checks the substring search on a table of texts, then the prompt with typed keys and captured
// output. The search returns the index of the first match or npos, and an empty pattern matches at
// 0. The prompt depends on the string left by the call before, so the order of its steps matters.
TEST(search_prompt, finds_ignoring_ascii_case) {
    struct row {
        const char* note;
        std::string_view text, pattern;
        size_t want;
    };
    const size_t none = std::string_view::npos;
    // Matching goes by bytes, not characters: c1 b4 is found at 1, across the border of two kanji.
    const row rows[] = {
        {"plain", "Re: Hello World", "world", 10},
        {"upper pattern", "abcdef", "CDE", 2},
        {"first of several", "xAxa", "a", 1},
        {"empty pattern", "abc", "", 0},
        {"not there", "abc", "abd", none},
        {"longer than text", "ab", "abc", none},
        {"empty text", "", "a", none},
        {"eight-bit bytes compared as they are", "\xb4\xc1\xb4\xc2", "\xc1\xb4", 1},
        {"no case folding beyond ASCII", "\xc1", "\xe1", none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(find_ignoring_case(r.text, r.pattern), r.want);
    }
}

TEST(search_prompt, remembers_the_last_string) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    screen.type("needle\r");
    EXPECT_EQ(search_prompt(k_search_forward), "needle");
    std::string out = screen.take();
    EXPECT_NE(out.find("Input forward search string:"), std::string::npos);
    EXPECT_NE(out.find("Searching.(^C:abort)"), std::string::npos);
    // The next prompt starts with it.
    screen.type("s\r");
    // The line already holds needle, so typing s and RETURN gives needles.
    EXPECT_EQ(search_prompt(k_search_backward), "needles");
    out = screen.take();
    EXPECT_NE(out.find("Input backward search string:"), std::string::npos);
    EXPECT_NE(out.find("needle\x1b[K"), std::string::npos);
    screen.type("\x07");
    // ^G returns an empty string but leaves the remembered one as it was.
    EXPECT_EQ(search_prompt(k_search_forward), "");
    EXPECT_NE(screen.take().find("Search aborted."), std::string::npos);
    EXPECT_EQ(last_search_string(), "needles");
}

}  // namespace
}  // namespace qavel
