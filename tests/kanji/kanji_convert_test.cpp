// Tests of the JIS, SJIS and EUC converters and the visible copies.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kanji/kanji.h"
#include "kanji_test_support.h"

namespace qavel {
namespace {

using converter = void (*)(std::string&, std::string_view);

// One row of a table: `convert` applied to `in` must give exactly `out`. The rows go through
// run(), and `note` names the failing one in the trace.
struct convert_case {
    const char* note;
    converter convert;
    std::string in;
    std::string out;
};

// Converters replace their output rather than add to it. The string starts non-empty so that a
// converter which appends, or leaves the string alone on empty input, fails its row.
std::string run(converter f, std::string_view in) {
    std::string out = "left over";
    f(out, in);
    return out;
}

const std::string k_esc = "\x1b";
// ESC $ B switches JIS text to the two-byte set and ESC ( B below returns it to ASCII. They stay
// separate strings because a \x escape in C++ takes as many hex digits as follow it.
const std::string k_in = "\x1b$B";
const std::string k_out = "\x1b(B";

// The pair values follow from arithmetic. EUC is JIS with 0x80 added to both bytes: 30 21 gives B0
// A1. SJIS packs two rows into one lead byte: (0x30 - 0x21) / 2 + 0x81 = 0x88, and as 0x30 is an
// even row its second byte is 0x21 + 0x7E = 0x9F. Leads past 0x9F go on at 0xE0, so SJIS E0 40 is
// JIS 5F 21 and EUC DF A1.
TEST(kanji_convert, converts_as_the_tables_say) {
    // clang-format off
    const std::vector<convert_case> cases = {
        // pair arithmetic: JIS 30 21 = SJIS 88 9F = EUC B0 A1
        {"jis to sjis", jis_to_sjis, k_in + "\x30\x21" + k_out, "\x88\x9f"},
        {"jis x 0212 in sjis: the nearest letter", jis_to_sjis, "Caf\x1b$(D\x2b\x31", "Cafe"},
        {"half-width katakana in sjis", jis_to_sjis, "\x1b(I\x31\x32", "\xb1\xb2"},
        {"jis to euc", jis_to_euc, k_in + "\x30\x21" + k_out, "\xb0\xa1"},
        {"euc to jis", euc_to_jis, "\xb0\xa1", k_in + "\x30\x21" + k_out},
        {"sjis to jis", sjis_to_jis, "\x88\x9f", k_in + "\x30\x21" + k_out},
        {"euc to sjis", euc_to_sjis, "a\xb0\xa1z", "a\x88\x9fz"},
        {"sjis to euc", sjis_to_euc, "a\x88\x9fz", "a\xb0\xa1z"},
        {"even row to sjis", euc_to_sjis, "\xa4\xa2", "\x82\xa0"},
        {"sjis above 0x9f", sjis_to_euc, "\xe0\x40", "\xdf\xa1"},
        {"euc switching back and forth", euc_to_jis, "a\xb0\xa1" "b\xb0\xa1",
            "a" + k_in + "\x30\x21" + k_out + "b" + k_in + "\x30\x21" + k_out},
        {"half-width katakana stay half-width in sjis", euc_to_sjis, "\x8e\xb1", "\xb1"},
        {"jis x 0212 is the geta mark in jis", euc_to_jis, "a\x8f\xb0\xa1z",
            "a" + k_in + "\x22\x2e" + k_out + "z"},
        {"jis x 0212 at the end", euc_to_jis, "a\x8f\xb0", "a"},
        {"broken jis x 0212 keeps the esc after it", euc_to_jis, "A\x8f\x1b(B", "A\x1b(B"},
        {"broken jis x 0212 keeps the tab after it", euc_to_jis, "A\x8f\tB", "A\tB"},
        {"jis x 0212 cut by a line feed", euc_to_jis, "A\x8f\xb0\nB", "A\nB"},

        // designations on input
        {"esc $ @ and esc ( j", jis_to_euc, "\x1b$@\x30\x21\x1b(Jx", "\xb0\xa1x"},
        {"esc $ ( b", jis_to_euc, "\x1b$(B\x30\x21\x1b(Bx", "\xb0\xa1x"},
        {"esc ( i: half-width katakana", jis_to_euc, "\x1b$B\x30\x21\x1b(I\x31", "\xb0\xa1\x8e\xb1"},
        {"esc $ ( d: jis x 0212", jis_to_euc, "\x1b$(D\x30\x21", "\x8f\xb0\xa1"},
        {"unknown sequence visible", jis_to_sjis, "\x1b\x21\x01Zq", "^[!^AZq"},
        {"unknown sequence keeps state", jis_to_euc, k_in + "\x1b%Z\x30\x21", "^[%Z\xb0\xa1"},
        {"unknown sequence cut by the end", jis_to_euc, "a\x1b$(", "a^[$("},
        {"bel visible in euc", jis_to_euc, "\x07\t\n", "^G\t\n"},
        {"bel unchanged in sjis", jis_to_sjis, "\x07\t\n", "\x07\t\n"},

        // jis to jis rewrites the designations
        {"designations rewritten", jis_to_jis, "\x1b$@\x30\x21\x1b(Jx",
            k_in + "\x30\x21" + k_out + "x"},
        {"empty designations vanish", jis_to_jis, "a\x1b$B\x1b(Bb", "ab"},
        {"closed at the end", jis_to_jis, k_in + "\x30\x21", k_in + "\x30\x21" + k_out},
        {"visible text leaves two-byte mode", jis_to_jis, k_in + "\x30\x21\x1b(Z",
            k_in + "\x30\x21" + k_out + "^[(Z"},
        {"half-width katakana become full-width", jis_to_jis, "a\x1b(I\x36\x5e\x1b(B",
            "a" + k_in + "\x25\x2c" + k_out},
        {"jis x 0212 becomes its nearest letter", jis_to_jis, "Caf\x1b$(D\x2b\x31\x1b(B",
            "Cafe"},

        // visible copies
        {"visible copy keeps designations", kanji_visible_copy,
            "\x1b$@\x30\x21\x1b(Bx\x01", "\x1b$@\x30\x21\x1b(Bx^A"},
        {"visible copy closes two-byte text", kanji_visible_copy, k_in + "\x30\x21",
            k_in + "\x30\x21" + k_out},
        {"visible copy keeps 8-bit bytes", kanji_visible_copy, "\x88\x9f\x1b(I", "\x88\x9f^[(I"},
        {"visible copy drops esc $ ( d", kanji_visible_copy, "\x1b$(Dab", "ab"},
        {"jis hex copy", jis_hex_copy, "a\x7f\xa4\x01", "a\\x7F\\xA4^A"},
        {"jis hex copy in two-byte text", jis_hex_copy, k_in + "\x30\xa4",
            k_in + "0\\xA4" + k_out},
        {"sjis hex copy", sjis_hex_copy, "a\xb1\x88\x9f\x1b$B\x7f",
            "a\xb1\\x88\\x9F^[$B\\x7F"},
        {"euc hex copy", euc_hex_copy, "a\xb0\xa1\x8e\xb1\x8f\xb0\xa1\x8f\x80\xff\x1b",
            "a\xb0\xa1\x8e\xb1\x8f\xb0\xa1\\x8F\\x80\\xFF^["},

        // degenerate texts
        {"empty to jis", euc_to_jis, "", ""},
        {"empty jis", jis_to_jis, "", ""},
        {"lone esc", jis_to_euc, "\x1b", "^["},
        {"truncated designation", jis_to_sjis, "ab\x1b$", "ab^[$"},
        {"half a jis character", jis_to_euc, k_in + "\x30\x21\x30", "\xb0\xa1"},
        {"half a jis character before a line feed", jis_to_sjis, k_in + "\x30\n", "\n"},
        {"line feed in two-byte jis", jis_to_jis, k_in + "\x30\x21\n\x30\x21",
            k_in + "\x30\x21" + k_out + "\n" + k_in + "\x30\x21" + k_out},
        {"half an euc character", euc_to_sjis, "a\xb0", "a"},
        {"half an euc character to jis", euc_to_jis, "a\xb0", "a"},
        {"half an sjis character", sjis_to_euc, "\x88\x9f\x88", "\xb0\xa1"},
        {"lead byte before a line feed", sjis_to_euc, "\x88\nx", "\nx"},
        {"nul is a control byte", jis_to_euc, std::string("a\0b", 3), "a^@b"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // The comparison covers the whole output, so it also catches a missing closing designation
        // or one written without need. Rows for cut input expect the half character to vanish,
        // while a line feed after it must survive.
        EXPECT_EQ(run(c.convert, c.in), c.out);
    }
}

// Text broken in its own code: each broken character becomes the geta mark or a visible
// form, and nothing becomes a control byte that it was not (an invalid SJIS pair once made
// JIS 2F 1B, a raw ESC, and the pairs after it a terminal's window-title sequence).
TEST(kanji_convert, broken_characters_never_become_controls) {
    // clang-format off
    const std::vector<convert_case> cases = {
        // an SJIS lead before a byte that cannot follow it: the lead in hex form, the byte
        // after it on its own (欅姉徇田 from Python's shift_jis and iso2022_jp codecs)
        {"invalid sjis pair to euc", sjis_to_euc, "e \x88\x3a" "2J", "e \\x88:2J"},
        {"invalid sjis pairs to jis", sjis_to_jis,
            "t \x88\x3a\x9f\x4f\x8e\x6f\x9c\x6d\x93\x63\x81\x26",
            "t \\x88:" + k_in + "\x5d\x30\x3b\x50\x57\x4e\x45\x44" + k_out + "\\x81&"},
        {"sjis user-defined area has no place in euc", sjis_to_euc, "\xf0\x40", "\xa2\xae"},
        {"sjis visible copy", sjis_visible_copy, "\x88\x9f\xb1\x9b" "2J\x1b", "\x88\x9f\xb1\\x9B2J^["},
        // a broken EUC character out of the program's code: the geta mark, two columns
        {"broken euc pair to jis", euc_to_jis, "\xaf\x9b", k_in + "\x22\x2e" + k_out},
        {"broken euc pair to sjis", euc_to_sjis, "\x9b" "2J", "\x81\xac" "J"},
        {"lead before 0xff to sjis", euc_to_sjis, "\xb0\xff", "\x81\xac"},
        {"lead before 0xff kept visible", euc_hex_copy, "\xb0\xff", "\\xB0\\xFF"},
        // 8-bit bytes have no place in JIS text
        {"c1 byte in jis text", jis_to_euc, "a\x9b" "2J", "a\\x9B2J"},
        {"c1 byte in two-byte jis", jis_to_sjis, k_in + "\x30\x9b", "\x81\xac\\x9B"},
        {"c1 byte through jis to jis", jis_to_jis, "a\x9b", "a\\x9B"},
        {"blank inside two-byte jis stands alone", jis_to_euc, k_in + "\x30\x21 \x30\x21",
            "\xb0\xa1 \xb0\xa1"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // How much a broken character swallows differs by converter. From SJIS 88 3A the lead
        // alone becomes \x88 and the colon stays, since 0x3A is below the second-byte range that
        // starts at 0x40. From EUC 9B 32 both bytes are used up by one geta mark, 81 AC in SJIS,
        // so "\x9b" "2J" leaves just the J.
        EXPECT_EQ(run(c.convert, c.in), c.out);
    }
}

// Half-width katakana (bytes from Python's codecs; the joined letters by NFKC): EUC keeps
// them as 0x8E pairs, JIS cannot hold them and gets the full-width letters, voiced marks
// joined where a voiced letter exists.
TEST(kanji_convert, half_width_katakana) {
    // clang-format off
    const std::vector<convert_case> cases = {
        {"sjis to euc", sjis_to_euc, "\xb7\xde\xae\xb3", "\x8e\xb7\x8e\xde\x8e\xae\x8e\xb3"},
        {"sjis to jis, joined", sjis_to_jis, "\xb7\xde\xae\xb3",
            k_in + "\x25\x2e\x25\x67\x25\x26" + k_out},
        {"euc to jis: ガ パ ヴ", euc_to_jis, "\x8e\xb6\x8e\xde\x8e\xca\x8e\xdf\x8e\xb3\x8e\xde",
            k_in + "\x25\x2c\x25\x51\x25\x74" + k_out},
        {"a mark that fits no letter stays apart", euc_to_jis, "\x8e\xb6\x8e\xdf",
            k_in + "\x25\x2b\x21\x2c" + k_out},
        {"euc to sjis keeps them half-width", euc_to_sjis, "\x8e\xb6\x8e\xde", "\xb6\xde"},
        {"euc copy keeps them", euc_hex_copy, "\x8e\xb6" "a", "\x8e\xb6" "a"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // The joined rows show two input characters becoming one. SJIS B7 DE is a letter and a
        // voiced mark, kept as 8E B7 8E DE in EUC but written as the single letter 25 2E in JIS.
        // With B6 DF there is no joined letter, so JIS gets 25 2B and 21 2C side by side.
        EXPECT_EQ(run(c.convert, c.in), c.out);
    }
}

// Over texts of every kind, broken ones among them: what each converter writes is made of
// characters of its code only, and holds no control byte that was not in its input.
TEST(kanji_convert, output_is_well_formed_and_adds_no_controls) {
    using kanji_test::screen_rules;
    // Holds 0x00 to 0x1F and 0x7F, 33 bytes in all. It is built in a loop because a literal
    // starting with NUL would end there when turned into a string. Since each route gets this same
    // list whatever the input, it cannot tell a copied control from an added one; controls_added
    // makes that comparison.
    const std::string all_controls = [] {
        std::string c;
        for (int b = 0; b < 0x20; ++b) {
            c += static_cast<char>(b);
        }
        return c + '\x7f';
    }();
    const screen_rules plain{all_controls};
    // The first flag is set for routes whose output may hold half-width katakana, as the tables
    // above expect of the converters into SJIS and of sjis_to_euc. Routes into JIS use `plain`,
    // because they widen those letters.
    const screen_rules half{all_controls, true};
    // Two of the routes with both flags, jis_to_euc and euc_hex_copy, are expected by the tables
    // above to write three-byte 0x8F characters. Setting the rules of a new route means knowing
    // which kinds of character it can write.
    const screen_rules euc_copy{all_controls, true, true};
    // Ties a converter to the code its output must be well formed in and to the rules for checking
    // it. `code` describes the output, not the input: every route is fed the same texts, whatever
    // code those are in.
    struct route {
        const char* name;
        converter convert;
        kanji_code code;
        screen_rules rules;
    };
    // clang-format off
    const route routes[] = {
        {"jis_to_sjis", jis_to_sjis, kanji_code::sjis, half},
        {"jis_to_euc", jis_to_euc, kanji_code::euc, euc_copy},
        {"jis_to_jis", jis_to_jis, kanji_code::jis, plain},
        {"euc_to_jis", euc_to_jis, kanji_code::jis, plain},
        {"sjis_to_jis", sjis_to_jis, kanji_code::jis, plain},
        {"euc_to_sjis", euc_to_sjis, kanji_code::sjis, half},
        {"sjis_to_euc", sjis_to_euc, kanji_code::euc, half},
        {"euc_hex_copy", euc_hex_copy, kanji_code::euc, euc_copy},
        {"sjis_visible_copy", sjis_visible_copy, kanji_code::sjis, half},
        {"sjis_hex_copy", sjis_hex_copy, kanji_code::sjis, half},
        {"euc_to_utf8", euc_to_utf8, kanji_code::utf8, plain},
        {"utf8_to_euc", utf8_to_euc, kanji_code::euc, plain},
        {"utf8_text_to_euc", utf8_text_to_euc, kanji_code::euc, screen_rules{all_controls, false, true}},
        {"utf8_to_jis", utf8_to_jis, kanji_code::jis, plain},
        {"utf8_to_sjis", utf8_to_sjis, kanji_code::sjis, plain},
    };
    // clang-format on
    auto controls_added = [](std::string_view in, std::string out, bool jis) {
        // The ESC bytes of the designations are the converter's own, so they are taken out before
        // counting; otherwise any two-byte character in JIS would count as an added control. `out`
        // is a by-value parameter, so the caller's string is still whole for the failure message.
        if (jis) {
            for (std::string_view d : {k_in, k_out}) {
                // The search goes on from the same position, not past it, because erase has moved
                // the following text there. In k_in + k_in the second one now starts where the
                // first was.
                for (size_t at = out.find(d); at != std::string::npos; at = out.find(d, at)) {
                    out.erase(at, d.size());
                }
            }
        }
        // Visits 0x00 to 0x1F, then jumps from 0x1F to 0x7F, and the next step reaches 0x80 and
        // ends the loop. Printable bytes are left out, since visible forms such as ^A add those on
        // purpose.
        for (int b = 0; b < 0x80; b = b == 0x1F ? 0x7F : b + 1) {
            const char c = static_cast<char>(b);
            // Counts are compared, not mere presence: one ESC in the input must not hide a second
            // one in the output. Fewer than in the input is fine, since a control may have become
            // visible text. The result is the first byte value in excess, or -1.
            if (std::count(out.begin(), out.end(), c) > std::count(in.begin(), in.end(), c)) {
                return b;
            }
        }
        return -1;
    };
    kanji_test::text_maker maker(2024);
    // These fixed texts repeat broken input from the table above, so that it meets every route and
    // not just the converter it was written for. The made texts are added behind them.
    std::vector<std::string> texts = {"t \x88\x3a\x9f\x4f\x8e\x6f\x9c\x6d\x93\x63\x81\x26",
                                      "e \x88\x3a" "2J", "\x9b" "2J"};
    for (int k = 0; k < 3000; ++k) {
        texts.push_back(maker.make());
    }
    std::string out;
    for (const std::string& text : texts) {
        // PrintToString escapes unprintable bytes, so a failing text can be read from the log and
        // copied into a table row.
        SCOPED_TRACE(testing::PrintToString(text));
        // Converters into JIS pass an ESC of their input along as it stands.
        const bool has_esc = text.find('\x1b') != std::string::npos;
        for (const route& r : routes) {
            SCOPED_TRACE(r.name);
            r.convert(out, text);
            const bool jis = r.code == kanji_code::jis;
            // Output in other codes is checked every time. JIS output is checked if the input has
            // no ESC, or if the converter is jis_to_jis, which reads designations itself and
            // rewrites them. For the others an ESC passed along could start a stray designation
            // and make the output look malformed. The count of controls below still applies to
            // them.
            if (!(jis && has_esc && r.convert != jis_to_jis)) {
                ASSERT_EQ(kanji_test::screen_fault(out, r.code, r.rules), "");
            }
            ASSERT_EQ(controls_added(text, out, jis), -1) << testing::PrintToString(out);
        }
    }
}

// The copies that check characters, written out byte by byte: the long runs they take
// sixteen bytes at a time must give the same.
std::string checked_copy_by_bytes(std::string_view t, bool euc) {
    std::string out;
    // Reads past the end give 0, and the range test below checks the position as well. A character
    // cut by the end thus fails its test instead of reading outside the text.
    auto at = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
    auto in = [&](size_t i, int lo, int hi) { return at(i) >= lo && at(i) <= hi && i < t.size(); };
    for (size_t i = 0; i < t.size();) {
        const unsigned char b = at(i);
        // Stays 0 unless a complete character starts here; otherwise it is that character's length
        // in bytes.
        size_t whole = 0;
        // Bytes that pass unchanged in both codes, with one difference: DEL passes in SJIS, but in
        // EUC it falls through to the hex form \x7F.
        if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\f' || b == '\r' ||
            (!euc && b == 0x7F)) {
            whole = 1;
        } else if (euc) {
            // A character counts only if all its bytes are in range. If not, just its first byte
            // is made visible and the next is looked at afresh: 8F B0 at the end gives \x8F and
            // then \xB0.
            if (in(i, 0xA1, 0xFE) && in(i + 1, 0xA1, 0xFE)) {
                whole = 2;
            } else if (b == 0x8E && in(i + 1, 0xA1, 0xDF)) {
                whole = 2;
            } else if (b == 0x8F && in(i + 1, 0xA1, 0xFE) && in(i + 2, 0xA1, 0xFE)) {
                whole = 3;
            }
        } else if (b >= 0xA1 && b <= 0xDF) {
            // A single-byte katakana. The range lies between the two lead ranges tested next, 81
            // to 9F and E0 to FC, so no byte can match both branches.
            whole = 1;
        } else if ((in(i, 0x81, 0x9F) || in(i, 0xE0, 0xFC)) &&
                   (in(i + 1, 0x40, 0x7E) || in(i + 1, 0x80, 0xFC))) {
            whole = 2;
        }
        if (whole > 0) {
            out.append(t.substr(i, whole));
            i += whole;
            continue;
        }
        // The longest form, such as \x9B, takes four characters and the closing NUL.
        char visible[8];
        if (b < 0x20) {
            // Adding 0x40 gives the usual caret letter: 0x01 becomes ^A, 0x1B becomes ^[ and 0x00
            // becomes ^@.
            std::snprintf(visible, sizeof visible, "^%c", b + 0x40);
        } else {
            std::snprintf(visible, sizeof visible, "\\x%02X", b);
        }
        out += visible;
        // Moves on by one byte even if the failed character had a longer form, so a valid
        // character right behind a stray lead can still be found.
        ++i;
    }
    return out;
}

// The slow reader above is the reference here. A change to what euc_hex_copy or sjis_visible_copy
// lets through must be made there too, or this test fails. The two copies read the same text, each
// under the rules of its own code.
TEST(kanji_convert, checked_copies_match_byte_by_byte_reading) {
    kanji_test::text_maker maker(77);
    std::string out;
    for (int k = 0; k < 3000; ++k) {
        std::string text = maker.make();
        SCOPED_TRACE(testing::PrintToString(text));
        euc_hex_copy(out, text);
        ASSERT_EQ(out, checked_copy_by_bytes(text, true));
        sjis_visible_copy(out, text);
        ASSERT_EQ(out, checked_copy_by_bytes(text, false));
    }
}

// Designations that lost their ESC, such as a bare $B, get it back, but "(B" alone is no sign of
// two-byte text and stays. One real ESC anywhere leaves the whole text untouched, even a bare $B
// before it. An odd last byte is kept here, unlike in jis_to_euc, which drops it.
TEST(kanji_convert, restores_lost_escapes) {
    // clang-format off
    const std::vector<convert_case> cases = {
        {"designations regain their esc", jis_restore_escapes, "$B\x30\x21(B",
            k_in + "\x30\x21" + k_out},
        {"closed when left open", jis_restore_escapes, "a$(B\x30\x21", "a" + k_in + "\x30\x21" + k_out},
        {"plain text left alone", jis_restore_escapes, "x(B", "x(B"},
        {"jis x 0212", jis_restore_escapes, "$(D\x30\x21(B", "\x1b$(D\x30\x21" + k_out},
        {"real esc leaves the text alone", jis_restore_escapes, "$B\x30\x21\x1b(B",
            "$B\x30\x21\x1b(B"},
        {"odd end in two-byte text", jis_restore_escapes, "$B\x30", k_in + "\x30" + k_out},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(run(c.convert, c.in), c.out);
    }
}

TEST(kanji_convert, display_length_leaves_out_designations) {
    EXPECT_EQ(jis_display_length(k_in + "\x30\x21" + k_out + "ab"), 4);
    EXPECT_EQ(jis_display_length("\x1b$(D\x1b$@\x1b(J\x1b$(B"), 0);
    EXPECT_EQ(jis_display_length("\x1b(I"), 3);
    EXPECT_EQ(jis_display_length(""), 0);
}

// The assumed code matters only where the text does not settle the matter. E0 A1 is valid in both
// codes: read as SJIS it is JIS 60 23, read as EUC it is 60 21. In the rows for plain SJIS and EUC
// the assumption is deliberately the wrong one and must be ignored.
TEST(kanji_convert, detecting_converters_choose_by_the_code) {
    struct detect_case {
        const char* note;
        std::string in;
        kanji_code assumed;
        // The code the converter must report having used. It is the same for all three targets, as
        // it depends on the input and the assumption.
        kanji_code taken;
        std::string jis, sjis, euc;
    };
    // clang-format off
    const std::vector<detect_case> cases = {
        {"ascii", "a\x7f", kanji_code::sjis, kanji_code::ascii, "a\\x7F", "a\\x7F", "a\\x7F"},
        {"jis", k_in + "\x30\x21" + k_out, kanji_code::sjis, kanji_code::jis,
            k_in + "\x30\x21" + k_out, "\x88\x9f", "\xb0\xa1"},
        {"sjis", "\x88\x9f", kanji_code::euc, kanji_code::sjis,
            k_in + "\x30\x21" + k_out, "\x88\x9f", "\xb0\xa1"},
        {"euc", "\xb0\xa1\x01", kanji_code::sjis, kanji_code::euc,
            k_in + "\x30\x21" + k_out + "\x01", "\x88\x9f\x01", "\xb0\xa1^A"},
        {"unknown taken as sjis", "\xe0\xa1", kanji_code::sjis, kanji_code::sjis,
            k_in + "\x60\x23" + k_out, "\xe0\xa1", "\xe0\xa3"},
        {"unknown taken as euc", "\xe0\xa1", kanji_code::euc, kanji_code::euc,
            k_in + "\x60\x21" + k_out, "\xe0\x9f", "\xe0\xa1"},
        {"error with no usable assumption", "\x80\x41", kanji_code::unknown, kanji_code::unknown,
            "\\x80A", "\\x80A", "\\x80A"},
        {"error taken as ascii", "\x80\x41", kanji_code::ascii, kanji_code::ascii,
            "\\x80A", "\\x80A", "\\x80A"},
        {"empty", "", kanji_code::sjis, kanji_code::ascii, "", "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string out;
        EXPECT_EQ(kanji_to_jis(out, c.in, c.assumed), c.taken);
        EXPECT_EQ(out, c.jis);
        EXPECT_EQ(kanji_to_sjis(out, c.in, c.assumed), c.taken);
        EXPECT_EQ(out, c.sjis);
        EXPECT_EQ(kanji_to_euc(out, c.in, c.assumed), c.taken);
        EXPECT_EQ(out, c.euc);
    }
}

TEST(kanji_convert, long_texts_grow_the_output) {
    // Far beyond any first guess of the output size: every byte needs the hex form or a
    // designation switch.
    std::string in;
    for (int k = 0; k < 5000; ++k) {
        in += "\xb0\xa1" "a";
    }
    std::string out;
    euc_to_jis(out, in);
    // Each group of three input bytes becomes nine: ESC $ B, the pair 30 21, ESC ( B and the
    // letter. The plain letter forces a switch out and back in each time, for 45000 bytes in
    // total.
    EXPECT_EQ(out.size(), 5000u * 9);
    std::string back;
    jis_to_euc(back, out);
    EXPECT_EQ(back, in);
    std::string hex(20000, '\x80');
    sjis_hex_copy(out, hex);
    // A lone 0x80 becomes the four characters \x80, so 20000 bytes become 80000.
    EXPECT_EQ(out.size(), 80000u);
}

// The copies without state treat every byte alone, so a long text (taken many bytes at
// a time) must come out as its bytes copied one by one.
TEST(kanji_convert, long_copies_match_byte_by_byte_copies) {
    std::string text;
    for (int k = 0; k < 600; ++k) {
        // Every seventh byte runs through the low and high values, controls included, and the
        // others lie between 0xA1 and 0xFA. The ASCII lines put in below give runs of plain text
        // between them.
        text += static_cast<char>(k % 7 == 0 ? k % 256 : 0xA1 + k % 90);
        if (k % 50 == 0) {
            text += "plain ascii text\n";
        }
    }
    {
        std::string expected;
        std::string one;
        for (char c : text) {
            // A view of one byte gives the converter no neighbour to look at, which is what makes
            // the joined result a fair reference for a copy without state.
            sjis_hex_copy(one, std::string_view(&c, 1));
            expected += one;
        }
        std::string out;
        sjis_hex_copy(out, text);
        EXPECT_EQ(out, expected);
    }
    // Without ESC and in single-byte text, the visible copy is as stateless.
    std::string no_esc = text;
    // The text does contain an ESC: at k = 539, a multiple of 7, k % 256 is 0x1B. It could start a
    // designation, which spans several bytes and so cannot be recognised one byte at a time.
    for (char& c : no_esc) {
        if (c == '\x1b') {
            c = 'e';
        }
    }
    std::string expected;
    std::string one;
    for (char c : no_esc) {
        kanji_visible_copy(one, std::string_view(&c, 1));
        expected += one;
    }
    std::string out;
    kanji_visible_copy(out, no_esc);
    EXPECT_EQ(out, expected);
    // Single-byte JIS text passes jis_to_sjis unchanged, controls included; 8-bit bytes,
    // which JIS has not, take the hex form.
    expected.clear();
    for (char c : no_esc) {
        // The cast is needed because plain char may be signed, in which case a byte such as 0xA1
        // is negative and would never reach 0x80.
        if (static_cast<unsigned char>(c) >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            expected += hex;
        } else {
            expected += c;
        }
    }
    jis_to_sjis(out, no_esc);
    EXPECT_EQ(out, expected);
}

// Input and output may share storage, so a converter must not overwrite bytes it has yet to read.
// The JIS result is longer than its source, and in the last case the view covers only the tail of
// the string being written.
TEST(kanji_convert, converts_a_string_into_itself) {
    std::string text(300, 'a');
    text += "\xb0\xa1";
    std::string expected;
    euc_to_jis(expected, text);
    euc_to_jis(text, text);
    EXPECT_EQ(text, expected);
    std::string euc = "\xb0\xa1";
    EXPECT_EQ(kanji_to_utf8(euc, euc, kanji_code::euc), kanji_code::euc);
    EXPECT_EQ(euc, "\xe4\xba\x9c");
    std::string part = "ab\xb0\xa1";
    euc_copy_columns(part, std::string_view(part).substr(2), 2);
    EXPECT_EQ(part, "\xb0\xa1");
}

// Gives eight bytes: three of designation, the pair, and three to return to ASCII. The long-run
// test relies on this layout when it cuts out the pair with substr(3, 2).
std::string jis_char(int j1, int j2) {
    return k_in + std::string{static_cast<char>(j1), static_cast<char>(j2)} + k_out;
}

// JIS -> EUC -> SJIS -> JIS is the identity on every code point of the 94 x 94 set.
TEST(kanji_convert, round_trip_over_every_jis_code_point) {
    std::string euc;
    std::string sjis;
    std::string jis;
    // Both loops cover 94 values, which makes 8836 pairs, unassigned ones among them. The
    // conversions between these codes must therefore work by position and not reject pairs that
    // have no character.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            std::string start = jis_char(j1, j2);
            jis_to_euc(euc, start);
            euc_to_sjis(sjis, euc);
            sjis_to_jis(jis, sjis);
            ASSERT_EQ(jis, start) << std::hex << j1 << " " << j2;
            std::string again;
            sjis_to_euc(again, sjis);
            ASSERT_EQ(again, euc);
            euc_to_jis(again, euc);
            ASSERT_EQ(again, start);
        }
    }
}

// Long runs of characters go through the converters' word-at-a-time paths: they must give
// what the character-at-a-time conversion gives, at every alignment.
TEST(kanji_convert, long_runs_convert_as_single_characters) {
    // Zero to two leading letters shift where the pairs start, so that they fall differently
    // against the words read at once.
    for (int shift = 0; shift < 3; ++shift) {
        std::string jis_body(static_cast<size_t>(shift), 'a');
        std::string euc(static_cast<size_t>(shift), 'a');
        std::string sjis(static_cast<size_t>(shift), 'a');
        for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
            for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
                std::string one = jis_char(j1, j2);
                std::string out;
                jis_to_euc(out, one);
                euc += out;
                jis_to_sjis(out, one);
                sjis += out;
                // Only the bare pair is collected, so that the whole run can later stand between a
                // single pair of designations. The EUC and SJIS texts need no such step, having no
                // designations.
                jis_body += one.substr(3, 2);
            }
        }
        SCOPED_TRACE(shift);
        // The designation goes behind the leading letters, which must stay in ASCII. Inside
        // two-byte text an "a" would be read as half of a pair.
        std::string jis = jis_body.substr(0, static_cast<size_t>(shift)) + k_in +
                          jis_body.substr(static_cast<size_t>(shift)) + k_out;
        std::string out;
        jis_to_euc(out, jis);
        EXPECT_EQ(out, euc);
        jis_to_sjis(out, jis);
        EXPECT_EQ(out, sjis);
        euc_to_sjis(out, euc);
        EXPECT_EQ(out, sjis);
        sjis_to_euc(out, sjis);
        EXPECT_EQ(out, euc);
        euc_to_jis(out, euc);
        EXPECT_EQ(out, jis);
        sjis_to_jis(out, sjis);
        EXPECT_EQ(out, jis);
        jis_to_jis(out, jis);
        EXPECT_EQ(out, jis);
    }
}

// `ok` tells a failed conversion from an empty result, so callers must test it before using the
// string. Some positions have no character in glibc's tables, and failure there is expected.
std::string iconv_convert(const char* from, const char* to, const std::string& in, bool& ok) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ok = false;
        return {};
    }
    // iconv takes a pointer to non-const input, hence the copy.
    std::string src = in;
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    // The second call, without input, writes whatever is needed to return a stateful target code
    // to its initial state. It has to come before the length is taken. Any result but -1 counts as
    // success.
    ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
         iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
    // `ol` has been counted down to the space still free, so the difference is the number of bytes
    // written.
    out.resize(out.size() - ol);
    return out;
}

// Every character glibc maps from ISO-2022-JP converts as glibc converts it.
TEST(kanji_convert, agrees_with_iconv_on_every_mapped_character) {
    int mapped = 0;
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            std::string jis = jis_char(j1, j2);
            bool ok_euc;
            bool ok_sjis;
            std::string euc = iconv_convert("ISO-2022-JP", "EUC-JP", jis, ok_euc);
            std::string sjis = iconv_convert("ISO-2022-JP", "SHIFT_JIS", jis, ok_sjis);
            // A pair that glibc cannot turn into EUC-JP gives nothing to compare with and is
            // skipped. SHIFT_JIS is judged separately further down, so a character missing only
            // there still has its EUC checks.
            if (!ok_euc) {
                continue;
            }
            ++mapped;
            std::string out;
            jis_to_euc(out, jis);
            ASSERT_EQ(out, euc) << std::hex << j1 << " " << j2;
            euc_to_jis(out, euc);
            ASSERT_EQ(out, jis);
            if (ok_sjis) {
                jis_to_sjis(out, jis);
                ASSERT_EQ(out, sjis) << std::hex << j1 << " " << j2;
                euc_to_sjis(out, euc);
                ASSERT_EQ(out, sjis);
                sjis_to_euc(out, sjis);
                ASSERT_EQ(out, euc);
            }
        }
    }
    // Keeps the test from passing with nothing compared: if iconv_open failed for these code
    // names, every pair would be skipped and `mapped` would stay 0.
    EXPECT_GE(mapped, 6879);
}

}  // namespace
}  // namespace qavel
