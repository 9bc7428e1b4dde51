// Tests of the terminal on a real pseudo-terminal: raw mode, the size, restoring, real keys.
#include "screen/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "app/settings.h"
#include "screen/interrupt.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/message.h"

namespace qavel {
namespace {

// Tests terminal modes, size and keys by running each body in a child process on its own
// pseudo-terminal, while the parent types keys and gathers output. A pty_run carries the result
// back: the child's output and exit status, and the modes of a fresh terminal beside those left at
// the end. Tests compare these two to see that the terminal was restored. The interrupt and
// attribute table tests need no terminal and run in the test process itself. The status stays -1
// when the child had to be killed.
struct pty_run {
    std::string output;
    int status = -1;
    termios after{};  // the modes left on the terminal
    termios before{};
};

// Runs body in a child on a new 100x30 pseudo-terminal, typing `keys` once the child shows
// `ready`; the child's exit code is body's result.
pty_run run_on_pty(const std::function<int()>& body, const std::string& keys = "",
                   const std::string& ready = "") {
    pty_run run;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        // Ends the child here, so it never goes on to run the remaining tests. _Exit need not
        // flush stdio, so a body that prints must call fflush itself.
        std::_Exit(body());
    }
    EXPECT_GT(pid, 0);
    // The modes of a fresh terminal, as the child found its own.
    int other_master = -1;
    int other_slave = -1;
    if (openpty(&other_master, &other_slave, nullptr, nullptr, &size) == 0) {
        tcgetattr(other_slave, &run.before);
        close(other_slave);
        close(other_master);
    }
    bool typed = keys.empty();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Keys sent before the child has set raw mode would be handled by the terminal driver: ^S
        // would stop output and RETURN would become a newline. The text in ready shows that the
        // child has got that far.
        if (!typed && run.output.find(ready) != std::string::npos) {
            (void)!write(master, keys.data(), keys.size());
            typed = true;
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                run.output.append(buf, static_cast<size_t>(n));
                // Reads again before looking at the child, so that output still waiting is
                // collected before its end is noticed.
                continue;
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Death by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "child did not end; output: " << run.output;
            break;
        }
    }
    tcgetattr(master, &run.after);
    close(master);
    return run;
}

// Compares the four flag words only; control characters and line speeds are not looked at.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

TEST(terminal, raw_mode_size_and_restore_on_a_real_terminal) {
    pty_run run = run_on_pty([] {
        termios original{};
        tcgetattr(STDIN_FILENO, &original);
        terminal_mode(terminal_request::initialise);
        termios raw{};
        tcgetattr(STDIN_FILENO, &raw);
        // Signals stay enabled so that ^C still interrupts, while the input translations must be
        // off for RETURN to arrive as ^M.
        bool raw_ok = !(raw.c_lflag & (ICANON | ECHO)) && (raw.c_lflag & ISIG) &&
                      !(raw.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON)) &&
                      !(raw.c_oflag & OPOST);
        terminal_mode(terminal_request::restore);
        termios restored{};
        tcgetattr(STDIN_FILENO, &restored);
        // A second initialisation must not save the raw mode as "original".
        terminal_mode(terminal_request::initialise);
        terminal_mode(terminal_request::raw_again);
        terminal_mode(terminal_request::final_restore);
        // Printed after the final restore, when output processing is on again. The size must be
        // the 100x30 given to the pseudo-terminal.
        std::printf("size=%dx%d raw=%d restored=%d\n", g_screen.screen_columns,
                    g_screen.screen_rows, raw_ok ? 1 : 0, same_modes(original, restored) ? 1 : 0);
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("size=100x30 raw=1 restored=1"), std::string::npos) << run.output;
    EXPECT_TRUE(same_modes(run.before, run.after));
}

TEST(terminal, restore_does_nothing_before_anything_was_saved) {
    pty_run run = run_on_pty([] {
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        termios changed = before;
        changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Echo is switched off as a mark: if the restore wrote any modes with echo on, the flag
        // would be back and the child would return 1.
        tcsetattr(STDIN_FILENO, TCSANOW, &changed);
        terminal_mode(terminal_request::final_restore);
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        return (after.c_lflag & ECHO) ? 1 : 0;
    });
    EXPECT_EQ(run.status, 0);
}

TEST(terminal, keys_arrive_unchanged_through_raw_mode) {
    // RETURN must arrive as ^M and ^S/^Q must reach the key reader, which drops them; with
    // the wrong modes the line would not end or the output would stop.
    pty_run run = run_on_pty(
        [] {
            settings_reset();
            g_settings.input_code = kanji_code::euc;
            g_settings.print_code = kanji_code::euc;
            terminal_mode(terminal_request::initialise);
            std::string text;
            line_edit(0, "P:", "Prompt:", text);
            terminal_mode(terminal_request::final_restore);
            std::printf("\nRESULT=[%s]\n", text.c_str());
            std::fflush(stdout);
            return 0;
        },
        "ab\x13\x11\x1b[Dxy\xb4\xc1z\r", "RET");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("RESULT=[xy\xb4\xc1z]"), std::string::npos) << run.output;
    EXPECT_TRUE(same_modes(run.before, run.after));
}

TEST(terminal, a_lost_keyboard_ends_the_program_through_the_termination_path) {
    pty_run run = run_on_pty([] {
        terminal_mode(terminal_request::initialise);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);  // reads now return end of file
        (void)read_key(0);
        return 0;  // not reached
    });
    // Status 1 comes from the termination path; 0 would mean that read_key had returned.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(same_modes(run.before, run.after));
}

TEST(terminal, interrupt_key_sets_the_flag_while_caught) {
    interrupt_catch();
    EXPECT_EQ(interrupted, 0);
    std::raise(SIGINT);
    EXPECT_EQ(interrupted, 1);
    // Were the default action in force here, this second signal would end the whole test program.
    std::raise(SIGINT);  // ignored by now: the test goes on
    interrupt_ignore();
    // Going back to ignoring also clears the flag, so an old interrupt cannot stop a later
    // operation.
    EXPECT_EQ(interrupted, 0);
    std::raise(SIGINT);
    EXPECT_EQ(interrupted, 0);
}

TEST(terminal, attribute_table_starts_with_four_reverse_entries) {
    // Spoils an entry that must end as 0, so the loop also proves that the reset clears old
    // values.
    attribute_table[5] = 7;
    attribute_table_reset();
    for (int i = 0; i < k_attribute_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attribute_table[i], i < 4 ? 7 : 0);
    }
}

}  // namespace
}  // namespace qavel
