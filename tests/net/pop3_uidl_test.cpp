// The id file of leave-on-server: UIDL lines, accounts side by side, and a file that stays
// private and never follows a planted symlink.
#include "net/pop3_uidl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net_test_support.h"

namespace qavel {
namespace {

// Refused rows carry 0 and "" only as fillers: number and uid are compared just for accepted rows,
// so what a refused line leaves in them is not tested.
TEST(pop3_uidl_line, takes_number_and_id_and_refuses_the_rest) {
    struct row {
        const char* line;
        bool ok;
        int number;
        const char* uid;
    };
    // POP3 allows an id of 1 to 70 characters, so 70 must pass and 71 must fail.
    const std::string longest(70, 'u');
    // A named string, because its row keeps only the c_str() pointer and the loop reads it later.
    const std::string too_long = "1 " + std::string(71, 'u');
    const row rows[] = {
        {"1 whqtswO00WBw418f9t5JxYwZ", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"12  000000017fa3b2c1 ", true, 12, "000000017fa3b2c1"},
        {"3 .starts-with-a-dot", true, 3, ".starts-with-a-dot"},
        {"0 zero", false, 0, ""},
        {"x 1", false, 0, ""},
        {"5", false, 0, ""},
        {"5 ", false, 0, ""},
        {"5 two words", false, 0, ""},
        {"5 \x1b[2J", false, 0, ""},
        {too_long.c_str(), false, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        int number = 0;
        std::string uid;
        EXPECT_EQ(pop3_uidl_line(r.line, number, uid), r.ok);
        if (r.ok) {
            EXPECT_EQ(number, r.number);
            EXPECT_EQ(uid, r.uid);
        }
    }
    int number = 0;
    std::string uid;
    EXPECT_TRUE(pop3_uidl_line("9 " + longest, number, uid));
}

TEST(pop3_uids, accounts_are_kept_apart_and_the_file_stays_private) {
    test::temp_dir dir;
    const std::string file = dir.path() + "/.qavel_uidl";
    // No file exists yet, which must read as an empty set.
    EXPECT_TRUE(pop3_uids_load(file, "a@pop").empty());
    ASSERT_TRUE(pop3_uids_save(file, "a@pop", {"id1", "id2"}));
    ASSERT_TRUE(pop3_uids_save(file, "b@pop", {"id1"}));
    // A save replaces its own account's set and does not add to it: id1 goes from a@pop, while
    // b@pop keeps its own id1.
    ASSERT_TRUE(pop3_uids_save(file, "a@pop", {"id2", "id3"}));
    EXPECT_EQ(pop3_uids_load(file, "a@pop"), (std::set<std::string>{"id2", "id3"}));
    EXPECT_EQ(pop3_uids_load(file, "b@pop"), (std::set<std::string>{"id1"}));
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::access((file + ".new").c_str(), F_OK), 0);

    // Broken lines are skipped, the good ones kept.
    dir.write(".qavel_uidl", "a@pop\tgood\nno tab here\n\tnoaccount\na@pop\tbad id\n");
    EXPECT_EQ(pop3_uids_load(file, "a@pop"), (std::set<std::string>{"good"}));

    // A planted symlink is neither read through nor written through.
    const std::string target = dir.write("elsewhere", "a@pop\tplanted\n");
    // symlink() fails with EEXIST while the name is taken, so the file goes first.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    // The target has a well-formed line for this same account, so following the link would give
    // "planted" here.
    EXPECT_TRUE(pop3_uids_load(file, "a@pop").empty());
    ASSERT_TRUE(pop3_uids_save(file, "a@pop", {"mine"}));
    EXPECT_EQ(test::read_file(target), "a@pop\tplanted\n");
    // lstat looks at the name itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(pop3_uids_load(file, "a@pop"), (std::set<std::string>{"mine"}));
}

}  // namespace
}  // namespace qavel
