// Saving, piping and printing articles: the files and commands get the article in the code
// asked for, in marking order, and the answers about an existing file are kept to.
#include "article/article_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../app/app_test_support.h"
#include "../screen/screen_capture.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_list.h"

namespace qavel {
namespace {

using test::read_file;

// The bytes Python's codecs give for テスト and 日本語の本文です。
const std::string k_subject_jis = "\x1b$B%F%9%H\x1b(B";
// The doubled backslashes are C++ escapes for single bytes of the text. The closing \x1b(B
// switches back to ASCII, so the newline added after the body is read as plain text.
const std::string k_body_jis = "\x1b$BF|K\\8l$NK\\J8$G$9!#\x1b(B";
const std::string k_subject_euc = "\xa5\xc6\xa5\xb9\xa5\xc8";
const std::string k_body_euc =
    "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3";
// A hex escape swallows every hex digit after it, so the byte for 'e' is written \x65 here. X and
// { are no hex digits and can follow an escape directly.
const std::string k_subject_sjis = "\x83\x65\x83X\x83g";
const std::string k_body_sjis = "\x93\xfa\x96{\x8c\xea\x82\xcc\x96{\x95\xb6\x82\xc5\x82\xb7\x81\x42";

// A JIS article with an encoded subject, as it comes from a server.
const std::string k_japanese_article =
    "From: Taro <taro@example.jp>\nSubject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=\n"
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n\n" +
    k_body_jis + "\n";
// Builds the expected result of a conversion: the subject stands as raw bytes instead of an
// encoded word, while the charset header still says ISO-2022-JP whichever code the text is in.
std::string japanese_article_in(const std::string& subject, const std::string& body) {
    return "From: Taro <taro@example.jp>\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n\n" + body + "\n";
}

// Holds the articles by number. fake_extract has no parameter through which a test could hand it
// data, so both sides meet in this static map, which SetUp clears and refills.
std::map<int, std::string>& texts() {
    static std::map<int, std::string> t;
    return t;
}

// Stands in for the fetching of an article: writes the text of that number to the file and returns
// 0, or 1 if the number is unknown, the file can't be opened or the write is short. The text goes
// out by its size, so NUL bytes survive.
int fake_extract(int number, const std::string& file) {
    auto it = texts().find(number);
    if (it == texts().end())
        return 1;
    file_ptr out = extract_file_open(file);
    return out && std::fwrite(it->second.data(), 1, it->second.size(), out.get()) ==
                      it->second.size()
               ? 0
               : 1;
}

// Pure ASCII, so its bytes are the same in each of the codes tested. For n = 1 it is 51 bytes
// long.
std::string simple(int n) {
    return "From: user" + std::to_string(n) + "@example.org\nSubject: article " +
           std::to_string(n) + "\n\nbody " + std::to_string(n) + "\n";
}

class article_output : public ::testing::Test {
  protected:
    void SetUp() override {
        g_settings.japanese_mode = false;
        // Temporary files and saved files share one scratch directory, which is why
        // temporary_files has to tell them apart by name.
        g_settings.tmp_dir = dir.path();
        g_settings.save_dir = dir.path();
        g_settings.default_code = kanji_code::jis;
        temp_file_table_reset();
        texts().clear();
        std::vector<article_entry> entries;
        for (int n = 1; n <= 3; ++n) {
            article_entry e;
            e.number = n;
            // Articles 1, 2 and 3 claim 10, 20 and 30 lines, 60 together. The progress messages
            // are checked against these figures, not against the real length of the texts, which
            // is four lines each.
            e.lines = static_cast<int16_t>(10 * n);
            entries.push_back(e);
            texts()[n] = simple(n);
        }
        article_list_assign(entries);
    }
    void TearDown() override {
        // Covers only what was printed since the last take(), so take() makes the same check on
        // the part it removes.
        EXPECT_EQ(screen.output.find("Program error"), std::string::npos) << screen.output;
        temp_file_remove_all();
        article_list_reset();
    }
    // Answers the file name prompt with the path.
    void answer_name(const std::string& path) { screen.type("\x15" + path + "\r"); }
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (e.path().filename().string().rfind("qavel_", 0) == 0)
                left.push_back(e.path().string());
        }
        return left;
    }

    // The screen so far, which must not hold a program error.
    std::string take() {
        std::string shown = screen.take();
        EXPECT_EQ(shown.find("Program error"), std::string::npos) << shown;
        return shown;
    }

    test::screen_capture screen;
    test::scratch_dir dir;
};

TEST_F(article_output, marked_articles_go_to_numbered_files_in_marking_order) {
    // Marks go by list index, not article number: indexes 2, 0, 1 are articles 3, 1, 2. That order
    // decides which article becomes x01.
    toggle_multi_mark(-1, 2);
    toggle_multi_mark(-1, 0);
    toggle_multi_mark(-1, 1);
    answer_name(dir.file("x"));
    EXPECT_EQ(save_articles(0, fake_extract, "fj.test"), 0);
    EXPECT_NE(screen.output.find("Input file name:"), std::string::npos);
    EXPECT_NE(screen.output.find(dir.path() + "/fj.test"), std::string::npos) << "offered first";
    EXPECT_EQ(read_file(dir.file("x01")), simple(3));
    EXPECT_EQ(read_file(dir.file("x02")), simple(1));
    EXPECT_EQ(read_file(dir.file("x03")), simple(2));
    // Position, count, lines saved so far, lines of all of them.
    EXPECT_NE(screen.output.find("[1/3]-(0/60) Saving."), std::string::npos);
    // Article 3 was saved first and counts 30 lines; article 1 then adds 10, which gives the 40 of
    // the next message.
    EXPECT_NE(screen.output.find("[2/3]-(30/60) Saving."), std::string::npos);
    EXPECT_NE(screen.output.find("[3/3]-(40/60) Saving."), std::string::npos);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(article_output, an_existing_file_is_appended_to_replaced_or_left_alone) {
    struct row {
        const char* answer;
        std::string expected;
        bool backup;
        const char* note;
    };
    const std::string old = "old text\n";
    const row rows[] = {
        {"y", old + simple(1), false, "y appends"},
        {"o", simple(1), true, "o replaces, the old file kept with ~"},
        {"n", old, false, "n writes nothing"},
        {"\r", old, false, "RETURN is no"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        // Each row starts from the same old file, and the backup is removed because the "o" row
        // leaves one that would spoil the check in the rows after it.
        const std::string path = dir.write("saved", old, 0640);
        std::filesystem::remove(path + "~");
        answer_name(path);
        screen.type(r.answer);
        // Declining also returns 0: leaving the file alone on request is not a failure. With no
        // marks set, the article at index 0 is saved under the exact name, without a number.
        EXPECT_EQ(save_articles(0, fake_extract, "g"), 0);
        EXPECT_NE(take().find("File exists.Append? [y/n/o(verwrite)]:"), std::string::npos);
        EXPECT_EQ(read_file(path), r.expected);
        EXPECT_EQ(test::exists(path + "~"), r.backup);
        if (r.backup) {
            EXPECT_EQ(read_file(path + "~"), old);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replacement keeps the permissions";
        }
    }
}

TEST_F(article_output, save_code_0_keeps_the_article_byte_for_byte) {
    std::string odd = "Subject: odd\r\n\r\n" + k_body_jis + "\r\n";
    // The length is given because the constructor would otherwise stop at the NUL. The 15 bytes
    // are 6 before it, the NUL itself, and 8 after it.
    odd += std::string("a NUL \0 inside\n", 15);
    odd += std::string(5000, 'L') + "\n";
    odd += "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= stays encoded\n";
    odd += "no newline at the end";
    texts()[1] = odd;
    const std::string path = dir.file("raw");
    answer_name(path);
    EXPECT_EQ(save_articles(0, fake_extract, "g"), 0);
    EXPECT_EQ(read_file(path), odd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file is private";
}

TEST_F(article_output, saved_text_is_in_save_code) {
    struct row {
        kanji_code code;
        std::string expected;
    };
    const row rows[] = {
        {kanji_code::euc, japanese_article_in(k_subject_euc, k_body_euc)},
        {kanji_code::sjis, japanese_article_in(k_subject_sjis, k_body_sjis)},
        {kanji_code::jis, japanese_article_in(k_subject_jis, k_body_jis)},
    };
    texts()[1] = k_japanese_article;
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.code));
        g_settings.save_code = r.code;
        // A separate file for each code keeps the question about an existing file from coming up.
        const std::string path = dir.file("coded" + std::to_string(static_cast<int>(r.code)));
        answer_name(path);
        EXPECT_EQ(save_articles(0, fake_extract, "g"), 0);
        EXPECT_EQ(read_file(path), r.expected);
    }
}

TEST_F(article_output, unixfrom_mode_saves_messages_a_folder_reader_can_split) {
    g_settings.unixfrom_mode = true;
    // "From here on" in the body begins with "From " and must come out as ">From", or a reader
    // would take it for the start of a new message. The header "From:" has a colon there and stays
    // as it is.
    texts()[1] = "From: Taro <taro@example.jp>\nSubject: news\n\nFrom here on\nbody\n";
    // This article brings its own separator line, which is kept rather than doubled. Its missing
    // last newline has to be added, or the next separator would not start a line.
    texts()[2] = "From mail@example.com Mon Dec  7 10:00:00 2026\nFrom: mail@example.com\n\n"
                 "From the start\nno newline";
    texts()[3] = "Subject: nobody wrote it\n\nbody\n";
    const std::string path = dir.file("folder");
    for (int index = 0; index < 3; ++index) {
        answer_name(path);
        // The first save creates the folder, so only the second and third are asked about
        // appending.
        if (index > 0)
            screen.type("y");
        EXPECT_EQ(save_articles(index, fake_extract, "g"), 0);
    }
    const std::string text = read_file(path);
    // A pattern is needed because the dates made for the first and third separators vary from run
    // to run. regex_match must cover the whole text, so extra or missing blank lines fail too.
    const std::regex shape(
        "From taro@example\\.jp [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
        "From: Taro <taro@example\\.jp>\nSubject: news\n\n>From here on\nbody\n\n"
        "From mail@example\\.com Mon Dec  7 10:00:00 2026\nFrom: mail@example\\.com\n\n"
        ">From the start\nno newline\n\n"
        "From unknown [^\n]+\nSubject: nobody wrote it\n\nbody\n\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;

    // A file that is not a folder is not made one by appending to it.
    const std::string plain = dir.write("plain", "just text\n");
    answer_name(plain);
    screen.type("y");
    EXPECT_EQ(save_articles(0, fake_extract, "g"), 1);
    EXPECT_EQ(read_file(plain), "just text\n");
    EXPECT_NE(screen.output.find("Save article failed."), std::string::npos);
}

TEST_F(article_output, a_failed_article_does_not_stop_the_others) {
    // Article 1 stays in the list but has no text, so fake_extract returns 1 for it.
    texts().erase(1);
    toggle_multi_mark(-1, 0);
    toggle_multi_mark(-1, 1);
    answer_name(dir.file("x"));
    EXPECT_EQ(save_articles(0, fake_extract, "g"), 1);
    EXPECT_FALSE(test::exists(dir.file("x01")));
    // The failed article still uses up its number: article 2 is saved as x02, not x01.
    EXPECT_EQ(read_file(dir.file("x02")), simple(2));
    EXPECT_NE(screen.output.find("Save article failed."), std::string::npos);
    EXPECT_GE(screen.sleeps, 1);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(article_output, a_save_that_cannot_be_made_whole_leaves_the_target_as_it_was) {
    // The name is a directory; or the disk fills up while the article is appended (the old
    // file is 4000 bytes, the article about 60: room for half of it).
    const std::string directory = dir.file("d");
    std::filesystem::create_directory(directory);
    const std::string old(4000, 'o');
    const std::string file = dir.write("f", old);
    struct row {
        std::string path;
        const char* keys;
        rlim_t limit;
        const char* note;
    };
    // The old 4000 bytes and the 51 of article 1 make 4051, over the limit of 4030, so the append
    // breaks off partway. The temporary copy is far below the limit and can still be written.
    const row rows[] = {
        {directory, "o", RLIM_INFINITY, "a directory"},
        {file, "y", 4030, "an append cut short"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        answer_name(r.path);
        screen.type(r.keys);
        {
            // The limit applies to the whole process, so the inner block confines it to the save
            // and ends it before the checks.
            test::file_size_limit limit(r.limit);
            EXPECT_EQ(save_articles(0, fake_extract, "g"), 1);
        }
        const std::string shown = take();
        EXPECT_NE(shown.find("Save article failed."), std::string::npos);
        EXPECT_EQ(test::exists(r.path + "~"), false) << "no stray backup";
        EXPECT_EQ(test::exists(r.path + ".new~"), false);
        // Drops answers that were never asked for, which would otherwise be read by the prompts of
        // the next row.
        screen.keys.clear();
    }
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes; only the text
    // from offset 3990 on is shown.
    EXPECT_TRUE(read_file(file) == old) << "not a torn article at its end: "
                                        << read_file(file).substr(old.size() - 10);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(article_output, no_name_saves_nothing) {
    // Ctrl-U empties the offered name and RETURN accepts the empty line. That gives 1, unlike an
    // "n" to the append question.
    screen.type("\x15\r");
    EXPECT_EQ(save_articles(0, fake_extract, "g"), 1);
    EXPECT_EQ(screen.output.find("Saving."), std::string::npos);
}

TEST_F(article_output, a_pipe_gets_the_article_in_pipe_code) {
    texts()[1] = k_japanese_article;
    g_settings.pipe_code = kanji_code::euc;
    const std::string out = dir.file("piped");
    screen.type("  cat > '" + out + "'\r");
    EXPECT_EQ(pipe_articles(0, fake_extract), 0);
    // Reading the file right away works only if pipe_articles waits for the command to finish.
    EXPECT_EQ(read_file(out), japanese_article_in(k_subject_euc, k_body_euc));
    EXPECT_NE(screen.output.find("Input pipe command:|"), std::string::npos);
    EXPECT_NE(screen.output.find("Executing pipe command."), std::string::npos);
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(article_output, pipe_failures) {
    struct row {
        std::string command;
        const char* message;
        const char* note;
    };
    const row rows[] = {
        {"cat >/dev/null; exit 3", "Pipe command error.", "a non-zero exit status"},
        {"exec true", "Pipe command error.", "a command that reads nothing: the write fails"},
        {" \t", nullptr, "no command: nothing runs"},
    };
    // Over a megabyte is more than a pipe normally buffers, so the write to a command that reads
    // nothing can't succeed unnoticed. In the first row cat drains it all, which leaves the exit
    // status as the only failure.
    texts()[1] = simple(1) + std::string(1 << 20, 'x') + "\n";
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        screen.type(r.command + "\r");
        EXPECT_EQ(pipe_articles(0, fake_extract), 1);
        const std::string shown = take();
        if (r.message) {
            EXPECT_NE(shown.find(r.message), std::string::npos);
        } else {
            EXPECT_EQ(shown.find("Executing"), std::string::npos);
        }
    }
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(article_output, printing_asks_first_and_uses_lpr_code) {
    texts()[1] = k_japanese_article;
    const std::string out = dir.file("printed");
    // Appending lets both articles end up in one file even if the command is started anew for
    // each; with a single > the second would wipe out the first.
    g_settings.lpr_command = "cat >> '" + out + "'";
    g_settings.lpr_code = kanji_code::sjis;
    toggle_multi_mark(-1, 0);
    toggle_multi_mark(-1, 1);
    // One "y" answers for both marked articles.
    screen.type("y");
    EXPECT_EQ(print_articles(0, fake_extract), 0);
    EXPECT_EQ(read_file(out), japanese_article_in(k_subject_sjis, k_body_sjis) + simple(2));
    EXPECT_NE(screen.output.find("Print article? [y/n]:"), std::string::npos);
    // Only the marked articles count: 10 lines done out of 10 + 20.
    EXPECT_NE(screen.output.find("[2/2]-(10/30) Printing."), std::string::npos);

    screen.type("n");
    // Refusing to print returns 1, whereas refusing to append to a file returns 0. The output file
    // must not have grown.
    EXPECT_EQ(print_articles(0, fake_extract), 1);
    EXPECT_EQ(read_file(out), japanese_article_in(k_subject_sjis, k_body_sjis) + simple(2));

    g_settings.lpr_command.clear();
    screen.type("y");
    EXPECT_EQ(print_articles(0, fake_extract), 1);
    EXPECT_NE(screen.output.find("Can't execute print out command."), std::string::npos);
}

}  // namespace
}  // namespace qavel
