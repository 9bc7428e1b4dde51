// Confirmation questions on the message line: yes, no and a third answer by kind.
#include "screen/confirm.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// Puts a question on the message line and blocks until a key answers it. The kind picks a row of
// k_kinds, which supplies the suffix and the extra keys; answer turns a key into a result by that
// row, and confirm loops while the result is -1, handling redraw and suspend keys itself. Choosing
// the MIME answer also changes g_settings before returning.
constexpr int k_ctrl_g = 0x07;
constexpr int k_ctrl_j = 0x0a;
constexpr int k_ctrl_l = 0x0c;
constexpr int k_ctrl_m = 0x0d;
constexpr int k_ctrl_z = 0x1a;

// The k_confirm_ constants index k_kinds directly, so the rows must keep their order, and a kind
// added at the end also needs the upper bound in confirm raised.
struct confirm_kind {
    const char* suffix;
    bool return_and_space;  // RETURN answers no and SPACE yes
    char third;             // the letter giving k_answer_third, or 0
    bool mime;              // 'm' switches the MIME format
    bool hidden_delete;     // 'd' gives k_answer_delete
};

// clang-format off
constexpr confirm_kind k_kinds[] = {
    {" [y/n]:",                true,  0,   false, false},
    {" [y/n]:",                false, 0,   false, false},
    {" [y/n/o(verwrite)]:",    true,  'o', false, false},
    {" [y/n/q(uit)]:",         true,  'q', false, false},
    {" [y/n/m(ime)]:",         true,  0,   true,  false},
    {" [y/n/e(dit)/m(ime)]:",  false, 'e', true,  true},
    {" [y/n/d(elete)]:",       true,  'd', false, false},
};
// clang-format on

char lower(int key) {
    return static_cast<char>((key >= 'A' && key <= 'Z') ? key - 'A' + 'a' : key);
}

// Returns -1 for a key the kind does not accept. Ctrl-G means no in every kind, even the strict
// one. The same 'd' gives k_answer_third for k_confirm_delete but k_answer_delete for
// k_confirm_edit, since only the latter sets hidden_delete.
int answer(const confirm_kind& kind, int key) {
    char c = lower(key);
    if (c == 'y') {
        return k_answer_yes;
    }
    if (c == 'n' || key == k_ctrl_g) {
        return k_answer_no;
    }
    if (kind.return_and_space && (key == k_ctrl_m || key == k_ctrl_j)) {
        return k_answer_no;
    }
    if (kind.return_and_space && key == ' ') {
        return k_answer_yes;
    }
    // The test against 0 keeps a key code of 0 from matching a kind that has no third letter.
    if (kind.third != 0 && c == kind.third) {
        return k_answer_third;
    }
    if (kind.hidden_delete && c == 'd') {
        return k_answer_delete;
    }
    if (kind.mime && c == 'm') {
        return k_answer_mime;
    }
    return -1;
}

void show_question(const std::string& question) {
    // The text is already formatted, so it goes in as an argument; a '%' in it must not be read as
    // a conversion.
    show_message("%s", question.c_str());
    std::string shown;
    euc_copy_columns(shown, question, g_screen.screen_columns - 1);
    // Leaves the cursor just after the question, held inside the screen: with 80 columns, 30 bytes
    // give column 31, while 78 or more give 79.
    int column = std::min(static_cast<int>(shown.size()) + 1, g_screen.screen_columns - 1);
    terminal_move(column, g_screen.screen_rows - 1);
    terminal_flush();
}

}  // namespace

int confirm(int kind_number, const char* japanese_format, const char* english_format, ...) {
    // An unknown kind falls back to the strict one, which keeps the index inside the table and
    // does not let RETURN or SPACE answer.
    if (kind_number < 0 || kind_number > k_confirm_delete) {
        kind_number = k_confirm_strict;
    }
    const confirm_kind& kind = k_kinds[kind_number];

    char buf[k_message_max];
    va_list args;
    va_start(args, english_format);
    std::vsnprintf(buf, sizeof buf, text_lang(japanese_format, english_format), args);
    va_end(args);
    // Text too long for buf is cut by vsnprintf; adding the suffix afterwards keeps it out of that
    // cut.
    std::string question = std::string(buf) + kind.suffix;

    show_question(question);
    for (;;) {
        int key = read_key(k_keys_question);
        int result = answer(kind, key);
        if (result == k_answer_mime) {
            // A format of 2 becomes 1 and any other value becomes 2. The question is not asked
            // again here: the caller gets k_answer_mime and a cleared screen.
            g_settings.mime_format = g_settings.mime_format == 2 ? 1 : 2;
            settings_repoint_mime();
            terminal_clear_screen();
            return result;
        }
        if (result >= 0) {
            return result;
        }
        if (key == k_key_escape || (key == '[' && key_sequence_pending())) {
            continue;  // the start of an arrow key, whose letter follows
        }
        if (key == k_ctrl_l || key == k_ctrl_z) {
            if (key == k_ctrl_l) {
                terminal_mode(terminal_request::raw_again);
            } else {
                terminal_suspend();
            }
            // After either key the title is drawn first and the question last, because
            // show_question also places the cursor for the answer.
            draw_title_line();
            show_question(question);
            continue;
        }
        // Reached only by keys with no meaning here; the question stays and the loop reads again.
        terminal_bell();
    }
}

}  // namespace qavel
