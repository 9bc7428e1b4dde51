// The environment and the setup-file search.
#include "app/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "app/app_state.h"
#include "app/settings.h"
#include "app_test_support.h"

namespace qavel {
namespace {

// Three loops share this list: the save and clear in SetUp, the clear in TearDown, and the per-row
// reset in the path-rule test. A variable the program reads but this list lacks would keep the
// value from the developer's shell and could change a test's result.
const char* const k_variables[] = {"NEWSSPOOL", "NEWSLIB",  "DOMAINNAME", "HOME",    "DOTDIR",
                                   "USER",      "PAGER",    "NAME",       "EDITOR",  "ORGANIZATION",
                                   "QAVELRC",   "NEWSRC",   "TMPDIR",     "SAVEDIR", "MBOX",
                                   "LC_ALL",    "LC_CTYPE", "LANG"};

// Every variable this stage reads is saved, cleared for the test and put back afterwards.
class environment : public ::testing::Test {
  protected:
    // The order matters: the variables are cleared before HOME, USER and NAME get their fixed
    // values, because those three are in the list too.
    void SetUp() override {
        for (const char* name : k_variables) {
            // The pointer refers to the process environment, so the value is copied into saved_
            // before unsetenv can invalidate it. A variable that was unset gets no entry.
            const char* value = std::getenv(name);
            if (value)
                saved_[name] = value;
            ::unsetenv(name);
        }
        // g_settings and g_app outlive a single test, so both are reset here and again in
        // TearDown.
        settings_reset();
        app_state_reset();
        set("HOME", home.path());
        set("USER", "u");
        set("NAME", "A User");
        // This path lies in the scratch directory and has no file behind it until a test writes
        // "system_setup", so the setup file of the machine running the tests plays no part.
        setup_files_set_system_path(home.file("system_setup"));
    }
    // Clearing comes before restoring. A variable that was unset at the start has no entry in
    // saved_, and without the first loop a value set by the test would stay behind.
    void TearDown() override {
        for (const char* name : k_variables)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
        setup_files_set_system_path("");
        settings_reset();
        app_state_reset();
    }
    static void set(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
    }
    // Runs f with a message stream and returns what it wrote.
    template <typename F>
    static std::string messages_of(F f) {
        char* buffer = nullptr;
        size_t size = 0;
        // open_memstream stores a valid buffer and size at a flush or close, so neither may be
        // read until fclose has run.
        std::FILE* out = open_memstream(&buffer, &size);
        f(out);
        std::fclose(out);
        // The copy uses the reported size and is made before the malloc'd buffer is freed, which
        // is the caller's job.
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }
    // A new fixture object is built for each test, so files written here by one test are not seen
    // by the next.
    test::scratch_dir home;

  private:
    // Holds the variables that had a value before the test, including those set to an empty
    // string.
    std::map<std::string, std::string> saved_;
};

TEST_F(environment, missing_home_user_or_name_stops_with_its_message) {
    // Each pass sets all three variables again and removes one, so the message can name just that
    // one.
    for (const char* name : {"HOME", "USER", "NAME"}) {
        SCOPED_TRACE(name);
        set("HOME", home.path());
        set("USER", "u");
        set("NAME", "A User");
        ::unsetenv(name);
        // Starts as true so that the check for false passes only if the loader really returned
        // false.
        bool ok = true;
        std::string text = messages_of([&](std::FILE* out) { ok = environment_load_user(out); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, std::string("Can't get ") + name + " environment.\n");
        // The full load must stop for the same reason and report it through its own result value,
        // not as a setup-file error.
        EXPECT_EQ(settings_load("host", stderr), settings_load_result::environment);
    }
}

TEST_F(environment, defaults_when_only_the_required_variables_are_set) {
    ASSERT_TRUE(environment_load_user(stderr));
    const std::string& h = home.path();
    EXPECT_EQ(g_app.home_dir, h);
    EXPECT_EQ(g_app.dot_dir, h);
    EXPECT_EQ(g_app.user_name, "u");
    EXPECT_EQ(g_app.full_name, "A User");
    EXPECT_EQ(g_app.mark_file_name, h + "/.newsrc");
    EXPECT_EQ(g_app.netrc_path, h + "/.netrc");
    // With no TMPDIR the directory is the home path with a slash at its end, unlike dot_dir, which
    // has none.
    EXPECT_EQ(g_settings.tmp_dir, h + "/");
    // The tilde is compared literally: save_dir keeps it unexpanded, while the mbox default below
    // already holds the full path.
    EXPECT_EQ(g_settings.save_dir, "~/News");
    EXPECT_EQ(g_settings.ucbmail_mbox, h + "/mbox");
    EXPECT_EQ(g_settings.edit_command, "vi");
    EXPECT_EQ(g_settings.pager_command, "less");
    EXPECT_EQ(g_app.organization, "");
}

TEST_F(environment, variables_follow_the_path_rules) {
    struct row {
        const char* note;
        std::vector<std::pair<const char*, std::string>> vars;
        // A plain function pointer, so the lambdas below may capture nothing. They read the
        // globals when called, which is after the row's load.
        std::string (*value)();
        std::string expected;  // "~" stands for the home directory
    };
    auto dot = [] { return g_app.dot_dir; };
    auto mark = [] { return g_app.mark_file_name; };
    auto tmp = [] { return g_settings.tmp_dir; };
    auto save = [] { return g_settings.save_dir; };
    auto mbox = [] { return g_settings.ucbmail_mbox; };
    auto pager = [] { return g_settings.pager_command; };
    auto editor = [] { return g_settings.edit_command; };
    const row rows[] = {
        {"DOTDIR", {{"DOTDIR", "/etc/q"}}, dot, "/etc/q"},
        {"QAVELRC absolute", {{"QAVELRC", "/x/rc"}}, mark, "/x/rc"},
        {"QAVELRC relative to DOTDIR", {{"DOTDIR", "/d"}, {"QAVELRC", "rc"}}, mark, "/d/rc"},
        {"QAVELRC before NEWSRC", {{"QAVELRC", "a"}, {"NEWSRC", "b"}}, mark, "~/a"},
        {"NEWSRC", {{"NEWSRC", "b"}}, mark, "~/b"},
        {"TMPDIR absolute", {{"TMPDIR", "/tmp"}}, tmp, "/tmp"},
        {"TMPDIR tilde", {{"TMPDIR", "~/t"}}, tmp, "~/t"},
        {"TMPDIR relative", {{"TMPDIR", "t"}}, tmp, "~/t"},
        {"SAVEDIR tilde kept", {{"SAVEDIR", "~/s"}}, save, "~/s"},
        {"SAVEDIR relative", {{"SAVEDIR", "s"}}, save, "~/s"},
        {"SAVEDIR absolute", {{"SAVEDIR", "/s"}}, save, "/s"},
        {"MBOX tilde", {{"MBOX", "~/Mail/in"}}, mbox, "~/Mail/in"},
        {"PAGER", {{"PAGER", "more"}}, pager, "more"},
        {"EDITOR", {{"EDITOR", "ed"}}, editor, "ed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // Removes what the previous row set. HOME, USER and NAME stay, since the loader refuses to
        // run without them.
        for (const char* name : k_variables) {
            if (std::string(name) != "HOME" && std::string(name) != "USER" &&
                std::string(name) != "NAME") {
                ::unsetenv(name);
            }
        }
        // Only g_settings is reset between rows; the g_app fields have to be worked out again by
        // the load. The row after the one with DOTDIR=/d expects "~/a", so a leftover dot_dir
        // would make it fail.
        settings_reset();
        for (const auto& [name, value] : r.vars)
            set(name, value);
        ASSERT_TRUE(environment_load_user(stderr));
        std::string expected = r.expected;
        // With home /tmp/h, "~/a" becomes "/tmp/h/a". The one row left out expects a literal
        // "~/s", because SAVEDIR keeps a tilde the user wrote, whereas a relative SAVEDIR of "s"
        // does become "/tmp/h/s".
        if (expected[0] == '~' && r.note != std::string("SAVEDIR tilde kept")) {
            expected = home.path() + expected.substr(1);
        }
        EXPECT_EQ(r.value(), expected);
    }
}

TEST_F(environment, organization_may_name_a_file_whose_first_line_is_used) {
    // The second line shows that reading stops at the first newline and that the newline itself is
    // dropped.
    home.write("org", "Example Inc.\nsecond line\n");
    struct row {
        const char* value;
        const char* expected;
    };
    // A bare name is looked up in the home directory, and a tilde path leads to the same file. The
    // last value matches no file there, so the text itself becomes the organization.
    const row rows[] = {
        {"org", "Example Inc."},
        {"~/org", "Example Inc."},
        {"Plain Words Ltd.", "Plain Words Ltd."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        set("ORGANIZATION", r.value);
        ASSERT_TRUE(environment_load_user(stderr));
        EXPECT_EQ(g_app.organization, r.expected);
    }
    set("ORGANIZATION", home.file("org"));
    // The same file again by its absolute path, which needs the scratch directory and so cannot
    // sit in the constant table.
    ASSERT_TRUE(environment_load_user(stderr));
    EXPECT_EQ(g_app.organization, "Example Inc.");
}

TEST_F(environment, server_stage_reports_a_missing_domain_and_goes_on) {
    set("NEWSSPOOL", "/var/spool/news");
    // Unlike a missing HOME, a missing domain does not end the stage: the spool directory and both
    // command defaults are checked afterwards to prove that the rest was still filled in.
    std::string text = messages_of([](std::FILE* out) { environment_load_servers(out); });
    EXPECT_EQ(text, "Installation problem,default-domain name is not configured.\n");
    EXPECT_EQ(g_app.domain_name, "");
    EXPECT_EQ(g_app.news_spool_dir, "/var/spool/news");
    EXPECT_EQ(g_app.news_post_command, "inews -h");
    EXPECT_EQ(g_app.mail_transfer_command, "/usr/sbin/sendmail -t -i");
    set("DOMAINNAME", "example.org");
    // Nothing is reset between the two calls, so the second one must replace the empty domain left
    // by the first.
    text = messages_of([](std::FILE* out) { environment_load_servers(out); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(g_app.domain_name, "example.org");
}

TEST_F(environment, only_one_user_setup_file_is_read_the_per_server_one_first) {
    // The per-server name is ".qavel_setup-" followed by the host given to settings_load. The two
    // files change different settings, so the values show which of them was read.
    home.write(".qavel_setup-news.example", "quiet_mode: on\n");
    home.write(".qavel_setup", "bell_mode: off\n");
    EXPECT_EQ(settings_load("news.example", stderr), settings_load_result::ok);
    EXPECT_TRUE(g_settings.quiet_mode);
    // bell_mode is on by default and the general file turns it off, so true here means that file
    // was skipped.
    EXPECT_TRUE(g_settings.bell_mode);

    // Without this reset, quiet_mode would still be on from the first load and the check below
    // could not tell which file was read.
    settings_reset();
    EXPECT_EQ(settings_load("other.example", stderr), settings_load_result::ok);
    EXPECT_FALSE(g_settings.quiet_mode);
    EXPECT_FALSE(g_settings.bell_mode);
}

TEST_F(environment, setup_files_override_the_environment_and_the_system_file) {
    set("EDITOR", "ed");
    set("TMPDIR", "/tmp");
    // Three layers meet here: the system file beats EDITOR, the user file beats the system file on
    // wide_mode, and quiet_mode, which the user file does not mention, keeps its system value.
    home.write("system_setup", "edit_command: emacs\nquiet_mode: on\nwide_mode: on\n");
    home.write(".qavel_setup", "wide_mode: off\ntmp_dir: t\nx_nsubj_mode: on\n");
    test::captured_messages no_sleep;
    EXPECT_EQ(settings_load("h", stderr), settings_load_result::ok);
    EXPECT_EQ(g_settings.edit_command, "emacs");
    EXPECT_TRUE(g_settings.quiet_mode);
    EXPECT_FALSE(g_settings.wide_mode);
    // The relative "t" from the user file is resolved against the home directory and replaces the
    // /tmp from TMPDIR.
    EXPECT_EQ(g_settings.tmp_dir, home.path() + "/t");
    // The file sets a keyword, but the result is read from g_app, so the load must also carry this
    // setting over into the application state.
    EXPECT_TRUE(g_app.x_nsubj_active);
    EXPECT_EQ(no_sleep.slept(), 0);
}

TEST_F(environment, errors_in_the_system_file_pause_errors_in_the_user_file_are_reported) {
    home.write("system_setup", "bogus\n");
    test::captured_messages no_sleep;
    std::string text = messages_of(
        [](std::FILE* out) { EXPECT_EQ(settings_load("h", out), settings_load_result::ok); });
    EXPECT_EQ(text, "Line   1 : Illegal or restricted parameter name.\n");
    EXPECT_EQ(no_sleep.slept(), 3);

    home.write(".qavel_setup", "\nbell_mode: maybe\n");
    text = messages_of([](std::FILE* out) {
        EXPECT_EQ(settings_load("h", out), settings_load_result::user_file_errors);
    });
    // A search, not an exact comparison, because the system file is still bad and its message may
    // be in the same text.
    EXPECT_NE(text.find("Line   2 : Illegal parameter data.\n"), std::string::npos);
}

// No fixture is needed: the three values are passed as arguments and the process environment is
// not touched. A null pointer means unset, as it does from getenv.
TEST(locale, the_first_variable_set_and_not_empty_decides) {
    struct row {
        const char* note;
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        const char* expected;
    };
    // clang-format off
    const row rows[] = {
        {"LC_ALL first", "C", "C.UTF-8", "ja_JP.UTF-8", "C"},
        {"LC_CTYPE before LANG", nullptr, "ja_JP.eucJP", "C.UTF-8", "ja_JP.eucJP"},
        {"LANG last", nullptr, nullptr, "en_US.UTF-8", "en_US.UTF-8"},
        {"empty counts as unset", "", "", "C.UTF-8", "C.UTF-8"},
        {"nothing set", nullptr, nullptr, nullptr, ""},
        {"all empty", "", "", "", ""},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(locale_value(r.lc_all, r.lc_ctype, r.lang), r.expected);
    }
}

TEST(locale, names_utf8_in_either_spelling_and_case) {
    struct row {
        const char* value;
        bool utf8;
    };
    // A modifier after "@" does no harm and the bare "UTF-8" without a language counts, while an
    // underscore in place of the hyphen does not.
    const row rows[] = {
        {"C.UTF-8", true},      {"en_US.utf8", true},  {"ja_JP.Utf-8@cjk", true},
        {"UTF-8", true},        {"C", false},          {"POSIX", false},
        {"ja_JP.eucJP", false}, {"ja_JP.SJIS", false}, {"en_US.UTF-16", false},
        {"C.UTF_8", false},     {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(locale_names_utf8(r.value), r.utf8);
    }
}

TEST_F(environment, a_utf8_locale_starts_screen_keyboard_and_editor_as_utf8) {
    set("LANG", "ja_JP.UTF-8");
    environment_load_locale();
    const settings& s = g_settings;
    EXPECT_EQ(s.print_code, kanji_code::utf8);
    EXPECT_EQ(s.input_code, kanji_code::utf8);
    EXPECT_EQ(s.edit_code, kanji_code::utf8);
    // Files, pipes, printing and text of unknown code keep their own defaults.
    EXPECT_EQ(s.save_code, kanji_code::ascii);
    EXPECT_EQ(s.pipe_code, kanji_code::ascii);
    EXPECT_EQ(s.fcc_code, kanji_code::ascii);
    EXPECT_EQ(s.lpr_code, kanji_code::sjis);
    EXPECT_EQ(s.default_code, kanji_code::sjis);

    // The reset that tests rely on does not look at the locale.
    settings_reset();
    EXPECT_EQ(g_settings.print_code, kanji_code::sjis);

    // A setup file read afterwards still decides.
    environment_load_locale();
    home.write(".qavel_setup", "print_code: EUC\n");
    // Loading the setup file does not put the built-in codes back first: print_code changes to
    // EUC, but input_code, which the file leaves out, keeps the UTF-8 taken from the locale.
    ASSERT_EQ(settings_load("news.example", stderr), settings_load_result::ok);
    EXPECT_EQ(g_settings.print_code, kanji_code::euc);
    EXPECT_EQ(g_settings.input_code, kanji_code::utf8);
}

TEST_F(environment, other_locales_keep_the_built_in_codes) {
    const char* const cases[][2] = {
        {"LC_ALL", "C"}, {"LC_CTYPE", "ja_JP.SJIS"}, {"LANG", "ja_JP.Shift_JIS"}};
    set("LANG", "C.UTF-8");
    set("LC_ALL", "POSIX");
    // LC_ALL outranks LANG, so POSIX decides and the UTF-8 in LANG has no effect.
    environment_load_locale();
    EXPECT_EQ(g_settings.print_code, kanji_code::sjis);
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    // Each case sets one variable and removes it again; left in place, LC_ALL=C would outrank the
    // variables of the later cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c[1]);
        set(c[0], c[1]);
        environment_load_locale();
        EXPECT_EQ(g_settings.print_code, kanji_code::sjis);
        EXPECT_EQ(g_settings.input_code, kanji_code::sjis);
        EXPECT_EQ(g_settings.edit_code, kanji_code::sjis);
        ::unsetenv(c[0]);
    }
}

// An EUC terminal says so in its locale; Shift-JIS there would garble every Japanese screen.
TEST(locale, names_euc_by_its_character_set) {
    struct row {
        const char* value;
        bool euc;
    };
    // The character set is looked for after the dot, so a bare "eucJP" fails although a bare
    // "UTF-8" passes the UTF-8 test. The Korean "eucKR" shows that starting with "euc" is not
    // enough.
    const row rows[] = {
        {"ja_JP.eucJP", true},  {"ja_JP.EUC-JP", true}, {"ja_JP.euc_jp", true},
        {"ja_JP.ujis", true},   {"ja_JP.eucJP@cjk", true}, {"ja_JP.SJIS", false},
        {"ja_JP.UTF-8", false}, {"ko_KR.eucKR", false}, {"eucJP", false},
        {"ja_JP", false},       {"", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(locale_names_euc(r.value), r.euc);
    }
}

TEST_F(environment, an_euc_locale_starts_screen_keyboard_and_editor_as_euc) {
    set("LANG", "C.UTF-8");
    set("LC_CTYPE", "ja_JP.eucJP");
    // LC_CTYPE wins over the UTF-8 in LANG. As with UTF-8, screen, keyboard and editor follow the
    // locale while default_code stays Shift-JIS.
    environment_load_locale();
    EXPECT_EQ(g_settings.print_code, kanji_code::euc);
    EXPECT_EQ(g_settings.input_code, kanji_code::euc);
    EXPECT_EQ(g_settings.edit_code, kanji_code::euc);
    EXPECT_EQ(g_settings.default_code, kanji_code::sjis);
    EXPECT_FALSE(environment_display_code_hint_due());
}

TEST(locale, names_japanese_by_its_language_part) {
    struct row {
        const char* value;
        bool japanese;
    };
    // The language part ends at "_", ".", "@" or the end of the text, so "jam" fails. Case counts
    // here, unlike in the character set names, and a territory of "JA" is ignored.
    const row rows[] = {
        {"ja", true},        {"ja_JP.UTF-8", true}, {"ja_JP.eucJP", true}, {"ja.UTF-8", true},
        {"ja@cjk", true},    {"jam", false},        {"en_US.UTF-8", false}, {"C", false},
        {"", false},         {"JA_JP", false},      {"fr_JA", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(locale_names_japanese(r.value), r.japanese);
    }
}

TEST(installation, the_built_in_word_is_euc) { EXPECT_TRUE(installation_check(stderr)); }

}  // namespace
}  // namespace qavel
