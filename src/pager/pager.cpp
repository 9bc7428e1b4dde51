// The built-in pager: shows one text file on the full screen with a status line, and hands
// the key that ended it back to the select modes.
#include "pager/pager.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/temp_file.h"
#include "kanji/kanji.h"
#include "pager/pager_row.h"
#include "pager/pager_view.h"
#include "screen/confirm.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// Shows a text file on all screen rows but the last, which holds the status line.
// pager_show_titled runs the key loop: digits gather into a count for the next command, move
// commands shift the view's top and bottom offsets and draw the rows that changed, and a leaving
// key is stored for the caller to fetch with pager_pending_key after the return. The file and help
// views last for one call, while the title, count, pattern, message and pending key sit in g_pager
// and are shared by the functions here. Messages are only stored there; the next status line drawn
// without a count shows them.
constexpr int k_prefix_max = 8;
constexpr int k_key_backspace = 0x08;
constexpr int k_key_delete = 0x7f;

// Keeps the low five bits, which is how a control key is coded: 'B' is 0x42 and gives 0x02. Being
// constexpr, it can be used in case labels.
constexpr int ctrl(char c) { return c & 0x1f; }

// The pager's own help text, shown by '?'.
// clang-format off
constexpr const char* k_help_english[] = {
    "PAGER MODE",
    "\n  [READ]",
    "\tb or ^B      previous page.(You can specify lines.)",
    "\t^F           next page.(You can specify lines.)",
    "\tSPACE        next page,last then quit.(You can specify lines.)",
    "\tk or ^P      previous line.",
    "\te, j, ^N or RETURN",
    "\t             next line.",
    "\tg or <       top screen.(You can specify line-number.)",
    "\tG or >       last screen.(You can specify line-number.)",
    "\t^U           show previous half page.(You can specify lines.)",
    "\t^D           show next half page.(You can specify lines.)",
    "\tv or V       read article with all header.",
    "\t             ('V' decode MIME header.)",
    "\t^            read referece article.(When NEWS mode only)",
    "\t*            read Message-ID article.(When NEWS mode only)",
    "\n  [MOVE]",
    "\tp            previous unread article.",
    "\tn            next unread article.",
    "\tP            previous article.",
    "\tN            next article.",
    "\n  [MARK]",
    "\tD            mark article and move to previous unread.",
    "\td            mark article and move to next unread.",
    "\tU            unmark article and move to previous.",
    "\tu            unmark article and move to next.",
    "\tK            mark same subject as read.(When NEWS/BOARD mode only)",
    "\n  [POST]",
    "\tf            follow.(When NEWS/BOARD mode only)",
    "\tF            follow with original article.(When NEWS/BOARD mode only)",
    "\n  [SEND]",
    "\tr            reply.",
    "\tR            reply with original article.",
    "\t= or f       forward.(f can use mail mode only)",
    "\t~            relay.",
    "\n  [SAVE]",
    "\ts            save article.",
    "\t             (Please input file name.If file exists, please select",
    "\t              y:append n:abort or o:overwrite.)",
    "\n  [SEARCH]",
    "\t\\PATTERN     backward search PATTERN.",
    "\t/PATTERN     forward search PATTERN.",
    "\n  [DISPLAY]",
    "\t^L           redisplay screen.",
    "\t@            print out.",
    "\t?            show help screen.",
    "\tA            print Japanese no conversion.",
    "\tE            print Japanese EUC code.",
    "\tJ            print Japanese JIS code.",
    "\tS            print Japanese SJIS code.",
    "\n  [PRINT]",
    "\t@            print out article.",
    "\n  [EXIT]",
    "\to, q or Q    quit pager.",
    "\t^Z           suspend.",
};
// Must have exactly as many entries as the English table. open_help picks one of the two with a
// conditional expression, which yields an array only when both have the same type, length
// included; otherwise it yields a pointer, and the range loop there does not compile.
constexpr const char* k_help_japanese[] = {
    "ページャモード",
    "\n  [参照]",
    "\tb または ^B     前ページを表示します。(行数指定可)",
    "\t^F              次ページを表示します。(行数指定可)",
    "\tSPACE           次ページを表示し、最後なら終了します。(行数指定可)",
    "\tk または ^P     前行を表示します。",
    "\te, j, ^N または RETURN",
    "\t                次行を表示します。",
    "\tg または <      先頭画面を表示します。(行番号指定可)",
    "\tG または >      最終画面を表示します。(行番号指定可)",
    "\t^U              前半ページを表示します。(行数指定可)",
    "\t^D              次半ページを表示します。(行数指定可)",
    "\tv または V      全ヘッダ付きで記事を参照します。",
    "\t                ('V' は MIME ヘッダをデコードします)",
    "\t^               参照記事を表示します。(ニュースモードのみ)",
    "\t*               Message-ID の記事を表示します。(ニュースモードのみ)",
    "\n  [移動]",
    "\tp               前の未読記事に移動します。",
    "\tn               次の未読記事に移動します。",
    "\tP               前の記事に移動します。",
    "\tN               次の記事に移動します。",
    "\n  [マーク]",
    "\tD               既読にして前の未読記事に移動します。",
    "\td               既読にして次の未読記事に移動します。",
    "\tU               未読にして前の記事に移動します。",
    "\tu               未読にして次の記事に移動します。",
    "\tK               同じサブジェクトの記事を既読にします。(ニュース/ボードモードのみ)",
    "\n  [投稿]",
    "\tf               フォローします。(ニュース/ボードモードのみ)",
    "\tF               引用付きでフォローします。(ニュース/ボードモードのみ)",
    "\n  [送信]",
    "\tr               返信します。",
    "\tR               引用付きで返信します。",
    "\t= または f      転送します。(f はメールモードのみ)",
    "\t~               回送します。",
    "\n  [保存]",
    "\ts               記事を保存します。",
    "\t                (ファイル名を入力して下さい。ファイルが存在する場合は",
    "\t                 y:追加 n:中止 o:上書き のいずれかを選んで下さい)",
    "\n  [検索]",
    "\t\\文字列         文字列を後方検索します。",
    "\t/文字列         文字列を前方検索します。",
    "\n  [表示]",
    "\t^L              再表示します。",
    "\t@               印刷します。",
    "\t?               ヘルプ表示します。",
    "\tA               表示をコード無変換で行ないます。",
    "\tE               表示を EUC コードで行ないます。",
    "\tJ               表示を JIS コードで行ないます。",
    "\tS               表示を SJIS コードで行ないます。",
    "\n  [印刷]",
    "\t@               記事を印刷します。",
    "\n  [終了]",
    "\to, q または Q   ページャを終了します。",
    "\t^Z              サスペンドします。",
};
// clang-format on

// Pager-wide state; the views live in the session of one pager_show.
struct pager_state {
    // When empty, the status line shows the file's path instead.
    std::string title;
    std::string prefix;   // the number being typed
    // Not cleared when another file is opened, so a search with empty input there repeats the
    // pattern of an earlier file.
    std::string pattern;  // the remembered search pattern
    std::string message;  // shown once on the status line
    // 0 from the opening of a file until a key leaves the pager.
    int pending_key = 0;
    // Asked before a key leaves the pager; null means that no key is refused.
    pager_key_check unavailable = nullptr;
};

pager_state g_pager;

// The file view stays untouched while the help is shown, so closing the help draws the text again
// from the same top. view() gives the one that the keys act on.
struct pager_session {
    pager_view file;
    pager_view help;
    bool in_help = false;
    pager_view& view() { return in_help ? help : file; }
};

// The last screen row belongs to the status line and one column stays free, as text in the last
// column can make a terminal wrap by itself, on top of the line end written after each row. A
// screen of 24 by 80 gives 23 rows of 79 columns.
int page_rows() { return g_screen.screen_rows - 1; }
int row_width() { return g_screen.screen_columns - 1; }

bool japanese() { return g_settings.japanese_mode; }

void write_row(const std::string& text) {
    if (terminal_output_held()) return;  // nothing of it would reach the screen
    std::string shown;
    pager_display_row(shown, text, row_width(), g_settings.default_code);
    // The line end takes the cursor to the next row. Written on the status row, it makes the
    // terminal scroll up by one, which scroll_forward relies on.
    shown += "\r\n";
    terminal_write(shown);
}

// Draws from view.top until the page is full, the file ends or a page break comes, and records
// what the scrolling functions need: bottom is the offset after the last row shown, rows_shown the
// number of text rows, and page_break_row the row holding the break, counted from 1, or 0 for
// none. These are set even while terminal output is held.
void draw_screen(pager_view& view) {
    terminal_clear_screen();
    // A top still unknown after moves made without drawing is found from the rows shown.
    if (view.top < 0) prev_line(view, 0);
    view.page_break_row = 0;
    view.rows_shown = 0;
    if (view.top < 0) return;
    // Reading starts at a new place, so state left by the rows read last must not carry over.
    view.jis_state = 0;
    view.hit_end = false;
    long pos = view.top;
    pager_row row;
    int rows = 0;
    while (rows < view.page) {
        if (!pager_read_row(view, pos, row)) {
            view.hit_end = true;
            break;
        }
        write_row(row.text);
        ++rows;
        pos = row.end;
        if (row.page_break) {
            // Text after a page break never shares a screen with the text before it.
            view.page_break_row = rows;
            // The next screen starts after the whole line that holds the break, not just after the
            // row.
            pos = row.line_end;
            break;
        }
    }
    view.rows_shown = rows;
    view.bottom = pos;
}

// The view at the screen's present size (after a resize): the top moves to the start of the
// row that holds it at the new width, so that the same text stays at the top.
void relayout(pager_view& view) {
    const int width = row_width();
    const int page = page_rows();
    if (view.width == width && view.page == page) return;
    view.width = width;
    view.page = page;
    // Offset 0 starts a row at any width, and an unknown top or one at the end of the file is left
    // as it is. With the size unknown the row is still looked for.
    if (view.top > 0 && (view.size < 0 || view.top < view.size)) {
        // The search goes from one byte past the top, so that a top that already starts a row
        // finds itself. In one long ASCII line, a top of 79 at width 79 lies in the row that
        // starts at 78 when the width is 39, and the top becomes 78.
        const long start = pager_row_before(view, view.top + 1);
        if (start >= 0) view.top = start;
    }
    // The old bottom and row counts belong to the old layout and stay unset until the view is
    // drawn again.
    view.bottom = -1;
    view.rows_shown = 0;
    view.page_break_row = 0;
}

void redraw(pager_view& view) {
    relayout(view);
    draw_screen(view);
}

// Moves on by n rows, writing only the new ones and letting the terminal scroll the rest. With a
// page break on the screen no new text may join it: a smaller n only pushes the rows up, and an n
// that reaches the break goes to the next screen and no further. With the break on row 10, n = 3
// leaves it on row 7, while n = 23 draws the text that follows the break from the top row.
void scroll_forward(pager_view& view, int n) {
    const int page = view.page;
    if (view.page_break_row > 0) {
        if (n < view.page_break_row) {
            // Moves of zero rows change no position but fill in a top or bottom that is not known
            // yet; both are needed below.
            prev_line(view, 0);
            next_line(view, 0);
            const long bottom = view.bottom;
            long top = view.top;
            view.jis_state = 0;
            pager_row row;
            for (int i = 0; i < n && pager_read_row(view, top, row); ++i) top = row.end;
            // From the status row each line end scrolls the screen by one, so n empty rows take n
            // text rows off the top.
            terminal_move(0, page);
            for (int i = 0; i < n; ++i) {
                terminal_clear_to_eol();
                terminal_write("\r\n");
            }
            view.top = top;
            // -1 marks the line number of the top as unknown, since the top was set here without
            // counting lines.
            view.top_line = -1;
            view.bottom = bottom;
            view.rows_shown -= n;
            view.page_break_row -= n;
        } else {
            next_line(view, 0);
            view.top = view.bottom;
            view.bottom = -1;
            view.top_line = -1;
            draw_screen(view);
        }
        return;
    }
    next_line(view, 0);
    // New rows go right below the text. Counted from 0, that row has the number rows_shown; on a
    // full page it is the status row, and each further line end scrolls.
    int cursor = view.rows_shown;
    terminal_move(0, cursor);
    terminal_clear_to_eol();
    int written = 0;
    bool broke = false;
    auto write_empty = [&] {
        terminal_clear_to_eol();
        terminal_write("\r\n");
        if (cursor < page) {
            ++cursor;
        } else {
            // The screen scrolled: the first text row went off the top.
            if (view.rows_shown > 0) --view.rows_shown;
            // The break moves up with the text. At 0 it has left the screen, which is also the
            // value for no break.
            if (view.page_break_row > 0) --view.page_break_row;
        }
    };
    auto sink = [&](const pager_row& row) {
        terminal_clear_to_eol();
        write_row(row.text);
        // The row, counted from 1, on which the text stands after its line end. With a page of 23,
        // a cursor at 22 gives 23 without scrolling, and a cursor at 23 also gives 23, because the
        // screen scrolled.
        const int landed = cursor < page ? cursor + 1 : page;
        if (cursor < page) {
            ++cursor;
            view.rows_shown = cursor;
        } else {
            view.rows_shown = page;
        }
        ++written;
        if (row.page_break) {
            view.page_break_row = landed;
            broke = true;
        }
    };
    const int moved = next_line(view, n, sink, true);
    // When the text stops before n rows are done, empty rows make up the rest so that the screen
    // still moves by n. This holds after a page break, and at the end of the file only in scroll
    // mode and if some text was written. On a full page of 23 with n = 23, a break in the fifth
    // new row is followed by 18 empty rows, which bring it up to row 5.
    const bool fill = broke || (view.hit_end && g_settings.scroll_mode && written > 0);
    if (fill) {
        // Once every text row has gone off the top, more empty rows change nothing on the
        // screen: a count typed in the millions stops there.
        for (int i = moved; i < n && !(cursor == page && view.rows_shown == 0); ++i) {
            write_empty();
        }
    }
}

// Expects view.top to be moved back already; moved is the number of rows that prev_line went. Only
// those rows are drawn, in lines inserted at the top, unless they fill the page or more.
void scroll_back(pager_view& view, int moved) {
    if (moved <= 0) return;
    if (moved >= view.page) {
        draw_screen(view);
        return;
    }
    terminal_home();
    // Old rows pushed onto the status row need no clearing here, as draw_status clears that row
    // before it writes.
    for (int i = 0; i < moved; ++i) terminal_insert_line();
    terminal_home();
    view.jis_state = 0;
    long pos = view.top;
    pager_row row;
    for (int i = 0; i < moved && pager_read_row(view, pos, row); ++i) {
        terminal_clear_to_eol();
        write_row(row.text);
        pos = row.end;
    }
    view.rows_shown = std::min(view.rows_shown + moved, view.page);
    if (view.page_break_row > 0) {
        // The break goes down with its text and is forgotten once it is below the page. With a
        // page of 23, a break on row 20 moves to row 23 after 3 rows and is dropped after 5.
        view.page_break_row += moved;
        if (view.page_break_row > view.page) view.page_break_row = 0;
    }
}

// Starts at the end of the file and goes back one page of rows, so the last screen is as full as
// the text allows. Without a known size there is no end to start from and the view stays.
void go_to_end(pager_view& view) {
    if (view.size < 0) return;
    view.top = view.size;
    view.bottom = -1;
    view.top_line = -1;
    view.page_break_row = 0;
    view.rows_shown = 0;
    prev_line(view, view.page);
    // Drawing stops at a page break, so a break among these rows would hide the end of the
    // file: the last screen is then the one after the last break that has text after it.
    view.jis_state = 0;
    long pos = view.top;
    pager_row row;
    for (int i = 0; i < view.page && pager_read_row(view, pos, row); ++i) {
        pos = row.page_break ? row.line_end : row.end;
        // Each later break overrides an earlier one, and a break with nothing after it is ignored,
        // as it would leave an empty screen. With a page of 23 and a break that ends its line on
        // the tenth row, the top moves to the eleventh and 13 rows are drawn.
        if (row.page_break && pos < view.size) view.top = pos;
    }
    draw_screen(view);
}

// A count of 0 or less means the start of the file, whose line number is known to be 1. This also
// draws the first screen of a newly opened file or help.
void go_to_line(pager_view& view, int n) {
    view.page_break_row = 0;
    view.rows_shown = 0;
    if (n > 0) {
        pager_goto_line(view, n);
    } else {
        view.top = 0;
        view.top_line = 1;
        view.bottom = -1;
    }
    draw_screen(view);
}

// Shows one of three things, in this order: the count being typed, the stored message, or the
// position in the file. A message that arrives while a count is typed waits, as the first case
// returns before it is taken.
void draw_status(pager_view& view) {
    terminal_move(0, g_screen.screen_rows - 1);
    terminal_clear_to_eol();
    if (!g_pager.prefix.empty()) {
        terminal_write(g_pager.prefix);
        terminal_flush();
        return;
    }
    std::string text;
    if (!g_pager.message.empty()) {
        text = g_pager.message;
        // Taken once, so the next status line shows the position again.
        g_pager.message.clear();
    } else {
        const int line = pager_top_line(view);
        const bool end = pager_at_end(view);
        text = g_pager.title.empty() ? view.path : "[" + g_pager.title + "]";
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, " line:%d byte:%ld", line, view.bottom);
        text += buffer;
        // An unknown size and an empty file both get no total, and further down no percentage,
        // which would divide by the size.
        if (view.size > 0) {
            std::snprintf(buffer, sizeof buffer, "/%ld", view.size);
            text += buffer;
        }
        if (end) {
            text += " (END)";
        } else if (view.size <= 0) {
            text += " (UNKNOWN)";
        } else {
            // The share of the file up to the bottom of the screen: a bottom of 4500 in 18000
            // bytes gives 25. The wider type keeps the product from overflowing where long has 32
            // bits.
            std::snprintf(buffer, sizeof buffer, " %d%%",
                          static_cast<int>(static_cast<long long>(view.bottom) * 100 / view.size));
            text += buffer;
        }
    }
    std::string cut;
    // The cut works on EUC text and so comes before the conversion for the terminal. One column
    // stays free because writing the last cell of the last row can scroll the screen.
    euc_copy_visible_columns(cut, text, g_screen.screen_columns - 1);
    std::string shown;
    kanji_display_text(shown, cut);
    terminal_set_attribute(7);
    terminal_write(shown);
    terminal_set_attribute(0);
    terminal_flush();
}

void set_message(const char* japanese_text, const char* english_text) {
    g_pager.message = text_lang(japanese_text, english_text);
}

// Reads the search pattern on the status line. False when the input was abandoned (^G, Esc
// or the last character erased).
bool read_pattern(int key, std::string& input, pager_view& view) {
    input.clear();
    for (;;) {
        // Worked out again for each key, as the screen size may have changed. With 80 columns it
        // allows 76 bytes, and it does not go below 1, so something can be typed on a very narrow
        // screen.
        const size_t limit = static_cast<size_t>(std::max(g_screen.screen_columns - 4, 1));
        if (input.size() > limit) input.resize(limit);
        terminal_move(0, g_screen.screen_rows - 1);
        terminal_clear_to_eol();
        terminal_write(std::string(1, static_cast<char>(key)) + input);
        terminal_flush();
        const int c = read_key(k_keys_pager | k_keys_prompt);
        // Return on empty input counts as success; search then uses the remembered pattern.
        if (c == '\r' || c == '\n') return true;
        if (c == k_key_cancel) return false;
        if (c == k_key_redraw) {
            redraw(view);
            continue;
        }
        if (c == k_key_backspace || c == k_key_delete) {
            if (!input.empty()) input.pop_back();
            // Erasing down to nothing also forgets the remembered pattern, while the cancel key
            // keeps it.
            if (input.empty()) {
                g_pager.pattern.clear();
                return false;
            }
            continue;
        }
        // Control characters and codes above one byte are ignored. Bytes from 0x80 up are taken,
        // so a multibyte character is put together from its single bytes.
        if (c < 0x20 || c > 0xff) continue;
        if (input.size() < limit) input += static_cast<char>(c);
    }
}

void search(pager_view& view, int key) {
    std::string input;
    if (!read_pattern(key, input, view)) return;
    if (!input.empty()) {
        g_pager.pattern = input;
        // A new pattern starts without a previous match. Empty input leaves last_match alone, so a
        // repeated search can go on from the match before.
        view.last_match = -1;
    }
    if (g_pager.pattern.empty()) return;
    const int code = static_cast<int>(g_settings.default_code);
    const bool found = key == '/' ? pager_search_forward(view, g_pager.pattern, code)
                                  : pager_search_backward(view, g_pager.pattern, code);
    if (found) {
        view.rows_shown = 0;
        draw_screen(view);
    } else {
        set_message("見つかりませんでした。", "Search failed.");
    }
}

// Writes the help lines into a private file that is removed at once and read through the
// descriptor kept open.
bool open_help(pager_session& session) {
    const std::string path = make_temp_name("PH");
    file_ptr out = private_file_create(path, "w+");
    if (!out) return false;
    const auto& lines = japanese() ? k_help_japanese : k_help_english;
    for (const char* line : lines) {
        std::fputs(text_euc(line), out.get());
        std::fputc('\n', out.get());
    }
    // The flush comes before the descriptor is duplicated, so that the whole text is in the file
    // and a failed write, such as on a full disk, is noticed here and the help is not opened.
    const bool written = std::fflush(out.get()) == 0;
    // The duplicate stays open when the stream is closed on the next line.
    const int fd = written ? ::dup(::fileno(out.get())) : -1;
    out.reset();
    ::unlink(path.c_str());
    if (fd < 0) return false;
    pager_file file;
    file.adopt(fd);
    pager_view_start(session.help, std::move(file), path, row_width(), page_rows());
    return true;
}

// A key of a command still to come keeps the pager open, with the message.
bool unavailable(int key) {
    if (g_pager.unavailable == nullptr || !g_pager.unavailable(key)) return false;
    g_pager.message = not_available_text();
    return true;
}

// The keys that only move the view: typed ahead, they move it without drawing.
bool is_move_key(int key) {
    // Keep in step with the switch in pager_show_titled. Output may be held back while a key
    // listed here runs, so a key that prompts or leaves does not belong in the list.
    switch (key) {
        case 'b':
        case ctrl('B'):
        case ctrl('U'):
        case 'k':
        case ctrl('P'):
        case ctrl('F'):
        case ' ':
        case ctrl('D'):
        case '\r':
        case '\n':
        case ctrl('N'):
        case 'e':
        case 'j':
        case 'g':
        case '<':
        case 'G':
        case '>':
            return true;
        default:
            return false;
    }
}

bool is_leaving_key(int key) {
    static constexpr std::string_view k_leaving = "=DFKNPQRUVYZ^dfnopqruvyz~";
    // The range test comes before the cast, which would cut a larger key code down to a character:
    // 0x171 would become 'q'. Space, '*' and 's' can leave too, but have cases of their own in the
    // key loop.
    return key > 0 && key < 0x80 && k_leaving.find(static_cast<char>(key)) != std::string_view::npos;
}

bool confirm_print() {
    return confirm(k_confirm_strict, "印刷してよろしいですか?", "Print article?") == k_answer_yes;
}

// Clears the status row and stores the key; the caller still has to return.
void leave(int key) {
    terminal_move(0, g_screen.screen_rows - 1);
    terminal_clear_to_eol();
    terminal_flush();
    g_pager.pending_key = key;
}

}  // namespace

// Returns 0 when the printer command took the whole file and ended with status 0, and 1 otherwise.
// A refusal at the question also gives 1, but without a message.
int pager_print(const std::string& path) {
    if (!confirm_print()) return 1;
    // A failure is said on the status line: a silent one would read as printed.
    if (g_settings.lpr_command.empty()) {
        g_pager.message = "Can't execute print out command.";
        return 1;
    }
    file_ptr in(std::fopen(path.c_str(), "rb"));
    if (!in) {
        set_message("印刷に失敗しました。", "Print out failed.");
        return 1;
    }
    // A printer command that stops reading must not end the program; the failed write
    // tells us instead.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    int status = 1;
    // A termination that came meanwhile is acted on now, not after the printer command.
    termination_check();
    if (std::FILE* pipe = ::popen(g_settings.lpr_command.c_str(), "w")) {
        bool ok = true;
        char line[k_pager_line_max + 1];
        std::string converted;
        while (ok && std::fgets(line, sizeof line, in.get())) {
            const std::string_view text(line);
            switch (g_settings.lpr_code) {
                case kanji_code::jis:
                    kanji_to_jis(converted, text, g_settings.default_code);
                    break;
                case kanji_code::sjis:
                    kanji_to_sjis(converted, text, g_settings.default_code);
                    break;
                case kanji_code::euc:
                    kanji_to_euc(converted, text, g_settings.default_code);
                    break;
                default:
                    // Other codes mean that the text goes to the printer command as it is.
                    converted.assign(text);
                    break;
            }
            ok = std::fwrite(converted.data(), 1, converted.size(), pipe) == converted.size();
        }
        // Text still in the stream's buffer reaches the pipe only now, so a failure may first show
        // here. The flush stands first in the condition so that it runs even after a failed write.
        ok = std::fflush(pipe) == 0 && ok;
        const int exit_status = ::pclose(pipe);
        status = ok && exit_status == 0 ? 0 : 1;
    }
    // Restored only after pclose, since the flush and the close can write to the pipe as well.
    sigaction(SIGPIPE, &previous, nullptr);
    if (status != 0) {
        set_message("印刷に失敗しました。", "Print out failed.");
    }
    return status;
}

int pager_show(const std::string& path, int start_line) {
    return pager_show_titled(path, pager_title(), start_line);
}

// Returns 0 once a key leaves the pager, or -1 when the file cannot be opened, in which case
// g_pager is left as it was. A start_line of 0 or less begins at the top.
int pager_show_titled(const std::string& path, std::string_view title, int start_line) {
    pager_session session;
    if (!pager_view_open(session.file, path, row_width(), page_rows())) {
        print_error("Can't open \"%s\".", path.c_str());
        print_error("No valid file.");
        return -1;
    }
    g_pager.title = std::string(title);
    g_pager.pending_key = 0;
    g_pager.message.clear();
    g_pager.prefix.clear();
    go_to_line(session.file, start_line);
    // Keys typed ahead (SPACE held down, a burst from a paste) move the view without drawing
    // each screen on the way: the screen is drawn, in one write, once no key is waiting.
    bool behind = false;  // the screen lags the view
    for (;;) {
        pager_view& view = session.view();
        if (!key_waiting()) {
            if (behind) {
                draw_screen(view);
                behind = false;
            }
            draw_status(view);
        }
        const int key = read_key(k_keys_pager);
        if (key >= '0' && key <= '9') {
            // Further digits are ignored. Eight digits give 99999999 at most, which fits an int,
            // so the stoi below cannot go out of range.
            if (static_cast<int>(g_pager.prefix.size()) < k_prefix_max) {
                g_pager.prefix += static_cast<char>(key);
            }
            continue;
        }
        // With no count typed, the key goes on to the switch, where it does nothing.
        if ((key == k_key_backspace || key == k_key_delete) && !g_pager.prefix.empty()) {
            g_pager.prefix.pop_back();
            continue;
        }
        const int n = g_pager.prefix.empty() ? 0 : std::stoi(g_pager.prefix);
        g_pager.prefix.clear();
        // Anything but a move (a prompt, the help, leaving) starts from the screen as it is.
        const bool move = is_move_key(key) && !(key == ' ' && pager_at_end(view));
        if (!move && behind) {
            draw_screen(view);
            behind = false;
        }
        // Holds the output of a move when more keys wait or when the screen already lags. The
        // second condition matters because scrolling writes only the changed rows and counts on
        // the others being on the screen; after one skipped move that no longer holds, so moves
        // stay held until a full draw.
        terminal_output_hold hold(move && (behind || key_waiting()));
        const int page = view.page;
        // prev_line moves the view and gives the number of rows it really went, which is less than
        // asked near the start of the file; scroll_back draws that many.
        auto back = [&](int rows) { scroll_back(view, prev_line(view, rows)); };
        // After this call, view still refers to the help view, now emptied, so a case that uses it
        // must leave the switch without touching view again.
        auto leave_help = [&] {
            session.in_help = false;
            session.help = pager_view{};
            draw_screen(session.file);
        };
        switch (key) {
            case 'b':
            case ctrl('B'):
                back(n > 0 ? n : page);
                break;
            case ctrl('U'):
                // Half a page rounds down: 11 rows on a page of 23.
                back(n > 0 ? n : page / 2);
                break;
            case 'k':
            case ctrl('P'):
                back(1);
                break;
            case ctrl('F'):
                scroll_forward(view, n > 0 ? n : page);
                break;
            case ' ':
                // At the end, space closes the help if that is what is shown. In the file it
                // leaves the pager and becomes the pending key, so the caller can tell how the
                // reading ended.
                if (!pager_at_end(view)) {
                    scroll_forward(view, n > 0 ? n : page);
                } else if (session.in_help) {
                    leave_help();
                } else {
                    leave(key);
                    return 0;
                }
                break;
            case ctrl('D'):
                scroll_forward(view, n > 0 ? n : page / 2);
                break;
            case '\r':
            case '\n':
            case ctrl('N'):
            case 'e':
            case 'j':
                scroll_forward(view, 1);
                break;
            case 'g':
            case '<':
                go_to_line(view, n);
                break;
            case 'G':
            case '>':
                // With a count this is the same as 'g'; only without one does it go to the end.
                if (n > 0) {
                    go_to_line(view, n);
                } else {
                    go_to_end(view);
                }
                break;
            case '/':
            case '\\':
                search(view, key);
                break;
            case '?':
                if (session.in_help) {
                    g_pager.message = "Already help mode.";
                } else if (open_help(session)) {
                    session.in_help = true;
                    go_to_line(session.help, 0);
                }
                break;
            case '@':
                // Prints the file passed to the pager even while the help is shown. The result can
                // be ignored, as a failure has left its message for the next status line.
                pager_print(path);
                draw_screen(view);
                break;
            case 'A':
            case 'E':
            case 'J':
            case 'S':
                // Changes the program's settings, not just this view, so the choice still holds
                // after the pager is left.
                g_settings.print_code = key == 'A'   ? kanji_code::ascii
                                        : key == 'E' ? kanji_code::euc
                                        : key == 'J' ? kanji_code::jis
                                                     : kanji_code::sjis;
                draw_screen(view);
                break;
            case ctrl('L'):
                // Both views, so that leaving the help finds the text laid out as well.
                relayout(session.file);
                if (session.in_help) relayout(session.help);
                draw_screen(view);
                break;
            case ctrl('Z'):
                terminal_suspend();
                // Whatever ran during the suspension may have written over the screen, so nothing
                // on it can be reused.
                draw_screen(view);
                break;
            case '*':
            case 's':
                // In the help, a key that would leave the pager only closes the help; it is not
                // kept as the pending key.
                if (session.in_help) {
                    leave_help();
                    break;
                }
                if (unavailable(key)) break;
                terminal_home();
                terminal_clear_to_eol();
                leave(key);
                return 0;
            default:
                // Keys without a command are ignored, though a count typed before them is already
                // used up.
                if (!is_leaving_key(key)) break;
                if (session.in_help) {
                    leave_help();
                    break;
                }
                if (unavailable(key)) break;
                leave(key);
                return 0;
        }
        // The lag lasts until the screen is drawn in full at the top of the loop. A held move that
        // had nothing to write leaves the screen current.
        behind = behind || hold.dropped();
    }
}

int pager_pending_key() { return g_pager.pending_key; }

void pager_set_pending_key(int key) { g_pager.pending_key = key; }

void pager_set_unavailable_check(pager_key_check check) { g_pager.unavailable = check; }

// Also drops the remembered pattern and the check for unavailable keys, which has to be set again
// afterwards.
void pager_reset() { g_pager = pager_state{}; }

}  // namespace qavel
