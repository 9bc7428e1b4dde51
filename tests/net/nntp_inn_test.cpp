// Tests of the NNTP client against the private INN2 server of tests/servers.
#include <algorithm>
#include <chrono>

#include "net/nntp.h"
#include "net_test_support.h"

namespace qavel {
namespace {

// Drives the client's public calls against a live INN2 server and checks result codes, delivered
// text and reported messages. The fixture skips a test when the server is not available and
// collects what LIST delivers through the callbacks in g_news_service.groups. A test opens the
// connection with open(), selects a group before it asks for articles by number, and ends with
// nntp_quit(). The connection and its settings live in globals, so the authentication test resets
// the service before it connects a second time.
class nntp_inn : public test::net_test {
  protected:
    // The base class sets up first. The skip returns from SetUp() at once, so the callbacks are
    // installed only when there is a server, and GoogleTest then does not run the test body.
    void SetUp() override {
        test::net_test::SetUp();
        const auto& inn = test::inn_server::get();
        if (!inn.available())
            GTEST_SKIP() << inn.why();
        // The three callbacks are, in order: clear the list, take one line of it, and the list is
        // complete.
        g_news_service.groups = {[this] { groups.clear(); },
                                 [this](std::string_view line) {
                                     // The line comes as a view, so it is copied into a string
                                     // that outlives the callback.
                                     groups.emplace_back(line);
                                     return result::ok;
                                 },
                                 [this] { ++finished; }};
    }
    // Puts the service into the network state, then names the server and connects. A failed
    // nntp_init() is returned as it is and nntp_open() is not tried. The key picks the port, so
    // the same helper reaches the authenticating one.
    result open(const char* port_key = "NNTP_PORT") {
        g_app.news_state = service_state::network;
        int port = test::inn_server::get().port(port_key);
        result r = nntp_init("localhost:" + std::to_string(port));
        return r == result::ok ? nntp_open() : r;
    }
    // Fetches an article by number or Message-ID. The result goes to a local first, so a caller
    // that wants only the text can leave out r.
    std::string article_text(const std::string& article, result* r = nullptr) {
        result got = result::ok;
        std::string text = test::nntp_article_text(article, got);
        if (r)
            *r = got;
        return text;
    }
    std::vector<std::string> groups;
    int finished = 0;
};

TEST_F(nntp_inn, opens_lists_selects_and_quits) {
    ASSERT_EQ(open(), result::ok) << all_messages();
    EXPECT_TRUE(g_news_service.posting_allowed);  // the greeting said 200
    ASSERT_EQ(nntp_list_active(), result::ok);
    // Exactly one completion call is expected for a list that arrived whole.
    EXPECT_EQ(finished, 1);
    auto has_group = [&](const std::string& name) {
        // With start position 0, rfind() is a prefix test. The blank after the name keeps "a.b"
        // from matching a line for "a.bc".
        return std::any_of(groups.begin(), groups.end(),
                           [&](const std::string& l) { return l.rfind(name + " ", 0) == 0; });
    };
    EXPECT_TRUE(has_group("qavel.test.english"));
    EXPECT_TRUE(has_group("qavel.test.large"));
    EXPECT_TRUE(has_group("qavel.test.moderated"));

    // An empty group answers the XOVER probe with 420: XOVER stays in use, quietly.
    EXPECT_EQ(nntp_group("qavel.test.empty"), result::ok);
    EXPECT_TRUE(g_settings.xover_mode);
    EXPECT_EQ(nntp_group("qavel.test.english"), result::ok);
    EXPECT_TRUE(g_settings.xover_mode);
    EXPECT_EQ(nntp_group("qavel.test.no-such-group"), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:Invalid news group \"qavel.test.no-such-group\"."));
    // The refused group did not cost the connection: the probe and the QUIT still work on it.
    EXPECT_EQ(nntp_probe(), result::ok);
    EXPECT_EQ(nntp_quit(), result::ok);
    EXPECT_FALSE(g_news_service.stream.is_open());
    // The first QUIT closed the stream, so a second one has nothing to talk to.
    EXPECT_EQ(nntp_quit(), result::connection);
}

TEST_F(nntp_inn, fetches_articles_heads_and_descriptions) {
    ASSERT_EQ(open(), result::ok);
    ASSERT_EQ(nntp_group("qavel.test.english"), result::ok);
    result r = result::ok;
    std::string text = article_text("1", &r);
    ASSERT_EQ(r, result::ok);
    EXPECT_NE(text.find("Subject: English article 1\n"), std::string::npos);
    // The server doubles leading dots ("...Two", ".."): undone on the way in.
    EXPECT_NE(text.find("\n..Two dots begin this line.\n.\nEnd.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);

    // The same article by Message-ID must give exactly the text it gave by number.
    std::string by_id = article_text("<english-1@qavel.test>", &r);
    EXPECT_EQ(r, result::ok);
    EXPECT_EQ(by_id, text);
    article_text("999", &r);
    EXPECT_EQ(r, result::no_such);
    article_text("<no-such@qavel.test>", &r);
    EXPECT_EQ(r, result::no_such);

    std::string subject, newsgroups, xref;
    // Each entry names a header, the string that receives its value and a size limit. The strings
    // are reused by the later calls, which pass k_header_clear so that no old value survives.
    header_field table[] = {
        {"Subject:", &subject, 256}, {"Newsgroups:", &newsgroups, 256}, {"Xref:", &xref, 256}};
    ASSERT_EQ(nntp_head_fields(6, table, k_header_clear), result::ok);
    EXPECT_EQ(subject, "Cross-posted article");
    EXPECT_EQ(newsgroups, "qavel.test.english,qavel.test.japanese");
    // Article 6 is in both groups, so its Xref must name the other group as well.
    EXPECT_NE(xref.find("qavel.test.japanese:"), std::string::npos);
    EXPECT_EQ(nntp_head_fields(999, table, k_header_clear), result::no_such);
    // The stream is still in step after HEAD read on to its end.
    ASSERT_EQ(nntp_group("qavel.test.japanese"), result::ok);
    ASSERT_EQ(nntp_head_fields(2, table, k_header_clear), result::ok);  // 1 is the cross-post
    // The encoded word comes back undecoded; this layer delivers the header as sent.
    EXPECT_EQ(subject.rfind("=?ISO-2022-JP?B?", 0), 0u) << subject;

    // Raw JIS header text fed in over IHAVE passes through unchanged.
    ASSERT_EQ(nntp_group("qavel.test.oldjis"), result::ok);
    ASSERT_EQ(nntp_head_fields(1, table, k_header_clear), result::ok);
    // The hex escapes end at "$" or "(", which are not hex digits, so the literal needs no
    // splitting.
    EXPECT_EQ(subject, "\x1b$B@8$N\x1b(BJIS\x1b$B$NBjL>\x1b(B");

    std::string description;
    EXPECT_EQ(nntp_description("qavel.test.english", description), result::ok);
    EXPECT_EQ(description, "English test articles.");
    EXPECT_EQ(nntp_description("qavel.test.japanese", description), result::ok);
    EXPECT_EQ(description.rfind("\x1b$BF|K\\8l", 0), 0u) << description;
    // "qavel.test" is only the beginning of real group names, and a prefix must not count as a
    // match. The connection stays usable despite the result code, as the QUIT shows.
    EXPECT_EQ(nntp_description("qavel.test", description), result::connection);
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(nntp_inn, overview_of_a_large_group) {
    ASSERT_EQ(open(), result::ok);
    ASSERT_EQ(nntp_group("qavel.test.large"), result::ok);
    ASSERT_TRUE(g_settings.xover_mode);
    // The size comes from the server's settings, so the test follows whatever number of articles
    // was loaded.
    const int size = std::atoi(test::inn_server::get().value("NNTP_LARGE_GROUP_SIZE").c_str());
    std::vector<std::string> lines;
    auto consumer = [&](std::string_view line) {
        lines.emplace_back(line);
        // Zero tells nntp_xover() that the line was accepted.
        return 0;
    };
    ASSERT_EQ(nntp_xover(consumer, 1, size), result::ok);
    ASSERT_EQ(static_cast<int>(lines.size()), size);
    EXPECT_EQ(lines[0].rfind("1\tLarge group article 1\t", 0), 0u) << lines[0];
    // With the right count, a first line numbered 1 and a last one numbered size, the range was
    // covered from end to end.
    EXPECT_EQ(lines.back().rfind(std::to_string(size) + "\t", 0), 0u);
    lines.clear();
    // An end of 0 asks for the single article 42, not for an open range.
    ASSERT_EQ(nntp_xover(consumer, 42, 0), result::ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("42\t", 0), 0u);
    // The threads carry their References in the overview.
    ASSERT_EQ(nntp_group("qavel.test.threads"), result::ok);
    lines.clear();
    ASSERT_EQ(nntp_xover(consumer, 1, 6), result::ok);
    ASSERT_EQ(lines.size(), 6u);
    // The fourth article answers the second, so its References hold both ancestors, oldest first.
    EXPECT_NE(lines[3].find("<t1@qavel.test> <t2@qavel.test>"), std::string::npos);
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(nntp_inn, posts_and_reads_back_with_dots) {
    ASSERT_EQ(open(), result::ok);
    test::temp_dir dir;
    // The process id and the clock make a new Message-ID for each run, since a news server refuses
    // an id it already has.
    const std::string id =
        "<post-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
        "@qavel.test>";
    // The file holds the dots as the author typed them. The client has to double each leading one
    // when sending, or the line with a single dot would end the article before "last line".
    std::string file =
        dir.write("article",
                  "From: Poster <poster@example.com>\nNewsgroups: qavel.test.english\n"
                  "Subject: posted by the client\nMessage-ID: " +
                      id + "\n\n..two dots\n.one dot\n.\nlast line\n");
    ASSERT_EQ(nntp_post(file), result::ok) << all_messages();
    // Fetching by Message-ID needs no selected group, and none is selected in this test.
    std::string text = article_text(id);
    EXPECT_NE(text.find("\n\n..two dots\n.one dot\n.\nlast line\n"), std::string::npos) << text;

    // A posting the server refuses (no valid group) is a failure.
    std::string bad = dir.write("bad",
                                "From: p@example.com\nNewsgroups: qavel.no.such.group\n"
                                "Subject: refused\n\nbody\n");
    // The code is result::connection although only the article was refused; the QUIT below still
    // succeeds.
    EXPECT_EQ(nntp_post(bad), result::connection);
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(nntp_inn, authinfo_from_netrc_on_the_authenticating_port) {
    const auto& inn = test::inn_server::get();
    test::temp_dir dir;
    // The machine entry must carry the same host name that open() passes to nntp_init().
    g_app.netrc_path =
        dir.write(".netrc", "machine localhost login " + inn.value("NNTP_AUTH_USER") +
                                " password " + inn.value("NNTP_AUTH_PASSWORD") + "\n");
    ASSERT_EQ(open("NNTP_AUTH_PORT"), result::ok) << all_messages();
    EXPECT_EQ(nntp_group("qavel.test.english"), result::ok) << all_messages();
    EXPECT_EQ(g_news_service.auth_user, inn.value("NNTP_AUTH_USER"));
    std::string text = article_text("1");
    EXPECT_NE(text.find("Subject: English article 1"), std::string::npos);
    EXPECT_EQ(nntp_quit(), result::ok);

    // The wrong password: 481, reported without the password.
    news_service_reset();
    // Old messages are dropped so that the checks below see only those of the second login.
    messages.clear();
    // A default entry applies to a host that no machine entry names.
    g_app.netrc_path = dir.write(
        ".netrc", "default login " + inn.value("NNTP_AUTH_USER") + " password not-the-password\n");
    // Opening succeeds even with bad credentials; the failure shows up at GROUP.
    ASSERT_EQ(open("NNTP_AUTH_PORT"), result::ok);
    EXPECT_NE(nntp_group("qavel.test.english"), result::ok);
    EXPECT_TRUE(has_message("E:NNTP authentication failed.")) << all_messages();
    for (const auto& m : messages)
        EXPECT_EQ(m.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace qavel
