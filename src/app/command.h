// External commands: running a command or a shell, the editor and the pager.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace qavel {

inline constexpr int k_command_not_started = 127;

// Runs the command through /bin/sh -c with the terminal in its saved mode and the interrupt,
// quit, termination, broken-pipe and hang-up signals ignored; raw mode and the handlers
// come back afterwards. Returns the exit status (128 + n for a child killed by signal n),
// or 127 when nothing could be started.
int run_command(std::string_view command);
// The same for an interactive shell: $SHELL, else /bin/sh.
int run_shell();

// A command fed through a pipe to its standard input (/bin/sh -c, as run_command). While it
// runs a broken pipe only fails the write (broken_pipe_check reports it) and the interrupt key
// is the command's; with terminal set, the command gets the terminal in its saved mode.
class command_pipe {
  public:
    command_pipe() = default;
    command_pipe(const command_pipe&) = delete;
    command_pipe& operator=(const command_pipe&) = delete;
    ~command_pipe() { (void)close(); }

    // false when the command cannot be started (the terminal is raw again then).
    bool open(std::string_view command, bool terminal);
    std::FILE* stream() const { return stream_.get(); }
    // Ends the input, waits for the command and gives its exit status as run_command does;
    // 127 when it was not running.
    int close();

  private:
    file_ptr stream_;
    pid_t pid_ = -1;
    bool active_ = false;  // the signal dispositions below are to be put back
    bool terminal_ = false;
    struct sigaction saved_pipe_ {};
    struct sigaction saved_interrupt_ {};
};

// Quotes a word for /bin/sh so that blanks and shell characters stay part of it.
std::string shell_quote(std::string_view word);
// "command 'file'": a setting that names a program plus one quoted file name.
std::string command_with_file(std::string_view command, std::string_view path);

// Runs edit_command on the file. 0 after a successful edit; -1 when check_modified is set
// and the file is unchanged ("Not modified."); 1 when the editor failed or the file does
// not exist ("Editor error." and "Execute editor failed.").
int run_editor(const std::string& path, bool check_modified);

// Shows a file: with a source, it is first converted into display_file for the given
// header_mode (0 raw .. 4 export); with an empty source, display_file is shown as it is.
// A display file made here is removed afterwards. Returns the pager's status; 1 after a
// failed conversion, 0 when the conversion handed the article on (nothing to show).
int show_with_pager(std::string_view source, const std::string& display_file, int header_mode,
                    std::string_view title);
// The title the built-in pager shows in its status line.
const std::string& pager_title();

// Hooks the later subsystems fill in: the built-in pager and the article converter.
// Unset, the external pager is used and the source is copied unconverted.
using builtin_pager_function = int (*)(const std::string& path, int start_line);
void command_set_builtin_pager(builtin_pager_function f);
// Same contract as display_convert: 0 converted, 1 handed on, -1 failure.
using display_convert_function = int (*)(const std::string& input, const std::string& output,
                                         int output_code, int header_mode);
void command_set_display_convert(display_convert_function f);

}  // namespace qavel
