// The folder select mode and the MAIL entry of the group list: the folders of the folder
// directory, or the single mail box that ucbmail_mbox names.
#include "folder/folder_select.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "compose/jnames.h"
#include "folder/mail_select.h"
#include "folder/ucbmail_folder.h"
#include "kanji/kanji.h"
#include "screen/confirm.h"
#include "screen/help.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/list_bar.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// clang-format off
const char* const k_help_english[] = {
    "UCB-MAIL FOLDER SELECT MODE",
    "\n  [SELECT]",
    "\ti or SPACE   select folder.",
    "\n  [MOVE]",
    "\tk or ^P      previous folder.",
    "\tj or ^N      next folder.",
    "\tp            previous unread folder.",
    "\tn            next unread folder.",
    "\t^U or ^B     previous page folder.",
    "\t^D, ^F or ^V next page folder.",
    "\t<            top folder.",
    "\t>            last folder.",
    "\tTAB          jump to specified folder.",
    "\t             (Please input folder name.)",
    "\tI            jump to new article folder.",
    "\to, q or RETURN",
    "\t             exit from folder select mode.",
    "\n  [SEND]",
    "\tm            mail.",
    "\n  [SEARCH]",
    "\t/            forward search pattern.",
    "\t             (Please input search pattern.)",
    "\t\\            backward search pattern.",
    "\t             (Please input search pattern.)",
    "",
    "\tC            create new folder.",
    "\t             (Please input folder name.)",
    "\tDEL or BS    delete folder.",
    "\t             (Please make sure y/n.)",
    nullptr,
};
// The same keys in the same order as k_help_english; a key added to dispatch() belongs in both
// lists. The number of rows may differ, as for ^D, which takes two here. nullptr marks the end.
const char* const k_help_japanese[] = {
    "UCB-MAIL フォルダ選択モード",
    "\n  [選択]",
    "\ti または SPACE  フォルダを選択します。",
    "\n  [移動]",
    "\tk または ^P     前のフォルダに移動します。",
    "\tj または ^N     次のフォルダに移動します。",
    "\tp               前の未読フォルダに移動します。",
    "\tn               次の未読フォルダに移動します。",
    "\t^U または ^B    前画面のフォルダに移動します。",
    "\t^D, ^F または ^V",
    "\t                次画面のフォルダに移動します。",
    "\t<               先頭のフォルダに移動します。",
    "\t>               最後のフォルダに移動します。",
    "\tTAB             指定のフォルダにジャンプします。",
    "\t                (フォルダ名を入力して下さい)",
    "\tI               新着メールのフォルダにジャンプします。",
    "\to, q または RETURN",
    "\t                フォルダ選択モードから抜けます。",
    "\n  [送信]",
    "\tm               新たにメールを出します。",
    "\n  [検索]",
    "\t/               フォルダ名を前方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\t\\               フォルダ名を後方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "",
    "\tC               新しいフォルダを作成します。",
    "\t                (フォルダ名を入力して下さい)",
    "\tDEL または BS   フォルダを削除します。",
    "\t                (y/n で確認を求めてきます)",
    nullptr,
};
// clang-format on

constexpr int ctrl(char c) { return c & 0x1f; }
// Terminals differ in which of these two codes the erase key sends, so dispatch() treats both as
// the delete command.
constexpr int k_delete_key = 0x7f;
constexpr int k_backspace_key = 0x08;

// The state of one run of the mode. cursor is an index into g_folders.folders, top the index of
// the folder in the first row. Whatever writes over the list sets top to -1, and the next
// redisplay() then paints the page anew.
struct folder_run {
    int cursor = 0;
    int top = -1;  // -1: draw everything again
    list_bar bar;
};

// At least 1, so that paging still moves the cursor on a very small screen.
int page_size() { return std::max(1, g_screen.screen_rows - g_screen.list_reserved_rows); }
int folder_total() { return static_cast<int>(g_folders.folders.size()); }
// 0 for an empty list too, which keeps the cursor clamps valid; it does not mean that folder 0
// exists.
int last_folder() { return std::max(0, folder_total() - 1); }
// No range check: callers make sure that the list is not empty and the index lies in it.
ucbmail_folder& folder_at(int index) { return g_folders.folders[static_cast<size_t>(index)]; }

// Follows symbolic links, so a link to a directory counts. On any stat() failure the answer is
// false, and mail_entry() then takes the path for a single mail box.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name shorter than the prefix does not match: "in" does not begin with "inbox". An empty prefix
// matches every name.
bool starts_with(const std::string& name, const std::string& prefix) {
    return name.compare(0, prefix.size(), prefix) == 0;
}

// The first folder whose name begins with prefix, or -1.
int first_beginning(const std::string& prefix) {
    for (int i = 0; i < folder_total(); ++i) {
        if (starts_with(folder_at(i).name, prefix))
            return i;
    }
    return -1;
}

void draw_folder(const folder_run& run, int index, bool current) {
    // Rows outside the page are skipped: with top 20 and a page of 15, folders 20 to 34 are drawn.
    if (index < run.top || index >= run.top + page_size() || index >= folder_total())
        return;
    const ucbmail_folder& f = folder_at(index);
    char counts[32];
    // The two counts take 18 columns up to six digits each. Even two ints of 11 characters make 28
    // and the terminator, which fits the buffer.
    std::snprintf(counts, sizeof counts, " %6d  %6d   ", f.messages, f.unread);
    std::string name = f.name;
    // Works on a copy, since the call changes its argument and the list has to keep the file name.
    // On 80 columns the name gets 56, which with the counts makes 74.
    jnames_display_name(k_jnames_folder_domain, name, std::max(0, g_screen.screen_columns - 24));
    list_row_write(g_screen.list_top_row + index - run.top, counts + name, current);
}

// Paints the page when its first row changes or a repaint was asked for. The cursor is clamped
// first because the list may have become shorter since the last round.
void redisplay(folder_run& run) {
    run.cursor = std::clamp(run.cursor, 0, last_folder());
    std::string field;
    const int top =
        position_field(run.top, run.cursor, folder_total(), g_settings.mail_thread_mode, field);
    // The page on the screen is still the right one: a move within it costs no repaint and no
    // check for new mail, and place_cursor() alone shows it.
    if (top == run.top && run.top >= 0)
        return;
    run.top = top;
    // Wide mode leaves out the title line, the new mail check and the column heading; the line
    // with folder and position stays.
    if (g_settings.wide_mode) {
        terminal_clear_screen();
        terminal_home();
        terminal_set_attribute(7);
    } else {
        draw_title_line();
    }
    std::string current = g_app.current_group_name;
    jnames_display_name(k_jnames_folder_domain, current, 48);
    std::string padded;
    // The name is padded by columns beforehand, because the width in the format below counts
    // bytes.
    euc_copy_columns_padded(padded, current, 48);
    print_full_line(text_lang("フォルダ:%-48.48s       位置:%s", "Folder:%-48.48s     Position:%s"),
                    padded.c_str(), field.c_str());
    if (g_settings.wide_mode) {
        terminal_set_attribute(0);
    } else {
        // The check may talk to the server and show its messages: first, then the header.
        const char* indicator = new_mail_indicator(new_mail_check());
        terminal_move(0, 2);
        terminal_set_attribute(7);
        print_full_line(text_lang("  最大    未読    フォルダ名                       [%-8.8s]",
                                  "  Max     Unread  Folder name                      [%-8.8s]"),
                        indicator);
        terminal_set_attribute(0);
    }
    for (int i = 0; i < page_size() && run.top + i < folder_total(); ++i) {
        draw_folder(run, run.top + i, false);
    }
    // Every row was just drawn as not current, so what the bar remembers is out of date;
    // place_cursor() puts it back.
    run.bar.forget();
    show_guide_lang("?:ヘルプ j,n,^N:次行 k,p,^P:前行 SPACE,i:選択 o,q,RETURN:復帰 Q:終了",
                    "?:help j,n,^N:next k,p,^P:previous SPACE,i:select o,q,RETURN:return Q:exit");
}

// Runs after redisplay(), which sets run.top for the row sums here. With no folders there is no
// row to mark, and the terminal cursor goes to the first list row.
void place_cursor(folder_run& run) {
    if (folder_total() > 0)
        run.bar.place(run.cursor, [&run](int i, bool current) { draw_folder(run, i, current); });
    terminal_move(16, g_screen.list_top_row + run.cursor - run.top);
    terminal_flush();
}

// Opens the folder at the index. The mode's result when it leaves; -1 stays.
int open_folder(folder_run& run, int index) {
    // Copied, not referenced: the list may change while the folder is open, and the name is needed
    // afterwards to find the cursor again.
    const std::string name = folder_at(index).name;
    const std::string saved = g_app.current_group_name;
    g_app.current_group_name = name;
    g_folders.current_file = folder_path_of(name);
    // New mail is included on opening only in automatic mode, and then only in the folder named
    // for it; with none named, any folder will do.
    const bool include = g_settings.auto_inc_mode && (g_settings.auto_inc_folder.empty() ||
                                                      g_settings.auto_inc_folder == name);
    const int result = mail_article_select(include);
    g_app.current_group_name = saved;
    // The index may no longer fit after the visit. If the folder is gone, -1 becomes 0, and the
    // test below keeps an empty list from being counted.
    run.cursor = std::max(0, first_beginning(name));
    if (run.cursor < folder_total())
        folder_count(run.cursor);
    run.top = -1;
    // Only 1 leaves this mode as well; after any other result the folder list is shown again.
    return result == 1 ? 1 : -1;
}

// A jump target picks a folder: one of that name, or the only one beginning with it.
int jump(folder_run& run) {
    // Taken over and cleared before anything else: folder_select() jumps as long as a target is
    // set, so one left in place would repeat without end.
    const std::string target = g_app.jump_target;
    g_app.jump_target.clear();
    // An exact name wins over beginnings: with "work" and "work-old", the target "work" opens the
    // first, although both begin with it.
    for (int i = 0; i < folder_total(); ++i) {
        if (folder_at(i).name == target)
            return open_folder(run, i);
    }
    const int first = first_beginning(target);
    if (first < 0) {
        run.cursor = 0;
        return -1;
    }
    // A second match makes the target ambiguous: "wor" fits both "work" and "work-old", so the
    // cursor goes to the first and nothing is opened.
    for (int i = first + 1; i < folder_total(); ++i) {
        if (starts_with(folder_at(i).name, target)) {
            run.cursor = first;
            return -1;
        }
    }
    return open_folder(run, first);
}

void create_folder(folder_run& run) {
    std::string name = g_settings.ucbmail_mbox;
    // Set before the question, so that the page is also painted again when the input is cancelled.
    run.top = -1;
    if (!line_edit(k_edit_folder_name, "新規作成するフォルダ名を入力して下さい:",
                   "Input new folder name:", name))
        return;
    // The cursor is kept by name, since a new folder can shift the indexes. It stays on the folder
    // it was on, not on the new one.
    const std::string here = folder_total() > 0 ? folder_at(run.cursor).name : std::string();
    (void)folder_create(name);
    folder_list_load();
    run.cursor = here.empty() ? 0 : folder_position(here);
}

// A folder's name in a question: enough of it to know the folder, and the answer keys fit.
constexpr int k_question_name_columns = 40;

void delete_folder(folder_run& run) {
    // The unchanged file name, used for the deletion and for the position afterwards; the
    // shortened form below is for display only.
    const std::string name = folder_at(run.cursor).name;
    // Shown as the list shows it: the name is a file name, of any code and any byte.
    std::string shown = name;
    jnames_display_name(k_jnames_folder_domain, shown, k_question_name_columns);
    run.top = -1;
    // A folder with messages is refused before any question is asked; the pause leaves time to
    // read why.
    if (folder_at(run.cursor).messages > 0) {
        terminal_bell();
        show_message_bilingual("フォルダ(%s)は空ではありません。", "Folder(%s) does not empty.",
                               shown.c_str());
        pause_seconds(3);
        return;
    }
    if (confirm(k_confirm_strict, "フォルダ(%s)を削除しますか?", "Delete folder(%s)?",
                shown.c_str()) != k_answer_yes)
        return;
    (void)folder_delete(name);
    folder_list_load();
    // Looked up in the reloaded list, from which the name may be gone; redisplay() clamps the
    // result to the list.
    run.cursor = folder_position(name);
}

// -1 goes on; 0 or 1 leaves.
int dispatch(folder_run& run, int key) {
    const int page = page_size();
    // Commands that reach folder_at() with the cursor test this first, as index 0 does not exist
    // in an empty list.
    const bool empty = folder_total() == 0;
    switch (key) {
        // Repaints on request, for instance after other output has disturbed the screen; the
        // terminal's raw mode is set again too.
        case ctrl('L'):
            terminal_mode(terminal_request::raw_again);
            run.top = -1;
            return -1;
        case 'k':
        case ctrl('P'):
            run.cursor = std::max(0, run.cursor - 1);
            return -1;
        case 'j':
        case ctrl('N'):
            run.cursor = std::min(last_folder(), run.cursor + 1);
            return -1;
        case 'p':
            // Starts beside the cursor and does not wrap around. When no unread folder lies in
            // that direction, the cursor stays.
            for (int i = run.cursor - 1; i >= 0; --i) {
                if (folder_at(i).unread > 0) {
                    run.cursor = i;
                    break;
                }
            }
            return -1;
        case 'n':
            for (int i = run.cursor + 1; i < folder_total(); ++i) {
                if (folder_at(i).unread > 0) {
                    run.cursor = i;
                    break;
                }
            }
            return -1;
        case ctrl('U'):
        case ctrl('B'):
            // Moves by a page but stops at the ends: from folder 5 with a page of 20 the cursor
            // goes to 0. Whether the page shown changes is left to redisplay().
            run.cursor = std::max(0, run.cursor - page);
            return -1;
        case ctrl('D'):
        case ctrl('F'):
        case ctrl('V'):
            run.cursor = std::min(last_folder(), run.cursor + page);
            return -1;
        case '<':
            run.cursor = 0;
            return -1;
        case '>':
            run.cursor = last_folder();
            return -1;
        // Only leaves the name as a jump target. folder_select() sees it at the start of its next
        // round and calls jump() before it draws or reads a key.
        case '\t': {
            std::string name = g_settings.ucbmail_mbox;
            if (line_edit(k_edit_folder_name, "フォルダ名を入力して下さい:", "Input folder name:",
                          name))
                g_app.jump_target = name;
            run.top = -1;
            return -1;
        }
        case '?':
            show_help(k_help_japanese, k_help_english, k_help_folder_select);
            run.top = -1;
            return -1;
        case 'C':
            create_folder(run);
            return -1;
        case ' ':
        case 'i':
            return empty ? -1 : open_folder(run, run.cursor);
        case 'I':
            if (empty)
                return -1;
            // Leaves with the target set: mail_entry() takes 1 with a target as a request to enter
            // the mode again, where jump() opens the folder. With no such folder named, the one
            // under the cursor is opened.
            if (!g_settings.auto_inc_folder.empty()) {
                g_app.jump_target = g_settings.auto_inc_folder;
                return 1;
            }
            return open_folder(run, run.cursor);
        case '/':
        case '\\':
            if (!empty)
                (void)folder_search(key == '\\', folder_total(), run.cursor);
            return -1;
        case k_backspace_key:
        case k_delete_key:
            if (!empty)
                delete_folder(run);
            return -1;
        case 'o':
        case 'q':
        case '\r':
        case '\n':
            return 0;
        case 'Q':
            // Without a target, the 1 returned here ends the loop in mail_entry() and goes on to
            // its caller. One left set would bring the user straight back.
            g_app.jump_target.clear();
            return 1;
        default:
            return -1;
    }
}

}  // namespace

// Runs the mode until a command or an opened folder leaves it: 0 goes back, 1 leaves further or,
// with a jump target set, asks to be entered again. The folder list has to be loaded before the
// call.
int folder_select() {
    folder_run run;
    for (;;) {
        // A waiting target is served before anything is drawn, so a jump does not flash the list
        // first. The loop tests again afterwards because the opened folder may have left a new
        // target.
        if (!g_app.jump_target.empty()) {
            const int left = jump(run);
            if (left >= 0)
                return left;
            continue;
        }
        redisplay(run);
        place_cursor(run);
        const int key = read_key(k_keys_folder_select);
        const int left = dispatch(run, key);
        if (left >= 0)
            return left;
    }
}

// Chooses by what ucbmail_mbox is: a directory gives the folder list, any other path is opened as
// one mail box. With asked false, a mail box that does not exist is passed over and the result is
// 0.
int mail_entry(bool asked) {
    show_progress_lang("検索中です。", "Searching.");
    // Both modes overwrite the group name, so the caller's is put back at the end on every path.
    const std::string saved = g_app.current_group_name;
    int result = 0;
    if (is_directory(g_settings.ucbmail_mbox)) {
        g_app.current_group_name.clear();
        folder_list_load();
        do {
            if (g_settings.auto_inc_mode && !g_settings.auto_inc_folder.empty() &&
                g_app.jump_target.empty() && new_mail_check_now() == 1)
                g_app.jump_target = g_settings.auto_inc_folder;
            result = folder_select();
        } while (result == 1 && !g_app.jump_target.empty());
    } else if (!asked && ::access(g_settings.ucbmail_mbox.c_str(), F_OK) != 0 && errno == ENOENT) {
        g_folders.folders.clear();
    } else {
        // No folder list belongs to a single mail box, so entries from an earlier directory are
        // dropped.
        g_folders.folders.clear();
        g_folders.current_file = g_settings.ucbmail_mbox;
        g_app.current_group_name = g_settings.ucbmail_mbox;
        result = mail_article_select(g_settings.auto_inc_mode);
        // There are no folders to jump to here; a target left set would act on the next folder
        // list instead.
        g_app.jump_target.clear();
    }
    g_app.current_group_name = saved;
    return result;
}

}  // namespace qavel
