// Tests of the template expansion: every escape, alternatives, widths and the output bound.
#include "compose/template.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/address.h"

namespace qavel {
namespace {

// Marks the text that went through the header converter.
kanji_code bracketing_convert(std::string& dst, std::string_view src, kanji_code) {
    dst = "[" + std::string(src) + "]";
    return kanji_code::ascii;
}

bool family_lookup(std::string_view, std::string_view key, std::string& value) {
    if (key != "hanako@example.org") {
        return false;
    }
    value = "Suzuki Hanako";
    return true;
}

struct template_row {
    const char* text;
    const char* expected;
};

class message_template : public testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        g_settings.japanese_mode = false;
        g_settings.jst_mode = false;
        g_app.user_name = "taro";
        g_app.domain_name = "example.jp";
        saved_hook_ = read_convert_hook;
        read_convert_hook = bracketing_convert;
        article_.from = "Hanako Suzuki <hanako@example.org>";
        article_.subject = "Re: test";
        article_.message_id = "<1@example.org>";
        article_.newsgroups = "fj.test";
        article_.date = "Wed, 24 Dec 1997 12:34:56 +0900";
    }
    void TearDown() override {
        read_convert_hook = saved_hook_;
        address_set_jnames_lookup(nullptr);
        settings_reset();
        app_state_reset();
    }
    std::string expand(std::string_view text) { return expand_template_text(text, article_); }
    void check_rows(std::initializer_list<template_row> rows) {
        for (const template_row& row : rows) {
            SCOPED_TRACE(row.text);
            EXPECT_EQ(expand(row.text), row.expected);
        }
    }

    template_article article_;
    kanji_convert_function saved_hook_ = nullptr;
};

TEST_F(message_template, every_escape_in_english_mode) {
    // clang-format off
    check_rows({
        // sender forms
        {"%F|%J|%f|%j|%R|%r", "hanako@example.org|hanako@example.org|hanako|hanako|"
                              "hanako@example.org|hanako"},
        {"%c", "[Hanako Suzuki]"},
        // article values; the subject goes through the header converter
        {"%N %I %s", "fj.test <1@example.org> [Re: test]"},
        // date, fields as written with jst_mode off
        {"%Y %y %m %b %d %H %h %M %S %w %p %z", "1997 97 12 Dec 24 12 00 34 56 Wed PM +0900"},
        {"%W%P", "\xBF\xE5\xB8\xE1\xB8\xE5"},
        // anything else is copied
        {"%% %x %{ plain\nline", "%% %x %{ plain\nline"},
        {"50%", "50%"},
        {">> ", ">> "},
    });
    // clang-format on
    article_.from = "hanako@example.org";
    EXPECT_EQ(expand("%c"), "hanako");
    article_.date = "24 Dec 1997 00:05:00 EST";
    EXPECT_EQ(expand("%h %p %P"), "00 AM \xB8\xE1\xC1\xB0");
}

TEST_F(message_template, missing_date_gives_zeros_and_unknown_names) {
    article_.date = "";
    EXPECT_EQ(expand("%Y-%m-%d %H:%M:%S %b %w %W [%z]"), "0000-00-00 00:00:00 ??? ??? ?? []");
}

TEST_F(message_template, japanese_mode_uses_the_family_name) {
    g_settings.japanese_mode = true;
    address_set_jnames_lookup(family_lookup);
    // "%F{san,watashi}wa kakimashita." in EUC.
    const char* attribution = "%F{\xA4\xB5\xA4\xF3,\xBB\xE4}\xA4\xCF";
    EXPECT_EQ(expand("%F|%J|%j"), "Suzuki Hanako|Suzuki|Suzuki");
    EXPECT_EQ(expand(attribution), "Suzuki Hanako\xA4\xB5\xA4\xF3\xA4\xCF");
    article_.from = "Taro <taro@example.jp>";
    EXPECT_EQ(expand(attribution), "\xBB\xE4\xA4\xCF");
}

TEST_F(message_template, alternatives_follow_the_sender_and_the_value) {
    struct row {
        const char* from;
        const char* text;
        const char* expected;
    };
    // clang-format off
    const row rows[] = {
        {"hanako@example.org", "%F{ wrote,I wrote}", "hanako@example.org wrote"},
        {"taro@example.jp", "%F{ wrote,I wrote}", "I wrote"},
        {"", "%F{ wrote,I wrote}", "I wrote"},
        {"hanako@example.org", "%F{,someone}", "hanako@example.org"},
        {"taro@example.jp", "%F{,someone}", "someone"},
        {"", "%F{,someone}", "someone"},
        // without braces the own address is written; %R has no own-address test
        {"taro@example.jp", "%F", "taro@example.jp"},
        {"taro@example.jp", "%R{ x,y}", "taro@example.jp x"},
        // an empty value without a second alternative writes nothing
        {"", "%f{!}.", "."},
        // a backslash protects ',' and '}' and the escapes work inside
        {"a@b", "%r{\\, \\} ok\\tz,none}", "a, } ok\tz"},
        {"", "%r{x,\\n2}", "\n2"},
        // an unclosed brace takes the rest of the template
        {"a@b", "%r{ x,y", "a x"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " " + r.text);
        article_.from = r.from;
        EXPECT_EQ(expand(r.text), r.expected);
    }
}

TEST_F(message_template, backslash_escapes_and_line_widths) {
    // clang-format off
    check_rows({
        {"a\\tb\\nc\\\\d\\qe", "a\tb\nc\\dqe"},
        {"ab\\", "ab"},
        {"ab\\12", "ab"},
        // a width writes the character only once the line is that long
        {"abc\\3xd", "abcxd"},
        {"ab\\3xd", "abd"},
        {"abc\\3nd", "abc\nd"},
        // the line restarts after "\n"
        {"abc\\nd\\2ne", "abc\nde"},
        {"%R\\18t|", "hanako@example.org\t|"},
        {"%R\\19t|", "hanako@example.org|"},
    });
    // clang-format on
    EXPECT_EQ(expand(std::string(60, 'a') + "\\60x"), std::string(60, 'a') + "x");
    EXPECT_EQ(expand(std::string(59, 'a') + "\\60x"), std::string(59, 'a'));
}

TEST_F(message_template, output_is_cut_at_the_line_buffer) {
    EXPECT_EQ(expand(std::string(2000, 'a')), std::string(k_template_output_max, 'a'));
    // a two-byte character that would straddle the limit is dropped whole
    std::string text(k_template_output_max - 1, 'a');
    EXPECT_EQ(expand(text + "\xC6\xFC" + "b"), text);
    // values and widths past the limit do no harm
    std::string long_subject(3000, 's');
    article_.subject = long_subject;
    std::string out = expand("%s%s\\n\\5x%F");
    EXPECT_EQ(out.size(), k_template_output_max);
    EXPECT_EQ(out.substr(0, 2), "[s");
    EXPECT_EQ(expand("\\99999999999999999999x"), "");
}

TEST_F(message_template, writes_through_the_edit_file) {
    g_settings.edit_code = kanji_code::ascii;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    expand_template(f, "%r wrote about %s", "Hanako <hanako@example.org>", "x", "", "", "");
    std::rewind(f);
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "hanako wrote about [x]");
}

}  // namespace
}  // namespace qavel
