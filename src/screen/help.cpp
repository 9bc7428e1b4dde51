// Help screens: a screen's own table with the shared sections, shown through the pager.
#include "screen/help.h"

#include "app/command.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "kanji/kanji.h"
#include "screen/message.h"

namespace qavel {

namespace {

// clang-format off
const char* const k_display_english[] = {
    "\n  [DISPLAY]",
    "\t^L           redisplay screen.",
    "\tw            toggle wide mode.",
    "\tx            toggle English/Japanese mode.",
    "\t?            show help screen.",
    "\tA            print Japanese no conversion.",
    "\tE            print Japanese EUC code.",
    "\tJ            print Japanese JIS code.",
    "\tS            print Japanese SJIS code.",
    "\n  [EXIT]",
    "\t^Z           suspend.",
    "\tQ            quit system.",
    nullptr,
};
// Both display tables must keep their heading as entry 0, since help_write leaves it out by
// starting at display + 1.
const char* const k_display_japanese[] = {
    "\n  [表示]",
    "\t^L              再表示します。",
    "\tw               ワイドモードを切替えます。",
    "\tx               英語/日本語モードを切替えます。",
    "\t?               ヘルプ表示します。",
    "\tA               表示をコード無変換で行ないます。",
    "\tE               表示を EUC コードで行ないます。",
    "\tJ               表示を JIS コードで行ないます。",
    "\tS               表示を SJIS コードで行ないます。",
    "\n  [終了]",
    "\t^Z              サスペンドします。",
    "\tQ               システムを終了します。",
    nullptr,
};
const char* const k_mime_english[] = {
    "\n  [ETC]",
    "\tM            change MIME encode/decode mode.",
    nullptr,
};
const char* const k_mime_japanese[] = {
    "\n  [その他]",
    "\tM               MIME エンコード/デコード処理モードを切替えます。",
    nullptr,
};
// Of the combinations in help.h none sets both this section's bit and the MIME bit, which would
// show two [ETC] headings.
const char* const k_article_english[] = {
    "\n  [SEARCH]",
    "\t/            forward search subjects.",
    "\t             (Please input search pattern.)",
    "\t\\            backward search subjects.",
    "\t             (Please input search pattern.)",
    "\t(            forward search articles.",
    "\t             (Please input search pattern.)",
    "\t)            backward search articles.",
    "\t             (Please input search pattern.)",
    "\n  [PRINT]",
    "\t@            print out article.",
    "\t             (Please make sure y/n.)",
    "\n  [ETC]",
    "\t|            execute pipe command.",
    "\th            change article summary format.",
    nullptr,
};
// One line longer than the English table; that does no harm, as help_write walks just one of the
// two.
const char* const k_article_japanese[] = {
    "\n  [検索]",
    "\t/               サブジェクトを前方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\t\\               サブジェクトを後方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\t(               記事内容を前方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\t)               記事内容を後方検索します。",
    "\t                (検索したい文字列を入力して下さい)",
    "\n  [印刷]",
    "\t@               記事を印刷します。",
    "\t                (y/n で確認を求めてきます)",
    "\n  [その他]",
    "\t|               記事をパイプ実行します。",
    "\t                (パイプ実行するコマンドを入力して下さい)",
    "\th               記事一覧フォーマットを切替えます。",
    nullptr,
};
// clang-format on

bool is_marker(const char* line) { return static_cast<unsigned char>(line[0]) < 9; }

// An external pager shows the file as it stands, so it gets the display code. The built-in
// pager guesses each row's code, and a UTF-8 or SJIS row can pass for another code, so it
// gets the program's own EUC, which it converts itself.
void write_line(std::FILE* out, const char* line) {
    line = text_euc(line);
    if (g_settings.pager_mode) {
        // The line is passed as an argument, so a percent sign in it is not taken for a format.
        kanji_fprintf(out, "%s\n", line);
    } else {
        std::fputs(line, out);
        std::fputc('\n', out);
    }
}

void write_lines(std::FILE* out, const char* const* lines) {
    for (; *lines != nullptr; ++lines) {
        write_line(out, *lines);
    }
}

}  // namespace

// The output is the screen's lines up to the marker, the chosen shared sections in the fixed order
// display, MIME, article, and then the lines after the marker. With k_help_group_select and a
// table of title, "\tq", k_help_marker and "\tz", that is the title, q, the display keys without
// their heading, [EXIT], [ETC] and last z.
void help_write(std::FILE* out, const char* const* japanese, const char* const* english,
                int sections) {
    bool in_japanese = g_settings.japanese_mode;
    const char* const* table = in_japanese ? japanese : english;
    // Stays null when the table has no marker; the shared sections then come last.
    const char* const* rest = nullptr;
    bool own_heading = false;
    for (; *table != nullptr; ++table) {
        // A tab is byte 9 and so opens an ordinary line, while "" starts with its closing 0 and
        // counts as a marker; it cannot serve as an empty line ahead of the split.
        if (is_marker(*table)) {
            // False for k_help_marker, and also without any marker: the display keys then follow
            // on under the screen's last heading.
            own_heading = (*table)[0] == '\0';
            rest = table + 1;
            // The scan ends at the first marker; a second one would be written out as a plain line
            // by write_lines.
            break;
        }
        write_line(out, *table);
    }
    if (sections & k_help_display) {
        const char* const* display = in_japanese ? k_display_japanese : k_display_english;
        write_lines(out, own_heading ? display : display + 1);
    }
    if (sections & k_help_mime) {
        write_lines(out, in_japanese ? k_mime_japanese : k_mime_english);
    }
    if (sections & k_help_article) {
        write_lines(out, in_japanese ? k_article_japanese : k_article_english);
    }
    if (rest != nullptr) {
        write_lines(out, rest);
    }
}

void show_help(const char* const* japanese, const char* const* english, int sections) {
    std::string path = make_temp_name("H");
    {
        // The inner block ends the life of out before the pager is given the path.
        file_ptr out = temp_file_create(path);
        if (!out) {
            print_error("Can't create output file.");
            return;
        }
        help_write(out.get(), japanese, english, sections);
    }
    (void)show_with_pager("", path, 0, "HELP");
    // The file is needed until show_with_pager returns; it is removed whatever that call returned.
    temp_file_remove(path);
}

}  // namespace qavel
