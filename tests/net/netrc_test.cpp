// Tests of the .netrc reader and the user-name and password questions.
#include "net/netrc.h"

#include "net_test_support.h"

namespace qavel {
namespace {

// Runs netrc_lookup and netrc_known on a .netrc written into a fresh temporary directory for each
// test, with g_app.netrc_path pointing at it. Questions raised by a lookup go to a scripted line
// editor, which logs each one in questions() and takes its replies from the front of answers(). A
// test therefore writes the file and fills answers() before the lookup, then checks the returned
// values, the logged questions and the captured messages.
struct question {
    std::string english;
    std::string start;
    int flags;
};

// The editor is a free function that cannot reach the fixture, so the log and the replies live in
// function-local statics. They outlast a test, which is why SetUp clears both.
std::vector<question>& questions() {
    static std::vector<question> q;
    return q;
}
std::vector<std::string>& answers() {
    static std::vector<std::string> a;
    return a;
}

bool scripted_editor(const char*, const char* english, std::string& text, int flags) {
    // Logged before text is overwritten: start has to hold the value the caller offered, such as
    // "login-name".
    questions().push_back({english, text, flags});
    if (answers().empty()) {
        text.clear();
        return false;
    }
    text = answers().front();
    answers().erase(answers().begin());
    // An empty reply gives the same outcome as having no replies left: empty text and false. A
    // test scripts a refusal with {""}.
    return !text.empty();
}

class netrc_test : public test::net_test {
  protected:
    void SetUp() override {
        // The base class has to go first: it resets g_app and installs an editor that refuses
        // every question, and either would undo the settings below.
        test::net_test::SetUp();
        questions().clear();
        answers().clear();
        net_set_line_editor(scripted_editor);
        g_app.user_name = "login-name";
        // Only the path is set here. The file does not exist until a test calls write(), and the
        // test without a file relies on that.
        g_app.netrc_path = dir.path() + "/.netrc";
    }
    void write(const std::string& text) { dir.write(".netrc", text); }
    test::temp_dir dir;
};

// "localhost" and "127.0.0.1" resolve everywhere and have different official names.
TEST_F(netrc_test, machine_entries_match_by_official_name) {
    // The second entry is spread over three lines, since a line end separates words like a blank
    // does. The third host in the rows has no entry of its own and falls through to "default".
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
    // Each row finds both the login and the password in the file, so there is nothing left to ask.
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(messages.empty()) << all_messages();
}

TEST_F(netrc_test, unresolvable_machine_does_not_end_a_match) {
    // The login follows a machine name that does not resolve, yet it still belongs to localhost.
    // The line ends with an account value and a macro without a body, which must not disturb the
    // login already found.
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

// Files as ftp and other programs keep them, with Python's netrc module as the oracle of
// which login and password each host gets: a macro's body (ftp commands up to an empty line)
// holds no entries, however much its words look like keywords, and CR LF line ends are not
// part of the words.
TEST_F(netrc_test, files_of_other_programs_give_what_python_reads) {
    struct row {
        const char* note;
        std::string text;
    };
    // The logins mallory and eve stand only inside macro bodies, so either name in a result means
    // that a body was read as entries.
    const row rows[] = {
        {"a macro between entries",
         "machine localhost login alice password apw\n"
         "macdef init\ncd /pub\nlogin mallory\npassword stolen\ndefault\n"
         "machine 127.0.0.1 login eve\nget default\n\n"
         "machine 127.0.0.1 login bob password bpw\n"
         "default login anyone password dpw\n"},
        {"a macro before the first entry, and one at the end",
         "macdef init\nmachine localhost login mallory password stolen\n\n"
         "# comment\nmachine localhost\n\tlogin alice\n\tpassword apw\n"
         "macdef upload\nbinary\nput default\n\n"},
        // A macro line longer than a line read comes in pieces; the line feed that ends it
        // alone is not the empty line that ends the macro.
        {"a long macro line", "machine localhost login alice password apw\nmacdef init\n" +
                                  std::string(1023, 'x') + "\nlogin mallory password stolen\n\n"},
        {"CR LF line ends",
         "machine localhost login alice password apw\r\n"
         "macdef init\r\ncd /pub\r\n\r\n"
         "machine 127.0.0.1\r\n login bob\r\n password bpw\r\n"},
    };
    // Same hosts in the same order as on the Python command line below, because the two outputs
    // are compared as whole texts.
    const char* hosts[] = {"localhost", "127.0.0.1", "news.example.org"};
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        write(r.text);
        std::string python;
        {
            const std::string script =
                "import netrc,sys\n"
                "n=netrc.netrc(sys.argv[1])\n"
                "for h in sys.argv[2:]:\n"
                "    a=n.authenticators(h)\n"
                "    print('%s %s' % ((a[0], a[2]) if a else ('-', '-')))\n";
            ::setenv("QAVEL_PY", script.c_str(), 1);
            const std::string out = dir.path() + "/python";
            // The script travels in an environment variable, so its quotes and line feeds need no
            // escaping: the shell does not parse an expanded value again.
            const std::string cmd = "/usr/bin/python3 -c \"$QAVEL_PY\" '" + g_app.netrc_path +
                                    "' localhost 127.0.0.1 news.example.org > '" + out + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            std::ifstream in(out);
            std::stringstream s;
            s << in.rdbuf();
            python = s.str();
        }
        std::string ours;
        // The check after the loop must see only what this row produced.
        messages.clear();
        for (const char* host : hosts) {
            std::string user, password;
            const bool known = netrc_known(host, user, password);
            // Same form as the script prints, with "- -" for a host without an entry. The second
            // row, which has no default, gives "alice apw", "- -" and "- -".
            ours += known ? user + " " + password + "\n" : "- -\n";
        }
        EXPECT_EQ(ours, python);
        EXPECT_TRUE(messages.empty()) << all_messages();
    }
}

TEST_F(netrc_test, without_a_file_asks_only_what_is_missing) {
    std::string user;
    // With a null password pointer the login name is taken as it is, without a question.
    EXPECT_EQ(netrc_lookup("localhost", user, nullptr), 0);
    EXPECT_EQ(user, "login-name");
    EXPECT_TRUE(questions().empty());

    // Once a password is wanted too, the user name is also asked for, with the login name as the
    // text to edit.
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
    // The missing password makes the lookup ask, starting with the user name although the file has
    // one. The empty reply ends it with 1 before the password question, hence a single logged
    // question.
    EXPECT_EQ(netrc_lookup("localhost", user, &password), 1);
    EXPECT_EQ(user, "");
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].start, "gina");
}

}  // namespace
}  // namespace qavel
