// The environment and the setup files: what start-up loads before the screen is taken over.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qavel {

// NEWSSPOOL, NEWSLIB, DOMAINNAME and the local posting and mail transfer commands. Only
// reports (to `messages`); start-up goes on whatever it finds.
void environment_load_servers(std::FILE* messages);

// The locale value that names the character set: LC_ALL, else LC_CTYPE, else LANG, the first
// one set and not empty (null counts as unset). Empty when none is.
std::string_view locale_value(const char* lc_all, const char* lc_ctype, const char* lang);
// True when a locale value names UTF-8: "UTF-8" or "UTF8" anywhere in it, in either case.
bool locale_names_utf8(std::string_view value);
// True when a locale value names EUC-JP as its character set (ja_JP.eucJP, ja_JP.EUC-JP,
// ja_JP.ujis), in either case.
bool locale_names_euc(std::string_view value);
// The locale value that names the language of messages: LC_ALL, else LC_MESSAGES, else
// LANG, as locale_value does.
std::string_view locale_messages_value(const char* lc_all, const char* lc_messages,
                                       const char* lang);
// True when a locale value names Japanese: "ja" alone or followed by '_', '.' or '@'.
bool locale_names_japanese(std::string_view value);
// Under a UTF-8 locale the screen, the keyboard and the editor file start as UTF-8
// (print_code, input_code, edit_code), under an EUC-JP locale as EUC; the screens start in
// Japanese under a Japanese locale and in English under any other. Start-up calls it after
// settings_reset and before the setup files, so that a setup file and the command line
// still decide.
void environment_load_locale();
// True when nothing chose the display code (no setup file line, no option) and the locale
// says nothing of it (unset, C or POSIX): the terminal is then most likely UTF-8 while the
// screen starts in Shift-JIS, and start-up says once how to choose.
bool environment_display_code_hint_due();

// HOME, DOTDIR, USER, PAGER, NAME, EDITOR, ORGANIZATION, QAVELRC/NEWSRC, TMPDIR, SAVEDIR,
// MBOX. False (after "Can't get %s environment.") when HOME, USER or NAME is missing.
bool environment_load_user(std::FILE* messages);

// A Japanese word compiled in must come out of the text conversion as the expected EUC bytes;
// false after its message otherwise.
bool installation_check(std::FILE* messages);

enum class settings_load_result : int {
    ok = 0,
    user_file_errors = -1,  // report the configuration error, pause, go on
    installation = 1,       // report the configuration error, exit 1
    environment = 2,        // already reported, exit 1
};

// The setup-file search: the system file, then the per-server user file for news_host, or
// the plain user file when that one cannot be opened.
settings_load_result setup_files_load(std::string_view news_host, std::FILE* messages);

// The installation check, the user environment and the setup files, then
// x_nsubj_active.
settings_load_result settings_load(std::string_view news_host, std::FILE* messages);

// Tests point the system-wide file elsewhere; empty restores the installed path.
void setup_files_set_system_path(std::string_view path);

// The per-server user setup file name.
std::string user_setup_file_name(std::string_view news_host);

}  // namespace qavel
