// The folder select and mail article select modes driven by keys: jumps by name, deleting a
// folder, the pager's keys on the marks, and the keys that must do nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../screen/screen_capture.h"
#include "app/command.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "folder/folder_select.h"
#include "folder/mail_select.h"
#include "folder/ucbmail_folder.h"
#include "pager/pager.h"

namespace qavel::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string message(int n, const char* status) {
    return "From m" + std::to_string(n) + "@example.com Mon Dec  7 10:00:00 2026\nFrom: m" +
           std::to_string(n) + "@example.com\nSubject: message " + std::to_string(n) +
           "\nStatus: " + status + "\n\nbody " + std::to_string(n) + "\n";
}

// What the stand-in pager was shown, and the key it ends with.
std::vector<std::string>& shown() {
    static std::vector<std::string> s;
    return s;
}
int& pager_key() {
    static int k = 'q';
    return k;
}

class mail_screens : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/qavel-screens-XXXXXX";
        dir = ::mkdtemp(name);
        g_settings.japanese_mode = false;
        g_settings.msgchk_rule = 0;
        g_settings.ucbmail_mbox = dir;
        g_settings.tmp_dir = dir;
        folder_state_reset();
        article_list_reset();
        temp_file_table_reset();
        shown().clear();
        command_set_builtin_pager([](const std::string& path, int) {
            shown().push_back(read_file(path));
            pager_set_pending_key(pager_key());
            return 0;
        });
    }
    void TearDown() override {
        command_set_builtin_pager(nullptr);
        folder_state_reset();
        article_list_reset();
        temp_file_table_reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    // The row the cursor was last put on (0-based), from the captured output.
    int cursor_row() const {
        const std::string& out = screen.output;
        size_t at = out.rfind("\x1b[");
        while (at != std::string::npos) {
            int row = 0;
            int column = 0;
            char end = 0;
            if (std::sscanf(out.c_str() + at, "\x1b[%d;%d%c", &row, &column, &end) == 3 &&
                end == 'H' && column == 17)
                return row - 1;
            at = at == 0 ? std::string::npos : out.rfind("\x1b[", at - 1);
        }
        return -1;
    }
    screen_capture screen;
    std::string dir;
};

TEST_F(mail_screens, tab_opens_a_unique_prefix_and_only_moves_to_a_shared_one) {
    write("alpha", message(1, "O"));
    write("beta1", "");
    write("beta2", "");
    screen.type("\tal\r");  // opens alpha
    screen.type("q");       // back from it
    screen.type("\tbeta\r");
    screen.type("q");
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("Mail box:alpha"), std::string::npos);
    EXPECT_EQ(screen.output.find("Mail box:beta"), std::string::npos);
    EXPECT_EQ(cursor_row(), 3 + 1) << "the cursor on beta1";
}

TEST_F(mail_screens, deleting_the_middle_folder_leaves_the_cursor_on_the_one_before) {
    write("a", "");
    write("b", "");
    write("c", "");
    write("full", message(1, "O"));
    screen.type("j\x7fyq");  // delete b
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(::access((dir + "/a").c_str(), F_OK), -1);
    EXPECT_EQ(::access((dir + "/b").c_str(), F_OK), -1);
    EXPECT_EQ(cursor_row(), 3) << "the cursor on a";
    screen.type(">\x7fq");  // full is refused: not empty
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("Folder(full) does not empty."), std::string::npos);
    EXPECT_EQ(::access((dir + "/full").c_str(), F_OK), 0);
}

TEST_F(mail_screens, pager_d_deletes_reads_and_shows_the_next_unread) {
    write("box", message(1, "O") + message(2, "RO") + message(3, "O"));
    g_settings.ucbmail_mbox = dir + "/box";  // a single mail box
    pager_key() = 'd';
    screen.type(" ");  // read 1, d in the pager: 1 read and delete-marked, then 3 is shown
    screen.type("\x7fy");
    screen.type("q");
    EXPECT_EQ(mail_entry(), 0);
    ASSERT_EQ(shown().size(), 2u) << "1, then the next unread (3), then at the end nothing more";
    EXPECT_NE(shown()[0].find("body 1"), std::string::npos);
    EXPECT_NE(shown()[1].find("body 3"), std::string::npos);
    // Both read and delete-marked in the pager, then removed by BS.
    EXPECT_EQ(read_file(dir + "/box"), message(2, "RO"));
    pager_key() = 'q';
}

TEST_F(mail_screens, a_saved_message_goes_into_a_folder_as_it_was_and_is_marked_read) {
    write("box", message(1, "O") + message(2, "O"));
    g_settings.ucbmail_mbox = dir + "/box";
    g_settings.save_dir = "/offered";
    g_settings.unixfrom_mode = true;
    screen.type("s\x15" + dir + "/kept\r");
    screen.type("q");
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("/offered/box"), std::string::npos) << "save_dir/box offered";
    EXPECT_EQ(read_file(dir + "/kept"), message(1, "O") + "\n");
    EXPECT_EQ(read_file(dir + "/box"), message(1, "RO") + message(2, "O"));
}

// ^ to the mail box itself, under another spelling of its name: refused as the same folder,
// at once, rather than after waiting for the lock the rewrite itself holds.
TEST_F(mail_screens, refiling_into_the_same_mail_box_by_another_name_is_refused) {
    write("box", message(1, "O") + message(2, "O"));
    g_settings.ucbmail_mbox = dir + "/box";
    screen.type("d^./box\r");
    screen.type("q");
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("Source and destination folders are identical."),
              std::string::npos);
    EXPECT_EQ(screen.output.find("locked by another program"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/box"), message(1, "O") + message(2, "O"));
}

// TAB to a number that is not in the list says so, and, as after a cancelled prompt, the
// list is drawn again: the prompt had taken its header row and the message line.
TEST_F(mail_screens, tab_outside_the_list_says_so_and_draws_the_list_again) {
    write("box", message(1, "O") + message(2, "O"));
    g_settings.ucbmail_mbox = dir + "/box";
    for (const char* keys : {"\t77\r", "\t\x07"}) {
        SCOPED_TRACE(keys);
        screen.output.clear();
        screen.type(keys);
        screen.type("q");
        EXPECT_EQ(mail_entry(), 0);
        const size_t prompt = screen.output.find("Input article number:");
        ASSERT_NE(prompt, std::string::npos);
        EXPECT_NE(screen.output.find("Mail box:", prompt), std::string::npos) << screen.output;
        const bool outside = keys[1] == '7';
        EXPECT_EQ(screen.output.find("Article 77 is not in the list.", prompt) != std::string::npos,
                  outside);
    }
}

// A mail box that does not exist yet (a new user's ~/mbox) opens empty, so that new mail
// can be taken in; leaving it creates nothing. A file that is no mail box says so.
TEST_F(mail_screens, a_mail_box_not_made_yet_opens_empty_and_another_file_is_refused) {
    g_settings.ucbmail_mbox = dir + "/none";
    screen.type("q");
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("Mail box:"), std::string::npos) << screen.output;
    EXPECT_NE(::access((dir + "/none").c_str(), F_OK), 0);
    write("notes", "Dear diary,\n");
    g_settings.ucbmail_mbox = dir + "/notes";
    screen.output.clear();
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_NE(screen.output.find("Unexpected UCB-mail folder file format."), std::string::npos)
        << screen.output;
    EXPECT_EQ(read_file(dir + "/notes"), "Dear diary,\n");
}

TEST_F(mail_screens, keys_that_have_nothing_to_do_do_nothing) {
    write("box", message(1, "RO") + message(2, "RO"));
    g_settings.ucbmail_mbox = dir + "/box";
    // BS and ^ with nothing delete-marked; n at the last unread of a single mail box; l keeps
    // the cursor on its message.
    screen.type(">\x7f^nlq");
    EXPECT_EQ(mail_entry(), 0);
    EXPECT_EQ(screen.output.find("Are you sure"), std::string::npos);
    EXPECT_EQ(screen.output.find("Input destination folder name:"), std::string::npos);
    EXPECT_EQ(screen.output.find("Read next unread folder"), std::string::npos);
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(read_file(dir + "/box"), message(1, "RO") + message(2, "RO"));
    EXPECT_EQ(::access((dir + "/box~").c_str(), F_OK), -1) << "nothing was rewritten";
}

}  // namespace
}  // namespace qavel::test
