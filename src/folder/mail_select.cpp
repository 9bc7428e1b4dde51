// The mail article select mode: the messages of one folder file, read, marked, removed,
// refiled and answered, with new mail taken in.
#include "folder/mail_select.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_list.h"
#include "article/article_output.h"
#include "article/article_search.h"
#include "article/article_select.h"
#include "article/article_select_links.h"
#include "compose/jnames.h"
#include "compose/mail_send.h"
#include "folder/ucbmail_folder.h"
#include "kanji/kanji.h"
#include "net/pop3.h"
#include "pager/pager.h"
#include "screen/confirm.h"
#include "screen/help.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/list_bar.h"
#include "screen/message.h"
#include "screen/search_prompt.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// clang-format off
const char* const k_help_english[] = {
    "UCB-MAIL ARTICLE SELECT MODE",
    "\n  [READ]",
    "\tSPACE, i or .",
    "\t             read article.",
    "\tv or V       read article with all header.",
    "\t             ('V' decode MIME header.)",
    "\tp            read previous unread article.",
    "\tn            read next unread article.",
    "\tP            read previous article.",
    "\tN            read next article.",
    "\n  [MOVE]",
    "\tk or ^P      previous article.",
    "\tj or ^N      next article.",
    "\t{            previous delete mark article.",
    "\t}            next delete mark article.",
    "\t^U or ^B     previous page article.",
    "\t^D, ^F or ^V next page article.",
    "\t<            top article.",
    "\t>            last article.",
    "\tTAB          jump to specified article.",
    "\t             (Please input article number.)",
    "\to, q or return",
    "\t             exit from article select mode.",
    "\n  [MARK]",
    "\tD            mark as delete and move to previous.",
    "\td            mark as delete and move to next.",
    "\tU            clear delete mark and move to previous.",
    "\tu            clear delete mark and move to next.",
    "\tY            mark as read and move to previous.",
    "\ty            mark as read and move to next.",
    "\tZ            clear read mark and move to previous.",
    "\tz            clear read mark and move to next.",
    "\tM            toggle multi mark and move to next.",
    "\tC            clear all saved mark and move to next.",
    "\tc            mark all articles.",
    "\t             (Please select y:read n:abort or d:delete mark.)",
    "\n  [SEND]",
    "\tm            mail.",
    "\tr            reply.",
    "\tR            reply with original article.",
    "\t= or f       forward.",
    "\t~            relay.",
    "\n  [SAVE]",
    "\ts            save article.",
    "\t             (Please input file name.If file exists, please select",
    "\t              y:append n:abort or o:overwrite.)",
    "\n  [INCLUDE]",
    "\tI            include new mail.",
    "\tL            include UCB-mail format article file.",
    "\t             (Please input file name.)",
    "\n  [DELETE/REORDER]",
    "\tDEL or BS    remove delete marked article.",
    "\t             (Please make sure y/n.)",
    "\t^            refile delete marked article.",
    "\t             (Please input folder name.)",
    "\n  [DISPLAY]",
    "\tl            toggle print read/delete article.",
    "\tt            toggle thread mode.",
    "\tT            change sort rule.",
    "\x01",
    nullptr,
};
// Both tables are plain text ending in nullptr and nothing ties them to the key handling, so a key
// changed in dispatch() or run_command() has to be changed here in each language.
const char* const k_help_japanese[] = {
    "UCB-MAIL 記事選択モード",
    "\n  [参照]",
    "\tSPACE, i または .",
    "\t                記事を参照します。",
    "\tv または V      全ヘッダ付きで記事を参照します。",
    "\t                ('V' は MIME ヘッダをデコードします)",
    "\tp               前の未読記事を参照します。",
    "\tn               次の未読記事を参照します。",
    "\tP               前の記事を参照します。",
    "\tN               次の記事を参照します。",
    "\n  [移動]",
    "\tk または ^P     前の記事に移動します。",
    "\tj または ^N     次の記事に移動します。",
    "\t{               前の削除マーク記事に移動します。",
    "\t}               次の削除マーク記事に移動します。",
    "\t^U または ^B    前画面の記事に移動します。",
    "\t^D, ^F または ^V",
    "\t                次画面の記事に移動します。",
    "\t<               先頭の記事に移動します。",
    "\t>               最後の記事に移動します。",
    "\tTAB             指定の記事にジャンプします。",
    "\t                (記事番号を入力して下さい)",
    "\to, q または RETURN",
    "\t                記事選択モードから抜けます。",
    "\n  [マーク]",
    "\tD               削除マークを付けて前の記事に移動します。",
    "\td               削除マークを付けて次の記事に移動します。",
    "\tU               削除マークを消して前の記事に移動します。",
    "\tu               削除マークを消して次の記事に移動します。",
    "\tY               既読にして前の記事に移動します。",
    "\ty               既読にして次の記事に移動します。",
    "\tZ               未読にして前の記事に移動します。",
    "\tz               未読にして次の記事に移動します。",
    "\tM               マルチマークを切替えて次の記事に移動します。",
    "\tC               全てのマークを消して次の記事に移動します。",
    "\tc               全記事にマークを付けます。",
    "\t                (y:既読 n:中止 d:削除マーク のいずれかを選んで下さい)",
    "\n  [送信]",
    "\tm               メールを送信します。",
    "\tr               返信します。",
    "\tR               引用付きで返信します。",
    "\t= または f      転送します。",
    "\t~               回送します。",
    "\n  [保存]",
    "\ts               記事を保存します。",
    "\t                (ファイル名を入力して下さい。ファイルが存在する場合は",
    "\t                 y:追加 n:中止 o:上書き のいずれかを選んで下さい)",
    "\n  [取り込み]",
    "\tI               新着メールを取り込みます。",
    "\tL               UCB-mail 形式のファイルを取り込みます。",
    "\t                (ファイル名を入力して下さい)",
    "\n  [削除/整理]",
    "\tDEL または BS   削除マークの付いた記事を削除します。",
    "\t                (y/n で確認を求めてきます)",
    "\t^               削除マークの付いた記事を移動します。",
    "\t                (フォルダ名を入力して下さい)",
    "\n  [表示]",
    "\tl               既読/削除記事の表示を切替えます。",
    "\tt               スレッドモードを切替えます。",
    "\tT               ソート方法を変更します。",
    "\x01",
    nullptr,
};
// clang-format on

constexpr int ctrl(char c) { return c & 0x1f; }
// A folder's name in a question: enough of it to know the folder, and the answer keys fit.
constexpr int k_question_name_columns = 40;
// DEL and BS run the same command, since terminals differ in which of the two codes their erase
// key sends.
constexpr int k_delete_key = 0x7f;
constexpr int k_backspace_key = 0x08;

// State of one visit to the mode. cursor and top are indexes into g_articles.entries, not message
// numbers, so they must be put right whenever the list is loaded again.
struct mail_run {
    int folder = -1;  // index in the folder table, -1 for a single mail box
    int cursor = 0;
    int top = -1;  // -1: draw everything again
    list_bar bar;
};

// The mark-column drawer is a plain function without a run argument, so it finds the visit in
// progress here. Null while the mode is not running.
mail_run* g_current = nullptr;

// Never less than 1, so a very small window still has a page: 24 rows with 4 reserved give 20,
// while 3 rows with 4 reserved would give -1 and are raised to 1.
int page_size() { return std::max(1, g_screen.screen_rows - g_screen.list_reserved_rows); }
// An empty list gives 0, not -1, which keeps the cursor non-negative. Index 0 is therefore no
// proof that an entry exists; article_count() has to be asked first.
int last_index() { return std::max(0, article_count() - 1); }
// No bounds check: the caller makes sure that index is below article_count().
article_entry& entry_at(int index) { return g_articles.entries[static_cast<size_t>(index)]; }
// The range test comes before the cast because a key code above 7 bits would otherwise be cut to a
// letter: 0x16e would become 0x6e, which is 'n'.
bool is_one_of(int key, std::string_view keys) {
    return key > 0 && key < 0x80 && keys.find(static_cast<char>(key)) != std::string_view::npos;
}

// Format 2 at five columns yields just the marks, and the cut keeps a longer row from spilling
// over the rest of the line.
std::string mark_column(const article_entry& e) {
    // The row of the list starts with it; the article list draws the same columns.
    return article_select_row(e, 2, 5).substr(0, 5);
}

// Screen row of an entry. With the list starting at row 3 and top at 40, entry 45 is on row 8.
// Only meaningful while top is not -1.
int row_of(const mail_run& run, int index) { return g_screen.list_top_row + index - run.top; }
// With top at -1 no entry counts as being on the page, so single-row drawing is skipped until
// redisplay() has drawn the whole page.
bool on_page(const mail_run& run, int index) {
    return run.top >= 0 && index >= run.top && index < run.top + page_size();
}

// Rewrites only the mark columns of one row, so that setting a mark does not cost a redraw of the
// page.
void draw_mark(const mail_run& run, int index) {
    // Being on the page is not enough: with 20 rows and 5 articles, index 7 lies within the page
    // but has no entry.
    if (!on_page(run, index) || index >= article_count())
        return;
    terminal_move(0, row_of(run, index));
    terminal_write(mark_column(entry_at(index)));
}

// Has the signature the article list expects of a drawer. The first argument is ignored because
// the row is worked out from the run's own top.
void draw_mark_for_list(int, int index) {
    if (g_current)
        draw_mark(*g_current, index);
}

// Marks written back to the folder file (read states only; removal has its own keys).
void write_back() { (void)folder_update(false, nullptr); }

// Draws one whole row, highlighted or not. redisplay() uses it for the page and the list bar calls
// it back when the cursor moves.
void draw_entry(const mail_run& run, int index, bool current) {
    if (!on_page(run, index) || index >= article_count())
        return;
    const std::string row =
        article_select_row(entry_at(index), g_settings.article_format, g_screen.screen_columns);
    list_row_write(row_of(run, index), row, current);
}

// Draws the page only if the cursor has left it or top was set to -1. A command that changes marks
// must therefore either draw them itself or set top to -1.
void redisplay(mail_run& run) {
    // Removing messages or hiding them with the mask may have left the list shorter than the
    // cursor's old index.
    if (run.cursor > last_index())
        run.cursor = last_index();
    std::string field;
    const int top = position_field(run.top, run.cursor, article_count(),
                                   g_settings.mail_thread_mode, field);
    // The cursor is still on the page already drawn, so place_cursor() only has to move the bar.
    if (top == run.top && run.top >= 0)
        return;
    run.top = top;
    // Wide mode gives up the title line. The attribute set here stays on for the mail box line and
    // is taken back right after it.
    if (g_settings.wide_mode) {
        terminal_clear_screen();
        terminal_home();
        terminal_set_attribute(7);
    } else {
        draw_title_line();
    }
    // The name is shortened and padded by screen columns before it is printed, because the width
    // in the format counts bytes and Japanese names would upset the position field after it.
    std::string name = mail_box_name(g_folders.current_file, g_settings.ucbmail_mbox);
    jnames_display_name(k_jnames_folder_domain, name, 42);
    std::string padded;
    euc_copy_columns_padded(padded, name, 42);
    print_full_line(text_lang("メールボックス:%-42.42s       位置:%s",
                              "Mail box:%-42.42s         Position:%s"),
                    padded.c_str(), field.c_str());
    if (g_settings.wide_mode)
        terminal_set_attribute(0);
    article_select_draw_column_header();
    // The second condition ends a last page that is only partly filled.
    for (int i = 0; i < page_size() && run.top + i < article_count(); ++i) {
        draw_entry(run, run.top + i, false);
    }
    // All rows have just been drawn without highlight, so the bar must not rely on the row it
    // marked before; place_cursor() puts it up afresh.
    run.bar.forget();
    show_guide_lang("?:ヘルプ j,^N:次行 k,^P:前行 SPACE,i,.:参照 o,q:復帰 Q:終了",
                    "?:help j,^N:next k,^P:previous SPACE,i,.:read o,q:return Q:exit");
}

// Must follow redisplay(), which makes run.top valid for row_of(). An empty list has no row to
// highlight, but the terminal cursor is still placed.
void place_cursor(mail_run& run) {
    if (article_count() > 0)
        run.bar.place(run.cursor, [&run](int i, bool current) { draw_entry(run, i, current); });
    terminal_move(g_settings.article_format == 0 ? 11 : 6, row_of(run, run.cursor));
    // The output is pushed out here because the main loop waits for a key next.
    terminal_flush();
}

// Loads the folder again and keeps the cursor at the same index (or the given one).
bool reload(mail_run& run, int cursor) {
    // Drawn again whatever came of it: a sort question answered with nothing leaves the list
    // unsorted, a failure leaves it empty, and either way the question or the old rows are
    // still on the screen.
    const bool loaded = folder_load() == 0;
    // The list may have shrunk or be empty. Clamping lets callers pass an index that may be one
    // past the end, as include() does.
    run.cursor = std::clamp(cursor, 0, last_index());
    run.top = -1;
    return loaded;
}

// Shows the message at the cursor, then turns the key that ended the pager into a mark and a
// follow-up key for command_chain(). For example 'd' in the pager marks the message read and
// deleted and leaves 'n', which goes on to the next unread message.
void read_message(mail_run& run, int start_key, int header_mode) {
    const int index = run.cursor;
    // Emptied first, so that a key found after the view was left by this view and not by an
    // earlier one.
    pager_set_pending_key(0);
    const int shown = folder_message_view(entry_at(index).number, header_mode);
    int pending = 0;
    // A message that could not be shown keeps its marks and leaves no follow-up key.
    if (shown == 0) {
        pending = pager_pending_key();
        switch (pending) {
            case 'd':
            case 'D':
                // A deleted message is marked read as well, so it no longer counts among the
                // unread ones.
                folder_flag_set(index, k_article_read | k_article_delete);
                pending = pending == 'd' ? 'n' : 'p';
                break;
            case 'y':
            case 'Y':
                folder_flag_set(index, k_article_read);
                pending = pending == 'y' ? 'n' : 'p';
                break;
            case 'u':
            case 'U':
                folder_flag_set(index, k_article_read);
                folder_flag_clear(index, k_article_delete);
                pending = pending == 'u' ? 'n' : 'p';
                break;
            case 'z':
            case 'Z':
                folder_flag_clear(index, k_article_read);
                pending = pending == 'z' ? 'n' : 'p';
                break;
            // Any other way out of the pager also counts as having read the message. The key is
            // passed on as it is, and filter_pending() decides whether it means anything here.
            default:
                folder_flag_set(index, k_article_read);
                break;
        }
    }
    if (g_settings.pager_mode) {
        // An external pager leaves no key: move as the key that started the reading asks.
        switch (start_key) {
            case 'P':
                run.cursor = previous_index(run.cursor);
                break;
            case 'N':
                run.cursor = next_index(run.cursor);
                break;
            case ' ':
            case 'n':
                run.cursor = next_unread_index(run.cursor);
                break;
            case 'p':
                run.cursor = previous_unread_index(run.cursor);
                break;
            default:
                break;
        }
    }
    // In the list SPACE reads the message at the cursor, so passing it on unchanged would show the
    // same message again; 'n' moves on first.
    if (pending == ' ')
        pending = 'n';
    g_articles.pending_key = pending;
    // The view has covered the list, so the next redisplay() has to draw everything.
    run.top = -1;
}

// Asked before any question is put, so the remove and refile keys do nothing when no message is
// marked.
bool any_delete_marked() {
    return std::any_of(g_articles.entries.begin(), g_articles.entries.end(),
                       [](const article_entry& e) { return e.has(k_article_delete); });
}

// Looks for an exact name. With a single mail box the table is empty and the answer is -1, which
// is what mail_run::folder then holds.
int find_folder(const std::string& name) {
    for (size_t i = 0; i < g_folders.folders.size(); ++i) {
        if (g_folders.folders[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

// The folder the user is offered after (direction +1) or before (-1) this one.
int unread_folder(int from, int direction) {
    // Starts beside the current folder, which is thus never offered, and does not wrap round: from
    // 3 with direction -1 it tries 2, 1 and 0 and gives up.
    for (int i = from + direction; i >= 0 && i < static_cast<int>(g_folders.folders.size());
         i += direction) {
        if (g_folders.folders[static_cast<size_t>(i)].unread >= 1)
            return i;
    }
    return -1;
}

// The question at the end of the folder. -1 stay, otherwise the mode's result.
int offer_folder(mail_run& run, int direction) {
    // A single mail box has no neighbours to offer.
    if (run.folder < 0)
        return -1;
    const int f = unread_folder(run.folder, direction);
    if (f < 0)
        return -1;
    // Kept apart from the text shown, which jnames_display_name() changes for display; jump_target
    // needs the real folder name.
    const std::string name = g_folders.folders[static_cast<size_t>(f)].name;
    std::string shown = name;
    jnames_display_name(k_jnames_folder_domain, shown, k_question_name_columns);
    const int answer =
        direction > 0
            ? confirm(k_confirm_quit, "次の未読フォルダ(%s)を参照しますか?",
                      "Read next unread folder(%s)?", shown.c_str())
            : confirm(k_confirm_quit, "前の未読フォルダ(%s)を参照しますか?",
                      "Read previous unread folder(%s)?", shown.c_str());
    if (answer == k_answer_yes) {
        // The next folder will replace the article list, so the read marks are written while they
        // are still there.
        write_back();
        g_articles.pending_key = 0;
        // Together with the result 1 this means opening that folder, not quitting the program.
        g_app.jump_target = name;
        return 1;
    }
    // The third answer leaves the folder without choosing another: back to the folder list.
    if (answer == k_answer_third) {
        write_back();
        return 0;
    }
    // The question was written over the screen, so the page is drawn again.
    run.top = -1;
    return -1;
}

void jump_to_number(mail_run& run) {
    // Set before the prompt, because the prompt spoils the screen even if the user gives no
    // number.
    run.top = -1;
    list_jump_to_number(run.cursor, k_edit_plain);
}

// Removes the marked messages for good, in contrast to refile_marked(), which gives the same
// update a target. The cursor keeps its index afterwards: if messages 5 and 6 go while it stands
// on 5, it ends up on the former 7.
void remove_marked(mail_run& run) {
    if (!any_delete_marked())
        return;
    if (confirm(k_confirm_strict, "マークされた記事を全て削除してよろしいですか?",
                "Delete all marked articles.Are you sure?") != k_answer_yes) {
        run.top = -1;
        return;
    }
    (void)folder_update(true, nullptr);
    (void)reload(run, run.cursor);
}

// Moves the delete-marked messages to another folder. The target is settled and, where needed,
// created before anything is moved, so every early return leaves the marked messages where they
// are.
void refile_marked(mail_run& run) {
    if (!any_delete_marked())
        return;
    std::string name = g_settings.ucbmail_mbox;
    if (!line_edit(k_edit_folder_name, "移動先フォルダ名を入力して下さい:",
                   "Input destination folder name:", name)) {
        run.top = -1;
        return;
    }
    run.top = -1;
    // With folders, a name of the folder directory; with a single mail box, a file beside it.
    std::string target;
    if (!g_folders.folders.empty()) {
        target = folder_path_of(name);
        // A name not in the table is a new folder, created only after the user agrees.
        if (find_folder(name) < 0) {
            if (confirm(k_confirm_strict, "フォルダ(%s)を新規作成しますか?",
                        "Create folder(%s).Are you sure?", name.c_str()) != k_answer_yes)
                return;
            if (folder_create(name) != 0)
                return;
        }
    } else {
        const std::string& box = g_folders.current_file;
        const size_t slash = box.rfind('/');
        // A name without a leading slash is taken relative to the directory of the current box:
        // with /m/box, "old" becomes /m/old, while /tmp/old stays as typed. If the box itself has
        // no slash, the name is used unchanged.
        target = name[0] == '/' || slash == std::string::npos ? name
                                                               : box.substr(0, slash + 1) + name;
        if (::access(target.c_str(), F_OK) != 0) {
            if (confirm(k_confirm_strict, "フォルダ(%s)を新規作成しますか?",
                        "Create folder(%s).Are you sure?", name.c_str()) != k_answer_yes)
                return;
            if (folder_create_path(target) != 0)
                return;
        }
    }
    // The same file under another spelling ("./box", a link) is the same folder too.
    if (target == g_folders.current_file ||
        folder_real_path(target) == folder_real_path(g_folders.current_file)) {
        // No message has been moved yet, so the delete marks are still set and the user can try
        // again with another name.
        terminal_bell();
        show_message_lang("移動元と移動先が同じフォルダです。",
                          "Source and destination folders are identical.");
        // Leaves the message readable before the redraw wipes it.
        pause_seconds(3);
        return;
    }
    // Read states are written in a first pass; the second pass takes the marked messages out and
    // hands them to the target.
    write_back();
    (void)folder_update(true, &target);
    if (!g_folders.folders.empty()) {
        folder_list_load();
        // Loading the table again may shift its entries, for instance when a folder was just
        // created, so the index is looked up by name. A stale one would make offer_folder() start
        // from the wrong folder.
        run.folder = find_folder(g_app.current_group_name);
    }
    (void)reload(run, run.cursor);
}

// I and L: new mail from the server, or the messages of a UCB-mail file. -1 goes on,
// 1 leaves the mode (the folder select mode takes the mail in).
int include(mail_run& run, bool from_server) {
    std::string file;
    if (!from_server) {
        if (!line_edit(k_edit_file_name, "ファイル名を入力して下さい:", "Input file name:", file)) {
            run.top = -1;
            return -1;
        }
    }
    // The list is built anew by the reload below, so marks not yet written to the file would be
    // lost.
    write_back();
    // With a folder to take new mail into, the check decides: that folder is opened (and the
    // mail taken in there) when mail is waiting; without a check the mail comes in here.
    if (from_server && g_settings.auto_inc_mode && !g_settings.auto_inc_folder.empty() &&
        !g_folders.folders.empty()) {
        const int check = new_mail_check_now();
        // Mail is waiting: the mode is left with the target folder set, and the mail is taken in
        // there. Any result other than 1 or 0 falls through and fetches into the current folder.
        if (check == 1) {
            g_app.jump_target = g_settings.auto_inc_folder;
            return 1;
        }
        // Nothing is waiting, so the folder need not be touched or loaded again.
        if (check == 0) {
            run.top = -1;
            return -1;
        }
    }
    // The old count is the index of the first message added at the end: with 10 messages before
    // and 2 more after, the cursor goes to index 10. If none came in, reload() clamps it to 9.
    const int old_count = article_count();
    (void)mail_incorporate(g_folders.current_file, from_server ? nullptr : &file, from_server);
    (void)reload(run, old_count);
    return -1;
}

// A composer on the message at the cursor, or (marked) on the multi-marked messages, which
// are marked read once the composer has sent its mail. The folder's name picks the signature.
int compose_from(mail_run& run, const char* tag, bool marked,
                 const std::function<int(const std::string&)>& composer) {
    // The composer works on a temporary copy, which is removed on every path out of this function,
    // so a composer must be done with the file when it returns.
    const std::string file = make_temp_name(tag);
    const int extracted =
        marked ? extract_marked_articles(run.cursor, file, folder_message_extract)
               : folder_message_extract(entry_at(run.cursor).number, file);
    // Extraction failed: the composer is not started, and the result 1 is not mistaken for mail
    // sent.
    if (extracted != 0) {
        temp_file_remove(file);
        return 1;
    }
    const int composed = composer(file);
    temp_file_remove(file);
    // Only a sent mail marks messages read. A plain reply comes with marked false and leaves the
    // read state alone.
    if (composed == 0 && marked) {
        apply_to_marked(article_count(), -1, run.cursor, 1,
                        [](int, int index, int) { folder_flag_set(index, k_article_read); });
    }
    return composed;
}

// Upper-case mark keys move back and lower-case ones forward. The mark is drawn before the move,
// while the cursor still names the changed entry.
void set_and_move(mail_run& run, uint16_t bits, bool set, bool forward) {
    if (set)
        folder_flag_set(run.cursor, bits);
    else
        folder_flag_clear(run.cursor, bits);
    draw_mark(run, run.cursor);
    run.cursor = forward ? next_index(run.cursor) : previous_index(run.cursor);
}

// s, | and @: the messages handled are marked read.
void output_messages(mail_run& run, int key) {
    std::string name = mail_box_name(g_folders.current_file, g_settings.ucbmail_mbox);
    // Keeps only the last part of the path as the name: "work/box" becomes "box". Without a slash,
    // rfind() gives npos, npos + 1 wraps to 0 and nothing is erased.
    name.erase(0, name.rfind('/') + 1);
    const int done = key == 's'   ? save_articles(run.cursor, folder_message_extract, name)
                     : key == '|' ? pipe_articles(run.cursor, folder_message_extract)
                                  : print_articles(run.cursor, folder_message_extract);
    // An output that did not succeed leaves the read marks unchanged.
    if (done == 0) {
        apply_to_marked(article_count(), -1, run.cursor, 1,
                        [](int, int index, int) { folder_flag_set(index, k_article_read); });
    }
    run.top = -1;
}

// Folder moves and commands of the chain. -1 goes on with the mode; 0 or 1 leaves it.
int run_command(mail_run& run, int key) {
    // These keys move first and then fall into the switch, which reads the message they arrived
    // at. At the end of the list, or in an empty one, they offer a neighbouring folder instead.
    if (is_one_of(key, "nNpP")) {
        const bool forward = key == 'n' || key == 'N';
        bool at_end = article_count() == 0;
        int candidate = run.cursor;
        if (!at_end) {
            if (key == 'n' || key == 'p') {
                candidate = forward ? next_unread_index(run.cursor)
                                    : previous_unread_index(run.cursor);
                // A read message at the very edge means that nothing unread is left that way. If
                // all 10 messages are read, 'n' arrives at index 9 and the next folder is offered;
                // if 9 is unread, it is read first.
                at_end = entry_at(candidate).has(k_article_read) &&
                         candidate == (forward ? last_index() : 0);
            } else {
                candidate = forward ? next_index(run.cursor) : previous_index(run.cursor);
                // 'N' and 'P' ignore the read state, so the end is reached when the cursor cannot
                // move any further.
                at_end = candidate == run.cursor;
            }
        }
        if (at_end)
            return offer_folder(run, forward ? 1 : -1);
        run.cursor = candidate;
    }
    // The commands below use the entry at the cursor without checking, so an empty list must not
    // get past here.
    if (article_count() == 0) {
        // SPACE in an empty folder becomes 'n', which command_chain() runs next; that finds the
        // end at once and offers the next unread folder.
        if (key == ' ')
            g_articles.pending_key = 'n';
        return -1;
    }
    switch (key) {
        case ' ':
        case 'i':
        case '.':
        case 'N':
        case 'P':
        case 'n':
        case 'p':
            read_message(run, key, 1);
            break;
        case 'v':
            // The ' ' is not the key typed but the start key for read_message(): with an external
            // pager the cursor then goes on to the next unread message, as after SPACE.
            read_message(run, ' ', 0);
            break;
        case 'V':
            read_message(run, ' ', 2);
            break;
        case '\t':
            jump_to_number(run);
            break;
        case 'D':
        case 'd':
            set_and_move(run, k_article_delete, true, key == 'd');
            break;
        case 'U':
        case 'u':
            set_and_move(run, k_article_delete, false, key == 'u');
            break;
        case 'Y':
        case 'y':
            set_and_move(run, k_article_read, true, key == 'y');
            break;
        case 'Z':
        case 'z':
            set_and_move(run, k_article_read, false, key == 'z');
            break;
        case 'C':
            // The multi mark is not among these bits. It is only ever toggled, so it is tested
            // first; toggling blindly would set it on an unmarked message.
            folder_flag_clear(run.cursor, k_article_read | k_article_delete |
                                              k_article_reserved_2 | k_article_reserved_4);
            if (entry_at(run.cursor).has(k_article_multi))
                toggle_multi_mark(run.top, run.cursor);
            draw_mark(run, run.cursor);
            run.cursor = next_index(run.cursor);
            break;
        case 'M':
            toggle_multi_mark(run.top, run.cursor);
            run.cursor = next_index(run.cursor);
            break;
        case 'c': {
            const int answer = confirm(k_confirm_delete, "全記事をマークしてよろしいですか?",
                                       "Mark all articles.Are you sure?");
            // Yes marks everything read, the third answer marks everything deleted, and no changes
            // nothing. The page is redrawn in each case because of the question.
            if (answer == k_answer_yes || answer == k_answer_third) {
                for (int i = 0; i < article_count(); ++i)
                    folder_flag_set(i, answer == k_answer_yes ? k_article_read : k_article_delete);
            }
            run.top = -1;
            break;
        }
        case k_backspace_key:
        case k_delete_key:
            remove_marked(run);
            break;
        case '^':
            refile_marked(run);
            break;
        case '/':
        case '\\':
            (void)search_summaries(key == '/' ? k_search_forward : k_search_backward,
                                   article_count(), run.cursor, nullptr);
            break;
        // Unlike the two keys above, which search the summaries, these search the message texts
        // and so need a way to extract each message.
        case '(':
        case ')':
            (void)search_texts(key == '(' ? k_search_forward : k_search_backward,
                               article_count(), run.cursor, folder_message_extract);
            break;
        case 's':
        case '|':
        case '@':
            output_messages(run, key);
            break;
        case 'r':
        case 'R': {
            // 'R' quotes, works on the multi-marked messages and marks them read; 'r' answers only
            // the message at the cursor.
            const bool quote = key == 'R';
            (void)compose_from(run, "UR", quote, [quote](const std::string& file) {
                return mail_reply(file, quote, g_app.current_group_name);
            });
            run.top = -1;
            break;
        }
        case '=':
        case 'f':
            (void)compose_from(run, "UT", true, [](const std::string& file) {
                return mail_forward(file, g_app.current_group_name);
            });
            run.top = -1;
            break;
        case '~':
            (void)compose_from(run, "UL", true, [](const std::string& file) {
                return mail_relay(file, g_app.current_group_name);
            });
            run.top = -1;
            break;
        default:
            break;
    }
    return -1;
}

// Keys a command may leave pending for the next round of the chain.
int filter_pending(mail_run& run, int key) {
    if (is_one_of(key, " NPRVnprsv"))
        return key;
    if (is_one_of(key, "=f~")) {
        draw_title_line();
        run.top = -1;
        return key;
    }
    return 0;
}

// Runs a key and whatever follow-up keys it leaves, without returning to the main loop. SPACE may
// leave 'n', whose reading may leave 'n' again, so a folder can be read through in one call. Ends
// when no key is pending or a command leaves the mode.
int command_chain(mail_run& run, int key) {
    g_articles.pending_key = key;
    while (g_articles.pending_key != 0) {
        const int next = g_articles.pending_key;
        // Cleared before the command runs; otherwise a command that leaves no key would be run
        // again without end.
        g_articles.pending_key = 0;
        const int left = run_command(run, next);
        if (left >= 0)
            return left;
        g_articles.pending_key = filter_pending(run, g_articles.pending_key);
    }
    return -1;
}

// T, t and l: the marks go back first, then the list is read again in the new order.
void resort(mail_run& run) {
    write_back();
    // The message number is kept instead of the index, because the new order or mask may place the
    // message elsewhere. An empty list has no entry to ask and uses 0.
    const int remembered = article_count() > 0 ? entry_at(run.cursor).number : 0;
    // The result is not examined: a sort question answered with nothing leaves the list
    // unsorted, to be drawn again like any other.
    (void)folder_load();
    run.cursor = index_after_rebuild(remembered);
    run.top = -1;
}

// Tries cursor movement first, then the keys that concern the whole list, and gives the rest to
// command_chain(). -1 stays in the mode; 0 or 1 becomes the mode's result.
int dispatch(mail_run& run, int key) {
    const int moved = list_move(key, run.cursor, page_size());
    if (moved >= 0) {
        run.cursor = moved;
        return -1;
    }
    switch (key) {
        // Control codes are the letter's low five bits: 'L' is 0x4c, which gives 0x0c, so this
        // does not clash with the plain 'L' further down.
        case ctrl('L'):
            terminal_mode(terminal_request::raw_again);
            run.top = -1;
            return -1;
        case '{': {
            // Stops at index 0 even if that message is unmarked, so without an earlier mark the
            // cursor goes to the top. From 0, or in an empty list, i is -1, the loop never looks
            // at an entry and max() restores 0.
            int i = run.cursor - 1;
            while (i > 0 && !entry_at(i).has(k_article_delete))
                --i;
            run.cursor = std::max(0, i);
            return -1;
        }
        case '}': {
            // The mirror image: without a later mark the cursor goes to the last message. In an
            // empty list i is 1 and last_index() 0, so no entry is touched and min() gives 0.
            int i = run.cursor + 1;
            while (i < last_index() && !entry_at(i).has(k_article_delete))
                ++i;
            run.cursor = std::min(last_index(), i);
            return -1;
        }
        case '?':
            show_help(k_help_japanese, k_help_english, k_help_mail_select);
            run.top = -1;
            return -1;
        case 'I':
            return include(run, true);
        case 'L':
            return include(run, false);
        case 'T':
            // Steps through the rules 0, 1 and 2 and back to 0. Thread mode is switched on along
            // with it, whatever it was before.
            g_settings.sort_rule = (g_settings.sort_rule + 1) % 3;
            g_settings.mail_thread_mode = true;
            resort(run);
            return -1;
        case 't':
            g_settings.mail_thread_mode = !g_settings.mail_thread_mode;
            resort(run);
            return -1;
        case 'l':
            g_settings.mail_article_mask = !g_settings.mail_article_mask;
            resort(run);
            return -1;
        case 'o':
        case 'q':
        case '\r':
        case '\n':
            write_back();
            return 0;
        case 'Q':
            write_back();
            // A result of 1 with a jump target means opening a folder, so the target must be empty
            // for this to quit.
            g_app.jump_target.clear();
            return 1;
        case k_key_escape:
        case '[':
            return -1;
        default:
            return command_chain(run, key);
    }
}

// Keeps the mark-column drawer pointed at this run while it lasts.
class current_run {
  public:
    // Remembers the run that was active before, so that a visit started inside another one hands
    // the drawer back correctly.
    explicit current_run(mail_run& run) : previous_(g_current) {
        g_current = &run;
        article_set_mark_column_drawer(draw_mark_for_list);
    }
    ~current_run() {
        g_current = previous_;
        // The drawer is taken down only when the outermost visit ends; an outer run still needs
        // it.
        if (!g_current)
            article_set_mark_column_drawer(nullptr);
    }
    // A copy would restore the previous run a second time, and too early.
    current_run(const current_run&) = delete;
    current_run& operator=(const current_run&) = delete;

  private:
    mail_run* previous_;
};

}  // namespace

// Shortens a path to its name below the directory: with /m/Mail, /m/Mail/work/a becomes work/a.
// /m/Mailbox is returned whole, because the character after the matching part is not a slash.
std::string mail_box_name(const std::string& path, const std::string& directory) {
    // Also guarantees that the character looked at after the directory part exists.
    if (path.size() <= directory.size())
        return path;
    if (path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/')
        return path.substr(directory.size() + 1);
    return path;
}

int mail_article_select(bool include_mail) {
    // Removes a target left by an earlier run, which would turn a later result of 1 into a jump.
    g_app.jump_target.clear();
    mail_run run;
    run.folder = find_folder(g_app.current_group_name);
    // Not being in the table is normal only for a single mail box, when the table is empty.
    if (run.folder < 0 && !g_folders.folders.empty()) {
        print_error("Unexpected folder selected.");
        return 0;
    }
    show_progress_lang("検索中です。", "Searching.");
    if (include_mail && new_mail_check_now() == 1)
        (void)mail_incorporate(g_folders.current_file, nullptr, true);
    // A mail box not made yet (a new user's ~/mbox) opens empty, so that new mail can be
    // taken in: that creates it.
    if (folder_load() != 0 &&
        !(::access(g_folders.current_file.c_str(), F_OK) != 0 && errno == ENOENT))
        return 0;
    // Past this point the list is either loaded or that of a box still to be created. The search
    // for an unread message begins at the top.
    run.cursor = next_unread_index(0);
    // Set up only after the early returns and kept until the function ends, so the drawer never
    // points at a run that is gone.
    current_run guard(run);
    // Keys left pending by another mode must not start a command here.
    pager_set_pending_key(0);
    g_articles.pending_key = 0;
    // The order matters: redisplay() settles the cursor and top, place_cursor() relies on both,
    // and only then is a key awaited.
    for (;;) {
        redisplay(run);
        place_cursor(run);
        const int key = read_key(k_keys_mail_select);
        const int left = dispatch(run, key);
        if (left >= 0) {
            // The article list state is shared, so no key may stay pending for whichever mode
            // comes next.
            g_articles.pending_key = 0;
            return left;
        }
    }
}

}  // namespace qavel
