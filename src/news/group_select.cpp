// The category and group select mode: the tree of categories made from the dotted group
// names, or the flat list in mark-file order, and the keys that move through it.
#include "news/group_select.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/app_state.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "news/mark_file.h"
#include "news/news_links.h"
#include "news/news_state.h"
#include "screen/list_bar.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// Key-reader flags of this mode: common keys, 'M', mail without a group as context.
constexpr int k_key_flags = 0x23;
// Help sections shown after this mode's table: display and exit, MIME.
constexpr int k_help_sections = 3;
// A handler's result that keeps the mode running.
constexpr int k_stay = 2;
// Column of the flag text in a row, where the terminal cursor rests.
constexpr int k_flag_column = 21;
// Columns taken before the name in a row, and beside it.
constexpr int k_row_margin = 24;
// Must agree with the 40 in k_header_ja and k_header_en: draw cuts the name to this many columns
// before printing it through them.
constexpr int k_header_name_columns = 40;

// Indexed by select_entry::mode. row_text checks the index against k_entry_mail alone, so every
// mode up to that value needs a character here.
constexpr char k_mode_chars[] = {'Y', 'N', 'M', '-', '-', '-', '+'};
// Indexed by the low two bits of the entry's flags. All texts are two columns wide, so
// rewrite_flags can write one over another.
constexpr const char* k_flag_texts[] = {"  ", "U ", " T", "UT"};

// clang-format off
constexpr const char* k_header_ja = "ニュースカテゴリ:%-40.40s       位置:%s";
constexpr const char* k_header_en = "News category:%-40.40s      Position:%s";
constexpr const char* k_columns_ja = "  最大    未読  モード  ニュースカテゴリ/ニュースグループ名";
constexpr const char* k_columns_en = "  Max    Unread Mode    News category/News group name";
constexpr const char* k_guide_ja = "?:ヘルプ j,^N:次行 k,^P:前行 SPACE,i:選択 l:表示モード切替 q:復帰 Q:終了";
constexpr const char* k_guide_en = "?:help j,^N:next k,^P:previous SPACE,i:select l:print mode q:return Q:exit";
constexpr const char* k_searching_ja = "検索中です。";
constexpr const char* k_next_unread_ja = "次の未読(%d)グループ(%s)を参照しますか?";
constexpr const char* k_previous_unread_ja = "前の未読(%d)グループ(%s)を参照しますか?";
constexpr const char* k_force_exit_ja = "強制終了してよろしいですか?";
constexpr const char* k_jump_prompt_ja = "ニュースカテゴリまたはニュースグループ名を入力して下さい:";
constexpr const char* k_mark_all_ja = "本カテゴリ/グループを全てマークしてよろしいですか?";
constexpr const char* k_subscribe_ja = "本カテゴリの購読モードを切替てよろしいですか?";
constexpr const char* k_move_ja = "置換マークされたカテゴリ/グループを移動してよろしいですか?";
constexpr const char* k_post_prompt_ja = "ニュースグループを入力して下さい:";
constexpr const char* k_found_ja = "見つけました。";
constexpr const char* k_not_found_ja = "見つかりませんでした。";
constexpr const char* k_checking_ja = "チェック中です。";
constexpr const char* k_reconnecting_ja = "再接続中です。";
// clang-format on

// clang-format off
const char* const k_help_english[] = {
    "NEWS CATEGORY/GROUP SELECT MODE",
    "\n  [SELECT]",
    "\ti or SPACE   select category/group.",
    "\n  [MOVE]",
    "\tk or ^P      previous category/group.",
    "\tj or ^N      next category/group.",
    "\tp            previous unread category/group.",
    "\tn            next unread category/group.",
    "\t^U or ^B     previous page category/group.",
    "\t^D, ^F or ^V next page category/group.",
    "\t<            top category/group.",
    "\t>            last category/group.",
    "\tTAB          jump to specified news category/group.",
    "\t             (Please input news category/group name.)",
    "\tq            exit category/group.",
    "\t             (When top category then exit.)",
    "\to or RETURN  exit category/group.",
    "\t             (When top category then ignore.)",
    "\n  [MARK]",
    "\tU            toggle subscribe mark and move to previous.",
    "\tu            toggle subscribe mark and move to next.",
    "\tc            mark as read all articles in category/group.",
    "\t             (Please make sure y/n.)",
    "\tT            toggle transpose mark and move to previous.",
    "\tt            toggle transpose mark and move to next.",
    "\t#            move transpose marked category/group.",
    "\t             (Please make sure y/n.)",
    "\n  [POST]",
    "\ta            post new article.",
    "\n  [SEND]",
    "\tm            mail.",
    "\n  [SEARCH]",
    "\t/            forward search pattern.",
    "\t             (Please input search pattern.)",
    "\t\\            backward search pattern.",
    "\t             (Please input search pattern.)",
    "\n  [DISPLAY]",
    "\tL or l       toggle print read group.",
    "\tG            toggle news/board group print mode.",
    "\t             (When top category only)",
    "\x01",
    "\tg            check new news again.",
    "\tB            delete bogus newsgroup.",
    "\t             (Please make sure y/n.)",
    "\tW            save mark-file.",
    "\tX            force quit system without save mark-file.",
    "\t             (When top category only)",
    nullptr,
};
const char* const k_help_japanese[] = {
    "ニュースカテゴリ/グループ選択モード",
    "\n  [選択]",
    "\ti または SPACE  カテゴリ/グループを選択します。",
    "\n  [移動]",
    "\tk または ^P     前のカテゴリ/グループに移動します。",
    "\tj または ^N     次のカテゴリ/グループに移動します。",
    "\tp               前の未読カテゴリ/グループに移動します。",
    "\tn               次の未読カテゴリ/グループに移動します。",
    "\t^U または ^B    前画面のカテゴリ/グループに移動します。",
    "\t^D, ^F または ^V",
    "\t                次画面のカテゴリ/グループに移動します。",
    "\t<               先頭のカテゴリ/グループに移動します。",
    "\t>               最後のカテゴリ/グループに移動します。",
    "\tTAB             指定のニュースカテゴリまたはグループにジャンプします。",
    "\t                (ニュースカテゴリまたはグループ名を入力して下さい)",
    "\tq               カテゴリ/グループから抜けます。",
    "\t                (最上位のカテゴリなら終了します)",
    "\to または RETURN カテゴリ/グループから抜けます。",
    "\t                (最上位のカテゴリからは抜けません)",
    "\n  [マーク]",
    "\tU               カテゴリ/グループの購読マークを切替え、前移動します。",
    "\tu               カテゴリ/グループの購読マークを切替え、次移動します。",
    "\tc               カテゴリ/グループの記事を全て既読にします。",
    "\t                (y/n で確認を求めてきます)",
    "\tT               カテゴリ/グループの置換マークを切替え、前移動します。",
    "\tt               カテゴリ/グループの置換マークを切替え、次移動します。",
    "\t#               置換マークされたカテゴリ/グループを移動します。",
    "\t                (y/n で確認を求めてきます)",
    "\n  [投稿]",
    "\ta               新たに記事をポストします。",
    "\n  [送信]",
    "\tm               新たにメールを出します。",
    "\n  [検索]",
    "\t/               グループ名を前方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\t\\               グループ名を後方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\n  [表示]",
    "\tL または l      既読のグループの表示モードを切替えます。",
    "\tG               ニュース/ボードグループの表示形式を切替えます。",
    "\t                (トップカテゴリ時のみ有効)",
    "\x01",  // \x01
    "\tg               新着記事がないか再チェックします。",
    "\tB               無効なニュースグループを削除します。",
    "\t                (y/n で確認を求めてきます)",
    "\tW               未読情報をセーブします。",
    "\tX               未読情報をセーブしないでシステムを強制終了します。",
    "\t                (トップカテゴリ時のみ有効)",
    nullptr,
};
// clang-format on

// --- names ----------------------------------------------------------------------------------

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Whether name is key itself or lies below it.
bool within(std::string_view name, std::string_view key) {
    // "comp.lang.c" is within "comp.lang", but "comp.language" is not, because the character after
    // the key has to be a dot. An empty key does not match ordinary names, so callers handle the
    // top level themselves.
    return starts_with(name, key) && (name.size() == key.size() || name[key.size()] == '.');
}

// The name cut before its (depth + 1)-th dot; a dot that opens the name does not count.
std::string_view cut_at_depth(std::string_view name, int depth) {
    // "comp.lang.c" gives "comp" at depth 0, "comp.lang" at depth 1 and the whole name from depth
    // 2 on. The result is a view into the caller's name and lives no longer than that.
    int dots = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] == '.' && ++dots == depth + 1) {
            return name.substr(0, i);
        }
    }
    return name;
}

std::string parent_of(const std::string& category) {
    const size_t dot = category.rfind('.');
    // "comp.lang" gives "comp", and "comp" gives the empty name, which stands for the top level.
    return dot == std::string::npos ? std::string() : category.substr(0, dot);
}

bool is_mail(const select_entry& e) { return e.mode == k_entry_mail; }
// group_select_build gives a category a max of -1, while a single group carries its last article
// number.
bool is_category(const select_entry& e) { return !is_mail(e) && e.max < 0; }
// Mail counts as unread whatever its count, so the unread searches stop on it too.
bool has_unread(const select_entry& e) { return is_mail(e) || e.unread > 0; }

int group_by_name(std::string_view name) { return group_table_find(name); }

// A refusal for the whole service overrides the group's own posting mode.
short shown_mode(const news_group& g) {
    return news_posting_refused() ? k_posting_refused : g.mode;
}

// --- the mode's state -----------------------------------------------------------------------

struct mode_run {
    std::vector<select_entry> entries;
    int top = -1;  // -1: the whole screen is drawn again
    // Index into entries. It stays 0 when the list is empty, so handlers check count() before they
    // use it.
    int cursor = 0;
    // Number of name parts in the current category. Names in the tree are cut to depth + 1 parts.
    int depth = 0;
    bool at_top = true;
    list_bar bar;

    int count() const { return static_cast<int>(entries.size()); }
    // At least 1, so that paging still moves the cursor on a very low terminal.
    int page() const { return std::max(1, g_screen.screen_rows - g_screen.list_reserved_rows); }
    std::string name_at(int i) const { return group_select_display_name(entries[i], depth); }
};

// Reads the category from g_app.current_group_name, so a caller that changed that name has to
// restore it first. The cursor goes back by name, because indexes shift between builds. Transpose
// marks live in the old entries and are dropped with them.
void rebuild(mode_run& r, const std::string& keep) {
    r.entries = group_select_build(g_app.current_group_name);
    r.cursor = group_select_find(r.entries, keep, r.depth);
    r.top = -1;
}

// The entry at from is included, so callers that want to leave the current entry pass cursor + 1.
// A start past the end gives -1.
int next_unread_entry(const mode_run& r, int from) {
    for (int i = from; i < r.count(); ++i) {
        if (has_unread(r.entries[i])) {
            return i;
        }
    }
    return -1;
}

int previous_unread_entry(const mode_run& r, int from) {
    for (int i = from; i >= 0; --i) {
        if (has_unread(r.entries[i])) {
            return i;
        }
    }
    return -1;
}

// The groups an entry stands for: a category's members, or the single group.
template <typename F>
void for_each_member(const mode_run& r, const select_entry& e, F&& f) {
    if (!is_category(e)) {
        f(e.group);
        return;
    }
    // An own copy of the name the category has at this depth; members are recognised by it.
    const std::string key = group_select_display_name(e, r.depth);
    // e.group is the category's first member and the table keeps a hierarchy together, so the
    // first name outside the key ends the walk.
    for (size_t i = static_cast<size_t>(e.group); i < g_news.groups.size(); ++i) {
        if (!within(g_news.groups[i].name, key)) {
            break;
        }
        f(static_cast<int>(i));
    }
}

// --- display --------------------------------------------------------------------------------

std::string shown_name(const select_entry& e, int depth) {
    // The translated name is for the screen alone. Searches, jumps and rebuilds compare the real
    // one from group_select_display_name.
    std::string name = group_select_display_name(e, depth);
    if (g_settings.japanese_mode && !is_mail(e)) {
        std::string translated = news_jnames_group(name);
        if (!translated.empty()) {
            name = std::move(translated);
        }
    }
    return name;
}

std::string row_text(const select_entry& e, int depth) {
    char numbers[64];
    char max[16];
    char unread[16];
    // A category has no article maximum of its own, so blanks of the same width keep the columns
    // in line.
    if (e.max < 0) {
        std::snprintf(max, sizeof max, "       ");
    } else {
        std::snprintf(max, sizeof max, "%7d", e.max);
    }
    if (is_mail(e) || e.unread < 0) {
        std::snprintf(unread, sizeof unread, "        ");
    } else {
        std::snprintf(unread, sizeof unread, " %7d", e.unread);
    }
    // A mode outside the table is shown as '-' rather than used as an index.
    const char mode = e.mode >= 0 && e.mode <= k_entry_mail ? k_mode_chars[e.mode] : '-';
    // The widths add up to the constants above: 7 for max, 8 for unread and 6 for "  [c] " put the
    // flags at column 21 (k_flag_column). Two flag columns and a blank then make the name start at
    // 24 (k_row_margin). Changing the format means changing both constants.
    std::snprintf(numbers, sizeof numbers, "%s%s  [%c] %s ", max, unread, mode,
                  k_flag_texts[e.flags & 3]);
    // A name from the server or the jnames file is shown with its control bytes made
    // visible and counted.
    std::string name;
    euc_copy_visible_columns(name, shown_name(e, depth),
                             std::max(0, g_screen.screen_columns - k_row_margin));
    return numbers + name;
}

// Holds only after draw has set top: with -1 the result would be a row too low.
int cursor_row(const mode_run& r) { return g_screen.list_top_row + r.cursor - r.top; }

void draw_row(const mode_run& r, int index, bool current) {
    // Indexes off the page or past the list are ignored, so a caller can ask for any row without
    // checking first.
    if (index < r.top || index >= r.top + r.page() || index >= r.count()) {
        return;
    }
    list_row_write(g_screen.list_top_row + index - r.top, row_text(r.entries[index], r.depth),
                   current, row_code::detect);
}

// Works in two steps. When the page's top differs from r.top, the header, all rows and the guide
// are written again; otherwise only the bar moves from one row to another. Handlers set r.top to
// -1 to ask for the first kind.
void draw(mode_run& r) {
    std::string field;
    const int top =
        news_position_field(r.top, r.cursor, r.count(), g_settings.news_thread_mode, field);
    if (top != r.top) {
        r.top = top;
        news_title_line();
        std::string name = g_app.current_group_name;
        if (g_settings.japanese_mode) {
            std::string translated = news_jnames_group(name);
            if (!translated.empty()) {
                name = std::move(translated);
            }
        }
        std::string cut;
        euc_copy_columns(cut, name, k_header_name_columns);
        // In wide mode the header is written from the home position and the column titles are left
        // out.
        if (g_settings.wide_mode) {
            terminal_home();
            terminal_set_attribute(7);
        }
        print_full_line(text_lang(k_header_ja, k_header_en), cut.c_str(), field.c_str());
        terminal_set_attribute(0);
        if (!g_settings.wide_mode) {
            terminal_move(0, 2);
            terminal_set_attribute(7);
            print_full_line("%s", text_lang(k_columns_ja, k_columns_en));
            terminal_set_attribute(0);
        }
        for (int row = 0; row < r.page(); ++row) {
            const int i = r.top + row;
            if (i < r.count()) {
                draw_row(r, i, false);
            } else {
                // Rows past the end of the list are cleared, so nothing of a longer page stays
                // behind.
                terminal_move(0, g_screen.list_top_row + row);
                terminal_clear_to_eol();
            }
        }
        // All rows have just been drawn as not current, so the bar's remembered row no longer
        // holds; place below then draws the current one.
        r.bar.forget();
        news_guide(k_guide_ja, k_guide_en);
    }
    if (r.count() > 0) {
        r.bar.place(r.cursor, [&r](int i, bool current) { draw_row(r, i, current); });
    }
    terminal_move(k_flag_column, cursor_row(r));
    terminal_flush();
}

// Writes over the two flag columns of the current row, so it has to run before the cursor moves on
// and while r.top is still valid.
void rewrite_flags(const mode_run& r) {
    terminal_move(k_flag_column, cursor_row(r));
    terminal_write(k_flag_texts[r.entries[r.cursor].flags & 3]);
}

// --- selecting ------------------------------------------------------------------------------

int select_current(mode_run& r) {
    // A copy, because rebuild replaces the entries this one comes from.
    const select_entry e = r.entries[r.cursor];
    const std::string saved = g_app.current_group_name;
    if (is_mail(e)) {
        // If the target were still set when the folder mode is done, the loop in group_select_mode
        // would jump straight back to this entry.
        g_app.jump_target.clear();
        const int result = news_folder_select();
        g_app.current_group_name = saved;
        if (result != 0) {
            return result;
        }
        rebuild(r, "MAIL");
        return k_stay;
    }
    // Taken before going deeper: a check for new news down there can rebuild the group table, and
    // e.group may then mean another group. The name still finds the entry afterwards.
    const std::string name = group_select_display_name(e, r.depth);
    if (is_category(e)) {
        // The level below reads its category from this global. Afterwards its last part is
        // dropped, "comp.lang" back to "comp", and the result has to equal the name this level
        // started with; if not, the saved name is put back.
        g_app.current_group_name = name;
        const int result = group_select_mode();
        g_app.current_group_name = parent_of(g_app.current_group_name);
        if (g_app.current_group_name != saved) {
            news_error("Previous group mismatch.\"%s\",\"%s\"", g_app.current_group_name.c_str(),
                       saved.c_str());
            g_app.current_group_name = saved;
        }
        // A non-zero result makes this level return 1 as well, so all enclosing levels unwind in
        // turn. That serves 'Q' and also a jump typed below, whose target stays in
        // g_app.jump_target.
        if (result != 0) {
            return 1;
        }
    } else {
        g_app.current_group_name = std::string(g_news.groups[e.group].name);
        const int result = news_article_select(e.group);
        g_app.current_group_name = saved;
        if (result != 0) {
            return 1;
        }
    }
    rebuild(r, name);
    return k_stay;
}

// A pending jump: where it leads at this level, or -1 when it stops here.
int jump_step(mode_run& r) {
    // In the tree a jump descends one level per call: "comp.lang.c" leads to "comp", then to
    // "comp.lang", then to the group. The flat list has one level, so there the name has to match
    // exactly.
    const std::string& target = g_app.jump_target;
    int found = -1;
    for (int i = 0; i < r.count(); ++i) {
        const std::string name = r.name_at(i);
        const bool hit = g_settings.gnus_mode ? name == target : within(target, name);
        if (hit) {
            found = i;
            // In the tree the search goes on, because a later hit is the closer one. Inside
            // "comp", the group "comp" and the category "comp.lang" both contain the target
            // "comp.lang.c", and the second has to win.
            if (g_settings.gnus_mode) {
                break;
            }
        }
    }
    if (found >= 0) {
        return found;
    }
    // No entry contains the target, so it is tried as the beginning of a name. "comp.la" is
    // followed when "comp.lang" is the one entry that starts so.
    for (int i = 0; i < r.count(); ++i) {
        if (starts_with(r.name_at(i), target)) {
            for (int k = i + 1; k < r.count(); ++k) {
                if (starts_with(r.name_at(k), target)) {
                    r.cursor = i;  // ambiguous: stop on the first candidate
                    return -1;
                }
            }
            return i;
        }
    }
    // Nothing fits at this level: the jump ends with the cursor on the first entry.
    r.cursor = 0;
    return -1;
}

// --- keys -----------------------------------------------------------------------------------

int key_next(mode_run& r) {
    // The inner max keeps the cursor at 0 on an empty list, where count() - 1 would be -1.
    r.cursor = std::min(r.cursor + 1, std::max(0, r.count() - 1));
    return k_stay;
}

int key_previous(mode_run& r) {
    r.cursor = std::max(r.cursor - 1, 0);
    return k_stay;
}

// Moves by a full page and stops at the last entry; draw then finds the new top from the cursor.
int key_page_down(mode_run& r) {
    r.cursor = std::min(r.cursor + r.page(), std::max(0, r.count() - 1));
    return k_stay;
}

int key_page_up(mode_run& r) {
    r.cursor = std::max(r.cursor - r.page(), 0);
    return k_stay;
}

int key_first(mode_run& r) {
    r.cursor = 0;
    return k_stay;
}

int key_last(mode_run& r) {
    r.cursor = std::max(0, r.count() - 1);
    return k_stay;
}

// Offers the nearest unread group outside the list; 1 jumps there, 0 leaves the category.
int offer_unread_group(mode_run& r, int direction) {
    // The group at the list's end in the direction of travel, skipping mail, which has no group.
    // For a category this is its first member. A list with nothing but mail leaves -1, and nothing
    // is offered.
    int edge = -1;
    if (direction > 0) {
        for (int i = r.count() - 1; i >= 0 && edge < 0; --i) {
            edge = is_mail(r.entries[i]) ? -1 : r.entries[i].group;
        }
    } else {
        for (int i = 0; i < r.count() && edge < 0; ++i) {
            edge = is_mail(r.entries[i]) ? -1 : r.entries[i].group;
        }
    }
    if (edge < 0) {
        return k_stay;
    }
    const int g = group_select_unread_group(edge, direction);
    if (g < 0) {
        return k_stay;
    }
    const std::string name(g_news.groups[g].name);
    const int unread = g_news.marks[g].unread;
    const int answer =
        direction > 0 ? news_confirm(3, k_next_unread_ja, "Read next unread(%d) group(%s)?", unread,
                                     name.c_str())
                      : news_confirm(3, k_previous_unread_ja, "Read previous unread(%d) group(%s)?",
                                     unread, name.c_str());
    // Answer 1 sets the target and unwinds all levels with 1, so that the jump can start from the
    // top. Answer 2 leaves just this category with 0. Any other answer stays here.
    if (answer == 1) {
        g_news.move_direction = direction;
        g_app.jump_target = name;
        return 1;
    }
    if (answer == 2) {
        return 0;
    }
    r.top = -1;
    return k_stay;
}

int key_next_unread(mode_run& r) {
    const int i = next_unread_entry(r, r.cursor + 1);
    if (i >= 0) {
        r.cursor = i;
        return k_stay;
    }
    // On the mail entry the search ends within the list; no group outside it is offered.
    if (r.count() > 0 && is_mail(r.entries[r.cursor])) {
        return k_stay;
    }
    return offer_unread_group(r, +1);
}

int key_previous_unread(mode_run& r) {
    const int i = previous_unread_entry(r, r.cursor - 1);
    if (i >= 0) {
        r.cursor = i;
        return k_stay;
    }
    if (r.count() > 0 && is_mail(r.entries[r.cursor])) {
        return k_stay;
    }
    return offer_unread_group(r, -1);
}

int key_select(mode_run& r) { return r.count() == 0 ? k_stay : select_current(r); }

// At the top level this key does nothing, while 'q' leaves the mode there.
int key_return(mode_run& r) { return r.at_top ? k_stay : 0; }

// 0 ends this level alone: select_current in the level above rebuilds its list and stays.
int key_quit(mode_run&) { return 0; }

// Non-zero, so each enclosing level returns as well.
int key_exit(mode_run&) { return 1; }

int key_force_exit(mode_run& r) {
    // Refused below the top level, because select_current turns any non-zero result from a deeper
    // level into 1 and the -1 would be lost on the way.
    if (!r.at_top) {
        return k_stay;
    }
    if (news_confirm(1, k_force_exit_ja, "Force exit system.Are you sure?") == 1) {
        return -1;
    }
    r.top = -1;
    return k_stay;
}

int key_jump(mode_run& r) {
    std::string text;
    if (news_line_edit(k_jump_prompt_ja, "Input news category or news group name:", text, 1) &&
        !text.empty()) {
        // The 1 unwinds all levels with the target still set, and group_select_mode follows a set
        // target before it draws anything when it is next run.
        g_app.jump_target = text;
        return 1;
    }
    r.top = -1;
    return k_stay;
}

// Mail has neither read marks nor a subscription, and an empty list has no current entry.
bool marks_apply(const mode_run& r) { return r.count() > 0 && !is_mail(r.entries[r.cursor]); }

int key_mark_all(mode_run& r) {
    if (!marks_apply(r)) {
        return k_stay;
    }
    if (news_confirm(0, k_mark_all_ja,
                     "Mark all articles in this news category/group.Are you sure?") == 1) {
        select_entry& e = r.entries[r.cursor];
        // The entry's count is set by hand because the list is not rebuilt here. In the flat list
        // under group_mask, the group just read therefore stays visible until the next rebuild.
        e.unread = 0;
        mark_change_bracket bracket;
        for_each_member(r, e, [&](int g) {
            // Under group_mask the unsubscribed members are left out of the category's unread
            // count, so they are not marked read behind the user's back either. A group selected
            // by itself is marked whether subscribed or not.
            if (is_category(e) && g_settings.group_mask && g_news.marks[g].unsubscribed) {
                return;
            }
            mark_all_read(g);
            // mark_all_read changes the mark list alone, so the stored count has to follow here.
            g_news.marks[g].unread = 0;
        });
    }
    // Answered no, the cursor still moves on, so the search starts after the entry.
    const int i = next_unread_entry(r, r.cursor + 1);
    if (i >= 0) {
        r.cursor = i;
    }
    r.top = -1;
    return k_stay;
}

int toggle_subscription(mode_run& r, int move) {
    if (!marks_apply(r)) {
        return k_stay;
    }
    select_entry& e = r.entries[r.cursor];
    // Asked for a category, where the change reaches every member; a single group is switched at
    // once.
    if (is_category(e) &&
        news_confirm(0, k_subscribe_ja,
                     "Toggle subscribe mode in this news category.Are you sure?") != 1) {
        r.top = -1;
        return k_stay;
    }
    // The members are not flipped one by one; all take the entry's new state. With one of three
    // members unsubscribed the flag starts clear, so the first press unsubscribes all three and
    // the second subscribes all three.
    e.flags ^= k_entry_unsubscribed;
    const bool unsubscribed = (e.flags & k_entry_unsubscribed) != 0;
    {
        mark_change_bracket bracket;
        for_each_member(r, e, [&](int g) { g_news.marks[g].unsubscribed = unsubscribed; });
    }
    rewrite_flags(r);
    return move > 0 ? key_next(r) : key_previous(r);
}

int key_unsubscribe_down(mode_run& r) { return toggle_subscription(r, +1); }
int key_unsubscribe_up(mode_run& r) { return toggle_subscription(r, -1); }

int toggle_transpose(mode_run& r, int move) {
    if (!marks_apply(r)) {
        return k_stay;
    }
    // Kept in the entry alone: it takes effect when '#' moves the marked groups, and any rebuild
    // before that forgets it.
    r.entries[r.cursor].flags ^= k_entry_transposed;
    rewrite_flags(r);
    return move > 0 ? key_next(r) : key_previous(r);
}

int key_transpose_down(mode_run& r) { return toggle_transpose(r, +1); }
int key_transpose_up(mode_run& r) { return toggle_transpose(r, -1); }

int key_move_transposed(mode_run& r) {
    // The move rewrites mark-file lines, which decide the order of the flat list. The tree follows
    // the order of the group table, so there would be nothing to see there.
    if (!g_settings.gnus_mode || r.count() == 0) {
        return k_stay;
    }
    if (news_confirm(0, k_move_ja, "Move transpose marked category/group.Are you sure?") == 1) {
        // The move changes positions, so the cursor is brought back by name.
        const std::string keep = r.name_at(r.cursor);
        group_select_move_transposed(r.entries, r.cursor);
        rebuild(r, keep);
    }
    r.top = -1;
    return k_stay;
}

int search(mode_run& r, bool backward) {
    if (r.count() == 0) {
        return k_stay;
    }
    std::string pattern;
    if (!news_search_prompt(pattern, backward)) {
        return k_stay;
    }
    // Starts beside the cursor and does not wrap round. When nothing matches, the cursor stays
    // where it was.
    const int step = backward ? -1 : 1;
    for (int i = r.cursor + step; i >= 0 && i < r.count(); i += step) {
        if (news_search_match(r.name_at(i), pattern)) {
            r.cursor = i;
            news_message(k_found_ja, "Search succeed.");
            return k_stay;
        }
    }
    news_message(k_not_found_ja, "Search failed.");
    return k_stay;
}

int key_search_forward(mode_run& r) { return search(r, false); }
int key_search_backward(mode_run& r) { return search(r, true); }

int key_post(mode_run& r) {
    if (!news_service_available()) {
        return k_stay;
    }
    // The name under the cursor is offered as the default, a category's as well; on mail or an
    // empty list the field starts empty.
    std::string groups = r.count() > 0 && !is_mail(r.entries[r.cursor]) ? r.name_at(r.cursor) : "";
    if (news_line_edit(k_post_prompt_ja, "Input news group:", groups, 1) && !groups.empty()) {
        news_post_article(groups);
    }
    r.top = -1;
    return k_stay;
}

std::string name_under_cursor(const mode_run& r) {
    return r.count() > 0 ? r.name_at(r.cursor) : std::string();
}

int key_check_new(mode_run& r) {
    // Taken before the check, which can replace the group table and so make the group indexes in
    // r.entries stale until the rebuild.
    const std::string keep = name_under_cursor(r);
    (void)news_check_new();
    rebuild(r, keep);
    return k_stay;
}

int key_toggle_flat(mode_run& r) {
    // The flat list takes no notice of the category, so switching inside one would list every
    // group under that category's header.
    if (!r.at_top) {
        return k_stay;
    }
    const std::string keep = name_under_cursor(r);
    g_settings.gnus_mode = !g_settings.gnus_mode;
    rebuild(r, keep);
    return k_stay;
}

int key_toggle_mask(mode_run& r) {
    const std::string keep = name_under_cursor(r);
    // The entry under the cursor may be hidden by the new setting; group_select_find then settles
    // on one near it.
    g_settings.group_mask = !g_settings.group_mask;
    rebuild(r, keep);
    return k_stay;
}

int key_bogus(mode_run& r) {
    bogus_groups_delete();
    r.top = -1;
    return k_stay;
}

int key_save(mode_run& r) {
    (void)mark_file_save(g_app.mark_file_name);
    r.top = -1;
    return k_stay;
}

int key_help(mode_run& r) {
    news_help_screen(k_help_japanese, k_help_english, k_help_sections);
    r.top = -1;
    return k_stay;
}

int key_redraw(mode_run& r) {
    terminal_mode(terminal_request::raw_again);
    r.top = -1;
    return k_stay;
}

struct key_binding {
    int key;
    // Returns k_stay to keep the mode running; any other value becomes the result of
    // group_select_mode: 0 leaves this level, 1 leaves all levels, -1 is the forced exit.
    int (*handler)(mode_run&);
};

// clang-format off
constexpr key_binding k_keys[] = {
    {'j', key_next},           {0x0E, key_next},
    {'k', key_previous},       {0x10, key_previous},
    {0x04, key_page_down},     {0x06, key_page_down},     {0x16, key_page_down},
    {0x15, key_page_up},       {0x02, key_page_up},
    {'<', key_first},          {'>', key_last},
    {'n', key_next_unread},    {'p', key_previous_unread},
    {' ', key_select},         {'i', key_select},
    {'o', key_return},         {'\n', key_return},        {'\r', key_return},
    {'q', key_quit},           {'Q', key_exit},           {'X', key_force_exit},
    {'\t', key_jump},
    {'c', key_mark_all},
    {'u', key_unsubscribe_down}, {'U', key_unsubscribe_up},
    {'t', key_transpose_down},   {'T', key_transpose_up},
    {'#', key_move_transposed},
    {'/', key_search_forward}, {'\\', key_search_backward},
    {'a', key_post},
    {'g', key_check_new},      {'G', key_toggle_flat},
    {'L', key_toggle_mask},    {'l', key_toggle_mask},
    {'B', key_bogus},          {'W', key_save},
    {'?', key_help},           {0x0C, key_redraw},
};
// clang-format on

}  // namespace

// --- the list -------------------------------------------------------------------------------

int category_depth(const std::string& category) {
    // Tested first, because the count below starts one past the beginning. "comp" has depth 1 and
    // "comp.lang" depth 2. A leading dot is not counted, in keeping with cut_at_depth.
    if (category.empty()) {
        return 0;
    }
    return 1 + static_cast<int>(std::count(category.begin() + 1, category.end(), '.'));
}

std::string group_select_display_name(const select_entry& e, int depth) {
    if (is_mail(e)) {
        return "MAIL";
    }
    // An index outside the table gives an empty name rather than a read past its end.
    if (e.group < 0 || static_cast<size_t>(e.group) >= g_news.groups.size()) {
        return {};
    }
    const std::string_view name = g_news.groups[e.group].name;
    return std::string(g_settings.gnus_mode ? name : cut_at_depth(name, depth));
}

// Besides returning the list, this renews the head flag in the marks: the first group of each
// entry gets it, even when group_mask then keeps that entry out of the list.
std::vector<select_entry> group_select_build(const std::string& category) {
    std::vector<select_entry> entries;
    const auto& groups = g_news.groups;
    auto& marks = g_news.marks;
    const size_t n = std::min(groups.size(), marks.size());
    for (size_t i = 0; i < n; ++i) {
        marks[i].head = false;
    }
    auto single = [&](size_t g) {
        select_entry e;
        e.group = static_cast<int>(g);
        e.max = groups[g].last;
        e.unread = marks[g].unread;
        e.mode = shown_mode(groups[g]);
        e.flags = marks[g].unsubscribed ? k_entry_unsubscribed : 0;
        return e;
    };
    if (g_settings.gnus_mode) {
        // The order is derived from the marks' line numbers, so it is brought up to date before it
        // is walked.
        news_line_order_rebuild();
        auto add = [&](size_t g) {
            marks[g].head = true;
            if (g_settings.group_mask && (marks[g].unread == 0 || marks[g].unsubscribed)) {
                return;
            }
            entries.push_back(single(g));
        };
        size_t i = 0;
        for (; i < n && marks[i].line < 0; ++i) {
            add(i);
        }
        for (int g : g_news.line_order) {
            add(static_cast<size_t>(g));
            for (size_t k = static_cast<size_t>(g) + 1; k < n && marks[k].line < 0; ++k) {
                add(k);
            }
        }
    } else {
        const int depth = category_depth(category);
        size_t i = 0;
        while (i < n) {
            if (!category.empty() && !within(groups[i].name, category)) {
                ++i;
                continue;
            }
            // The part of the name shown at this level, which all members of the entry share:
            // inside "comp", "comp.lang.c" gives "comp.lang".
            const std::string_view key = cut_at_depth(groups[i].name, depth);
            marks[i].head = true;
            select_entry e;
            e.group = static_cast<int>(i);
            bool all_unsubscribed = true;
            bool is_single = false;
            int unread = 0;
            size_t k = i;
            // Members are contiguous: the table sorts a hierarchy as one block.
            for (; k < n && within(groups[k].name, key); ++k) {
                const group_marks& m = marks[k];
                all_unsubscribed = all_unsubscribed && m.unsubscribed;
                // Hidden articles are not counted, but an unsubscribed member still takes part in
                // all_unsubscribed above.
                if (!(m.unsubscribed && g_settings.group_mask)) {
                    unread += m.unread;
                }
                // A group named exactly like the key is an entry of its own if nothing lies below
                // it or if it is the open category itself. With "comp" and "comp.lang", the top
                // level shows one category "comp" counting both. Inside it, the group "comp"
                // stands alone, and the break keeps "comp.lang" from being swallowed with it.
                if (groups[k].name == key && (key == category || k + 1 >= n ||
                                              !(groups[k + 1].name.size() > key.size() &&
                                                starts_with(groups[k + 1].name, key) &&
                                                groups[k + 1].name[key.size()] == '.'))) {
                    is_single = true;
                    ++k;
                    break;
                }
            }
            if (is_single) {
                e = single(i);
            } else {
                e.max = -1;
                e.mode = k_posting_unknown;
                e.flags = all_unsubscribed ? k_entry_unsubscribed : 0;
            }
            e.unread = unread;
            // Unlike the flat list, the tree keeps entries that are fully read; it hides those
            // whose members are all unsubscribed.
            if (!(g_settings.group_mask && all_unsubscribed)) {
                entries.push_back(e);
            }
            // The group at i is itself within the key, so k is at least i + 1 and the loop
            // advances.
            i = k;
        }
    }
    // Mail comes last and only at the top level, so it does not disturb the group order.
    if (category.empty() && g_settings.ucbmail_mode) {
        select_entry mail;
        mail.mode = k_entry_mail;
        entries.push_back(mail);
    }
    return entries;
}

// Tries the exact name first. When the entry is gone, for instance hidden by group_mask, the
// fallbacks below choose a neighbour; the last entry is the final choice, or 0 for an empty list.
int group_select_find(const std::vector<select_entry>& entries, const std::string& name,
                      int depth) {
    const int count = static_cast<int>(entries.size());
    for (int i = 0; i < count; ++i) {
        if (group_select_display_name(entries[i], depth) == name) {
            return i;
        }
    }
    if (g_settings.gnus_mode) {
        const int g = group_by_name(name);
        if (g >= 0 && static_cast<size_t>(g) < g_news.marks.size()) {
            // The first shown group at or after the missing one in mark-file order. A group
            // without a line has -1 here, which every group entry satisfies, so the cursor goes to
            // the first of them.
            const int line = g_news.marks[g].line;
            for (int i = 0; i < count; ++i) {
                if (!is_mail(entries[i]) && g_news.marks[entries[i].group].line >= line) {
                    return i;
                }
            }
        }
    } else {
        // Compares just as many characters as name has. With "comp.os" gone from "comp.lang" and
        // "comp.sys", "comp.la" sorts before it and "comp.sy" after, so the cursor lands on
        // "comp.sys".
        for (int i = 0; i < count; ++i) {
            if (group_select_display_name(entries[i], depth).compare(0, name.size(), name) >= 0) {
                return i;
            }
        }
    }
    return std::max(0, count - 1);
}

int group_select_unread_group(int group, int direction) {
    const int count = static_cast<int>(std::min(g_news.groups.size(), g_news.marks.size()));
    if (direction == 0 || group < 0 || group >= count) {
        return -1;
    }
    // The tree follows the table's order, so the table can be walked directly, whatever category
    // is open. The starting group itself is not considered.
    if (!g_settings.gnus_mode) {
        for (int g = group + direction; g >= 0 && g < count; g += direction) {
            const group_marks& m = g_news.marks[g];
            if (m.unread > 0 && (!m.unsubscribed || !g_settings.group_mask)) {
                return g;
            }
        }
        return -1;
    }
    // The flat order exists only in a built list, so the whole list is made here. It already
    // leaves out what group_mask hides.
    const std::vector<select_entry> entries = group_select_build("");
    const int n = static_cast<int>(entries.size());
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i) {
        at = !is_mail(entries[i]) && entries[i].group == group ? i : -1;
    }
    // The starting group is hidden and has no place in the list to search from.
    if (at < 0) {
        return -1;
    }
    for (int i = at + direction; i >= 0 && i < n; i += direction) {
        if (!is_mail(entries[i]) && g_news.marks[entries[i].group].unread > 0) {
            return entries[i].group;
        }
    }
    return -1;
}

namespace {

// The list, reconnecting once when it cannot be had.
result fetch_active_reconnecting() {
    result r = news_fetch_active();
    if (r != result::ok) {
        news_progress(k_reconnecting_ja, "Reconnecting.");
        if (news_reopen_server() == result::ok) {
            // What the failed attempt may have left in the table is dropped before the list is
            // asked for again.
            group_table_release();
            r = news_fetch_active();
        }
    }
    // When the server could not be reopened, this is still the failure of the first attempt.
    return r;
}

// A table that never came (the list refused at start-up, a login given up) is asked for
// again, and the mark-file loaded into it as at start-up: the save at the end then writes
// the marks back rather than a file with everything unread.
result fetch_first_table() {
    // Without a news service there is nothing to fetch, and that is not reported as a failure.
    if (g_app.mail_only || !news_service_available()) {
        return result::ok;
    }
    news_progress(k_checking_ja, "Checking.");
    const result r = fetch_active_reconnecting();
    // A list that arrives empty is reported as a connection failure. The table stays empty, so the
    // next check comes through here again.
    if (r != result::ok || g_news.groups.empty()) {
        group_table_release();
        return r == result::ok ? result::connection : r;
    }
    mark_file_load(g_app.mark_file_name);
    return result::ok;
}

}  // namespace

result news_check_new() {
    if (g_news.groups.empty()) {
        return fetch_first_table();
    }
    // The old table waits aside (moving keeps its names where they are) until the new list
    // is complete. Fetching reads the network, where a termination request is acted on: the
    // emergency save then writes the table aside, never the half-built one.
    std::vector<news_group> old_groups = std::move(g_news.groups);
    name_pool old_names = std::move(g_news.names);
    std::vector<group_marks> old_marks = std::move(g_news.marks);
    g_news.aside_groups = &old_groups;
    g_news.aside_marks = &old_marks;
    auto end_aside = [] {
        g_news.aside_groups = nullptr;
        g_news.aside_marks = nullptr;
    };
    auto restore = [&] {
        // Between dropping the aside pointers and the last move no complete table is in place. The
        // bracket tells the emergency save so.
        mark_change_bracket bracket;
        end_aside();
        g_news.groups = std::move(old_groups);
        g_news.names = std::move(old_names);
        g_news.marks = std::move(old_marks);
        news_line_order_rebuild();
    };
    news_progress(k_checking_ja, "Checking.");
    group_table_release();
    const result r = fetch_active_reconnecting();
    if (r != result::ok || g_news.groups.empty()) {
        // The incomplete new table goes before the old one is moved back into its place.
        group_table_release();
        restore();
        return r == result::ok ? result::connection : r;
    }
    // Held to the end of the function: the marks start empty and are filled group by group, and a
    // save in the middle would write most of them as unread. It opens before the aside pointers
    // are dropped, so there is no gap between the two protections.
    mark_change_bracket bracket;
    end_aside();
    // Groups are matched by name, since their positions may differ between the lists.
    const group_index old_index(old_groups);
    g_news.marks.assign(g_news.groups.size(), group_marks{});
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        const int o = old_index.find(g_news.groups[i].name);
        // A group new to the list keeps the defaults: subscribed, no marks and no mark-file line.
        if (o >= 0 && static_cast<size_t>(o) < old_marks.size()) {
            group_marks& m = g_news.marks[i];
            m.unsubscribed = old_marks[o].unsubscribed;
            m.marks = std::move(old_marks[o].marks);
            m.line = old_marks[o].line;
        }
        // Has to follow the transfer of the marks, since the count subtracts them from the new
        // article range.
        mark_count_unread(static_cast<int>(i));
    }
    // The order holds table indexes, which the new table has changed.
    news_line_order_rebuild();
    return result::ok;
}

void group_select_move_transposed(const std::vector<select_entry>& entries, int cursor) {
    auto& marks = g_news.marks;
    const size_t n = std::min(g_news.groups.size(), marks.size());
    if (entries.empty() || n == 0) {
        return;
    }
    mark_change_bracket bracket;
    news_line_order_rebuild();
    // Indexed by group, so the passes below can ask about any group without searching the entries.
    std::vector<bool> moved(n, false);
    for (const select_entry& e : entries) {
        if ((e.flags & k_entry_transposed) && !is_mail(e) && static_cast<size_t>(e.group) < n) {
            moved[static_cast<size_t>(e.group)] = true;
        }
    }
    // The moved groups go before the first line of the entry under the cursor; an entry
    // without a line, or one being moved itself, hands over to the entry above it.
    int target = 0;
    if (is_mail(entries[static_cast<size_t>(cursor)])) {
        // Larger than any line, so the moved groups go to the very end.
        target = INT_MAX;
    } else {
        for (int i = cursor; i >= 0; --i) {
            const select_entry& e = entries[static_cast<size_t>(i)];
            if (!is_mail(e) && marks[e.group].line >= 0 && !moved[e.group]) {
                target = marks[e.group].line;
                break;
            }
        }
    }
    std::vector<int> sequence;
    std::vector<int> old_lines;
    for (int g : g_news.line_order) {
        // Collects the line of every group that has one, moved or not, so the numbers can be dealt
        // out again in ascending order.
        old_lines.push_back(marks[g].line);
        if (!moved[g] && marks[g].line < target) {
            sequence.push_back(g);
        }
    }
    for (size_t g = 0; g < n; ++g) {
        if (moved[g] && marks[g].line < 0) {
            sequence.push_back(static_cast<int>(g));
        }
    }
    for (int g : g_news.line_order) {
        if (moved[g]) {
            sequence.push_back(g);
        }
    }
    for (int g : g_news.line_order) {
        if (!moved[g] && marks[g].line >= target) {
            sequence.push_back(g);
        }
    }
    // The old line numbers are handed out again in the new order, so gaps left by comments
    // stay; a group that had no line squeezes in and pushes what follows down by one.
    std::vector<int> new_lines(sequence.size());
    std::vector<int> inserted_after;  // old line numbers after which a line was added
    size_t next_old = 0;
    int shift = 0;
    int last = 0;
    for (size_t s = 0; s < sequence.size(); ++s) {
        if (marks[sequence[s]].line >= 0) {
            new_lines[s] = old_lines[next_old++] + shift;
        } else {
            // Records the old number, not the shifted one, because the bogus groups below still
            // hold old numbers. 0 means that the line was added before all others.
            inserted_after.push_back(next_old > 0 ? old_lines[next_old - 1] : 0);
            new_lines[s] = last + 1;
            ++shift;
        }
        last = new_lines[s];
    }
    for (size_t s = 0; s < sequence.size(); ++s) {
        marks[sequence[s]].line = new_lines[s];
    }
    int highest = last;
    for (bogus_group& b : g_news.bogus) {
        b.line += static_cast<int>(std::count_if(inserted_after.begin(), inserted_after.end(),
                                                 [&](int after) { return after < b.line; }));
        highest = std::max(highest, b.line);
    }
    // This number does not shrink here, even when all the groups end on lower lines.
    g_news.highest_line = std::max(g_news.highest_line, highest);
    news_line_order_rebuild();
}

int group_select_mode() {
    mode_run r;
    r.at_top = g_app.current_group_name.empty();
    r.depth = category_depth(g_app.current_group_name);
    r.entries = group_select_build(g_app.current_group_name);
    // A jump passes through levels without stopping, so the message is left out for them.
    if (g_app.jump_target.empty()) {
        news_progress(k_searching_ja, "Searching.");
    }
    // The cursor starts on the first entry with something unread, or on the first entry when there
    // is none.
    if (r.count() > 0 && !has_unread(r.entries[0])) {
        r.cursor = std::max(0, next_unread_entry(r, 0));
    }
    for (;;) {
        // Followed before anything is drawn, so the levels a jump passes through do not appear on
        // the screen.
        if (!g_app.jump_target.empty()) {
            const int to = jump_step(r);
            if (to < 0) {
                // The jump ends at this level. With the target cleared, the next pass draws the
                // list with the cursor where jump_step put it.
                g_app.jump_target.clear();
                r.top = -1;
                continue;
            }
            r.cursor = to;
            const int result = select_current(r);
            if (result != k_stay) {
                return result;
            }
            // Back at this level, the loop looks at the target again: if it is still set the jump
            // goes on, otherwise the list is drawn.
            continue;
        }
        draw(r);
        const int key = news_read_key(k_key_flags);
        // A key without a binding falls through to the next pass, where draw has no new page to
        // write.
        for (const key_binding& b : k_keys) {
            if (b.key == key) {
                const int result = b.handler(r);
                if (result != k_stay) {
                    return result;
                }
                break;
            }
        }
    }
}

}  // namespace qavel
