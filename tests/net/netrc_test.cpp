// Tests of the .netrc reader and the user-name and password questions.
#include "net/netrc.h"

#include "net_test_support.h"

namespace qavel {
namespace {

struct question {
    std::string english;
    std::string start;
    int flags;
};

std::vector<question>& questions() {
    static std::vector<question> q;
    return q;
}
std::vector<std::string>& answers() {
    static std::vector<std::string> a;
    return a;
}

bool scripted_editor(const char*, const char* english, std::string& text, int flags) {
    questions().push_back({english, text, flags});
    if (answers().empty()) {
        text.clear();
        return false;
    }
    text = answers().front();
    answers().erase(answers().begin());
    return !text.empty();
}

class netrc_test : public test::net_test {
  protected:
    void SetUp() override {
        test::net_test::SetUp();
        questions().clear();
        answers().clear();
        net_set_line_editor(scripted_editor);
        g_app.user_name = "login-name";
        g_app.netrc_path = dir.path() + "/.netrc";
    }
    void write(const std::string& text) { dir.write(".netrc", text); }
    test::temp_dir dir;
};

// "localhost" and "127.0.0.1" resolve everywhere and have different official names.
TEST_F(netrc_test, machine_entries_match_by_official_name) {
    write(
        "machine localhost login alice password apw\n"
        "machine 127.0.0.1\n  login bob\n  password bpw\n"
        "default login anyone password dpw\n");
    struct row {
        const char* host;
        const char* user;
        const char* password;
    };
    // The entry for 127.0.0.1 ends the match for localhost; "default" only applies when
    // no machine matched before it.
    const row rows[] = {{"localhost", "alice", "apw"},
                        {"127.0.0.1", "bob", "bpw"},
                        {"news.example.org", "anyone", "dpw"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        std::string user, password;
        EXPECT_EQ(netrc_lookup(r.host, user, &password), 0);
        EXPECT_EQ(user, r.user);
        EXPECT_EQ(password, r.password);
    }
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(messages.empty()) << all_messages();
}

TEST_F(netrc_test, unresolvable_machine_does_not_end_a_match) {
    write("machine localhost\nmachine no-such-host.invalid\nlogin carol\naccount x macdef m\n");
    std::string user;
    EXPECT_EQ(netrc_lookup("localhost", user, nullptr), 0);
    EXPECT_EQ(user, "carol");
}

TEST_F(netrc_test, default_entry_alone_gives_its_login_for_any_host) {
    write("default login dave\n");
    std::string user;
    EXPECT_EQ(netrc_lookup("news.example.org", user, nullptr), 0);
    EXPECT_EQ(user, "dave");
}

TEST_F(netrc_test, missing_values_and_unknown_words_are_reported_by_line) {
    write("# comment\n\nlogin\nmachine\npassword\nbogus default login erin\n");
    std::string user;
    EXPECT_EQ(netrc_lookup("localhost", user, nullptr), 0);
    const std::string file = g_app.netrc_path;
    EXPECT_TRUE(has_message("E:Line    3 : User name not specified in \"" + file + "\"."))
        << all_messages();
    EXPECT_TRUE(has_message("E:Line    4 : Host name not specified in \"" + file + "\"."));
    EXPECT_TRUE(has_message("E:Line    5 : Password not specified in \"" + file + "\"."));
    EXPECT_TRUE(has_message("E:Line    6 : Illegal keyword in \"" + file + "\"."));
    // Reading goes on after a message.
    EXPECT_EQ(user, "erin");
}

TEST_F(netrc_test, without_a_file_asks_only_what_is_missing) {
    std::string user;
    EXPECT_EQ(netrc_lookup("localhost", user, nullptr), 0);
    EXPECT_EQ(user, "login-name");
    EXPECT_TRUE(questions().empty());

    answers() = {"frank", "secret"};
    std::string password;
    EXPECT_EQ(netrc_lookup("localhost", user, &password), 0);
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[0].english, "Input user name :");
    EXPECT_EQ(questions()[0].start, "login-name");
    EXPECT_EQ(questions()[1].english, "Input password :");
    EXPECT_EQ(questions()[1].start, "");
    EXPECT_TRUE(questions()[1].flags & k_edit_hidden);
    EXPECT_FALSE(questions()[0].flags & k_edit_hidden);
    EXPECT_EQ(user, "frank");
    EXPECT_EQ(password, "secret");
}

TEST_F(netrc_test, an_empty_user_name_answer_gives_up) {
    write("machine localhost login gina\n");  // no password there
    answers() = {""};
    std::string user, password;
    EXPECT_EQ(netrc_lookup("localhost", user, &password), 1);
    EXPECT_EQ(user, "");
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].start, "gina");
}

}  // namespace
}  // namespace qavel
