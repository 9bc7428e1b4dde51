// The jnames data base: files in Shift-JIS as users keep them, EUC values worked out with
// Python's codecs.
#include "compose/jnames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "screen/address.h"
#include "screen/message.h"

namespace qavel {
namespace {

// Python: "ニュース".encode("shift_jis") and .encode("euc_jp"), and so on.
const std::string k_news_sjis = "\x83\x6a\x83\x85\x81\x5b\x83\x58";
const std::string k_news_euc = "\xa5\xcb\xa5\xe5\xa1\xbc\xa5\xb9";
const std::string k_computer_sjis = "\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5b\x83\x5e";
const std::string k_computer_euc = "\xa5\xb3\xa5\xf3\xa5\xd4\xa5\xe5\xa1\xbc\xa5\xbf";
const std::string k_nihon_euc = "\xc6\xfc\xcb\xdc";            // 日本
const std::string k_nihongo_news_sjis = "\x93\xfa\x96\x7b\x8c\xea" + k_news_sjis;
const std::string k_yamada_sjis = "\x8e\x52\x93\x63";           // 山田
const std::string k_yamada_euc = "\xbb\xb3\xc5\xc4";

class jnames_test : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        message_set_sink([](message_kind, std::string_view text) {
            messages().push_back(std::string(text));
        });
        messages().clear();
        char pattern[] = "/tmp/qavel-jnames-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        g_app.home_dir = dir_;
        g_settings.japanese_mode = true;
        (void)jnames_close();
    }
    void TearDown() override {
        (void)jnames_close();
        message_set_sink(nullptr);
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return path;
    }
    static std::string value(std::string_view domain, std::string_view key) {
        const std::string* v = jnames_lookup(domain, key);
        return v ? *v : std::string("(none)");
    }
    std::string dir_;
};

TEST_F(jnames_test, reads_domains_keys_values_and_includes) {
    write("more", "ucbmailfoldername.inbox \"" + k_computer_sjis + "\"\n");
    const std::string path = write(
        "jnames",
        "\"fj\" \"before any domain\"\n"
        "# a comment\n"
        "newsgroupname.fj \"" + k_news_sjis + "\"\n"
        "  \"fj.comp\"\t'" + k_computer_sjis + "'\n"
        "fj.rec unquoted.value\n"
        "fj.rec \"second of the same key\"\n"
        "empty \"\"\n"
        "#Include \"more\"\n"
        "familyname.\"taro@example.jp\" " + k_yamada_sjis + "\n");
    ASSERT_EQ(jnames_open("", path), 0);
    EXPECT_TRUE(jnames_is_open());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(value("newsgroupname", "fj"), k_news_euc);
    EXPECT_EQ(value("newsgroupname", "fj.comp"), k_computer_euc);
    // An unquoted key or value stops at a dot; the first of two entries is the one found.
    // A domain named once stays for the lines after it.
    EXPECT_EQ(value("fj", "rec"), "unquoted");
    EXPECT_EQ(value("fj", "empty"), "(none)");
    EXPECT_EQ(value("newsgroupname", "FJ"), "(none)");
    EXPECT_EQ(value("ucbmailfoldername", "inbox"), k_computer_euc);
    EXPECT_EQ(value("familyname", "taro@example.jp"), k_yamada_euc);

    // The family name of a sender through the address helpers, with the own domain tried.
    g_app.domain_name = "example.jp";
    std::string name;
    EXPECT_EQ(family_name(name, "taro"), 1);
    EXPECT_EQ(name, k_yamada_euc);
    EXPECT_EQ(jnames_open("", path), -1);
    EXPECT_EQ(messages().back(), "JNAMES data base already used.");
}

TEST_F(jnames_test, display_names_are_cut_at_character_boundaries) {
    const std::string path = write("jnames", "newsgroupname.fj \"" + k_nihongo_news_sjis + "\"\n");
    ASSERT_EQ(jnames_open(path, ""), 0);
    struct row {
        const char* note;
        bool japanese;
        const char* name;
        int width;
        std::string expected;
    };
    const row rows[] = {
        {"translation cut before a straddling character", true, "fj", 5, k_nihon_euc},
        {"no translation: the name cut", true, "fj.comp.lang", 5, "fj.co"},
        {"English mode shows the name", false, "fj", 10, "fj"},
        // Folder names are file names: any code, any byte. What comes back is drawn as it
        // is, so it holds no control byte and takes no more columns than it was given.
        {"control bytes in caret form, two columns each", false, "cr\rFAKE\x01", 7, "cr^MFAK"},
        {"a stray C1 byte as its hex form, four columns", false, "c1\x9b" "2J", 7, "c1\\x9B2"},
        {"a UTF-8 name in EUC", false, "\xe6\x97\xa5\xe6\x9c\xac.box", 8,
         "\xc6\xfc\xcb\xdc.box"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        g_settings.japanese_mode = r.japanese;
        std::string name = r.name;
        jnames_display_name(k_jnames_group_domain, name, r.width);
        EXPECT_EQ(name, r.expected);
    }
}

TEST_F(jnames_test, missing_files_say_nothing_and_faulty_ones_fail) {
    // Nothing there: no data base, and nothing to warn about.
    EXPECT_EQ(jnames_open(dir_ + "/none", dir_ + "/nothing"), -1);
    EXPECT_FALSE(jnames_is_open());
    EXPECT_FALSE(jnames_open_failed_on_a_file());
    EXPECT_TRUE(messages().empty());

    // A domain name of 32 bytes ends the load; what came before stays when another file
    // loads.
    const std::string faulty = write("faulty", "newsgroupname.a b\n" + std::string(32, 'd') +
                                                   ".key value\nnewsgroupname.c d\n");
    const std::string good = write("good", "familyname.x y\n");
    EXPECT_EQ(jnames_open(faulty, good), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Too long jnames domain name."});
    EXPECT_EQ(value("newsgroupname", "a"), "b");
    EXPECT_EQ(value("newsgroupname", "c"), "(none)");
    EXPECT_EQ(value("familyname", "x"), "y");
    (void)jnames_close();
    EXPECT_EQ(value("familyname", "x"), "(none)");

    // A file that is there but cannot be read, alone: worth the start-up warning.
    ::mkdir((dir_ + "/a-directory").c_str(), 0700);
    EXPECT_EQ(jnames_open(dir_ + "/a-directory", ""), -1);
    EXPECT_TRUE(jnames_open_failed_on_a_file());

    // A file that includes itself ends with an error instead of never.
    (void)jnames_close();
    messages().clear();
    const std::string loop = write("loop", "newsgroupname.a b\n#include \"loop\"\n");
    EXPECT_EQ(jnames_open(loop, ""), -1);
    ASSERT_FALSE(messages().empty());
    EXPECT_NE(messages().back().find("Too deeply nested jnames include"), std::string::npos);
}

}  // namespace
}  // namespace qavel
