// Transfer codings: base64, Q, quoted-printable and long-line breaking.
#include "mime/mime_transfer.h"

#include <gtest/gtest.h>

#include "mime_test_support.h"

namespace qavel {
namespace {

using mime_test::captured;

using namespace std::literals;
using mime_transfer = mime_test::mime_fixture;

// Runs the transfer decoders, encoders and line breakers on small inputs whose results are known
// byte for byte. The decoder tests are tables of decode_case rows: for each row the captured
// messages are cleared, the input is decoded, and both the output and the number of warnings with
// one fixed text are compared. The warnings arrive through the sink that mime_fixture sets, so
// these tests depend on that fixture. The encoders are held to fixed results, and base64 also to a
// round trip. The breakers are checked by exact break positions, or by taking the breaks out again
// and comparing with the start.
struct decode_case {
    const char* note;
    std::string_view input;
    std::string_view expected;
    int warnings;
};

// White space is skipped, but an unknown byte takes a place in its group with the value 0, so the
// groups after it stay aligned. In "YW\0j" the values are 24, 22, 0 and 35, which pack to 0x61
// 0x60 0x23. An incomplete last group gives one warning and none of its bytes, while the first pad
// ends the decoding without a warning.
TEST_F(mime_transfer, b64_decodes_groups_padding_and_damage) {
    // clang-format off
    const decode_case cases[] = {
        {"three bytes",              "YWJj",             "abc",      0},
        {"two bytes with one pad",   "YWI=",             "ab",       0},
        {"one byte with two pads",   "YQ==",             "a",        0},
        {"white space anywhere",     " Y W\tJj\r\n",     "abc",      0},
        {"nothing after padding",    "YQ==YWJj",         "a",        0},
        {"pad first ends at once",   "=AAAYWJj",         "",         0},
        {"incomplete group",         "YWJ",              "",         1},
        {"incomplete after a group", "YWJjYW",           "abc",      1},
        {"empty",                    "",                 "",         0},
        {"8-bit bytes count as 0",   "\xff\xff\xff\xff", "\0\0\0"sv, 0},
        {"NUL inside is a character","YW\0j"sv,          "a`#",   0},
        {"spaced group among whole ones", "YWJjY W\nJjYWJj", "abcabcabc", 0},
        {"stray byte among whole groups", "YWJj*WJjYWJj", "abc\x01" "bcabc", 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        captured().clear();
        // The decoder appends, so the text already in the string must still stand in front of the
        // result.
        std::string out = "x";
        mime_b64_decode(c.input, out);
        EXPECT_EQ(out, "x" + std::string(c.expected));
        EXPECT_EQ(count("Unexpected EOL in MIME-B64."), c.warnings);
    }
}

// Lengths 0 to 63 cover each remainder modulo 3, that is groups with no pad, two pads and one pad.
TEST_F(mime_transfer, b64_encode_round_trips_every_length) {
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        std::string encoded;
        mime_b64_encode(bytes, encoded);
        // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8, and 0 bytes give 0.
        EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
        std::string decoded;
        mime_b64_decode(encoded, decoded);
        EXPECT_EQ(decoded, bytes);
        // Added after the checks, so round n works on exactly n bytes. The step of 37 mixes bytes
        // with and without the high bit, beginning with 0x80.
        bytes.push_back(static_cast<char>(n * 37 + 128));
    }
    // A round trip alone would also pass if both directions shared the same wrong alphabet, so one
    // result is fixed: 8 bytes give 12 characters with one pad.
    std::string out;
    mime_b64_encode("\x1b$B$\"\x1b(B", out);
    EXPECT_EQ(out, "GyRCJCIbKEI=");
}

// How much a bad sequence loses depends on where it goes wrong. After a digit the = and two more
// characters are dropped, so "=4Zb" leaves "b"; after a letter, or with no hex digit at all, only
// the = and one character go, so "=AZb" leaves "Zb". Only the Q form turns an underscore into a
// blank, and only quoted-printable knows soft line breaks.
TEST_F(mime_transfer, q_and_qp_decoding) {
    // clang-format off
    const decode_case q_cases[] = {
        {"underscore is a blank",     "a_b=41",  "a bA", 0},
        {"lower-case hex",            "=1b=7e",  "\x1b~", 0},
        {"cut after a digit",         "a=4",     "a",    1},
        {"letter then non-hex skips two", "=AZb", "Zb",  1},
        {"digit then non-hex skips three", "=4Zb", "b",  1},
        {"non-hex first skips two",   "=ZZb",    "Zb",   1},
        {"lone = at the end",         "ab=",     "ab",   1},
    };
    // clang-format on
    for (const auto& c : q_cases) {
        SCOPED_TRACE(c.note);
        captured().clear();
        std::string out;
        mime_q_decode(c.input, out);
        EXPECT_EQ(out, c.expected);
        // The Q and QP decoders have messages of their own, so a count of the other text would
        // stay 0 here.
        EXPECT_EQ(count("Ignoring unrecognized code in MIME-Q."), c.warnings);
    }
    // clang-format off
    const decode_case qp_cases[] = {
        {"soft line break joins",     "abc=\n",       "abc",      0},
        {"soft break of a CRLF line", "abc=\r\n",     "abc",      0},
        {"soft break with trailing blanks", "abc= \t \n", "abc",    0},
        {"soft break with blanks and CR", "abc=  \r\n",  "abc",      0},
        {"= before blanks and text is no break", "a= b\n", "ab\n",   1},
        {"=3D is =",                  "a=3Db\n",      "a=b\n",    0},
        {"underscore stays",          "a_b\n",        "a_b\n",    0},
        {"8-bit from hex",            "=A4=A2\n",     "\xa4\xa2\n", 0},
        {"bad sequence",              "a=ZZ\n",       "aZ\n",     1},
        {"= ends the text",           "abc=",         "abc",      1},
    };
    // clang-format on
    for (const auto& c : qp_cases) {
        SCOPED_TRACE(c.note);
        captured().clear();
        std::string out;
        mime_qp_decode(c.input, out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(count("Ignoring unrecognized code in MIME-QP."), c.warnings);
    }
}

TEST_F(mime_transfer, break_long_line_keeps_lines_below_the_buffers) {
    // 2000 bytes without a newline: broken after 949 bytes and again after the next 949.
    std::string text(2000, 'a');
    // The text is changed in place: 949 + 949 + 102 bytes and two newlines make 2002.
    break_long_line(text);
    ASSERT_EQ(text.size(), 2002u);
    EXPECT_EQ(text.find('\n'), 949u);
    EXPECT_EQ(text.find('\n', 950), 949u + 1 + 949u);

    // Short lines are left alone; the count starts again after each newline.
    std::string lines = std::string(900, 'a') + "\n" + std::string(900, 'b') + "\n";
    const std::string before = lines;
    // The text is 1802 bytes in all, so a count that ran on across the newline would put a break
    // into the second line.
    break_long_line(lines);
    EXPECT_EQ(lines, before);

    // A two-byte EUC character and a three-byte one are never split.
    std::string euc = std::string(948, 'a') + "\xa4\xa2" + "\x8f\xa2\xaf" + "z";
    // The two-byte character begins at byte 948, still below the limit, so it is finished and the
    // line grows to 950 bytes. The break comes before the next character, not inside this one.
    break_long_line(euc);
    EXPECT_EQ(euc, std::string(948, 'a') + "\xa4\xa2\n\x8f\xa2\xaf" + "z");
    std::string odd = std::string(947, 'a') + "\x8f\xa2\xaf" + "z";
    break_long_line(odd);
    EXPECT_EQ(odd, std::string(947, 'a') + "\x8f\xa2\xaf\nz");

    // A lead byte at the very end is not read past.
    std::string cut = std::string(949, 'a') + "\xa4";
    break_long_line(cut);
    EXPECT_EQ(cut, std::string(949, 'a') + "\n\xa4");
}

// A break inside two-byte text has to return to ASCII before the newline and repeat the
// designation after it, so that each line can be read by itself. The test undoes this line by line
// and must get the starting text back.
TEST_F(mime_transfer, jis_lines_break_between_characters_and_close_each_line) {
    // Two-byte text from the first byte, and after one or two ASCII bytes (odd and even
    // positions of the pairs), with a 4-byte designation in one case.
    for (const std::string& head : {std::string(), std::string("a"), std::string("ab")}) {
        for (const std::string_view open :
             {std::string_view("\x1b$B"), std::string_view("\x1b$(D")}) {
            SCOPED_TRACE(head + " " + std::to_string(open.size()));
            std::string pairs;
            // 3000 bytes of pairs force several breaks. The second byte runs from 0x21 to 0x7a, so
            // lost or shifted bytes show up in the comparison at the end.
            for (int k = 0; k < 1500; ++k) {
                pairs += "$";
                pairs += static_cast<char>(0x21 + k % 90);
            }
            const std::string text = head + std::string(open) + pairs + "\x1b(B tail";
            std::string broken = text;
            break_long_line(broken);
            std::string joined;
            size_t start = 0;
            // The last line has no newline: nl is then set to the size of the text, which makes
            // start one larger and ends the loop.
            for (size_t nl; start <= broken.size(); start = nl + 1) {
                nl = broken.find('\n', start);
                if (nl == std::string::npos) {
                    nl = broken.size();
                }
                const std::string line = broken.substr(start, nl - start);
                // The 3 extra bytes are the escape back to ASCII, which is added after the limit
                // has been reached.
                EXPECT_LE(line.size(), k_break_line_bytes + 3);
                if (nl != broken.size()) {
                    EXPECT_EQ(line.substr(line.size() - 3), "\x1b(B");
                    // The same designation must follow the newline, 3 or 4 bytes long. Moving nl
                    // past it keeps the repeated copy out of the next line, and so out of joined.
                    ASSERT_EQ(broken.compare(nl + 1, open.size(), open), 0);
                    joined += line.substr(0, line.size() - 3);
                    nl += open.size();
                } else {
                    joined += line;
                }
            }
            EXPECT_EQ(joined, head + std::string(open) + pairs + "\x1b(B tail");
        }
    }
}

// The same rule as for EUC, with the length of a character taken from UTF-8: a character that
// begins before byte 949 is completed, here up to byte 951 in both cases.
TEST_F(mime_transfer, utf8_lines_break_between_characters) {
    // Three- and four-byte characters stay whole across the break.
    std::string three = std::string(948, 'a') + "\xe3\x81\x82" + "z";
    break_long_utf8_line(three);
    EXPECT_EQ(three, std::string(948, 'a') + "\xe3\x81\x82\nz");
    std::string four = std::string(947, 'a') + "\xf0\x9f\x98\x80" + "z";
    break_long_utf8_line(four);
    EXPECT_EQ(four, std::string(947, 'a') + "\xf0\x9f\x98\x80\nz");
    // A lead byte without its continuation bytes cannot swallow the newline after it.
    std::string broken = "\xe3\n" + std::string(900, 'a') + "\n";
    const std::string before = broken;
    break_long_utf8_line(broken);
    EXPECT_EQ(broken, before);
}

// Quoted-printable as RFC 2045 (6.7) has it, worked out by hand: lines of at most 76
// characters, soft breaks between characters, whole ISO-2022-JP text on each line of JIS.
TEST_F(mime_transfer, qp_encoding_keeps_lines_short_and_characters_whole) {
    auto times = [](std::string_view text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += text;
        }
        return out;
    };
    const std::string a = "\xe3\x81\x82";  // "あ" in UTF-8
    // The jis flag decides whether escape sequences are text states that each output line must
    // close and open again, or plain bytes to be written as =1B.
    const struct {
        const char* note;
        std::string line;
        bool jis;
        std::string expected;
    } rows[] = {
        {"specials, and blanks only at the end", "a=b\tc \n", false, "a=3Db\tc=20\n"},
        {"a tab at the end of the text", "x\t", false, "x=09"},
        {"an empty line", "\n", false, "\n"},
        {"bytes outside printable ASCII", "\x1b\x80\xff\r\n", false, "=1B=80=FF=0D\n"},
        {"From at the start of a line", "From here\n", false, "=46rom here\n"},
        {"76 characters fit", std::string(76, 'x') + "\n", false, std::string(76, 'x') + "\n"},
        {"77 break, leaving room for a break", std::string(77, 'x') + "\n", false,
         std::string(70, 'x') + "=\n" + std::string(7, 'x') + "\n"},
        {"From after a soft break", std::string(70, 'x') + "From " + std::string(10, 'y'), false,
         std::string(70, 'x') + "=\n=46rom " + std::string(10, 'y')},
        {"UTF-8 characters stay whole", times(a, 30) + "\n", false,
         times(times("=E3=81=82", 7) + "=\n", 4) + times("=E3=81=82", 2) + "\n"},
        {"escapes are bytes when the text is not JIS", "\x1b$B" + times("F|", 40) + "\x1b(B",
         false, "=1B$B" + times("F|", 32) + "F=\n|" + times("F|", 7) + "=1B(B"},
        // 32 pairs after the designation leave room to close the line (5 + 64 + 5 + 1).
        {"JIS: each line closed and opened again", "\x1b$B" + times("F|", 40) + "\x1b(B\n", true,
         "=1B$B" + times("F|", 32) + "=1B(B=\n=1B$B" + times("F|", 8) + "=1B(B\n"},
        {"JIS: the line's own escape back takes the room", "\x1b$B" + times("F|", 32) + "\x1b(B" +
             std::string(10, 'z'),
         true, "=1B$B" + times("F|", 32) + "=1B(B=\n" + std::string(10, 'z')},
        {"JIS: a designation after a break opens the line itself", std::string(68, 'x') +
             "\x1b$B" + times("F|", 40) + "\x1b(B",
         true,
         std::string(68, 'x') + "=\n=1B$B" + times("F|", 32) + "=1B(B=\n=1B$B" +
             times("F|", 8) + "=1B(B"},
        {"JIS: a designation with no room after it moves to the next line",
         std::string(64, 'x') + "\x1b$B" + times("F|", 40) + "\x1b(B", true,
         std::string(64, 'x') + "=\n=1B$B" + times("F|", 32) + "=1B(B=\n=1B$B" +
             times("F|", 8) + "=1B(B"},
    };
    // A line that goes on is cut at 70 characters, though a whole line may have 76. A UTF-8
    // character of 9 characters therefore fits 7 times (63), since an eighth would make 72. In the
    // last JIS row 64 + 5 for the designation, 2 for a pair, 5 for the escape back and 1 for the
    // soft break would make 77, so the designation moves to the next line.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.note);
        // The encoder appends, and its column count must not include what the string already
        // holds: with these 5 characters counted, the row of 76 would be broken.
        std::string out = "kept ";
        mime_qp_encode_line(r.line, r.jis, out);
        EXPECT_EQ(out, "kept " + r.expected);
    }
}

}  // namespace
}  // namespace qavel
