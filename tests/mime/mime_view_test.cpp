// Bodies that are not text: the viewer gets the decoded body under a name it cannot misread,
// or the user saves it, and a file name from the sender never chooses where it goes.
#include "mime/mime_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../app/app_test_support.h"
#include "../screen/screen_capture.h"
#include "app/temp_file.h"
#include "mime/display_convert.h"
#include "mime/mime_header.h"
#include "mime/mime_state.h"
#include "mime/mime_words.h"
#include "screen/line_editor.h"

namespace qavel {
namespace {

using test::exists;
using test::read_file;

// Feeds a base64 picture to the viewing and saving code and checks the screen, the files left on
// disk and the return value. The fixture gives each test a scratch directory with its own tmp and
// save directories; a test queues the user's keys with screen.type before the call that reads
// them. view() then takes the body of one fixed article through mime_view_part under a name and
// type of the test's choice. A result of 1 means viewed or saved, 0 means left to be shown as
// text, and -1 means that nothing was viewed or saved.
const std::string k_parts = std::string(QAVEL_TEST_DATA) + "/mime/parts/";
// The picture as made, and the same picture as Python's base64 wrote it into an article.
const std::string k_picture = k_parts + "q-picture.gif";
// The decoded body of this article is compared with k_picture throughout.
const std::string k_single = k_parts + "single.eml";

// The single-part article's body, for the operations that take a stream at a body.
file_ptr body_of(const std::string& article) {
    // Reads past the header up to the empty line, which leaves the stream at the first byte of the
    // body. The article must have plain newlines: with CR LF the empty line would begin with a CR
    // and the loop would run to the end of the file. If the file does not open, the null pointer
    // is returned without a read.
    file_ptr in(std::fopen(article.c_str(), "r"));
    char line[1024];
    while (in && std::fgets(line, sizeof line, in.get()) && line[0] != '\n') {
    }
    return in;
}

// The hook and the tables set here are global, so TearDown puts them back for the tests that
// follow. Temporary files are removed there too, while the scratch directory still exists, since
// the members are destroyed only after TearDown.
class mime_view : public ::testing::Test {
  protected:
    void SetUp() override {
        g_settings.japanese_mode = false;
        g_settings.tmp_dir = dir.file("tmp");
        g_settings.save_dir = dir.file("save");
        std::filesystem::create_directory(g_settings.tmp_dir);
        std::filesystem::create_directory(g_settings.save_dir);
        read_convert_hook = mime_read_convert;
        temp_file_table_reset();
        mime_state_reset();
    }
    void TearDown() override {
        // Applies to each test of the fixture, whatever it checks itself.
        EXPECT_EQ(screen.output.find("Program error"), std::string::npos) << screen.output;
        read_convert_hook = kanji_to_euc;
        mime_state_reset();
        temp_file_remove_all();
    }
    // Only the name, type and subtype vary. The body stays the same base64 picture even when a
    // test calls it text, so what happens depends on the declared type and not on the content.
    int view(const std::string& name, int type = k_mime_type_image,
             int subtype = k_mime_subtype_gif) {
        file_ptr body = body_of(k_single);
        return mime_view_part(body.get(), type, subtype, k_mime_encoding_base64, name);
    }
    // A viewer that tells what it was given and keeps a copy.
    void install_viewer() {
        // The path is written without a newline so that it can be compared exactly. The copy is
        // needed because the file itself is gone once the viewer has ended. A missing "given" file
        // proves that the viewer never ran.
        const std::string script = dir.write("viewer", "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                                           dir.file("given") + "'\ncp \"$1\" '" +
                                                           dir.file("copy") + "'\n",
                                             0755);
        g_settings.gif_command = script;
    }
    std::string saved(const std::string& name) const { return g_settings.save_dir + "/" + name; }

    test::screen_capture screen;
    test::scratch_dir dir;
};

TEST(mime_safe_file_name, keeps_only_a_plain_last_component) {
    struct row {
        const char* name;
        const char* safe;
    };
    const row rows[] = {
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Windows\\evil.exe", "evil.exe"},
        {"a:b.gif", "b.gif"},
        {"bad\x1b[2J\r\nname\x7f.gif", "bad[2Jname.gif"},
        {"$(touch pwned).gif", "$(touch pwned).gif"},  // harmless once quoted
        {"..", ""},
        {"dir/.", ""},
        {"", ""},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=.gif", "\xa5\xc6\xa5\xb9\xa5\xc8.gif"},
        {"=?US-ASCII?Q?..=2F..=2Fx?=", "x"},  // a separator hidden in an encoded word
    };
    // There is no fixture here, so the test sets the hook itself and puts kanji_to_euc back after
    // the loop.
    read_convert_hook = mime_read_convert;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mime_safe_file_name(r.name), r.safe);
    }
    read_convert_hook = kanji_to_euc;
}

TEST_F(mime_view, the_viewer_gets_the_decoded_body_under_a_quoted_name_and_it_goes_after) {
    install_viewer();
    // Holds a command substitution in both spellings and a command separator, each of which a
    // shell would act on if the name were not quoted.
    const std::string hostile = "$(touch pwned)`touch pwned2`;x.gif";
    screen.type("y");
    // The viewer's shell runs here: a name it took apart would leave its files here.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The touch commands use relative names, so the working directory decides where their files
    // would appear. It is set back before the checks.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(view(hostile), 1);
    std::filesystem::current_path(cwd);
    EXPECT_NE(screen.output.find("Execute \"" + g_settings.gif_command + "\" for \"$(touch pwned)"),
              std::string::npos);
    EXPECT_NE(screen.output.find("Waiting for \"" + g_settings.gif_command + "\" exit."),
              std::string::npos);
    const std::string given = read_file(dir.file("given"));
    // The name is made of a prefix in tmp_dir and the sender's name at the end, so that a viewer
    // still sees the extension.
    EXPECT_EQ(given.rfind(g_settings.tmp_dir + "/qavel_DM.", 0), 0u) << given;
    EXPECT_EQ(given.substr(given.size() - hostile.size()), hostile);
    EXPECT_EQ(read_file(dir.file("copy")), read_file(k_picture));
    EXPECT_FALSE(exists(given)) << "removed after the viewer";
    EXPECT_FALSE(exists(dir.file("pwned")));
    EXPECT_FALSE(exists(dir.file("pwned2")));
    EXPECT_TRUE(std::filesystem::is_empty(g_settings.tmp_dir));
}

// Declining the viewer is no refusal of the part: the question for a file name follows. Without a
// command the question about the viewer is left out, which is why the second row needs only
// RETURN.
TEST_F(mime_view, declined_or_without_a_viewer_the_body_is_saved_where_the_user_says) {
    install_viewer();
    struct row {
        std::string command;
        std::string keys;
        const char* note;
    };
    const row rows[] = {
        {g_settings.gif_command, "n\r", "the viewer declined"},
        {"", "\r", "no viewer for the type"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.gif_command = r.command;
        // Otherwise the file of the first row would bring up the overwrite question, for which the
        // second row has no key.
        std::filesystem::remove(saved(".bashrc"));
        screen.type(r.keys);
        EXPECT_EQ(view("../../.bashrc"), 1);
        EXPECT_NE(screen.take().find(saved(".bashrc")), std::string::npos)
            << "save_dir and the last component offered";
        EXPECT_EQ(read_file(saved(".bashrc")), read_file(k_picture));
        struct stat st {};
        ASSERT_EQ(::stat(saved(".bashrc").c_str(), &st), 0);
        // The picture is readable and writable for its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(exists(dir.file(".bashrc")));
    }
    EXPECT_FALSE(exists(dir.file("given")));
}

// Each row answers two questions: RETURN accepts the offered name, and the next key answers
// whether to overwrite. RETURN alone counts as no there.
TEST_F(mime_view, an_existing_file_or_a_planted_link_is_replaced_only_when_the_user_says) {
    const std::string victim = dir.write("victim", "precious\n");
    struct row {
        bool link;
        const char* answer;
        int result;
        const char* note;
    };
    const row rows[] = {
        {false, "n", -1, "a file, no"},
        {false, "y", 1, "a file, yes: replaced, the old one kept with ~"},
        {true, "\r", -1, "a planted link, RETURN is no"},
        {true, "y", 1, "a planted link, yes: the link is replaced, never written through"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        const std::string target = saved("pic.gif");
        // For a link this removes the link itself and not the file it points to, so victim lasts
        // through all rows.
        std::filesystem::remove(target);
        std::filesystem::remove(target + "~");
        if (r.link) {
            std::filesystem::create_symlink(victim, target);
        } else {
            dir.write("save/pic.gif", "old picture\n");
        }
        screen.type(std::string("\r") + r.answer);
        EXPECT_EQ(view("pic.gif"), r.result);
        EXPECT_NE(screen.take().find("File exists.Overwrite? [y/n]:"), std::string::npos);
        EXPECT_EQ(read_file(victim), "precious\n");
        // The link is still there only if the user refused; after a yes an ordinary file stands in
        // its place.
        EXPECT_EQ(std::filesystem::is_symlink(target), r.link && r.result < 0);
        if (r.result == 1) {
            EXPECT_EQ(read_file(target), read_file(k_picture));
        }
        if (!r.link && r.result == 1) {
            EXPECT_EQ(read_file(target + "~"), "old picture\n");
        }
    }
}

// A null asked means that neither question may appear and the result is 0. In the other rows both
// questions are refused, so the result is -1 and only the question shown tells where the part was
// going.
TEST_F(mime_view, which_types_go_where) {
    // A command that does nothing and succeeds; it only has to be set for the question to appear.
    g_settings.gif_command = g_settings.jpeg_command = g_settings.ps_command = "true";
    struct row {
        int type;
        int subtype;
        int result;
        const char* asked;
        const char* note;
    };
    const row rows[] = {
        {k_mime_type_text, k_mime_subtype_plain, 0, nullptr, "text is shown"},
        {k_mime_type_message, 7, 0, nullptr, "so is a message"},
        {0, 0, 0, nullptr, "and an unknown type"},
        {k_mime_type_application, 14, -1, "Input file name:", "octet-stream: always saved"},
        {k_mime_type_image, 0, -1, "Input file name:", "an image type without a setting"},
        {k_mime_type_image, k_mime_subtype_jpeg, -1, "Execute \"true\"", "jpeg has its viewer"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        screen.type("\x07\x07");  // no, and no file name
        EXPECT_EQ(view("x", r.type, r.subtype), r.result);
        const std::string shown = screen.take();
        if (r.asked) {
            EXPECT_NE(shown.find(r.asked), std::string::npos);
        } else {
            EXPECT_EQ(shown.find("Input file name:"), std::string::npos);
            EXPECT_EQ(shown.find("Execute"), std::string::npos);
        }
    }
}

TEST_F(mime_view, a_failed_save_says_so_and_starts_no_viewer) {
    install_viewer();
    // This directory is never created, so the decoded body cannot be written although the user
    // agrees to the viewer.
    g_settings.tmp_dir = dir.file("missing");
    screen.type("y");
    EXPECT_EQ(view("pic.gif"), -1);
    EXPECT_NE(screen.output.find("Can't save file \"" + g_settings.tmp_dir), std::string::npos);
    EXPECT_FALSE(exists(dir.file("given")));
}

// What is in save_dir apart from the given names.
std::vector<std::string> others_in(const std::string& dir, std::vector<std::string> known) {
    std::vector<std::string> left;
    // Looks at the top level only. The order of the entries is not fixed, so callers compare with
    // an empty list or expect a single name.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            left.push_back(name);
        }
    }
    return left;
}

TEST_F(mime_view, a_save_that_cannot_be_made_says_so_and_leaves_nothing_behind) {
    // The offered name is a directory (as for a part whose name came to nothing), or the
    // disk fills up half way: the picture is 995 bytes.
    std::filesystem::create_directory(saved("pic.gif"));
    // A file inside makes the directory non-empty, and its content shows at the end that nothing
    // in there was touched.
    dir.write("save/pic.gif/kept", "kept\n");
    struct row {
        const char* name;
        rlim_t limit;
        const char* note;
    };
    const row rows[] = {
        {"pic.gif", RLIM_INFINITY, "a directory is not replaced"},
        {"new.gif", 500, "a new file written in part"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        screen.type("\r");
        {
            // The limit of 500 bytes stops the 995-byte picture half way. It lives only in this
            // block, so that the screen and the directory are examined after it has ended.
            test::file_size_limit limit(r.limit);
            EXPECT_EQ(view(r.name), -1);
        }
        const std::string shown = screen.take();
        EXPECT_NE(shown.find("Can't save file \"" + saved(r.name) + "\"."), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("File exists."), std::string::npos) << "nothing to ask about";
        // Only the directory made above may remain: no partly written new.gif, no backup and no
        // temporary file.
        EXPECT_EQ(others_in(g_settings.save_dir, {"pic.gif"}), std::vector<std::string>{});
    }
    EXPECT_EQ(read_file(saved("pic.gif/kept")), "kept\n");
}

TEST_F(mime_view, a_long_file_name_is_offered_with_its_end) {
    // Where the extension stands; the prompt holds 255 bytes, a file name as many.
    const std::string name = std::string(300, 'L') + "\xbc\xcc\xbf\xbf" + ".gif";
    screen.type("\r");
    EXPECT_EQ(view(name), 1);
    const std::vector<std::string> made = others_in(g_settings.save_dir, {});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].substr(made[0].size() - 8), "\xbc\xcc\xbf\xbf.gif");
    // The limit holds for the whole path, so the name gets only the room that save_dir leaves.
    EXPECT_LE((g_settings.save_dir + "/" + made[0]).size(), k_edit_max);
    EXPECT_EQ(read_file(g_settings.save_dir + "/" + made[0]), read_file(k_picture));
}

TEST_F(mime_view, a_single_part_picture_article_is_offered_for_saving_not_shown_as_base64) {
    // display_convert reaches the viewer through this pointer in the MIME state; TearDown resets
    // the state.
    g_mime.view_part = mime_view_part;
    const std::string shown = dir.file("shown");
    screen.type("\r");
    // No viewer question is answered here: the single RETURN accepts the file name, and 1 reports
    // that the part was dealt with.
    EXPECT_EQ(display_convert(k_single, shown, kanji_code::euc, header_mode::reading), 1);
    EXPECT_EQ(read_file(saved("single.gif")), read_file(k_picture)) << "the name from name=";
    // These are the first base64 characters of a GIF file, so finding them would mean that the
    // undecoded body had been shown.
    EXPECT_EQ(read_file(shown).find("R0lGOD"), std::string::npos);
    // Exporting (saving the article) keeps to the article.
    EXPECT_EQ(display_convert(k_single, shown, kanji_code::ascii, header_mode::exporting), 0);
}

}  // namespace
}  // namespace qavel
