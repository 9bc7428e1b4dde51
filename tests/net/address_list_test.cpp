// Tests of the address-list scanner: the elements and bare addresses of header values.
#include "net/address_list.h"

#include <string>
#include <vector>

#include "net_test_support.h"

namespace qavel {
namespace {

// Walks header values through the scanner by position and compares what comes out with tables of
// expected addresses. The fixture's helper asks address_list_end whether anything is left, then
// has address_list_next give an address and the position to resume from. Two table-driven tests
// run their rows through that helper and also look at the warnings collected in messages. The
// element's source text and its cut flag, which the helper doesn't return, are checked by calling
// address_list_element directly, passing each returned position to the next call.
class address_list : public test::net_test {
  protected:
    std::vector<std::string> addresses(std::string_view list) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (!address_list_end(list, pos)) {
            // A fresh string for each element, so an element without an address shows up as "" and
            // not as the address before it.
            std::string address;
            size_t next = address_list_next(list, pos, address);
            out.push_back(address);
            // A position that doesn't advance would loop forever. The address is stored first, so
            // a stuck scanner shows as a failed comparison and not as a hang.
            if (next <= pos)
                break;
            pos = next;
        }
        return out;
    }
};

// One case of a table; note names the row in a failure. A null warning is itself an expectation:
// the scan must leave no message at all.
struct list_row {
    const char* note;
    std::string list;
    std::vector<std::string> expected;
    const char* warning;  // nullptr: none
};

TEST_F(address_list, takes_each_bare_address) {
    // With "@example.jp" this makes 70 + 11 = 81 bytes. The row that uses it expects the first 63,
    // which are all x, so even the "@" is lost.
    const std::string long_local(70, 'x');
    const list_row rows[] = {
        // The three forms of an element, one after another.
        {"bare, then name with angle brackets", "a@b.example, Taro Yamada <taro@example.jp>",
         {"a@b.example", "taro@example.jp"}, nullptr},
        {"address with a comment", "hanako@example.jp (Hanako Suzuki)", {"hanako@example.jp"},
         nullptr},
        {"blanks inside the brackets", "Jiro < jiro@example.jp >", {"jiro@example.jp"}, nullptr},
        {"joined lines of a repeated field", "a@x\nb@y,\n c@z", {"a@x", "b@y", "c@z"}, nullptr},
        // Commas that do not end an element.
        {"comma inside quotes", "\"Yamada, Taro\" <taro@example.jp>, b@x",
         {"taro@example.jp", "b@x"}, nullptr},
        {"comma inside nested comments", "a@x (one (two, three) four), b@y", {"a@x", "b@y"},
         nullptr},
        // JIS text: "\x1b$B$\"\x1b(B" is a hiragana whose second byte is a double quote.
        {"raw JIS display name", "\x1b$B$\"\x1b(B <a@x>, b@y", {"a@x", "b@y"}, nullptr},
        {"raw JIS comment", "a@x (\x1b$B!K\x1b(B), b@y", {"a@x", "b@y"}, nullptr},
        // Degenerate lists.
        {"empty", "", {}, nullptr},
        {"only separators", " , ", {""}, nullptr},
        {"stops at a NUL", std::string("a@x\0b@y", 7), {"a@x"}, nullptr},
        {"unmatched quote", "\"Taro <taro@x>", {"\"Taro"}, "W:Unmatched quote found in mail address."},
        {"unbalanced comment", "a@x (no end, b@y", {"a@x"},
         "W:Unexpected bracket found in mail address."},
        {"address cut at 63 bytes", long_local + "@example.jp", {(long_local + "@example.jp").substr(0, 63)},
         nullptr},
    };
    for (const list_row& row : rows) {
        SCOPED_TRACE(row.note);
        // Messages of an earlier row would fail a later one: the unbalanced comment leaves a
        // warning, and the row after it expects none.
        messages.clear();
        EXPECT_EQ(addresses(row.list), row.expected);
        if (row.warning) {
            EXPECT_TRUE(has_message(row.warning)) << all_messages();
        } else {
            EXPECT_TRUE(messages.empty()) << all_messages();
        }
    }
}

// Groups of RFC 5322 (3.4): "name:" members ";". The expected addresses are those of
// Python's email.utils.getaddresses (an element without an address is "" here).
TEST_F(address_list, takes_the_members_of_a_group) {
    // The loop below doesn't read the warning column: each of these rows must scan without a
    // message, even the one whose ";" is left out. In the second row the ";" directly before a
    // comma must not yield an extra empty element.
    const list_row rows[] = {
        {"a group", "Friends: a@x.org, b@y.org;", {"a@x.org", "b@y.org"}, nullptr},
        {"a group, then an address", "Friends: a@x.org, b@y.org;, c@z.org",
         {"a@x.org", "b@y.org", "c@z.org"}, nullptr},
        {"an address, then a group", "c@z.org, Friends: a@x.org;", {"c@z.org", "a@x.org"},
         nullptr},
        {"no members", "undisclosed-recipients:;", {""}, nullptr},
        {"no members, blanks", "Undisclosed recipients: ;", {""}, nullptr},
        {"members with names and comments", "Friends: Taro <t@x.org>, b@y.org (Bee);",
         {"t@x.org", "b@y.org"}, nullptr},
        {"members on the next line", "Friends:\n\ta@x.org, b@y.org;", {"a@x.org", "b@y.org"},
         nullptr},
        {"no comma after the ;", "Friends: a@x.org, b@y.org; c@z.org",
         {"a@x.org", "b@y.org", "c@z.org"}, nullptr},
        {"a ; between addresses", "a@x.org; b@y.org", {"a@x.org", "b@y.org"}, nullptr},
        {"the ; left out", "Friends: a@x.org", {"a@x.org"}, nullptr},
        // Colons that name no group.
        {"in quotes", "\"Team: core\" <t@x.org>", {"t@x.org"}, nullptr},
        {"in a domain literal", "user@[IPv6:::1]", {"user@[IPv6:::1]"}, nullptr},
        // "\x1b$B!:\x1b(B" is a JIS character whose second byte is a colon; 友人 follows.
        {"a JIS name", "\x1b$B!:M'?M\x1b(B: a@x.org, b@y.org;", {"a@x.org", "b@y.org"},
         nullptr},
    };
    for (const list_row& row : rows) {
        SCOPED_TRACE(row.note);
        messages.clear();
        EXPECT_EQ(addresses(row.list), row.expected);
        EXPECT_TRUE(messages.empty()) << all_messages();
    }
    // The group's name and its ";" stay with the text of the members that carry them.
    const std::string list = "Friends: a@x.org, Bee <b@y.org>;";
    address_element element;
    // The text ends before the comma, and next lets the second call go on with Bee.
    const size_t next = address_list_element(list, 0, element);
    EXPECT_EQ(element.text, "Friends: a@x.org");
    address_list_element(list, next, element);
    EXPECT_EQ(element.text, "Bee <b@y.org>;");
}

// A cut address gives no warning in the table above; here too_long is what tells a caller about
// it.
TEST_F(address_list, element_keeps_its_text_and_reports_a_cut) {
    // The second address has 64 + 2 = 66 bytes, just over the limit of 63. The blank before the
    // comma must not end up in the first element's text.
    std::string list = "Taro Yamada <taro@example.jp> , " + std::string(64, 'y') + "@x";
    address_element element;
    size_t next = address_list_element(list, 0, element);
    EXPECT_EQ(element.text, "Taro Yamada <taro@example.jp>");
    EXPECT_EQ(element.address, "taro@example.jp");
    EXPECT_FALSE(element.too_long);
    address_list_element(list, next, element);
    EXPECT_TRUE(element.too_long);
    EXPECT_EQ(element.address.size(), k_bare_address_max);
    EXPECT_EQ(first_bare_address("  Hanako <hanako@example.jp>"), "hanako@example.jp");
}

}  // namespace
}  // namespace qavel
