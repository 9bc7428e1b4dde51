// The part select mode: the parts of a multipart article as a list, from which they are read,
// saved, piped, printed, searched and answered like the articles of a group.
#include "mime/part_select.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "article/article_output.h"
#include "article/article_search.h"
#include "article/article_select.h"
#include "compose/mail_send.h"
#include "compose/news_post.h"
#include "kanji/kanji.h"
#include "mime/mime_header.h"
#include "mime/mime_part.h"
#include "mime/mime_state.h"
#include "mime/mime_view.h"
#include "news/news_links.h"
#include "news/news_state.h"
#include "pager/pager.h"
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
constexpr const char* k_help_english[] = {
    "PART SELECT MODE",
    "\n  [READ]",
    "\tSPACE, i or .",
    "\t             read part.",
    "\tv or V       read part with all header.",
    "\t             ('V' decode MIME header.)",
    "\tp            read previous unread part.",
    "\tn            read next unread part.",
    "\tP            read previous part.",
    "\tN            read next part.",
    "\n  [MOVE]",
    "\tk or ^P      previous part.",
    "\tj or ^N      next part.",
    "\t^U or ^B     previous page part.",
    "\t^D, ^F or ^V next page part.",
    "\t<            top part.",
    "\t>            last part.",
    "\tTAB          jump to specified part.",
    "\t             (Please input part number.)",
    "\to, q or return",
    "\t             exit from part select mode.",
    "\n  [MARK]",
    "\tD or Y       mark as read and move to previous unread.",
    "\td or y       mark as read and move to next unread.",
    "\tU or Z       clear read mark and move to previous.",
    "\tu or z       clear read mark and move to next.",
    "\tM            toggle multi mark and move to next.",
    "\n  [POST]",
    "\ta            post new article.",
    "\tf            follow.",
    "\tF            follow with original part.",
    "\n  [SEND]",
    "\tm            mail.",
    "\tr            reply.",
    "\tR            reply with original part.",
    "\t=            forward.",
    "\t~            relay.",
    "\n  [SAVE]",
    "\ts            save part.",
    "\t             (Please input file name.If file exists, please select",
    "\t              y:append n:abort or o:overwrite.)",
    "\t             (An image or other binary part is saved decoded.)",
    "\001",
    nullptr,
};
constexpr const char* k_help_japanese[] = {
    "パート選択モード",
    "\n  [参照]",
    "\tSPACE, i または .",
    "\t                パートを参照します。",
    "\tv または V      全ヘッダ付きでパートを参照します。",
    "\t                ('V' は MIME ヘッダをデコードします)",
    "\tp               前の未読パートを参照します。",
    "\tn               次の未読パートを参照します。",
    "\tP               前のパートを参照します。",
    "\tN               次のパートを参照します。",
    "\n  [移動]",
    "\tk または ^P     前のパートに移動します。",
    "\tj または ^N     次のパートに移動します。",
    "\t^U または ^B    前画面のパートに移動します。",
    "\t^D, ^F または ^V",
    "\t                次画面のパートに移動します。",
    "\t<               先頭のパートに移動します。",
    "\t>               最後のパートに移動します。",
    "\tTAB             指定のパートにジャンプします。",
    "\t                (パート番号を入力して下さい)",
    "\to, q または RETURN",
    "\t                パート選択モードから抜けます。",
    "\n  [マーク]",
    "\tD または Y      既読にして前の未読パートに移動します。",
    "\td または y      既読にして次の未読パートに移動します。",
    "\tU または Z      未読にして前のパートに移動します。",
    "\tu または z      未読にして次のパートに移動します。",
    "\tM               マルチマークを切替えて次のパートに移動します。",
    "\n  [投稿]",
    "\ta               新しい記事を投稿します。",
    "\tf               フォローします。",
    "\tF               引用付きでフォローします。",
    "\n  [送信]",
    "\tm               メールを送信します。",
    "\tr               返信します。",
    "\tR               引用付きで返信します。",
    "\t=               転送します。",
    "\t~               回送します。",
    "\n  [保存]",
    "\ts               パートを保存します。",
    "\t                (ファイル名を入力して下さい。ファイルが存在する場合は",
    "\t                 y:追加 n:中止 o:上書き のいずれかを選んで下さい)",
    "\t                (画像などのバイナリのパートはデコードして保存します)",
    "\001",
    nullptr,
};
// clang-format on

constexpr int ctrl(char c) { return c & 0x1f; }
// The format strings in redisplay hold the same 46 as a literal width and precision, so the two
// must change together.
constexpr int k_subject_columns = 46;

// The state of one run of the mode. It lives on the stack of part_select_mode and is passed by
// reference to the commands, so a list opened from within another has a cursor and page of its
// own.
struct part_run {
    // Index into g_news.groups. Any value outside that table, such as the -1 here, makes
    // posting_allowed refuse a, f and F.
    int group = -1;
    int cursor = 0;
    // Otherwise the index of the part on the first list row. While it is negative no screen row
    // can be worked out from it, so draw_mark and draw_entry write nothing.
    int top = -1;  // -1: draw everything again; -2: after a command, the same
    list_bar bar;
};

// The run whose parts stand in g_articles, nullptr when there is none. The mark-column drawer is a
// plain function that gets no run, so it finds its page through this pointer; list_slot sets and
// restores it.
part_run* g_current = nullptr;
// How deep reading parts goes, for the tags of its temporary files.
int g_read_depth = 0;

// Rows left for parts, held at 1 or more so that a very small terminal still gives a page: 24 rows
// with 4 reserved give 20, 3 rows with 4 reserved give 1 rather than -1.
int page_size() { return std::max(1, g_screen.screen_rows - g_screen.list_reserved_rows); }
// Gives 0 for an empty list as well as for a list of one, so a caller must look at article_count()
// before it uses the result with entry_at.
int last_index() { return std::max(0, article_count() - 1); }
// There is no range check here: the index has to be from 0 to article_count() - 1. run_command
// turns back on an empty list before the commands that come here.
article_entry& entry_at(int index) { return g_articles.entries[static_cast<size_t>(index)]; }
// The range test comes before the cast because key codes are ints: 0x16E cut down to a char would
// be 0x6E and pass for 'n'.
bool is_one_of(int key, std::string_view keys) {
    return key > 0 && key < 0x80 && keys.find(static_cast<char>(key)) != std::string_view::npos;
}

// The negative test has to come first, since -1 cast to size_t would be a huge number, and both
// tests stand before the table is indexed below.
bool posting_allowed(const part_run& run) {
    if (run.group < 0 || static_cast<size_t>(run.group) >= g_news.groups.size()) {
        return false;
    }
    const short mode = g_news.groups[static_cast<size_t>(run.group)].mode;
    return mode == k_posting_allowed || mode == k_posting_moderated;
}

// The parts as list entries: the content type stands where a subject stands.
std::vector<article_entry> part_entries() {
    std::vector<article_entry> entries;
    // One entry per part, in the same order: save_parts uses the list cursor as an index into
    // parts and relies on this. The flags are a copy, so set_read changes the entry and not
    // part.mark.
    for (const mime_part& part : g_mime.multipart.parts) {
        article_entry e;
        e.number = part.number;
        e.from = part.from;
        euc_copy_visible_columns(e.subject, part.content_type, k_article_subject_columns);
        e.flags = part.mark;
        e.year = part.year;
        e.month = part.month;
        e.day = part.day;
        e.lines = part.lines;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The part list in the article list's place for as long as it lives, with the mark-column
// drawer pointed at this mode; what was there comes back unchanged.
class list_slot {
  public:
    // The initializers read the old run and the old drawer before the body replaces them. The
    // lists are moved out rather than copied, which costs little for a large group but leaves
    // g_articles without its articles until the destructor runs.
    list_slot(part_run& run, std::vector<article_entry> parts)
        : previous_run_(g_current), drawer_(article_mark_column_drawer()) {
        saved_.entries = std::move(g_articles.entries);
        saved_.references = std::move(g_articles.references);
        saved_.multi_marks = std::move(g_articles.multi_marks);
        saved_.has_references = g_articles.has_references;
        saved_.fetcher = g_articles.fetcher;
        g_articles.entries = std::move(parts);
        // A moved-from container is valid but not certain to be empty. Clearing makes sure no
        // thread references or multi marks of the article list apply to the parts.
        g_articles.references.clear();
        g_articles.multi_marks.clear();
        g_articles.has_references = false;
        // The commands of this mode hand mime_extract_part over themselves where a part's text has
        // to be fetched.
        g_articles.fetcher = nullptr;
        g_current = &run;
        article_set_mark_column_drawer(draw);
    }
    // Lists nested in one another are undone innermost first, each putting back what it found.
    // pending_key is not among the saved fields; part_select_mode sets it to 0 before and after
    // its loop.
    ~list_slot() {
        g_articles.entries = std::move(saved_.entries);
        g_articles.references = std::move(saved_.references);
        g_articles.multi_marks = std::move(saved_.multi_marks);
        g_articles.has_references = saved_.has_references;
        g_articles.fetcher = saved_.fetcher;
        g_current = previous_run_;
        article_set_mark_column_drawer(drawer_);
    }
    // A copy would restore a second time from its own saved lists and overwrite whatever had
    // changed in the article list since the first time.
    list_slot(const list_slot&) = delete;
    list_slot& operator=(const list_slot&) = delete;

    static void draw(int, int index);

  private:
    article_list_state saved_;
    part_run* previous_run_;
    mark_column_drawer drawer_;
};

// With list_top_row 3 and top 10, part 12 stands on row 5. The result means something only while
// run.top is not negative.
int row_of(const part_run& run, int index) { return g_screen.list_top_row + index - run.top; }

// Rewrites just the first five columns of a part's row, so a changed mark shows without a new
// page. With top 10 and a page of 20, indexes 10 to 29 are drawn and others skipped.
void draw_mark(const part_run& run, int index) {
    if (run.top < 0 || index < run.top || index >= run.top + page_size() ||
        index >= article_count()) {
        return;
    }
    terminal_move(0, row_of(run, index));
    // The row is built in format 2 whatever article_format is set, and substr bounds it so that
    // the rest of the line on the screen stays untouched.
    terminal_write(article_select_row(entry_at(index), 2, 5).substr(0, 5));
}

// The first argument is not used: the page comes from g_current, whose top tells whether the part
// is on the screen at all.
void list_slot::draw(int, int index) {
    if (g_current != nullptr) {
        draw_mark(*g_current, index);
    }
}

// Also the callback of the list bar, which calls it with current telling whether the row is to
// carry the bar.
void draw_entry(const part_run& run, int index, bool current) {
    if (run.top < 0 || index < run.top || index >= run.top + page_size() ||
        index >= article_count()) {
        return;
    }
    const std::string row =
        article_select_row(entry_at(index), g_settings.article_format, g_screen.screen_columns);
    list_row_write(row_of(run, index), row, current);
}

// Brings the cursor back into the list, finds the page that holds it and writes the whole screen
// only if that page is not the one shown. The bar and the terminal cursor are left to
// place_cursor, which runs next.
void redisplay(part_run& run) {
    if (run.cursor > last_index()) {
        run.cursor = last_index();
    }
    std::string field;
    const int top = position_field(run.top, run.cursor, article_count(), false, field);
    // A negative top does not count as unchanged even if the two are equal; this is how commands
    // ask for a full redraw by setting -1 or -2.
    if (top == run.top && run.top >= 0) {
        return;
    }
    // Must be stored before the rows are drawn, as draw_entry refuses to draw under a negative top
    // and row_of counts from it.
    run.top = top;
    // In wide mode the attribute set here stays on through the subject line and is reset once that
    // line is written.
    if (g_settings.wide_mode) {
        terminal_clear_screen();
        terminal_home();
        terminal_set_attribute(7);
    } else {
        draw_title_line();
    }
    std::string subject;
    euc_copy_columns_padded(subject, g_mime.multipart.subject, k_subject_columns);
    print_full_line(text_lang("サブジェクト:%-46.46s     位置:%s",
                              "Subject:%-46.46s      Position:%s"),
                    subject.c_str(), field.c_str());
    if (g_settings.wide_mode) {
        terminal_set_attribute(0);
    }
    article_select_draw_column_header();
    for (int i = 0; i < page_size() && run.top + i < article_count(); ++i) {
        draw_entry(run, run.top + i, false);
    }
    // Each row was just written without the bar, so the position the bar remembers from the old
    // page no longer holds.
    run.bar.forget();
    show_guide_lang("?:ヘルプ j,^N:次行 k,^P:前行 SPACE,i,.:参照 o,q:復帰 Q:終了",
                    "?:help j,^N:next k,^P:previous SPACE,i,.:read o,q:return Q:exit");
}

// Runs after redisplay, which has set run.top for row_of. On an empty list no bar is drawn and the
// terminal cursor goes to the row of index 0. The flush brings the output to the screen before
// read_key waits.
void place_cursor(part_run& run) {
    if (article_count() > 0) {
        run.bar.place(run.cursor, [&run](int i, bool current) { draw_entry(run, i, current); });
    }
    terminal_move(g_settings.article_format == 0 ? 11 : 6, row_of(run, run.cursor));
    terminal_flush();
}

// Changes the read bit alone and leaves the other flags as they are. The casts are there because
// the bit operators promote uint16_t to int.
void set_read(int index, bool read) {
    article_entry& e = entry_at(index);
    e.flags = read ? static_cast<uint16_t>(e.flags | k_article_read)
                   : static_cast<uint16_t>(e.flags & ~k_article_read);
}

// Called after a command has reported success, so that a cancelled or failed one leaves the parts
// unread.
void mark_handled(const part_run& run) {
    apply_to_marked(article_count(), -1, run.cursor, 1,
                    [](int, int index, int) { set_read(index, true); });
}

// Extracts the part at the cursor to a temporary file, shows it in the pager and turns the key
// that ended the pager into g_articles.pending_key, which command_chain runs next. The index is
// taken once at the start, so the marks go to the part that was read even when the cursor moves on
// below.
void read_part(part_run& run, int start_key, int header_mode) {
    const int index = run.cursor;
    // The depth keeps the temporary files of a nested reading apart from those of the outer one:
    // depth 1 gives the tags "1C" and "1V", depth 2 "2C" and "2V". It must come down again on each
    // way out.
    ++g_read_depth;
    char contents_tag[8];
    char view_tag[8];
    std::snprintf(contents_tag, sizeof contents_tag, "%1dC", g_read_depth % 10);
    std::snprintf(view_tag, sizeof view_tag, "%1dV", g_read_depth % 10);
    const std::string contents = make_temp_name(contents_tag);
    const std::string view = make_temp_name(view_tag);
    // On failure pending_key is still the 0 that command_chain put there, so the chain ends and
    // the list stays as it is.
    if (mime_extract_part(entry_at(index).number, contents) != 0) {
        --g_read_depth;
        return;
    }
    // Drops a key left from an earlier pager, which would otherwise be taken below for the one
    // that ended this reading.
    pager_set_pending_key(0);
    const int shown =
        show_with_pager(contents, view, header_mode, std::to_string(entry_at(index).number));
    --g_read_depth;
    temp_file_remove(contents);
    int pending = 0;
    if (shown == 0) {
        pending = pager_pending_key();
        // Mark keys typed in the pager act on this part and become the matching move: 'd' marks it
        // read and turns into 'n', 'u' marks it unread and turns into 'N', so the chain reads on
        // from there. Any other key, or none, marks the part read.
        switch (pending) {
            case 'd':
            case 'y':
                set_read(index, true);
                pending = 'n';
                break;
            case 'D':
            case 'Y':
                set_read(index, true);
                pending = 'p';
                break;
            case 'u':
            case 'z':
                set_read(index, false);
                pending = 'N';
                break;
            case 'U':
            case 'Z':
                set_read(index, false);
                pending = 'P';
                break;
            default:
                set_read(index, true);
                break;
        }
    }
    if (g_settings.pager_mode) {
        // An external pager leaves no key: move as the key that started the reading asks.
        if (start_key == 'N' || start_key == 'n') {
            run.cursor = next_index(run.cursor);
        } else if (start_key == 'P' || start_key == 'p') {
            run.cursor = previous_index(run.cursor);
        }
    }
    // SPACE at the end of a part goes on to the next unread one, so a reader can page through the
    // parts without returning to the list.
    g_articles.pending_key = pending == ' ' ? 'n' : pending;
    run.top = -1;
}

void jump_to_number(part_run& run) {
    run.top = -1;
    list_jump_to_number(run.cursor, k_edit_name);
}

// s: a part of a type that is not text is saved as its decoded body; text parts, and several
// marked parts, as articles are.
int save_parts(const part_run& run) {
    int type = 0;
    int subtype = 0;
    mime_parse_content_type(g_mime.multipart.parts[static_cast<size_t>(run.cursor)].content_type,
                            type, subtype);
    // A single multi mark is enough to take the article way, even if the part at the cursor is an
    // image.
    if (!g_articles.multi_marks.empty() || !mime_viewed_type(type)) {
        return save_articles(run.cursor, mime_extract_part, g_app.current_group_name);
    }
    const std::string contents = make_temp_name("SD");
    if (mime_extract_part(entry_at(run.cursor).number, contents) != 0) {
        return 1;
    }
    const int saved = mime_save_extracted_part(contents);
    temp_file_remove(contents);
    // mime_save_extracted_part reports success as 1, while run_command expects 0 before it marks
    // the parts read.
    return saved == 1 ? 0 : 1;
}

// The composers get the part at the cursor in a temporary file, or with marked set the
// multi-marked parts (the one at the cursor without marks), marked read when composed.
void compose_from(part_run& run, const char* tag, bool marked,
                  const std::function<int(const std::string&)>& composer) {
    // Set before the extraction, so the list is drawn again whether or not anything was composed.
    run.top = -2;
    const std::string file = make_temp_name(tag);
    const int extracted = marked ? extract_marked_articles(run.cursor, file, mime_extract_part)
                                 : mime_extract_part(entry_at(run.cursor).number, file);
    if (extracted != 0) {
        // A failed extraction may have stopped before it made a file, so only a recorded one is
        // removed.
        if (temp_file_recorded(file)) {
            temp_file_remove(file);
        }
        return;
    }
    const int composed = composer(file);
    temp_file_remove(file);
    // f and r pass marked as false and leave the read marks alone; F, R, = and ~ set them once the
    // composer returns 0.
    if (composed == 0 && marked) {
        mark_handled(run);
    }
}

// The moves of n, N, p and P before they read: false when the cursor cannot move, and the
// mode leaves with the key for its caller.
bool move_for(part_run& run, int key) {
    int to = run.cursor;
    switch (key) {
        case 'N':
            to = next_index(run.cursor);
            break;
        case 'P':
            to = previous_index(run.cursor);
            break;
        case 'n':
            // With no unread part ahead the cursor goes to the last part: of five parts with the
            // cursor on index 1 and the rest read, 'n' reads index 4. A further 'n' cannot move
            // and leaves the mode.
            to = last_index();
            for (int i = run.cursor + 1; i < article_count(); ++i) {
                if (!entry_at(i).has(k_article_read)) {
                    to = i;
                    break;
                }
            }
            break;
        case 'p':
            // The mirror of 'n': with no unread part before the cursor it goes to the first part,
            // and from there it leaves the mode.
            to = 0;
            for (int i = run.cursor - 1; i >= 0; --i) {
                if (!entry_at(i).has(k_article_read)) {
                    to = i;
                    break;
                }
            }
            break;
        default:
            return true;
    }
    if (article_count() == 0 || to == run.cursor) {
        return false;
    }
    run.cursor = to;
    return true;
}

// One command of the chain. -1 goes on; 0 leaves the mode (key pending for the caller).
int run_command(part_run& run, int key) {
    if (!move_for(run, key)) {
        // The key is handed back through the pager's pending key, so that the caller can go on
        // with the move beyond the end of this list.
        pager_set_pending_key(key);
        return 0;
    }
    // Guards the commands below, which use entry_at. SPACE on an empty list becomes 'n'; in the
    // next round move_for refuses it, and the mode leaves with 'n' pending.
    if (article_count() == 0) {
        if (key == ' ') {
            g_articles.pending_key = 'n';
        }
        return -1;
    }
    switch (key) {
        case ' ':
        case '.':
        case 'i':
        case 'N':
        case 'P':
        case 'n':
        case 'p':
            read_part(run, key, 1);
            break;
        case 'v':
            read_part(run, ' ', 0);
            break;
        case 'V':
            read_part(run, ' ', 2);
            break;
        case '\t':
            jump_to_number(run);
            break;
        case 'd':
        case 'y':
        case 'D':
        case 'Y':
            set_read(run.cursor, true);
            // Drawn at once, since redisplay writes nothing as long as the cursor stays on the
            // same page.
            draw_mark(run, run.cursor);
            run.cursor = key == 'd' || key == 'y' ? next_unread_index(run.cursor)
                                                  : previous_unread_index(run.cursor);
            break;
        case 'u':
        case 'z':
        case 'U':
        case 'Z':
            set_read(run.cursor, false);
            draw_mark(run, run.cursor);
            run.cursor = key == 'u' || key == 'z' ? next_index(run.cursor)
                                                  : previous_index(run.cursor);
            break;
        case 'M':
            toggle_multi_mark(run.top, run.cursor);
            run.cursor = next_index(run.cursor);
            break;
        case '/':
        case '\\':
            (void)search_summaries(key == '/' ? k_search_forward : k_search_backward,
                                   article_count(), run.cursor, nullptr);
            break;
        case '(':
        case ')':
            (void)search_texts(key == '(' ? k_search_forward : k_search_backward,
                               article_count(), run.cursor, mime_extract_part);
            break;
        case 's':
        case '|':
        case '@': {
            // The three functions share one convention here: 0 means done, anything else leaves
            // the parts unread. The screen is drawn again either way.
            const int done = key == 's'   ? save_parts(run)
                             : key == '|' ? pipe_articles(run.cursor, mime_extract_part)
                                          : print_articles(run.cursor, mime_extract_part);
            if (done == 0) {
                mark_handled(run);
            }
            run.top = -1;
            break;
        }
        case 'f':
        case 'F':
            if (posting_allowed(run)) {
                const bool quote = key == 'F';
                compose_from(run, "NF", quote, [quote](const std::string& file) {
                    return news_follow(file, quote);
                });
            }
            break;
        case 'r':
        case 'R': {
            const bool quote = key == 'R';
            compose_from(run, "NR", quote, [quote](const std::string& file) {
                return mail_reply(file, quote, {});
            });
            break;
        }
        case '=':
            compose_from(run, "NT", true,
                         [](const std::string& file) { return mail_forward(file, {}); });
            break;
        case '~':
            compose_from(run, "NL", true,
                         [](const std::string& file) { return mail_relay(file, {}); });
            break;
        default:
            break;
    }
    return -1;
}

// Keys a command (or the pager) may leave pending for the next round of the chain.
int filter_pending(part_run& run, int key) {
    // Lets through the keys that may follow a reading without a return to the list. Others end the
    // chain: 'q' in the pager becomes 0 here and brings the list back.
    if (is_one_of(key, " FNOPRVfnprsv")) {
        return key;
    }
    // The list is not drawn between two rounds of the chain, so the title line is written here
    // before the forward starts, and the rest follows when the chain ends.
    if (key == '=') {
        draw_title_line();
        run.top = -1;
        return key;
    }
    return 0;
}

// The chain; -1 goes on with the mode, 0 or 1 leaves it.
int command_chain(part_run& run, int key) {
    // Runs the key and then whatever key each command leaves behind. SPACE reads a part; if SPACE
    // also ends its pager, read_part leaves 'n', and the next unread part is read in the next
    // round.
    g_articles.pending_key = key;
    while (g_articles.pending_key != 0) {
        const int next = g_articles.pending_key;
        // Cleared before the command runs, so a command that leaves no key ends the loop instead
        // of being repeated.
        g_articles.pending_key = 0;
        const int left = run_command(run, next);
        if (left >= 0) {
            return left;
        }
        // Set when Q was pressed in a part list opened while the command ran; returning 1 closes
        // this list as well.
        if (g_mime.leaving) {
            return 1;
        }
        g_articles.pending_key = filter_pending(run, g_articles.pending_key);
    }
    return -1;
}

// Plain cursor moves are tried first and need no redraw request, as redisplay notices a page
// change by itself. The result is -1 to go on, 0 to leave this list and 1 to leave the enclosing
// part lists too.
int dispatch(part_run& run, int key) {
    const int moved = list_move(key, run.cursor, page_size());
    if (moved >= 0) {
        run.cursor = moved;
        return -1;
    }
    switch (key) {
        // 'L' is 0x4C, and masked with 0x1f it gives 0x0C, the code Ctrl-L sends.
        case ctrl('L'):
            terminal_mode(terminal_request::raw_again);
            run.top = -1;
            return -1;
        case '?':
            show_help(k_help_japanese, k_help_english, k_help_part_select);
            run.top = -1;
            return -1;
        case 'a':
            if (posting_allowed(run)) {
                news_post_article(g_app.current_group_name);
                run.top = -2;
            }
            return -1;
        case 'o':
        case 'q':
        case '\r':
        case '\n':
            pager_set_pending_key(0);  // not the key that ended the last part's pager
            return 0;
        case 'Q':
            g_mime.leaving = true;
            return 1;
        case k_key_escape:
        case '[':
            return -1;
        default:
            return command_chain(run, key);
    }
}

}  // namespace

// Returns 0 when this list alone was left, perhaps with a key pending in the pager for the caller,
// and 1 after Q, with no key pending.
int part_select_mode(int group) {
    g_app.jump_target.clear();
    (void)mime_build_part_list();
    part_run run;
    run.group = group;
    // Declared after run, whose address it stores, and therefore destroyed before it. The part
    // list must have been built by now, as part_entries reads it.
    list_slot slot(run, part_entries());
    pager_set_pending_key(0);
    g_articles.pending_key = 0;
    int left = -1;
    while (left < 0) {
        // The order matters: redisplay corrects the cursor and sets the page, place_cursor needs
        // both, and the key is read once the screen is up to date.
        redisplay(run);
        place_cursor(run);
        left = dispatch(run, read_key(k_keys_part_select));
    }
    g_articles.pending_key = 0;
    if (left == 1) {
        pager_set_pending_key(0);
    }
    // The part list opened first ends the unwinding that Q started.
    if (g_mime.depth <= 1) {
        g_mime.leaving = false;
    }
    return left;
}

int part_select_current() { return part_select_mode(g_mime.news_group); }

}  // namespace qavel
