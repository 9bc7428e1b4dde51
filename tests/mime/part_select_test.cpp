// The part select mode over the multipart mails of the demo: the list, reading, the nested
// list, saving and piping parts, and the article list it stands in for coming back whole.
#include "mime/part_select.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "../app/app_test_support.h"
#include "../screen/screen_capture.h"
#include "app/command.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_list.h"
#include "mime/display_convert.h"
#include "mime/mime_state.h"
#include "mime/mime_view.h"
#include "mime/mime_words.h"
#include "pager/pager.h"

namespace qavel {
namespace {

using test::read_file;

const std::string k_parts = std::string(QAVEL_TEST_DATA) + "/mime/parts/";

// What the stand-in pager was shown, and the keys it ends with one after another ('q' when
// none is left).
std::vector<std::string>& shown() {
    static std::vector<std::string> s;
    return s;
}
std::deque<int>& pager_keys() {
    static std::deque<int> k;
    return k;
}
int stand_in_pager(const std::string& path, int) {
    shown().push_back(read_file(path));
    int key = 'q';
    if (!pager_keys().empty()) {
        key = pager_keys().front();
        pager_keys().pop_front();
    }
    pager_set_pending_key(key);
    return 0;
}
int convert(const std::string& in, const std::string& out, int code, int mode) {
    return display_convert(in, out, static_cast<kanji_code>(code), static_cast<header_mode>(mode));
}

class part_select : public ::testing::Test {
  protected:
    void SetUp() override {
        g_settings.japanese_mode = false;
        g_settings.jst_mode = false;
        g_settings.tmp_dir = dir.path();
        g_settings.save_dir = dir.file("save");
        std::filesystem::create_directory(g_settings.save_dir);
        read_convert_hook = mime_read_convert;
        temp_file_table_reset();
        mime_state_reset();
        g_mime.part_select = part_select_current;
        g_mime.view_part = mime_view_part;
        command_set_builtin_pager(stand_in_pager);
        command_set_display_convert(convert);
        pager_reset();
        shown().clear();
        pager_keys().clear();
        // The list of the mail box the mail is read from, one of its messages multi-marked.
        std::vector<article_entry> box(3);
        for (int i = 0; i < 3; ++i) {
            box[static_cast<size_t>(i)].number = i + 1;
            box[static_cast<size_t>(i)].subject = "message " + std::to_string(i + 1);
        }
        article_list_assign(box);
        toggle_multi_mark(-1, 1);
    }
    void TearDown() override {
        EXPECT_EQ(screen.output.find("Program error"), std::string::npos) << screen.output;
        if (restore_) {
            g_articles.entries = kept_;
            g_articles.multi_marks = kept_marks_;
        }
        // The mail box's list is back as it was.
        ASSERT_EQ(article_count(), 3);
        EXPECT_EQ(g_articles.entries[1].subject, "message 2");
        EXPECT_EQ(g_articles.multi_marks, std::vector<int>{1});
        EXPECT_TRUE(g_articles.entries[1].has(k_article_multi));
        command_set_builtin_pager(nullptr);
        command_set_display_convert(nullptr);
        read_convert_hook = kanji_to_euc;
        mime_state_reset();
        article_list_reset();
        temp_file_remove_all();
    }
    // Stands in for the part list's own list, the mail box's list kept aside.
    void article_list_slot_for_test(std::vector<article_entry> parts) {
        kept_ = g_articles.entries;
        kept_marks_ = g_articles.multi_marks;
        g_articles.multi_marks.clear();
        g_articles.entries = std::move(parts);
        restore_ = true;
    }
    // Reads the mail as the mail list does; the keys go to the part list it opens.
    int read(const char* mail, const std::string& keys) {
        screen.type(keys);
        pager_set_pending_key(0);
        const std::string view = make_temp_name("UV");
        return show_with_pager(k_parts + mail, view, 1, "1");
    }

    test::screen_capture screen;
    test::scratch_dir dir;
    std::vector<article_entry> kept_;
    std::vector<int> kept_marks_;
    bool restore_ = false;
};

TEST_F(part_select, lists_the_parts_of_each_demo_mail) {
    // The fixtures are the mails of the demo folder of attachments.
    const std::string folder = read_file(std::string(QAVEL_SOURCE_DIR) + "/demo/Mail/attachments");
    struct row {
        const char* mail;
        const char* subject;
        std::vector<std::string> rows;
    };
    const row rows[] = {
        {"picture.eml",
         "Subject:Picture of a Q",
         {"    1 12/22    3 hanako@examp text/plain; charset=\"ISO-2022-JP\"",
          "    2 12/22   19 hanako@examp image/gif; name=\"q-picture.gif\""}},
        {"nested.eml",
         "Subject:Notes with a table",
         {"    1 12/22   17 carol@exampl multipart/alternative; boundary=\"inner-bound",
          "    2 12/22   15 carol@exampl application/octet-stream"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mail);
        EXPECT_NE(folder.find(read_file(k_parts + r.mail)), std::string::npos);
        EXPECT_EQ(read(r.mail, "q"), 0);
        EXPECT_NE(screen.output.find(r.subject), std::string::npos);
        for (const std::string& line : r.rows) {
            EXPECT_NE(screen.output.find(line), std::string::npos) << line;
        }
        EXPECT_NE(screen.output.find("?:help j,^N:next k,^P:previous SPACE,i,.:read o,q:return "
                                     "Q:exit"),
                  std::string::npos);
        EXPECT_EQ(pager_pending_key(), 0) << "q leaves nothing for the mail list";
        screen.take();
    }
}

TEST_F(part_select, tab_outside_the_list_says_so) {
    EXPECT_EQ(read("picture.eml", "\t2\r\t9\rq"), 0);
    const size_t second = screen.output.rfind("Input article number:");
    ASSERT_NE(second, std::string::npos);
    // Part 2 is there: nothing said. Part 9 is not.
    EXPECT_GT(screen.output.find("is not in the list."), second) << screen.output;
    EXPECT_NE(screen.output.find("Article 9 is not in the list.", second), std::string::npos)
        << screen.output;
}

TEST_F(part_select, reading_goes_through_the_parts_and_n_past_the_last_goes_back) {
    // n in the first part's pager reads the second; its save prompt is cancelled; n at the
    // last part leaves the list with n for the mail list.
    pager_keys() = {'n'};
    EXPECT_EQ(read("nested.eml", " \x07n"), 0);
    ASSERT_EQ(shown().size(), 1u);
    // The alternative shows its plain text, with the mail's header.
    EXPECT_EQ(shown()[0],
              "From: Carol <carol@example.org>\nTo: demo@example.org\n"
              "Subject: Notes with a table\nDate: Tue, 22 Dec 2026 09:30:00 +0900\n\n"
              "The plain text of the notes.\nSecond line.\n\n");
    EXPECT_NE(screen.output.find("Input file name:"), std::string::npos);
    EXPECT_EQ(pager_pending_key(), 'n');
    EXPECT_TRUE(screen.keys.empty());
}

TEST_F(part_select, a_nested_list_comes_and_goes_leaving_the_outer_one_as_it_was) {
    // V lists the alternative's parts; d marks its first read; q goes back to the outer list,
    // where M, j and q show its cursor and marks as they were.
    EXPECT_EQ(read("nested.eml", "jMkVdqq"), 0);
    const std::string& out = screen.output;
    const size_t inner = out.find("text/html; charset=\"utf-8\"");
    ASSERT_NE(inner, std::string::npos);
    const size_t outer_again = out.find("Subject:Notes with a table", inner);
    ASSERT_NE(outer_again, std::string::npos);
    EXPECT_NE(out.find("M         2 12/22   15 carol@exampl application/octet-stream",
                       outer_again),
              std::string::npos);
    EXPECT_NE(out.find(" R        1 12/22   17 carol@exampl multipart/alternative",
                       outer_again),
              std::string::npos);
}

TEST_F(part_select, q_in_a_nested_list_leaves_every_list) {
    EXPECT_EQ(read("nested.eml", "VQjq"), 0);
    EXPECT_EQ(screen.keys.size(), 2u) << "j and q are left unread";
    EXPECT_FALSE(g_mime.leaving);
}

TEST_F(part_select, s_saves_a_picture_decoded_and_a_text_part_as_it_is) {
    EXPECT_EQ(read("picture.eml", "js\rks\x15" + dir.file("text") + "\rq"), 0);
    EXPECT_EQ(read_file(g_settings.save_dir + "/q-picture.gif"), read_file(k_parts + "q-picture.gif"));
    const std::string text = read_file(dir.file("text"));
    EXPECT_NE(text.find("Content-Type: text/plain; charset=\"ISO-2022-JP\"\n"), std::string::npos);
    EXPECT_NE(text.find("\x1b$B<L??$rAw$j$^$9!#\x1b(B\n"), std::string::npos);
    EXPECT_EQ(text.find("image/gif"), std::string::npos);
}

TEST_F(part_select, hostile_file_names_stay_in_save_dir) {
    EXPECT_EQ(read("hostile.eml", "js\r>s\rq"), 0);
    EXPECT_EQ(read_file(g_settings.save_dir + "/.bashrc"), read_file(k_parts + "q-picture.gif"));
    // The prompt keeps a file name to its first word: blanks are offered as "_".
    EXPECT_EQ(read_file(g_settings.save_dir + "/$(touch_pwned)`touch_pwned2`;x.gif"),
              read_file(k_parts + "q-picture.gif"));
    EXPECT_FALSE(test::exists(dir.file(".bashrc")));
}

TEST_F(part_select, s_offers_the_names_of_rfc_2231_in_euc_and_in_save_dir) {
    // Python's email package wrote them: a name continued over three sections, a name*= of
    // Content-Type, a Shift_JIS name with a "\" second byte, a name hiding directories.
    EXPECT_EQ(read("names.eml", "js\rjs\rjs\rjs\rq"), 0);
    const std::string save = g_settings.save_dir + "/";
    EXPECT_EQ(read_file(save + "\xc6\xf3\xa1\xbb\xc6\xf3\xcf\xbb\xc7\xaf\xbd\xbd\xc6\xf3\xb7\xee"
                               "\xa4\xce\xb2\xf1\xb5\xc4\xa4\xce\xb5\xc4\xbb\xf6\xcf\xbf\xa4\xc8"
                               "\xbb\xf1\xce\xc1.pdf"),
              "%PDF-1.4 minutes\n");
    EXPECT_EQ(read_file(save + "\xbc\xcc\xbf\xbf.gif"), read_file(k_parts + "q-picture.gif"));
    std::string table;
    for (int i = 0; i < 16; ++i) {
        table += static_cast<char>(i);
    }
    EXPECT_EQ(read_file(save + "\xc9\xbd.bin"), table);
    EXPECT_EQ(read_file(save + ".bashrc"), "not yours\n");
    EXPECT_FALSE(test::exists(dir.file(".bashrc")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g_settings.save_dir),
                            std::filesystem::directory_iterator{}),
              4);
}

TEST_F(part_select, marked_parts_collect_in_one_file_for_a_composer) {
    g_mime.multipart.path = k_parts + "nested.eml";
    g_mime.multipart.boundary = "outer-boundary";
    ASSERT_EQ(mime_build_part_list(), 0);
    std::vector<article_entry> parts(2);
    parts[0].number = 2;
    parts[1].number = 1;
    article_list_slot_for_test(parts);
    toggle_multi_mark(-1, 0);
    toggle_multi_mark(-1, 1);
    const std::string file = make_temp_name("NR");
    ASSERT_EQ(extract_marked_articles(0, file, mime_extract_part), 0);
    const std::string text = read_file(file);
    const size_t second = text.find("\x01\nMIME-Version: 1.0\nFrom: Carol");
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(text.find("application/octet-stream"), second) << "in marking order";
    EXPECT_NE(text.find("multipart/alternative", second), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\x01\n");
    temp_file_remove(file);
}

TEST_F(part_select, marked_parts_are_piped_together_and_marked_read) {
    const std::string out = dir.file("piped");
    EXPECT_EQ(read("nested.eml", "MM|cat > '" + out + "'\rq"), 0);
    const std::string piped = read_file(out);
    const size_t first = piped.find("Content-Type: multipart/alternative");
    const size_t second = piped.find("Content-Type: application/octet-stream");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(piped.find("From: Carol <carol@example.org>", first + 1), std::string::npos)
        << "each part with the mail's header";
    const size_t redrawn = screen.output.rfind("Subject:Notes with a table");
    EXPECT_NE(screen.output.find(" R        2 12/22", redrawn), std::string::npos);
}

}  // namespace
}  // namespace qavel
