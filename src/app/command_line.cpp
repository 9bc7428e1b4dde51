// The command line: the server pass before the setup files and the full pass after them.
#include "app/command_line.h"

#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"

#ifndef QAVEL_VERSION
// Used only when the build defines no value. A definition from outside must be a string literal
// too, as print_banner prints it with %s.
#define QAVEL_VERSION "0.0.0"
#endif
#ifndef QAVEL_RELEASE_DATE
#define QAVEL_RELEASE_DATE "unreleased"
#endif

namespace qavel {

namespace {

constexpr const char* k_display_name = "Qavel";

// One row per server option. The pointers to members name the field of g_app and the field of
// g_settings that the option sets, so both passes handle all rows with the same code.
struct server_option {
    char letter;
    const char* label;
    std::string app_state::*server;
    bool settings::*mode;
};

// clang-format off
const server_option k_server_options[] = {
    {'D', "NNTP", &app_state::news_server, &settings::nntp_mode},
    {'M', "SMTP", &app_state::smtp_server, &settings::smtp_mode},
    {'P', "POP3", &app_state::pop3_server, &settings::pop3_mode},
};

const char* const k_usage_lines[] = {
    "-e           print EUC mode.\n",
    "-h           print help message.\n",
    "-j           print JIS mode.\n",
    "-m           toggle mail only mode.\n",
    "-n newsgroup specify news group.\n",
    "-s           print SJIS mode.\n",
    "-u           print UTF-8 mode.\n",
    "-v           print version.\n",
    "-x           toggle Japanese/English mode.\n",
    "-D server    specify NNTP server.\n",
    "-M server    specify SMTP server.\n",
    "-P server    specify POP3 server.\n",
    "-N           toggle NNTP/NSPL mode.\n",
    "See manual for other options.\n",
};
// clang-format on

const server_option* find_server_option(char letter) {
    for (const server_option& row : k_server_options) {
        if (row.letter == letter)
            return &row;
    }
    return nullptr;
}

// An empty argument is no option, so the second pass rejects it, while a lone "-" is accepted and
// does nothing.
bool is_option(const char* arg) { return arg[0] == '-' || arg[0] == '/'; }

// The text of an option that takes one: the rest of this argument, else the next one.
// Null when there is none.
const char* option_text(const char* rest, int& index, int argc, char** argv) {
    // "-Dhost" gives "host" from the same argument. "-D host" gives the next one and moves the
    // caller's index onto it, so the caller's loop does not meet it again as an argument of its
    // own.
    if (*rest)
        return rest;
    if (index + 1 < argc)
        return argv[++index];
    return nullptr;
}

command_line_decision stop(int code) { return {true, code}; }

void toggle(bool& flag) { flag = !flag; }

// Most letters flip the value left by the setup files, so giving one twice cancels it. For the
// display codes the last letter wins. Returns false for an unknown letter.
bool apply_letter(char letter) {
    settings& s = g_settings;
    switch (letter) {
        case 'a':
            g_app.print_code_choice = static_cast<int>(kanji_code::ascii);
            return true;
        case 'j':
            g_app.print_code_choice = static_cast<int>(kanji_code::jis);
            return true;
        case 's':
            g_app.print_code_choice = static_cast<int>(kanji_code::sjis);
            return true;
        case 'e':
            g_app.print_code_choice = static_cast<int>(kanji_code::euc);
            return true;
        case 'u':
            g_app.print_code_choice = static_cast<int>(kanji_code::utf8);
            return true;
        case 'm':
            toggle(s.mail_mode);
            return true;
        case 'N':
            toggle(s.nntp_mode);
            return true;
        case 'x':
            toggle(s.japanese_mode);
            // Derived from two settings, so it has to be worked out again whenever japanese_mode
            // changes.
            g_app.x_nsubj_active = s.japanese_mode && s.x_nsubj_mode;
            return true;
        case 'w':
            toggle(s.wide_mode);
            return true;
        case 'b':
            toggle(s.bell_mode);
            return true;
        case 'p':
            toggle(s.pager_mode);
            return true;
        case 'q':
            toggle(s.quiet_mode);
            return true;
        case 'E':
            toggle(s.error_mode);
            return true;
        case 'G':
            toggle(s.gnus_mode);
            return true;
        case 'L':
            toggle(s.group_mask);
            return true;
        default:
            return false;
    }
}

}  // namespace

void program_name_set(const char* argv0) {
    if (!argv0)
        return;
    std::string_view path(argv0);
    // start is the position after the last separator seen, so "/usr/bin/qavel" gives "qavel" and a
    // path without a separator is kept whole.
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        // These are the lead bytes of two-byte SJIS characters. For the bytes 0x83 0x5c the second
        // equals a backslash and is skipped; a lead byte at the very end has nothing to skip.
        if ((c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc)) {
            if (i + 1 < path.size())
                ++i;
            continue;
        }
        if (c == '/' || c == '\\' || c == ':')
            start = i + 1;
    }
    g_app.program_name = std::string(path.substr(start));
}

void print_banner(std::FILE* out) {
    std::fprintf(out, "%s Version %s %s\n", k_display_name, QAVEL_VERSION, QAVEL_RELEASE_DATE);
}

void print_usage(std::FILE* out) {
    print_banner(out);
    std::fprintf(out, "Usage : %s [options]\n", g_app.program_name.c_str());
    for (const char* line : k_usage_lines)
        std::fputs(line, out);
}

command_line_decision command_line_first_pass(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg))
            continue;
        for (const char* p = arg + 1; *p; ++p) {
            // Letters can share one argument, as in "-jDhost", but a server option takes all the
            // text after it, so the letter loop ends there.
            if (const server_option* row = find_server_option(*p)) {
                const char* text = option_text(p + 1, i, argc, argv);
                if (!text) {
                    std::fprintf(out, "%s server not specified.\n", row->label);
                    return stop(1);
                }
                bool& mode = g_settings.*row->mode;
                // A leading '-' flips the mode and is not part of the name: "-D -host" flips it
                // and stores "host". A bare "-" leaves the stored server name alone.
                if (*text == '-') {
                    mode = !mode;
                    ++text;
                } else {
                    mode = true;
                }
                if (*text)
                    g_app.*row->server = text;
                break;
            }
            if (*p == 'h') {
                print_usage(out);
                return stop(0);
            }
            if (*p == 'v') {
                print_banner(out);
                std::fprintf(out, "Domain name  :%s\n", g_app.domain_name.c_str());
                return stop(0);
            }
            // The rest of this argument is a group name. Reading on would take the h in "-nhello"
            // for the help option.
            if (*p == 'n')
                break;
        }
    }
    return {};
}

command_line_decision command_line_second_pass(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_option(arg)) {
            std::fputs("Bad option.\n", out);
            return stop(1);
        }
        for (const char* p = arg + 1; *p; ++p) {
            if (const server_option* row = find_server_option(*p)) {
                // The setup files may have changed the mode since the first pass, so it is set
                // again: on for a plain name, off for text that starts with '-'. The name itself
                // was stored by the first pass. The text is still fetched, because a separate
                // server name left in place would be refused as "Bad option."
                bool& mode = g_settings.*row->mode;
                mode = true;
                const char* text = option_text(p + 1, i, argc, argv);
                if (text && *text == '-')
                    mode = false;
                break;
            }
            if (*p == 'n') {
                const char* text = option_text(p + 1, i, argc, argv);
                if (!text) {
                    std::fputs("News group name not specified.\n", out);
                    return stop(1);
                }
                // A later -n replaces an earlier one. The pointer is into argv, and the assignment
                // copies the text.
                g_app.jump_target = text;
                break;
            }
            if (!apply_letter(*p)) {
                std::fputs("Bad option.\n", out);
                return stop(1);
            }
        }
    }
    return {};
}

}  // namespace qavel
