// Tests of the news service's local spool forms, on spool trees made here and the demo spool.
#include "net/nntp.h"
#include "net_test_support.h"

namespace qavel {
namespace {

// Runs the news calls on a small library directory and spool tree built in a temporary directory,
// with the service in its local state, so group lists, articles and postings go through files and
// a command. SetUp writes the tree and points g_app at it; open() then runs nntp_init and
// nntp_open, and nntp_group selects the directory in which articles are looked up by number or
// Message-ID. Outcomes are read from result codes, g_news_service and the captured messages.
class news_spool : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        // The middle line is longer than one line read, to show what the listing makes of it.
        dir.write("lib/active", "a.b 10 1 y\n" + std::string(1500, 'z') + " 1 1 y\nc 1 1 n\n");
        // The escape sequences switch to a Japanese character set and back and must survive in the
        // description, while the control character \x07 ends it, so "junk" is dropped. The name
        // a.bc begins like a.b but is another group.
        dir.write("lib/newsgroups", "a.b\tGroup \x1b$B$\"\x1b(B a.b\x07junk\na.bc other\n");
        // Both the field name and the id are in unusual case, for the lookup of <two@example>.
        dir.write("spool/a/b/2",
                  "Path: x\nSubject: two\nMESSAGE-id: <Two@Example>\n\nbody of two\n");
        dir.write("spool/a/b/10",
                  "Subject: ten\nMessage-ID: <ten@example>\nLines: 9\n\n"
                  "..not stuffed\n");
        // The leading zeros keep this name from being an article number: 7 would be written "7".
        dir.write("spool/a/b/007", "Message-ID: <seven@example>\n\n");
        dir.write("spool/a/b/notes", "Message-ID: <notes@example>\n\n");
        // The Message-ID stands after the empty line, so it is body text and must not be found.
        dir.write("spool/a/b/3", "Subject: three\n\nMessage-ID: <body@example>\n");
        dir.write("spool/c/1", "Subject: c\n\n");
        g_app.news_lib_dir = dir.path() + "/lib";
        g_app.news_spool_dir = dir.path() + "/spool";
        g_app.news_state = service_state::local;
    }
    result open() {
        // nntp_open runs only after a successful nntp_init; otherwise the caller gets the error of
        // nntp_init unchanged.
        result r = nntp_init("");
        return r == result::ok ? nntp_open() : r;
    }
    std::string article_text(const std::string& article, result& r) {
        return test::nntp_article_text(article, r);
    }
    test::temp_dir dir;
};

TEST_F(news_spool, init_checks_the_directories) {
    struct row {
        const char* lib;
        const char* spool;
        const char* message;
    };
    // In the last row the library directory exists but is the spool, which holds no active file,
    // so the check gets one step further before it fails.
    const row rows[] = {{"/missing", "/spool", "E:Can't stat news library directory."},
                        {"/lib", "/missing", "E:Can't stat news spool directory."},
                        {"/spool", "/spool", "E:Can't stat news active file."}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        messages.clear();
        // A failed nntp_init leaves the state dead, so each row has to set it to local again.
        g_app.news_state = service_state::local;
        g_app.news_lib_dir = dir.path() + r.lib;
        g_app.news_spool_dir = dir.path() + r.spool;
        EXPECT_EQ(nntp_init(""), result::connection);
        EXPECT_TRUE(has_message(r.message)) << all_messages();
        EXPECT_EQ(g_app.news_state, service_state::dead);
    }
}

TEST_F(news_spool, lists_groups_and_descriptions) {
    ASSERT_EQ(open(), result::ok);
    EXPECT_STREQ(news_mode_name(g_app.news_state), "NSPL");
    EXPECT_FALSE(g_news_service.server_name.empty());
    std::vector<std::string> lines;
    int finished = 0;
    // The first callback empties the list, the second takes one line at a time, and the third must
    // run once for the whole listing.
    g_news_service.groups = {[&] { lines.clear(); },
                             [&](std::string_view l) {
                                 lines.emplace_back(l);
                                 return result::ok;
                             },
                             [&] { ++finished; }};
    ASSERT_EQ(nntp_list_active(), result::ok);
    // An over-long line is cut, and its tail is not taken for a line of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"a.b 10 1 y", std::string(1023, 'z'), "c 1 1 n"}));
    EXPECT_EQ(finished, 1);

    std::string description;
    EXPECT_EQ(nntp_description("a.b", description), result::ok);
    EXPECT_EQ(description, "Group \x1b$B$\"\x1b(B a.b");
    // "a" is only the beginning of a listed name, and names must match whole. The failed lookup
    // also empties the description left by the call before.
    EXPECT_EQ(nntp_description("a", description), result::connection);
    EXPECT_EQ(description, "");

    ::unlink((g_app.news_lib_dir + "/active").c_str());
    ::unlink((g_app.news_lib_dir + "/newsgroups").c_str());
    // The same calls worked before the files were removed, so each call opens its file afresh
    // instead of using a kept copy.
    EXPECT_EQ(nntp_list_active(), result::connection);
    EXPECT_TRUE(has_message("E:Can't open news active list."));
    EXPECT_EQ(nntp_description("a.b", description), result::connection);
    EXPECT_TRUE(has_message("E:Can't open news description list."));
    // The stream operations do not apply to the spool.
    std::string line;
    EXPECT_EQ(nntp_send("LIST"), result::not_applicable);
    EXPECT_TRUE(has_message("E:NSPL write does not need."));
    EXPECT_EQ(nntp_read(line), result::not_applicable);
    EXPECT_TRUE(has_message("E:NSPL read does not need."));
    // Probing and quitting succeed in the spool, unlike sending and reading.
    EXPECT_EQ(nntp_probe(), result::ok);
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(news_spool, selects_groups_and_reads_articles) {
    ASSERT_EQ(open(), result::ok);
    result r = result::ok;
    article_text("2", r);
    EXPECT_EQ(r, result::not_applicable);
    EXPECT_TRUE(has_message("E:News group not selected."));

    // Switched on first so that the check below can see nntp_group switch it off.
    g_settings.xover_mode = true;
    ASSERT_EQ(nntp_group("a.b"), result::ok);
    // The dots of the group name become directory levels: a.b is a/b under the spool.
    EXPECT_EQ(g_news_service.spool_group_dir, dir.path() + "/spool/a/b");
    EXPECT_FALSE(g_settings.xover_mode);

    // Files are copied as they are: no dot handling in the spool.
    EXPECT_EQ(article_text("10", r), test::read_file(dir.path() + "/spool/a/b/10"));
    EXPECT_EQ(r, result::ok);
    // A Message-ID is found by its header line, ignoring case; body lines do not count.
    EXPECT_EQ(article_text("<two@example>", r), test::read_file(dir.path() + "/spool/a/b/2"));
    EXPECT_EQ(r, result::ok);
    article_text("<body@example>", r);
    // An unknown Message-ID gives result::connection, while an unknown number, as in the next
    // call, gives result::no_such.
    EXPECT_EQ(r, result::connection);
    article_text("5", r);
    EXPECT_EQ(r, result::no_such);
    EXPECT_EQ(spool_find_message_id("<ten@example>"), 10);
    // Only names that are exactly a decimal number are articles.
    EXPECT_EQ(spool_find_message_id("<seven@example>"), -1);
    EXPECT_EQ(spool_find_message_id("<notes@example>"), -1);

    std::string subject, lines;
    header_field table[] = {{"Subject:", &subject, 256}, {"Lines:", &lines, 16}};
    ASSERT_EQ(nntp_head_fields(10, table, k_header_clear), result::ok);
    EXPECT_EQ(subject, "ten");
    EXPECT_EQ(lines, "9");
    EXPECT_EQ(nntp_head_fields("<no@such>", table, k_header_clear), result::connection);
    // The clear flag works even when the article is missing: subject held "ten" from the read
    // above and must come back empty.
    EXPECT_EQ(nntp_head_fields(4, table, k_header_clear), result::no_such);
    EXPECT_EQ(subject, "");

    // A missing group clears the selection.
    EXPECT_EQ(nntp_group("a.x"), result::no_such);
    EXPECT_TRUE(has_message("E:Invalid news group \"a.x\"."));
    EXPECT_EQ(g_news_service.spool_group_dir, "");
    // The same message was captured at the start of this test, so without clearing, the check
    // below would pass on the old one.
    messages.clear();
    article_text("2", r);
    EXPECT_EQ(r, result::not_applicable);
    EXPECT_TRUE(has_message("E:News group not selected."));
    EXPECT_EQ(spool_find_message_id("<ten@example>"), -1);
}

// Article numbers run up to INT_MAX: ten-digit names are articles, longer ones are not.
TEST_F(news_spool, ten_digit_article_numbers) {
    dir.write("spool/big/1000000000", "Message-ID: <first@example>\n\n");
    dir.write("spool/big/2147483647", "Message-ID: <last@example>\n\n");
    // One above INT_MAX and still ten digits long, so counting digits is not enough to reject it;
    // the value has to be checked too.
    dir.write("spool/big/2147483648", "Message-ID: <over@example>\n\n");
    dir.write("spool/big/10000000000", "Message-ID: <eleven@example>\n\n");
    ASSERT_EQ(open(), result::ok);
    // The group "big" is not in lib/active. Its directory in the spool is enough to select it.
    ASSERT_EQ(nntp_group("big"), result::ok);
    EXPECT_EQ(spool_find_message_id("<first@example>"), 1000000000);
    EXPECT_EQ(spool_find_message_id("<last@example>"), 2147483647);
    EXPECT_EQ(spool_find_message_id("<over@example>"), -1);
    EXPECT_EQ(spool_find_message_id("<eleven@example>"), -1);
    // Below the smallest article file, so it is raised to 1000000000.
    int first = 999999000;
    spool_fix_min_number("big", first);
    EXPECT_EQ(first, 1000000000);
}

TEST_F(news_spool, fixes_the_lowest_number) {
    ASSERT_EQ(open(), result::ok);
    int first = 1;
    // The group is passed by name, so none has to be selected first. Of the files 2, 3, 10, 007
    // and notes, only the first three are articles, which raises 1 to 2.
    spool_fix_min_number("a.b", first);
    EXPECT_EQ(first, 2);
    EXPECT_TRUE(has_message("W:Min-number fixed in a.b."));
    messages.clear();
    first = 5;  // already above the smallest file: left alone
    spool_fix_min_number("a.b", first);
    EXPECT_EQ(first, 5);
    EXPECT_TRUE(messages.empty());
}

TEST_F(news_spool, posts_through_the_posting_command) {
    const std::string posted = dir.path() + "/posted";
    // The line that begins with a dot must reach the command unchanged, without the dot doubling
    // of NNTP.
    std::string article = dir.write("article", "Newsgroups: a.b\nSubject: s\n\n.dot\nbody\n");
    struct row {
        std::string command;
        bool allowed;
        result expect;
        const char* message;
    };
    // A command whose program is a path must exist to allow posting; a failing command or
    // one that cannot run is a failure.
    const std::vector<row> rows = {
        {"cat > '" + posted + "'", true, result::ok, nullptr},
        {"/bin/sh -c 'exit 3'", true, result::connection, nullptr},
        {"no-such-posting-program-qavel", true, result::connection,
         "E:Can't execute post command."},
        {"/no/such/inews -h", false, result::unavailable, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        messages.clear();
        g_app.news_post_command = r.command;
        // The service is opened again for each row, since posting_allowed has to follow the
        // command just set.
        ASSERT_EQ(open(), result::ok);
        EXPECT_EQ(g_news_service.posting_allowed, r.allowed);
        EXPECT_EQ(nntp_post(article), r.expect);
        if (r.message) {
            EXPECT_TRUE(has_message(r.message)) << all_messages();
        }
    }
    // Only the first row writes this file, so it still holds that posting, byte for byte.
    EXPECT_EQ(test::read_file(posted), test::read_file(article));
    // A working command again, so that the missing article file is the only reason for the
    // failure.
    g_app.news_post_command = "cat > /dev/null";
    ASSERT_EQ(open(), result::ok);
    EXPECT_EQ(nntp_post(dir.path() + "/missing"), result::not_applicable);
}

TEST_F(news_spool, the_demo_spool_reads) {
    const std::string demo = std::string(QAVEL_SOURCE_DIR) + "/demo/spool";
    // One directory serves as both library and spool: the active and newsgroups files lie beside
    // the group directories.
    g_app.news_lib_dir = demo;
    g_app.news_spool_dir = demo;
    ASSERT_EQ(open(), result::ok);
    std::vector<std::string> lines;
    // Only the line callback is set. The other two stay empty from SetUp, and the listing has to
    // work without them.
    g_news_service.groups.add_line = [&](std::string_view l) {
        lines.emplace_back(l);
        return result::ok;
    };
    ASSERT_EQ(nntp_list_active(), result::ok);
    EXPECT_FALSE(lines.empty());
    ASSERT_EQ(nntp_group("demo.english"), result::ok);
    std::string subject;
    header_field table[] = {{"Subject:", &subject, 256}};
    ASSERT_EQ(nntp_head_fields(1, table, k_header_clear), result::ok);
    EXPECT_EQ(subject, "Reading news in a terminal");
    // The search covers the group selected above, so it has to come after nntp_group.
    EXPECT_EQ(spool_find_message_id("<a1@example.org>"), 1);
    std::string description;
    EXPECT_EQ(nntp_description("demo.english", description), result::ok);
    EXPECT_EQ(description, "English-language chatter.");
}

}  // namespace
}  // namespace qavel
