// The start-up and shutdown steps that belong to other subsystems, in one place for wiring.
#pragma once

#include <string>

#include "app/result.h"

namespace qavel {

// Fills the hooks of this subsystem with the other subsystems' functions: the emergency mark
// save, the built-in pager, the article converter, the MIME header coders.
void startup_register_hooks();

// Attribute table and the interrupt key's state from start-up on.
void startup_screen_prepare();
// Title line (with the news service shown as DEAD while it is drawn).
void startup_title_line();

// News service: initialised with g_app.news_server in the mode g_app.news_state; the host
// name found is what the per-server setup file is named after.
result startup_news_init();
std::string startup_news_host();
// Opening with its messages; non-zero makes the run mail-only.
result startup_news_open();
void startup_news_close();

// Mail sending and fetching: initialised from their modes and probed once.
result startup_mail_send_init();
result startup_mail_send_open();
void startup_mail_send_close();
result startup_mail_fetch_init();
result startup_mail_fetch_open();
void startup_mail_fetch_close();

// The jnames data base from the JNAMES file and the jnames_file setting; true when open.
bool startup_jnames_open(const std::string& env_file, const std::string& setting_file);
// True when a file named for the data base is there but could not be loaded.
bool startup_jnames_failed();
void startup_jnames_close();

// The group list and the mark-file (which may replace mark_file_name by the file it used).
void startup_group_list_retrieve();
void startup_mark_file_load(std::string& name);
// The marks a killed run left in the emergency file, offered after the load.
void startup_emergency_marks_offer(const std::string& emergency);
// ok, or the failure that the user was shown.
result startup_mark_file_save(const std::string& name);

// The category and group select mode at current_group_name: 0 or 1 as every mode, -1 for the
// forced quit that leaves the mark-file unsaved.
int startup_group_select();
// The mail screens (the MAIL entry of the group list): 0 back, 1 quit.
int startup_mail_entry();

}  // namespace qavel
