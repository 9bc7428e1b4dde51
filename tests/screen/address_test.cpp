// Tests of the name part of addresses, family names and the user's own addresses.
#include "screen/address.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "screen/terminal.h"

namespace qavel {
namespace {

// Checks how a display name is taken from an address, how a family name is looked up and which
// addresses count as the user's own. The last two depend on global settings and application state,
// so their tests reset both before and after. Name lookups go to a small table through a
// replaceable function, and warnings are gathered from the terminal, into this string, and from
// the error stream.
std::string g_screen_bytes;

// Warnings reach the user through the terminal or, before it is taken over, the error
// stream; the test looks at both.
class warning_capture {
  public:
    // The capture must be closed by finish() before another is built: gtest allows one stderr
    // capture at a time, and no destructor here ends it.
    warning_capture() {
        g_screen_bytes.clear();
        terminal_set_sink([](std::string_view bytes) { g_screen_bytes += bytes; });
        testing::internal::CaptureStderr();
    }
    std::string finish() {
        std::string text = testing::internal::GetCapturedStderr();
        // Taking the sink away keeps later output from landing in the shared string.
        terminal_set_sink(nullptr);
        return text + g_screen_bytes;
    }
};

TEST(address, comment_name_takes_the_human_part) {
    struct row {
        const char* note;
        const char* address;
        const char* name;
        // Checked both ways: a row with false fails if the warning does appear. An unclosed quote
        // yields no name and no warning, while an unclosed parenthesis yields the text so far and
        // a warning.
        bool warns;
    };
    // clang-format off
    const row rows[] = {
        {"name before angle brackets", "Taro Yamada <taro@example.jp>", "Taro Yamada", false},
        {"trailing blanks and tabs dropped", "Taro \t <taro@example.jp>", "Taro", false},
        {"comment after the address", "taro@example.jp (Taro Yamada)", "Taro Yamada", false},
        {"nested comment kept whole", "t@x (Taro (boss) Yamada) (b)", "Taro (boss) Yamada", false},
        {"bare address has no name", "taro@example.jp", "", false},
        {"angle brackets only", "<taro@example.jp>", "", false},
        {"quoted comma does not end the scan", "\"Yamada, Taro\" <t@x>", "\"Yamada, Taro\"", false},
        {"quoted parenthesis is no comment", "\"a (b\" <t@x>", "\"a (b\"", false},
        {"comma ends the element", "t@x, Hanako <h@x>", "", false},
        {"newline ends the element", "t@x\n (Late)", "", false},
        {"unclosed quote gives nothing", "\"Taro <t@x>", "", false},
        {"empty", "", "", false},
        // faults in the address
        {"unclosed comment", "t@x (Taro Yam", "Taro Yam", true},
        {"unclosed nested comment", "t@x (a (b)", "a (b)", true},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        warning_capture capture;
        // Parentheses are matched by depth: in "(a (b)" the one closing mark ends only the inner
        // pair, so the outer comment runs to the end of the text and gives "a (b)".
        EXPECT_EQ(address_comment_name(r.address), r.name);
        std::string shown = capture.finish();
        EXPECT_EQ(shown.find("Unexpected bracket found in mail address.") != std::string::npos,
                  r.warns);
    }
}

std::map<std::string, std::string> g_family;

bool fake_lookup(std::string_view domain, std::string_view key, std::string& value) {
    // Answers for this one domain only, so a lookup under another name fails the test.
    if (domain != "familyname") {
        return false;
    }
    // This map can't be searched by string_view, so the key is copied into a string.
    auto it = g_family.find(std::string(key));
    if (it == g_family.end()) {
        return false;
    }
    value = it->second;
    return true;
}

TEST(address, family_name_tries_the_own_domain_forms) {
    settings_reset();
    app_state_reset();
    g_app.domain_name = "example.jp";
    g_settings.japanese_mode = true;
    // One key carries the domain and the other doesn't, so each form that is tried has an entry
    // only it can hit.
    g_family = {{"yamada@example.jp", "YAMADA"}, {"suzuki", "SUZUKI"}};
    address_set_jnames_lookup(fake_lookup);
    struct row {
        const char* address;
        int found;
        const char* out;
    } rows[] = {
        {"yamada@example.jp", 1, "YAMADA"},          {"yamada", 1, "YAMADA"},  // own domain added
        {"yamada@mail.Example.JP", 1, "YAMADA"},  // sub-domain replaced by the own domain
        {"suzuki@mail.example.jp", 1, "SUZUKI"},  // then the local part alone
        {"suzuki@other.org", 0, "suzuki@other.org"}, {"nobody", 0, "nobody"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        std::string out;
        EXPECT_EQ(family_name(out, r.address), r.found);
        EXPECT_EQ(out, r.out);
    }
    std::string out;
    // The table still holds this address; the mode alone turns the lookup off.
    g_settings.japanese_mode = false;
    EXPECT_EQ(family_name(out, "yamada@example.jp"), 0);
    EXPECT_EQ(out, "yamada@example.jp");
    g_settings.japanese_mode = true;
    // Without a lookup function the address comes back unchanged. This also leaves the fake
    // unregistered for later tests.
    address_set_jnames_lookup(nullptr);
    EXPECT_EQ(family_name(out, "yamada@example.jp"), 0);
    EXPECT_EQ(out, "yamada@example.jp");
    settings_reset();
    app_state_reset();
}

TEST(address, is_my_address_compares_exactly) {
    settings_reset();
    app_state_reset();
    g_app.user_name = "taro";
    g_app.domain_name = "example.jp";
    // The list mixes both ways of writing an address with a name, and the bare address has to be
    // taken out of each.
    g_settings.second_adrs = "Taro <taro@home.example>, t@x.y (work)";
    EXPECT_EQ(is_my_address("taro@example.jp"), 1);
    EXPECT_EQ(is_my_address("taro@home.example"), 1);
    EXPECT_EQ(is_my_address("t@x.y"), 1);
    // Case counts here, unlike in the domain comparison for family names.
    EXPECT_EQ(is_my_address("Taro@example.jp"), 0);
    // A bare user name isn't completed with the own domain, as family_name does.
    EXPECT_EQ(is_my_address("taro"), 0);
    EXPECT_EQ(is_my_address(""), 0);
    settings_reset();
    app_state_reset();
}

}  // namespace
}  // namespace qavel
