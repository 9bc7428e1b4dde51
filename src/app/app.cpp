// Program entry: start-up, the main loop and shutdown.
#include "app/app.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/environment.h"
#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/startup_hooks.h"
#include "app/temp_file.h"
#include "kanji/kanji.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

service_state mode_state(bool network) {
    return network ? service_state::network : service_state::local;
}

// A mail service that fails its probe has marked itself unavailable; the user hears of it
// once, here.
void probe(result (*open)(), void (*close)(), const char* japanese, const char* english) {
    result r = open();
    if (r == result::ok) {
        close();
    } else if (r != result::unavailable) {
        show_message_lang(japanese, english);
        serious_pause();
    }
}

// The terminal, refused when smaller than the lists need.
bool terminal_start() {
    if (terminal_mode(terminal_request::initialise) != 0) {
        std::fputs("Terminal initialize error.\n", stderr);
        return false;
    }
    const char* fault = nullptr;
    if (g_screen.screen_rows < k_min_screen_rows) {
        fault = "Too narrow screen height.\n";
    } else if (g_screen.screen_columns < k_min_screen_columns) {
        fault = "Too narrow screen width.\n";
    }
    if (fault) {
        terminal_mode(terminal_request::final_restore);
        std::fputs(fault, stderr);
        return false;
    }
    return true;
}

// The exit code: 0, or 1 when the marks could not be saved (a full or read-only disk), which
// the calling shell or script must be able to see.
int shutdown(int mode_result) {
    if (!g_app.mail_only)
        startup_news_close();
    terminal_clear_screen();
    if (g_app.jnames_open) {
        startup_jnames_close();
        g_app.jnames_open = false;
    }
    // The forced quit leaves the mark-file as it was.
    bool saved = true;
    if (!g_app.mail_only && mode_result >= 0)
        saved = startup_mark_file_save(g_app.mark_file_name) == result::ok;
    g_app.error_log.reset();
    terminal_mode(terminal_request::final_restore);
    terminal_flush();
    terminal_set_attribute(0);
    terminal_write("\n");
    terminal_flush();
    if (!saved) {
        // The message line is gone with the screen; the shell keeps this one.
        std::fprintf(stderr, "Can't save mark-file %s.\n", g_app.mark_file_name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int app_main(int argc, char** argv) {
    // Nothing from an earlier run; the program name for messages. The locale only sets the
    // starting language and display code, so the setup files and the command line still
    // decide.
    app_state_reset();
    settings_reset();
    environment_load_locale();
    program_name_set(argc > 0 ? argv[0] : nullptr);
    kanji_bind_print_code(&g_settings.print_code);
    startup_register_hooks();

    // Only the existence of the account entry matters.
    if (!::getpwuid(::getuid())) {
        std::fputs("Can't get password entry.\n", stderr);
        return 1;
    }
    // The server environment and the server options first, so that the news server's name is
    // known before the per-server setup file is looked for.
    environment_load_servers(stderr);
    command_line_decision decision = command_line_first_pass(argc, argv, stderr);
    if (decision.exit)
        return decision.exit_code;

    // The news server's host name picks the per-server setup file.
    g_app.news_state = mode_state(g_settings.nntp_mode);
    (void)startup_news_init();
    settings_load_result loaded = settings_load(startup_news_host(), stderr);
    if (loaded == settings_load_result::environment)
        return 1;
    if (loaded != settings_load_result::ok) {
        std::fprintf(stderr, "%s : Configuration error.\n", g_app.program_name.c_str());
        std::fflush(stderr);
        if (loaded == settings_load_result::installation)
            return 1;
        pause_seconds(3);
    }
    settings_repoint_mime();
    // The command line again, so that it wins over the setup files.
    g_app.jump_target.clear();
    g_app.current_group_name.clear();
    decision = command_line_second_pass(argc, argv, stderr);
    if (decision.exit)
        return decision.exit_code;

    startup_screen_prepare();
    g_screen.list_top_row = 3 - 2 * (g_settings.wide_mode ? 1 : 0);
    g_screen.list_reserved_rows = 4 - 2 * (g_settings.wide_mode ? 1 : 0);
    if (!terminal_start())
        return 1;

    if (g_app.print_code_choice >= 0) {
        g_settings.print_code = static_cast<kanji_code>(g_app.print_code_choice);
    }
    temp_file_table_reset();
    g_app.emergency_mark_file.clear();
    termination_handler_install();
    if (g_settings.error_mode) {
        std::string path = g_app.dot_dir;
        path += platform::k_separator;
        path += "qavelerr";
        g_app.error_log = private_file_create(path, "w");
    }

    // The title line is drawn before the news service exists.
    g_app.news_state = service_state::dead;
    startup_title_line();
    message_startup_begin();
    // Said on the error stream already, which the screen has just replaced.
    if (g_app.domain_name.empty())
        print_warning("Installation problem,default-domain name is not configured.");
    g_app.news_state = mode_state(g_settings.nntp_mode);
    (void)startup_news_init();
    g_app.smtp_state = mode_state(g_settings.smtp_mode);
    (void)startup_mail_send_init();
    g_app.pop3_state = mode_state(g_settings.pop3_mode);
    (void)startup_mail_fetch_init();

    // Certificates unchecked make TLS worthless against anyone on the way: said before any
    // connection, and waited for.
    if (!g_settings.tls_verify && !title_secure_text().empty()) {
        show_message_lang("TLS の証明書を確認しません (tls_verify: off)。",
                          "TLS certificates are not checked (tls_verify: off).");
        serious_pause();
    }

    // A news service that cannot be opened makes the run mail-only.
    g_app.mail_only = g_settings.mail_mode || startup_news_open() != result::ok;
    probe(startup_mail_send_open, startup_mail_send_close,
          "SMTP/MTAP サーバと接続できませんでした。", "Can't connect mail SMTP/MTAP server.");
    probe(startup_mail_fetch_open, startup_mail_fetch_close,
          "POP3/MSPL サーバと接続できませんでした。", "Can't connect POP3/MSPL server.");

    // Having no data base is the usual case and says nothing; a file that is there and
    // cannot be loaded does.
    const char* jnames_env = std::getenv("JNAMES");
    const std::string jnames_file = jnames_env ? jnames_env : "";
    g_app.jnames_open = startup_jnames_open(jnames_file, g_settings.jnames_file);
    if (!g_app.jnames_open && startup_jnames_failed())
        print_warning("Can't open jnames data base.");

    if (!g_app.mail_only) {
        show_progress_lang("ニュースグループリストを取得中です。", "Retrieving news group list.");
        startup_group_list_retrieve();
        startup_mark_file_load(g_app.mark_file_name);
        // Asked before the emergency name is set: a kill during the question must not
        // overwrite the marks it is about.
        startup_emergency_marks_offer(g_app.mark_file_name + ".emg");
    }
    g_app.emergency_mark_file = g_app.mark_file_name + ".emg";
    message_startup_end();
    // Said once, on the first screen, unless a report of the start-up is to be read there.
    if (environment_display_code_hint_due() && !message_waiting())
        show_message_lang("表示は Shift-JIS です。UTF-8 の端末では -u か print_code: U を指定して下さい。",
                          "Shown in Shift-JIS. On a UTF-8 terminal: -u, print_code: U or LANG=C.UTF-8.");

    // Mail only: the run starts in the mail screens; leaving them shows the group list, which
    // then holds the MAIL entry alone.
    int mode_result = g_app.mail_only ? startup_mail_entry() : 0;
    if (mode_result == 0) {
        // A jump asked for by a mode starts again from the top.
        do {
            mode_result = startup_group_select();
        } while (!g_app.jump_target.empty());
    }

    return shutdown(mode_result);
}

}  // namespace qavel
