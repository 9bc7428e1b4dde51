// Tests of the news writer on its own: edit files turned into the article that the local
// posting command receives, byte for byte.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "../net/fault_server.h"
#include "app/signals.h"
#include "compose/article_writer.h"
#include "compose/news_post.h"
#include "compose_test_support.h"

namespace qavel {
namespace {

constexpr const char* k_agent = "X-Newsreader: qavel [version " QAVEL_VERSION "] " QAVEL_RELEASE_DATE "\n";
// "日本語" in EUC and in JIS (from Python's codecs), and its encoded word.
constexpr const char* k_nihongo_euc = "\xc6\xfc\xcb\xdc\xb8\xec";
constexpr const char* k_nihongo_jis = "\x1b$BF|K\\8l\x1b(B";
constexpr const char* k_nihongo_word = "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=";

class news_writer : public test::compose_test {
  protected:
    void SetUp() override {
        test::compose_test::SetUp();
        posted = home.path() + "/posted";
        g_app.news_state = service_state::local;
        g_app.news_post_command = "cat > '" + posted + "'";
        g_news_service.posting_allowed = true;
    }
    int write(const std::string& edit_text) {
        const std::string path = home.write(".message", edit_text);
        return news_write_article(path);
    }
    std::string posted;
};

struct writer_row {
    const char* note;
    int mime_format;
    std::string edit;
    std::string expected;  // the article as posted (empty: nothing posted)
};

TEST_F(news_writer, turns_the_edit_file_into_the_article) {
    const std::string generated = std::string("From: tester@example.org (Test User)\nPath: tester\n");
    const writer_row rows[] = {
        // Header lines: what is dropped, kept and tidied.
        {"blanks after the commas of Newsgroups go, empty table lines are dropped", 1,
         "Newsgroups:   qavel.test.post,  fj.test\nDistribution: \nFollowup-To:\nX-Empty:\n"
         "Subject: hello\nX-Long: first\n\tsecond\n  third\n--text follows this line--\nbody\n",
         "Newsgroups: qavel.test.post,fj.test\nX-Empty: \nSubject: hello\nX-Long: first\n"
         "\tsecond\n  third\n" + generated + k_agent + "\nbody\n"},
        {"a line without a colon is ignored with its continuation", 1,
         "Newsgroups: g\nno colon here\n\tstill it\nSubject: s\n--text follows this line--\n",
         "Newsgroups: g\nSubject: s\n" + generated + k_agent + "\n"},
        {"own From and Path suppress the generated ones; Bcc is never written", 1,
         "From: Someone <some@example.org>\nPath: not-for-mail\nBcc: hidden@example.org\n"
         "Newsgroups: g\nSubject: s\n--text follows this line--\nb\n",
         std::string("From: Someone <some@example.org>\nPath: not-for-mail\nNewsgroups: g\n"
                     "Subject: s\n") + k_agent + "\nb\n"},
        // Japanese text.
        {"mime_format 1: a Japanese Subject goes out in JIS", 1,
         std::string("Newsgroups: g\nSubject: ") + k_nihongo_euc + "\n--text follows this line--\n" +
             k_nihongo_euc + "\n",
         std::string("Newsgroups: g\nSubject: ") + k_nihongo_jis + "\n" + generated + k_agent +
             "\n" + k_nihongo_jis + "\n"},
        {"mime_format 2: encoded words, X-Nsubject in JIS, MIME lines generated", 2,
         std::string("Newsgroups: g\nSubject: ") + k_nihongo_euc + "\nX-Nsubject: " +
             k_nihongo_euc + "\n--text follows this line--\n" + k_nihongo_euc + "\n",
         std::string("Newsgroups: g\nSubject: ") + k_nihongo_word + "\nX-Nsubject: " +
             k_nihongo_jis + "\n" + generated +
             "Mime-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n" + k_agent +
             "\n" + k_nihongo_jis + "\n"},
        {"mime_format 2 with an ASCII body says US-ASCII", 2,
         "Newsgroups: g\nSubject: s\n--text follows this line--\nplain\n",
         "Newsgroups: g\nSubject: s\n" + generated +
             "Mime-Version: 1.0\nContent-Type: text/plain; charset=US-ASCII\n" + k_agent +
             "\nplain\n"},
        // Nothing is posted without Subject, Newsgroups or the separator, or with an empty
        // line inside the header.
        {"no Subject", 1, "Newsgroups: g\n--text follows this line--\nb\n", ""},
        {"blank Newsgroups", 1, "Newsgroups:  \nSubject: s\n--text follows this line--\n", ""},
        {"no separator", 1, "Newsgroups: g\nSubject: s\nbody\n", ""},
        {"empty line in the header", 1, "Newsgroups: g\n\nSubject: s\n--text follows this line--\n",
         ""},
    };
    for (const writer_row& row : rows) {
        SCOPED_TRACE(row.note);
        ::unlink(posted.c_str());
        g_settings.mime_format = row.mime_format;
        settings_repoint_mime();
        type("y");
        const int r = write(row.edit);
        keys.clear();
        if (row.expected.empty()) {
            EXPECT_EQ(r, 1);
            EXPECT_NE(::access(posted.c_str(), F_OK), 0);
        } else {
            EXPECT_EQ(r, 0) << all_messages();
            EXPECT_EQ(test::read_file(posted), row.expected);
        }
    }
    EXPECT_TRUE(news_writer_wants_mail_copy() == false);
}

TEST_F(news_writer, header_text_that_may_not_go_out_asks_to_edit_or_switch_to_mime) {
    const std::string edit = std::string("Newsgroups: g\nSubject: s\nOrganization: ") +
                             k_nihongo_euc + "\n--text follows this line--\nb\n";
    type("y");
    EXPECT_EQ(write(edit), k_write_edit_again);
    EXPECT_TRUE(has_message_starting("M:Illegal character set included. Edit again?"));
    type("q");  // any other answer abandons
    EXPECT_EQ(write(edit), k_write_abandoned);
    // 'm' switches to MIME, and the line then goes out as an encoded word.
    type("m");
    EXPECT_EQ(write(edit), k_write_again);
    EXPECT_EQ(g_settings.mime_format, 2);
    type("y");
    EXPECT_EQ(write(edit), 0) << all_messages();
    EXPECT_NE(test::read_file(posted).find(std::string("Organization: ") + k_nihongo_word + "\n"),
              std::string::npos);
    EXPECT_FALSE(news_writer_wants_mail_copy());
    type("y");
    EXPECT_EQ(write("To: a@example.org\nNewsgroups: g\nSubject: s\n--text follows this line--\n"),
              0);
    EXPECT_TRUE(news_writer_wants_mail_copy());
}

// Header names are the same in any case (RFC 5322): a "bcc:" typed in lower case must not be
// posted for all to read, and still asks for the mail copy.
TEST_F(news_writer, header_names_of_the_table_match_in_any_case) {
    type("y");
    ASSERT_EQ(write("newsgroups: g\nSUBJECT: s\nbcc: hidden@example.org\nfcc: ~/copy\n"
                    "--text follows this line--\nb\n"),
              0)
        << all_messages();
    const std::string article = test::read_file(posted);
    EXPECT_EQ(article.rfind("Newsgroups: g\nSubject: s\nFrom: ", 0), 0u) << article;
    EXPECT_EQ(article.find("hidden"), std::string::npos) << article;
    EXPECT_EQ(article.find("copy"), std::string::npos) << article;
    EXPECT_TRUE(news_writer_wants_mail_copy());
    EXPECT_NE(test::read_file(home.path() + "/copy").find("\n\nb\n"), std::string::npos);
}

TEST_F(news_writer, lines_count_the_body_and_the_signature) {
    g_settings.add_lines_mode = true;
    home.write(".signature", "-- \nTest User\n");
    for (bool posting_command_adds_it : {false, true}) {
        SCOPED_TRACE(posting_command_adds_it);
        g_settings.inews_sig_mode = posting_command_adds_it;
        type("y");
        ASSERT_EQ(write("Newsgroups: g\nSubject: s\n--text follows this line--\none\ntwo\nthree\n"),
                  0);
        const std::string article = test::read_file(posted);
        EXPECT_NE(article.find("\nLines: 5\n"), std::string::npos) << article;
        const bool appended = article.find("one\ntwo\nthree\n-- \nTest User\n") != std::string::npos;
        EXPECT_EQ(appended, !posting_command_adds_it) << article;
    }
}

TEST_F(news_writer, confirmation_answers_and_the_size_limit) {
    const std::string head = "Newsgroups: g\nSubject: s\n--text follows this line--\n";
    type("e");
    EXPECT_EQ(write(head + "b\n"), k_write_edit_again);
    type("n");
    EXPECT_EQ(write(head + "b\n"), k_write_abandoned);
    type("m");
    EXPECT_EQ(write(head + "b\n"), k_write_again);
    EXPECT_NE(::access(posted.c_str(), F_OK), 0);

    // The counted size is what the writer adds to the edit file's header lines: measure the
    // generated lines once, then fill the body up to the limit and one byte past it.
    g_settings.mime_format = 1;
    settings_repoint_mime();
    type("y");
    ASSERT_EQ(write(head), 0);
    const size_t generated = test::read_file(posted).size() - std::string("Newsgroups: g\nSubject: s\n").size();
    const size_t room = k_news_size_max - generated;
    const std::string at_limit = std::string(room - 1, 'x') + "\n";
    type("y");
    EXPECT_EQ(write(head + at_limit), 0) << all_messages();
    type("n");
    EXPECT_EQ(write(head + "x" + at_limit), k_write_abandoned);
    EXPECT_TRUE(has_message_starting("M:Too large article. Edit again?"));
    type("y");
    EXPECT_EQ(write(head + "x" + at_limit), k_write_edit_again);
}

// A deep thread's References outgrow the header limit: the follow-up keeps the thread's
// first article and its latest ones, ending with the article answered, as RFC 5537 trims
// them, instead of losing the end of the chain with a warning.
TEST_F(news_writer, follow_up_in_a_deep_thread_refers_to_the_article_answered) {
    std::string references;
    for (int i = 0; i < 40; ++i)
        references += (i ? "\n " : "") + std::string("<ancestor-") + std::to_string(100 + i) +
                      "@deep.example.org>";
    const std::string file = home.write(
        "article", "From: poster@example.org\nNewsgroups: g\nSubject: deep\nReferences: " +
                       references + "\nMessage-ID: <parent@deep.example.org>\n\nbody\n");
    editor("", "answer\n");
    for (bool quote : {false, true}) {
        SCOPED_TRACE(quote);
        messages.clear();
        type("y");
        ASSERT_EQ(news_follow(file, quote), 0) << all_messages();
        EXPECT_FALSE(has_message_starting("M:Warning")) << all_messages();
        const std::string article = test::read_file(posted);
        const size_t at = article.find("\nReferences: ");
        ASSERT_NE(at, std::string::npos) << article;
        const std::string value =
            article.substr(at + 13, article.find("\nFrom: ", at) - at - 13);
        EXPECT_LE(value.size(), k_header_value_max);
        EXPECT_TRUE(value.starts_with("<ancestor-100@deep.example.org>\n\t<ancestor-1")) << value;
        EXPECT_TRUE(value.ends_with("<ancestor-139@deep.example.org>\n\t<parent@deep.example.org>"))
            << value;
    }
}

// Each failed posting adds its article to "dead.letter": the letters kept from earlier
// failures stay. The file is the user's alone and never reached through a planted link.
// The Fcc copy of an article with a line longer than 1023 bytes: the copy converted that
// line a piece at a time, and the JIS text after the first piece stayed JIS in a Shift_JIS
// file.
TEST_F(news_writer, fcc_copy_converts_long_lines_whole) {
    std::string paragraph;
    for (int n = 1; n <= 40; ++n)
        paragraph += "長い段落を一行で書きました。その" + std::to_string(n) + "。";
    for (const auto& [code, codec] : {std::pair{kanji_code::sjis, "shift_jis"},
                                      std::pair{kanji_code::euc, "euc_jp"},
                                      std::pair{kanji_code::utf8, "utf-8"}}) {
        SCOPED_TRACE(codec);
        g_settings.fcc_code = code;
        const std::string copy = home.path() + "/copy-" + codec;
        type("y");
        ASSERT_EQ(write("Newsgroups: g\nSubject: s\nFcc: " + copy + "\n--text follows this line--\n" +
                        utf8_to_euc_text(paragraph) + "\n"),
                  0)
            << all_messages();
        EXPECT_NE(python_decoded(test::read_file(copy), codec).find("\n\n" + paragraph + "\n"),
                  std::string::npos);
    }
}

TEST_F(news_writer, failed_postings_are_added_to_dead_letter) {
    g_app.news_post_command = "cat > /dev/null; exit 1";
    const std::string dead_letter = home.path() + "/dead.letter";
    const std::string head = "Newsgroups: g\nSubject: ";
    type("y");
    EXPECT_EQ(write(head + "first\n--text follows this line--\none\n"), k_write_failed);
    type("y");
    EXPECT_EQ(write(head + "second\n--text follows this line--\ntwo\n"), k_write_failed);
    const std::string kept = test::read_file(dead_letter);
    const size_t first = kept.find("Subject: first\n");
    const size_t second = kept.find("Subject: second\n");
    ASSERT_NE(first, std::string::npos) << kept;
    ASSERT_NE(second, std::string::npos) << kept;
    EXPECT_LT(kept.find("\n\none\n"), second);
    EXPECT_EQ(kept.substr(kept.size() - 5), "\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(dead_letter.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link in its place is left alone; the text is then in the edit file, and it says so.
    const std::string target = home.write("elsewhere", "not yours\n");
    ASSERT_EQ(::unlink(dead_letter.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), dead_letter.c_str()), 0);
    messages.clear();
    type("y");
    EXPECT_EQ(write(head + "third\n--text follows this line--\nthree\n"), k_write_failed);
    EXPECT_EQ(test::read_file(target), "not yours\n");
    compose_report_failure("ニュースの投稿に失敗しました。", "Post article failed.");
    EXPECT_TRUE(has_message_starting("M:Kept in " + edit_message_path() + ". ")) << all_messages();
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// A termination while the article is handed over keeps it in "dead.letter" and says where.
// The writer runs in a child process, which the termination ends.
TEST_F(news_writer, termination_while_posting_keeps_the_article) {
    std::atomic<bool> article_sent{false};
    test::fault_server server([&](test::peer& p) {
        p.send("200 scripted, posting ok\r\n");
        std::string line;
        while (p.read_line(line)) {
            if (line == "POST") {
                p.send("340 send it\r\n");
                p.read_until(".");
                article_sent = true;
                p.read_line(line);  // and never answer
                return;
            }
            p.send(line.empty() ? "" : "500 what?\r\n");
        }
    });
    g_app.news_state = service_state::network;
    ASSERT_EQ(nntp_init("127.0.0.1:" + std::to_string(server.port())), result::ok);
    ASSERT_EQ(nntp_open(), result::ok);
    const std::string path =
        home.write(".message", "Newsgroups: g\nSubject: kept\n--text follows this line--\nbody\n");
    const std::string errors = home.path() + "/stderr";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::freopen(errors.c_str(), "w", stderr);
        termination_handler_install();
        type("y");
        (void)news_write_article(path);
        std::_Exit(0);
    }
    for (int i = 0; i < 500 && !article_sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(article_sent);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string dead_letter = home.path() + "/dead.letter";
    EXPECT_NE(test::read_file(dead_letter).find("Subject: kept\n"), std::string::npos);
    EXPECT_NE(test::read_file(errors).find("The article being sent is kept in " + dead_letter + "."),
              std::string::npos)
        << test::read_file(errors);
}

}  // namespace
}  // namespace qavel
