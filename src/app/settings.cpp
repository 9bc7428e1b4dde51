// User settings and the setup-file parser.
#include "app/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/platform.h"

namespace qavel {

// The one set of settings the whole program shares. settings_reset gives it defaults, the
// environment loaders overwrite some of them, and the setup-file parsers then write through the
// member pointers in k_rows. Later writes win, so the order of those calls decides which source
// prevails. After mime_format changes, settings_repoint_mime has to run, since the parser does not
// touch the conversion hooks.
settings g_settings;

namespace {

using flag_member = bool settings::*;
using code_member = kanji_code settings::*;
using text_member = std::string settings::*;
using number_member = int settings::*;

// One builder per kind, so that each row of the table names only its keyword and variable.
constexpr setting_row on_off(const char* keyword, flag_member member) {
    // Just one of the four member pointers is filled, and the kind tells apply_value which. A row
    // whose kind and pointer disagree would make it use a null member pointer.
    return {keyword, setting_kind::on_off, member, nullptr, nullptr, nullptr, 0};
}
constexpr setting_row code(const char* keyword, code_member member) {
    return {keyword, setting_kind::kanji, nullptr, member, nullptr, nullptr, 0};
}
constexpr setting_row text(const char* keyword, setting_kind kind, text_member member,
                           size_t limit) {
    return {keyword, kind, nullptr, nullptr, member, nullptr, limit};
}
// Field values go through decode_field, which handles backslashes and '%'. The limit counts the
// bytes left after that decoding.
constexpr setting_row field(const char* keyword, text_member member, size_t limit = k_field_max) {
    return text(keyword, setting_kind::field, member, limit);
}
// Shares the limit of a field but skips decode_field, so a '%' or a backslash in the value is
// stored as written.
constexpr setting_row message(const char* keyword, text_member member) {
    return text(keyword, setting_kind::message, member, k_field_max);
}
// A relative path is placed under the home directory, whereas a command is left alone so that
// "less" stays "less".
constexpr setting_row path(const char* keyword, text_member member) {
    return text(keyword, setting_kind::path, member, k_command_max);
}
constexpr setting_row command(const char* keyword, text_member member) {
    return text(keyword, setting_kind::command, member, k_command_max);
}
// The last element is the highest number accepted: 0, 1 and 2 pass, 3 is refused.
constexpr setting_row rule(const char* keyword, number_member member) {
    return {keyword, setting_kind::rule, nullptr, nullptr, nullptr, member, 2};
}
constexpr setting_row number(const char* keyword, number_member member) {
    return {keyword, setting_kind::number, nullptr, nullptr, nullptr, member, 32767};
}
constexpr setting_row tls(const char* keyword, number_member member) {
    return {keyword, setting_kind::tls, nullptr, nullptr, nullptr, member, tls_starttls};
}
// Has no member pointer, because apply_value writes group_list and group_list_type directly.
constexpr setting_row list(const char* keyword, setting_kind kind) {
    return {keyword, kind, nullptr, nullptr, nullptr, nullptr, 0};
}
// The limit slot does not hold a length here. It picks the list the pattern goes to: 0 for
// kill_subject, anything else for kill_from.
constexpr setting_row kill_list(const char* keyword, size_t header) {
    return {keyword, setting_kind::kill_pattern, nullptr, nullptr, nullptr, nullptr, header};
}

// setup_line_parse takes the first row whose keyword begins the line and looks no further. A
// keyword that is the beginning of another must therefore come after the longer one, or it would
// hide it. Some members appear under two keywords, such as thread_mode and news_thread_mode; the
// later line in the file then wins.
const setting_row k_rows[] = {
    on_off("group_mask", &settings::group_mask),
    on_off("thread_mode", &settings::news_thread_mode),
    on_off("news_thread_mode", &settings::news_thread_mode),
    on_off("japanese_mode", &settings::japanese_mode),
    on_off("nntp_mode", &settings::nntp_mode),
    on_off("pop3_mode", &settings::pop3_mode),
    on_off("pop3_del_mode", &settings::pop3_del_mode),
    on_off("bell_mode", &settings::bell_mode),
    on_off("jst_mode", &settings::jst_mode),
    on_off("xover_mode", &settings::xover_mode),
    on_off("ucbmail_mode", &settings::ucbmail_mode),
    on_off("add_cc_mode", &settings::add_cc_mode),
    on_off("reply_cc_mode", &settings::reply_cc_mode),
    on_off("ask_distrib_mode", &settings::ask_distrib_mode),
    on_off("gnus_mode", &settings::gnus_mode),
    on_off("article_mask", &settings::news_article_mask),
    on_off("news_article_mask", &settings::news_article_mask),
    on_off("mail_article_mask", &settings::mail_article_mask),
    on_off("mail_thread_mode", &settings::mail_thread_mode),
    on_off("mail_mode", &settings::mail_mode),
    on_off("error_mode", &settings::error_mode),
    on_off("cross_mark_mode", &settings::cross_mark_mode),
    on_off("quiet_mode", &settings::quiet_mode),
    on_off("pager_mode", &settings::pager_mode),
    on_off("smtp_mode", &settings::smtp_mode),
    on_off("rpop_mode", &settings::rpop_mode),
    on_off("wide_mode", &settings::wide_mode),
    on_off("x_nsubj_mode", &settings::x_nsubj_mode),
    on_off("dnas_mode", &settings::dnas_mode),
    on_off("unixfrom_mode", &settings::unixfrom_mode),
    on_off("color_mode", &settings::color_mode),
    on_off("my_adrs_mode", &settings::my_adrs_mode),
    on_off("auto_sig_mode", &settings::auto_sig_mode),
    on_off("from_mode", &settings::from_mode),
    on_off("mh_alias_mode", &settings::mh_alias_mode),
    on_off("inews_sig_mode", &settings::inews_sig_mode),
    on_off("add_lines_mode", &settings::add_lines_mode),
    on_off("auto_inc_mode", &settings::auto_inc_mode),
    on_off("scroll_mode", &settings::scroll_mode),
    code("print_code", &settings::print_code),
    code("save_code", &settings::save_code),
    code("input_code", &settings::input_code),
    code("default_code", &settings::default_code),
    code("edit_code", &settings::edit_code),
    code("lpr_code", &settings::lpr_code),
    code("pipe_code", &settings::pipe_code),
    code("fcc_code", &settings::fcc_code),
    field("mail_field", &settings::mail_field),
    field("second_adrs", &settings::second_adrs),
    field("news_field", &settings::news_field),
    field("save_dir", &settings::save_dir, k_short_field_max),
    field("fcc_field", &settings::mail_fcc_field),
    field("mail_fcc_field", &settings::mail_fcc_field),
    field("news_fcc_field", &settings::news_fcc_field),
    field("auto_inc_folder", &settings::auto_inc_folder, k_short_field_max),
    message("reply_message", &settings::reply_message),
    message("forward_start", &settings::forward_start),
    message("forward_end", &settings::forward_end),
    message("follow_message", &settings::follow_message),
    message("indicator", &settings::indicator),
    path("ucbmail_mbox", &settings::ucbmail_mbox),
    path("tmp_dir", &settings::tmp_dir),
    command("edit_command", &settings::edit_command),
    command("pager_command", &settings::pager_command),
    command("send_filter", &settings::send_filter),
    command("lpr_command", &settings::lpr_command),
    command("post_filter", &settings::post_filter),
    command("jnames_file", &settings::jnames_file),
    command("mpeg_command", &settings::mpeg_command),
    command("jpeg_command", &settings::jpeg_command),
    command("gif_command", &settings::gif_command),
    command("audio_command", &settings::audio_command),
    command("ps_command", &settings::ps_command),
    rule("msgchk_rule", &settings::msgchk_rule),
    rule("article_format", &settings::article_format),
    rule("mime_format", &settings::mime_format),
    rule("sort_rule", &settings::sort_rule),
    number("max_thread_number", &settings::max_thread_number),
    list("ignore_groups", setting_kind::ignore_list),
    list("read_groups", setting_kind::read_list),
    kill_list("kill_subject", 0),
    kill_list("kill_from", 1),
    tls("nntp_tls", &settings::nntp_tls),
    tls("pop3_tls", &settings::pop3_tls),
    tls("smtp_tls", &settings::smtp_tls),
    path("tls_ca_file", &settings::tls_ca_file),
    on_off("tls_verify", &settings::tls_verify),
    on_off("nntp_compress", &settings::nntp_compress),
};

// Stops the build when a row is added or lost by accident. Change the number together with the
// table.
static_assert(sizeof k_rows / sizeof k_rows[0] == 88, "the setup file knows 88 keywords");

// Null until settings_set_mime_converters is called; settings_repoint_mime then falls back to the
// plain conversions.
kanji_convert_function g_mime_read = nullptr;
kanji_convert_function g_mime_send = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only and does not ask the C locale, so bytes of Japanese text pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the beginning is compared, so a value may carry more text: "on", "ON" and "on  # note" all
// begin with "on". An empty text matches only an empty prefix.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// Leading decimal digits, as the setup files have always been read ("12abc" is 12). A value
// that does not start with a digit, or a sign, is refused rather than read as 0.
bool leading_number(std::string_view value, int limit, int& out) {
    if (value.empty() || value[0] < '0' || value[0] > '9')
        return false;
    long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        // Checked after each digit, so a long row of digits is refused before n can overflow. With
        // limit 2, "12" passes the first digit as 1 and fails at 12. out is not written on
        // failure.
        if (n > limit)
            return false;
    }
    out = static_cast<int>(n);
    return true;
}

// messages may be null, which parses silently; the callers still learn of the error from their
// return values.
void report(std::FILE* messages, int line, const char* text) {
    if (messages)
        std::fprintf(messages, "Line %3d : %s\n", line, text);
}

std::string join_home(std::string_view rest) {
    std::string out = g_app.home_dir;
    out += platform::k_separator;
    out += rest;
    return out;
}

std::vector<std::string> split_words(std::string_view value) {
    std::vector<std::string> words;
    std::string word;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Blanks, control characters and bytes above 0x7f separate words, but a comma does not:
        // "fj.a,fj.b fj.c" gives the two words "fj.a,fj.b" and "fj.c".
        if (c < 0x21 || c > 0x7f) {
            // A run of separators adds nothing, so the list holds no empty words. This matters for
            // leading separators too.
            if (!word.empty())
                words.push_back(std::move(word));
            // After the move the string's content is unspecified; clearing it gives the next word
            // a known empty start.
            word.clear();
        } else {
            word += ch;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

enum class field_status { ok, too_complex };

// Backslash escapes become control characters; a '%' other than "%%" would be taken for a
// conversion by the code that formats these fields, so it is refused here.
field_status decode_field(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%') {
                // Both signs are kept, because the code that formats the field later turns "%%"
                // into one. "100%%" is therefore stored with all five characters.
                out += "%%";
                ++i;
                continue;
            }
            return field_status::too_complex;
        }
        // A backslash that ends the text has nothing to combine with and is copied as it stands.
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == 't') {
                out += '\t';
                ++i;
                continue;
            }
            // An escape other than these two keeps its backslash. The pair is consumed together,
            // so in two backslashes followed by 'n' the second one does not start a newline
            // escape.
            out += c;
            out += next;
            ++i;
            continue;
        }
        out += c;
    }
    return field_status::ok;
}

// One value, already split from its keyword. Returns false when the line is rejected.
bool apply_value(const setting_row& row, std::string_view value, int line, std::FILE* messages) {
    settings& s = g_settings;
    switch (row.kind) {
        case setting_kind::on_off:
            if (starts_with_nocase(value, "on")) {
                s.*row.flag = true;
            } else if (starts_with_nocase(value, "off")) {
                s.*row.flag = false;
            } else {
                report(messages, line, "Illegal parameter data.");
                return false;
            }
            return true;
        case setting_kind::kanji: {
            // Only the first letter decides, in either case: "euc", "EUC-JP" and "e" mean the
            // same. An empty value becomes '\0', matches no letter and is reported.
            char c = value.empty() ? '\0' : lower(value[0]);
            kanji_code code;
            if (c == 'a') {
                code = kanji_code::ascii;
            } else if (c == 'j') {
                code = kanji_code::jis;
            } else if (c == 's') {
                code = kanji_code::sjis;
            } else if (c == 'e') {
                code = kanji_code::euc;
            } else if (c == 'u') {
                code = kanji_code::utf8;
            } else {
                report(messages, line, "Illegal kanji code specified.");
                return false;
            }
            s.*row.code = code;
            // Records that the user chose the display code, which keeps
            // environment_display_code_hint_due from giving its advice.
            if (row.code == &settings::print_code)
                g_app.print_code_set = true;
            return true;
        }
        case setting_kind::field:
        case setting_kind::message: {
            std::string euc;
            // Uses default_code as it is at this line. A default_code line therefore has to stand
            // above the texts it should apply to.
            kanji_to_euc(euc, value, s.default_code);
            std::string text;
            if (row.kind == setting_kind::field) {
                // A field refused here is emptied, whereas one refused for its length below keeps
                // its earlier value.
                if (decode_field(euc, text) == field_status::too_complex) {
                    (s.*row.text).clear();
                    report(messages, line, "Message too complex.");
                    return false;
                }
            } else {
                text = std::move(euc);
            }
            // Measured on the converted text, so the limit is in EUC bytes and a decoded newline
            // counts as one. A text of exactly the limit is accepted.
            if (text.size() > row.limit) {
                report(messages, line, "Too long parameter data.");
                return false;
            }
            s.*row.text = std::move(text);
            return true;
        }
        case setting_kind::path:
        case setting_kind::command: {
            std::string text;
            if (row.kind == setting_kind::path && !value.empty() &&
                value[0] == platform::k_separator) {
                text = value;
            } else if (value.size() >= 2 && value[0] == '~' && value[1] == '/') {
                // Done for paths and commands alike: with home "/home/a", "~/bin/ed" becomes
                // "/home/a/bin/ed".
                text = join_home(value.substr(2));
            } else if (row.kind == setting_kind::path) {
                // A relative path, such as "tmp" giving "/home/a/tmp". An empty value gives the
                // home directory with a trailing separator.
                text = join_home(value);
            } else {
                // The text is kept as written, arguments included. An absolute command also ends
                // up here, since the first test is for paths only.
                text = value;
            }
            // The raw value is checked by the line rule; the expanded one must fit as well.
            if (value.size() > row.limit || text.size() > row.limit) {
                report(messages, line, "Too long parameter data.");
                report(messages, line, "Illegal or restricted parameter name.");
                return false;
            }
            s.*row.text = std::move(text);
            return true;
        }
        case setting_kind::rule:
        case setting_kind::number: {
            int n = 0;
            // On failure the setting keeps its earlier value, as n is stored only after the check.
            if (!leading_number(value, static_cast<int>(row.limit), n)) {
                report(messages, line,
                       row.kind == setting_kind::rule ? "Illegal parameter data."
                                                      : "Illegal parameter number.");
                return false;
            }
            s.*row.number = n;
            return true;
        }
        case setting_kind::ignore_list:
        case setting_kind::read_list:
            // ignore_groups and read_groups share one list, so the later line replaces both the
            // mode and the words of the earlier one. The two cannot be in force together.
            s.group_list_type = row.kind == setting_kind::read_list ? group_list_mode::read
                                                                    : group_list_mode::ignore;
            s.group_list = split_words(value);
            return true;
        // Unlike the group lists, patterns add up: each line appends one, and those from the
        // system file stay when the user's file adds more.
        case setting_kind::kill_pattern:
            (row.limit == 0 ? s.kill_subject : s.kill_from).emplace_back(value);
            return true;
        case setting_kind::tls:
            // "starttls" before "on" and "off": all three are read like on/off, by prefix.
            if (starts_with_nocase(value, "starttls")) {
                s.*row.number = tls_starttls;
            } else if (starts_with_nocase(value, "on")) {
                s.*row.number = tls_on;
            } else if (starts_with_nocase(value, "off")) {
                s.*row.number = tls_off;
            } else {
                report(messages, line, "Illegal parameter data.");
                return false;
            }
            return true;
    }
    return false;
}

}  // namespace

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const setting_row> settings_table() { return k_rows; }

// Replaces the whole object, which also empties the group and kill lists. Run it before the
// environment loaders, or what they took from PAGER, EDITOR and the locale is lost.
void settings_reset() {
    g_settings = settings{};
    g_settings.edit_command = platform::k_default_editor;
    g_settings.pager_command = platform::k_default_pager;
}

bool setup_line_parse(std::string_view line, int number, std::FILE* messages) {
    size_t nl = line.find('\n');
    if (nl != std::string_view::npos)
        line = line.substr(0, nl);
    // Text from setup_text_parse may hold a zero byte; cutting there treats it as the C strings of
    // setup_file_parse are treated.
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);
    size_t start = 0;
    while (start < line.size() && is_blank(line[start]))
        ++start;
    line.remove_prefix(start);
    // Blank lines and comments count as accepted, so they never turn the result of a file into an
    // error. The '#' may follow blanks.
    if (line.empty() || line[0] == '#')
        return true;

    const setting_row* found = nullptr;
    for (const setting_row& row : k_rows) {
        if (starts_with_nocase(line, row.keyword)) {
            found = &row;
            break;
        }
    }
    if (!found) {
        report(messages, number, "Illegal or restricted parameter name.");
        return false;
    }
    size_t key_length = std::strlen(found->keyword);
    // The keyword matched only as a beginning, so the colon must come right after it.
    // "print_codes:e" finds print_code, meets 's' and is a syntax error, as is "print_code :e".
    // The length test comes first and keeps the index in range.
    if (line.size() <= key_length || line[key_length] != ':') {
        report(messages, number, "Syntax error.");
        report(messages, number, "Illegal or restricted parameter name.");
        return false;
    }
    std::string_view value = line.substr(key_length + 1);
    // Only leading blanks are dropped. Trailing ones stay part of the value and reach the command
    // or text setting.
    while (!value.empty() && is_blank(value[0]))
        value.remove_prefix(1);
    return apply_value(*found, value, number, messages);
}

// Reads text in memory under the same line rules as setup_file_parse. Returns 1 if a line was
// rejected, else 0; the lines accepted before and after it stay in force.
int setup_text_parse(std::string_view text, std::FILE* messages) {
    bool errors = false;
    int number = 0;
    while (!text.empty()) {
        // A line longer than the limit goes on as the next, separately counted, line.
        size_t take = std::min(text.size(), k_setup_line_max);
        size_t nl = text.substr(0, take).find('\n');
        // The newline is included in the piece and counts towards the limit, as it does for fgets
        // in setup_file_parse, so both split long lines at the same place.
        if (nl != std::string_view::npos)
            take = nl + 1;
        ++number;
        if (!setup_line_parse(text.substr(0, take), number, messages))
            errors = true;
        text.remove_prefix(take);
    }
    if (g_settings.article_format > 2)
        g_settings.article_format = 0;
    return errors ? 1 : 0;
}

// Returns -1 when the file cannot be opened, 1 when a line was rejected and 0 otherwise.
// setup_files_load relies on -1 being distinct to choose its fallback file.
int setup_file_parse(const std::string& path, std::FILE* messages) {
    file_ptr file(std::fopen(path.c_str(), "r"));
    if (!file)
        return -1;
    bool errors = false;
    int number = 0;
    // The extra byte is for the terminator, so fgets delivers up to k_setup_line_max bytes at a
    // time.
    char buffer[k_setup_line_max + 1];
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        ++number;
        if (!setup_line_parse(std::string_view(buffer, std::strlen(buffer)), number, messages)) {
            errors = true;
        }
    }
    if (g_settings.article_format > 2)
        g_settings.article_format = 0;
    return errors ? 1 : 0;
}

// Only stores the two functions. The hooks change at the next settings_repoint_mime, so call that
// afterwards.
void settings_set_mime_converters(kanji_convert_function read, kanji_convert_function send) {
    g_mime_read = read;
    g_mime_send = send;
}

// Derives the two hooks and the indicator from mime_format. With both converters set, 0 uses plain
// conversion both ways and shows '-', 1 uses the MIME reader only and shows 'm', and 2 uses MIME
// both ways and shows 'M'.
void settings_repoint_mime() {
    int format = g_settings.mime_format;
    read_convert_hook = (format != 0 && g_mime_read) ? g_mime_read : kanji_to_euc;
    send_convert_hook = (format == 2 && g_mime_send) ? g_mime_send : kanji_to_jis;
    g_app.mime_indicator = format == 0 ? '-' : (format == 1 ? 'm' : 'M');
}

}  // namespace qavel
