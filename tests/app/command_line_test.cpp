// The two command-line passes, usage and version.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"

namespace qavel {
namespace {

// Runs the two command-line passes over made-up argument lists and checks three results: the
// returned decision, the text written to the output stream, and the values left in g_settings and
// g_app. run_pass turns the words into an argv and captures the output in memory, so no test
// touches the real command line or terminal. The fixture resets both globals before a test, but
// successive passes inside one test start from whatever the previous pass left. Some tests depend
// on that, and the server table resets for each row instead.
struct pass_run {
    command_line_decision decision;
    std::string output;
};

// Runs one pass over the words (the program name is added in front).
pass_run run_pass(bool first, std::vector<std::string> words) {
    // storage owns the characters that argv points into, so it must be complete before the first
    // pointer is taken. Adding a word later could move the strings and leave the pointers
    // dangling.
    std::vector<std::string> storage = {"qavel"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The array ends with a null pointer as in main. argc is counted from storage, so it leaves
    // this entry out.
    argv.push_back(nullptr);
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    int argc = static_cast<int>(storage.size());
    command_line_decision d = first ? command_line_first_pass(argc, argv.data(), out)
                                    : command_line_second_pass(argc, argv.data(), out);
    // open_memstream sets buffer and size only on a flush or close, so the stream is closed before
    // the text is copied. The buffer is then the caller's to free.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return {d, text};
}

class command_line : public ::testing::Test {
  protected:
    // Toggling options flip the present value, so the expected results hold only from the reset
    // state.
    void SetUp() override {
        settings_reset();
        app_state_reset();
    }
};

TEST_F(command_line, first_pass_takes_the_server_options) {
    struct row {
        const char* note;
        std::vector<std::string> words;
        bool nntp_mode;
        const char* server;
    };
    // nntp_mode starts on; "-" before the name inverts it.
    const row rows[] = {
        {"joined", {"-Dnews.example"}, true, "news.example"},
        {"separate", {"-D", "news.example"}, true, "news.example"},
        {"joined dash", {"-D-"}, false, ""},
        {"separate dash", {"-D", "-"}, false, ""},
        {"dash with name", {"-D-spoolhost"}, false, "spoolhost"},
        {"grouped after letters", {"-jqD", "host"}, true, "host"},
        {"plain words ignored", {"word", "-D", "h"}, true, "h"},
        {"lone dash and slash", {"-", "/"}, true, ""},
        {"slash prefix", {"/Dh2"}, true, "h2"},
        {"-n stops the argument", {"-nD"}, true, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // "-D-" turns nntp_mode off and a name stays in news_server, so without this reset a row
        // could pass or fail on what the row before it left.
        settings_reset();
        app_state_reset();
        pass_run p = run_pass(true, r.words);
        EXPECT_FALSE(p.decision.exit);
        EXPECT_EQ(g_settings.nntp_mode, r.nntp_mode);
        EXPECT_EQ(g_app.news_server, r.server);
    }
    // The mail options follow the same rule as -D: the joined name turns SMTP on, while the
    // separate word "-pop" turns POP3 off and loses its dash, leaving "pop".
    run_pass(true, {"-Msmtp.example", "-P", "-pop"});
    EXPECT_TRUE(g_settings.smtp_mode);
    EXPECT_EQ(g_app.smtp_server, "smtp.example");
    EXPECT_FALSE(g_settings.pop3_mode);
    EXPECT_EQ(g_app.pop3_server, "pop");
}

TEST_F(command_line, first_pass_ends_on_help_version_and_missing_servers) {
    // The version text prints this value, which the last part of the test looks for.
    g_app.domain_name = "example.org";
    struct row {
        const char* note;
        std::vector<std::string> words;
        int code;
        const char* output_start;
    };
    // Help and version end with code 0. A server option that is the last word has no name to take
    // and ends with code 1.
    const row rows[] = {
        {"help", {"-h"}, 0, "Qavel Version "},
        {"help in a group", {"-jh"}, 0, "Qavel Version "},
        {"version", {"-v"}, 0, "Qavel Version "},
        {"D last", {"-D"}, 1, "NNTP server not specified.\n"},
        {"M last", {"-x", "-M"}, 1, "SMTP server not specified.\n"},
        {"P last", {"-P"}, 1, "POP3 server not specified.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        pass_run p = run_pass(true, r.words);
        EXPECT_TRUE(p.decision.exit);
        EXPECT_EQ(p.decision.exit_code, r.code);
        // rfind with position 0 can match only at the very start, so this is a prefix test; help
        // and version print more after it.
        EXPECT_EQ(p.output.rfind(r.output_start, 0), 0u) << p.output;
    }
    pass_run v = run_pass(true, {"-v"});
    EXPECT_NE(v.output.find("\nDomain name  :example.org\n"), std::string::npos) << v.output;
    // -nh names the group h rather than asking for help.
    EXPECT_FALSE(run_pass(true, {"-nh"}).decision.exit);
}

TEST_F(command_line, usage_lists_the_options_in_order) {
    // run_pass always puts "qavel" in argv[0], so "qv" in the usage line shows that the name comes
    // from g_app and not from the argument list.
    g_app.program_name = "qv";
    pass_run p = run_pass(true, {"-h"});
    // The first line holds the version and date and is compared by itself at the end. Everything
    // after it is compared whole, so a new, reworded or moved option must be changed here too.
    size_t eol = p.output.find('\n');
    ASSERT_NE(eol, std::string::npos);
    EXPECT_EQ(p.output.substr(eol + 1),
              "Usage : qv [options]\n"
              "-e           print EUC mode.\n"
              "-h           print help message.\n"
              "-j           print JIS mode.\n"
              "-m           toggle mail only mode.\n"
              "-n newsgroup specify news group.\n"
              "-s           print SJIS mode.\n"
              "-u           print UTF-8 mode.\n"
              "-v           print version.\n"
              "-x           toggle Japanese/English mode.\n"
              "-D server    specify NNTP server.\n"
              "-M server    specify SMTP server.\n"
              "-P server    specify POP3 server.\n"
              "-N           toggle NNTP/NSPL mode.\n"
              "See manual for other options.\n");
    // The release date is the one the mail and news headers carry.
    EXPECT_EQ(p.output.substr(0, eol), "Qavel Version " QAVEL_VERSION " " QAVEL_RELEASE_DATE);
}

TEST_F(command_line, second_pass_applies_options_over_the_setup_values) {
    // One group of nine letters is followed by -n, which takes the next word, and by -s. Letters
    // such as N, b and L switch off modes that are on after the reset, the others switch modes on.
    pass_run p = run_pass(false, {"-mNwbpqEGL", "-n", "fj.comp", "-s"});
    EXPECT_FALSE(p.decision.exit) << p.output;
    const settings& s = g_settings;
    EXPECT_TRUE(s.mail_mode);
    EXPECT_FALSE(s.nntp_mode);
    EXPECT_TRUE(s.wide_mode);
    EXPECT_FALSE(s.bell_mode);
    EXPECT_TRUE(s.pager_mode);
    EXPECT_TRUE(s.quiet_mode);
    EXPECT_TRUE(s.error_mode);
    EXPECT_TRUE(s.gnus_mode);
    EXPECT_FALSE(s.group_mask);
    EXPECT_EQ(g_app.jump_target, "fj.comp");
    EXPECT_EQ(g_app.print_code_choice, static_cast<int>(kanji_code::sjis));

    // The last display-code letter wins.
    run_pass(false, {"-je", "-a"});
    EXPECT_EQ(g_app.print_code_choice, static_cast<int>(kanji_code::ascii));
    run_pass(false, {"-s", "-u"});
    EXPECT_EQ(g_app.print_code_choice, static_cast<int>(kanji_code::utf8));
    // Order counts inside a group as well as between words: u is applied first, then e replaces
    // it.
    run_pass(false, {"-ue"});
    EXPECT_EQ(g_app.print_code_choice, static_cast<int>(kanji_code::euc));
    run_pass(false, {"-nfj.rec"});
    EXPECT_EQ(g_app.jump_target, "fj.rec");
}

TEST_F(command_line, x_toggles_japanese_mode_and_the_subject_choice) {
    g_settings.x_nsubj_mode = true;
    g_settings.japanese_mode = false;
    // There is no reset between these runs. The first turns Japanese mode on, the second turns it
    // off again, and x_nsubj_active follows it each time because x_nsubj_mode is on.
    run_pass(false, {"-x"});
    EXPECT_TRUE(g_settings.japanese_mode);
    EXPECT_TRUE(g_app.x_nsubj_active);
    run_pass(false, {"-x"});
    EXPECT_FALSE(g_settings.japanese_mode);
    EXPECT_FALSE(g_app.x_nsubj_active);
    // Two letters in one group flip twice, from off to on and back to off.
    run_pass(false, {"-xx"});
    EXPECT_FALSE(g_settings.japanese_mode);
}

TEST_F(command_line, second_pass_sets_the_server_modes_again) {
    // NNTP starts off so that the final true can only come from "-Dhost".
    g_settings.nntp_mode = false;
    g_settings.smtp_mode = false;
    // The separate "-" is taken as the argument of -M and turns SMTP off; it is not read as a lone
    // dash here.
    run_pass(false, {"-Dhost", "-M", "-", "-P-"});
    EXPECT_TRUE(g_settings.nntp_mode);
    EXPECT_FALSE(g_settings.smtp_mode);
    EXPECT_FALSE(g_settings.pop3_mode);
}

TEST_F(command_line, second_pass_refuses_bad_options) {
    struct row {
        const char* note;
        std::vector<std::string> words;
        const char* output;
    };
    // The help letter belongs to the first pass alone, so the second treats it like an unknown
    // one.
    const row rows[] = {
        {"plain word", {"-j", "word"}, "Bad option.\n"},
        {"unknown letter", {"-jz"}, "Bad option.\n"},
        {"h in the second pass", {"-h"}, "Bad option.\n"},
        {"n last", {"-j", "-n"}, "News group name not specified.\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        pass_run p = run_pass(false, r.words);
        EXPECT_TRUE(p.decision.exit);
        EXPECT_EQ(p.decision.exit_code, 1);
        // The whole output is compared, so a valid letter before the bad word must not print
        // anything.
        EXPECT_EQ(p.output, r.output);
    }
    // A lone prefix character carries no option letters and is accepted, as in the first pass.
    EXPECT_FALSE(run_pass(false, {"-", "/"}).decision.exit);
}

TEST_F(command_line, program_name_drops_the_directory_but_not_sjis_second_bytes) {
    struct row {
        const char* argv0;
        const char* name;
    };
    // A slash, a backslash or a colon ends the directory part. In the last row a plain search for
    // the last backslash would cut inside the SJIS character and return "qv".
    const row rows[] = {
        {"/usr/local/bin/qavel", "qavel"},
        {"qavel", "qavel"},
        {"c:qv", "qv"},
        {"dir\\qv", "qv"},
        // 0x95 0x5C is one SJIS character whose second byte is a backslash
        {"bin/\x95\x5cqv", "\x95\x5cqv"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.argv0);
        program_name_set(r.argv0);
        EXPECT_EQ(g_app.program_name, r.name);
    }
}

}  // namespace
}  // namespace qavel
