// External commands: run, shell, editor and pager.
#include "app/command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "app/private_file.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/temp_file.h"
#include "app_test_support.h"

namespace qavel {
namespace {

using test::exists;
using test::read_file;

// Runs real child processes and checks their exit codes, the files they leave, the messages shown
// and the signal handling around them. Small shell scripts written to a scratch directory take the
// place of the shell, editor and pager, and that directory is also the program's tmp_dir. The
// built-in pager and the display converter are replaced by fake functions that pass data to the
// tests through file-level globals, so the tests using them set those globals first. TearDown
// takes the fakes out again.
class command : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        temp_file_table_reset();
        // The expected messages are the English ones.
        g_settings.japanese_mode = false;
        // This must follow settings_reset, which would otherwise undo it.
        g_settings.tmp_dir = dir.path();
    }
    // The hooks and the temporary-file table are global, so a fake left registered would be called
    // by a later test. The scratch directory is a member and goes only after this has run.
    void TearDown() override {
        command_set_builtin_pager(nullptr);
        command_set_display_convert(nullptr);
        temp_file_table_reset();
        settings_reset();
    }
    // The file needs the execute bit and the interpreter line because it is started as a program
    // by its path.
    std::string script(const char* name, const std::string& body) {
        return dir.write(name, "#!/bin/sh\n" + body + "\n", 0755);
    }
    test::scratch_dir dir;
};

// A signal handler may write only to an object of this type, or to a lock-free atomic, without
// undefined behaviour.
volatile sig_atomic_t g_handler_calls = 0;
void counting_handler(int) { g_handler_calls = g_handler_calls + 1; }

// The counting handler on the interrupt and broken-pipe signals while it lives.
class counting_handlers {
  public:
    counting_handlers() {
        struct sigaction sa {};
        sa.sa_handler = counting_handler;
        sigemptyset(&sa.sa_mask);
        // The earlier actions are saved here and put back by the destructor, so they survive an
        // early return from a failed ASSERT.
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGPIPE, &sa, &old_pipe_);
        g_handler_calls = 0;
    }
    ~counting_handlers() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGPIPE, &old_pipe_, nullptr);
    }
    // A null new action makes sigaction report the current one without changing it.
    bool in_place() const {
        struct sigaction now_int {}, now_pipe{};
        sigaction(SIGINT, nullptr, &now_int);
        sigaction(SIGPIPE, nullptr, &now_pipe);
        return now_int.sa_handler == counting_handler && now_pipe.sa_handler == counting_handler;
    }

  private:
    struct sigaction old_int_ {}, old_pipe_{};
};

TEST_F(command, run_returns_the_exit_status) {
    EXPECT_EQ(run_command("exit 0"), 0);
    EXPECT_EQ(run_command("exit 3"), 3);
    // 127 is the shell's code for a command it can't find. Death by a signal is reported as 128
    // plus its number, so signal 9 gives 137.
    EXPECT_EQ(run_command("/nonexistent/program"), 127);
    EXPECT_EQ(run_command("kill -9 $$"), 128 + 9);
}

TEST_F(command, signals_are_ignored_while_the_child_runs_and_restored_after) {
    // The handlers are installed first so that both a missed ignore (a call is counted) and a
    // missed restore (in_place is false) show up. The short sleep in the command keeps it running
    // while the signals arrive.
    counting_handlers handlers;
    // The child hits its parent; the parent must neither die nor run its handler.
    EXPECT_EQ(run_command("kill -INT $PPID; kill -PIPE $PPID; sleep 0.1; exit 0"), 0);
    EXPECT_EQ(g_handler_calls, 0);
    EXPECT_TRUE(handlers.in_place());
}

TEST_F(command, the_child_gets_default_signal_handling) {
    // The program ignores the interrupt key from start-up on; a ^C must still stop a child.
    struct sigaction ignore {
    }, old{};
    // Unlike a handler, an ignored signal stays ignored across exec. If the child were not set
    // back to the default, its kill would do nothing and the result would be 0 instead of 130.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old);
    EXPECT_EQ(run_command("kill -INT $$; exit 0"), 128 + SIGINT);
    sigaction(SIGINT, &old, nullptr);
}

TEST_F(command, a_pipe_feeds_the_command_and_gives_its_exit_status) {
    const std::string out = dir.file("out");
    command_pipe pipe;
    ASSERT_TRUE(pipe.open("cat > '" + out + "'; exit 4", false));
    std::fputs("line one\nline two\n", pipe.stream());
    // close waits for the command, so the output file is complete when it is read below.
    EXPECT_EQ(pipe.close(), 4);
    EXPECT_EQ(read_file(out), "line one\nline two\n");
    EXPECT_EQ(pipe.close(), k_command_not_started) << "closing twice waits for nothing";
}

TEST_F(command, a_command_that_stops_reading_fails_the_write_not_the_program) {
    // Declared outside the block so that it outlives the pipe, and the handlers can be checked
    // after the pipe is gone.
    counting_handlers handlers;
    {
        command_pipe pipe;
        // The command hits us with ^C as well: that key is the command's while it runs.
        ASSERT_TRUE(pipe.open("kill -INT $PPID; exec true", false));
        // The first writes may still fit in the pipe's buffer or come before the command has
        // ended. Up to 64 blocks of 64 KiB, 4 MiB in all, are written until one fails.
        const std::string block(65536, 'x');
        bool failed = false;
        for (int i = 0; i < 64 && !failed; ++i) {
            // Flushing matters because fwrite may only fill the stream's own buffer and report
            // success.
            failed = std::fwrite(block.data(), 1, block.size(), pipe.stream()) != block.size() ||
                     std::fflush(pipe.stream()) != 0;
        }
        EXPECT_TRUE(failed);
        // The command itself ended well, so its status is 0 although the write failed; the broken
        // pipe is reported separately.
        EXPECT_EQ(pipe.close(), 0);
        EXPECT_TRUE(broken_pipe_check());
    }
    EXPECT_EQ(g_handler_calls, 0);
    EXPECT_TRUE(handlers.in_place()) << "put back afterwards";
}

TEST_F(command, file_names_are_quoted_for_the_shell) {
    // The name holds a space, a quote, a semicolon, a command substitution and an ampersand.
    // Unquoted, the shell would split it and run "touch x", which the check for "x" would notice.
    std::string name = dir.file("a b'c;$(touch x)&d");
    EXPECT_EQ(run_command(command_with_file("touch", name)), 0);
    EXPECT_TRUE(exists(name));
    EXPECT_FALSE(exists("x"));
    // A single quote can't stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST_F(command, the_shell_is_taken_from_shell_or_bin_sh) {
    std::string marker = dir.file("shell-ran");
    std::string shell = script("myshell", "touch '" + marker + "'");
    const char* old = std::getenv("SHELL");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // serves only to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    ::setenv("SHELL", shell.c_str(), 1);
    EXPECT_EQ(run_shell(), 0);
    EXPECT_TRUE(exists(marker));
    ::setenv("SHELL", "/nonexistent/shell", 1);
    EXPECT_EQ(run_shell(), 127);
    if (old) {
        ::setenv("SHELL", saved.c_str(), 1);
    } else {
        ::unsetenv("SHELL");
    }
}

TEST_F(command, editor_outcomes) {
    std::string marker = dir.file("editor-ran");
    struct row {
        const char* note;
        std::string editor_body;
        bool file_exists;
        bool check_modified;
        int result;
        std::vector<std::string> messages;
        int slept;
    };
    // The marker file proves whether the editor was started, independently of the result code.
    const std::string touch = "touch '" + marker + "'; ";
    const row rows[] = {
        {"edited", touch + "echo more >> \"$1\"", true, true, 0, {}, 0},
        {"left unchanged, checked", touch + "exit 0", true, true, -1, {"Not modified."}, 3},
        {"left unchanged, not checked", touch + "exit 0", true, false, 0, {}, 0},
        {"editor fails",
         touch + "exit 2",
         true,
         false,
         1,
         {"Editor error.", "Execute editor failed."},
         3},
        {"no such file",
         touch + "exit 0",
         false,
         true,
         1,
         {"Editor error.", "Execute editor failed."},
         3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        ::unlink(marker.c_str());
        // The space in the name means that the editor gets the right file only if the name is
        // quoted. Removing the file and the marker first keeps one row from affecting the next.
        std::string file = dir.file("my message");
        ::unlink(file.c_str());
        if (r.file_exists)
            dir.write("my message", "body\n");
        g_settings.edit_command = script("editor", r.editor_body);
        // A new capture for each row starts with no messages and no seconds counted. The sleeps
        // are only added up, so the three-second pauses cost no time.
        test::captured_messages messages;
        EXPECT_EQ(run_editor(file, r.check_modified), r.result);
        EXPECT_EQ(messages.all(), r.messages);
        EXPECT_EQ(messages.slept(), r.slept);
        // A missing file is a failure without starting the editor at all.
        EXPECT_EQ(exists(marker), r.file_exists);
    }
}

TEST_F(command, external_pager_shows_a_converted_copy_and_removes_it) {
    g_settings.pager_mode = true;
    std::string seen = dir.file("seen");
    // The script copies what it is given, because the display file is already removed when
    // show_with_pager returns.
    g_settings.pager_command = script("pager", "cp \"$1\" '" + seen + "'");
    std::string source = dir.write("article", "Subject: x\n\nbody\n");
    std::string display = make_temp_name("NT");
    test::captured_messages messages;
    EXPECT_EQ(show_with_pager(source, display, 1, "title"), 0);
    EXPECT_EQ(read_file(seen), "Subject: x\n\nbody\n");
    EXPECT_FALSE(exists(display));
    EXPECT_FALSE(temp_file_recorded(display));
    EXPECT_EQ(pager_title(), "title");
    EXPECT_TRUE(messages.all().empty());

    // Without a source the display file is shown as it is and stays.
    std::string help = dir.write("help", "help text\n");
    // An empty source means there is nothing to convert, so the display file belongs to the caller
    // and must not be deleted.
    EXPECT_EQ(show_with_pager("", help, 0, "help"), 0);
    EXPECT_EQ(read_file(seen), "help text\n");
    EXPECT_TRUE(exists(help));

    g_settings.pager_command = script("badpager", "exit 4");
    // The pager's own exit status is passed on, together with a message.
    EXPECT_EQ(show_with_pager("", help, 0, "help"), 4);
    EXPECT_TRUE(messages.has("Pager error."));
}

// A snapshot taken while the pager runs. The file, its table entry and the switched default code
// are gone or restored by the time the test can look.
struct pager_call {
    std::string path;
    kanji_code default_code;
    std::string contents;
    bool recorded;
};
std::vector<pager_call> g_pager_calls;
int g_convert_result = 0;
int g_convert_code = -1;

int fake_pager(const std::string& path, int) {
    g_pager_calls.push_back(
        {path, g_settings.default_code, read_file(path), temp_file_recorded(path)});
    return 0;
}

// Writes its output the way the article converter does, outside the table.
int fake_convert(const std::string& input, const std::string& output, int code, int mode) {
    g_convert_code = code;
    // Any nonzero result returns before the output is created, so the caller has no display file
    // to show.
    if (g_convert_result != 0)
        return g_convert_result;
    file_ptr out = private_file_create(output);
    std::fprintf(out.get(), "converted %d %s", mode, read_file(input).c_str());
    return 0;
}

TEST_F(command, builtin_pager_gets_euc_text_and_the_raw_source_in_mode_0) {
    command_set_builtin_pager(fake_pager);
    command_set_display_convert(fake_convert);
    g_pager_calls.clear();
    g_convert_result = 0;
    // Set to something other than EUC so that both the switch during the call and the return to
    // the old value can be seen.
    g_settings.default_code = kanji_code::jis;
    std::string source = dir.write("article", "raw");
    std::string display = make_temp_name("NT");

    EXPECT_EQ(show_with_pager(source, display, 1, "t"), 0);
    ASSERT_EQ(g_pager_calls.size(), 1u);
    EXPECT_EQ(g_pager_calls[0].path, display);
    EXPECT_EQ(g_pager_calls[0].contents, "converted 1 raw");
    EXPECT_EQ(g_pager_calls[0].default_code, kanji_code::euc);
    EXPECT_TRUE(g_pager_calls[0].recorded);  // a termination meanwhile would remove it
    EXPECT_EQ(g_convert_code, static_cast<int>(kanji_code::euc));
    EXPECT_EQ(g_settings.default_code, kanji_code::jis);
    EXPECT_FALSE(exists(display));

    EXPECT_EQ(show_with_pager(source, display, 0, "t"), 0);
    ASSERT_EQ(g_pager_calls.size(), 2u);
    // In mode 0 the pager reads the source itself, so no display file is left and the source must
    // survive.
    EXPECT_EQ(g_pager_calls[1].path, source);
    EXPECT_TRUE(exists(source));
    EXPECT_FALSE(exists(display));
}

TEST_F(command, nothing_is_shown_when_the_conversion_leaves_nothing) {
    command_set_builtin_pager(fake_pager);
    command_set_display_convert(fake_convert);
    g_pager_calls.clear();
    std::string source = dir.write("article", "raw");
    std::string display = make_temp_name("NT");
    // Handed to the part list or a viewer: 0; failed: 1.
    g_convert_result = 1;
    // A converter result of 1 counts as success with nothing left to page, while -1 becomes the
    // failure code 1. The pager is not called for either.
    EXPECT_EQ(show_with_pager(source, display, 1, "t"), 0);
    g_convert_result = -1;
    EXPECT_EQ(show_with_pager(source, display, 2, "t"), 1);
    EXPECT_TRUE(g_pager_calls.empty());
    EXPECT_FALSE(exists(display));
    // The global outlives the test, so a failure code left here would reach later users of
    // fake_convert.
    g_convert_result = 0;
}

}  // namespace
}  // namespace qavel
