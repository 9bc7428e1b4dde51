// Tests of the header-field reader on article files.
#include "net/header_extract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace qavel {
namespace {

struct memory_file {
    explicit memory_file(const std::string& text) : data(text) {
        file = ::fmemopen(data.data(), data.size(), "r");
    }
    ~memory_file() {
        if (file)
            std::fclose(file);
    }
    std::string data;
    std::FILE* file = nullptr;
};

struct fields {
    std::string subject, newsgroups, from, lines, skipped;
    std::vector<header_field> table(size_t size = 64) {
        return {{"Subject:", &subject, size},
                {"Newsgroups:", &newsgroups, size},
                {"From:", &from, size},
                {"X-Skip:", nullptr, 0}};
    }
};

const char* const k_article =
    "subject:  Hello\n"
    "Newsgroups: a.b\n"
    "X-Skip: not kept\n"
    "  skipped continuation\n"
    "From: someone\n"
    "\t<s@example.org>\n"
    "Newsgroups: c.d\n"
    "Lines: 7\n"
    "\n"
    "body 1\n"
    "body 2\n";

TEST(header_extract, reads_fields_and_their_continuations) {
    struct row {
        const char* note;
        int flags;
        const char* from;
        const char* newsgroups;
    };
    // Strip (0x10) drops the blanks that open a continuation; join (0x08) keeps both
    // Newsgroups lines, otherwise the second replaces the first.
    const row rows[] = {
        {"plain", k_header_read, "someone\t<s@example.org>", "c.d"},
        {"strip", k_header_read | k_header_strip, "someone<s@example.org>", "c.d"},
        {"join", k_header_read | k_header_strip | k_header_join, "someone<s@example.org>",
         "a.b\nc.d"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        memory_file f(k_article);
        fields v;
        auto table = v.table();
        EXPECT_EQ(header_extract(f.file, table, r.flags), 0);
        EXPECT_EQ(v.subject, "Hello");  // names match without regard to case
        EXPECT_EQ(v.from, r.from);
        EXPECT_EQ(v.newsgroups, r.newsgroups);
    }
}

TEST(header_extract, counts_body_lines) {
    struct row {
        const char* note;
        std::string text;
        int expect;
    };
    // A Lines: field gives the count; without one, the rest of the file is counted.
    const row rows[] = {
        {"lines field", k_article, 7},
        {"no lines field", "Subject: x\n\none\ntwo\nthree\n", 3},
        {"no body", "Subject: x\n", 0},
        {"empty file", "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        memory_file f(r.text);
        fields v;
        auto table = v.table();
        EXPECT_EQ(header_extract(f.file, table, k_header_read | k_header_count_lines), r.expect);
    }
    // With "Lines:" in the table it is a field like any other, and the body is counted.
    memory_file f(k_article);
    std::string lines;
    std::vector<header_field> table = {{"Lines:", &lines, 16}};
    EXPECT_EQ(header_extract(f.file, table, k_header_count_lines | k_header_read), 2);
    EXPECT_EQ(lines, "7");
}

TEST(header_extract, buffer_limits_and_empty_values) {
    memory_file f(
        "Subject:\n"
        "From: 0123456789\n"
        " abcde\n"
        "Newsgroups: this value is far too long for the buffer\n");
    fields v;
    v.newsgroups = "old";
    auto table = v.table(16);
    header_extract(f.file, table, k_header_read);
    EXPECT_EQ(v.subject, " ");  // present but empty: one blank
    // The continuation would make the value 16 bytes, as long as the buffer: dropped whole.
    EXPECT_EQ(v.from, "0123456789");
    EXPECT_EQ(v.newsgroups, "old");
}

TEST(header_extract, flags_decide_what_is_read) {
    memory_file f(k_article);
    fields v;
    v.subject = "stale";
    auto table = v.table();
    // Neither read nor count: nothing is read, but the clear flag still empties.
    EXPECT_EQ(header_extract(f.file, table, k_header_clear), 0);
    EXPECT_EQ(v.subject, "");
    EXPECT_EQ(std::ftell(f.file), 0);
    // Reading to the end takes a second header block after the first.
    memory_file two("Subject: one\n\nFrom: second block\n");
    header_extract(two.file, table, k_header_read | k_header_to_end);
    EXPECT_EQ(v.from, "second block");
}

TEST(header_extract, cr_lf_files_and_long_lines) {
    std::string long_value(2000, 'x');
    memory_file f("Subject: crlf\r\nFrom: " + long_value + "\r\n tail\r\n\r\nbody\r\n");
    fields v;
    auto table = v.table(4096);
    EXPECT_EQ(header_extract(f.file, table, k_header_read | k_header_count_lines), 1);
    EXPECT_EQ(v.subject, "crlf");
    // The header line is read up to 1023 bytes; its tail is not taken for a line.
    EXPECT_EQ(v.from.size(), k_header_line_max - 6 + 5);
    EXPECT_EQ(v.from.substr(v.from.size() - 5), " tail");
}

TEST(header_value, returns_the_value_of_the_named_field) {
    struct row {
        const char* line;
        const char* name;
        std::optional<std::string> expect;
    };
    const row rows[] = {
        {"Subject: hi there\n", "Subject:", "hi there"},
        {"SUBJECT:\t \tx\ny", "subject:", "x"},
        {"Subject:", "Subject:", ""},
        {"From: a", "Subject:", std::nullopt},
        {"Sub", "Subject:", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(header_value(r.line, r.name), r.expect);
    }
    EXPECT_EQ(header_value(std::string_view(), "Subject:"), std::nullopt);
}

}  // namespace
}  // namespace qavel
