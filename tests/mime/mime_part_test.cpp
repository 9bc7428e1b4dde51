// The part list of multipart articles, part extraction and decoded copies of part bodies.
#include "mime/mime_part.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/temp_file.h"
#include "mime/display_convert.h"
#include "mime/mime_words.h"
#include "mime_test_support.h"

namespace qavel {
namespace {

using mime_test::captured;
// Checks how a multipart article is split into parts, how one part is written out as a message,
// how bodies are decoded line by line and how lines are read in pieces. Most tests put a path and
// boundary into the global g_mime.multipart, call mime_build_part_list or mime_extract_part, and
// compare the global list or the written file. Nested articles go through mime_enter_multipart,
// which calls the g_mime.part_select callback and afterwards puts the outer article back. Because
// this state is global, the fixture sets up the hook, the temp file table and a scratch directory
// for each test and undoes them afterwards.
const std::string k_data = std::string(QAVEL_TEST_DATA) + "/mime/";

// Binary mode keeps each byte as written. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class mime_part_test : public mime_test::mime_fixture {
  protected:
    void SetUp() override {
        mime_fixture::SetUp();
        // The hook is global, so TearDown sets it back to kanji_to_euc for whatever runs next in
        // the same process.
        read_convert_hook = mime_read_convert;
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qavel_mime_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        temp_file_table_reset();
    }
    void TearDown() override {
        read_convert_hook = kanji_to_euc;
        temp_file_table_reset();
        std::filesystem::remove_all(dir_);
        mime_fixture::TearDown();
    }
    // Nothing is opened or read here: only the global path and boundary are set, and the next
    // build or extract call uses them. The articles written inline pass "--b", dashes included.
    void open_article(const std::string& path, std::string_view boundary) {
        g_mime.multipart.path = path;
        g_mime.multipart.boundary.assign(boundary);
    }
    std::string write(std::string_view name, std::string_view text) {
        const std::string path = dir_ + "/" + std::string(name);
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the path is returned. Writing to the same name again
        // replaces the old content, which lets table rows reuse one file.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(mime_part_test, lists_the_parts_of_a_mixed_article) {
    open_article(k_data + "multipart_mixed.txt", "=_xyz");
    ASSERT_EQ(mime_build_part_list(), 0);
    const auto& parts = g_mime.multipart.parts;
    // The count must stop the test when it is wrong, because the loop below indexes the expected
    // array by the size of the real list.
    ASSERT_EQ(parts.size(), 3u);  // the epilogue after the closing delimiter is no part
    struct expected_part {
        std::string_view content_type;
        int lines;
    };
    const expected_part expected[] = {
        {"text/plain; charset=ISO-2022-JP", 2},
        {"image/gif; name=\"a.gif\"", 2},
        {"(text/plain; charset=US-ASCII)", 1},  // a part without a header of its own
    };
    for (size_t k = 0; k < parts.size(); ++k) {
        SCOPED_TRACE(k);
        // Part numbers start at 1, and mime_extract_part takes the same numbers.
        EXPECT_EQ(parts[k].number, static_cast<int>(k) + 1);
        EXPECT_EQ(parts[k].content_type, expected[k].content_type);
        EXPECT_EQ(parts[k].lines, expected[k].lines);
        // The sender is the bare address without the display name, and each part carries it.
        EXPECT_EQ(parts[k].from, "taro@example.jp");
        EXPECT_EQ(parts[k].mark, 0);
    }
    EXPECT_EQ(parts[0].year, 1997);
    EXPECT_EQ(parts[0].month, 12);
    EXPECT_EQ(parts[0].day, 24);
    // The subject is decoded to EUC.
    EXPECT_EQ(g_mime.multipart.subject, "\xa4\xa2 parts");
}

TEST_F(mime_part_test, subject_line_prefers_x_nsubject_and_is_cut_to_45_columns) {
    const std::string article =
        "Subject: " + std::string(60, 's') + "\nX-Nsubject: nsubj\n\n--b\n\npart\n--b--\n";
    open_article(write("a", article), "--b");
    ASSERT_EQ(mime_build_part_list(), 0);
    EXPECT_EQ(g_mime.multipart.subject, std::string(45, 's'));
    // With the flag set X-Nsubject wins even though it stands after Subject in the header.
    g_app.x_nsubj_active = true;
    ASSERT_EQ(mime_build_part_list(), 0);
    EXPECT_EQ(g_mime.multipart.subject, "nsubj");
    // One part after two builds shows that a build replaces the earlier list instead of adding to
    // it.
    EXPECT_EQ(g_mime.multipart.parts.size(), 1u);
}

TEST_F(mime_part_test, list_ends_at_damage) {
    struct list_case {
        const char* note;
        std::string_view article;
        // Only parts closed by a following delimiter count. In "one, --b, two" without a last
        // delimiter the second is dropped, and an empty part ends the list so that "three" after
        // it is not reached.
        size_t parts;
    };
    // clang-format off
    const list_case cases[] = {
        {"no boundary line at all",        "Subject: x\n\nbody\n",                         0},
        {"an empty part ends the list",    "\n--b\n\none\n--b\nX: y\n\n--b\n\nthree\n--b--\n", 1},
        {"last part without its delimiter","\n--b\n\none\n--b\n\ntwo\n",                 1},
        {"file ends inside a part header", "\n--b\n\none\n--b\nContent-Type: text/plain\n", 1},
        {"repeated boundary lines",        "\n--b\n--b\n--b\n\nx\n--b--\n",               1},
        {"boundary compared without case", "\n--B\n\none\n--B--\n",                       1},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        open_article(write("a", c.article), "--b");
        // Damage inside the article is not an error: the build returns 0 with a shorter list. It
        // returns 1 for the file that does not exist, checked after the loop.
        ASSERT_EQ(mime_build_part_list(), 0);
        EXPECT_EQ(g_mime.multipart.parts.size(), c.parts);
    }
    open_article(dir_ + "/missing", "--b");
    EXPECT_EQ(mime_build_part_list(), 1);
}

TEST_F(mime_part_test, extracts_one_part_as_a_message) {
    open_article(k_data + "multipart_mixed.txt", "=_xyz");
    const std::string out = make_temp_name("mp");
    ASSERT_EQ(mime_extract_part(2, out), 0);
    const std::string text = read_file(out);
    temp_file_remove(out);
    // The output is split at the first Content-Type: before it come lines of the article's own
    // header, with the subject still encoded, and after it the part's header and undecoded body.
    EXPECT_EQ(text.substr(0, text.find("Content-Type")),
              "From: Taro <taro@example.jp>\n"
              "Date: Wed, 24 Dec 1997 12:34:56 +0900\n"
              "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?= parts\n"
              "Mime-Version: 1.0\n");
    EXPECT_EQ(text.substr(text.find("Content-Type")),
              "Content-Type: image/gif; name=\"a.gif\"\n"
              "Content-Transfer-Encoding: base64\n\n"
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
              "OTo7\n");

    // A part beyond the last leaves no file behind.
    ASSERT_EQ(mime_extract_part(9, out), 1);
    // The first extraction's file was removed above, so a file found here could only come from the
    // failed call. The temp file table must not keep the name either.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(temp_file_recorded(out));
}

struct nesting_record {
    std::vector<size_t> part_counts;
    std::vector<std::string> boundaries;
};
// The select callback takes no arguments, so it reports to the test through this global.
nesting_record g_nesting;

// Runs once for the outer article and once for the inner one, which it enters itself. The return
// values differ, 5 outside and 7 inside, so the test can tell which level's result comes back from
// mime_enter_multipart.
int nested_select() {
    // EXPECT is used throughout because the ASSERT macros return without a value and do not
    // compile in a function returning int.
    EXPECT_EQ(mime_build_part_list(), 0);
    // Recording before the descent puts the outer level at index 0 and the inner one at index 1.
    g_nesting.part_counts.push_back(g_mime.multipart.parts.size());
    g_nesting.boundaries.push_back(g_mime.multipart.boundary);
    // Only the outer boundary leads further down; the inner call skips this block and ends the
    // recursion.
    if (g_mime.multipart.boundary == "==out==") {
        const std::string inner = make_temp_name("ne");
        EXPECT_EQ(mime_extract_part(2, inner), 0);
        // The second part is a multipart of its own.
        const std::string path = inner;
        EXPECT_EQ(mime_enter_multipart(path, "==in=="), 7);
        // The inner list is built from this file, so it may go only after the inner level has
        // returned.
        temp_file_remove(inner);
        // Back in the outer list, unchanged.
        EXPECT_EQ(g_mime.multipart.boundary, "==out==");
        EXPECT_EQ(g_mime.multipart.parts.size(), 2u);
        return 5;
    }
    return 7;
}

TEST_F(mime_part_test, nested_part_select_modes_restore_the_outer_list) {
    g_mime.part_select = nested_select;
    g_nesting = nesting_record{};
    EXPECT_EQ(mime_enter_multipart(k_data + "nested.txt", "==out=="), 5);
    ASSERT_EQ(g_nesting.part_counts.size(), 2u);
    EXPECT_EQ(g_nesting.part_counts[0], 2u);
    EXPECT_EQ(g_nesting.part_counts[1], 2u);
    // Leaving the outermost level restores the state from before it, with depth 0 and no article
    // open.
    EXPECT_EQ(g_mime.depth, 0);
    EXPECT_TRUE(g_mime.multipart.path.empty());
}

// Each level adds 1 to what the level below returns, so the total counts the levels entered. With
// a limit of 3 it would be 1 + 1 + 1 + 0, the refused call giving 0.
int endless_select() {
    // An article that names itself again: the depth limit stops the descent.
    return 1 + mime_enter_multipart(g_mime.multipart.path, "b");
}

TEST_F(mime_part_test, nesting_is_bounded) {
    g_mime.part_select = endless_select;
    // The path "x" need not exist, since this callback never builds a list.
    EXPECT_EQ(mime_enter_multipart("x", "b"), k_mime_nesting_max);
    g_mime.part_select = nullptr;
    EXPECT_FALSE(mime_multipart_available());
    EXPECT_EQ(mime_enter_multipart("x", "b"), 0);
}

TEST_F(mime_part_test, copies_decoded_lines) {
    struct copy_case {
        const char* note;
        int encoding;
        std::string_view input;
        // One entry for each call: 0 for a line copied, 1 when base64 data ends at padding or an
        // empty line, -1 at the end of the file. For "YWJj" and then "YQ==" the calls give 0 and 1
        // and the output is "abca"; the third line is left unread.
        std::vector<int> results;
        // The row with a NUL byte gives its length explicitly, as a view made from the bare
        // literal would end at the first NUL and be empty.
        std::string_view output;
    };
    // clang-format off
    const copy_case cases[] = {
        {"base64 until the padding", 4, "YWJj\nYQ==\nYWJj\n", {0, 1},     "abca"},
        {"base64 stops at an empty line", 4, "YWJj\n\n",        {0, 1, -1}, "abc"},
        {"base64 any byte value",    4, "AAEC\n",             {0, -1},    std::string_view("\0\1\2", 3)},
        {"quoted-printable",         3, "a=3D=\nb\n",          {0, 0, -1}, "a=b\n"},
        {"plain",                    1, "x=3D\n",              {0, -1},    "x=3D\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const std::string in_path = write("in", c.input);
        std::FILE* in = std::fopen(in_path.c_str(), "r");
        std::FILE* out = std::fopen((dir_ + "/out").c_str(), "w");
        ASSERT_TRUE(in && out);
        for (size_t k = 0; k < c.results.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(mime_copy_decoded_line(c.encoding, in, out), c.results[k]);
        }
        std::fclose(in);
        // Closing flushes the buffered output, so it must come before the file is read back.
        std::fclose(out);
        EXPECT_EQ(read_file(dir_ + "/out"), c.output);
    }
}

TEST_F(mime_part_test, alternative_mail_with_a_quoted_name_lists_and_shows_its_parts) {
    // A display name holding a comma, inside quotes, is no second address.
    g_settings.jst_mode = false;
    open_article(k_data + "alternative.txt", "----=_Part_12_34.56");
    ASSERT_EQ(mime_build_part_list(), 0);
    const auto& parts = g_mime.multipart.parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].from, "john@example.jp");
    EXPECT_EQ(parts[0].content_type, "text/plain; charset=UTF-8");
    EXPECT_EQ(parts[1].content_type, "text/html; charset=UTF-8");
    EXPECT_EQ(g_mime.multipart.subject, "\xb2\xf1\xb5\xc4");

    const std::string part = dir_ + "/part1";
    // Extraction and display are chained through files: the part is first written as a message of
    // its own, then display_convert turns its UTF-8 text and encoded header into EUC.
    ASSERT_EQ(mime_extract_part(1, part), 0);
    const std::string shown = dir_ + "/shown";
    ASSERT_EQ(display_convert(part, shown, kanji_code::euc, header_mode::reading), 0);
    // The shown header has no MIME lines left, and the quoted display name keeps its comma.
    EXPECT_EQ(read_file(shown),
              "From: \"Doe, John\" <john@example.jp>\n"
              "To: taro@example.jp\n"
              "Subject: \xb2\xf1\xb5\xc4\n"
              "Date: Tue, 22 Dec 2026 09:15:00 +0900\n\n"
              "\xa4\xaa\xc0\xa4\xcf\xc3\xa4\xcb\xa4\xca\xa4\xc3\xa4\xc6\xa4\xaa\xa4\xea"
              "\xa4\xde\xa4\xb9\xa1\xa3\n"
              "\xb2\xf1\xb5\xc4\xa4\xcf\xcc\xc0\xc6\xfc\xa4\xc7\xa4\xb9\xa1\xa3\n");
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

TEST(mime_read_line, reads_lines_and_pieces_with_every_byte) {
    // NUL bytes anywhere (also where a read of the buffer ends), lines longer than any
    // buffer, a line of exactly the piece size, and a last line without its newline.
    std::string text = std::string("a\0b\n", 4) + "\n" + std::string(600, 'x') + "\n";
    std::string nuls(700, '\0');
    // These two bytes put the line end around the 256-byte mark. With a maximum of 255 the first
    // piece is all NULs and "y\n" follows; with 256 the newline becomes a piece of its own; with
    // 257 the line fits whole.
    nuls[255] = 'y';
    nuls[256] = '\n';
    text += nuls + "\n" + std::string(1023, 'z') + "\n" + std::string(2, '\0');
    const size_t maxes[] = {1, 255, 256, 257, 1023, 4095};
    for (size_t max : maxes) {
        SCOPED_TRACE(max);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        // A stream must be repositioned between writing and reading.
        std::rewind(f);
        std::vector<std::string> expected;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            // The expected pieces are worked out directly from the text: a piece ends after its
            // newline or at the maximum, whichever comes first. With 255 the 600 x and their
            // newline give pieces of 255, 255 and 91 bytes.
            end = std::min(end, start + max);
            expected.push_back(text.substr(start, end - start));
            start = end;
        }
        std::vector<std::string> got;
        std::string line;
        while (mime_read_line(f, line, max)) {
            got.push_back(line);
        }
        // The loop has to end because the data ran out, not because a NUL or an empty line was
        // taken for the end.
        EXPECT_TRUE(std::feof(f));
        EXPECT_EQ(got, expected);
        std::fclose(f);
    }
}

}  // namespace
}  // namespace qavel
