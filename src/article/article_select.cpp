// The article select mode: the list of one news group, a cursor, and the single-key
// commands that read, move through and mark its articles.
#include "article/article_select.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "article/article_output.h"
#include "article/article_search.h"
#include "article/article_select_links.h"
#include "article/kill_list.h"
#include "compose/mail_send.h"
#include "compose/news_post.h"
#include "kanji/kanji.h"
#include "mime/mime_state.h"
#include "net/header_extract.h"
#include "net/nntp.h"
#include "news/group_marks.h"
#include "news/news_links.h"
#include "news/news_state.h"
#include "pager/pager.h"
#include "screen/address.h"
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

// Texts of the mode.
constexpr const char* k_header_english = "News group:%-40.40s         Position:%s";
constexpr const char* k_header_japanese = "ニュースグループ:%-40.40s       位置:%s";
constexpr const char* k_guide_english = "?:help j,^N:next k,^P:previous SPACE,i,.:read l:print mode o,q:return Q:exit";
constexpr const char* k_guide_japanese = "?:ヘルプ j,^N:次行 k,^P:前行 SPACE,i,.:参照 l:表示モード切替 o,q:復帰 Q:終了";
// The column headers of the summary formats 0 to 2.
constexpr text_pair k_column_headers[] = {
    {"マーク 番号 日付  行数 差出人       サブジェクト名 [%-8.8s] (%d-%d)",
     "Mark   No.  Date  Line From         Subject        [%-8.8s] (%d-%d)"},
    {"マーク 日付  差出人       サブジェクト名 [%-8.8s] (%d-%d)",
     "Mark   Date  From         Subject        [%-8.8s] (%d-%d)"},
    {"マーク サブジェクト名 [%-8.8s] (%d-%d)", "Mark   Subject        [%-8.8s] (%d-%d)"},
};
constexpr const char* k_no_description_japanese = "憲章が見つかりませんでした。";
constexpr const char* k_reconnecting_japanese = "再接続中です。";
constexpr const char* k_input_message_id_japanese = "Message-IDを入力して下さい:";
// The count comes first and the group name second in all four of these questions, because
// offer_group hands confirm one argument list for both languages.
constexpr const char* k_next_group_english = "Read next unread(%d) group(%s)?";
constexpr const char* k_next_group_japanese = "次の未読(%d)グループ(%s)を参照しますか?";
constexpr const char* k_previous_group_english = "Read previous unread(%d) group(%s)?";
constexpr const char* k_previous_group_japanese = "前の未読(%d)グループ(%s)を参照しますか?";
constexpr const char* k_mark_all_japanese = "全記事をマークしてよろしいですか?";
constexpr const char* k_mark_forward_japanese = "前方の全記事をマークしてよろしいですか?";
constexpr const char* k_mark_backward_japanese = "後方の全記事をマークしてよろしいですか?";
constexpr const char* k_no_unread_japanese = "未読記事がないので未読グループ(%s)を参照します。";

// The mode's help table; the shared sections go in at the marker.
// clang-format off
constexpr const char* k_help_english[] = {
    "NEWS ARTICLE SELECT MODE",
    "\n  [READ]",
    "\tSPACE, i or .",
    "\t             read article.",
    "\tv or V       read article with all header.",
    "\t             ('V' decode MIME header.)",
    "\tp            read previous unread article.",
    "\tn            read next unread article.",
    "\tP            read previous article.",
    "\tN            read next article.",
    "\t*            read Message-ID article.",
    "\t^            read referece article.",
    "\n  [MOVE]",
    "\tk or ^P      previous article.",
    "\tj or ^N      next article.",
    "\t^U or ^B     previous page article.",
    "\t^D, ^F or ^V next page article.",
    "\t<            top article.",
    "\t>            last article.",
    "\tTAB          jump to specified article.",
    "\t             (Please input article number.)",
    "\to, q or return",
    "\t             exit from article select mode.",
    "\n  [MARK]",
    "\tD or Y       mark as read and move to previous unread.",
    "\td or y       mark as read and move to next unread.",
    "\tU or Z       clear read mark and move to previous.",
    "\tu or z       clear read mark and move to next.",
    "\tM            toggle multi mark and move to next.",
    "\tK            mark as read same subject articles.",
    "\tc            mark as read all articles.",
    "\t             (Please make sure y/n.)",
    "\t+            mark as read all forward articles.",
    "\t             (Please make sure y/n.)",
    "\t-            mark as read all backward articles.",
    "\t             (Please make sure y/n.)",
    "\t$            mark same subject as read for all groups.",
    "\t%            mark same author as read for all groups.",
    "\n  [POST]",
    "\ta            post new article.",
    "\tf            follow.",
    "\tF            follow with original article.",
    "\tC            cancel article.",
    "\t             (Please make sure y/n.)",
    "\n  [SEND]",
    "\tm            mail.",
    "\tr            reply.",
    "\tR            reply with original article.",
    "\t=            forward.",
    "\t~            relay.",
    "\n  [SAVE]",
    "\ts            save article.",
    "\t             (Please input file name.If file exists, please select",
    "\t              y:append n:abort or o:overwrite.)",
    "\n  [DISPLAY]",
    "\tl            toggle print read/cancel article.",
    "\tt            toggle thread mode.",
    "\tT            change sort rule.",
    "\001",
    "\tG            print news group description.",
    "\tg            reconnect to news server.",
    nullptr,
};
// This table goes to the same show_help call as the English one, so it too needs the marker entry
// and the closing nullptr.
constexpr const char* k_help_japanese[] = {
    "ニュース記事選択モード",
    "\n  [参照]",
    "\tSPACE, i または .",
    "\t                記事を参照します。",
    "\tv または V      全ヘッダ付きで記事を参照します。",
    "\t                ('V' は MIME ヘッダをデコードします)",
    "\tp               前の未読記事を参照します。",
    "\tn               次の未読記事を参照します。",
    "\tP               前の記事を参照します。",
    "\tN               次の記事を参照します。",
    "\t*               Message-ID の記事を参照します。",
    "\t^               参照記事を表示します。",
    "\n  [移動]",
    "\tk または ^P     前の記事に移動します。",
    "\tj または ^N     次の記事に移動します。",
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
    "\tD または Y      既読にして前の未読記事に移動します。",
    "\td または y      既読にして次の未読記事に移動します。",
    "\tU または Z      未読にして前の記事に移動します。",
    "\tu または z      未読にして次の記事に移動します。",
    "\tM               マルチマークを切替えて次の記事に移動します。",
    "\tK               同じサブジェクトの記事を既読にします。",
    "\tc               全記事を既読にします。",
    "\t                (y/n で確認を求めてきます)",
    "\t+               前方の全記事を既読にします。",
    "\t                (y/n で確認を求めてきます)",
    "\t-               後方の全記事を既読にします。",
    "\t                (y/n で確認を求めてきます)",
    "\t$               全グループで同じサブジェクトの記事を既読にします。",
    "\t%               全グループで同じ投稿者の記事を既読にします。",
    "\n  [投稿]",
    "\ta               新しい記事を投稿します。",
    "\tf               フォローします。",
    "\tF               引用付きでフォローします。",
    "\tC               記事をキャンセルします。",
    "\t                (y/n で確認を求めてきます)",
    "\n  [送信]",
    "\tm               メールを送信します。",
    "\tr               返信します。",
    "\tR               引用付きで返信します。",
    "\t=               転送します。",
    "\t~               回送します。",
    "\n  [保存]",
    "\ts               記事を保存します。",
    "\t                (ファイル名を入力して下さい。ファイルが存在する場合は",
    "\t                 y:追加 n:中止 o:上書き のいずれかを選んで下さい)",
    "\n  [表示]",
    "\tl               既読/キャンセル記事の表示を切替えます。",
    "\tt               スレッドモードを切替えます。",
    "\tT               ソート方法を変更します。",
    "\001",
    "\tG               ニュースグループの憲章を表示します。",
    "\tg               ニュースサーバに再接続します。",
    nullptr,
};
// clang-format on

constexpr int ctrl(char c) { return c & 0x1f; }

// Spools keep old article numbers long after expiry; a wide active range is worth asking
// the spool about its real lowest number.
constexpr int k_spool_fix_span = 256;
// article_select_row adds this figure to its column count without measuring the sender, so the
// sender has to be cut and padded to exactly this width.
constexpr int k_sender_columns = 12;
// One column for each flag that mark_column shows. The cursor columns in place_cursor and the
// width left for the subject both build on it.
constexpr size_t k_mark_columns = 5;

// The state of one stay in a group. The cursor is an index into the list, not an article number,
// so it loses its meaning when the list is rebuilt. Commands do not draw the page themselves: they
// set top to a negative value, and the loop in enter_and_run acts on it in its next round.
struct select_run {
    int group = -1;
    int cursor = 0;
    int top = -1;  // -1: draw everything again; -2: select the group again first
    list_bar bar;
};

// The run the mark-column drawer of the list draws into.
select_run* g_current = nullptr;

// At least one row, so that paging and the drawing loop still work on a screen with no room left
// beside the reserved rows.
int page_size() { return std::max(1, g_screen.screen_rows - g_screen.list_reserved_rows); }
// Gives 0 for an empty list too, so an index from here may go to entry_at only after
// article_count() has been checked.
int last_index() { return std::max(0, article_count() - 1); }
bool japanese() { return g_settings.japanese_mode; }
article_entry& entry_at(int index) { return g_articles.entries[static_cast<size_t>(index)]; }
const news_group& group_of(const select_run& run) {
    return g_news.groups[static_cast<size_t>(run.group)];
}

// A moderated group counts as open for posting; a, f, F and C do nothing in a group of another
// mode.
bool posting_allowed(const select_run& run) {
    const short mode = group_of(run).mode;
    return mode == k_posting_allowed || mode == k_posting_moderated;
}

// Each flag has its own column, so marks stand side by side: an article both multi-marked and read
// gives "MR" and three blanks.
std::string mark_column(const article_entry& e) {
    std::string column(k_mark_columns, ' ');
    if (e.has(k_article_multi)) column[0] = 'M';
    if (e.has(k_article_read)) column[1] = 'R';
    if (e.has(k_article_delete)) column[2] = 'D';
    if (e.has(k_article_reserved_2)) column[3] = '*';
    if (e.has(k_article_reserved_4)) column[4] = '*';
    return column;
}

// The Lines count in the four columns between the date and the sender: five digits and
// more in thousands ("12k"), so that the date and the sender keep their columns.
std::string lines_field(int lines) {
    char buffer[16];
    // 9999 is printed as it is, 10000 becomes " 10k", and 1234567 is held at "999k". The lower
    // bound of -999 in the other branch keeps a negative count within four columns as well.
    if (lines >= 10000) {
        std::snprintf(buffer, sizeof buffer, "%3dk", std::min(lines / 1000, 999));
    } else {
        std::snprintf(buffer, sizeof buffer, "%4d", std::max(lines, -999));
    }
    return buffer;
}

int row_of(const select_run& run, int index) { return g_screen.list_top_row + index - run.top; }
// With a negative top no index is on the page. Drawing a mark after a command has asked for a full
// redraw therefore does nothing, and row_of is not used with a meaningless top.
bool on_page(const select_run& run, int index) {
    return run.top >= 0 && index >= run.top && index < run.top + page_size();
}

// Rewrites only the five mark columns and leaves the rest of the row on the screen, which spares a
// full redraw when a single flag changes.
void draw_mark(const select_run& run, int index) {
    if (!on_page(run, index) || index >= article_count()) return;
    terminal_move(0, row_of(run, index));
    terminal_write(mark_column(entry_at(index)));
}

// The list code passes two numbers and knows nothing of the run, so the run comes from g_current,
// which current_run sets. The first number is not needed here.
void draw_mark_for_list(int, int index) {
    if (g_current != nullptr) draw_mark(*g_current, index);
}

void draw_entry(const select_run& run, int index, bool current = false) {
    if (!on_page(run, index) || index >= article_count()) return;
    // Summaries that were not fetched for the whole list are fetched here, as their rows come onto
    // the screen. If the entry stays unfetched, the row shows its marks alone.
    if (entry_at(index).has(k_article_unfetched)) fetch_article_summary(run.group, index);
    const std::string row =
        article_select_row(entry_at(index), g_settings.article_format, g_screen.screen_columns);
    list_row_write(row_of(run, index), row, current);
}

void list_range(int& low, int& high) {
    low = 0;
    high = 0;
    // All entries are looked at because sorting may leave them out of number order: 12, 7, 30
    // gives 7 and 30. A low of 0 stands for nothing seen yet, and an empty list gives 0 and 0.
    for (const article_entry& e : g_articles.entries) {
        if (low == 0 || e.number < low) low = e.number;
        if (e.number > high) high = e.number;
    }
}

void redisplay(select_run& run) {
    // A rebuilt list may be shorter than the one the cursor was set for.
    if (run.cursor > last_index()) run.cursor = last_index();
    std::string field;
    const int top = position_field(run.top, run.cursor, article_count(),
                                   g_settings.news_thread_mode, field);
    // A cursor that stays on the same page needs no drawing here, only place_cursor. A negative
    // top fails this test and so forces the whole page to be drawn.
    if (top == run.top && run.top >= 0) return;
    run.top = top;
    // Wide mode has no title line: the group line is the first on the cleared screen and is shown
    // with attribute 7, which is switched off again once the line is written.
    if (g_settings.wide_mode) {
        terminal_clear_screen();
        terminal_home();
        terminal_set_attribute(7);
    } else {
        draw_title_line();
    }
    std::string name(group_of(run).name);
    if (japanese()) {
        const std::string jnames = news_jnames_group(name);
        if (!jnames.empty()) name = jnames;
    }
    std::string padded;
    // Padded by display columns rather than characters, since a Japanese name takes two columns
    // for each full-width character and the position field after it should not shift.
    euc_copy_columns_padded(padded, name, 40);
    print_full_line(text_lang(k_header_japanese, k_header_english), padded.c_str(),
                    field.c_str());
    if (g_settings.wide_mode) terminal_set_attribute(0);
    article_select_draw_column_header();
    for (int i = 0; i < page_size() && run.top + i < article_count(); ++i) {
        draw_entry(run, run.top + i);
    }
    // The rows have just been written without a highlight, so the bar must drop the row it
    // remembers; place_cursor then draws the current one afresh.
    run.bar.forget();
    show_guide_lang(k_guide_japanese, k_guide_english);
}

void place_cursor(select_run& run) {
    if (article_count() > 0) {
        // The bar decides which rows need drawing and calls back with the index and whether that
        // row is the current one. An empty list has no row to highlight.
        run.bar.place(run.cursor, [&run](int i, bool current) { draw_entry(run, i, current); });
    }
    // In format 0 the five marks and a six-digit number fill columns 0 to 10, so the cursor rests
    // on the blank at 11. In the other formats it rests on the second blank after the marks,
    // column 6.
    terminal_move(g_settings.article_format == 0 ? 11 : 6, row_of(run, run.cursor));
    terminal_flush();
}

// One XOVER for the whole list instead of a HEAD per row; a thread sort that already fetched
// the summaries leaves nothing to do here.
void fetch_summaries(int group) {
    // The first entry stands for the whole list in this test. Without XOVER nothing is fetched
    // here and draw_entry fetches row by row.
    if (article_count() > 0 && entry_at(0).has(k_article_unfetched) && g_settings.xover_mode) {
        fetch_summary_range(group, 0, false);
    }
}

void rebuild(select_run& run) {
    // The article is remembered by number, since sorting or masking may give it another index. 0
    // stands for no article when the list was empty.
    const int remembered = article_count() > 0 ? entry_at(run.cursor).number : 0;
    (void)build_article_list(run.group);
    fetch_summaries(run.group);
    // Needs the finished new list, so it comes after the build. The old cursor must not be used as
    // an index between the two.
    run.cursor = index_after_rebuild(remembered);
    run.top = -1;
}

// The question at the end of the group. -1 stay, otherwise the mode's result.
int offer_group(select_run& run, int direction) {
    const int g = article_select_unread_group(run.group, direction);
    // No other group with unread articles in this direction: no question is asked, nothing is
    // redrawn, and the mode goes on.
    if (g < 0) return -1;
    const std::string next_name(g_news.groups[static_cast<size_t>(g)].name);
    const int unread = g_news.marks[static_cast<size_t>(g)].unread;
    const int answer =
        direction > 0
            ? confirm(k_confirm_quit, k_next_group_japanese, k_next_group_english, unread,
                      next_name.c_str())
            : confirm(k_confirm_quit, k_previous_group_japanese, k_previous_group_english,
                      unread, next_name.c_str());
    // Yes leaves the mode with 1 and the group's name in jump_target. The direction is kept, so
    // that enter_and_run can pass on over a group that turns out to have nothing unread.
    if (answer == k_answer_yes) {
        g_news.move_direction = direction;
        g_articles.pending_key = 0;
        g_app.jump_target = next_name;
        return 1;
    }
    // The third answer leaves the mode without a target. On any other answer the user stays, and
    // the page is drawn again to clear the question away.
    if (answer == k_answer_third) return 0;
    run.top = -1;
    return -1;
}

bool is_one_of(int key, std::string_view keys) {
    // The range is checked before the cast, because a key code beyond ASCII would otherwise lose
    // its upper bits: 0x16e would become 0x6e and pass for 'n'.
    return key > 0 && key < 0x80 && keys.find(static_cast<char>(key)) != std::string_view::npos;
}

// An article that the server no longer has becomes gone and read, so that reading moves on.
bool article_vanished(const select_run& run, int index) {
    // With the service dead nothing can be learned about the article, so it must not be written
    // off as gone.
    if (g_app.news_state == service_state::dead) return false;
    std::string id;
    // The Message-ID itself is not used; asking for it shows whether the server still knows the
    // number. Any answer but no_such, other errors included, leaves the entry untouched.
    std::array<header_field, 1> table{{{"Message-ID:", &id, 256}}};
    if (article_head_fields(entry_at(index).number, table, k_header_clear | k_header_read) !=
        result::no_such) {
        return false;
    }
    article_entry& e = entry_at(index);
    // The unfetched flag has to be cleared along with setting the others: article_select_row tests
    // it first and would show bare marks instead of CANCEL/LOST.
    e.flags = static_cast<uint16_t>((e.flags | k_article_gone | k_article_read) &
                                    ~k_article_unfetched);
    // The flags belong to the list on the screen, while this records the number in the group's own
    // marks, so both are set.
    mark_range_read(run.group, e.number, e.number);
    return true;
}

void read_article(select_run& run, int start_key, int header_mode) {
    // The index is kept apart because run.cursor may move below, while marks and checks concern
    // the article that was shown.
    const int index = run.cursor;
    // Cleared first, so that a key left from an earlier reading is not taken for the one that
    // ended this one.
    pager_set_pending_key(0);
    const int shown = view_article(entry_at(index).number, header_mode);
    int pending = 0;
    const bool onward = is_one_of(start_key, "NPnp");
    if (shown == 0) {
        pending = pager_pending_key();
        // A marking key typed in the pager is carried out here and then turned into the move that
        // goes with it: d marks the article read and becomes n, u clears the mark and becomes N.
        // The u and z group must stay out of the default case, which would mark the article read.
        switch (pending) {
            case 'd':
            case 'y':
                mark_article_read(run.group, index, 1);
                pending = 'n';
                break;
            case 'D':
            case 'Y':
                mark_article_read(run.group, index, 1);
                pending = 'p';
                break;
            case 'u':
            case 'z':
                unmark_article(run.group, index);
                pending = 'N';
                break;
            case 'U':
            case 'Z':
                unmark_article(run.group, index);
                pending = 'P';
                break;
            default:
                mark_article_read(run.group, index, 1);
                break;
        }
        // An article that is gone is passed over in the direction of travel: started with p the
        // reading goes on with p, started with a space it goes on with n.
        if (entry_at(index).has(k_article_gone)) pending = onward ? start_key : 'n';
    } else if (article_vanished(run, index)) {
        pending = onward ? start_key : 'n';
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
                run.cursor = next_unread_synced(run.group, run.cursor);
                break;
            case 'p':
                run.cursor = previous_unread_synced(run.group, run.cursor);
                break;
            default:
                break;
        }
    }
    // Space would start run_command's reading again on the same entry; as n it moves to the next
    // unread one first.
    if (pending == ' ') pending = 'n';
    g_articles.pending_key = pending;
    run.top = -1;
}

void show_description(const select_run& run) {
    std::string description;
    // An empty description is reported like a failed request, so the user does not get a blank
    // message line.
    if (nntp_description(std::string(group_of(run).name), description) == result::ok &&
        !description.empty()) {
        std::string euc;
        jis_to_euc(euc, description);
        // The text goes through "%s" because a percent sign in the server's description would
        // otherwise be read as a format.
        show_message("%s", euc.c_str());
    } else {
        show_message_lang(k_no_description_japanese, "Description not found.");
    }
}

void reconnect(select_run& run) {
    // A QUIT answered oddly leaves the stream open, and the reopening would then refuse.
    (void)nntp_quit();
    server_close(g_news_service.stream);
    show_progress_lang(k_reconnecting_japanese, "Reconnecting.");
    (void)news_server_open(true);
    // The selected group belongs to the NNTP connection, so after a new one the main loop has to
    // select it again, which -2 asks for.
    run.top = -2;
}

void jump_to_number(select_run& run) {
    // Set before the prompt and whatever it returns, so the page is redrawn even if the cursor did
    // not move.
    run.top = -1;
    list_jump_to_number(run.cursor, k_edit_plain);
}

void mark_span_read(const select_run& run, int from, int to) {
    // Both ends are included, and the second condition stops the loop on an empty list, where
    // last_index() still gives 0. Numbers are recorded one by one because neighbouring rows need
    // not have neighbouring numbers.
    for (int i = from; i <= to && i < article_count(); ++i) {
        article_entry& e = entry_at(i);
        e.flags |= k_article_read;
        mark_range_read(run.group, e.number, e.number);
    }
}

// The composers get the article at the cursor in a temporary file, or with marked set the
// multi-marked articles (the one at the cursor without marks), which are marked read once
// the composer has done its work.
int compose_from(select_run& run, const char* tag, bool marked,
                 const std::function<int(const std::string&)>& composer) {
    const std::string file = make_temp_name(tag);
    const int extracted = marked ? extract_marked_articles(run.cursor, file, extract_article)
                                 : extract_article(entry_at(run.cursor).number, file);
    // A failed extraction may leave part of a file behind, so it is removed here too. The composer
    // does not run, and no article is marked read.
    if (extracted != 0) {
        temp_file_remove(file);
        return 1;
    }
    const int composed = composer(file);
    temp_file_remove(file);
    // Without marked the composer's success changes no flags: f and r leave the article as it was,
    // while F, R, = and ~ mark theirs read.
    if (composed == 0 && marked) {
        apply_to_marked(article_count(), run.group, run.cursor, 1,
                        [](int group, int index, int flag) { mark_article_read(group, index, flag); });
    }
    return composed;
}

// s, | and @: the articles handled are marked read.
void output_articles(select_run& run, int key) {
    const int done = key == 's'   ? save_articles(run.cursor, extract_article, group_of(run).name)
                     : key == '|' ? pipe_articles(run.cursor, extract_article)
                                  : print_articles(run.cursor, extract_article);
    // Any result but 0 leaves the flags alone, so an output that failed or was given up does not
    // make articles look read.
    if (done == 0) {
        apply_to_marked(article_count(), run.group, run.cursor, 1,
                        [](int group, int index, int flag) { mark_article_read(group, index, flag); });
    }
    run.top = -1;
}

void cancel_article(select_run& run) {
    article_entry& e = entry_at(run.cursor);
    // If the cancel does not go through, the entry keeps its flags. Otherwise it is treated as in
    // article_vanished, without asking the server again.
    if (news_cancel(e.number) != 0) return;
    e.flags = static_cast<uint16_t>((e.flags | k_article_gone | k_article_read) & ~k_article_unfetched);
    mark_range_read(run.group, e.number, e.number);
}

bool ask(const char* japanese_text, const char* english_text) {
    // The language is chosen here already, so both formats are a plain "%s" with the same
    // argument. Only an explicit yes counts as consent.
    return confirm(k_confirm_yes_no, "%s", "%s", text_lang(japanese_text, english_text)) ==
           k_answer_yes;
}

// Group moves and commands of the chain. -1 goes on with the mode; 0 or 1 leaves it.
int run_command(select_run& run, int key) {
    // This first switch holds what also works in an empty group. The moves either offer another
    // group or set the cursor and go on to the second switch, where the same key opens the
    // article.
    switch (key) {
        case 'G':
            show_description(run);
            return -1;
        case 'g':
            reconnect(run);
            return -1;
        case 'n':
        case 'N':
        case 'p':
        case 'P': {
            const bool forward = key == 'n' || key == 'N';
            bool at_end = article_count() == 0;
            int candidate = run.cursor;
            if (!at_end) {
                if (key == 'n' || key == 'p') {
                    // The search starts one entry beyond the cursor, so an unread article under it
                    // is not simply found again.
                    candidate = forward
                                    ? next_unread_synced(run.group, next_index(run.cursor))
                                    : previous_unread_synced(run.group, previous_index(run.cursor));
                    // The search has run out when it stops on the outermost entry and that one is
                    // read. With ten entries, n ending on 9 with 9 read offers the next group,
                    // while an unread 9 is still opened.
                    at_end = entry_at(candidate).has(k_article_read) &&
                             candidate == (forward ? last_index() : 0);
                } else {
                    candidate = forward ? next_index(run.cursor) : previous_index(run.cursor);
                    // The plain moves look at position only: an unchanged index means the edge of
                    // the list, whether or not its article is read.
                    at_end = candidate == run.cursor;
                }
            }
            if (at_end) return offer_group(run, forward ? 1 : -1);
            run.cursor = candidate;
            break;
        }
        default:
            break;
    }
    // Everything below uses the entry at the cursor, so an empty list must stop here. Space is
    // passed on as n, which the chain runs next and which offers the next group.
    if (article_count() == 0) {
        if (key == ' ') g_articles.pending_key = 'n';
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
            read_article(run, key, 1);
            break;
        case 'v':
            // v and V pass a space as the starting key, so reading goes on from them just as it
            // does after a space. Only the header mode differs: 0 for v, 2 for V, 1 for ordinary
            // reading.
            read_article(run, ' ', 0);
            break;
        case 'V':
            read_article(run, ' ', 2);
            break;
        case '\t':
            jump_to_number(run);
            break;
        case 'd':
        case 'y':
        case 'D':
        case 'Y':
            // Marking comes before moving, since the mark belongs to the article being left. Only
            // its mark column is redrawn, because the next cursor may well be on the same page.
            mark_article_read(run.group, run.cursor, 1);
            draw_mark(run, run.cursor);
            run.cursor = key == 'd' || key == 'y' ? next_unread_index(run.cursor)
                                                  : previous_unread_index(run.cursor);
            break;
        case 'u':
        case 'z':
        case 'U':
        case 'Z':
            unmark_article(run.group, run.cursor);
            draw_mark(run, run.cursor);
            // Unlike d and D, these go to the neighbouring entry whether it is read or not.
            run.cursor = key == 'u' || key == 'z' ? next_index(run.cursor)
                                                  : previous_index(run.cursor);
            break;
        case 'M':
            toggle_multi_mark(run.top, run.cursor);
            run.cursor = next_index(run.cursor);
            break;
        case 'K':
            mark_same_subject(run.group, run.cursor, article_count(), fetch_article_summary,
                              mark_range_read);
            run.cursor = next_unread_synced(run.group, run.cursor);
            // Articles of the same subject may stand on many rows, so the page is drawn as a whole
            // instead of mark by mark.
            run.top = -1;
            break;
        // Drawn again whatever the answer: a question answered no must not stay on the
        // message line as if it still waited.
        case 'c':
            if (ask(k_mark_all_japanese, "Mark all articles.Are you sure?")) {
                // The list and the group's marks are kept separately: the loop changes what the
                // rows show, and mark_all_read changes the record for the group.
                for (article_entry& e : g_articles.entries) e.flags |= k_article_read;
                mark_all_read(run.group);
            }
            run.top = -1;
            break;
        case '+':
            if (ask(k_mark_forward_japanese, "Mark all forward articles.Are you sure?")) {
                // The article at the cursor is included here, and likewise in the backward case.
                mark_span_read(run, run.cursor, last_index());
            }
            run.top = -1;
            break;
        case '-':
            if (ask(k_mark_backward_japanese, "Mark all backward articles.Are you sure?")) {
                mark_span_read(run, 0, run.cursor);
            }
            run.top = -1;
            break;
        case '$':
        case '%':
            kill_same(key == '$' ? k_kill_subject : k_kill_from, run.group, run.cursor);
            run.top = -1;
            break;
        case '*': {
            std::string id;
            if (line_edit(k_edit_plain, k_input_message_id_japanese, "Input Message-ID:", id)) {
                pager_set_pending_key(0);
                // The key that ended the pager runs next, as after any other reading.
                if (view_message_id(id) == 0) g_articles.pending_key = pager_pending_key();
            }
            run.top = -1;
            break;
        }
        case '^': {
            pager_set_pending_key(0);
            const int shown = view_reference(entry_at(run.cursor).number);
            // Only '^' is carried into the next round. Another key that ended the pager is
            // dropped, and so is any key when no article was shown.
            g_articles.pending_key = shown == 0 && pager_pending_key() == '^' ? '^' : 0;
            run.top = -1;
            break;
        }
        case 'f':
        case 'F':
            if (posting_allowed(run)) {
                // One flag decides two things: F quotes the original and also takes the
                // multi-marked articles, while f takes only the article at the cursor. R and r
                // differ in the same way.
                const bool quote = key == 'F';
                (void)compose_from(run, "NF", quote,
                                   [quote](const std::string& file) { return news_follow(file, quote); });
                run.top = -2;
            }
            break;
        case 'C':
            if (posting_allowed(run)) {
                cancel_article(run);
                run.top = -2;
            }
            break;
        // The search moves run.cursor itself, so no redraw is asked for. redisplay draws a page
        // only if the hit lies on another one, and place_cursor moves the highlight.
        case '/':
        case '\\':
            (void)search_summaries(key == '/' ? k_search_forward : k_search_backward,
                                   article_count(), run.cursor, fetch_article_summary);
            break;
        case '(':
        case ')':
            (void)search_texts(key == '(' ? k_search_forward : k_search_backward,
                               article_count(), run.cursor, extract_article);
            break;
        case 's':
        case '|':
        case '@':
            output_articles(run, key);
            break;
        case 'r':
        case 'R': {
            const bool quote = key == 'R';
            (void)compose_from(run, "NR", quote, [quote](const std::string& file) {
                return mail_reply(file, quote, {});
            });
            run.top = -2;
            break;
        }
        case '=':
            (void)compose_from(run, "NT", true,
                               [](const std::string& file) { return mail_forward(file, {}); });
            run.top = -2;
            break;
        case '~':
            (void)compose_from(run, "NL", true,
                               [](const std::string& file) { return mail_relay(file, {}); });
            run.top = -2;
            break;
        default:
            break;
    }
    return -1;
}

// Keys a command may leave pending for the next round of the chain.
int filter_pending(select_run& run, int key) {
    // Only the key a command left behind passes through here, not the one typed first, so c or +
    // typed in the list works but cannot come out of a reading. The d and u families are not
    // listed because read_article has already turned them into moves.
    if (is_one_of(key, " *FKNPRV^fnprsv")) return key;
    if (key == '=' || key == '~') {
        draw_title_line();
        run.top = -1;
        return key;
    }
    // A key not let through becomes 0, which ends the chain and brings the mode back to waiting
    // for input.
    return 0;
}

int command_chain(select_run& run, int key) {
    g_articles.pending_key = key;
    while (g_articles.pending_key != 0) {
        const int next = g_articles.pending_key;
        // Cleared before the command runs, so that afterwards it holds only what the command
        // itself left. Reading on works this way: space shows an article, a space ending the pager
        // becomes n, and the loop runs n without returning to the keyboard.
        g_articles.pending_key = 0;
        const int left = run_command(run, next);
        if (left >= 0) return left;
        g_articles.pending_key = filter_pending(run, g_articles.pending_key);
    }
    return -1;
}

// The direct keys, then the chain. -1 goes on with the mode; 0 or 1 leaves it.
int dispatch(select_run& run, int key) {
    // List movement takes precedence over the keys below; a negative result means the key was not
    // a movement.
    const int moved = list_move(key, run.cursor, page_size());
    if (moved >= 0) {
        run.cursor = moved;
        return -1;
    }
    switch (key) {
        case ctrl('L'):
            terminal_mode(terminal_request::raw_again);
            run.top = -1;
            return -1;
        case '?':
            show_help(k_help_japanese, k_help_english, k_help_article_select);
            run.top = -1;
            return -1;
        case 'T':
            // Steps through 0, 1, 2 and back to 0. Thread mode is switched on along with it, and
            // the rebuild applies both settings before the next page is drawn.
            g_settings.sort_rule = (g_settings.sort_rule + 1) % 3;
            g_settings.news_thread_mode = true;
            rebuild(run);
            return -1;
        case 't':
            g_settings.news_thread_mode = !g_settings.news_thread_mode;
            rebuild(run);
            return -1;
        case 'l':
            // The mask alters which articles belong in the list, not just how rows look, so a
            // redraw alone would not do.
            g_settings.news_article_mask = !g_settings.news_article_mask;
            rebuild(run);
            return -1;
        case 'a':
            if (posting_allowed(run)) {
                news_post_article(std::string(group_of(run).name));
                run.top = -2;
            }
            return -1;
        case 'o':
        case 'q':
        case '\r':
        case '\n':
            return 0;
        case 'Q':
            // Q and an accepted group offer both return 1; the empty jump_target is what tells
            // them apart.
            g_app.jump_target.clear();
            return 1;
        case k_key_escape:
        case '[':
            return -1;
        default:
            return command_chain(run, key);
    }
}

int find_group(const std::string& name) { return group_table_find(name); }

// Keeps the mark-column drawer and the pager's key check pointed at this run while it lasts.
class current_run {
public:
    // The previous run is kept so that a nested stay in a group hands the drawer back to the outer
    // one when it ends.
    explicit current_run(select_run& run) : previous_(g_current) {
        g_current = &run;
        article_set_mark_column_drawer(draw_mark_for_list);
        pager_set_unavailable_check(article_select_later_key);
    }
    ~current_run() {
        g_current = previous_;
        // The callbacks are taken away only when the outermost run ends. In a nested case they
        // must remain, and with g_current restored they serve the outer run again.
        if (g_current == nullptr) {
            article_set_mark_column_drawer(nullptr);
            pager_set_unavailable_check(nullptr);
        }
    }
    current_run(const current_run&) = delete;
    current_run& operator=(const current_run&) = delete;

private:
    select_run* previous_;
};

int enter_and_run(select_run& run) {
    news_group& group = g_news.groups[static_cast<size_t>(run.group)];
    const std::string name(group.name);
    // Tested before anything is asked of the server, since a group without a last number has
    // nothing to list.
    if (group.last == 0) {
        show_message_lang("このグループには記事がありません。", "No article in this group.");
        return 0;
    }
    if (article_select_group(name) != result::ok) return 0;
    // A range of 10 to 300 spans 290 and is checked; 10 to 200 is not. The check comes before
    // group.first is used for the marks below.
    if (group.last - group.first > k_spool_fix_span) spool_fix_min_number(name, group.first);
    const int built = build_article_list(run.group);
    // Numbers below the first one are recorded as read so that they do not count as unread: a
    // first of 101 marks 1 to 100. This happens before the test for a failed build, so it holds
    // even if the group cannot be entered.
    if (group.first > 1) mark_range_read(run.group, 1, group.first - 1);
    if (built < 0) return 0;
    fetch_summaries(run.group);
    // From here on every return, the jump to another group included, takes the callbacks down
    // again.
    current_run guard(run);
    if (built == 0) {
        run.cursor = next_unread_synced(run.group, 0);
        const bool unread = article_count() > 0 && !entry_at(run.cursor).has(k_article_read);
        // The direction is dropped when there is something to stay for, or when the search stopped
        // short of the last entry. It survives when the cursor is on the last entry and nothing
        // unread was found.
        if (unread || run.cursor != last_index()) g_news.move_direction = 0;
    } else {
        run.cursor = 0;
    }
    // Still set, the direction means the user was moving from group to group, so this one is
    // passed over for the next with unread articles. Leaving it set on the way out lets several
    // such groups be skipped in a row; it is cleared once no further group is found.
    if (g_news.move_direction != 0) {
        const int g = article_select_unread_group(run.group, g_news.move_direction);
        if (g >= 0) {
            const std::string next_name(g_news.groups[static_cast<size_t>(g)].name);
            show_message_bilingual(k_no_unread_japanese,
                                   "Because unread article not found,Read unread group(%s).",
                                   next_name.c_str());
            g_app.jump_target = next_name;
            return 1;
        }
        g_news.move_direction = 0;
    }
    g_articles.pending_key = 0;
    for (;;) {
        // The -2 request is turned into an ordinary redraw after the group is selected, so the
        // selection happens once for each request and before redisplay fetches any rows.
        if (run.top == -2) {
            (void)article_select_group(name);
            run.top = -1;
        }
        redisplay(run);
        place_cursor(run);
        const int key = read_key(k_keys_article_select);
        const int left = dispatch(run, key);
        if (left >= 0) return left;
    }
}

}  // namespace

std::string article_select_row(const article_entry& entry, int format, int columns) {
    std::string row = mark_column(entry);
    // Date, sender and subject are not known yet, so the row ends after the marks. This comes
    // before the test for gone, which is why code that sets the gone flag also clears unfetched.
    if (entry.has(k_article_unfetched)) return row;
    char buffer[64];
    if (format == 0) {
        std::snprintf(buffer, sizeof buffer, "%6d ", entry.number);
        row += buffer;
    } else {
        row += "  ";
    }
    if (entry.has(k_article_gone)) {
        // In format 0 the marks and the number take 12 columns, and 11 blanks bring the text to
        // column 23, where the sender of other rows begins.
        row += std::string(11, ' ') + "CANCEL/LOST";
        return row;
    }
    // Everything before the subject is ASCII but the sender, which takes its columns
    // exactly; an article number of more than six digits takes from the subject.
    int used = static_cast<int>(row.size());
    if (format == 0 || format == 1) {
        std::string sender;
        std::string_view from = entry.from;
        int sender_width = k_sender_columns;
        // A leading '=' is kept in front but taken off before family_name sees the address. The
        // name then gets 11 columns, so sign and name together still fill 12.
        if (!from.empty() && from.front() == '=') {
            sender = "=";
            from.remove_prefix(1);
            --sender_width;
        }
        std::string name;
        family_name(name, from);
        // The address is the header's own text: every control byte in it shown and counted.
        std::string cut;
        euc_copy_visible_columns_padded(cut, name, sender_width);
        sender += cut;
        std::snprintf(buffer, sizeof buffer, "%02d/%02d ", entry.month, entry.day);
        std::string fields = buffer;
        if (format == 0) {
            fields += lines_field(entry.lines) + " ";
        }
        row += fields + sender + " ";
        // Counted in columns, not with row.size(), because EUC text may take more bytes than
        // columns. In format 0 this gives 12 + 11 + 13 = 36, which leaves 44 of 80 columns for the
        // subject.
        used += static_cast<int>(fields.size()) + k_sender_columns + 1;
    }
    std::string subject;
    // On a screen narrower than the fields before it the difference would be negative; 0 leaves
    // the subject out.
    euc_copy_visible_columns(subject, entry.subject, std::max(0, columns - used));
    row += subject;
    return row;
}

void article_select_draw_column_header() {
    if (g_settings.wide_mode) return;
    int low = 0;
    int high = 0;
    list_range(low, high);
    const std::string header = article_select_column_header(
        g_settings.article_format, new_mail_indicator(new_mail_check()), low, high);
    if (header.empty()) return;
    terminal_move(0, 2);
    terminal_set_attribute(7);
    print_full_line("%s", header.c_str());
    terminal_set_attribute(0);
}

std::string article_select_column_header(int format, std::string_view mail, int low,
                                         int high) {
    // The format indexes a table of three, so any other value gives an empty header, which the
    // drawing function takes as nothing to draw.
    if (format < 0 || format > 2) return {};
    const text_pair& header = k_column_headers[format];
    const std::string indicator(mail);
    char buffer[256];
    // The header texts all take the mail indicator first, then the lowest and highest numbers. The
    // indicator is padded or cut to 8, so the columns after it stay put.
    std::snprintf(buffer, sizeof buffer, text_lang(header), indicator.c_str(), low, high);
    return buffer;
}

int article_select() {
    // A name left from an earlier stay would otherwise be taken for the target chosen in this one.
    g_app.jump_target.clear();
    select_run run;
    run.group = find_group(g_app.current_group_name);
    // The marks are indexed by the same number as the groups, so a group without a marks entry is
    // refused before it can be used as an index.
    if (run.group < 0 || static_cast<size_t>(run.group) >= g_news.marks.size()) {
        print_error("Unexpected group selected.");
        return 0;
    }
    pager_set_pending_key(0);
    // The parts of an article read here may be followed up in its group.
    g_mime.news_group = run.group;
    // The whole stay is one call, so whichever way it ends, the MIME group is reset, the list is
    // left and the pending key is cleared below.
    const int left = enter_and_run(run);
    g_mime.news_group = -1;
    // The marks may have changed by any path out of the group.
    article_list_leave(run.group);
    g_articles.pending_key = 0;
    return left;
}

}  // namespace qavel
