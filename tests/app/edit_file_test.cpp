// Text written for and read back from external programs.
#include "app/edit_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "kanji/kanji.h"

namespace qavel {
namespace {

// Checks the text exchanged with external programs: edit_file_write converts it on the way out and
// edit_file_read_line returns it line by line. Memory streams replace files; read_all reads a
// whole text through one, and written returns the bytes that the writer produced. The edit code in
// g_settings decides the encoding written and also where an overlong line may be cut, so the tests
// that change it reset the settings before and after. The round-trip test joins the writer, the
// reader and kanji_to_euc.
std::vector<std::string> read_all(std::string_view text, size_t size = k_edit_line_max) {
    // The const_cast is sound because a stream opened with "r" never writes to the buffer.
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
    // Each line comes back ending in a bare newline, even when the text has CRLF or no final
    // newline. Ctrl-Z drops all that follows but keeps the text before it on the line. Its literal
    // is split in two because the "c" would otherwise be read as another hex digit.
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
    // Only the last piece ends in a newline, which is how a cut line differs from a complete one.
    EXPECT_EQ(read_all("abcdefg\n", 3), (std::vector<std::string>{"abc", "def", "g\n"}));
    // With its newline the line has 1031 bytes. The two pieces expected below hold only while
    // k_edit_line_max is between 516 and 1030.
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
        {kanji_code::utf8, "\xe6\xbc\xa2\xe5\xad\x97 1\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.code));
        g_settings.edit_code = r.code;
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* f = open_memstream(&buffer, &size);
        // The arguments are EUC bytes. The ASCII row expects them unchanged, and the JIS row
        // expects the escape back to ASCII before the space.
        EXPECT_TRUE(edit_file_write(f, "%s %d\n", "\xb4\xc1\xbb\xfa", 1));
        std::fclose(f);
        EXPECT_EQ(std::string(buffer, size), r.expected);
        std::free(buffer);
    }
    settings_reset();
}

std::string written(std::string_view euc) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    // The view need not end in a null byte, so it is copied for %s. Passing it as an argument also
    // keeps a percent sign in the text from being read as a format.
    EXPECT_TRUE(edit_file_write(f, "%s", std::string(euc).c_str()));
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

TEST(edit_file, japanese_comes_back_from_a_utf8_editor_file_as_it_went_out) {
    settings_reset();
    g_settings.edit_code = kanji_code::utf8;
    // EUC: "kanji", katakana "a-ru", the circled 1 of row 13, full-width "A", and plain
    // ASCII; lines the way a reply quotes them.
    const std::string euc =
        "> \xb4\xc1\xbb\xfa \xa5\xa2\xa1\xbc\xa5\xeb\n"
        "\xad\xa1 \xa3\xc1 plain text\n"
        "\n"
        "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\n";
    std::string file = written(euc);
    // Without this, a writer that left the text in EUC could seem to pass the round trip.
    EXPECT_NE(file, euc);
    ASSERT_TRUE(utf8_valid(file));
    // An editor that saves with CRLF changes nothing that matters.
    std::string crlf;
    for (char c : file) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    for (const std::string& text : {file, crlf}) {
        std::string back;
        for (const std::string& line : read_all(text)) {
            std::string converted;
            // A bare newline has no bytes that mark it as UTF-8, so it is reported as ASCII. The
            // other lines all contain Japanese characters.
            kanji_code expected = line == "\n" ? kanji_code::ascii : kanji_code::utf8;
            EXPECT_EQ(kanji_to_euc(converted, line, g_settings.default_code), expected) << line;
            back += converted;
        }
        EXPECT_EQ(back, euc);
    }
    settings_reset();
}

TEST(edit_file, a_long_utf8_line_is_cut_between_characters) {
    settings_reset();
    g_settings.edit_code = kanji_code::utf8;
    // One ASCII byte, then three-byte characters: 1 + 3k never meets 10 exactly.
    std::string line = "a";
    for (int i = 0; i < 5; ++i)
        line += "\xe6\xbc\xa2";
    auto pieces = read_all(line + "\n", 10);
    // The line has 16 bytes. The first piece takes the letter and three whole characters, 1 + 9 =
    // 10 bytes; the other two characters, 6 bytes, follow with the newline.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], line.substr(0, 10));
    EXPECT_EQ(pieces[1], line.substr(10) + "\n");
    for (const std::string& piece : pieces)
        EXPECT_TRUE(utf8_valid(piece)) << piece;
    // Other codes keep the byte count asked for.
    g_settings.edit_code = kanji_code::sjis;
    EXPECT_EQ(read_all(line + "\n", 10)[0].size(), 10u);
    settings_reset();
}

}  // namespace
}  // namespace qavel
