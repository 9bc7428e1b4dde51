// Tests of the signature choice: the names tried, in their order, and the question.
#include "compose/signature.h"

#include "compose_test_support.h"

namespace qavel {
namespace {

// Checks which signature file the selectors open for given newsgroups, distribution or mail
// folder. Each test creates a few signature files whose only line is their own name, calls a
// selector and compares that line, read back by chosen(), with the expected name. A null handle
// reads as "none", so a declined question can be told from an opened file.
class signature : public test::compose_test {
  protected:
    // Which file was chosen: its first line, or "none".
    static std::string chosen(const file_ptr& f) {
        if (!f)
            return "none";
        char line[64] = {};
        // An open file with no line gives "empty", kept apart from the null handle's "none".
        if (!std::fgets(line, sizeof line, f.get()))
            return "empty";
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    void files(std::initializer_list<const char*> names) {
        for (const char* name : names)
            home.write(name, std::string(name) + "\n");
    }
};

// Shared by both tables: the mail rows put the folder in newsgroups and leave distribution empty,
// as that loop never reads it.
struct signature_row {
    const char* note;
    const char* newsgroups;
    const char* distribution;
    const char* expected;
};

TEST_F(signature, news_signature_by_group_then_distribution_then_the_base) {
    files({".signature", ".signature+fj.comp", ".signature-japan"});
    // In the first row fj.comp.misc has no file of its own, so it is cut to fj.comp, which has
    // one.
    const signature_row rows[] = {
        {"a group cut at its dots down to a match", "fj.comp.misc,fj.test", "world",
         ".signature+fj.comp"},
        {"only the first group counts", "alt.test,fj.comp.misc", "japan", ".signature-japan"},
        {"no group or distribution file: the base", "alt.test", "world", ".signature"},
        {"a name that would leave dot_dir is not tried", "../fj.comp", "", ".signature"},
    };
    for (const signature_row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(chosen(select_news_signature(r.newsgroups, r.distribution)), r.expected);
    }
}

TEST_F(signature, mail_signature_by_folder_key_then_mail_then_the_base) {
    files({".signature", ".signature=mail", ".signature=work.project"});
    // Slashes become dots: work.project.2026 has no file, so work.project is tried next and
    // matches.
    const signature_row rows[] = {
        {"a folder with slashes, from the longest name down", "work/project/2026", "",
         ".signature=work.project"},
        {"no key file: =mail", "private", "", ".signature=mail"},
        {"no key at all: =mail", "", "", ".signature=mail"},
    };
    for (const signature_row& r : rows) {
        SCOPED_TRACE(r.note);
        EXPECT_EQ(chosen(select_mail_signature(r.newsgroups)), r.expected);
    }
}

TEST_F(signature, without_auto_sig_mode_the_user_is_asked) {
    files({".signature=mail"});
    g_settings.auto_sig_mode = false;
    // The answer is queued before the call, which reads it when it asks.
    type("n");
    EXPECT_EQ(chosen(select_mail_signature("inbox")), "none");
    EXPECT_TRUE(has_message_starting("M:Add signature=mail file.Are you sure?")) << all_messages();
    type("y");
    EXPECT_EQ(chosen(select_mail_signature("inbox")), ".signature=mail");
}

}  // namespace
}  // namespace qavel
