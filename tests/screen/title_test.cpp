// Tests of the title line, the position field and the new-mail check.
#include "screen/title.h"

#include <gtest/gtest.h>

#include "screen_capture.h"

namespace qavel {
namespace {

// Drives the title code through the global settings and application state, then compares its
// strings, its return values and the terminal output that screen_capture collects. Callbacks stand
// in for the news and mail servers, so a test decides what the server answers and can count how
// often it was asked. The order of statements within a test matters: the code under test remembers
// a failed news probe, the last mail answer and whether the bell has rung, and later expectations
// build on that memory.
TEST(title, position_field_follows_the_worked_examples) {
    test::screen_capture screen;
    g_settings.print_code = kanji_code::sjis;
    g_app.mime_indicator = 'm';
    struct row {
        const char* note;
        int top, cursor, count;
        bool threaded;
        // In the threaded rows 0, 1 and 2 give the closing letters S, R and D; unthreaded rows
        // expect a dash.
        int sort_rule;
        int want_top;
        const char* field;
    };
    // Page height 20 (24 rows, 4 reserved).
    // clang-format off
    const row rows[] = {
        {"cursor past the page moves the top to a half-page multiple",
                                      0, 25, 30, true, 0, 20, "Bot[S:m:S]"},
        {"99 percent is a percentage", 80, 85, 100, true, 1, 80, "99%[S:m:R]"},
        {"last page of 100",          81, 85, 100, true, 2, 81, "Bot[S:m:D]"},
        {"first page of many",         0, 3, 100, false, 0, 0, "Top[S:m:-]"},
        {"everything on one page",     0, 3, 10, false, 0, 0, "All[S:m:-]"},
        {"empty list",                 0, 0, 0, false, 0, 0, "---[S:m:-]"},
        {"negative top recomputed",   -1, 0, 50, false, 0, 0, "Top[S:m:-]"},
        {"cursor before the top",     40, 27, 100, false, 0, 20, "39%[S:m:-]"},
        {"single digit percentage",   10, 10, 1000, false, 0, 10, " 2%[S:m:-]"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.sort_rule = r.sort_rule;
        std::string field;
        // The return value is the top to use from now on, which may differ from the one passed in.
        // With top 40 and cursor 27 the cursor lies above the page, so the top becomes 20, a
        // multiple of the half page of 10. The last visible index is then 39 of 100, hence 39%.
        EXPECT_EQ(position_field(r.top, r.cursor, r.count, r.threaded, field), r.want_top);
        EXPECT_EQ(field, r.field);
    }
    g_settings.print_code = kanji_code::jis;
    g_app.mime_indicator = 'M';
    std::string field;
    position_field(0, 0, 5, false, field);
    EXPECT_EQ(field, "All[J:M:-]");
    g_settings.print_code = kanji_code::utf8;
    // The same string is passed again without clearing, so this also checks that the old field is
    // replaced and not appended to.
    position_field(0, 0, 5, false, field);
    EXPECT_EQ(field, "All[U:M:-]");
}

TEST(title, title_line_shows_the_service_labels) {
    test::screen_capture screen;
    g_app.news_state = service_state::network;
    g_app.smtp_state = service_state::local;
    g_app.pop3_state = service_state::dead;
    EXPECT_EQ(title_service_labels(), "[NNTP][MTAP][DEAD]");
    g_app.news_state = service_state::local;
    g_app.smtp_state = service_state::network;
    g_app.pop3_state = service_state::network;
    EXPECT_EQ(title_service_labels(), "[NSPL][SMTP][POP3]");
    // A news probe that answers false turns the label to DEAD although news_state was set to
    // local.
    title_set_news_probe([] { return false; });
    EXPECT_EQ(title_service_labels(), "[DEAD][SMTP][POP3]");
    title_set_news_probe(nullptr);
    g_settings.mail_mode = true;
    // Neither removing the probe nor setting mail_mode brings the label back; only mail_only, set
    // next, replaces DEAD with MAIL.
    EXPECT_EQ(title_service_labels(), "[DEAD][SMTP][POP3]");
    g_app.mail_only = true;
    EXPECT_EQ(title_service_labels(), "[MAIL][SMTP][POP3]");

    // Empties the capture, so that the next take holds the title line alone and can be checked
    // from its first byte.
    screen.take();
    draw_title_line();
    std::string out = screen.take();
    // rfind with position 0 can match only at the start, so this is a prefix test: home, clear,
    // reverse video, then the name.
    EXPECT_EQ(out.rfind("\x1b[H\x1b[2J\x1b[7mQavel Ver ", 0), 0u) << out;
    EXPECT_NE(out.find("[MAIL][SMTP][POP3]"), std::string::npos);
    EXPECT_NE(out.find("\x1b[2;1H\x1b[0m"), std::string::npos);

    g_settings.wide_mode = true;
    draw_title_line();
    // In wide mode the screen is still homed and cleared, but no title text follows.
    EXPECT_EQ(screen.take(), "\x1b[H\x1b[2J");
}

// The services with TLS are named in the free text before the labels; a service that is
// dead, local or mail-only is not.
TEST(title, secured_services_are_named_before_the_labels) {
    test::screen_capture screen;
    g_app.news_state = service_state::network;
    g_app.smtp_state = service_state::local;
    g_app.pop3_state = service_state::network;
    EXPECT_EQ(title_secure_text(), "");
    g_app.news_tls = tls_on;
    g_app.smtp_tls = tls_starttls;
    g_app.pop3_tls = tls_starttls;
    // SMTP has STARTTLS set too, but its state is local, so it is left out.
    EXPECT_EQ(title_secure_text(), "TLS:NNTP,POP3");
    g_settings.tls_verify = false;
    EXPECT_EQ(title_secure_text(), "TLS(no verify):NNTP,POP3");
    g_settings.tls_verify = true;
    g_app.mail_only = true;
    g_app.smtp_state = service_state::network;
    // mail_only drops NNTP even though its state is network and its TLS is on; SMTP appears now
    // that it is on the network.
    EXPECT_EQ(title_secure_text(), "TLS:SMTP,POP3");
    screen.take();
    draw_title_line();
    const std::string out = screen.take();
    EXPECT_NE(out.find(" TLS:SMTP,POP3 [MAIL][SMTP][POP3]"), std::string::npos) << out;
}

TEST(title, new_mail_check_rings_once_per_arrival) {
    test::screen_capture screen;
    // Static, so that the lambda can read it without a capture. The probe answers 0 for waiting
    // mail and 9 for none.
    static int waiting = 9;
    title_set_mail_probe([] { return waiting; });
    g_settings.msgchk_rule = 0;
    // With the rule at 0 checking is off, which is told apart from "no mail" by -1.
    EXPECT_EQ(new_mail_check(), -1);
    g_settings.msgchk_rule = 1;
    g_settings.bell_mode = true;
    waiting = 9;
    EXPECT_EQ(new_mail_check(), 0);
    waiting = 0;
    EXPECT_EQ(new_mail_check(), 1);
    EXPECT_EQ(new_mail_check(), 1);
    // Two checks in a row found mail, but only the change from none to some rings.
    EXPECT_EQ(screen.bells(), 1u);
    // A check that finds no mail arms the bell again for the next arrival.
    waiting = 9;
    EXPECT_EQ(new_mail_check(), 0);
    waiting = 0;
    EXPECT_EQ(new_mail_check(), 1);
    EXPECT_EQ(screen.bells(), 2u);
    g_settings.bell_mode = false;
    waiting = 3;  // a failed check counts as no mail
    EXPECT_EQ(new_mail_check(), 0);
    waiting = 0;
    EXPECT_EQ(new_mail_check(), 1);
    // With bell_mode off the arrival is still reported as 1, but the count stays at 2.
    EXPECT_EQ(screen.bells(), 2u);
    EXPECT_STREQ(new_mail_indicator(1), "NEW MAIL");
    // Eight blanks, as wide as NEW MAIL.
    EXPECT_STREQ(new_mail_indicator(0), "        ");
    EXPECT_STREQ(new_mail_indicator(-1), "        ");
}

// The headings draw often (every return from the pager): the probe, a connection to the mail
// server, is asked once per interval, unless a command needs the answer now or mail was
// just taken in.
TEST(title, the_headings_ask_the_probe_once_per_interval) {
    test::screen_capture screen;
    static int waiting = 9;
    static int asked = 0;
    // Static variables are initialised once per process, so a repeated run needs them set again
    // here.
    waiting = 9;
    asked = 0;
    title_set_mail_probe([] {
        ++asked;
        return waiting;
    });
    g_settings.msgchk_rule = 1;
    title_set_mail_check_interval(60);
    EXPECT_EQ(new_mail_check(), 0);
    waiting = 0;
    // Mail is waiting by now, but within the interval the remembered 0 is returned and the probe
    // is not asked.
    EXPECT_EQ(new_mail_check(), 0);
    EXPECT_EQ(new_mail_check(), 0);
    EXPECT_EQ(asked, 1);
    // Asks at once and also renews the remembered answer, which is why the next plain check gives
    // 1 without another call.
    EXPECT_EQ(new_mail_check_now(), 1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(new_mail_check(), 1);
    waiting = 9;
    EXPECT_EQ(new_mail_check(), 1);
    EXPECT_EQ(asked, 2);
    // Expiring asks nothing itself; it makes the next check ask, which raises the count from 2 to
    // 3.
    new_mail_check_expire();
    EXPECT_EQ(new_mail_check(), 0);
    EXPECT_EQ(asked, 3);
    // An interval of 0 turns the remembering off, so the next check asks again.
    title_set_mail_check_interval(0);
    EXPECT_EQ(new_mail_check(), 0);
    EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace qavel
