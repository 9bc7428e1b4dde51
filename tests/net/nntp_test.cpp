// Tests of the NNTP client's error paths against scripted servers.
#include "net/nntp.h"

#include <chrono>

#include "fault_server.h"
#include "net_test_support.h"

namespace qavel {
namespace {

using test::fault_server;
using test::peer;

// Plays short server scripts to the client and checks what it returns, reports and sends. Most
// scripts come from answering(), a table of commands and replies; tests that need dropped
// connections, silence or a login write their own. open() points the client at the script's port,
// and server.received() later gives the lines the client sent, so tests can check their order and
// number. Client state is global: tests that connect more than once call news_service_reset()
// between connections and clear the messages where old ones could satisfy a check.
class nntp_test : public test::net_test {
  protected:
    // Selects the NNTP mode against the scripted server and opens it.
    result open(const fault_server& server) {
        // Set on each call, because a failed open leaves the state dead and a later row of the
        // same test has to start from a live one.
        g_app.news_state = service_state::network;
        // A failed init is folded into result::connection, and nntp_open() is not tried.
        if (nntp_init("127.0.0.1:" + std::to_string(server.port())) != result::ok) {
            return result::connection;
        }
        return nntp_open();
    }
};

// The client's first command after the greeting, answered as a server older than
// CAPABILITIES does.
void refuse_capabilities(peer& p) {
    std::string line;
    // The line is read and dropped, so the script's next read_line() returns the first command the
    // test itself causes.
    p.read_line(line);
    p.send("500 what?\r\n");
}

// Answers commands from a table until the client quits or goes.
fault_server::script answering(std::string greeting,
                               std::vector<std::pair<std::string, std::string>> replies) {
    // Greeting and table are captured by value, because the script runs after this function has
    // returned.
    return [greeting, replies](peer& p) {
        p.send(greeting);
        std::string line;
        // read_line() gives false once the client is gone, which ends the script even without a
        // QUIT.
        while (p.read_line(line)) {
            // QUIT is handled before the table, so the tables need not list it.
            if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
            bool known = false;
            for (const auto& [command, reply] : replies) {
                // The whole line must match, so an entry for "LIST" does not answer "LIST
                // newsgroups". The first matching entry wins.
                if (line == command) {
                    p.send(reply);
                    known = true;
                    break;
                }
            }
            // This also answers the CAPABILITIES sent after the greeting, which is why few tables
            // mention it.
            if (!known)
                p.send("500 what?\r\n");
        }
    };
}

TEST_F(nntp_test, greetings_decide_the_service) {
    // Each row gives a greeting and what must follow from it: the result of opening, the posting
    // right, whether MODE reader is sent, and the messages.
    struct row {
        const char* greeting;
        result expect;
        bool posting;
        bool mode_reader;
        std::vector<std::string> messages;
    };
    // 400 is a discontinued service, an unknown code a failed connection; " INN " (blank
    // on both sides) asks for MODE reader, "INN2" does not. The script answers MODE reader
    // with 201, which forbids posting.
    const row rows[] = {
        {"200 news ready\r\n", result::ok, true, false, {}},
        {"201 news ready (no posting)\r\n", result::ok, false, false, {}},
        {"200 x InterNetNews NNRP server INN 2.7.1 ready\r\n", result::ok, false, true, {}},
        {"200 x InterNetNews INN2.7 ready\r\n", result::ok, true, false, {}},
        {"400 service discontinued\r\n",
         result::discontinued,
         false,
         false,
         {"W:NNTP server service discontinued.", "W:400 service discontinued"}},
        {"502 go away\r\n",
         result::connection,
         false,
         false,
         {"E:Unexpected NNTP reply in connect sequence.", "E:502 go away"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.greeting);
        // The row before may have left the service dead or its flags set.
        news_service_reset();
        messages.clear();
        fault_server server(answering(r.greeting, {{"MODE reader", "201 reader\r\n"}}));
        EXPECT_EQ(open(server), r.expect);
        // In the " INN " row the greeting says 200, but MODE reader is answered 201 and the later
        // answer counts, so posting ends up false.
        EXPECT_EQ(g_news_service.posting_allowed, r.posting);
        for (const auto& m : r.messages)
            EXPECT_TRUE(has_message(m)) << all_messages();
        if (r.expect == result::ok) {
            EXPECT_EQ(g_app.news_state, service_state::network);
            // A second open is refused without harm to the first connection, which still takes the
            // QUIT.
            EXPECT_EQ(nntp_open(), result::not_applicable);
            EXPECT_TRUE(has_message("E:NNTP server already open."));
            EXPECT_EQ(nntp_quit(), result::ok);
            auto got = server.received();
            // The received entries are whole lines, so this counts the exact command: once for the
            // " INN " row and not at all for the others.
            EXPECT_EQ(std::count(got.begin(), got.end(), "MODE reader"), r.mode_reader ? 1 : 0);
        } else {
            // Both kinds of refusal, 400 and 502, close the stream and mark the service dead.
            EXPECT_EQ(g_app.news_state, service_state::dead);
            EXPECT_FALSE(g_news_service.stream.is_open());
            EXPECT_EQ(nntp_open(), result::unavailable);  // DEAD for the rest of the run
        }
    }
}

// Calls news_server_open(), the layer that turns a failed open into a message and a pause for the
// user.
TEST_F(nntp_test, news_server_open_reports_rings_and_pauses) {
    int cleared = 0;
    g_news_service.groups.clear = [&] { ++cleared; };
    fault_server server(answering("400 closed for the day\r\n", {}));
    g_app.news_state = service_state::network;
    // Only the init is done here; the fixture's open() would use up the one connection attempt
    // before news_server_open() could make it.
    ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
    EXPECT_EQ(news_server_open(false), result::discontinued);
    EXPECT_TRUE(has_message("M:News server service discontinued."));
    // Exactly one pause, of length 3, is recorded.
    EXPECT_EQ(test::pauses(), std::vector<int>{3});
    // Only a lower limit is checked, since the number of clears is not part of the rule; the group
    // list just must not survive a failed open.
    EXPECT_GE(cleared, 1);

    messages.clear();
    // The service is dead now, so the second call gives another result and another message than
    // the refusal itself did.
    EXPECT_EQ(news_server_open(false), result::unavailable);
    EXPECT_TRUE(has_message("M:Can't connect news server."));

    // In mail mode the missing news server is still returned as unavailable, but nothing is shown.
    g_settings.mail_mode = true;
    messages.clear();
    EXPECT_EQ(news_server_open(false), result::unavailable);
    EXPECT_TRUE(messages.empty());
}

TEST_F(nntp_test, group_reply_must_have_five_fields_and_code_211) {
    // "211 3 1 3" has the right code but only four fields, as the group name is missing. "212 3 1
    // 3 odd" has all five fields but the wrong code. Each must fail by itself.
    fault_server server(answering("201 ok\r\n", {{"GROUP four", "211 3 1 3\r\n"},
                                                 {"GROUP missing", "411 no such group\r\n"},
                                                 {"GROUP odd", "212 3 1 3 odd\r\n"}}));
    ASSERT_EQ(open(server), result::ok);
    EXPECT_EQ(nntp_group("four"), result::unexpected_reply);
    // A short 211 reply is reported like a group that does not exist.
    EXPECT_TRUE(has_message("E:Invalid news group \"four\"."));
    EXPECT_EQ(nntp_group("missing"), result::unexpected_reply);
    EXPECT_EQ(nntp_group("odd"), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:Unexpected NNTP reply in GROUP command."));
    // For an unexpected code the server's own line is shown after the client's message.
    EXPECT_TRUE(has_message("E:212 3 1 3 odd"));
}

TEST_F(nntp_test, first_xover_of_a_connection_keeps_or_drops_xover) {
    // got is the result of the first XOVER, xover_after the setting it leaves behind, and message
    // whether the user is told.
    struct row {
        const char* reply;
        result got;
        bool xover_after;
        bool message;
    };
    // 224 and the empty-range answers 420/423 keep XOVER; 500 drops it quietly; anything
    // else drops it with a message.
    const row rows[] = {
        {"224 follows\r\n1\tsubject\r\n.\r\n", result::ok, true, false},
        {"420 Current article number 0 is invalid\r\n", result::unexpected_reply, true, true},
        {"423 no such article\r\n", result::unexpected_reply, true, true},
        {"500 unknown command\r\n", result::unexpected_reply, false, false},
        {"412 no group\r\n", result::unexpected_reply, false, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.reply);
        news_service_reset();
        messages.clear();
        // Each row starts with XOVER switched on, because the rows for 500 and 412 switch it off.
        g_settings.xover_mode = true;
        // "XOVER 1-5" gets the reply under test. "XOVER 5" gets a good but empty overview, so the
        // second request can succeed in every row.
        fault_server server(answering("201 ok\r\n", {{"GROUP g", "211 5 1 5 g\r\n"},
                                                      {"XOVER 1-5", r.reply},
                                                      {"XOVER 5", "224 follows\r\n.\r\n"}}));
        ASSERT_EQ(open(server), result::ok);
        // GROUP asks nothing more: the first XOVER finds out.
        EXPECT_EQ(nntp_group("g"), result::ok);
        EXPECT_TRUE(g_settings.xover_mode);
        // A null consumer is allowed; the lines are read off the stream and dropped.
        EXPECT_EQ(nntp_xover(nullptr, 1, 5), r.got);
        EXPECT_EQ(g_settings.xover_mode, r.xover_after);
        // Result and setting are separate matters: after 420 or 423 the call fails with a message,
        // yet XOVER stays on.
        EXPECT_EQ(has_message("E:Unexpected NNTP reply in XOVER command."), r.message);
        // Only the first answer decides; the stream stays in step.
        g_settings.xover_mode = true;
        EXPECT_EQ(nntp_xover(nullptr, 5, 0), result::ok);
        EXPECT_TRUE(g_settings.xover_mode);
        EXPECT_EQ(nntp_group("g"), result::ok);
        EXPECT_EQ(nntp_quit(), result::ok);
        auto got = server.received();
        // The entries are whole lines, so this looks for a bare XOVER without a range. None may be
        // sent, as the first real request does the finding out.
        EXPECT_EQ(std::count(got.begin(), got.end(), "XOVER"), 0);
    }
}

TEST_F(nntp_test, lost_and_silent_connections_give_3) {
    // The script returns in the middle of the article, and returning closes the connection.
    fault_server dropping([](peer& p) {
        p.send("201 ok\r\n");
        refuse_capabilities(p);
        std::string line;
        p.read_line(line);
        // The reply starts well with 220 and some headers, but the line with the single dot never
        // comes. Without it the article is incomplete and must not pass as a success.
        p.send("220 1 <a@b> article\r\nPath: x\r\nSubject: cut short\r\n");
    });
    ASSERT_EQ(open(dropping), result::ok);
    // nntp_article() writes to a stdio stream; a temporary file disappears by itself when it is
    // closed.
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(nntp_article("1", out), result::connection);
    std::fclose(out);
    EXPECT_TRUE(has_message("E:NNTP connection closed."));
    EXPECT_FALSE(g_news_service.stream.is_open());
    // Later commands find the stream gone.
    EXPECT_EQ(nntp_group("g"), result::connection);
    EXPECT_TRUE(has_message("E:NNTP write stream not ready."));

    news_service_reset();
    messages.clear();
    fault_server silent([](peer& p) {
        p.send("201 ok\r\n");
        refuse_capabilities(p);
        std::string line;
        // The loop keeps reading and never answers, so the connection stays up and only the
        // client's time-out can end the wait.
        while (p.read_line(line)) {
        }
    });
    // Shortens the time-out so that the silent server does not hold up the test run.
    server_set_timeout(200);
    ASSERT_EQ(open(silent), result::ok);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nntp_group("g"), result::connection);
    // The limit is generous for a slow machine but still shows that the short time-out was used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A time-out is reported to the user in the same words as a lost connection.
    EXPECT_TRUE(has_message("E:NNTP connection closed."));
}

// A server that drops the connection after GROUP (its idle time-out), or says 400 and goes:
// one silent reconnection, GROUP again, the command again. A second drop is reported.
TEST_F(nntp_test, a_dropped_connection_is_reopened_once_without_a_word) {
    struct row {
        const char* note;
        const char* farewell;  // what the server says to the command before it goes
        int drops;             // connections that end after GROUP
        result expect;
        std::vector<std::string> received;  // the command sent into a closed one is lost
    };
    // In the first row ARTICLE 2 appears once, because the server had already gone when it was
    // first sent. In the second row the server reads it before saying 400, so it appears twice. In
    // the third row both connections end after GROUP and the article command never arrives.
    const row rows[] = {
        {"closed after GROUP", "", 1, result::ok,
         {"CAPABILITIES", "GROUP g", "CAPABILITIES", "GROUP g", "ARTICLE 2", "QUIT"}},
        {"400 to the next command", "400 idle for too long\r\n", 1, result::ok,
         {"CAPABILITIES", "GROUP g", "ARTICLE 2", "CAPABILITIES", "GROUP g", "ARTICLE 2",
          "QUIT"}},
        {"dropped again after the reconnection", "", 2, result::connection,
         {"CAPABILITIES", "GROUP g", "CAPABILITIES", "GROUP g"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        messages.clear();
        // The counter lives outside the script because the script runs anew for each connection.
        int connection = 0;
        fault_server server([&](peer& p) {
            // With drops at 1 the first connection drops (1 <= 1) and the second serves (2 <= 1 is
            // false). With drops at 2 both drop.
            const bool drop = ++connection <= r.drops;
            p.send("200 ok\r\n");
            std::string line;
            while (p.read_line(line)) {
                if (line == "CAPABILITIES") {
                    p.send("500 what?\r\n");
                } else if (line == "GROUP g") {
                    p.send("211 3 1 3 g\r\n");
                    // An empty farewell means leaving right after the GROUP reply. With a farewell
                    // the script stays for one more command and ends in the next branch but one.
                    if (drop && !*r.farewell)
                        return;
                } else if (drop) {
                    p.send(r.farewell);
                    return;
                } else if (line == "ARTICLE 2") {
                    p.send("220 2 <b@x>\r\nSubject: two\r\n\r\nbody\r\n.\r\n");
                } else if (line == "QUIT") {
                    p.send("205 bye\r\n");
                    return;
                } else {
                    p.send("500 what?\r\n");
                }
            }
        });
        g_settings.xover_mode = false;
        ASSERT_EQ(open(server), result::ok);
        ASSERT_EQ(nntp_group("g"), result::ok);
        std::FILE* out = std::tmpfile();
        // The caller makes one call; the reconnection, the second GROUP and the repeated ARTICLE
        // happen inside it.
        EXPECT_EQ(nntp_article("2", out), r.expect) << all_messages();
        std::fclose(out);
        // The message must appear exactly when the call fails; a reconnection that worked leaves
        // no trace for the user.
        EXPECT_EQ(has_message("E:NNTP connection closed."), r.expect != result::ok)
            << all_messages();
        if (r.expect == result::ok) {
            EXPECT_EQ(nntp_quit(), result::ok);
        }
        // Two connections, never a third.
        EXPECT_EQ(server.received(2), r.received);
    }
}

TEST_F(nntp_test, lost_connection_during_lists) {
    fault_server server([](peer& p) {
        p.send("201 ok\r\n");
        refuse_capabilities(p);
        std::string line;
        // This read takes the LIST command; the reply then stops after one group, without the
        // closing dot.
        p.read_line(line);
        p.send("215 list follows\r\na.b 2 1 y\r\n");
    });
    std::vector<std::string> added;
    int cleared = 0, finished = 0;
    g_news_service.groups = {[&] { ++cleared; },
                             [&](std::string_view l) {
                                 added.emplace_back(l);
                                 return result::ok;
                             },
                             [&] { ++finished; }};
    ASSERT_EQ(open(server), result::ok);
    // Opening may clear the list too, so only the clears caused by LIST are counted, from this
    // value on.
    int cleared_before = cleared;
    EXPECT_EQ(nntp_list_active(), result::connection);
    // The line that did arrive was passed on at once, which is why the list has to be cleared
    // again after the failure.
    EXPECT_EQ(added, std::vector<std::string>{"a.b 2 1 y"});
    EXPECT_EQ(cleared, cleared_before + 2);  // before and after the failed list
    // The completion callback is kept for a whole list; a caller may not take a partial one as
    // final.
    EXPECT_EQ(finished, 0);
}

TEST_F(nntp_test, over_long_lines_stay_in_step) {
    // All three lines are far longer than ordinary ones. The check is that the rest of a long line
    // is never taken for a new line.
    const std::string long_body(5000, 'b');
    const std::string long_overview = "1\t" + std::string(6000, 's');
    fault_server server(answering(
        "201 ok\r\n",
        {{"ARTICLE 1",
          "220 1 <a@b>\r\nSubject: long\r\n\r\n" + long_body + "\r\n..dotted\r\n.\r\n"},
         {"XOVER 1-2", "224 follows\r\n" + long_overview + "\r\n2\tshort\r\n.\r\n"},
         {"LIST", "215 list\r\n" + std::string(3000, 'g') + " 1 1 y\r\nok.group 1 1 y\r\n.\r\n"}}));
    ASSERT_EQ(open(server), result::ok);
    result r = result::ok;
    const std::string text = test::nntp_article_text("1", r);
    ASSERT_EQ(r, result::ok);
    // Nothing of the 5000 characters is lost. Line ends become plain newlines, "..dotted" loses
    // its extra dot, and the closing dot is not part of the text.
    EXPECT_EQ(text, "Subject: long\n\n" + long_body + "\n.dotted\n");

    const std::vector<std::string> lines = test::nntp_xover_lines(1, 2, r);
    EXPECT_EQ(r, result::ok);
    ASSERT_EQ(lines.size(), 2u);
    // An overview line is cut to k_overview_line_size - 1 characters.
    EXPECT_EQ(lines[0], long_overview.substr(0, k_overview_line_size - 1));
    // The cut-off rest was read and thrown away, so the next line delivered is really the second
    // article.
    EXPECT_EQ(lines[1], "2\tshort");

    std::vector<std::string> groups;
    g_news_service.groups.add_line = [&](std::string_view l) {
        groups.emplace_back(l);
        return result::ok;
    };
    EXPECT_EQ(nntp_list_active(), result::ok);
    // The 3000-character name still counts as one line. If its tail were delivered by itself,
    // there would be more than two.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1], "ok.group 1 1 y");
    EXPECT_EQ(nntp_quit(), result::ok);
}

TEST_F(nntp_test, hostile_replies_and_names) {
    // An over-long greeting does not spill into the next reply; a reply cannot send terminal
    // controls to the screen; a name with a line end cannot smuggle in a second command.
    fault_server server(
        answering("200 " + std::string(600, 'x') + "\r\n",
                  {{"ARTICLE 1", "502 \x1b[2Jcleared\r\n"}, {"GROUP g", "211 1 1 1 g\r\n"}}));
    g_settings.xover_mode = false;
    ASSERT_EQ(open(server), result::ok);
    std::FILE* out = std::tmpfile();
    // The name is cut at the line end, so the server sees "ARTICLE 1" and answers with the 502
    // from the table.
    EXPECT_EQ(nntp_article("1\r\nPOST", out), result::unexpected_reply);
    std::fclose(out);
    // The escape character is shown as "?", while the printable rest of the reply stays readable.
    EXPECT_TRUE(has_message("E:502 ?[2Jcleared")) << all_messages();
    // One reply per command was used up, so GROUP gets its own answer and not a leftover.
    EXPECT_EQ(nntp_group("g"), result::ok);
    EXPECT_EQ(nntp_quit(), result::ok);
    // No POST is in the list, so the text after the line end was never sent.
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{"CAPABILITIES", "ARTICLE 1", "GROUP g", "QUIT"}));
}

TEST_F(nntp_test, replies_that_fail_each_operation) {
    // One connection serves the whole test. Each failure has to leave the stream in step, or the
    // next command would read the wrong reply.
    fault_server server(answering(
        "200 ok\r\n",
        {{"ARTICLE 7", "423 no such article\r\n"},
         {"ARTICLE <gone@x>", "430 no such article\r\n"},
         {"ARTICLE 8", "502 denied\r\n"},
         {"HEAD 7", "423 no such article\r\n"},
         {"HEAD 8", "502 denied\r\n"},
         {"XOVER 1-5", "502 denied\r\n"},
         {"XOVER 9", "224 follows\r\nbad line\r\n9\tgood\r\n.\r\n"},
         {"LIST", "502 denied\r\n"},
         {"LIST newsgroups",
          "215 follows\r\nother\tOther.\r\ngroup.x\t Group \x1b$B!!\x1b(B\tx\x01y\r\n.\r\n"},
         {"POST", "440 no posting\r\n"}}));
    ASSERT_EQ(open(server), result::ok);
    std::FILE* out = std::tmpfile();
    // 423 for a number and 430 for a Message-ID both mean that the article is not there. The 502
    // below is a different failure and also gives a message.
    EXPECT_EQ(nntp_article("7", out), result::no_such);
    EXPECT_EQ(nntp_article("<gone@x>", out), result::no_such);
    EXPECT_EQ(nntp_article("8", out), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:Unexpected NNTP reply in ARTICLE command."));
    std::fclose(out);
    // The old value shows whether the call clears the string: with k_header_clear it must be empty
    // even though no header was read.
    std::string subject = "stale";
    header_field table[] = {{"Subject:", &subject, 256}};
    EXPECT_EQ(nntp_head_fields("7", table, k_header_clear), result::no_such);
    EXPECT_EQ(subject, "");
    // A refused HEAD gives result::connection, where a refused ARTICLE gives unexpected_reply.
    // Callers cannot treat the two alike.
    EXPECT_EQ(nntp_head_fields("8", table, 0), result::connection);
    EXPECT_TRUE(has_message("E:Unexpected NNTP reply in HEAD command."));
    EXPECT_EQ(nntp_xover(nullptr, 1, 5), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:502 denied"));
    std::vector<std::string> used;
    // The consumer turns down the line without a tab by returning 1. nntp_xover() remembers the
    // failure but reads on, so "9\tgood" is still delivered and the stream ends at its dot.
    EXPECT_EQ(nntp_xover(
                  [&](std::string_view l) {
                      if (l.find('\t') == std::string_view::npos)
                          return 1;
                      used.emplace_back(l);
                      return 0;
                  },
                  9, 0),
              result::unexpected_reply);
    EXPECT_TRUE(has_message("E:Unexpected xover header format."));
    EXPECT_EQ(used, std::vector<std::string>{"9\tgood"});
    EXPECT_EQ(nntp_list_active(), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:Unexpected NNTP reply in LIST command."));

    // The text is filled in first so that the failed lookup below can be seen to empty it.
    std::string description = "stale";
    // The line for "other" is passed over. In the one for "group.x" the tab and the blank after
    // the name are skipped, and the text runs up to the control character, so the last "y" is
    // dropped.
    EXPECT_EQ(nntp_description("group.x", description), result::ok);
    // Tab and ESC pass (JIS text), other control characters end the description.
    EXPECT_EQ(description, "Group \x1b$B!!\x1b(B\tx");
    // "group" is the beginning of "group.x" but not a whole name, so it is not found.
    EXPECT_EQ(nntp_description("group", description), result::connection);
    EXPECT_EQ(description, "");

    test::temp_dir dir;
    std::string article = dir.write("article", "Subject: x\n\nbody\n");
    // A 440 to POST fails the posting before the article is sent.
    EXPECT_EQ(nntp_post(article), result::connection);
    // An article file that cannot be opened has its own result, so a caller can tell it from a
    // server's refusal.
    EXPECT_EQ(nntp_post(dir.path() + "/missing"), result::not_applicable);
    EXPECT_EQ(nntp_quit(), result::ok);
}

// The connection goes after the article was sent and before the server confirmed it: a new
// connection asks for the Message-ID, and the article goes again only if the server does
// not have it. Without a Message-ID (none written, none recommended) nothing is sent again.
TEST_F(nntp_test, an_unclear_posting_is_checked_before_it_goes_again) {
    struct row {
        const char* note;
        const char* article_id;   // Message-ID line of the article, or none
        const char* post_reply;   // the 340 reply
        const char* stat_reply;   // to STAT on the second connection
        result expect;
        int posts;                // POST commands the server sees
        const char* stat;         // the STAT command sent, or none
    };
    // Row by row: 223 to STAT proves the first copy arrived, so there is one POST; 430 proves it
    // did not, so there are two; an id recommended in the 340 reply serves as well as one in the
    // file; and without an id there is nothing to ask for, so the call fails after one POST.
    const row rows[] = {
        {"the server has it", "<a1@example.org>", "340 send it\r\n", "223 0 <a1@example.org>\r\n",
         result::ok, 1, "STAT <a1@example.org>"},
        {"the server does not have it", "<a2@example.org>", "340 send it\r\n",
         "430 no such article\r\n", result::ok, 2, "STAT <a2@example.org>"},
        {"the recommended id", nullptr, "340 Ok, recommended message-ID <rec.7@news.example>\r\n",
         "223 0 <rec.7@news.example>\r\n", result::ok, 1, "STAT <rec.7@news.example>"},
        {"no id at all", nullptr, "340 send it\r\n", "", result::connection, 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        messages.clear();
        int connection = 0;
        std::vector<std::string> article_lines;
        fault_server server([&](peer& p) {
            // Only the first connection breaks off. A repeated POST on the second one is confirmed
            // with 240.
            const bool first = ++connection == 1;
            p.send("200 ok\r\n");
            std::string line;
            while (p.read_line(line)) {
                if (line == "POST") {
                    p.send(r.post_reply);
                    // Remembers where the article begins in the list of received lines, so that
                    // the commands before it are left out of the copy.
                    const size_t before = p.received.size();
                    p.read_until(".");
                    // assign() replaces the earlier copy, so after a repeated posting this holds
                    // the lines sent last.
                    article_lines.assign(p.received.begin() + static_cast<long>(before),
                                         p.received.end());
                    // The article has been read up to its closing dot, so the server may well have
                    // it, but the client never hears so. This is the unclear case.
                    if (first)
                        return;  // gone before the 240
                    p.send("240 article posted\r\n");
                } else if (line.rfind("STAT ", 0) == 0) {
                    p.send(r.stat_reply);
                } else if (line == "QUIT") {
                    p.send("205 bye\r\n");
                    return;
                } else {
                    p.send("500 what?\r\n");
                }
            }
        });
        test::temp_dir dir;
        std::string header = "Newsgroups: a.b\nSubject: once only\n";
        // Without an id in the row the file gets no Message-ID line, and the client depends on the
        // 340 reply for one.
        if (r.article_id)
            header += std::string("Message-ID: ") + r.article_id + "\n";
        const std::string article = dir.write("article", header + "\nbody\n");
        ASSERT_EQ(open(server), result::ok);
        EXPECT_EQ(nntp_post(article), r.expect) << all_messages();
        if (r.expect != result::ok) {
            // The user has to learn that the article may be out already, since posting it again by
            // hand could make a duplicate.
            EXPECT_NE(g_news_service.post_failure.find("may have been posted"), std::string::npos)
                << g_news_service.post_failure;
        }
        (void)nntp_quit();
        // Without an id no second connection is made, so only one can be waited for.
        const auto got = server.received(r.stat ? 2 : 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "POST"), r.posts);
        // Where a STAT is expected it must be seen exactly once. In the row without one both sides
        // are false and the check passes.
        EXPECT_EQ(r.stat != nullptr && std::count(got.begin(), got.end(), r.stat) == 1,
                  r.stat != nullptr);
        if (!r.article_id && r.stat) {
            // The recommended id went out in the header.
            EXPECT_NE(std::find(article_lines.begin(), article_lines.end(),
                                "Message-ID: <rec.7@news.example>"),
                      article_lines.end());
        }
    }
}

TEST_F(nntp_test, posting_stuffs_dots_and_refuses_when_not_allowed) {
    std::vector<std::string> body;
    fault_server server([&](peer& p) {
        p.send("200 ok\r\n");
        refuse_capabilities(p);
        std::string line;
        while (p.read_line(line)) {
            if (line == "POST") {
                p.send("340 send it\r\n");
                // Reads to the line that is a single dot. The article's own "." arrives as ".."
                // and does not end the reading.
                p.read_until(".");
                p.send("240 thanks\r\n");
            } else if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
        }
    });
    test::temp_dir dir;
    // The body has a line starting with two dots, one that is only a dot, and one of 2000
    // characters, which must go out as a single line.
    std::string article =
        dir.write("article", "Newsgroups: a.b\nSubject: dots\n\n..two dots\n.\nplain\n" +
                                 std::string(2000, 'L') + "\n");
    ASSERT_EQ(open(server), result::ok);
    EXPECT_EQ(nntp_post(article), result::ok);
    EXPECT_EQ(nntp_quit(), result::ok);
    auto got = server.received();
    // The lines as they cross the network: "..two dots" has gained a third dot and "." has become
    // "..", while the single "." near the end is the terminator added by the client.
    const std::vector<std::string> expect = {
        "CAPABILITIES", "POST",  "Newsgroups: a.b",       "Subject: dots", "", "...two dots",
        "..",           "plain", std::string(2000, 'L'), ".",             "QUIT"};
    EXPECT_EQ(got, expect);

    news_service_reset();
    // The 201 greeting forbids posting.
    fault_server refusing(answering("201 no posting\r\n", {}));
    ASSERT_EQ(open(refusing), result::ok);
    EXPECT_EQ(nntp_post(article), result::unavailable);
    EXPECT_EQ(nntp_quit(), result::ok);
    // No POST is among the lines, so the refusal came from the client itself, without asking the
    // server.
    EXPECT_EQ(refusing.received(), (std::vector<std::string>{"CAPABILITIES", "QUIT"}));
}

// The script answers each command with 502, including the first one after the greeting and the
// QUIT.
TEST_F(nntp_test, quit_with_an_unexpected_reply_keeps_the_stream) {
    fault_server stubborn([](peer& p) {
        p.send("200 ok\r\n");
        std::string line;
        while (p.read_line(line))
            p.send("502 not now\r\n");
    });
    ASSERT_EQ(open(stubborn), result::ok);
    EXPECT_EQ(nntp_quit(), result::connection);
    // The trouble is reported as a warning and not as an error, with the server's line after it.
    EXPECT_TRUE(has_message("W:Unexpected NNTP reply in QUIT command."));
    EXPECT_TRUE(has_message("W:502 not now"));
    // Without a 205 the stream is left open, and the probe still succeeds on it.
    EXPECT_TRUE(g_news_service.stream.is_open());
    EXPECT_EQ(nntp_probe(), result::ok);
}

TEST_F(nntp_test, authinfo_on_480_never_shows_the_password) {
    const std::string password = "p4ss-w0rd-secret";
    fault_server server([&](peer& p) {
        p.send("200 ok\r\n");
        refuse_capabilities(p);
        std::string line;
        // Declared inside the script, so each connection starts without a login.
        bool authed = false;
        while (p.read_line(line)) {
            if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
            if (line.rfind("AUTHINFO USER ", 0) == 0) {
                p.send("381 password please\r\n");
            } else if (line.rfind("AUTHINFO PASS ", 0) == 0) {
                // One comparison decides both the reply and the state; a wrong password leaves the
                // connection unauthenticated.
                authed = line == "AUTHINFO PASS " + password;
                p.send(authed ? "281 ok\r\n" : "481 rejected\r\n");
            } else if (!authed) {
                // Any other command gets 480 until the login has succeeded, and 211 after that.
                p.send("480 authentication required\r\n");
            } else {
                p.send("211 1 1 1 g\r\n");
            }
        }
    });
    test::temp_dir dir;
    g_app.netrc_path = dir.write(".netrc", "default login reader password " + password + "\n");
    g_settings.xover_mode = false;
    ASSERT_EQ(open(server), result::ok);
    // The caller sees one successful call. Inside it GROUP gets 480, AUTHINFO USER gets 381,
    // AUTHINFO PASS gets 281, and GROUP is sent again.
    EXPECT_EQ(nntp_group("g"), result::ok) << all_messages();
    EXPECT_EQ(g_news_service.auth_user, "reader");

    // A wrong password: the failure is reported, without the password.
    news_service_reset();
    messages.clear();
    g_app.netrc_path = dir.write(".netrc", "default login reader password wrong-one\n");
    ASSERT_EQ(open(server), result::ok);
    EXPECT_EQ(nntp_group("g"), result::unexpected_reply);
    EXPECT_TRUE(has_message("E:NNTP authentication failed.")) << all_messages();
    for (const auto& m : messages) {
        EXPECT_EQ(m.find("wrong-one"), std::string::npos) << m;
    }
    // A refused password is not kept in the service state.
    EXPECT_EQ(g_news_service.auth_password, "");
    EXPECT_EQ(nntp_quit(), result::ok);
    auto got = server.received(2);
    // The first connection sent GROUP twice, before and after the login. The second sent it once,
    // as a failed login is not followed by a repeat.
    EXPECT_EQ(std::count(got.begin(), got.end(), "GROUP g"), 3);  // 480, retried, 480 again
}

// Answers for the prompt line, one per question; none left means the user gave up.
std::vector<std::string>& prompt_answers() {
    static std::vector<std::string> answers;
    return answers;
}

// Stands in for the line editor. It hands out the answers in order, whatever the prompt says, and
// returns false when none is left, as if the user had broken off.
bool scripted_prompt(const char*, const char*, std::string& text, int) {
    auto& answers = prompt_answers();
    if (answers.empty())
        return false;
    text = answers.front();
    answers.erase(answers.begin());
    return true;
}

// A 481 asks for other credentials; the refused ones are never sent again, however many
// 480s follow.
TEST_F(nntp_test, authinfo_refused_asks_again_and_never_resends) {
    fault_server server([](peer& p) {
        p.send("200 ok\r\n");
        std::string line;
        bool authed = false;
        while (p.read_line(line)) {
            if (line == "QUIT") {
                p.send("205 bye\r\n");
                return;
            }
            if (line.rfind("AUTHINFO USER ", 0) == 0) {
                p.send("381 password please\r\n");
            } else if (line.rfind("AUTHINFO PASS ", 0) == 0) {
                // Only "right-one" is accepted; the netrc file below holds another password, so
                // the first login of each connection fails.
                authed = line == "AUTHINFO PASS right-one";
                p.send(authed ? "281 ok\r\n" : "481 rejected\r\n");
            } else {
                p.send(authed ? "211 1 1 1 g\r\n" : "480 authentication required\r\n");
            }
        }
    });
    test::temp_dir dir;
    g_app.netrc_path = dir.write(".netrc", "default login reader password wrong-one\n");
    g_settings.xover_mode = false;
    // Must be installed before the first refusal, since from then on the credentials come from the
    // prompt.
    net_set_line_editor(scripted_prompt);

    // Refused, asked again, accepted.
    prompt_answers() = {"reader", "right-one"};
    ASSERT_EQ(open(server), result::ok);
    EXPECT_EQ(nntp_group("g"), result::ok) << all_messages();
    EXPECT_TRUE(has_message("E:NNTP authentication failed."));
    EXPECT_EQ(nntp_quit(), result::ok);

    // Refused, and the user gives up: the next 480s send nothing, the user is asked instead.
    news_service_reset();
    // With no answers left the prompt returns false, so the login fails for good after the netrc
    // password is refused.
    prompt_answers().clear();
    ASSERT_EQ(open(server), result::ok);
    EXPECT_NE(nntp_group("g"), result::ok);
    // The second GROUP gets another 480. The refused password must not go out again, which the
    // counts at the end confirm.
    EXPECT_NE(nntp_group("g"), result::ok);
    prompt_answers() = {"reader", "right-one"};
    // The earlier give-up is not final: a new 480 asks the user again, and this time the login
    // succeeds on the same connection.
    EXPECT_EQ(nntp_group("g"), result::ok) << all_messages();
    EXPECT_EQ(nntp_quit(), result::ok);

    const auto got = server.received(2);
    // Two connections, each of which tried the netrc password once. The reset between them makes
    // the client forget the refusal, so the second tries it anew.
    EXPECT_EQ(std::count(got.begin(), got.end(), "AUTHINFO PASS wrong-one"), 2);  // once each
    EXPECT_EQ(std::count(got.begin(), got.end(), "AUTHINFO PASS right-one"), 2);
}

TEST_F(nntp_test, posting_right_is_asked_again_after_a_login) {
    // A reader port that says "no posting" until the user has logged in.
    struct row {
        const char* note;
        std::string capabilities;  // the reply to CAPABILITIES after the login
        std::string mode_reader;   // the reply to MODE reader after the login
        bool posting;
    } rows[] = {
        {"CAPABILITIES lists POST", "101 list\r\nVERSION 2\r\nREADER\r\nPOST\r\n.\r\n", "", true},
        {"CAPABILITIES without POST", "101 list\r\nVERSION 2\r\nREADER\r\n.\r\n", "", false},
        {"no CAPABILITIES, MODE reader allows it", "500 what?\r\n", "200 posting ok\r\n", true},
    };
    // The rows give the ways to learn the posting right after a login: from the POST line of the
    // capability list or, when CAPABILITIES is unknown, from the code answering MODE reader.
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        news_service_reset();
        fault_server server([&](peer& p) {
            p.send("201 no posting\r\n");
            std::string line;
            bool authed = false;
            while (p.read_line(line)) {
                if (line == "QUIT") {
                    p.send("205 bye\r\n");
                    return;
                }
                if (line.rfind("AUTHINFO USER ", 0) == 0) {
                    p.send("381 password please\r\n");
                } else if (line.rfind("AUTHINFO PASS ", 0) == 0) {
                    authed = true;
                    p.send("281 ok\r\n");
                } else if (!authed) {
                    // This also meets the CAPABILITIES sent on opening, so the posting right in
                    // the capability list can only be learnt after the login.
                    p.send("480 authentication required\r\n");
                } else if (line == "CAPABILITIES") {
                    // The second row lists READER but no POST, so posting stays forbidden although
                    // the login itself went well.
                    p.send(r.capabilities);
                } else if (line == "MODE reader") {
                    p.send(r.mode_reader);
                } else {
                    p.send("211 1 1 1 g\r\n");
                }
            }
        });
        test::temp_dir dir;
        g_app.netrc_path = dir.write(".netrc", "default login reader password secret\n");
        g_settings.xover_mode = false;
        ASSERT_EQ(open(server), result::ok);
        // Before the login the 201 greeting still holds.
        EXPECT_FALSE(g_news_service.posting_allowed);
        // GROUP is only the trigger: its 480 causes the login, and after it the client asks for
        // the posting right again.
        EXPECT_EQ(nntp_group("g"), result::ok) << all_messages();
        EXPECT_EQ(g_news_service.posting_allowed, r.posting);
        EXPECT_EQ(nntp_quit(), result::ok);
    }
}

TEST_F(nntp_test, init_takes_name_port_and_environment) {
    g_app.news_state = service_state::network;
    // No server listens here for the test; only the splitting of name and port is checked, and
    // nothing is opened.
    ASSERT_EQ(nntp_init("localhost:8119"), result::ok);
    EXPECT_EQ(g_news_service.server_name, "localhost");
    EXPECT_EQ(g_news_service.port, 8119);

    ::setenv("NNTPSERVER", "127.0.0.1:1190", 1);
    news_service_reset();
    // An empty name makes the client take the server, with its port, from NNTPSERVER.
    ASSERT_EQ(nntp_init(""), result::ok);
    EXPECT_EQ(g_news_service.port, 1190);
    ::unsetenv("NNTPSERVER");

    news_service_reset();
    messages.clear();
    // The .invalid domain is reserved and does not resolve. Init only warns and keeps the name;
    // the error comes when the connection is opened.
    ASSERT_EQ(nntp_init("no-such-host.invalid"), result::ok);
    EXPECT_TRUE(has_message("W:Can't get NNTP server host entry."));
    EXPECT_EQ(g_news_service.server_name, "no-such-host.invalid");
    EXPECT_EQ(nntp_open(), result::connection);
    EXPECT_TRUE(has_message("E:Unknown NNTP server \"no-such-host.invalid\"."));
    EXPECT_TRUE(has_message("E:Can't connect NNTP server no-such-host.invalid."));
    // A name that cannot be resolved makes the service dead, just as a refused greeting does.
    EXPECT_EQ(g_app.news_state, service_state::dead);
    // Sending without an open connection is refused with a result of its own.
    EXPECT_EQ(nntp_send("x"), result::not_applicable);
}

// IPv6 addresses: bracketed with a port from -D or NNTPSERVER alike, and bare without one.
TEST_F(nntp_test, init_takes_ipv6_addresses) {
    g_app.news_state = service_state::network;
    // The colons of a bare address must not be taken for a port separator. The whole text is the
    // name, and port 0 means that none was given.
    ASSERT_EQ(nntp_init("::1"), result::ok);
    EXPECT_EQ(g_news_service.server_name, "::1");
    EXPECT_EQ(g_news_service.port, 0);

    fault_server server(answering("200 v6 ready\r\n", {}), true);
    // Port 0 shows that the script could not listen on the IPv6 loopback. The checks above need no
    // server and have already run.
    if (server.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    ::setenv("NNTPSERVER", ("[::1]:" + std::to_string(server.port())).c_str(), 1);
    news_service_reset();
    ASSERT_EQ(nntp_init(""), result::ok);
    ::unsetenv("NNTPSERVER");
    // The brackets only separate the address from the port and are not kept in the name.
    EXPECT_EQ(g_news_service.server_name, "::1");
    EXPECT_EQ(g_news_service.port, server.port());
    ASSERT_EQ(nntp_open(), result::ok) << all_messages();
    EXPECT_EQ(nntp_quit(), result::ok);
}

}  // namespace
}  // namespace qavel
