// Tests of the JIS, SJIS and EUC converters and the visible copies.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "kanji/kanji.h"

namespace qavel {
namespace {

using converter = void (*)(std::string&, std::string_view);

struct convert_case {
    const char* note;
    converter convert;
    std::string in;
    std::string out;
};

std::string run(converter f, std::string_view in) {
    std::string out = "left over";
    f(out, in);
    return out;
}

const std::string k_esc = "\x1b";
const std::string k_in = "\x1b$B";
const std::string k_out = "\x1b(B";

TEST(kanji_convert, converts_as_the_tables_say) {
    // clang-format off
    const std::vector<convert_case> cases = {
        // pair arithmetic: JIS 30 21 = SJIS 88 9F = EUC B0 A1
        {"jis to sjis", jis_to_sjis, k_in + "\x30\x21" + k_out, "\x88\x9f"},
        {"jis to euc", jis_to_euc, k_in + "\x30\x21" + k_out, "\xb0\xa1"},
        {"euc to jis", euc_to_jis, "\xb0\xa1", k_in + "\x30\x21" + k_out},
        {"sjis to jis", sjis_to_jis, "\x88\x9f", k_in + "\x30\x21" + k_out},
        {"euc to sjis", euc_to_sjis, "a\xb0\xa1z", "a\x88\x9fz"},
        {"sjis to euc", sjis_to_euc, "a\x88\x9fz", "a\xb0\xa1z"},
        {"even row to sjis", euc_to_sjis, "\xa4\xa2", "\x82\xa0"},
        {"sjis above 0x9f", sjis_to_euc, "\xe0\x40", "\xdf\xa1"},
        {"euc switching back and forth", euc_to_jis, "a\xb0\xa1" "b\xb0\xa1",
            "a" + k_in + "\x30\x21" + k_out + "b" + k_in + "\x30\x21" + k_out},
        {"half-width katakana are pairs", euc_to_sjis, "\x8e\xb1", "\x37\xaf"},
        {"jis x 0212 dropped in jis", euc_to_jis, "a\x8f\xb0\xa1z", "az"},
        {"jis x 0212 at the end", euc_to_jis, "a\x8f\xb0", "a"},
        {"broken jis x 0212 keeps the esc after it", euc_to_jis, "A\x8f\x1b(B", "A\x1b(B"},
        {"broken jis x 0212 keeps the tab after it", euc_to_jis, "A\x8f\tB", "A\tB"},
        {"jis x 0212 cut by a line feed", euc_to_jis, "A\x8f\xb0\nB", "A\nB"},

        // designations on input
        {"esc $ @ and esc ( j", jis_to_euc, "\x1b$@\x30\x21\x1b(Jx", "\xb0\xa1x"},
        {"esc $ ( b", jis_to_euc, "\x1b$(B\x30\x21\x1b(Bx", "\xb0\xa1x"},
        {"esc ( i written visibly", jis_to_euc, "\x1b$B\x30\x21\x1b(I\x31", "\xb0\xa1^[(I1"},
        {"esc $ ( d dropped", jis_to_euc, "\x1b$(D\x30\x21", "0!"},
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
        {"visible text leaves two-byte mode", jis_to_jis, k_in + "\x30\x21\x1b(I",
            k_in + "\x30\x21" + k_out + "^[(I"},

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
        {"euc hex copy", euc_hex_copy, "a\xb0\xa1\x8e\xb1\x8f\x80\xff\x1b",
            "a\xb0\xa1\x8e\xb1\x8f\\x80\\xFF^["},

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
        EXPECT_EQ(run(c.convert, c.in), c.out);
    }
}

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

TEST(kanji_convert, detecting_converters_choose_by_the_code) {
    struct detect_case {
        const char* note;
        std::string in;
        kanji_code assumed;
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
    EXPECT_EQ(out.size(), 5000u * 9);
    std::string back;
    jis_to_euc(back, out);
    EXPECT_EQ(back, in);
    std::string hex(20000, '\x80');
    sjis_hex_copy(out, hex);
    EXPECT_EQ(out.size(), 80000u);
}

// The copies without state treat every byte alone, so a long text (taken many bytes at
// a time) must come out as its bytes copied one by one.
TEST(kanji_convert, long_copies_match_byte_by_byte_copies) {
    std::string text;
    for (int k = 0; k < 600; ++k) {
        text += static_cast<char>(k % 7 == 0 ? k % 256 : 0xA1 + k % 90);
        if (k % 50 == 0) {
            text += "plain ascii text\n";
        }
    }
    for (converter f : {sjis_hex_copy, euc_hex_copy}) {
        std::string expected;
        std::string one;
        for (char c : text) {
            f(one, std::string_view(&c, 1));
            expected += one;
        }
        std::string out;
        f(out, text);
        EXPECT_EQ(out, expected);
    }
    // Without ESC and in single-byte text, the visible copy is as stateless.
    std::string no_esc = text;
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
    // Single-byte JIS text, 8-bit bytes and controls included, passes jis_to_sjis unchanged.
    jis_to_sjis(out, no_esc);
    EXPECT_EQ(out, no_esc);
}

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

std::string jis_char(int j1, int j2) {
    return k_in + std::string{static_cast<char>(j1), static_cast<char>(j2)} + k_out;
}

// JIS -> EUC -> SJIS -> JIS is the identity on every code point of the 94 x 94 set.
TEST(kanji_convert, round_trip_over_every_jis_code_point) {
    std::string euc;
    std::string sjis;
    std::string jis;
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
                jis_body += one.substr(3, 2);
            }
        }
        SCOPED_TRACE(shift);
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

std::string iconv_convert(const char* from, const char* to, const std::string& in, bool& ok) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ok = false;
        return {};
    }
    std::string src = in;
    std::string out(in.size() * 4 + 16, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) &&
         iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
    iconv_close(cd);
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
    EXPECT_GE(mapped, 6879);
}

}  // namespace
}  // namespace qavel
