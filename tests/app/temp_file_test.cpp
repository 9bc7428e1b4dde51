// Temporary files and private files.
#include "app/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/private_file.h"
#include "app/settings.h"
#include "app_test_support.h"

namespace qavel {
namespace {

using test::exists;
using test::read_file;

// Exercises the table that records temporary files, and the append-only opening of private files.
// Each fixture test starts with default settings, an empty table and a scratch directory of its
// own as g_settings.tmp_dir. The usual path is make_temp_name for a path, temp_file_create to open
// and record it, then temp_file_remove to delete both file and record. Settings and table are
// globals shared by the whole test program, so a test that skips the reset would see the records
// of the one before. The last test covers private_file_append, which needs neither table nor
// fixture.
class temp_file : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        temp_file_table_reset();
        g_settings.tmp_dir = dir.path();
    }
    // Runs while dir still exists, since fixture members are destroyed after TearDown. The table
    // then holds no paths into a directory that is about to go.
    void TearDown() override { temp_file_table_reset(); }
    test::scratch_dir dir;
};

// Uses lstat so that a symlink would report its own mode and not its target's. The mask drops the
// file type and keeps the permission, set-id and sticky bits. The path must exist.
mode_t mode_of(const std::string& path) {
    struct stat st;
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The directory, the tag and the process number, then a part nobody can predict: new on
// every call, so that a file planted under the name the process number gives (which another
// user of /tmp can do) stops nothing.
TEST_F(temp_file, names_hold_the_directory_tag_process_number_and_a_random_part) {
    const std::string pid = std::to_string(::getpid());
    auto random_part_of = [&](const std::string& name, const std::string& stem) {
        EXPECT_EQ(name.compare(0, stem.size(), stem), 0) << name;
        // EXPECT_EQ does not stop the test, so a name shorter than the stem still gets here. The
        // min keeps substr from throwing out_of_range on it.
        const std::string rest = name.substr(std::min(stem.size(), name.size()));
        EXPECT_EQ(rest.size(), 8u) << name;
        EXPECT_EQ(rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789"),
                  std::string::npos)
            << name;
        return rest;
    };
    // The set drops duplicates, so 50 entries after 50 calls means that no two random parts were
    // equal.
    std::set<std::string> parts;
    for (int i = 0; i < 50; ++i)
        parts.insert(random_part_of(make_temp_name("NR"), dir.path() + "/qavel_NR." + pid + "."));
    EXPECT_EQ(parts.size(), 50u);
    // A directory setting that ends in a slash must not get a second one in the name. Only the
    // name is checked here; no file is created under this path.
    g_settings.tmp_dir = "/home/u/";
    random_part_of(make_temp_name("H"), "/home/u/qavel_H." + pid + ".");

    // The names of the old scheme, planted: creating under a name given out still works.
    g_settings.tmp_dir = dir.path();
    std::string victim = dir.write("victim", "precious");
    for (const char* tag : {"NC", "NV", "H"}) {
        // The link has the stem alone, without a random part, so it can't be the path that
        // make_temp_name returns below.
        ASSERT_EQ(
            ::symlink(victim.c_str(), dir.file(std::string("qavel_") + tag + "." + pid).c_str()),
            0);
        std::string name = make_temp_name(tag);
        file_ptr f = temp_file_create(name);
        EXPECT_TRUE(f) << name;
        EXPECT_TRUE(temp_file_recorded(name));
    }
    EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(temp_file, create_makes_a_private_recorded_file_and_remove_deletes_it) {
    test::captured_messages messages;
    std::string path = make_temp_name("AS");
    {
        // The inner block ends the life of f, which closes the stream. Without that the text could
        // still sit in the stdio buffer when read_file looks at the file.
        file_ptr f = temp_file_create(path, "w+");
        ASSERT_TRUE(f);
        std::fputs("text", f.get());
    }
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), "text");
    EXPECT_TRUE(temp_file_recorded(path));
    temp_file_remove(path);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(temp_file_recorded(path));
    // Removing a recorded path is silent; the message about an unexpected unlink is for paths the
    // table does not hold.
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(temp_file, mode_is_0600_whatever_the_umask) {
    // With a umask of 0 the system takes no bits away, so the mode seen is the one the creation
    // asked for. The umask belongs to the whole process: the next check is an EXPECT because a
    // failed ASSERT would return before the old value is put back.
    mode_t old = ::umask(0);
    std::string path = make_temp_name("NT");
    EXPECT_TRUE(temp_file_create(path));
    ::umask(old);
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(temp_file, a_file_beyond_the_table_is_created_unrecorded_with_a_program_error) {
    test::captured_messages messages;
    std::vector<std::string> names;
    // Takes every slot. The returned stream is closed at once, yet the slot stays taken: the table
    // counts recorded paths, not open streams. The i % 10 keeps the tag at two characters.
    for (int i = 0; i < k_temp_file_slots; ++i) {
        names.push_back(make_temp_name("A" + std::to_string(i % 10)));
        ASSERT_TRUE(temp_file_create(names.back()));
    }
    EXPECT_TRUE(messages.all().empty());
    std::string sixth = make_temp_name("AX");
    file_ptr f = temp_file_create(sixth);
    ASSERT_TRUE(f);
    // The text is compared whole, and no blank follows the first full stop.
    EXPECT_TRUE(messages.has("Program error.too many open files \"" + sixth + "\"."));
    EXPECT_EQ(std::fputs("usable", f.get()) >= 0, true);
    f.reset();
    EXPECT_FALSE(temp_file_recorded(sixth));
    // The clean-up of the termination path removes those it knows and not the one beyond.
    temp_file_remove_all();
    for (const std::string& name : names)
        EXPECT_FALSE(exists(name));
    EXPECT_TRUE(exists(sixth));
}

TEST_F(temp_file, forget_and_remove_report_unrecorded_paths) {
    test::captured_messages messages;
    std::string kept = make_temp_name("UC");
    ASSERT_TRUE(temp_file_create(kept));
    // Forgetting drops the record and leaves the file on disk. The second call finds no record, so
    // it returns 1 and reports the path.
    EXPECT_EQ(temp_file_forget(kept), 0);
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(temp_file_forget(kept), 1);
    EXPECT_TRUE(messages.has("Program error.unexpected close file \"" + kept + "\"."));

    // A path never made through the table: reported, and deleted all the same.
    std::string stray = dir.write("stray", "x");
    temp_file_remove(stray);
    EXPECT_TRUE(messages.has("Program error.unexpected unlink file \"" + stray + "\"."));
    EXPECT_FALSE(exists(stray));
}

TEST_F(temp_file, a_stale_file_of_ours_is_replaced) {
    // Left by an earlier run that had the same process number.
    std::string path = make_temp_name("NR");
    // dir.write takes a name relative to the directory, so the directory and its slash are cut
    // off: with "/tmp/x" the cut is at 7, where "qavel_" begins. Mode 0644 is chosen to differ
    // from 0600, so that the last check shows the old mode did not survive.
    dir.write(path.substr(dir.path().size() + 1), "old contents", 0644);
    file_ptr f = temp_file_create(path);
    ASSERT_TRUE(f);
    f.reset();
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(temp_file, a_planted_symlink_is_never_followed) {
    std::string target = dir.write("victim", "precious");
    std::string path = make_temp_name("NR");
    // The link stands at the very path handed to temp_file_create, unlike the planted names above,
    // which share only the stem. A stale regular file there is replaced, but a link makes the
    // creation fail.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_FALSE(temp_file_create(path));
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(temp_file_recorded(path));
    // A dangling one must not create its target either.
    std::string dangling = make_temp_name("NT");
    std::string nowhere = dir.file("created-through-link");
    ASSERT_EQ(::symlink(nowhere.c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(temp_file_create(dangling));
    EXPECT_FALSE(exists(nowhere));
}

TEST_F(temp_file, a_directory_at_the_name_is_left_alone) {
    std::string path = make_temp_name("SD");
    // The directory is empty, so even a plain rmdir would succeed on it; the stat below shows that
    // clearing the name did not go that far.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(temp_file_create(path));
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(temp_file, append_goes_on_with_a_file_the_table_holds) {
    std::string path = make_temp_name("SS");
    {
        file_ptr f = temp_file_create(path, "w");
        std::fputs("one\n", f.get());
    }
    {
        // Mode "a" on a path already recorded keeps what is there. The stale file test shows the
        // other case: an unrecorded path in the default mode starts empty.
        file_ptr f = temp_file_create(path, "a");
        ASSERT_TRUE(f);
        std::fputs("two\n", f.get());
    }
    EXPECT_EQ(read_file(path), "one\ntwo\n");
    // One removal is enough although the path went through temp_file_create twice.
    temp_file_remove(path);
    EXPECT_FALSE(exists(path));
}

TEST_F(temp_file, a_name_too_long_for_the_table_is_refused) {
    std::string path = dir.path() + "/" + std::string(k_temp_path_max, 'n');
    EXPECT_FALSE(temp_file_create(path));
}

TEST(private_file, append_creates_0600_and_refuses_symlinks) {
    test::scratch_dir dir;
    std::string path = dir.file("dead.letter");
    {
        file_ptr f = private_file_append(path);
        ASSERT_TRUE(f);
        std::fputs("one\n", f.get());
    }
    {
        // The file exists by now, so this call must open it at its end and not refuse or empty it.
        file_ptr f = private_file_append(path);
        ASSERT_TRUE(f);
        std::fputs("two\n", f.get());
    }
    EXPECT_EQ(read_file(path), "one\ntwo\n");
    EXPECT_EQ(mode_of(path), 0600u);
    std::string target = dir.write("victim", "precious");
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(private_file_append(link));
    EXPECT_EQ(read_file(target), "precious");
}

}  // namespace
}  // namespace qavel
