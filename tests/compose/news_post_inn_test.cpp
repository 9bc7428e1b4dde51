// Posting, following up and cancelling against the private INN2 server, through the
// scripted editor; what the server stores is read back and checked with Python's codecs.
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "compose/news_post.h"
#include "compose_test_support.h"
#include "net/address_list.h"

namespace qavel {
namespace {

constexpr const char* k_group = "qavel.test.post";

class news_post_inn : public test::compose_test {
  protected:
    void SetUp() override {
        test::compose_test::SetUp();
        QAVEL_NEED_INN();
        ASSERT_EQ(open_inn(), result::ok) << all_messages();
    }
    // The article number of a Message-ID in the group, or 0.
    int number_of(const std::string& message_id) {
        if (nntp_group(k_group) != result::ok)
            return 0;
        int found = 0;
        (void)nntp_xover(
            [&](std::string_view line) {
                if (line.find("\t" + message_id + "\t") != std::string_view::npos)
                    found = std::atoi(std::string(line.substr(0, line.find('\t'))).c_str());
                return 0;
            },
            1, 0x7fffffff);
        return found;
    }
    // Posts an article straight through the client, as somebody else's would arrive.
    void seed(const std::string& text) {
        const std::string file = home.write("seed", text);
        ASSERT_EQ(nntp_post(file), result::ok) << g_news_service.post_failure;
    }
};

TEST_F(news_post_inn, new_article_with_a_japanese_subject_reads_back_the_same) {
    g_settings.mime_format = 2;
    settings_repoint_mime();
    g_settings.edit_code = kanji_code::utf8;
    const std::string id = "<" + unique("new") + "@qavel.test>";
    editor("Message-ID: " + id + "\n", "最初の行です。\n..二つの点\n");
    type(utf8_to_euc_text("日本語の題名") + "\r");  // the subject prompt
    type("y");                                       // the confirmation
    ASSERT_EQ(news_post(k_group), 0) << all_messages();
    EXPECT_EQ(editor_runs(), 1);

    const std::string article = fetch(id);
    ASSERT_FALSE(article.empty());
    EXPECT_EQ(python_decoded_header(header_of(article, "Subject")), "日本語の題名");
    EXPECT_EQ(header_of(article, "Newsgroups"), k_group);
    EXPECT_EQ(header_of(article, "From"), "tester@example.org (Test User)");
    EXPECT_EQ(header_of(article, "Content-Type"), "text/plain; charset=ISO-2022-JP");
    EXPECT_EQ(python_decoded(body_of(article), "iso2022_jp"), "最初の行です。\n..二つの点\n");
    // The edit file stays, private, in the editor's code.
    struct stat st {};
    ASSERT_EQ(::stat(edit_message_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::read_file(edit_message_path()).find("Subject: 日本語の題名\n"),
              std::string::npos);
}

// INN takes body lines longer than 998 bytes, so an article keeps such a line as it is (no
// transfer encoding). A line longer than the edit file's 1023-byte pieces used to be
// converted piece by piece, and a character or escape cut at a piece's end came out broken.
TEST_F(news_post_inn, long_body_lines_are_posted_whole_in_every_edit_code) {
    std::string paragraph;  // some 640 characters typed as one line
    for (int n = 1; n <= 40; ++n)
        paragraph += "長い段落を一行で書きました。その" + std::to_string(n) + "。";
    for (const char* head : {"", "x"}) {  // a piece ends inside a character, or just after one
        for (const auto& [code, codec] : {std::pair{kanji_code::euc, "euc_jp"},
                                          std::pair{kanji_code::sjis, "shift_jis"},
                                          std::pair{kanji_code::jis, "iso2022_jp"},
                                          std::pair{kanji_code::utf8, "utf-8"}}) {
            SCOPED_TRACE(std::string(codec) + " '" + head + "'");
            g_settings.edit_code = code;
            const std::string id = "<" + unique("long") + "@qavel.test>";
            const std::string body = head + paragraph + "\n次の行。\n";
            editor("Message-ID: " + id + "\n", python_encoded(body, codec));
            type("long line\r");
            type("y");
            ASSERT_EQ(news_post(k_group), 0) << all_messages();
            const std::string article = fetch(id);
            ASSERT_FALSE(article.empty());
            EXPECT_EQ(python_decoded(body_of(article), "iso2022_jp"), body);
            EXPECT_EQ(article.find("Content-Transfer-Encoding"), std::string::npos);
        }
    }
}

TEST_F(news_post_inn, follow_up_carries_the_references_and_quotes_the_article) {
    const std::string original = "<" + unique("orig") + "@qavel.test>";
    seed("From: Hanako Suzuki <hanako@example.jp>\nNewsgroups: " + std::string(k_group) +
         "\nSubject: Re: question\nMessage-ID: " + original +
         "\nReferences: <root@qavel.test>\n\nFirst line.\nSecond line.\n");
    const std::string file = home.path() + "/followed";
    {
        file_ptr out(std::fopen(file.c_str(), "w"));
        ASSERT_EQ(nntp_article(original, out.get()), result::ok);
    }
    for (bool quote : {false, true}) {
        SCOPED_TRACE(quote);
        const std::string id = "<" + unique("follow") + "@qavel.test>";
        editor("Message-ID: " + id + "\n", "My answer.\n");
        type("y");
        ASSERT_EQ(news_follow(file, quote), 0) << all_messages();
        const std::string article = fetch(id);
        ASSERT_FALSE(article.empty());
        EXPECT_EQ(header_of(article, "Subject"), "Re: question");
        EXPECT_EQ(header_of(article, "Newsgroups"), k_group);
        EXPECT_NE(article.find("\nReferences: <root@qavel.test>\n\t" + original + "\n"),
                  std::string::npos)
            << article;
        // The built-in attribution ends in a newline and one more follows it.
        const std::string quoted = "In article " + original +
                                   "\nhanako@example.jp writes:\n\n>> First line.\n>> Second "
                                   "line.\nMy answer.\n";
        if (quote) {
            EXPECT_EQ(body_of(article), quoted);
        } else {
            EXPECT_EQ(body_of(article), "My answer.\n");
        }
    }
}

TEST_F(news_post_inn, cancels_only_the_users_own_articles) {
    const std::string id = "<" + unique("mine") + "@qavel.test>";
    editor("Message-ID: " + id + "\n", "To be cancelled.\n");
    type("cancel me\r");
    type("y");
    ASSERT_EQ(news_post(k_group), 0) << all_messages();
    const int number = number_of(id);
    ASSERT_GT(number, 0);

    type("y");
    EXPECT_EQ(news_cancel(number), 0) << all_messages();
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        gone = fetch(id).empty();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);

    // Somebody else's article: nothing is asked, nothing is sent.
    const std::string other = "<" + unique("other") + "@qavel.test>";
    seed("From: poster@example.com\nNewsgroups: " + std::string(k_group) +
         "\nSubject: not yours\nMessage-ID: " + other + "\n\nbody\n");
    const int theirs = number_of(other);
    ASSERT_GT(theirs, 0);
    messages.clear();
    type("y");
    EXPECT_EQ(news_cancel(theirs), 1);
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_FALSE(has_message_starting("M:Cancel article.Are you sure?"));
    EXPECT_FALSE(fetch(other).empty());
}

TEST_F(news_post_inn, refused_post_keeps_the_article_in_dead_letter_with_the_reason) {
    g_settings.mime_format = 1;  // a Japanese Subject then goes out as raw JIS
    settings_repoint_mime();
    editor("", "body of a refused article\n");
    type(utf8_to_euc_text("生のJIS") + "\r");
    type("y");
    EXPECT_EQ(news_post(k_group), 1);
    EXPECT_TRUE(has_message("E:Post article failed.")) << all_messages();
    EXPECT_TRUE(has_message_starting("E:441 ")) << all_messages();
    const std::string dead_letter = home.path() + "/dead.letter";
    EXPECT_TRUE(has_message_starting("M:Kept in " + dead_letter + ". 441 ")) << all_messages();
    const std::string kept = test::read_file(dead_letter);
    EXPECT_NE(kept.find("\nSubject: \x1b$B@8$N\x1b(BJIS\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\n\nbody of a refused article\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dead_letter.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(news_post_inn, filter_and_fcc_file_and_directory) {
    g_settings.post_filter = "sed 's/secret/filtered/'";
    g_settings.fcc_code = kanji_code::euc;
    const std::string id = "<" + unique("fcc") + "@qavel.test>";
    editor("Message-ID: " + id + "\nFcc: ~/sent\n",
           "a secret line\nFrom here on\n" + utf8_to_euc_text("漢字") + "\n");
    type("filtered\r");
    type("y");
    ASSERT_EQ(news_post(k_group), 0) << all_messages();
    EXPECT_EQ(body_of(fetch(id)), "a filtered line\nFrom here on\n\x1b$B4A;z\x1b(B\n");
    const std::string copy = test::read_file(home.path() + "/sent");
    // A new folder file: an empty line, the "From " line, a Date line of its own, the article
    // converted to EUC, "From " quoted, an empty line at the end.
    EXPECT_TRUE(std::regex_search(
        copy, std::regex("^\nFrom tester@example\\.org [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d "
                         "\\d\\d:\\d\\d:\\d\\d \\d{4}\nDate: ")))
        << copy;
    EXPECT_NE(copy.find("\n\na filtered line\n>From here on\n" + utf8_to_euc_text("漢字") + "\n\n"),
              std::string::npos)
        << copy;
    EXPECT_EQ(copy.find("Fcc:"), std::string::npos);

    // A directory: the next number after the highest numeric name.
    g_settings.post_filter.clear();
    for (const char* name : {"1", "2", "10", "notes", "7a"})
        home.write(std::string("outbox/") + name, "old\n");
    const std::string id2 = "<" + unique("fccdir") + "@qavel.test>";
    editor("Message-ID: " + id2 + "\nFcc: " + home.path() + "/outbox\n", "to a directory\n");
    type("to directory\r");
    type("y");
    ASSERT_EQ(news_post(k_group), 0) << all_messages();
    const std::string numbered = test::read_file(home.path() + "/outbox/11");
    EXPECT_EQ(numbered.rfind("Date: ", 0), 0u) << numbered;
    EXPECT_NE(numbered.find("\n\nto a directory\n"), std::string::npos);
    EXPECT_EQ(numbered.find("From tester"), std::string::npos);
}

TEST_F(news_post_inn, posting_is_allowed_after_login_on_the_authenticating_port) {
    news_service_reset();
    const auto& inn = test::inn_server::get();
    g_app.netrc_path = home.write(".netrc", "default login " + inn.value("NNTP_AUTH_USER") +
                                                " password " + inn.value("NNTP_AUTH_PASSWORD") +
                                                "\n");
    ASSERT_EQ(open_inn("NNTP_AUTH_PORT"), result::ok) << all_messages();
    ASSERT_EQ(nntp_group(k_group), result::ok) << all_messages();
    EXPECT_EQ(g_news_service.auth_user, inn.value("NNTP_AUTH_USER"));
    EXPECT_TRUE(g_news_service.posting_allowed);
    const std::string id = "<" + unique("auth") + "@qavel.test>";
    editor("Message-ID: " + id + "\n", "after login\n");
    type("authenticated\r");
    type("y");
    ASSERT_EQ(news_post(k_group), 0) << all_messages();
    EXPECT_EQ(body_of(fetch(id)), "after login\n");
}

}  // namespace
}  // namespace qavel
