// UCB-mail folder files: the format rule, listing and counting, loading into the article
// list, rewriting read marks, removal and refiling, locks, and kills in mid-rewrite.
#include "folder/ucbmail_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "../screen/screen_capture.h"
#include "app/signals.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "folder/folder_lock.h"

namespace qavel::test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
}

// Runs Python's mailbox module over the folder: one line per message with its Status and
// Subject fields, the oracle of what another mail reader makes of our files.
std::string python_view(const std::string& path) {
    const std::string script =
        "import mailbox,sys\n"
        "for m in mailbox.mbox(sys.argv[1]):\n"
        "    print('%s|%s|%d' % (m.get('Status'), m.get('Subject'), "
        "len(m.get_payload(decode=False))))\n";
    const std::string out_path = path + ".python";
    const std::string cmd = "/usr/bin/python3 -c \"$QAVEL_PY\" '" + path + "' > '" + out_path + "'";
    ::setenv("QAVEL_PY", script.c_str(), 1);
    if (std::system(cmd.c_str()) != 0)
        return "python failed";
    std::string text = read_file(out_path);
    std::remove(out_path.c_str());
    return text;
}

// Python's mailbox module again, as the oracle of what is kept: one line per message, its
// "From " line, its header without Status lines and its body, each as Python's repr of the
// bytes mailbox hands out.
std::vector<std::string> python_messages(const std::string& path) {
    const std::string script =
        "import mailbox,sys\n"
        "box=mailbox.mbox(sys.argv[1])\n"
        "for key in box.keys():\n"
        "    lines=box.get_bytes(key).splitlines(keepends=True)\n"
        "    head=[];n=0;status=False\n"
        "    while n<len(lines) and lines[n] not in (b'\\n',b'\\r\\n'):\n"
        "        line=lines[n];n+=1\n"
        "        if line[:1] not in (b' ',b'\\t'): status=line.lower().startswith(b'status:')\n"
        "        if not status: head.append(line)\n"
        "    print(repr(box[key].get_from()),repr(b''.join(head)),repr(b''.join(lines[n:])))\n";
    const std::string out_path = path + ".python";
    const std::string cmd = "/usr/bin/python3 -c \"$QAVEL_PY\" '" + path + "' > '" + out_path + "'";
    ::setenv("QAVEL_PY", script.c_str(), 1);
    std::vector<std::string> messages;
    if (std::system(cmd.c_str()) != 0)
        return {"python failed"};
    std::istringstream in(read_file(out_path));
    std::remove(out_path.c_str());
    for (std::string line; std::getline(in, line);)
        messages.push_back(line);
    return messages;
}

// Runs a Python program with the path as its argument (a folder another tool writes).
bool python_run(const char* program, const std::string& path) {
    ::setenv("QAVEL_PY", program, 1);
    return std::system(("/usr/bin/python3 -c \"$QAVEL_PY\" '" + path + "'").c_str()) == 0;
}

class folder_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/qavel-folder-XXXXXX";
        dir = ::mkdtemp(name);
        g_settings.japanese_mode = false;
        g_settings.ucbmail_mbox = dir;
        g_settings.tmp_dir = dir;
        folder_state_reset();
        article_list_reset();
        temp_file_table_reset();
        reports().clear();
        message_set_sink([](message_kind kind, std::string_view text) {
            reports().emplace_back(kind == message_kind::message ? "M:" + std::string(text)
                                                                 : std::string(text));
        });
        folder_set_lock_wait(300);
    }
    void TearDown() override {
        folder_set_lock_wait(0);
        folder_state_reset();
        article_list_reset();
        temp_file_table_reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Makes the folder the current one and loads it.
    void open(const std::string& name) {
        g_folders.current_file = path(name);
        ASSERT_EQ(folder_load(), 0);
    }
    bool reported(const std::string& text) const {
        return std::find(reports().begin(), reports().end(), text) != reports().end();
    }
    screen_capture screen;
    std::string dir;
};

// Three messages: read, unread (an "OR" Status is not read), and one with two old Status
// lines and a folded header.
const std::string k_three =
    "From a@example.com Tue Dec 15 09:30:00 2026\n"
    "From: Alice <a@example.com>\nSubject: first\nDate: Tue, 15 Dec 2026 09:30:00 +0000\n"
    "Status: RO\n\nbody one\n>From quoted\n\n"
    "From b@example.com Wed Dec 16 10:00:00 2026\n"
    "From: b@example.com (Bob)\nSubject: second\nStatus: OR\nTo: me@example.org\n\n"
    "two\nlines\n"
    "From c@example.com Thu Dec 17 11:00:00 2026\n"
    "Status: R\nFrom: c@example.com\nSubject: third\n  continued\nStatus: O\n\nthree\n";

TEST(folder_format, first_lines_decide) {
    struct row {
        const char* text;
        bool folder;
    };
    const row rows[] = {
        {"", true},
        {"From a@b Mon Jan  1 00:00:00 2026\n", true},
        {"\nFrom a@b Mon Jan  1 00:00:00 2026\n", true},
        {"\n\nFrom a@b\n", false},
        {"\nSubject: x\n", false},
        {"Fromage\n", false},
        {"from a@b\n", false},
        {">From a@b\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(folder_text_is_folder(r.text), r.folder);
    }
}

TEST_F(folder_test, lists_and_counts_only_folders) {
    write_file(path("work"), k_three);
    write_file(path("empty"), "");
    write_file(path("blank-first"), "\n" + std::string(k_three));
    write_file(path("work~"), k_three);
    write_file(path("notes"), "just some text\nFrom here on\n");
    write_file(path("blank-then-text"), "\nSubject: x\n");
    ::mkdir(path("sub").c_str(), 0700);
    ::symlink(path("work").c_str(), path("link").c_str());
    folder_list_load();
    std::vector<std::string> names;
    for (const ucbmail_folder& f : g_folders.folders)
        names.push_back(f.name + " " + std::to_string(f.messages) + "/" + std::to_string(f.unread));
    EXPECT_EQ(names, (std::vector<std::string>{"blank-first 3/2", "empty 0/0", "work 3/2"}));
    EXPECT_EQ(folder_position("f"), 1);
    EXPECT_EQ(folder_position("a"), 0);
    EXPECT_EQ(folder_position("zz"), 2);
}

TEST_F(folder_test, loads_messages_into_the_article_list) {
    // JIS subject and sender comment; the EUC expected is Python's "日本語".encode("euc_jp").
    const std::string jis_subject = "\x1b$BF|K\\8l\x1b(B";
    write_file(path("box"), std::string(k_three) +
                                "From d@example.jp Fri Dec 18 12:00:00 2026\n"
                                "From: d@example.jp\nSubject: " + jis_subject +
                                "\nDate: Fri, 18 Dec 2026 12:00:00 +0900\n\n");
    g_settings.jst_mode = false;
    open("box");
    ASSERT_EQ(article_count(), 4);
    const auto& e = g_articles.entries;
    EXPECT_EQ(e[0].number, 1);
    EXPECT_EQ(e[0].from, "a@example.com");
    EXPECT_EQ(e[0].subject, "first");
    EXPECT_EQ(e[0].lines, 3);
    EXPECT_EQ(e[0].month, 12);
    EXPECT_EQ(e[0].day, 15);
    EXPECT_TRUE(e[0].has(k_article_read));
    EXPECT_EQ(e[1].from, "b@example.com");
    EXPECT_FALSE(e[1].has(k_article_read)) << "OR is not RO";
    EXPECT_EQ(e[1].lines, 2);
    EXPECT_EQ(e[2].subject, "thirdcontinued") << "folded, its leading blanks dropped";
    EXPECT_FALSE(e[2].has(k_article_read)) << "the last Status value counts";
    EXPECT_EQ(e[3].subject, "\xc6\xfc\xcb\xdc\xb8\xec");
    EXPECT_EQ(e[3].lines, 0);
    EXPECT_EQ(e[3].year, 2026);

    // My own mail shows its first recipient, with "=".
    g_app.user_name = "b";
    g_app.domain_name = "example.com";
    g_settings.my_adrs_mode = true;
    open("box");
    EXPECT_EQ(g_articles.entries[1].from, "=me@example.org");

    write_file(path("text"), "not a folder\n");
    g_folders.current_file = path("text");
    EXPECT_EQ(folder_load(), 1);
    g_folders.current_file = path("missing");
    EXPECT_EQ(folder_load(), 1);
}

// A CR inside a header line is part of its text (the list shows it as ^M); only the CRs of
// a CR LF line end go. Cut at the CR, "Subject: innocent\rFAKE" showed only "innocent".
TEST_F(folder_test, a_cr_inside_a_header_line_is_text) {
    write_file(path("box"), "From e@example.jp Fri Dec 18 12:00:00 2026\r\n"
                            "From: e@example.jp\r\nSubject: innocent\rFAKE\r\n"
                            "Date: Fri, 18 Dec 2026 12:00:00 +0000\r\n\r\nbody\r\n");
    open("box");
    ASSERT_EQ(article_count(), 1);
    EXPECT_EQ(g_articles.entries[0].subject, "innocent^MFAKE");
    EXPECT_EQ(g_articles.entries[0].from, "e@example.jp");
    EXPECT_EQ(g_articles.entries[0].day, 18);
    EXPECT_EQ(g_articles.entries[0].lines, 1);
}

TEST_F(folder_test, rewrites_status_fields_and_keeps_the_backup) {
    write_file(path("box"), k_three);
    ::chmod(path("box").c_str(), 0640);
    open("box");
    // Marking for deletion alone changes nothing on disk.
    folder_flag_set(0, k_article_delete);
    EXPECT_FALSE(g_folders.modified);
    EXPECT_EQ(folder_update(false, nullptr), 0);
    EXPECT_FALSE(exists(path("box~")));

    folder_flag_clear(0, k_article_read);
    folder_flag_set(1, k_article_read);
    EXPECT_TRUE(g_folders.modified);
    EXPECT_EQ(folder_update(false, nullptr), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(read_file(path("box")),
              "From a@example.com Tue Dec 15 09:30:00 2026\n"
              "From: Alice <a@example.com>\nSubject: first\nDate: Tue, 15 Dec 2026 09:30:00 +0000\n"
              "Status: O\n\nbody one\n>From quoted\n\n"
              "From b@example.com Wed Dec 16 10:00:00 2026\n"
              "From: b@example.com (Bob)\nSubject: second\nTo: me@example.org\nStatus: RO\n\n"
              "two\nlines\n"
              "From c@example.com Thu Dec 17 11:00:00 2026\n"
              "From: c@example.com\nSubject: third\n  continued\nStatus: O\n\nthree\n");
    EXPECT_EQ(read_file(path("box~")), k_three);
    struct stat st {};
    ::stat(path("box").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(exists(folder_new_name(path("box"))));
    // Another reader sees the same three messages with the new states.
    EXPECT_EQ(python_view(path("box")), "O|first|22\nRO|second|10\nO|third\n  continued|6\n");
}

TEST_F(folder_test, a_folder_behind_a_symbolic_link_is_written_where_it_is) {
    ::mkdir(path("elsewhere").c_str(), 0700);
    write_file(path("elsewhere/real"), k_three);
    ::symlink(path("elsewhere/real").c_str(), path("box").c_str());
    g_folders.current_file = path("box");
    ASSERT_EQ(folder_load(), 0);
    folder_flag_set(0, k_article_delete);
    ASSERT_EQ(folder_update(true, nullptr), 0) << ::testing::PrintToString(reports());
    struct stat st {};
    ASSERT_EQ(::lstat(path("box").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    EXPECT_EQ(read_file(path("elsewhere/real~")), k_three);
    EXPECT_EQ(python_view(path("box")), "O|second|10\nO|third\n  continued|6\n");
}

TEST_F(folder_test, removes_and_refiles_marked_messages) {
    write_file(path("box"), k_three);
    const std::string target_old = "From z@example.com Mon Dec 14 08:00:00 2026\nSubject: z\n\nz";
    write_file(path("target"), target_old);  // no final line feed: one is added first
    open("box");
    folder_flag_set(0, k_article_delete);
    folder_flag_set(2, k_article_delete);
    const std::string target = path("target");
    ASSERT_EQ(folder_update(true, &target), 0) << ::testing::PrintToString(reports());
    const std::string three = k_three;
    const size_t second = three.find("From b@");
    const size_t third = three.find("From c@");
    EXPECT_EQ(read_file(path("target")),
              target_old + "\n" + three.substr(0, second) + three.substr(third));
    EXPECT_EQ(read_file(path("box")),
              "From b@example.com Wed Dec 16 10:00:00 2026\n"
              "From: b@example.com (Bob)\nSubject: second\nTo: me@example.org\nStatus: O\n\n"
              "two\nlines\n");
    // Refiled unchanged: the third message keeps both of its old Status lines.
    EXPECT_EQ(python_view(path("target")), "None|z|2\nRO|first|22\nR|third\n  continued|6\n");

    // Removal without a target, after a reload.
    open("box");
    folder_flag_set(0, k_article_delete);
    ASSERT_EQ(folder_update(true, nullptr), 0);
    EXPECT_EQ(read_file(path("box")), "");
    open("box");
    EXPECT_EQ(article_count(), 0);
}

TEST_F(folder_test, refuses_a_folder_changed_or_locked_by_another_program) {
    const std::string delivered = "From late@example.com Sat Dec 19 00:00:00 2026\n\nlate\n";
    struct row {
        const char* note;
        std::function<void()> meddle;
        std::function<void()> undo;
        const char* report;
    };
    pid_t holder = -1;
    const std::string three = k_three;
    const std::string last = three.substr(three.find("From c@"));
    const char* changed = "UCB-mail folder file was changed by another program; not rewritten.";
    const row rows[] = {
        {"a message removed in place",
         [&] {
             std::ofstream(path("box"), std::ios::binary)
                 << three.substr(0, three.find("From b@")) << last << delivered;
         },
         [] {}, changed},
        // The old size now ends just before a "From " line, as after an append: only where
        // the messages start shows the change.
        {"a message put in front",
         [&] { std::ofstream(path("box"), std::ios::binary) << last << three; }, [] {}, changed},
        {"replaced by another program's rewrite",
         [&] {
             write_file(path("other"), three + delivered);
             ::rename(path("other").c_str(), path("box").c_str());
         },
         [] {}, changed},
        {"a live dot-lock",
         [&] { write_file(path("box.lock"), std::to_string(::getpid()) + "\n"); },
         [&] { std::remove(path("box.lock").c_str()); },
         "UCB-mail folder file is locked by another program."},
        {"an fcntl lock held by another process",
         [&] {
             int ready[2];
             ASSERT_EQ(::pipe(ready), 0);
             holder = ::fork();
             if (holder == 0) {
                 int fd = ::open(path("box").c_str(), O_RDWR);
                 struct flock f {};
                 f.l_type = F_WRLCK;
                 f.l_whence = SEEK_SET;
                 ::fcntl(fd, F_SETLK, &f);
                 ssize_t w = ::write(ready[1], "x", 1);
                 (void)w;
                 ::pause();
                 ::_exit(0);
             }
             char c;
             ssize_t r = ::read(ready[0], &c, 1);
             (void)r;
             ::close(ready[0]);
             ::close(ready[1]);
         },
         [&] {
             ::kill(holder, SIGKILL);
             ::waitpid(holder, nullptr, 0);
         },
         "UCB-mail folder file is locked by another program."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        write_file(path("box"), k_three);
        open("box");
        folder_flag_set(1, k_article_read);
        r.meddle();
        const std::string before = read_file(path("box"));
        reports().clear();
        EXPECT_EQ(folder_update(true, nullptr), 1);
        EXPECT_TRUE(reported(r.report)) << ::testing::PrintToString(reports());
        EXPECT_EQ(read_file(path("box")), before);
        r.undo();
    }
    // A dot-lock whose process is gone is taken over.
    write_file(path("box"), k_three);
    open("box");
    folder_flag_set(1, k_article_read);
    write_file(path("box.lock"), "999999999\n");
    EXPECT_EQ(folder_update(false, nullptr), 0) << ::testing::PrintToString(reports());
    EXPECT_FALSE(exists(path("box.lock")));
}

// A termination while a folder is locked (a SIGTERM that lands in a long rewrite or a wait
// for another program's lock) takes the dot-lock away with the temporary files: a local
// delivery would otherwise wait for it, or give up, until it is old enough to take over.
TEST_F(folder_test, the_termination_path_removes_a_dot_lock_held) {
    write_file(path("box"), k_three);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path("box").c_str(), O_RDWR);
        folder_lock lock;
        if (!lock.acquire(path("box"), fd) || !exists(path("box.lock")))
            ::_exit(3);
        termination_exit();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(exists(path("box.lock")));
    // Released as usual, it leaves nothing recorded behind.
    int fd = ::open(path("box").c_str(), O_RDWR);
    {
        folder_lock lock;
        ASSERT_TRUE(lock.acquire(path("box"), fd));
        EXPECT_TRUE(temp_file_recorded(path("box.lock")));
    }
    ::close(fd);
    EXPECT_FALSE(temp_file_recorded(path("box.lock")));
    EXPECT_FALSE(exists(path("box.lock")));
}

// Mail that another program delivers while the folder is open (a local delivery, the copy of
// one's own reply) is kept as it came, and the marks of the visit are still written.
TEST_F(folder_test, mail_delivered_after_loading_is_kept_and_the_marks_written) {
    const std::string late =
        "From late@example.com Sat Dec 19 00:00:00 2026\nFrom: late@example.com\n"
        "Subject: late\nStatus: RO\n\nlate\n";
    struct row {
        const char* note;
        std::string folder;
        std::string delivered;
    };
    const row rows[] = {
        {"appended", k_three, late},
        {"after an empty line", k_three, "\n" + late},
        {"to a folder without a final line feed", k_three.substr(0, k_three.size() - 1),
         "\n" + late},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        write_file(path("box"), r.folder);
        open("box");
        folder_flag_set(0, k_article_delete);
        folder_flag_set(1, k_article_read);
        std::ofstream(path("box"), std::ios::app | std::ios::binary) << r.delivered;
        reports().clear();
        ASSERT_EQ(folder_update(true, nullptr), 0) << ::testing::PrintToString(reports());
        // The delivered message keeps its own Status line; the others carry the marks.
        EXPECT_EQ(python_view(path("box")), "RO|second|10\nO|third\n  continued|6\nRO|late|5\n");
        EXPECT_EQ(read_file(path("box~")), r.folder + r.delivered);
        open("box");
        EXPECT_EQ(article_count(), 3);
    }
    // The same for the read marks alone, twice in a row without loading again: the second
    // rewrite takes the first one's text as the folder it knows.
    write_file(path("box"), k_three);
    open("box");
    folder_flag_set(1, k_article_read);
    std::ofstream(path("box"), std::ios::app | std::ios::binary) << late;
    ASSERT_EQ(folder_update(false, nullptr), 0) << ::testing::PrintToString(reports());
    folder_flag_set(2, k_article_read);
    ASSERT_EQ(folder_update(false, nullptr), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(python_view(path("box")),
              "RO|first|22\nRO|second|10\nRO|third\n  continued|6\nRO|late|5\n");
    const std::string out = path("out");
    ASSERT_EQ(folder_message_extract(3, out), 0);
    EXPECT_EQ(read_file(out).substr(0, 12), "From c@examp");
    temp_file_remove(out);
}

// A leftover dot-lock that cannot be taken over (a directory of that name, or one in a
// directory where it cannot be removed) is a busy lock: the rewrite gives up after the
// wait, instead of trying to take it over without end.
TEST_F(folder_test, a_stale_dot_lock_that_cannot_be_removed_is_waited_for_and_refused) {
    write_file(path("box"), k_three);
    open("box");
    folder_flag_set(1, k_article_read);
    ASSERT_EQ(::mkdir(path("box.lock").c_str(), 0700), 0);
    const timespec old_times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("box.lock").c_str(), old_times, 0), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);  // a rewrite that never returns ends here, and the test fails
        const int result = folder_update(false, nullptr);
        ::_exit(result == 1 && reported("UCB-mail folder file is locked by another program.") ? 0
                                                                                              : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the rewrite did not return" : "not refused as locked");
    EXPECT_EQ(read_file(path("box")), k_three);
}

// The last message may lack its final line feed, in its body or in its header (another
// program's writing, an interrupted delivery): its lines stay as they are, and a Status line
// given to it starts a line of its own.
TEST_F(folder_test, a_last_line_without_its_line_feed_stays_whole) {
    struct row {
        const char* note;
        std::string last;
        std::string rewritten;
        const char* python;
    };
    const std::string start = "From a@example.com Tue Dec 15 09:30:00 2026\nSubject: one\n\nbody\n";
    const std::string sep = "From b@example.com Wed Dec 16 10:00:00 2026\n";
    const row rows[] = {
        {"in the body", sep + "Subject: two\n\nlast words",
         sep + "Subject: two\nStatus: RO\n\nlast words", "O|one|5\nRO|two|10\n"},
        {"in the header", sep + "Subject: two", sep + "Subject: two\nStatus: RO\n\n",
         "O|one|5\nRO|two|0\n"},
        {"in a header continuation", sep + "Subject: two\n and more",
         sep + "Subject: two\n and more\nStatus: RO\n\n", "O|one|5\nRO|two\n and more|0\n"},
        // A folder written with CR LF line ends keeps them in the Status line given.
        {"in a header of CR LF lines", sep + "Subject: two\r\nTo: x\r\nStatus: O\r\n\r\nend\r\n",
         sep + "Subject: two\r\nTo: x\r\nStatus: RO\r\n\r\nend\r\n", "O|one|5\nRO|two|5\n"},
        {"in a header of CR LF lines cut off", sep + "Subject: two\r\nTo: x",
         sep + "Subject: two\r\nTo: x\r\nStatus: RO\r\n\r\n", "O|one|5\nRO|two|0\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        write_file(path("box"), start + r.last);
        open("box");
        ASSERT_EQ(article_count(), 2);
        folder_flag_set(1, k_article_read);
        ASSERT_EQ(folder_update(false, nullptr), 0) << ::testing::PrintToString(reports());
        EXPECT_EQ(read_file(path("box")),
                  "From a@example.com Tue Dec 15 09:30:00 2026\nSubject: one\nStatus: O\n\nbody\n" +
                      r.rewritten);
        EXPECT_EQ(python_view(path("box")), r.python);
    }
}

// Folders as other programs write them, after a visit that reads one message, marks another
// unread and removes a third: Python's mailbox reads back every other message as it was,
// byte for byte but for the Status lines, and the states as they were set.
TEST_F(folder_test, folders_of_other_programs_keep_every_other_message_whole) {
    struct row {
        const char* note;
        std::string folder;           // the folder's text, or
        const char* maker = nullptr;  // a Python program that writes it
    };
    const std::string sep = "From someone@example.com Sat Dec 19 10:00:00 2026\n";
    std::string big_line(300000, 'x');
    std::string big_body;
    for (int i = 0; i < 20000; ++i)
        big_body += "line " + std::to_string(i) + " of a large message, with some text in it\n";
    const row rows[] = {
        // Python writes its own quoting (">From "), a blank line after each message, empty
        // Status and X-Status fields, and "Status: R" for a message read but not old.
        {"Python's mailbox", "",
         "import mailbox,sys\n"
         "box=mailbox.mbox(sys.argv[1])\n"
         "for n,(flags,body) in enumerate([('RO','one\\nFrom the start\\n>From quoted\\n'),"
         "('RA','two\\n'),('','From x at the top\\nthree\\n'),('F','four\\n\\n\\n')]):\n"
         "    m=mailbox.mboxMessage()\n"
         "    m['From']='p%d@example.com'%n\n"
         "    m['Subject']='python %d'%n\n"
         "    m.set_payload(body)\n"
         "    m.set_flags(flags)\n"
         "    m.set_from('p%d@example.com'%n)\n"
         "    box.add(m)\n"
         "box.flush()\n"},
        // mboxrd quoting: a quoted line gains one more ">", and it must stay as it is.
        {"mboxrd quoting",
         sep + "Subject: rd 1\n\n>From one\n>>From two\n>>>From three\n\n" + sep +
             "Subject: rd 2\n\nFrom\n>From\n\n" + sep + "Subject: rd 3\n\n> >From not quoted\n"},
        // formail and procmail: Content-Length and Lines fields, Status and X-Status in the
        // middle of the header, a folded field after them, two blanks in the "From " line.
        {"formail with Content-Length",
         "From a@example.com  Sat Dec 19 10:00:00 2026\nReturn-Path: <a@example.com>\n"
         "Status: RO\nX-Status: A\nSubject: cl 1\nContent-Length: 6\nLines: 1\n\nbody1\n\n"
         "From b@example.com  Sat Dec 19 10:01:00 2026\nSubject: cl 2\nstatus: O\n"
         "X-Keywords: a\n b\nContent-Length: 0\n\n"
         "From c@example.com  Sat Dec 19 10:02:00 2026\nSubject: cl 3\nStatus: RO\n"
         "  folded status\nX-UID: 3\nContent-Length: 10\n\nbody3\nend\n"},
        {"CR LF line ends",
         "From a@example.com Sat Dec 19 10:00:00 2026\r\nSubject: crlf 1\r\n\r\none\r\n\r\n"
         "From b@example.com Sat Dec 19 10:00:00 2026\r\nSubject: crlf 2\r\nStatus: RO\r\n\r\n"
         "two\r\n"
         "From c@example.com Sat Dec 19 10:00:00 2026\r\nSubject: crlf 3\r\nStatus: RO\r\n"
         "X-Status: F\r\n\r\nthree\r\n>From quoted\r\n"},
        {"the last message without its line feed",
         sep + "Subject: nl 1\n\none\n" + sep + "Subject: nl 2\n\ntwo\n" + sep +
             "Subject: nl 3\nStatus: RO\n\nthree\nno line feed"},
        {"a very large message and a very long line",
         sep + "Subject: big 1\n\n" + big_body + big_line + "\n>From in a large body\n" + sep +
             "Subject: big 2\n\n" + big_body + sep + "Subject: big 3\nStatus: RO\n\n" +
             big_line + "\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        const std::string box = path("box");
        std::remove(box.c_str());
        if (r.maker)
            ASSERT_TRUE(python_run(r.maker, box));
        else
            write_file(box, r.folder);
        const std::vector<std::string> before = python_messages(box);
        ASSERT_GE(before.size(), 3u) << ::testing::PrintToString(before);
        open("box");
        ASSERT_EQ(article_count(), static_cast<int>(before.size()));
        auto entry = [](int number) {
            for (int i = 0; i < article_count(); ++i) {
                if (g_articles.entries[static_cast<size_t>(i)].number == number)
                    return i;
            }
            return -1;
        };
        folder_flag_set(entry(1), k_article_read);
        folder_flag_set(entry(2), k_article_delete);
        folder_flag_clear(entry(3), k_article_read);
        reports().clear();
        ASSERT_EQ(folder_update(true, nullptr), 0) << ::testing::PrintToString(reports());

        std::vector<std::string> expected = before;
        expected.erase(expected.begin() + 1);
        EXPECT_EQ(python_messages(box), expected);
        // The states: read, unread, and each further message as it was loaded.
        std::istringstream view(python_view(box));
        std::vector<std::string> states;
        for (std::string line; std::getline(view, line);)
            states.push_back(line.substr(0, line.find('|')));
        ASSERT_EQ(states.size(), before.size() - 1);
        EXPECT_EQ(states[0], "RO");
        EXPECT_EQ(states[1], "O");
    }
}

TEST_F(folder_test, extracts_one_message) {
    write_file(path("box"), k_three);
    open("box");
    const std::string out = path("out");
    ASSERT_EQ(folder_message_extract(2, out), 0);
    const std::string three = k_three;
    EXPECT_EQ(read_file(out), three.substr(three.find("From b@"), three.find("From c@") -
                                                                     three.find("From b@")));
    temp_file_remove(out);
    // Without usable offsets (the file changed since loading) the message is found by counting.
    write_file(path("box"), "\n" + three);
    ASSERT_EQ(folder_message_extract(3, out), 0);
    EXPECT_EQ(read_file(out), three.substr(three.find("From c@")));
    temp_file_remove(out);
    EXPECT_EQ(folder_message_extract(4, out), 1);
    EXPECT_EQ(folder_message_extract(0, out), 1);
}

TEST_F(folder_test, creates_and_deletes_folders) {
    EXPECT_EQ(folder_create("new"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    screen.sleeps = 0;
    EXPECT_EQ(folder_create("new"), 1) << "a name that exists";
    EXPECT_EQ(folder_create("../escape"), 1);
    EXPECT_EQ(screen.sleeps, 2);
    EXPECT_TRUE(reported("M:Can't create folder."));

    write_file(path("full"), k_three);
    EXPECT_EQ(folder_delete("full"), 1);
    EXPECT_TRUE(exists(path("full")));
    EXPECT_TRUE(reported("M:Can't delete folder."));
    EXPECT_EQ(folder_delete("new"), 0);
    EXPECT_FALSE(exists(path("new")));
    EXPECT_EQ(folder_delete("missing"), 1);
}

// Kills at many moments of a large rewrite: the folder is always the old text or the new
// one, whole, and a leftover of the new version is never listed as a folder.
TEST_F(folder_test, sigkill_during_a_large_rewrite_leaves_a_whole_folder) {
    std::string big;
    for (int i = 0; i < 6000; ++i) {
        big += "From m" + std::to_string(i) + "@example.com Mon Dec  7 10:00:00 2026\n";
        big += "From: m" + std::to_string(i) + "@example.com\nSubject: message " +
               std::to_string(i) + "\nStatus: O\n\n";
        for (int j = 0; j < 12; ++j)
            big += "a body line of a message, long enough to make the folder large " +
                   std::to_string(j) + "\n";
    }
    // The new text, made once without interruption; how long that takes spreads the kills.
    write_file(path("box"), big);
    const auto began = std::chrono::steady_clock::now();
    open("box");
    for (int i = 0; i < article_count(); ++i)
        folder_flag_set(i, k_article_read);
    ASSERT_EQ(folder_update(false, nullptr), 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
    const std::string rewritten = read_file(path("box"));
    ASSERT_NE(rewritten, big);

    int old_seen = 0;
    int new_seen = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        write_file(path("box"), big);
        std::remove(path("box~").c_str());
        pid_t child = ::fork();
        if (child == 0) {
            g_folders.current_file = path("box");
            if (folder_load() != 0)
                ::_exit(2);
            for (int i = 0; i < article_count(); ++i)
                folder_flag_set(i, k_article_read);
            ::_exit(folder_update(false, nullptr));
        }
        std::this_thread::sleep_for(took * attempt / 10);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = read_file(path("box"));
        const bool whole = now == big || now == rewritten;
        EXPECT_TRUE(whole) << "attempt " << attempt << ": " << now.size() << " bytes";
        old_seen += now == big;
        new_seen += now == rewritten;
    }
    // Which of the two depends on the machine's pace; that it is always one of them does not.
    EXPECT_EQ(old_seen + new_seen, 16) << old_seen << " old, " << new_seen << " new";
    folder_list_load();
    for (const ucbmail_folder& f : g_folders.folders)
        EXPECT_EQ(f.name.find(".new~"), std::string::npos);
}

}  // namespace
}  // namespace qavel::test
