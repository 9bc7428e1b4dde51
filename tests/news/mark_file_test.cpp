// Tests of the mark-file: parsing, loading with warnings, saving in place with a backup.
#include "news/mark_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/app_state.h"
#include "app/settings.h"
#include "net/nntp.h"
#include "news/news_links.h"
#include "news/news_state.h"
#include "screen/key_reader.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

namespace fs = std::filesystem;
using ranges = std::vector<mark_range>;

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same here. Tests that care about the difference ask fs::exists, and the kill test counts
// empty text as incomplete.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is flushed and closed on return, so the code under test sees the whole text. An
// existing file is truncated but keeps its mode, which is why tests that need a certain mode call
// chmod after this.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Each test works in a directory named after the process and the test, so parallel runs don't
// collide. The usual path is table(), then a file written by hand, then mark_file_load on a copy
// of its name, then checks on g_news, messages or the saved text.
class mark_file_f : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings, application state and news state are globals shared by the tests of one
        // process, so they are reset before anything else is set up.
        settings_reset();
        app_state_reset();
        news_state_reset();
        dir = fs::temp_directory_path() /
              ("qavel-marks-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "newsrc").string();
        news_capture_messages(&messages);
    }
    void TearDown() override {
        // The capture points at a member of this fixture, so it has to be detached before the
        // fixture is destroyed.
        news_capture_messages(nullptr);
        // Loading picks its file by the server name. A name left over from one test would steer
        // the loads of the next.
        g_news_service.server_name.clear();
        fs::remove_all(dir);
    }
    // Each line gives a name, the last article, the first article and a flag, so "fj.comp 20 5 y"
    // holds articles 5 to 20. The news state is reset first, so a test may call this again for a
    // fresh table. A failed ASSERT leaves this helper but not the calling test.
    void table(std::initializer_list<const char*> active) {
        news_state_reset();
        for (const char* l : active) {
            ASSERT_EQ(group_table_add_line(l), result::ok);
        }
        group_table_finish();
    }
    // The index serves g_news.groups and g_news.marks alike, since the two run in parallel.
    // Callers index with the result unchecked, so the name has to be in the table; -1 would read
    // out of bounds.
    int find(const char* name) {
        for (size_t i = 0; i < g_news.groups.size(); ++i) {
            if (g_news.groups[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    fs::path dir;
    std::string file;
    std::vector<std::string> messages;
};

TEST_F(mark_file_f, parser_reads_items_and_reports_faults_with_line_numbers) {
    struct row {
        const char* note;
        const char* text;
        ranges items;         // of the one record expected (when name is set)
        const char* name;     // nullptr: no record
        const char* message;  // nullptr: none
    };
    // clang-format off
    const row rows[] = {
        {"plain",              "a.b: 1-10,12\n",      {{1, 10}, {12, 12}}, "a.b", nullptr},
        {"no list",            "a.b: \n",             {},                  "a.b", nullptr},
        {"no list, no blank",  "a.b:\n",              {},                  "a.b", nullptr},
        {"blanks between",     "  a.b:\t 1 - 3 , 5\n",{{1, 3}, {5, 5}},    "a.b", nullptr},
        {"colon inside name",  "a:b: 2\n",            {{2, 2}},            "a:b", nullptr},
        {"no final newline",   "a.b: 4-6",            {{4, 6}},            "a.b", nullptr},
        {"crlf",               "a.b: 4-6\r\n",        {{4, 6}},            "a.b", nullptr},
        {"continued",          "a.b: 1-3,\\\n 5\n",   {{1, 3}, {5, 5}},    "a.b", nullptr},
        {"dash at line end",   "a.b: 1,4-\n",         {{1, 1}},            "a.b", nullptr},
        // Other readers leave out the blank after the separator.
        {"no blank",           "a.b:1-5,7\n",         {{1, 5}, {7, 7}},    "a.b", nullptr},
        {"no blank, colon in name", "a:b:3\n",        {{3, 3}},            "a:b", nullptr},
        {"no separator",       "#\n\na.b 1-5\n",      {},                  nullptr, "W:Line    3 : Syntax error-1 in mark-file."},
        // A faulty item is dropped with a warning; the items around it stay.
        {"not a number",       "a.b: 1,x\n",          {{1, 1}},            "a.b", "W:Line    1 : Syntax error-2 in mark-file."},
        {"descending",         "a.b: 2,5-3,7\n",      {{2, 2}, {7, 7}},    "a.b", "W:Line    1 : Syntax error-3 in mark-file."},
        {"descending first",   "test.en: 10-3,12\n",  {{12, 12}},          "test.en", "W:Line    1 : Syntax error-3 in mark-file."},
        {"junk after range",   "a.b: 1-4x\n",         {},                  "a.b", "W:Line    1 : Syntax error-4 in mark-file."},
        {"junk, then more",    "a.b: 1-4x,6\n",       {{6, 6}},            "a.b", "W:Line    1 : Syntax error-4 in mark-file."},
        {"fault on 2nd piece", "a.b: 1,\\\n2;\n",     {{1, 1}},            "a.b", "W:Line    2 : Syntax error-2 in mark-file."},
        {"fault, continued",   "a.b: 1x\\\n 4\n",     {{4, 4}},            "a.b", "W:Line    1 : Syntax error-2 in mark-file."},
        {"one warning a line", "a.b: x,1,5-2,y-3,7-9z,,9\n", {{1, 1}, {9, 9}}, "a.b", "W:Line    1 : Syntax error-2 in mark-file."},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        messages.clear();
        mark_file_parser parser(r.text);
        mark_file_record rec;
        if (r.name) {
            ASSERT_TRUE(parser.next(rec));
            EXPECT_EQ(rec.name, r.name);
            EXPECT_EQ(rec.items, r.items);
        }
        EXPECT_FALSE(parser.next(rec));
        if (r.message) {
            // Comparing the whole vector also catches surplus warnings. The last row has four
            // faulty items, x, 5-2, y-3 and 7-9z, yet only the first is reported, while 1 and 9
            // survive.
            EXPECT_EQ(messages, std::vector<std::string>{r.message});
        } else {
            // The streamed part is evaluated only when the check fails, so messages[0] is not
            // touched while the vector is empty.
            EXPECT_TRUE(messages.empty()) << messages[0];
        }
    }
}

TEST_F(mark_file_f, parser_name_length_limit) {
    // The limit is 127 characters: a name of that length is accepted, and one more makes the
    // parser drop the line. The warning quotes only the first 127 characters, which is why the
    // expected text can reuse this string.
    const std::string ok(127, 'n');
    const std::string too_long(128, 'n');
    messages.clear();
    const std::string text = ok + ": 1\n" + too_long + ": 1\n";
    mark_file_parser parser(text);
    mark_file_record rec;
    ASSERT_TRUE(parser.next(rec));
    EXPECT_EQ(rec.name, ok);
    EXPECT_FALSE(parser.next(rec));
    EXPECT_EQ(messages,
              std::vector<std::string>{"W:Line    2 : Too long news group name " + ok + "."});
}

TEST_F(mark_file_f, load_warns_about_bad_lines_and_keeps_the_good_ones) {
    table({"fj.comp 20 5 y", "fj.rec 10 1 y", "fj.misc 10 1 y", "fj.sci 10 1 y", "fj.news 10 1 y",
           "fj.comp.lang 20 1 y", "fj.comp.os 20 1 y", "fj.new 10 1 y"});
    // This is the setting under which a save keeps the lines of groups the table doesn't know.
    g_settings.dnas_mode = true;
    std::string name = std::string(QAVEL_TEST_DATA) + "/news/bad_lines.newsrc";
    mark_file_load(name);
    const std::vector<std::string> expected = {
        "M:Loading mark-file.",
        "W:Line    4 : Syntax error-1 in mark-file.",
        "W:Line    5 : Syntax error-3 in mark-file.",
        "W:Line    6 : Syntax error-4 in mark-file.",
        "W:Line    7 : Syntax error-2 in mark-file.",
        "W:Line   11 : Bogus news group \"not.offered\" in mark-file.",
        "W:Illegal end article list number.",
        "W:Illegal start article list number.",
    };
    EXPECT_EQ(messages, expected);
    const auto& m = g_news.marks;
    EXPECT_EQ(m[find("fj.comp")].marks.ranges(), (ranges{{1, 10}, {12, 12}}));
    // Articles 5 to 20 are 16, and the list covers seven of them, 5-10 and 12, which leaves 9. The
    // read numbers 1 to 4 lie below the first article and don't lower the count.
    EXPECT_EQ(m[find("fj.comp")].unread, 9);
    EXPECT_EQ(m[find("fj.rec")].line, 5);
    EXPECT_EQ(m[find("fj.rec")].marks.ranges(), (ranges{{7, 7}}));
    EXPECT_EQ(m[find("fj.sci")].marks.ranges(), (ranges{{1, 1}}));
    EXPECT_EQ(m[find("fj.news")].marks.ranges(), (ranges{{1, 3}, {5, 6}, {8, 8}}));
    EXPECT_TRUE(m[find("fj.news")].unsubscribed);
    // Ten articles less the six in 1-3, 5-6 and 8 leave 4. An unsubscribed group is counted like
    // the others.
    EXPECT_EQ(m[find("fj.news")].unread, 4);
    EXPECT_EQ(m[find("fj.comp.lang")].marks.ranges(), (ranges{{1, 20}}));
    EXPECT_EQ(m[find("fj.comp.os")].marks.ranges(), ranges{});
    // A group that got no place from the file has line -1, and its whole range of ten articles
    // counts as unread.
    EXPECT_EQ(m[find("fj.new")].line, -1);
    EXPECT_EQ(m[find("fj.new")].unread, 10);
    ASSERT_EQ(g_news.bogus.size(), 1u);
    EXPECT_EQ(g_news.bogus[0].line, 11);
    EXPECT_EQ(g_news.highest_line, 13);
}

// A long line of garbage ranges warns once, and the good items in it are kept; the next
// save writes them back.
TEST_F(mark_file_f, load_warns_once_per_line) {
    table({"a.b 100 1 y", "a.c 100 1 y"});
    std::string garbage;
    std::string past_end;
    for (int i = 0; i < 10000; ++i) {
        // This item is both descending and followed by junk; the descending check wins, so the
        // warning is error-3 and not error-4.
        garbage += "9-8x,";
        // These ranges are well formed, so the parser lets them through. They start beyond article
        // 100, which only the load can tell from the group table.
        past_end += "200-300,";
    }
    write_file(file, "a.b: " + garbage + "5,7-9\na.c: 1," + past_end + "90-150\n");
    std::string name = file;
    mark_file_load(name);
    const std::vector<std::string> expected = {
        "M:Loading mark-file.",
        "W:Line    1 : Syntax error-3 in mark-file.",
        "W:Illegal start article list number.",
    };
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(g_news.marks[find("a.b")].marks.ranges(), (ranges{{5, 5}, {7, 9}}));
    // 90-150 is cut to 90-100. That adds no message about an illegal end, because the line has
    // already had its one warning.
    EXPECT_EQ(g_news.marks[find("a.c")].marks.ranges(), (ranges{{1, 1}, {90, 100}}));
    ASSERT_EQ(mark_file_save(name), result::ok);
    EXPECT_EQ(read_file(file), "a.b: 5,7-9\na.c: 1,90-100\n");
}

TEST_F(mark_file_f, load_prefers_the_file_of_the_news_server) {
    table({"a.b 10 1 y"});
    write_file(file, "a.b: 1-2\n");
    write_file(file + "-news.example", "a.b: 1-5\n");
    g_news_service.server_name = "news.example";
    std::string name = file;
    mark_file_load(name);
    // The load writes the name it settled on back into its argument, so a later save with the same
    // variable goes to the server's own file.
    EXPECT_EQ(name, file + "-news.example");
    EXPECT_EQ(g_news.marks[0].marks.ranges(), (ranges{{1, 5}}));

    // No file carries this server's suffix, so the load falls back to the plain name. The variable
    // must be set again first, because the load above changed it.
    g_news_service.server_name = "other.example";
    name = file;
    mark_file_load(name);
    EXPECT_EQ(name, file);
    // The second load replaces the marks of the first. Had the lists been merged, 1-5 would still
    // be here.
    EXPECT_EQ(g_news.marks[0].marks.ranges(), (ranges{{1, 2}}));
}

// Read while the server greets, the file loads as it does when the load reads it itself:
// the same messages in the same order, the same marks; a preload of another file is not
// taken for this one.
TEST_F(mark_file_f, load_after_a_preload_is_the_load_alone) {
    // Runs one load from a fresh state and returns its messages with the saved text, so that two
    // runs can be compared as a whole. An empty second argument means that the file to be loaded
    // is the one preloaded.
    auto load_and_save = [&](bool preload, const std::string& preloaded) {
        table({"fj.comp 20 5 y", "fj.rec 10 1 y", "fj.misc 10 1 y", "fj.sci 10 1 y",
               "fj.news 10 1 y", "fj.comp.lang 20 1 y", "fj.comp.os 20 1 y", "fj.new 10 1 y"});
        g_settings.dnas_mode = true;
        messages.clear();
        std::string name = std::string(QAVEL_TEST_DATA) + "/news/bad_lines.newsrc";
        if (preload) {
            mark_file_preload(preloaded.empty() ? name : preloaded);
        }
        mark_file_load(name);
        // Copied before the save, so that whatever the save reports stays out of the comparison.
        const std::vector<std::string> said = messages;
        // The save goes to the test's own directory and not to the loaded name, which would
        // overwrite the shared test data.
        EXPECT_EQ(mark_file_save(file), result::ok);
        return std::make_pair(said, read_file(file));
    };
    const auto alone = load_and_save(false, "");
    EXPECT_EQ(load_and_save(true, ""), alone);
    write_file(dir / "other", "fj.comp: 1-20\n");
    // The other file marks all of fj.comp as read, so using the wrong preload would show in the
    // saved text as well as in the missing warnings.
    EXPECT_EQ(load_and_save(true, (dir / "other").string()), alone);

    // The server's own file, when there is one, both ways.
    table({"a.b 10 1 y"});
    write_file(file, "a.b: 1-2\n");
    write_file(file + "-news.example", "a.b: 1-5\n");
    g_news_service.server_name = "news.example";
    // The preload and the load are both given the plain name, and the load must still end at the
    // file with the server's suffix.
    mark_file_preload(file);
    std::string name = file;
    mark_file_load(name);
    EXPECT_EQ(name, file + "-news.example");
    EXPECT_EQ(g_news.marks[0].marks.ranges(), (ranges{{1, 5}}));
}

TEST_F(mark_file_f, missing_file_leaves_everything_unread) {
    table({"a.b 10 1 y"});
    std::string name = file;
    mark_file_load(name);
    EXPECT_EQ(messages, std::vector<std::string>{"E:Can't load mark-file."});
    // Even after a failed load there is one entry per group, so code that indexes marks by group
    // number keeps working.
    ASSERT_EQ(g_news.marks.size(), 1u);
    EXPECT_EQ(g_news.marks[0].unread, 10);
    EXPECT_FALSE(g_news.marks[0].unsubscribed);
}

TEST_F(mark_file_f, save_keeps_line_order_and_places_new_groups_after_their_predecessor) {
    // The table order is a.a, a.b, a.c, c.x. In the first row a.b has no line and goes right after
    // a.a, though c.x stands at the top of the file. In the second, a.a has no predecessor and
    // opens the file, while a.c follows a.b and c.x follows the newly placed a.c. The huge numbers
    // don't fit 32 bits, where 4294967296 would wrap to 0; they must be cut to 10 instead.
    struct row {
        const char* note;
        bool dnas;
        const char* before;
        const char* after;
    };
    // clang-format off
    const row rows[] = {
        {"old order kept, comments dropped, new group after its predecessor", false,
         "# mine\nc.x: 1-3\na.a! \na.c: 1\n",
         "c.x: 1-3\na.a! \na.b: \na.c: 1\n"},
        {"new group at the front of the table opens the file", false,
         "a.b: 2\n",
         "a.a: \na.b: 2\na.c: \nc.x: \n"},
        {"bogus line kept in place with dnas_mode", true,
         "a.c: 1\ngone.x! 4-5,7\na.a: \n",
         "a.c: 1\nc.x: \ngone.x! 4-5,7\na.a: \na.b: \n"},
        {"bogus line dropped without dnas_mode", false,
         "a.c: 1\ngone.x! 4-5,7\na.a: \n",
         "a.c: 1\nc.x: \na.a: \na.b: \n"},
        // Files other readers wrote: CR LF line ends, no list after the separator, no final
        // line feed; numbers past any group's end; a group named on two lines.
        {"CR LF, bare separators, no final line feed", false,
         "c.x:\r\na.a! 1-3\r\na.c: 2",
         "c.x: \na.a! 1-3\na.b: \na.c: 2\n"},
        {"ranges past the end of the group", false,
         "a.a: 1-99999999999\na.b! 3-4294967296\n",
         "a.a: 1-10\na.b! 3-10\na.c: \nc.x: \n"},
        {"a group named twice keeps its last place and both lists", false,
         "a.a: 1-2\nc.x: 1\na.a! 5\n",
         "c.x: 1\na.a! 1-2,5\na.b: \na.c: \n"},
    };
    // clang-format on
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        table({"a.a 10 1 y", "a.b 10 1 y", "a.c 10 1 y", "c.x 10 1 y"});
        g_settings.dnas_mode = r.dnas;
        write_file(file, r.before);
        std::string name = file;
        mark_file_load(name);
        ASSERT_EQ(mark_file_save(name), result::ok);
        EXPECT_EQ(read_file(file), r.after);
        // The backup is the earlier file byte for byte, with the comments, CR LF ends and bogus
        // lines that the save itself leaves out.
        EXPECT_EQ(read_file(file + "~"), r.before);
    }
}

// A large file in the reader's own order, as another newsreader leaves it: Python reads the
// file before and after a load and save, and every line says the same (the same groups in
// the same order, the same flags, the same articles read), bogus groups included.
TEST_F(mark_file_f, large_file_of_another_reader_survives_load_and_save) {
    // The script has the same number written into it. Its 50000 known names and 500 unknown ones
    // give the 50500 lines expected at the end.
    constexpr int k_groups = 50000;
    news_state_reset();
    for (int i = 0; i < k_groups; ++i) {
        ASSERT_EQ(group_table_add_line("grp." + std::to_string(i) + " 1000 1 y"), result::ok);
    }
    group_table_finish();
    g_settings.dnas_mode = true;
    // The script expands each list into a set of numbers, so lists that the save has sorted or
    // merged still compare equal. The largest number it makes is 989 + 9 = 998, below the last
    // article 1000, so the load has nothing to cut off and no difference can come from that.
    const std::string script =
        "import random,sys\n"
        "def parse(path):\n"
        "    out=[]\n"
        "    for line in open(path,'rb').read().decode().splitlines():\n"
        "        name,sep,rest=line.partition(':')\n"
        "        if not sep: name,sep,rest=line.partition('!')\n"
        "        read=set()\n"
        "        for item in filter(None,rest.strip().split(',')):\n"
        "            a,_,b=item.partition('-')\n"
        "            read.update(range(int(a),int(b or a)+1))\n"
        "        out.append((name,sep,sorted(read)))\n"
        "    return out\n"
        "if sys.argv[1]=='make':\n"
        "    r=random.Random(12)\n"
        "    names=['grp.%d'%i for i in range(50000)]+['gone.%d'%i for i in range(500)]\n"
        "    r.shuffle(names)\n"
        "    with open(sys.argv[2],'w') as f:\n"
        "        for n in names:\n"
        "            items=[]\n"
        "            for _ in range(r.randrange(4)):\n"
        "                a=r.randrange(1,990);b=a+r.randrange(10)\n"
        "                items.append(str(a) if a==b else '%d-%d'%(a,b))\n"
        "            f.write('%s%s %s\\n'%(n,r.choice(':!::'),','.join(items)))\n"
        "else:\n"
        "    a=parse(sys.argv[2]);b=parse(sys.argv[3])\n"
        "    bad=[(x,y) for x,y in zip(a,b) if x!=y]\n"
        "    print('%d %d %s'%(len(a),len(b),bad[:1]))\n";
    ::setenv("QAVEL_PY", script.c_str(), 1);
    // The script travels in an environment variable because the shell doesn't interpret quotes in
    // an expanded value again. Its many single quotes therefore need no escaping.
    const std::string py = "/usr/bin/python3 -c \"$QAVEL_PY\" ";
    ASSERT_EQ(std::system((py + "make '" + file + "'").c_str()), 0);
    std::string name = file;
    mark_file_load(name);
    ASSERT_EQ(g_news.bogus.size(), 500u);
    ASSERT_EQ(mark_file_save(name), result::ok);
    const std::string out = (dir / "python").string();
    // After the save the backup holds the generated file, so this compares the text before with
    // the text after.
    ASSERT_EQ(std::system((py + "check '" + file + "~' '" + file + "' > '" + out + "'").c_str()), 0);
    // The pairwise comparison stops at the shorter list, so the two line counts are needed to
    // notice lines lost or added at the end.
    EXPECT_EQ(read_file(out), "50500 50500 []\n");
}

TEST_F(mark_file_f, save_round_trips_and_rotates_the_backup) {
    table({"a.b 20 5 y"});
    write_file(file, "a.b: 1-10,12\n");
    std::string name = file;
    mark_file_load(name);
    // Article 11 closes the gap between 1-10 and 12, so the list becomes the single range 1-12.
    // Numbers below the group's first article, 5, stay in the list and are written back.
    mark_range_read(0, 11, 11);
    ASSERT_EQ(mark_file_save(name), result::ok);
    EXPECT_EQ(read_file(file), "a.b: 1-12\n");
    EXPECT_EQ(read_file(file + "~"), "a.b: 1-10,12\n");
    mark_range_unread(0, 3, 4);
    ASSERT_EQ(mark_file_save(name), result::ok);
    EXPECT_EQ(read_file(file), "a.b: 1-2,5-12\n");
    // There is one generation of backup: the second save replaces the text kept by the first with
    // the file it supersedes.
    EXPECT_EQ(read_file(file + "~"), "a.b: 1-12\n");
    EXPECT_FALSE(fs::exists(file + ".new"));
}

TEST_F(mark_file_f, save_carries_permissions_over) {
    table({"a.b 20 5 y"});
    write_file(file, "a.b: 1\n");
    ::chmod(file.c_str(), 0640);
    std::string name = file;
    mark_file_load(name);
    ASSERT_EQ(mark_file_save(name), result::ok);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask leaves out the file type bits, which st_mode also carries, and keeps the
    // permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::chmod(file.c_str(), 0400);  // owner write is added back
    ASSERT_EQ(mark_file_save(name), result::ok);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // With both files gone there is no mode to carry over and nothing to rotate, so the new file
    // is expected with 0644 and no backup appears.
    fs::remove(file);
    fs::remove(file + "~");
    ASSERT_EQ(mark_file_save(name), result::ok);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(file + "~"));
}

TEST_F(mark_file_f, failed_save_leaves_the_old_file) {
    table({"a.b 20 5 y"});
    write_file(file, "a.b: 1\n");
    std::string name = file;
    mark_file_load(name);
    // A directory in the way of the new file makes its creation fail.
    fs::create_directory(file + ".new");
    // The load has already reported something, and only the message of the failed save is wanted
    // below.
    messages.clear();
    EXPECT_NE(mark_file_save(name), result::ok);
    EXPECT_EQ(read_file(file), "a.b: 1\n");
    EXPECT_EQ(messages, std::vector<std::string>{"E:Can't save mark-file."});
}

TEST_F(mark_file_f, emergency_save_waits_for_whole_lists) {
    table({"a.b 20 5 y"});
    std::string name = file;
    mark_file_load(name);
    const std::string emergency = (dir / "emergency").string();
    {
        // While the bracket lives, the lists count as being in the middle of a change, so the
        // emergency save writes nothing at all rather than half a list. The inner scope ends it
        // before the next attempt.
        mark_change_bracket bracket;
        mark_file_save_emergency(emergency);
        EXPECT_FALSE(fs::exists(emergency));
    }
    mark_range_read(0, 1, 7);
    mark_file_save_emergency(emergency);
    EXPECT_EQ(read_file(emergency), "a.b: 1-7\n");
}

// The emergency file holds the marks of a mark-file that may be private; it never takes a
// readable mode of its own, whatever the umask or the mark-file's mode.
TEST_F(mark_file_f, emergency_file_is_private) {
    table({"a.b 20 1 y"});
    write_file(file, "a.b: 1-3\n");
    ::chmod(file.c_str(), 0644);
    std::string name = file;
    mark_file_load(name);
    const std::string emergency = file + ".emg";
    // With the umask at 0 nothing masks a loose creation mode, so it would show in the check. The
    // old value is put back before the first ASSERT, which could otherwise return early and leave
    // it changed for later tests.
    const mode_t old_umask = ::umask(0);
    mark_file_save_emergency(emergency);
    // The second emergency save meets an existing file with old text and a readable mode, and has
    // to replace both.
    write_file(emergency, "stale\n");  // an old one, as a killed earlier run left it
    ::chmod(emergency.c_str(), 0644);
    mark_file_save_emergency(emergency);
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat(emergency.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(emergency), "a.b: 1-3\n");
}

// A mark-file behind a symbolic link (kept with the dotfiles) is rewritten where it lives:
// the link stays a link, the target gets the marks and its backup sits beside it.
TEST_F(mark_file_f, save_goes_through_symbolic_links) {
    struct row {
        const char* note;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    };
    // A relative link counts from the directory that holds the link, not from the working
    // directory. In the second row newsrc leads by absolute path to hop, and hop leads from its
    // own directory to this file.
    const std::string real = (dir / "dotfiles" / "newsrc").string();
    const row rows[] = {
        {"relative link", {{"newsrc", "dotfiles/newsrc"}}},
        {"chain with an absolute link",
         {{"newsrc", (dir / "hop").string()}, {"hop", "dotfiles/../dotfiles/newsrc"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // Clears the links and files of the previous row, since symlink fails when the name
        // already exists.
        fs::remove_all(dir);
        fs::create_directories(dir / "dotfiles");
        write_file(real, "a.b: 1\n");
        for (const auto& [link, to] : r.links) {
            ASSERT_EQ(::symlink(to.c_str(), (dir / link).c_str()), 0);
        }
        table({"a.b 20 1 y"});
        std::string name = file;
        mark_file_load(name);
        mark_range_read(0, 2, 9);
        ASSERT_EQ(mark_file_save(name), result::ok);
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(read_file(real), "a.b: 1-9\n");
        EXPECT_EQ(read_file(real + "~"), "a.b: 1\n");
        EXPECT_FALSE(fs::exists(file + "~"));
        EXPECT_FALSE(fs::exists(dir / "dotfiles" / "newsrc.new"));
    }
    // A loop has no file to write: the save fails and says so.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // newsrc points to loop and loop points back to newsrc, so following the links never reaches a
    // file.
    ASSERT_EQ(::symlink("loop", file.c_str()), 0);
    ASSERT_EQ(::symlink("newsrc", (dir / "loop").c_str()), 0);
    messages.clear();
    EXPECT_NE(mark_file_save(file), result::ok);
    // The failed save must not have replaced the link with a plain file.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(messages, std::vector<std::string>{"E:Can't save mark-file."});
}

// A killed run left its marks in the emergency file: the next start asks. Yes takes them
// (the file goes once they are in the mark-file); no keeps the mark-file's and moves the
// emergency file aside, so it is not asked about again.
TEST_F(mark_file_f, emergency_marks_are_offered_at_the_next_start) {
    struct row {
        int answer;
        const char* marks_after;  // of the mark-file after the save
        bool emergency_left;
        bool emergency_aside;
    };
    const row rows[] = {
        {'y', "a.b: 1-4\n", false, false},
        {'n', "a.b: 1\n", false, true},
    };
    const std::string emergency = file + ".emg";
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<char>(r.answer));
        fs::remove(emergency + "~");
        write_file(file, "a.b: 1\n");
        write_file(emergency, "a.b: 1-4\n");
        table({"a.b 20 1 y"});
        std::string name = file;
        mark_file_load(name);
        // A static variable can be read by a lambda without a capture. It is initialised once
        // only, so the answer is assigned separately for each row.
        static int answer;
        answer = r.answer;
        key_set_input([] { return answer; });
        mark_file_offer_emergency(emergency);
        key_reader_reset();
        // After yes the file has to outlive the question, because until the save it is the only
        // copy on disk of those marks. After no it has already been moved aside.
        EXPECT_EQ(fs::exists(emergency), r.answer == 'y');  // not gone before the save
        ASSERT_EQ(mark_file_save(name), result::ok);
        EXPECT_EQ(read_file(file), r.marks_after);
        EXPECT_EQ(fs::exists(emergency), r.emergency_left);
        EXPECT_EQ(fs::exists(emergency + "~"), r.emergency_aside);
    }
    // Nothing to offer: no question is asked.
    key_set_input([]() -> int {
        ADD_FAILURE() << "asked without an emergency file";
        return 'n';
    });
    // The last row answered no, so the emergency file is gone from this name and the input
    // function must not be called.
    mark_file_offer_emergency(emergency);
    key_reader_reset();
}

// A save killed at any moment leaves a complete file under the real name: the old one or the
// new one, never a torn one; and never a torn backup.
TEST_F(mark_file_f, kill_during_save_never_leaves_a_torn_file) {
    constexpr int k_groups = 20000;
    news_state_reset();
    for (int i = 0; i < k_groups; ++i) {
        const std::string line = "fj.group" + std::to_string(i) + " 5000 1 y";
        ASSERT_EQ(group_table_add_line(line), result::ok);
    }
    group_table_finish();
    // No load takes place here, so the marks are sized by hand to run parallel to the groups.
    g_news.marks.assign(g_news.groups.size(), group_marks{});
    for (int i = 0; i < k_groups; ++i) {
        for (int k = 0; k < 6; ++k) {
            // Each group gets six separate ranges, 1-50, 101-150 and so on up to 501-550, which
            // makes the file large enough for a kill to land in the middle of writing.
            g_news.marks[i].marks.add(k * 100 + 1, k * 100 + 50);
        }
    }
    news_capture_messages(nullptr);
    // Puts a complete file in place first, so that even a child killed before its first save
    // leaves something to check.
    ASSERT_EQ(mark_file_save(file), result::ok);
    const std::string last_name(g_news.groups.back().name);

    // Text counts as complete when it ends in a line feed, has one line per group and its last
    // line starts with the last group's name and first range. A file cut at a line end fails the
    // count.
    auto complete = [&](const std::string& text) {
        if (text.empty() || text.back() != '\n') {
            return false;
        }
        size_t lines = 0;
        for (char c : text) {
            lines += c == '\n';
        }
        // The search starts before the final line feed, so it finds the one that ends the last
        // line but one. For "a\nb\n" it begins at index 2, finds index 1, and the last line is
        // "b\n".
        const size_t start = text.rfind('\n', text.size() - 2);
        const std::string last = text.substr(start == std::string::npos ? 0 : start + 1);
        return lines == static_cast<size_t>(k_groups) && last.rfind(last_name + ": 1-50,", 0) == 0;
    };

    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // The child works on its own copy of the marks, so what it adds never reaches the parent.
        // It has no way out of its loop but the signal.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = 0;; ++n) {
                // Each pass adds article 5000 to another group, so successive files differ. It
                // goes at the end of the list, which leaves the "1-50," that complete() looks for.
                g_news.marks[n % k_groups].marks.add(5000, 5000);
                (void)mark_file_save(file);
            }
        }
        // The delay runs from 0 to just under 30 milliseconds, so that the kills fall at different
        // points of a save. The fixed seed repeats the delays but not the exact moments.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        ::kill(child, SIGKILL);
        // The child must be reaped before the files are read; until then it might still be
        // writing.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(complete(read_file(file))) << "round " << round;
        if (fs::exists(file + "~")) {
            ASSERT_TRUE(complete(read_file(file + "~"))) << "backup, round " << round;
        }
    }
    // A save after the kills still succeeds over the stale new file.
    ASSERT_EQ(mark_file_save(file), result::ok);
    EXPECT_TRUE(complete(read_file(file)));
    EXPECT_FALSE(fs::exists(file + ".new"));
}

}  // namespace
}  // namespace qavel
