// Tests of the line editor: keys fed as bytes, results and screen bytes checked.
#include "screen/line_editor.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../vt_screen.h"
#include "screen_capture.h"

namespace qavel {
namespace {

const std::string k_kanji = "\xb4\xc1";                 // EUC of one two-byte character
const char* const k_prompt20 = "Give me a name here:";  // 20 columns

std::string edit(test::screen_capture& screen, int flags, std::string_view keys,
                 std::string start = "", const char* prompt = "Name:") {
    screen.type(keys);
    std::string text = std::move(start);
    line_edit(flags, prompt, prompt, text);
    EXPECT_TRUE(screen.keys.empty()) << "keys left over";
    screen.keys.clear();
    return text;
}

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        char name[] = "/tmp/qavel-screen-XXXXXX";
        path = mkdtemp(name);
    }
    ~temp_dir() { std::filesystem::remove_all(path); }
    void touch(const std::string& name) const { std::ofstream(path / name) << ""; }
};

TEST(line_editor, refuses_keys_beyond_the_row_width) {
    test::screen_capture screen;
    struct row {
        const char* note;
        std::string keys;
        std::string want;
    };
    const row rows[] = {
        {"59 one-byte characters fit", std::string(70, 'a') + "\r", std::string(59, 'a')},
        {"a two-byte character needs two free positions", std::string(58, 'a') + k_kanji + "\r",
         std::string(58, 'a')},
        {"one position earlier it fits", std::string(57, 'a') + k_kanji + "b\r",
         std::string(57, 'a') + k_kanji},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(edit(screen, 0, r.keys, "", k_prompt20), r.want);
    }
    // A wide terminal still stops at the 255-byte buffer.
    g_screen.screen_columns = 400;
    EXPECT_EQ(edit(screen, 0, std::string(300, 'c') + "\r").size(), k_edit_max);
}

TEST(line_editor, editing_keys) {
    test::screen_capture screen;
    struct row {
        const char* note;
        std::string start;
        std::string keys;
        std::string want;
    };
    // clang-format off
    const row rows[] = {
        {"insert in the middle", "ac", "\x02" "b\r", "abc"},
        {"^A and ^E", "bc", "\x01" "a\x05" "d\r", "abcd"},
        {"^D under the cursor", "abc", "\x01\x04\r", "bc"},
        {"^H and DEL before the cursor", "abcd", "\x08\x7f\r", "ab"},
        {"^U clears", "abc", "\x15" "x\r", "x"},
        {"^K ^A ^Y moves the tail to the front", "hello world",
         "\x01\x06\x06\x06\x06\x06\x06\x0b\x01\x19\r", "worldhello "},
        {"^H takes a two-byte character whole", "a" + k_kanji, "\x08\r", "a"},
        {"^B steps over a two-byte character", "a" + k_kanji + "b", "\x02\x02\x04\r", "ab"},
        {"^F steps over a two-byte character", k_kanji + "b", "\x01\x06\x04\r", k_kanji},
        {"TAB is a blank without completion", "a", "\tb\r", "a b"},
        {"left arrow clears, right arrow accepts", "abc", "\x1b[Dxy\x1b[C", "xy"},
        {"^J accepts", "", "ok\n", "ok"},
        {"other control keys ignored", "", "a\x03\x1e" "b\r", "ab"},
        {"^G cancels", "abc", "de\x07", ""},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(edit(screen, 0, r.keys, r.start), r.want);
    }
}

TEST(line_editor, redraw_and_suspend_draw_the_screen_again) {
    test::screen_capture screen;
    setenv("SHELL", "/bin/true", 1);
    g_settings.japanese_mode = false;
    screen.type(
        "ab\x0c"
        "c\x1a"
        "d\r");
    std::string text;
    line_edit(0, "J:", "Name:", text);
    EXPECT_EQ(text, "abcd");
    std::string out = screen.take();
    // Twice: the title line, the empty reverse-video row 2, the prompt.
    size_t first = out.find("\x1b[H\x1b[2J\x1b[7mQavel Ver ");
    ASSERT_NE(first, std::string::npos) << out;
    size_t second = out.find("\x1b[H\x1b[2J\x1b[7mQavel Ver ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(out.find("\x1b[3;1H\x1b[7m" + std::string(80, ' ') + "\x1b[0m\x1b[2;1HName:", first),
              std::string::npos);
    EXPECT_NE(out.find("\x1b[2;1HName:", second), std::string::npos);
    EXPECT_EQ(screen.sleeps, 1);  // the second after the shell
}

TEST(line_editor, recall_exchanges_with_the_previous_input) {
    test::screen_capture screen;
    EXPECT_EQ(edit(screen, 0, "first\r"), "first");
    // ^N on a fresh line shows the previous input; ^N again brings the fresh line back.
    EXPECT_EQ(edit(screen, 0, "\x0e\r"), "first");
    EXPECT_EQ(edit(screen, 0, "new\x0e\x10\r"), "new");
    EXPECT_EQ(line_editor_previous(), "new");
    // ^G leaves the previous input as it was.
    EXPECT_EQ(edit(screen, 0, "lost\x07"), "");
    EXPECT_EQ(line_editor_previous(), "new");
    // The up arrow is ^P.
    EXPECT_EQ(edit(screen, 0, "\x1b[A\r"), "new");
    // The previous input is the line before trimming.
    EXPECT_EQ(edit(screen, k_edit_trim, "  fj.comp  extra\r"), "fj.comp");
    EXPECT_EQ(line_editor_previous(), "  fj.comp  extra");
}

TEST(line_editor, trimming_keeps_the_first_word) {
    test::screen_capture screen;
    EXPECT_EQ(edit(screen, k_edit_trim, "  fj.comp  extra\r"), "fj.comp");
    EXPECT_EQ(edit(screen, k_edit_trim, "\t\tword\ttail\r"), "word");
    EXPECT_EQ(edit(screen, 0, "  two words \r"), "  two words ");
    EXPECT_EQ(edit(screen, k_edit_trim, "    \r"), "");
}

TEST(line_editor, hidden_input_is_neither_shown_nor_recalled) {
    test::screen_capture screen;
    EXPECT_EQ(edit(screen, 0, "visible\r"), "visible");
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_hidden, "s3cret\r"), "s3cret");
    EXPECT_EQ(screen.take().find("s3cret"), std::string::npos);
    EXPECT_EQ(line_editor_previous(), "visible");
    // Recall does nothing there: the password would be left as the previous input.
    EXPECT_EQ(edit(screen, k_edit_hidden, "pw\x0e\r"), "pw");
    EXPECT_EQ(line_editor_previous(), "visible");
}

TEST(line_editor, draws_prompt_text_and_cursor) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    screen.type("ab\x02\r");
    std::string text;
    line_edit(0, "J:", "Name:", text);
    std::string out = screen.take();
    // Prompt on row 1, the text after it, cleared to the end, cursor at prompt + index.
    EXPECT_EQ(out.rfind("\x1b[2;1HName:", 0), 0u) << out;
    EXPECT_NE(out.find("^B:backward ^F:forward ^A:top ^E:end ^D:delete ^U:clear "
                       "^N,^P:previous RET:ok"),
              std::string::npos);
    EXPECT_NE(out.find("\x1b[2;6Hab\x1b[K\x1b[2;7H"), std::string::npos) << out;
    g_settings.wide_mode = true;
    screen.type("\r");
    line_edit(0, "J:", "Name:", text);
    EXPECT_EQ(screen.take().rfind("\x1b[1;1HName:", 0), 0u);
}

// A text offered (a save name made of a folder's name) or completed (a name planted in a
// shared directory) may hold control bytes: none reaches the terminal, the row stays within
// the screen, and the cursor stands after what is drawn.
TEST(line_editor, control_bytes_of_a_text_are_drawn_visibly_and_counted) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    EXPECT_EQ(edit(screen, 0, "\r", "~/News/cr\rFAKE"), "~/News/cr\rFAKE");
    std::string out = screen.take();
    EXPECT_NE(out.find("\x1b[2;6H~/News/cr^MFAKE\x1b[K\x1b[2;21H"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;

    // 40 control bytes after a 20-column prompt: 29 caret forms fill the 59 columns left.
    edit(screen, 0, "\r", std::string(40, '\x01'), k_prompt20);
    out = screen.take();
    std::string drawn;
    for (int i = 0; i < 29; ++i)
        drawn += "^A";
    EXPECT_NE(out.find("\x1b[2;21H" + drawn + "\x1b[K\x1b[2;79H"), std::string::npos) << out;
    // Longer than the row with the cursor at its end: the end is shown, 28 caret forms and
    // "end" fill the 59 columns, and the cursor stands after "end" in the last column.
    edit(screen, 0, "\r", std::string(40, '\x01') + "end", k_prompt20);
    out = screen.take();
    drawn.resize(56);
    EXPECT_NE(out.find("\x1b[2;21H" + drawn + "end\x1b[K\x1b[2;80H"), std::string::npos) << out;

    temp_dir dir;
    dir.touch("a\rFAKE");
    const std::string base = dir.path.string() + "/";
    EXPECT_EQ(edit(screen, k_edit_file_name, base + "a\t\r"), base + "a\rFAKE");
    out = screen.take();
    EXPECT_NE(out.find("a^MFAKE\x1b[K"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
}

// A text longer than the row (a long file name offered, or what was typed before the terminal
// was made narrower) stays on the prompt row: the row shows the part around the cursor, and
// the whole text is kept.
TEST(line_editor, a_text_longer_than_the_row_stays_in_its_row) {
    test::screen_capture screen;
    g_settings.japanese_mode = false;
    const std::string start = "/save/" + std::string(100, 'a') + k_kanji + "picture.gif";
    struct row {
        const char* note;
        std::string keys;
        const char* seen;  // what the row shows just after the prompt, or at its end
        int column;        // of the cursor when the last key is read
    };
    const row rows[] = {
        {"the cursor at the end: the end is shown", "", "picture.gif", 79},
        {"^A: the start", "\x01", "Name:/save/aaa", 5},
        {"^A and forward: still the start", "\x01\x06\x06", "Name:/save/aaa", 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        qavel_test::vt_screen vt(24, 80);
        screen.type(r.keys);
        std::string text = start;
        // The last key (^G) is read with the cursor in place: look at the screen then.
        key_set_input([]() -> int {
            auto& k = test::screen_capture::current()->keys;
            if (k.empty()) {
                return '\r';
            }
            const int key = k.front();
            k.pop_front();
            return key;
        });
        EXPECT_TRUE(line_edit(0, "J:", "Name:", text));
        vt.feed(screen.take());
        EXPECT_EQ(text, start) << "nothing is cut off";
        EXPECT_NE(vt.row(1).find(r.seen), std::string::npos) << vt.dump();
        EXPECT_EQ(vt.row(2).find('a'), std::string::npos) << "nothing runs into the next row";
        EXPECT_EQ(vt.cursor_row(), 1);
        EXPECT_EQ(vt.cursor_column(), r.column) << vt.dump();
    }
}

TEST(line_editor, japanese_input_in_every_code) {
    test::screen_capture screen;
    struct row {
        const char* note;
        kanji_code code;
        std::string keys;
        std::string want;
    };
    // clang-format off
    const row rows[] = {
        {"EUC pair", kanji_code::euc, "a\xb4\xc1" "b\r", "a" + k_kanji + "b"},
        {"EUC bad second byte drops both", kanji_code::euc, "\xb4" "Ab\r", "b"},
        {"SJIS pair converted", kanji_code::sjis, "\x8a\xbf\r", k_kanji},
        {"JIS run", kanji_code::sjis, "\x1b$B4A4A\x1b(Bz\r", k_kanji + k_kanji + "z"},
        {"JIS run under EUC, old designation", kanji_code::euc, "\x1b$@4A\x1b(J\r", k_kanji},
        {"JIS run with ESC $ ( B", kanji_code::euc, "\x1b$(B4A\x1b(B\r", k_kanji},
        {"JIS run ended by RETURN", kanji_code::euc, "\x1b$B4A\r", k_kanji},
        {"UTF-8 character", kanji_code::utf8, "\xe6\xbc\xa2" "x\r", k_kanji + "x"},
        {"UTF-8 broken sequence dropped", kanji_code::utf8, "\xe6" "x\r", "x"},
        {"no conversion ignores eight-bit keys", kanji_code::ascii, "\xb4\xc1" "c\r", "c"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.input_code = r.code;
        EXPECT_EQ(edit(screen, 0, r.keys), r.want);
    }
}

TEST(line_editor, completes_file_names_in_listing_order) {
    test::screen_capture screen;
    temp_dir dir;
    dir.touch("alpha");
    dir.touch("alps");
    dir.touch("alpha~");
    dir.touch("beta");
    std::vector<std::string> order;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("al", 0) == 0) {
                order.push_back(n);
            }
        }
        closedir(d);
    }
    ASSERT_EQ(order.size(), 3u);
    std::string base = dir.path.string() + "/";
    for (size_t presses = 1; presses <= 3; ++presses) {
        SCOPED_TRACE(presses);
        std::string keys = base + "al" + std::string(presses, '\t') + "\r";
        EXPECT_EQ(edit(screen, k_edit_file_name, keys), base + order[presses - 1]);
    }
    // Past the last name: the bell, the line as it was, and the next press starts again.
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_file_name, base + "al\t\t\t\t\r"), base + order[2]);
    EXPECT_EQ(screen.bells(), 1u);
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_file_name, base + "al\t\t\t\t \r"), base + order[0]);
    // Typing between presses starts the completion from the new text.
    EXPECT_EQ(edit(screen, k_edit_file_name,
                   base + "al\t" + std::string(order[0].size(), '\x08') + "b \r"),
              base + "beta");
    // No match, and an empty directory: bell, line unchanged.
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_file_name, base + "zz\t\r"), base + "zz");
    EXPECT_EQ(screen.bells(), 1u);
    temp_dir empty;
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_file_name, empty.path.string() + "/\t\r"),
              empty.path.string() + "/");
    EXPECT_EQ(screen.bells(), 1u);
}

TEST(line_editor, completes_relative_to_a_base_directory) {
    test::screen_capture screen;
    temp_dir dir;
    dir.touch("inbox");
    dir.touch("inbox~");
    // The line starts empty; backups are not offered.
    EXPECT_EQ(edit(screen, k_edit_folder_name, "in\t\r", dir.path.string()), "inbox");
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_folder_name, "in\t\t\r", dir.path.string()), "inbox");
    EXPECT_EQ(screen.bells(), 1u);
}

TEST(line_editor, file_names_expand_home_and_ensure_the_directory) {
    test::screen_capture screen;
    temp_dir dir;
    g_app.home_dir = dir.path.string();
    g_settings.japanese_mode = false;
    // Asked whether to create the directory: yes.
    EXPECT_EQ(edit(screen, k_edit_file_name, "~/mail/out\ry"), dir.path.string() + "/mail/out");
    struct stat st {};
    ASSERT_EQ(stat((dir.path / "mail").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // It exists now: no question.
    EXPECT_EQ(edit(screen, k_edit_file_name, "~/mail/again\r"), dir.path.string() + "/mail/again");
    // Refused: the result is empty.
    screen.take();
    EXPECT_EQ(edit(screen, k_edit_file_name, "~/news/a/b\rn"), "");
    EXPECT_NE(screen.take().find("Create \"" + dir.path.string() + "/news/a\"? [y/n]:"),
              std::string::npos);
    EXPECT_NE(stat((dir.path / "news").c_str(), &st), 0);
    // A name without a directory part needs nothing. (SPACE completes with 0x04.)
    EXPECT_EQ(edit(screen, k_edit_file, "  plain  x\r"), "plain");
}

TEST(line_editor, ensure_directory_makes_parents_and_reports_failure) {
    test::screen_capture screen;
    temp_dir dir;
    std::string deep = dir.path.string() + "/a/b/c";
    EXPECT_EQ(ensure_directory(deep, false), 0);
    EXPECT_EQ(ensure_directory(deep, false), 0);
    dir.touch("file");
    screen.take();
    g_settings.japanese_mode = false;
    screen.type("y");
    EXPECT_NE(ensure_directory(dir.path.string() + "/file/sub", true), 0);
    EXPECT_NE(screen.take().find("Can't create"), std::string::npos);
    EXPECT_EQ(screen.sleeps, 1);
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// Random keys in every input code and flag set: the editor must end within the limits, and
// never leave half a two-byte character behind.
TEST(line_editor, random_keys_keep_the_result_within_bounds) {
    test::screen_capture screen;
    temp_dir dir;
    dir.touch("alpha");
    g_app.home_dir = dir.path.string();
    g_settings.japanese_mode = false;
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0xff);
    };
    const kanji_code codes[] = {kanji_code::ascii, kanji_code::euc, kanji_code::sjis,
                                kanji_code::utf8};
    const int flag_sets[] = {0, k_edit_trim, k_edit_hidden, k_edit_folder_name};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        g_settings.input_code = codes[round % 4];
        g_screen.screen_columns = 80 + (round % 3) * 100;
        std::string keys;
        int length = next() % 120;
        for (int i = 0; i < length; ++i) {
            int key = next();
            // Keep ^L, ^Z and the accept and cancel keys out: they end or redraw.
            if (key == 0x0c || key == 0x1a || key == 0x0a || key == 0x0d || key == 0x07) {
                key = 'k';
            }
            keys += static_cast<char>(key);
        }
        screen.type(keys);
        screen.keys.push_back('\r');
        std::string text = round % 4 == 3 ? dir.path.string() : "";
        line_edit(flag_sets[round % 4], "P:", "Prompt:", text);
        screen.keys.clear();
        screen.take();
        EXPECT_LE(text.size(), k_edit_max);
        // A recalled line keeps its length (it may come from a wider prompt); typed text fits.
        bool recalled =
            keys.find('\x0e') != std::string::npos || keys.find('\x10') != std::string::npos;
        if (!recalled) {
            EXPECT_LE(static_cast<int>(text.size()), g_screen.screen_columns - 8);
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) & 0x80) {
                ASSERT_LT(i + 1, text.size()) << "half a character at the end";
                ++i;
            }
        }
    }
}

}  // namespace
}  // namespace qavel
