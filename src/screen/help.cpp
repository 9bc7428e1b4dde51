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
const char* const k_display_japanese[] = {
    "\n  [\xc9\xbd\xbc\xa8]",  // [表示]
    "\t^L              \xba\xc6\xc9\xbd\xbc\xa8\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // ^L 再表示します。
    "\tw               \xa5\xef\xa5\xa4\xa5\xc9\xa5\xe2\xa1\xbc\xa5\xc9\xa4\xf2\xc0\xda\xc2\xd8\xa4\xa8\xa4\xde\xa4\xb9\xa1\xa3",  // w ワイドモードを切替えます。
    "\tx               \xb1\xd1\xb8\xec/\xc6\xfc\xcb\xdc\xb8\xec\xa5\xe2\xa1\xbc\xa5\xc9\xa4\xf2\xc0\xda\xc2\xd8\xa4\xa8\xa4\xde\xa4\xb9\xa1\xa3",  // x 英語/日本語モードを切替えます。
    "\t?               \xa5\xd8\xa5\xeb\xa5\xd7\xc9\xbd\xbc\xa8\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // ? ヘルプ表示します。
    "\tA               \xc9\xbd\xbc\xa8\xa4\xf2\xa5\xb3\xa1\xbc\xa5\xc9\xcc\xb5\xca\xd1\xb4\xb9\xa4\xc7\xb9\xd4\xa4\xca\xa4\xa4\xa4\xde\xa4\xb9\xa1\xa3",  // A 表示をコード無変換で行ないます。
    "\tE               \xc9\xbd\xbc\xa8\xa4\xf2 EUC \xa5\xb3\xa1\xbc\xa5\xc9\xa4\xc7\xb9\xd4\xa4\xca\xa4\xa4\xa4\xde\xa4\xb9\xa1\xa3",  // E 表示を EUC コードで行ないます。
    "\tJ               \xc9\xbd\xbc\xa8\xa4\xf2 JIS \xa5\xb3\xa1\xbc\xa5\xc9\xa4\xc7\xb9\xd4\xa4\xca\xa4\xa4\xa4\xde\xa4\xb9\xa1\xa3",  // J 表示を JIS コードで行ないます。
    "\tS               \xc9\xbd\xbc\xa8\xa4\xf2 SJIS \xa5\xb3\xa1\xbc\xa5\xc9\xa4\xc7\xb9\xd4\xa4\xca\xa4\xa4\xa4\xde\xa4\xb9\xa1\xa3",  // S 表示を SJIS コードで行ないます。
    "\n  [\xbd\xaa\xce\xbb]",  // [終了]
    "\t^Z              \xa5\xb5\xa5\xb9\xa5\xda\xa5\xf3\xa5\xc9\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // ^Z サスペンドします。
    "\tQ               \xa5\xb7\xa5\xb9\xa5\xc6\xa5\xe0\xa4\xf2\xbd\xaa\xce\xbb\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // Q システムを終了します。
    nullptr,
};
const char* const k_mime_english[] = {
    "\n  [ETC]",
    "\tM            change MIME encode/decode mode.",
    nullptr,
};
const char* const k_mime_japanese[] = {
    "\n  [\xa4\xbd\xa4\xce\xc2\xbe]",  // [その他]
    "\tM               MIME \xa5\xa8\xa5\xf3\xa5\xb3\xa1\xbc\xa5\xc9/\xa5\xc7\xa5\xb3\xa1\xbc\xa5\xc9\xbd\xe8\xcd\xfd\xa5\xe2\xa1\xbc\xa5\xc9\xa4\xf2\xc0\xda\xc2\xd8\xa4\xa8\xa4\xde\xa4\xb9\xa1\xa3",  // M MIME エンコード/デコード処理モードを切替えます。
    nullptr,
};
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
const char* const k_article_japanese[] = {
    "\n  [\xb8\xa1\xba\xf7]",  // [検索]
    "\t/               \xa5\xb5\xa5\xd6\xa5\xb8\xa5\xa7\xa5\xaf\xa5\xc8\xa4\xf2\xc1\xb0\xca\xfd\xb8\xa1\xba\xf7\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // / サブジェクトを前方検索します。
    "\t                (\xb8\xa1\xba\xf7\xa4\xb7\xa4\xbf\xa4\xa4\xca\xb8\xbb\xfa\xce\xf3\xa4\xf2\xc6\xfe\xce\xcf\xa4\xb7\xa4\xc6\xb2\xbc\xa4\xb5\xa4\xa4)",  // (検索したい文字列を入力して下さい)
    "\t\\               \xa5\xb5\xa5\xd6\xa5\xb8\xa5\xa7\xa5\xaf\xa5\xc8\xa4\xf2\xb8\xe5\xca\xfd\xb8\xa1\xba\xf7\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // \ サブジェクトを後方検索します。
    "\t                (\xb8\xa1\xba\xf7\xa4\xb7\xa4\xbf\xa4\xa4\xca\xb8\xbb\xfa\xce\xf3\xa4\xf2\xc6\xfe\xce\xcf\xa4\xb7\xa4\xc6\xb2\xbc\xa4\xb5\xa4\xa4)",  // (検索したい文字列を入力して下さい)
    "\t(               \xb5\xad\xbb\xf6\xc6\xe2\xcd\xc6\xa4\xf2\xc1\xb0\xca\xfd\xb8\xa1\xba\xf7\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // ( 記事内容を前方検索します。
    "\t                (\xb8\xa1\xba\xf7\xa4\xb7\xa4\xbf\xa4\xa4\xca\xb8\xbb\xfa\xce\xf3\xa4\xf2\xc6\xfe\xce\xcf\xa4\xb7\xa4\xc6\xb2\xbc\xa4\xb5\xa4\xa4)",  // (検索したい文字列を入力して下さい)
    "\t)               \xb5\xad\xbb\xf6\xc6\xe2\xcd\xc6\xa4\xf2\xb8\xe5\xca\xfd\xb8\xa1\xba\xf7\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // ) 記事内容を後方検索します。
    "\t                (\xb8\xa1\xba\xf7\xa4\xb7\xa4\xbf\xa4\xa4\xca\xb8\xbb\xfa\xce\xf3\xa4\xf2\xc6\xfe\xce\xcf\xa4\xb7\xa4\xc6\xb2\xbc\xa4\xb5\xa4\xa4)",  // (検索したい文字列を入力して下さい)
    "\n  [\xb0\xf5\xba\xfe]",  // [印刷]
    "\t@               \xb5\xad\xbb\xf6\xa4\xf2\xb0\xf5\xba\xfe\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // @ 記事を印刷します。
    "\t                (y/n \xa4\xc7\xb3\xce\xc7\xa7\xa4\xf2\xb5\xe1\xa4\xe1\xa4\xc6\xa4\xad\xa4\xde\xa4\xb9)",  // (y/n で確認を求めてきます)
    "\n  [\xa4\xbd\xa4\xce\xc2\xbe]",  // [その他]
    "\t|               \xb5\xad\xbb\xf6\xa4\xf2\xa5\xd1\xa5\xa4\xa5\xd7\xbc\xc2\xb9\xd4\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3",  // | 記事をパイプ実行します。
    "\t                (\xa5\xd1\xa5\xa4\xa5\xd7\xbc\xc2\xb9\xd4\xa4\xb9\xa4\xeb\xa5\xb3\xa5\xde\xa5\xf3\xa5\xc9\xa4\xf2\xc6\xfe\xce\xcf\xa4\xb7\xa4\xc6\xb2\xbc\xa4\xb5\xa4\xa4)",  // (パイプ実行するコマンドを入力して下さい)
    "\th               \xb5\xad\xbb\xf6\xb0\xec\xcd\xf7\xa5\xd5\xa5\xa9\xa1\xbc\xa5\xde\xa5\xc3\xa5\xc8\xa4\xf2\xc0\xda\xc2\xd8\xa4\xa8\xa4\xde\xa4\xb9\xa1\xa3",  // h 記事一覧フォーマットを切替えます。
    nullptr,
};
// clang-format on

bool is_marker(const char* line) { return static_cast<unsigned char>(line[0]) < 9; }

// An external pager shows the file as it stands, so it gets the display code. The built-in
// pager guesses each row's code, and a UTF-8 or SJIS row can pass for another code, so it
// gets the program's own EUC, which it converts itself.
void write_line(std::FILE* out, const char* line) {
    if (g_settings.pager_mode) {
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

void help_write(std::FILE* out, const char* const* japanese, const char* const* english,
                int sections) {
    bool in_japanese = g_settings.japanese_mode;
    const char* const* table = in_japanese ? japanese : english;
    const char* const* rest = nullptr;
    bool own_heading = false;
    for (; *table != nullptr; ++table) {
        if (is_marker(*table)) {
            own_heading = (*table)[0] == '\0';
            rest = table + 1;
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
        file_ptr out = temp_file_create(path);
        if (!out) {
            print_error("Can't create output file.");
            return;
        }
        help_write(out.get(), japanese, english, sections);
    }
    (void)show_with_pager("", path, 0, "HELP");
    temp_file_remove(path);
}

}  // namespace qavel
