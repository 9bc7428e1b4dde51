// Tests of article extraction into temporary files, the separator line and the reference walk.
#include "article/article_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "news/news_state.h"

namespace qavel {
namespace {

// Runs article extraction and viewing against an in-memory news service and a pager that only
// records. Requests for articles and headers are answered from g_stored and g_heads; the code
// under test writes the text into temporary files, and fake_pager notes what it was given in
// g_shown. The fixture installs these functions, points g_settings.tmp_dir at a new directory and
// resets the global state around each test. Tests then compare return values, the logs and the
// files left in the directory.
std::map<std::string, std::string> g_stored;                // by number or Message-ID
std::map<int, std::map<std::string, std::string>> g_heads;  // by number
// Failed requests are logged too, so an empty list proves that the server was never asked.
std::vector<std::string> g_fetched;
std::vector<std::string> g_shown;

result fake_article(const std::string& article, std::FILE* out) {
    g_fetched.push_back(article);
    auto it = g_stored.find(article);
    if (it == g_stored.end()) {
        // Writes something before failing, as a connection might, so that tests can tell whether
        // the half-written file is taken away.
        std::fputs("partial", out);
        return result::no_such;
    }
    std::fputs(it->second.c_str(), out);
    return result::ok;
}

// Every field of the table is set, to an empty string when the article lacks that header, so no
// value from an earlier call remains. The field size is not applied.
result fake_head(int number, std::span<header_field> table, int) {
    auto it = g_heads.find(number);
    if (it == g_heads.end()) {
        return result::no_such;
    }
    for (header_field& field : table) {
        auto value = it->second.find(field.name);
        *field.value = value == it->second.end() ? "" : value->second;
    }
    return result::ok;
}

// A missing file gives an empty string, just as an empty file does; use exists to tell them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the file during the call because view_article deletes it before returning. The title goes
// first, as in "2:Subject: two".
int fake_pager(const std::string& path, int) {
    g_shown.push_back(pager_title() + ":" + read_file(path));
    return 0;
}

// stat follows links, so a dangling symlink counts as missing.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class article_extract : public testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        news_state_reset();
        article_list_reset();
        article_links_reset();
        temp_file_table_reset();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qavel_article_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        g_settings.tmp_dir = dir_;
        g_settings.pager_mode = false;
        // The middle entry is the overview request. It can stay null because these tests install
        // their lists directly with list_of and never build them from a group.
        article_set_service({fake_head, nullptr, fake_article});
        command_set_builtin_pager(fake_pager);
        g_stored = {{"1", "Subject: one\n\nbody 1\n"},
                    {"2", "Subject: two\n\nbody 2\n"},
                    {"3", "Subject: three\n\nbody 3\n"}};
        g_heads.clear();
        g_fetched.clear();
        g_shown.clear();
        // The name lacks the "qavel_" prefix, so temp_files never counts this file.
        file_ = dir_ + "/collected";
    }
    void TearDown() override {
        command_set_builtin_pager(nullptr);
        temp_file_remove_all();
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        article_links_reset();
        article_list_reset();
        news_state_reset();
        settings_reset();
    }
    // Names in the temporary directory that this program's files would have.
    std::vector<std::string> temp_files() const {
        // The iterator promises no order, so tests compare the result with an empty list or look
        // at its size only.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qavel_", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
    // Positions follow the order given: list_of({1, 7}) puts article 7 at index 1. The marking
    // calls take such indexes, while extract_article takes article numbers.
    void list_of(std::initializer_list<int> numbers) {
        std::vector<article_entry> entries;
        for (int n : numbers) {
            article_entry e;
            e.number = n;
            entries.push_back(e);
        }
        article_list_assign(std::move(entries));
    }

    std::string dir_;
    std::string file_;
};

TEST_F(article_extract, extracts_into_a_private_recorded_file) {
    ASSERT_EQ(extract_article(2, file_), 0);
    EXPECT_EQ(read_file(file_), g_stored["2"]);
    EXPECT_TRUE(temp_file_recorded(file_));
    struct stat st;
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A failed fetch takes the file away, whatever was written.
    EXPECT_EQ(extract_article(9, file_), 1);
    EXPECT_FALSE(exists(file_));
    EXPECT_FALSE(temp_file_recorded(file_));
}

TEST_F(article_extract, refuses_a_planted_symlink) {
    ASSERT_EQ(::symlink("/etc/passwd", file_.c_str()), 0);
    EXPECT_EQ(extract_article(1, file_), 1);
    // Nothing was fetched, which shows that the output file is opened before the article is
    // requested.
    EXPECT_TRUE(g_fetched.empty());
}

TEST_F(article_extract, collects_marked_articles_in_marking_order) {
    list_of({1, 2, 3});
    // Index 2 is marked before index 0, so article 3 comes before article 1 in the file. Each
    // article is followed by a separator line, the last one included.
    toggle_multi_mark(0, 2);
    toggle_multi_mark(0, 0);
    ASSERT_EQ(extract_marked_articles(1, file_, extract_article), 0);
    EXPECT_EQ(read_file(file_), g_stored["3"] + "\x01\n" + g_stored["1"] + "\x01\n");
    temp_file_remove(file_);
    // Without marks: the article at the index alone, no separator.
    clear_multi_marks(article_count());
    ASSERT_EQ(extract_marked_articles(1, file_, extract_article), 0);
    EXPECT_EQ(read_file(file_), g_stored["2"]);
    temp_file_remove(file_);
    // One failure fails the whole series.
    list_of({1, 7});
    toggle_multi_mark(0, 0);
    toggle_multi_mark(0, 1);
    EXPECT_EQ(extract_marked_articles(0, file_, extract_article), 1);
    EXPECT_FALSE(exists(file_));
}

TEST_F(article_extract, viewing_marks_cross_posted_copies) {
    g_news.groups.push_back(news_group{"fj.a", 1, 10, k_posting_allowed});
    g_news.groups.push_back(news_group{"fj.b", 1, 10, k_posting_allowed});
    // Marks are kept per group under the same index, so this has to match the two groups added
    // above.
    g_news.marks.resize(2);
    // Only the article text carries the Xref here. g_heads is empty, so a header request would
    // fail, and the marks checked below must come from the fetched text.
    g_stored["1"] = "Subject: one\nXref: news fj.a:1 fj.b:4\n\nbody\n";
    ASSERT_EQ(view_article(1, 1), 0);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0], "1:" + g_stored["1"]);
    EXPECT_TRUE(g_news.marks[1].marks.contains(4));
    EXPECT_TRUE(g_news.marks[0].marks.contains(1));
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
    EXPECT_EQ(view_article(8, 1), 1);
    EXPECT_EQ(g_shown.size(), 1u);
}

TEST_F(article_extract, reference_walk_goes_back_one_step_per_call) {
    // References run from oldest to nearest, so the walk starts at the right: <c@x>, <B@x>, <a@x>.
    // The fourth call finds nothing further and returns 1, and the fifth starts again at <c@x>.
    // Blank and tab both separate, and the capital B must be kept, since the lookup is
    // case-sensitive.
    g_heads[5] = {{"Message-ID:", "<m5@x>"}, {"References:", "<a@x> <B@x>\t<c@x>"}};
    g_stored["<a@x>"] = "grandgrandparent";
    g_stored["<B@x>"] = "grandparent";
    g_stored["<c@x>"] = "parent";
    std::vector<int> results;
    for (int press = 0; press < 5; ++press) {
        results.push_back(view_reference(5));
    }
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(g_shown, (std::vector<std::string>{"<c@x>:parent", "<B@x>:grandparent",
                                                 "<a@x>:grandgrandparent", "<c@x>:parent"}));
    // Another article starts its own walk.
    g_heads[6] = {{"Message-ID:", "<m6@x>"}, {"References:", "<a@x>"}};
    EXPECT_EQ(view_reference(6), 0);
    EXPECT_EQ(g_shown.back(), "<a@x>:grandgrandparent");
    // A header that is present but blank offers no parent; article 99 below fails earlier, because
    // its headers can't be had.
    g_heads[7] = {{"Message-ID:", "<m7@x>"}, {"References:", " "}};
    EXPECT_EQ(view_reference(7), 1);
    EXPECT_EQ(view_reference(99), 1);
}

TEST_F(article_extract, message_ids_that_could_break_the_command_are_refused) {
    // An NNTP command ends at a line break and its arguments are split at blanks, so the third
    // entry would send QUIT as a second command.
    for (const char* id : {"", "<a b@x>", "<a@x>\r\nQUIT", "<a@x>\n"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(view_message_id(id), 1);
    }
    EXPECT_EQ(view_message_id("<" + std::string(300, 'a') + ">"), 1);
    // Has to come before the next call, whose ID is well formed and does reach fake_article.
    EXPECT_TRUE(g_fetched.empty());
    EXPECT_EQ(view_message_id("<zz@x>"), 1);  // not on the server
    EXPECT_EQ(temp_files(), std::vector<std::string>{});
}

// Another user of the temporary directory plants links under the names the process number
// gives: articles are read all the same, and nothing is written through the links.
TEST_F(article_extract, planted_temporary_names_do_not_stop_reading) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    const std::string pid = std::to_string(::getpid());
    for (const char* tag : {"NC", "NV", "NR", "NT", "H"}) {
        const std::string planted = dir_ + "/qavel_" + tag + "." + pid;
        ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    }
    ASSERT_EQ(view_article(2, 1), 0);
    EXPECT_EQ(g_shown, std::vector<std::string>{"2:" + g_stored["2"]});
    EXPECT_EQ(read_file(victim), "precious");
    // Links are listed like files, and all five begin with "qavel_". A sixth name would be a
    // temporary file left behind by view_article.
    EXPECT_EQ(temp_files().size(), 5u);  // the planted links only
}

}  // namespace
}  // namespace qavel
