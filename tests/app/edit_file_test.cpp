// Text written for and read back from external programs.
#include "app/edit_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"

namespace qavel {
namespace {

std::vector<std::string> read_all(std::string_view text, size_t size = k_edit_line_max) {
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::vector<std::string> lines;
    std::string line;
    while (edit_file_read_line(line, f, size))
        lines.push_back(line);
    // Once at the end, it stays there.
    EXPECT_FALSE(edit_file_read_line(line, f, size));
    std::fclose(f);
    return lines;
}

TEST(edit_file, reads_lines_written_by_other_programs) {
    using lines = std::vector<std::string>;
    struct row {
        const char* note;
        std::string text;
        lines expected;
    };
    const row rows[] = {
        {"plain", "a\nb\n", {"a\n", "b\n"}},
        {"crlf", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"no final newline", "a\nb", {"a\n", "b\n"}},
        {"ctrl-z ends the file",
         "a\nb\x1a"
         "c\nd\n",
         {"a\n", "b\n"}},
        {"ctrl-z at a line start", "a\n\x1a\n", {"a\n"}},
        {"empty", "", {}},
        {"empty lines stay", "\n\r\n", {"\n", "\n"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(read_all(r.text), r.expected);
    }
}

TEST(edit_file, a_long_line_comes_in_pieces_of_the_size_asked) {
    EXPECT_EQ(read_all("abcdefg\n", 3), (std::vector<std::string>{"abc", "def", "g\n"}));
    std::string line(1030, 'x');
    auto pieces = read_all(line + "\n");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), k_edit_line_max);
}

TEST(edit_file, writes_in_the_edit_code) {
    settings_reset();
    struct row {
        kanji_code code;
        std::string expected;
    };
    // "kanji" in EUC, as every text inside the program is.
    const row rows[] = {
        {kanji_code::euc, "\xb4\xc1\xbb\xfa 1\n"},
        {kanji_code::sjis, "\x8a\xbf\x8e\x9a 1\n"},
        {kanji_code::jis, "\x1b$B4A;z\x1b(B 1\n"},
        {kanji_code::ascii, "\xb4\xc1\xbb\xfa 1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.code));
        g_settings.edit_code = r.code;
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* f = open_memstream(&buffer, &size);
        EXPECT_TRUE(edit_file_write(f, "%s %d\n", "\xb4\xc1\xbb\xfa", 1));
        std::fclose(f);
        EXPECT_EQ(std::string(buffer, size), r.expected);
        std::free(buffer);
    }
    settings_reset();
}

}  // namespace
}  // namespace qavel
