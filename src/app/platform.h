// The choices this program makes for the platform it runs on, kept in one place.
#pragma once

namespace qavel::platform {

inline constexpr char k_separator = '/';
inline constexpr const char* k_command_shell = "/bin/sh";
inline constexpr const char* k_command_flag = "-c";
inline constexpr const char* k_default_shell = "/bin/sh";  // when SHELL is unset
inline constexpr const char* k_default_editor = "vi";
inline constexpr const char* k_default_pager = "less";
inline constexpr const char* k_news_post_command = "inews -h";
inline constexpr const char* k_mail_transfer_command = "/usr/sbin/sendmail -t -i";
// Where the output of the mail transfer command goes.
inline constexpr const char* k_null_device = "/dev/null";
#ifdef QAVEL_SYSTEM_SETUP_FILE
inline constexpr const char* k_system_setup_file = QAVEL_SYSTEM_SETUP_FILE;
#else
inline constexpr const char* k_system_setup_file = "/usr/local/lib/qavel_setup";
#endif

}  // namespace qavel::platform
