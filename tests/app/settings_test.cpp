// The settings table and the setup-file parser.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/app_state.h"

namespace qavel {
namespace {

// Runs the parser over the text and returns everything it wrote to its message stream.
struct parsed {
    // 0 when every line was accepted, 1 when at least one was rejected. It is a flag, not a count
    // of bad lines.
    int status;
    std::string messages;
};

parsed parse(std::string_view text) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    int status = setup_text_parse(text, stream);
    // Closing the stream is what makes buffer and size final, so the string is built after it.
    std::fclose(stream);
    std::string messages(buffer, size);
    // The memory stream's buffer comes from malloc and belongs to the caller once the stream is
    // closed.
    std::free(buffer);
    return {status, messages};
}

class settings_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        // A fixed home directory, independent of HOME, lets the path tests state exact results
        // such as "/home/u/t" and makes the length added by expansion known.
        g_app.home_dir = "/home/u";
    }
};

using settings_table_test = settings_fixture;
using setup_parser = settings_fixture;

TEST(settings_table, has_88_distinct_keywords_none_a_prefix_of_another) {
    auto rows = settings_table();
    // An assertion that stops the test, so a changed table size is reported alone and not with
    // follow-on failures from the loop.
    ASSERT_EQ(rows.size(), 88u);
    std::set<std::string> seen;
    for (const setting_row& a : rows) {
        SCOPED_TRACE(a.keyword);
        EXPECT_TRUE(seen.insert(a.keyword).second);
        // Every ordered pair is visited, so comparing over the length of a is enough: the case
        // where b is the shorter keyword comes up when the two swap places.
        for (const setting_row& b : rows) {
            // Rows are told apart by address, not by text, so a second row with the same keyword
            // is still compared and fails.
            if (&a == &b)
                continue;
            // Zero would mean that b begins with a. The parser reports "bell_modes" as a syntax
            // error as well as an illegal name, so it notices a keyword at the start of a longer
            // word; if one keyword began another, a match could depend on table order.
            EXPECT_NE(std::strncmp(a.keyword, b.keyword, std::strlen(a.keyword)), 0) << b.keyword;
        }
        // Exactly the member pointer of the row's kind.
        int members =
            (a.flag != nullptr) + (a.code != nullptr) + (a.text != nullptr) + (a.number != nullptr);
        // These kinds do not store into one member named by the row. The two group lists share
        // group_list and also set group_list_type, and the kill patterns go into vectors.
        bool memberless = a.kind == setting_kind::ignore_list ||
                          a.kind == setting_kind::read_list || a.kind == setting_kind::kill_pattern;
        EXPECT_EQ(members, memberless ? 0 : 1);
        if (a.kind == setting_kind::on_off) {
            EXPECT_NE(a.flag, nullptr);
        }
        if (a.kind == setting_kind::kanji) {
            EXPECT_NE(a.code, nullptr);
        }
        // These three kinds are all stored as plain numbers, so they share one member pointer and
        // differ in what the parser accepts.
        if (a.kind == setting_kind::rule || a.kind == setting_kind::number ||
            a.kind == setting_kind::tls) {
            EXPECT_NE(a.number, nullptr);
        }
    }
}

TEST_F(settings_table_test, every_keyword_parses_with_a_value_of_its_kind) {
    for (const setting_row& row : settings_table()) {
        SCOPED_TRACE(row.keyword);
        // "x" serves the kinds that take free text, such as commands, paths, fields, lists and
        // patterns. The cases below replace it where the parser insists on a certain form.
        const char* value = "x";
        switch (row.kind) {
            case setting_kind::on_off:
                value = "on";
                break;
            case setting_kind::kanji:
                value = "EUC";
                break;
            case setting_kind::rule:
                // The highest value a rule accepts; 3 is rejected.
                value = "2";
                break;
            case setting_kind::number:
                value = "7";
                break;
            case setting_kind::tls:
                value = "starttls";
                break;
            default:
                break;
        }
        // Going through the table means that a new row is tested without a change here, unless its
        // kind needs a value form of its own.
        std::string line = std::string(row.keyword) + ": " + value + "\n";
        parsed p = parse(line);
        EXPECT_EQ(p.status, 0) << p.messages;
        EXPECT_EQ(p.messages, "");
    }
}

TEST_F(settings_table_test, defaults_are_the_platform_ones) {
    // SetUp has just reset the settings and nothing has been parsed, so these are the built-in
    // values, with no environment or setup file involved.
    const settings& s = g_settings;
    EXPECT_EQ(s.edit_command, "vi");
    EXPECT_EQ(s.pager_command, "less");
    EXPECT_EQ(s.indicator, ">> ");
    EXPECT_EQ(s.print_code, kanji_code::sjis);
    EXPECT_EQ(s.save_code, kanji_code::ascii);
    EXPECT_EQ(s.msgchk_rule, 1);
    EXPECT_EQ(s.mime_format, 1);
    EXPECT_EQ(s.nntp_tls, tls_off);
    EXPECT_TRUE(s.tls_verify);
    EXPECT_EQ(s.tls_ca_file, "");
    EXPECT_EQ(s.max_thread_number, 100);
    EXPECT_TRUE(s.group_mask);
    EXPECT_TRUE(s.news_thread_mode);
    EXPECT_FALSE(s.news_article_mask);
    EXPECT_FALSE(s.pager_mode);
    EXPECT_EQ(s.group_list_type, group_list_mode::ignore);
    EXPECT_TRUE(s.group_list.empty());
}

TEST_F(setup_parser, rejects_bad_lines_with_their_numbered_messages) {
    struct row {
        const char* note;
        const char* line;
        const char* messages;
    };
    // The rows keep a pointer into this string, so it must be declared before them and outlive
    // them. Its value is 255 bytes long, one more than a command may have.
    const std::string long_command = "edit_command: " + std::string(255, 'e');
    // clang-format off
    const row rows[] = {
        // keyword faults
        {"unknown keyword", "no_such_mode: on", "Line   1 : Illegal or restricted parameter name.\n"},
        {"blank before colon", "japanese_mode : on",
         "Line   1 : Syntax error.\nLine   1 : Illegal or restricted parameter name.\n"},
        {"keyword with a tail", "bell_modes: on",
         "Line   1 : Syntax error.\nLine   1 : Illegal or restricted parameter name.\n"},
        {"keyword alone", "bell_mode",
         "Line   1 : Syntax error.\nLine   1 : Illegal or restricted parameter name.\n"},
        // value faults by kind
        {"on/off", "bell_mode: of", "Line   1 : Illegal parameter data.\n"},
        {"on/off empty", "bell_mode:", "Line   1 : Illegal parameter data.\n"},
        {"kanji code", "print_code: X", "Line   1 : Illegal kanji code specified.\n"},
        {"kanji code digit", "input_code: 8", "Line   1 : Illegal kanji code specified.\n"},
        {"kanji code after a blank", "edit_code: -u", "Line   1 : Illegal kanji code specified.\n"},
        {"kanji code empty", "print_code:", "Line   1 : Illegal kanji code specified.\n"},
        {"rule above 2", "sort_rule: 3", "Line   1 : Illegal parameter data.\n"},
        {"rule not a number", "sort_rule: one", "Line   1 : Illegal parameter data.\n"},
        {"number negative", "max_thread_number: -1", "Line   1 : Illegal parameter number.\n"},
        {"number too big", "max_thread_number: 32768", "Line   1 : Illegal parameter number.\n"},
        {"number huge", "max_thread_number: 99999999999999999999",
         "Line   1 : Illegal parameter number.\n"},
        {"number empty", "max_thread_number:", "Line   1 : Illegal parameter number.\n"},
        {"field lone percent", "mail_field: X-Foo: 100%", "Line   1 : Message too complex.\n"},
        {"field percent s", "news_field: %s", "Line   1 : Message too complex.\n"},
        {"tls word", "nntp_tls: tls", "Line   1 : Illegal parameter data.\n"},
        {"tls empty", "smtp_tls:", "Line   1 : Illegal parameter data.\n"},
        {"command too long", long_command.c_str(),
         "Line   1 : Too long parameter data.\nLine   1 : Illegal or restricted parameter name.\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // A row starts from the defaults, so an earlier row cannot influence it.
        settings_reset();
        // The text has no newline at its end, so this also shows that an unterminated last line is
        // parsed and numbered.
        parsed p = parse(r.line);
        // Some rows draw two messages and the status is still 1.
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.messages, r.messages);
    }
}

TEST_F(setup_parser, numbers_lines_and_goes_on_after_a_rejected_one) {
    parsed p = parse(
        "# comment\n\n   \t\nbell_mode: off\nbogus: 1\nquiet_mode: on\n"
        "print_code: x\r\nmax_thread_number: 5\n");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.messages,
              "Line   5 : Illegal or restricted parameter name.\n"
              "Line   7 : Illegal kanji code specified.\n");
    // These three values come from lines before, between and after the rejected ones, so a fault
    // costs only its own line.
    EXPECT_FALSE(g_settings.bell_mode);
    EXPECT_TRUE(g_settings.quiet_mode);
    EXPECT_EQ(g_settings.max_thread_number, 5);
}

TEST_F(setup_parser, line_numbers_are_right_aligned_in_three_places) {
    std::string text(99, '\n');
    text += "bad\n";
    for (int i = 0; i < 900; ++i)
        text += "#\n";
    text += "bad\n";
    // Three places are a minimum width, not a limit: 1001 is printed in full and pushes the rest
    // of the message one column to the right.
    EXPECT_EQ(parse(text).messages,
              "Line 100 : Illegal or restricted parameter name.\n"
              "Line 1001 : Illegal or restricted parameter name.\n");
}

TEST_F(setup_parser, accepts_the_value_forms_of_each_kind) {
    struct row {
        const char* note;
        const char* line;
        // A function pointer to a lambda without captures, called after the parse, so it sees the
        // globals that the row's line has just changed.
        bool (*check)();
    };
    // clang-format off
    const row rows[] = {
        // on/off: two or three letters compared, either case, no blank needed
        {"upper case keyword and value", "JAPANESE_MODE:OFF", [] { return !g_settings.japanese_mode; }},
        {"prefix on", "quiet_mode: only", [] { return g_settings.quiet_mode; }},
        {"leading blanks", "  \tquiet_mode:\t On", [] { return g_settings.quiet_mode; }},
        {"alias article_mask", "article_mask: on", [] { return g_settings.news_article_mask; }},
        {"alias thread_mode", "thread_mode: off", [] { return !g_settings.news_thread_mode; }},
        // kanji codes: the first letter
        {"sjis", "print_code: sjis", [] { return g_settings.print_code == kanji_code::sjis; }},
        {"Shift", "print_code: Shift", [] { return g_settings.print_code == kanji_code::sjis; }},
        {"jis", "save_code: jis", [] { return g_settings.save_code == kanji_code::jis; }},
        {"euc", "edit_code: e", [] { return g_settings.edit_code == kanji_code::euc; }},
        {"ascii", "lpr_code: ASCII", [] { return g_settings.lpr_code == kanji_code::ascii; }},
        // UTF-8 by its first letter, in every kanji-code setting
        {"UTF-8", "print_code: UTF-8", [] { return g_settings.print_code == kanji_code::utf8; }},
        {"u", "input_code: u", [] { return g_settings.input_code == kanji_code::utf8; }},
        {"utf8", "edit_code: utf8", [] { return g_settings.edit_code == kanji_code::utf8; }},
        {"U save", "save_code: U", [] { return g_settings.save_code == kanji_code::utf8; }},
        {"Unicode", "pipe_code: Unicode", [] { return g_settings.pipe_code == kanji_code::utf8; }},
        {"utf-8 lpr", "lpr_code: utf-8", [] { return g_settings.lpr_code == kanji_code::utf8; }},
        {"U fcc", "fcc_code:U", [] { return g_settings.fcc_code == kanji_code::utf8; }},
        {"UTF8 default", "default_code: UTF8", [] { return g_settings.default_code == kanji_code::utf8; }},
        // numbers: leading digits
        {"12abc", "max_thread_number: 12abc", [] { return g_settings.max_thread_number == 12; }},
        {"32767", "max_thread_number: 32767", [] { return g_settings.max_thread_number == 32767; }},
        {"rule 2", "mime_format: 2", [] { return g_settings.mime_format == 2; }},
        {"rule 0", "sort_rule: 0", [] { return g_settings.sort_rule == 0; }},
        // fields: escapes decoded, "%%" kept
        {"percent percent", "mail_field: X-Foo: 100%%", [] { return g_settings.mail_field == "X-Foo: 100%%"; }},
        {"newline escape", "mail_field: A: 1\\nB: 2", [] { return g_settings.mail_field == "A: 1\nB: 2"; }},
        {"tab and other escapes", "news_field: a\\tb\\x\\", [] { return g_settings.news_field == "a\tb\\x\\"; }},
        {"alias fcc_field", "fcc_field: +out", [] { return g_settings.mail_fcc_field == "+out"; }},
        {"save_dir stays unexpanded", "save_dir: ~/News", [] { return g_settings.save_dir == "~/News"; }},
        // messages: '%' kept, trailing blanks kept
        {"message keeps percent", "reply_message: %f wrote:  ", [] { return g_settings.reply_message == "%f wrote:  "; }},
        {"empty indicator", "indicator:", [] { return g_settings.indicator.empty(); }},
        // paths and commands
        {"relative path", "tmp_dir: tmp", [] { return g_settings.tmp_dir == "/home/u/tmp"; }},
        {"tilde path", "tmp_dir: ~/t", [] { return g_settings.tmp_dir == "/home/u/t"; }},
        {"absolute path", "ucbmail_mbox: /var/mail/u", [] { return g_settings.ucbmail_mbox == "/var/mail/u"; }},
        {"tilde command", "edit_command: ~/bin/ed", [] { return g_settings.edit_command == "/home/u/bin/ed"; }},
        {"plain command", "pager_command: more -s", [] { return g_settings.pager_command == "more -s"; }},
        // TLS modes, read by prefix like on/off; the CA file is a path
        {"tls on", "nntp_tls: on", [] { return g_settings.nntp_tls == tls_on; }},
        {"tls STARTTLS", "pop3_tls: STARTTLS", [] { return g_settings.pop3_tls == tls_starttls; }},
        {"tls off", "smtp_tls: off", [] { return g_settings.smtp_tls == tls_off; }},
        {"tls ca file", "tls_ca_file: ~/ca.pem", [] { return g_settings.tls_ca_file == "/home/u/ca.pem"; }},
        {"tls verify off", "tls_verify: off", [] { return !g_settings.tls_verify; }},
        // lists and kill patterns
        {"read groups", "read_groups: fj.comp  japan\tlocal", [] {
             // Runs of spaces and tabs both separate group names, and no empty name results from
             // the double space.
             return g_settings.group_list_type == group_list_mode::read &&
                    g_settings.group_list == std::vector<std::string>{"fj.comp", "japan", "local"};
         }},
        {"ignore groups empty", "ignore_groups:", [] {
             // This is also the state after a reset, so the row shows mainly that an empty list is
             // accepted without a message.
             return g_settings.group_list_type == group_list_mode::ignore && g_settings.group_list.empty();
         }},
        {"kill subject", "kill_subject: make money", [] {
             // The blank stays inside the pattern: the value is one entry of two words, unlike a
             // group list, which is split at blanks.
             return g_settings.kill_subject == std::vector<std::string>{"make money"};
         }},
        {"kill from", "kill_from: spam@example.com", [] {
             return g_settings.kill_from == std::vector<std::string>{"spam@example.com"};
         }},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // Several rows turn on the same setting, quiet_mode for one, and without the reset a later
        // check could pass on the value of an earlier row.
        settings_reset();
        parsed p = parse(r.line);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.messages, "");
        EXPECT_TRUE(r.check());
    }
}

TEST_F(setup_parser, a_field_rejected_for_percent_is_emptied) {
    // A valid value goes in first, and nothing is reset before the second parse, so the empty
    // result can only come from the rejected line.
    parse("mail_field: X-A: 1\n");
    EXPECT_EQ(g_settings.mail_field, "X-A: 1");
    // The bad field does not leave the old text in place. Numbers and on/off settings behave
    // differently, as the next test shows.
    parse("mail_field: X-Foo: 100%\n");
    EXPECT_EQ(g_settings.mail_field, "");
}

TEST_F(setup_parser, rejected_values_leave_the_setting_as_it_was) {
    // Both settings first get a valid value that is not the default, 50 instead of 100 and off
    // instead of on. The checks thus tell a kept value from one put back to its default.
    parse("max_thread_number: 50\nmax_thread_number: -1\nbell_mode: off\nbell_mode: maybe\n");
    EXPECT_EQ(g_settings.max_thread_number, 50);
    EXPECT_FALSE(g_settings.bell_mode);
}

TEST_F(setup_parser, the_second_group_list_replaces_the_first) {
    // Both keywords write to the same list, so the last line decides the names as well as the
    // mode, and "alt" and "control" are gone.
    parse("ignore_groups: alt control\nread_groups: fj\n");
    EXPECT_EQ(g_settings.group_list_type, group_list_mode::read);
    EXPECT_EQ(g_settings.group_list, std::vector<std::string>{"fj"});
}

TEST_F(setup_parser, bounds_command_path_and_field_values) {
    struct row {
        const char* note;
        // A string here, not a pointer as in the other tables, because the long values are built
        // at run time and the row has to own them.
        std::string line;
        int status;
    };
    const row rows[] = {
        {"command of 254", "lpr_command: " + std::string(254, 'c'), 0},
        {"command of 255", "lpr_command: " + std::string(255, 'c'), 1},
        // the expanded path must fit as well as the written one
        {"path of 254 absolute", "tmp_dir: /" + std::string(253, 'p'), 0},
        {"path growing past 254", "tmp_dir: " + std::string(250, 'p'), 1},
        {"short field of 255", "save_dir: " + std::string(255, 's'), 0},
        {"short field of 256", "auto_inc_folder: " + std::string(256, 's'), 1},
        {"field of 1000", "second_adrs: " + std::string(1000, 'a'), 0},
    };
    // The limits differ by kind: 254 bytes for a command or path, 255 for a short field, at least
    // 1000 for a long one. The 250-byte relative path fits as written, but "/home/u/" adds 8 and
    // the resulting 258 is too long.
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        settings_reset();
        parsed p = parse(r.line);
        EXPECT_EQ(p.status, r.status);
        if (r.status) {
            // A search, because an overlong command draws a second message about its name after
            // this one.
            EXPECT_NE(p.messages.find("Line   1 : Too long parameter data.\n"), std::string::npos);
        }
    }
    settings_reset();
    // For a short field the length message stands alone, without the illegal-name message that
    // follows an overlong command.
    EXPECT_EQ(parse("auto_inc_folder: " + std::string(256, 's')).messages,
              "Line   1 : Too long parameter data.\n");
    EXPECT_EQ(g_settings.auto_inc_folder, "");
}

TEST_F(setup_parser, a_line_over_1023_bytes_goes_on_as_the_next_line) {
    // The first 1023 bytes are a comment; the rest is read as line 2.
    std::string text = "#" + std::string(1022, 'x') + "quiet_mode: on\nbell_mode: off\n";
    // "#" and 1022 letters make exactly 1023 bytes, so the line is cut just before "quiet_mode"
    // and that text is parsed as a setting of its own, not as part of the comment.
    parsed p = parse(text);
    EXPECT_EQ(p.status, 0) << p.messages;
    EXPECT_TRUE(g_settings.quiet_mode);
    EXPECT_FALSE(g_settings.bell_mode);
    std::string bad = "#" + std::string(1022, 'x') + "junk\n";
    EXPECT_EQ(parse(bad).messages, "Line   2 : Illegal or restricted parameter name.\n");
}

TEST_F(setup_parser, converts_fields_from_the_default_code_in_force) {
    // "kanji" in SJIS, then the same bytes read as EUC after a default_code line.
    parse("second_adrs: \x8a\xbf\x8e\x9a\n");
    // Fields are stored in EUC. The default code is Shift-JIS after a reset, so the bytes are
    // converted on the way in.
    EXPECT_EQ(g_settings.second_adrs, "\xb4\xc1\xbb\xfa");
    // The new default code applies from the next line of the same text, so its place in a setup
    // file matters: fields above it are still read in the old code.
    parse("default_code: EUC\nforward_start: \xb4\xc1\xbb\xfa\n");
    // The input is already EUC and comes through unchanged; read as Shift-JIS it would have been
    // converted again.
    EXPECT_EQ(g_settings.forward_start, "\xb4\xc1\xbb\xfa");
}

TEST_F(setup_parser, reads_files_and_reports_missing_ones) {
    // A file that cannot be opened gives -1, which keeps it apart from a file that was read and
    // had bad lines.
    EXPECT_EQ(setup_file_parse("/nonexistent/qavel_setup", stderr), -1);
    std::string path = std::string(QAVEL_TEST_DATA) + "/app/bad_setup";
    char* buffer = nullptr;
    size_t size = 0;
    // The stream is set up by hand because the parse helper takes text, and this test has to go
    // through the function that opens the file.
    std::FILE* stream = open_memstream(&buffer, &size);
    int status = setup_file_parse(path, stream);
    std::fclose(stream);
    std::string messages(buffer, size);
    std::free(buffer);
    // Eight lines of the file are faulty and the status is still 1.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(messages,
              "Line   2 : Illegal or restricted parameter name.\n"
              "Line   3 : Syntax error.\n"
              "Line   3 : Illegal or restricted parameter name.\n"
              "Line   4 : Illegal parameter data.\n"
              "Line   5 : Illegal kanji code specified.\n"
              "Line   6 : Illegal parameter number.\n"
              "Line   7 : Message too complex.\n"
              "Line   8 : Illegal parameter data.\n"
              "Line   9 : Too long parameter data.\n"
              "Line   9 : Illegal or restricted parameter name.\n");
    EXPECT_TRUE(g_settings.quiet_mode);  // line 10 still read
}

TEST_F(settings_table_test, mime_repointing_follows_mime_format) {
    // Neither lambda captures anything, so both convert to the plain function pointers that the
    // hooks hold. The test compares addresses and does not call them itself.
    auto decoder = [](std::string& d, std::string_view s, kanji_code) {
        d = "dec:" + std::string(s);
        return kanji_code::ascii;
    };
    auto encoder = [](std::string& d, std::string_view s, kanji_code) {
        d = "enc:" + std::string(s);
        return kanji_code::ascii;
    };
    settings_set_mime_converters(decoder, encoder);
    struct row {
        int format;
        char indicator;
        bool decodes;
        bool encodes;
    };
    // Format 0 uses neither converter, 1 only decodes what is read, and 2 also encodes what is
    // sent. The indicator character tells the three apart.
    for (const row& r :
         {row{0, '-', false, false}, row{1, 'm', true, false}, row{2, 'M', true, true}}) {
        SCOPED_TRACE(r.format);
        g_settings.mime_format = r.format;
        // Assigning mime_format does not move the hooks by itself; they and the indicator follow
        // when this is called.
        settings_repoint_mime();
        EXPECT_EQ(g_app.mime_indicator, r.indicator);
        // A closure cannot be compared with a function pointer directly, so the cast makes the
        // conversion explicit.
        EXPECT_EQ(read_convert_hook == static_cast<kanji_convert_function>(decoder), r.decodes);
        EXPECT_EQ(send_convert_hook == static_cast<kanji_convert_function>(encoder), r.encodes);
        // A hook without a MIME converter holds the plain one, to EUC when reading and to JIS when
        // sending, so it is not left null.
        if (!r.decodes) {
            EXPECT_EQ(read_convert_hook, &kanji_to_euc);
        }
        if (!r.encodes) {
            EXPECT_EQ(send_convert_hook, &kanji_to_jis);
        }
    }
    // Taking the converters away also keeps them out of later tests, since the registration is
    // shared by the whole process.
    settings_set_mime_converters(nullptr, nullptr);
    // Format 2 asks for both converters while none is registered, and the hooks must then fall
    // back to the plain conversions.
    g_settings.mime_format = 2;
    settings_repoint_mime();
    EXPECT_EQ(read_convert_hook, &kanji_to_euc);
    EXPECT_EQ(send_convert_hook, &kanji_to_jis);
}

}  // namespace
}  // namespace qavel
