// Termination and broken-pipe signals, each run in a child process of its own.
#include "app/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "app_test_support.h"
#include "folder/folder_lock.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "screen/key_reader.h"
#include "screen/message.h"

namespace qavel {
namespace {

using test::exists;
using test::read_file;

int g_saves = 0;

void write_emergency(const std::string& path) {
    ++g_saves;
    std::ofstream(path) << "marks " << g_saves << "\n";
}

// The hook of a second signal during the save: the save must still run only once.
void save_and_signal_again(const std::string& path) {
    write_emergency(path);
    ::raise(SIGTERM);
    termination_check();
}

// Runs body in a child prepared with two temporary files and the emergency hook; returns
// the child's exit status (or 100 + signal when it was killed).
int in_child(const test::scratch_dir& dir, emergency_save_function save,
             const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        settings_reset();
        g_settings.tmp_dir = dir.path();
        temp_file_table_reset();
        signals_reset();
        temp_file_create(make_temp_name("NR"));
        temp_file_create(make_temp_name("PS"));
        g_app.emergency_mark_file = dir.file(".newsrc.emg");
        termination_set_emergency_save(save);
        termination_handler_install();
        body();
        std::_Exit(50);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool any_temp_left(const test::scratch_dir& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("qavel_", 0) == 0)
            return true;
    }
    return false;
}

TEST(signals, termination_waits_for_the_safe_point_then_saves_cleans_and_exits_1) {
    test::scratch_dir dir;
    int status = in_child(dir, write_emergency, [&] {
        ::raise(SIGTERM);
        // Recorded only: nothing happens inside the handler.
        if (!termination_pending() || !any_temp_left(dir))
            std::_Exit(60);
        if (exists(dir.file(".newsrc.emg")))
            std::_Exit(61);
        termination_check();
        std::_Exit(62);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir.file(".newsrc.emg")), "marks 1\n");
    EXPECT_FALSE(any_temp_left(dir));
}

TEST(signals, hangup_interrupts_a_blocked_read) {
    test::scratch_dir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int status = in_child(dir, write_emergency, [&] {
        pid_t self = ::getpid();
        if (::fork() == 0) {
            ::usleep(100 * 1000);
            ::kill(self, SIGHUP);
            std::_Exit(0);
        }
        char c;
        for (;;) {
            ssize_t n = ::read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                termination_check();
            if (n >= 0)
                std::_Exit(70);
        }
    });
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(exists(dir.file(".newsrc.emg")));
    EXPECT_FALSE(any_temp_left(dir));
}

TEST(signals, the_handler_runs_once_and_without_a_mark_name_saves_nothing) {
    test::scratch_dir dir;
    int status = in_child(dir, save_and_signal_again, [&] {
        ::raise(SIGTERM);
        termination_check();
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir.file(".newsrc.emg")), "marks 1\n");

    test::scratch_dir early;
    status = in_child(early, write_emergency, [&] {
        g_app.emergency_mark_file.clear();  // before the group list was loaded
        termination_exit();
    });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(exists(early.file(".newsrc.emg")));
    EXPECT_FALSE(any_temp_left(early));
}

TEST(signals, a_long_busy_stretch_still_ends_within_the_grace_time) {
    test::scratch_dir dir;
    auto start = std::chrono::steady_clock::now();
    int status = in_child(dir, write_emergency, [&] {
        ::raise(SIGTERM);
        volatile unsigned long spins = 0;
        for (;;)
            spins = spins + 1;
    });
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(status, 1);
    EXPECT_LE(seconds, static_cast<long>(k_termination_grace_seconds) + 2);
    EXPECT_FALSE(any_temp_left(dir));
    // The mark lists may have been half-changed: no emergency save from the signal context.
    EXPECT_FALSE(exists(dir.file(".newsrc.emg")));
}

// A signal that arrives while the program is busy (here: just before the wait) is acted on
// when the next wait begins, with the marks saved; it must not wait for a key, the end of a
// pause or a server that says nothing, nor fall through to the grace path that saves nothing.
// ^\ (SIGQUIT) is one of them: it must not kill the program with the marks unsaved.
TEST(signals, a_signal_before_a_wait_ends_the_program_at_that_wait) {
    struct wait_row {
        const char* note;
        std::function<void()> wait;
    };
    const wait_row waits[] = {
        {"key read",
         [] {
             int keys[2];
             if (::pipe(keys) != 0)
                 std::_Exit(80);
             ::dup2(keys[0], STDIN_FILENO);
             (void)read_key(0);
         }},
        {"pause", [] { pause_seconds(k_termination_grace_seconds + 5); }},
        {"server reply",
         [] {
             int pair[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                 std::_Exit(80);
             server_stream stream;
             stream.socket.reset(pair[0]);
             stream.buffer = std::make_unique<server_read_buffer>();
             std::string line;
             (void)server_read_line("NNTP", stream, line);
         }},
        {"TLS negotiation",
         [] {
             int pair[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                 std::_Exit(80);
             server_stream stream;
             stream.socket.reset(pair[0]);
             stream.buffer = std::make_unique<server_read_buffer>();
             (void)server_start_tls("NNTP", stream, "127.0.0.1");
         }},
        {"another program's lock on a mail folder",
         [] {
             const std::string box = g_settings.tmp_dir + "/box";
             std::ofstream(box) << "From a@example.org Sat Mar  7 10:00:00 2026\n\nbody\n";
             // The dot-lock of a process that lives on (ours): not stale, waited for.
             std::ofstream(box + ".lock") << ::getpid() << "\n";
             folder_lock lock;
             (void)lock.acquire(box, ::open(box.c_str(), O_RDWR));
         }},
        {"posting command",
         [] {
             g_app.news_state = service_state::local;
             g_app.news_post_command = "sleep 30";
             g_news_service.posting_allowed = true;
             const std::string article = g_settings.tmp_dir + "/article";
             std::ofstream(article) << "Subject: s\n\nbody\n";
             (void)nntp_post(article);
         }},
    };
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        for (const wait_row& w : waits) {
            SCOPED_TRACE(std::string(w.note) + ", signal " + std::to_string(sig));
            test::scratch_dir dir;
            int status = in_child(dir, write_emergency, [&] {
                ::raise(sig);
                w.wait();
                std::_Exit(81);
            });
            EXPECT_EQ(status, 1);
            EXPECT_EQ(read_file(dir.file(".newsrc.emg")), "marks 1\n");
            EXPECT_FALSE(any_temp_left(dir));
        }
    }
}

TEST(signals, broken_pipe_is_recorded_and_reported_once) {
    struct sigaction old {};
    sigaction(SIGPIPE, nullptr, &old);
    test::captured_messages messages;
    broken_pipe_handler_install();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);  // ignored from now on
    ::close(fds[1]);
    EXPECT_TRUE(broken_pipe_check());
    EXPECT_FALSE(broken_pipe_check());
    EXPECT_EQ(messages.all(), std::vector<std::string>{"Broken pipe."});
    sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace qavel
