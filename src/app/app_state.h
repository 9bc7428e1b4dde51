// Process-wide values set at start-up, beside the settings.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/result.h"

namespace qavel {

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct app_state {
    std::string program_name = "qavel";
    std::string home_dir;
    std::string dot_dir;
    std::string user_name;
    std::string full_name;
    std::string organization;
    std::string domain_name;
    std::string mark_file_name;
    std::string netrc_path;
    std::string emergency_mark_file;
    std::string news_spool_dir;
    std::string news_lib_dir;
    std::string news_post_command;      // local posting command
    std::string mail_transfer_command;  // local mail transfer command
    bool x_nsubj_active = false;
    char mime_indicator = 'm';

    // Server names from the command line (empty: none given).
    std::string news_server;
    std::string smtp_server;
    std::string pop3_server;
    service_state news_state = service_state::dead;
    service_state smtp_state = service_state::dead;
    service_state pop3_state = service_state::dead;
    // The TLS mode (a tls_mode) each service uses: its setting, or "on" for a server given
    // with an "nntps://", "smtps://" or "pop3s://" prefix. Set when the service is prepared.
    int news_tls = 0;
    int smtp_tls = 0;
    int pop3_tls = 0;
    bool mail_only = false;
    int print_code_choice = -1;  // -a -j -s -e -u: a kanji_code; -1 none given
    bool print_code_set = false;  // a setup file chose the display code
    bool jnames_open = false;

    std::string jump_target;         // a category, group or folder to go to next
    std::string current_group_name;  // position of the group select mode; empty: top

    file_ptr error_log;  // open while error_mode is on
};

extern app_state g_app;

void app_state_reset();

}  // namespace qavel
