// Mail aliases of .mailrc: expansion tables worked out by hand.
#include "compose/mail_alias.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/startup_hooks.h"
#include "compose/address_header.h"
#include "net/address_list.h"

namespace qavel {
namespace {

// The recipient element as the header writer hands it over: its bare address and its text.
bool expand_element(const std::string& mailrc, const std::string& element, std::string& out) {
    address_element e;
    (void)address_list_element(element, 0, e);
    return alias_expand(alias_parse(mailrc), out, e.address, e.text);
}

std::string chain(int aliases) {
    std::string mailrc;
    for (int i = 1; i < aliases; ++i)
        mailrc += "alias a" + std::to_string(i) + " a" + std::to_string(i + 1) + "\n";
    mailrc += "alias a" + std::to_string(aliases) + " end@example.jp\n";
    return mailrc;
}

TEST(mail_alias, expands_by_table) {
    struct row {
        const char* note;
        std::string mailrc;
        std::string element;
        std::string expected;
    };
    const row rows[] = {
        // Recursion: an alias may name other aliases; plain items stay as written.
        {"nested alias", "alias team taro hanako\nalias taro taro@example.jp\n", "team",
         "taro@example.jp, hanako"},
        {"group keyword, commas and tabs", "group\tstaff a@example.jp,b@example.jp\tc@example.jp\n",
         "staff", "a@example.jp, b@example.jp, c@example.jp"},
        {"keyword in capitals", "ALIAS boss boss@example.jp\n", "boss", "boss@example.jp"},
        // Names ignore case and must be whole.
        {"name ignores case", "alias Team t@example.jp\n", "TEAM", "t@example.jp"},
        {"longer name is another", "alias teamx t@example.jp\n", "team", "team"},
        {"name needs a value", "alias team\n", "team", "team"},
        // Not an alias: the element as the user typed it, display name and all.
        {"no alias keeps the text", "alias taro taro@example.jp\n",
         "Hanako Sato <hanako@example.jp>", "Hanako Sato <hanako@example.jp>"},
        // Quotes make one item of text with blanks.
        {"quoted item", "alias me \"Taro Yamada <taro@example.jp>\"\n", "me",
         "Taro Yamada <taro@example.jp>"},
        {"single quotes, unclosed", "alias me 'Taro Yamada <taro@example.jp>\n", "me",
         "Taro Yamada <taro@example.jp>"},
        // A comma in a display name would split the address when the header is read again.
        {"comma in a display name", "alias yt \"Yamada, Taro <taro@example.jp>\"\n", "yt",
         "\"Yamada, Taro\" <taro@example.jp>"},
        // A backslash ends the line's part; the value goes on on the next line.
        {"continuation", "alias list a@example.jp \\ not read\n   b@example.jp\nalias x y\n",
         "list", "a@example.jp, b@example.jp"},
        // The first definition wins; other lines are not definitions.
        {"first definition wins", "alias a one@example.jp\nalias a two@example.jp\n", "a",
         "one@example.jp"},
        {"other lines ignored", "set ask\n# alias a no@example.jp\naliasa b\n  alias a yes@x\n",
         "a", "yes@x"},
        {"fourteen aliases deep", chain(14), "a1", "end@example.jp"},
        // A .mailrc as mailx users keep it: settings, header lists and comments around the
        // aliases, CR LF line ends from another system.
        {"mailx settings and header lists",
         "set ask askcc append dot\nset folder=Mail record=+outbox\nignore Received Message-Id\n"
         "retain From To Subject\nunalias old\n# alias team wrong@example.jp\n"
         "alias team taro 'Hanako Sato <hanako@example.jp>'\nset prompt=\"alias team x \"\n"
         "alias taro \"Taro Yamada <taro@example.jp>\"\n",
         "team", "Taro Yamada <taro@example.jp>, Hanako Sato <hanako@example.jp>"},
        {"CR LF line ends",
         "alias team taro \"Hanako Sato <hanako@example.jp>\"\r\n"
         "alias taro taro@example.jp\r\n",
         "team", "taro@example.jp, Hanako Sato <hanako@example.jp>"},
        {"CR LF line ends, continued", "alias list a@example.jp \\\r\n b@example.jp\r\n",
         "list", "a@example.jp, b@example.jp"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        std::string out;
        EXPECT_TRUE(expand_element(r.mailrc, r.element, out));
        EXPECT_EQ(out, r.expected);
    }
}

TEST(mail_alias, fails_on_loops_depth_and_size) {
    std::string many = "alias big";
    for (int i = 0; i < 300; ++i)
        many += " user" + std::to_string(i) + "@example.jp";
    const std::string rows[] = {
        "alias loop loop\n",
        "alias a b\nalias b a\n",
        chain(15),
        many + "\n",
    };
    const char* elements[] = {"loop", "a", "a1", "big"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(elements[i]);
        std::string out;
        EXPECT_FALSE(expand_element(rows[i], elements[i], out));
    }
}

// The header writer with the program's own expander and a .mailrc in the home directory:
// aliases expanded in place among plain addresses, the line folded before column 75.
TEST(mail_alias, recipient_header_from_mailrc) {
    settings_reset();
    app_state_reset();
    startup_register_hooks();
    char dir[] = "/tmp/qavel-mailrc-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    g_app.home_dir = dir;
    const std::string mailrc = std::string(dir) + "/.mailrc";
    std::FILE* f = std::fopen(mailrc.c_str(), "w");
    std::fputs("alias team taro hanako@example.jp\n"
               "alias taro \"Taro Yamada <taro@example.jp>\"\n"
               "group list one@example.jp two@example.jp three@example.jp\n"
               "alias loop loop\n", f);
    std::fclose(f);

    std::string out;
    EXPECT_EQ(write_address_header(out, "To:", "boss@example.jp, team, list"), 0);
    // Columns after each address: boss 19, Taro 50, hanako 69; one@example.jp (15) would
    // reach 84, so it goes on a new line after a tab (column 8).
    EXPECT_EQ(out,
              "To: boss@example.jp, Taro Yamada <taro@example.jp>, hanako@example.jp,\n"
              "\tone@example.jp, two@example.jp, three@example.jp\n");

    out.clear();
    EXPECT_EQ(write_address_header(out, "Cc:", "boss@example.jp, loop"), 1);

    // With mh_alias_mode the names go out as written.
    g_settings.mh_alias_mode = true;
    out.clear();
    EXPECT_EQ(write_address_header(out, "To:", "team"), 0);
    EXPECT_EQ(out, "To: team\n");

    std::remove(mailrc.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace qavel
