// External commands: running a command or a shell, the editor and the pager.
#include "app/command.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/platform.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/temp_file.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// A ^C or a broken pipe meant for the child must not end this program.
constexpr int k_child_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP};
// Counted from the list, so the array of saved actions below grows with it when a signal is added.
constexpr size_t k_child_signal_count = sizeof k_child_signals / sizeof k_child_signals[0];
// The child owns the terminal: a ^Z in it stops both programs as a shell expects, and being
// continued must not take raw mode behind the child's back.
constexpr int k_job_signals[] = {SIGTSTP, SIGCONT};
constexpr size_t k_job_signal_count = sizeof k_job_signals / sizeof k_job_signals[0];

// Null until the setter at the end of the file is called; show_with_pager then takes the external
// pager whatever pager_mode says.
builtin_pager_function g_builtin_pager = nullptr;
display_convert_function g_display_convert = nullptr;
std::string g_pager_title;

// Covers the time a child owns the terminal: the constructor changes the dispositions and keeps
// the old ones, the destructor puts them back on every way out of the scope. Copying is deleted
// because a second object would restore the same saved actions again, possibly over newer ones.
class signals_ignored {
  public:
    signals_ignored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t i = 0; i < k_child_signal_count; ++i) {
            ::sigaction(k_child_signals[i], &ignore, &saved_[i]);
        }
        struct sigaction deflt {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        for (size_t i = 0; i < k_job_signal_count; ++i) {
            ::sigaction(k_job_signals[i], &deflt, &saved_job_[i]);
        }
    }
    ~signals_ignored() {
        for (size_t i = 0; i < k_child_signal_count; ++i) {
            ::sigaction(k_child_signals[i], &saved_[i], nullptr);
        }
        for (size_t i = 0; i < k_job_signal_count; ++i) {
            ::sigaction(k_job_signals[i], &saved_job_[i], nullptr);
        }
    }
    signals_ignored(const signals_ignored&) = delete;
    signals_ignored& operator=(const signals_ignored&) = delete;

  private:
    struct sigaction saved_[k_child_signal_count];
    struct sigaction saved_job_[k_job_signal_count];
};

// The exit status of the child as the callers see it: 128 + n when signal n killed it.
int wait_for(pid_t pid) {
    // A handler that runs while the parent waits makes waitpid fail with EINTR although the child
    // is still alive, so the call is repeated. A child killed by SIGTERM (15) gives 143; any other
    // waitpid failure gives 127.
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done < 0)
        return k_command_not_started;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return k_command_not_started;
}

// An ignored signal stays ignored across exec, unlike a handler, which exec resets. Without this
// step a command started under signals_ignored could not be stopped with ^C. It runs between fork
// and exec, so it may use only async-signal-safe calls.
void default_child_signals() {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    for (int sig : k_child_signals)
        ::sigaction(sig, &deflt, nullptr);
}

// argv must be complete before fork: the child only calls async-signal-safe functions.
int run_program(const char* path, char* const argv[]) {
    // A termination that came while the program was busy is acted on before the child takes
    // the terminal, not after it ends.
    termination_check();
    // Declared before the terminal is switched, so it is destroyed after raw_again on both return
    // paths: the program's own handlers come back only when the terminal is raw again.
    signals_ignored ignored;
    terminal_flush();
    terminal_mode(terminal_request::restore);
    pid_t pid = ::fork();
    if (pid < 0) {
        terminal_mode(terminal_request::raw_again);
        return k_command_not_started;
    }
    // execv returns only when it fails. The child then leaves through _exit, which neither flushes
    // the stdio buffers copied from the parent nor runs its exit handlers, and the parent reads
    // the 127 as "not started".
    if (pid == 0) {
        default_child_signals();
        ::execv(path, argv);
        ::_exit(k_command_not_started);
    }
    const int status = wait_for(pid);
    terminal_mode(terminal_request::raw_again);
    return status;
}

// Size and modification time, down to the nanosecond, stand for the content; a file saved again
// with the same text therefore counts as modified.
bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A recorded path goes through the temp file module, another one is unlinked directly. The result
// of unlink is ignored, so a converter that never wrote the file does no harm here.
void remove_display_file(const std::string& path) {
    if (temp_file_recorded(path)) {
        temp_file_remove(path);
    } else {
        ::unlink(path.c_str());
    }
}

// Until the article converter is linked in, the source is shown as it was stored.
int copy_unconverted(const std::string& input, const std::string& output) {
    file_ptr in(std::fopen(input.c_str(), "rb"));
    if (!in)
        return -1;
    file_ptr out = temp_file_create(output, "wb");
    if (!out)
        return -1;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        if (std::fwrite(buffer, 1, n, out.get()) != n)
            return -1;
    }
    // fread gives 0 both at the end of the file and on a read error; only ferror tells them apart.
    return std::ferror(in.get()) ? -1 : 0;
}

// Passes on the result of the hook: 0 converted, 1 handed on, -1 failed. The plain copy gives only
// 0 or -1, so "handed on" needs a converter to be set.
int convert(std::string_view source, const std::string& display_file, kanji_code code,
            int header_mode) {
    std::string input(source);
    if (g_display_convert) {
        return g_display_convert(input, display_file, static_cast<int>(code), header_mode);
    }
    return copy_unconverted(input, display_file);
}

}  // namespace

int run_command(std::string_view command) {
    // A string_view need not end in a null byte, which execv requires. The copy has to live until
    // run_program returns, as argv points into it.
    std::string text(command);
    const char* argv[] = {platform::k_command_shell, platform::k_command_flag, text.c_str(),
                          nullptr};
    return run_program(platform::k_command_shell, const_cast<char* const*>(argv));
}

int run_shell() {
    const char* shell = std::getenv("SHELL");
    if (!shell || !*shell)
        shell = platform::k_default_shell;
    const char* argv[] = {shell, nullptr};
    return run_program(shell, const_cast<char* const*>(argv));
}

// Closes a command still running from an earlier open, then builds argv before the fork. After
// active_ is set, every failure goes through close(), which puts the signals and the terminal
// back.
bool command_pipe::open(std::string_view command, bool terminal) {
    (void)close();
    const std::string text(command);
    const char* argv[] = {platform::k_command_shell, platform::k_command_flag, text.c_str(),
                          nullptr};
    // A termination that came meanwhile is acted on now, not after the command.
    termination_check();
    int fds[2];
    // Close-on-exec keeps the write end out of the command. If the command held a copy of it, its
    // standard input would never reach the end and close() would wait forever.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    active_ = true;
    terminal_ = terminal;
    terminal_flush();
    if (terminal_)
        terminal_mode(terminal_request::restore);
    ::sigaction(SIGPIPE, nullptr, &saved_pipe_);
    broken_pipe_handler_install();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved_interrupt_);
    pid_ = ::fork();
    if (pid_ == 0) {
        default_child_signals();
        ::dup2(fds[0], STDIN_FILENO);  // the copy is not close-on-exec
        ::execv(platform::k_command_shell, const_cast<char* const*>(argv));
        ::_exit(k_command_not_started);
    }
    ::close(fds[0]);
    // The parent has given up its read end, so once no process reads the pipe any more a write
    // fails instead of filling it and blocking.
    if (pid_ > 0)
        stream_.reset(::fdopen(fds[1], "w"));
    // Reached when fork or fdopen failed. No stream owns the write end then, so it is closed by
    // hand, and before close(): a child that did start must see the end of its input before it is
    // waited for.
    if (!stream_) {
        ::close(fds[1]);
        (void)close();
        return false;
    }
    return true;
}

int command_pipe::close() {
    if (!active_)
        return k_command_not_started;
    // The stream goes first, since its end is what lets the command finish. The last buffered
    // bytes are written here too, which is why the SIGPIPE action is put back only after the wait.
    if (stream_)
        std::fclose(stream_.release());
    const int status = pid_ > 0 ? wait_for(pid_) : k_command_not_started;
    pid_ = -1;
    ::sigaction(SIGINT, &saved_interrupt_, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
    if (terminal_)
        terminal_mode(terminal_request::raw_again);
    terminal_ = false;
    active_ = false;
    return status;
}

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'. An
// empty word becomes '' and still counts as an argument.
std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string command_with_file(std::string_view command, std::string_view path) {
    std::string out(command);
    out += ' ';
    out += shell_quote(path);
    return out;
}

int run_editor(const std::string& path, bool check_modified) {
    std::string command = command_with_file(g_settings.edit_command, path);
    struct stat before;
    int status = 1;
    // A missing file never reaches the editor; status keeps its 1 and the error branch below
    // reports it.
    bool exists = ::stat(path.c_str(), &before) == 0;
    if (exists) {
        status = run_command(command);
        struct stat after;
        if (check_modified && ::stat(path.c_str(), &after) == 0 && same_file_state(before, after)) {
            show_message_lang("編集されていませんでした。", "Not modified.");
            serious_pause();
            return -1;
        }
    }
    terminal_clear_screen();
    if (!exists || status != 0) {
        print_error("Editor error.");
        show_message_lang("エディタの起動に失敗しました。", "Execute editor failed.");
        serious_pause();
        return 1;
    }
    return 0;
}

int show_with_pager(std::string_view source, const std::string& display_file, int header_mode,
                    std::string_view title) {
    g_pager_title = title;
    bool external = g_settings.pager_mode || !g_builtin_pager;
    bool made = false;
    std::string shown = display_file;
    // The external pager always needs a converted copy. The built-in one needs it only for a
    // header_mode other than 0; otherwise it opens the source itself.
    if (!source.empty() && (external || header_mode != 0)) {
        kanji_code code = external ? g_settings.print_code : kanji_code::euc;
        // Recorded before the converter writes it, so that a termination while it is shown
        // removes it too.
        if (!temp_file_recorded(display_file))
            (void)temp_file_create(display_file);
        int converted = convert(source, display_file, code, header_mode);
        if (converted != 0) {
            // Nothing to show: the conversion failed, or handed the article to the part
            // list or a viewer.
            remove_display_file(display_file);
            return converted < 0 ? 1 : 0;
        }
        // Only a file made by this call is removed at the end. When shown is the source, or a
        // display file the caller supplied, it stays.
        made = true;
    } else if (!source.empty()) {
        shown = std::string(source);
    }
    int status;
    if (external) {
        terminal_clear_screen();
        status = run_command(command_with_file(g_settings.pager_command, shown));
        if (status != 0)
            print_error("Pager error.");
    } else {
        // Text converted for the built-in pager was requested in EUC, so default_code is EUC while
        // the pager runs, and the user's setting is put back afterwards.
        kanji_code saved = g_settings.default_code;
        g_settings.default_code = kanji_code::euc;
        status = g_builtin_pager(shown, 0);
        g_settings.default_code = saved;
    }
    if (made)
        remove_display_file(display_file);
    return status;
}

// The reference is to the stored title itself, so the next show_with_pager changes what it refers
// to.
const std::string& pager_title() { return g_pager_title; }

void command_set_builtin_pager(builtin_pager_function f) { g_builtin_pager = f; }

void command_set_display_convert(display_convert_function f) { g_display_convert = f; }

}  // namespace qavel
