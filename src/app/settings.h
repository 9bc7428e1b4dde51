// User settings: one member per setup-file keyword, and the setup-file parser.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {

// Bounds a user can see: values of path and command kind hold at most 254 characters,
// field and message kinds 1023 (save_dir and auto_inc_folder 255).
inline constexpr size_t k_command_max = 254;
inline constexpr size_t k_field_max = 1023;
inline constexpr size_t k_short_field_max = 255;
inline constexpr size_t k_setup_line_max = 1023;

enum class group_list_mode : int { ignore = 0, read = 1 };

// The values of nntp_tls, pop3_tls and smtp_tls: plain text, TLS from the first byte, or the
// protocol's upgrade of the plain connection (STARTTLS, STLS).
enum tls_mode : int { tls_off = 0, tls_on = 1, tls_starttls = 2 };

// Keywords that name one variable twice: article_mask is news_article_mask, thread_mode is
// news_thread_mode, fcc_field is mail_fcc_field; ignore_groups and read_groups share
// group_list and set group_list_mode.
struct settings {
    // on/off, default on
    bool group_mask = true;
    bool news_thread_mode = true;
    bool japanese_mode = true;
    bool nntp_mode = true;
    bool pop3_mode = true;
    bool pop3_del_mode = true;
    bool bell_mode = true;
    bool jst_mode = true;
    bool xover_mode = true;
    bool ucbmail_mode = true;
    bool add_cc_mode = true;
    bool reply_cc_mode = true;
    bool ask_distrib_mode = true;
    // on/off, default off
    bool gnus_mode = false;
    bool news_article_mask = false;
    bool mail_article_mask = false;
    bool mail_thread_mode = false;
    bool mail_mode = false;
    bool error_mode = false;
    bool cross_mark_mode = false;
    bool quiet_mode = false;
    bool pager_mode = false;
    bool smtp_mode = false;
    bool rpop_mode = false;
    bool wide_mode = false;
    bool x_nsubj_mode = false;
    bool dnas_mode = false;
    bool unixfrom_mode = false;
    bool color_mode = false;
    bool my_adrs_mode = false;
    bool auto_sig_mode = false;
    bool from_mode = false;
    bool mh_alias_mode = false;
    bool inews_sig_mode = false;
    bool add_lines_mode = false;
    bool auto_inc_mode = false;
    bool scroll_mode = false;
    // kanji codes
    kanji_code print_code = kanji_code::sjis;
    kanji_code save_code = kanji_code::ascii;
    kanji_code input_code = kanji_code::sjis;
    kanji_code default_code = kanji_code::sjis;
    kanji_code edit_code = kanji_code::sjis;
    kanji_code lpr_code = kanji_code::sjis;
    kanji_code pipe_code = kanji_code::ascii;
    kanji_code fcc_code = kanji_code::ascii;
    // fields (EUC, escapes decoded)
    std::string mail_field;
    std::string second_adrs;
    std::string news_field;
    std::string save_dir;
    std::string mail_fcc_field;
    std::string news_fcc_field;
    std::string auto_inc_folder;
    // messages (EUC, '%' escapes kept for their users)
    std::string reply_message;
    std::string forward_start;
    std::string forward_end;
    std::string follow_message;
    std::string indicator = ">> ";
    // paths
    std::string ucbmail_mbox;
    std::string tmp_dir;
    // commands
    std::string edit_command;
    std::string pager_command;
    std::string send_filter;
    std::string lpr_command;
    std::string post_filter;
    std::string jnames_file;
    std::string mpeg_command;
    std::string jpeg_command;
    std::string gif_command;
    std::string audio_command;
    std::string ps_command;
    // TLS for the three services (tls_mode values); the CA file (PEM, empty: the system's
    // store) and whether certificates are checked at all
    int nntp_tls = tls_off;
    int pop3_tls = tls_off;
    int smtp_tls = tls_off;
    std::string tls_ca_file;
    bool tls_verify = true;
    // COMPRESS DEFLATE when the news server offers it: it saves time on a link slower than
    // the server's deflate (the Internet), and costs some on a fast one (a LAN).
    bool nntp_compress = true;
    // rules 0-2
    int msgchk_rule = 1;
    int article_format = 0;
    int mime_format = 1;
    int sort_rule = 0;
    // numbers 0-32767
    int max_thread_number = 100;
    // group list
    group_list_mode group_list_type = group_list_mode::ignore;
    std::vector<std::string> group_list;
    // kill patterns, in the order given, for the kill list of the article modes
    std::vector<std::string> kill_subject;
    std::vector<std::string> kill_from;
};

extern settings g_settings;

// The kinds of value a keyword takes; the numbers are the ones the setup file documentation
// uses.
enum class setting_kind : int {
    on_off = 0,
    kanji = 1,
    field = 2,    // converted to EUC, backslash escapes decoded, lone '%' refused
    message = 3,  // converted to EUC, '%' kept for the code that expands it
    path = 4,     // made absolute under home_dir
    command = 5,  // "~/" expanded
    rule = 6,     // 0-2
    ignore_list = 7,
    read_list = 8,
    number = 10,  // 0-32767
    kill_pattern = 11,
    tls = 12,  // off, on or starttls
};

// One keyword of the setup file. Exactly one member pointer is set, by kind; `limit` is the
// longest value (text kinds), the largest number (rule, number) or the kill header (0
// subject, 1 sender).
struct setting_row {
    const char* keyword;
    setting_kind kind;
    bool settings::*flag;
    kanji_code settings::*code;
    std::string settings::*text;
    int settings::*number;
    size_t limit;
};

// All 88 rows, in the order the parser searches them.
std::span<const setting_row> settings_table();

// Back to the built-in defaults (platform editor and pager included); for start-up and tests.
void settings_reset();

// Parses one setup file into g_settings. Messages go to the error stream given.
// Returns -1 if the file cannot be opened, 0 if every line was accepted, 1 otherwise.
int setup_file_parse(const std::string& path, std::FILE* messages);
// The same over text already in memory (for tests and the fuzzer).
int setup_text_parse(std::string_view text, std::FILE* messages);
// One line (without or with its newline) with its number; false when it was rejected.
bool setup_line_parse(std::string_view line, int number, std::FILE* messages);

// Points the header converter hooks at the MIME coders or the plain converters according to
// mime_format, and sets the MIME indicator.
void settings_repoint_mime();
// The MIME module registers its header decoder and encoder here; until it does, the plain
// converters stay in place whatever mime_format says.
void settings_set_mime_converters(kanji_convert_function read, kanji_convert_function send);

}  // namespace qavel
