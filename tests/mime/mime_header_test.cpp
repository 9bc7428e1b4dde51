// The MIME header lines of a body: Content-Type, parameters, Content-Transfer-Encoding.
#include "mime/mime_header.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/mime_view.h"

namespace qavel {
namespace {

// Runs the parsers for MIME header lines over tables of short inputs, where a row holds the text
// and the results expected from it. Each loop gives the row's note or value to SCOPED_TRACE so
// that a failure names its row, then calls the parser on fresh output variables and compares. The
// tests keep all their data in locals, so rows and tests do not depend on their order. Where an
// output starts with an unlikely value such as -1, 99 or "kept", the check also tells whether the
// parser wrote to it.
TEST(mime_header, parses_content_types) {
    struct type_case {
        const char* note;
        std::string_view value;
        int type;
        int subtype;
        std::string_view rest;  // what follows the type and subtype; "-" for none
    };
    // clang-format off
    const type_case cases[] = {
        {"plain text",                 "text/plain; charset=ISO-2022-JP", 1, 1,  "; charset=ISO-2022-JP"},
        {"case and blanks",            "  Multipart / Mixed ;boundary=x", 8, 3,  ";boundary=x"},
        {"no subtype",                 "image",                           4, 0,  ""},
        {"unknown subtype",            "image/png",                       4, 0,  "png"},
        {"octet-stream",               "application/octet-stream",        2, 14, ""},
        {"message/rfc822",             "message/rfc822",                  5, 7,  ""},
        {"names tried in turn",        "text/plain richtext",             1, 2,  ""},
        {"unknown type",               "x-foo/bar",                       0, 0,  "-"},
        {"empty",                      "",                                0, 0,  "-"},
        {"type cut short",             "tex",                             0, 0,  "-"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Starting at -1 gives the zeros in the table a meaning: for "x-foo/bar" the parser has to
        // store 0 in both outputs, not just leave them alone.
        int type = -1;
        int subtype = -1;
        // The result is an offset into the value, just past what was recognised. For "image/png"
        // the type is 4 but the subtype is not known, so it stays 0 and the offset is 6, where
        // "png" begins.
        const size_t pos = mime_parse_content_type(c.value, type, subtype);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(subtype, c.subtype);
        // A dash stands for npos because an empty rest is a valid result of its own: "image" gives
        // offset 5, the length of the value, and nothing after it.
        if (c.rest == "-") {
            EXPECT_EQ(pos, std::string_view::npos);
        } else {
            // This has to stop the test on npos, since substr would throw std::out_of_range for
            // it.
            ASSERT_NE(pos, std::string_view::npos);
            EXPECT_EQ(c.value.substr(pos), c.rest);
        }
    }
}

TEST(mime_header, finds_parameters) {
    struct parameter_case {
        const char* note;
        std::string_view text;
        // The name is passed with its equals sign and must match a whole attribute name, so
        // "name=" is not found inside "filename=b.bin". Case does not matter: "boundary=" finds
        // "Boundary=".
        std::string_view name;
        // 0 means found and 1 not found. An unclosed quote runs to the end of the text: it still
        // gives a value for the attribute asked for, but it hides any attribute written after it.
        int result;
        std::string_view value;
    };
    // Both strings are named locals because the table keeps views into them, and a temporary would
    // be gone before the loop reads it. The 400 bytes exceed what a value may hold, so the last
    // row expects the first 255 of them.
    const std::string long_value(400, 'b');
    const std::string long_text = "; boundary=" + long_value;
    // clang-format off
    const parameter_case cases[] = {
        {"quoted, name in mixed case", "; Boundary=\"=_a b\"",        "boundary=", 0, "=_a b"},
        {"unquoted ends at ;",          ";charset=iso-2022-jp;x=y",    "charset=",  0, "iso-2022-jp"},
        {"unquoted ends at a blank",    "; name=a.bin  ",              "name=",     0, "a.bin"},
        {"folded onto the next line",   ";\n\tboundary=abc",           "boundary=", 0, "abc"},
        {"filename= is not name=",      "; filename=b.bin",            "name=",     1, ""},
        {"quoted ; skipped",            "; a=\"x;boundary=no\"; boundary=yes", "boundary=", 0, "yes"},
        {"unclosed quote",              "; boundary=\"abc",            "boundary=", 0, "abc"},
        {"unclosed quote elsewhere",    "; a=\"x; boundary=y",         "boundary=", 1, ""},
        {"missing",                     "; charset=us-ascii",          "boundary=", 1, ""},
        {"empty text",                  "",                            "boundary=", 1, ""},
        {"8-bit byte ends the value",   "; name=ab\xa4\xa2",           "name=",     0, "ab"},
        {"long value cut",              long_text,                     "boundary=", 0, std::string_view(long_value).substr(0, 255)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string value;
        EXPECT_EQ(mime_get_parameter(c.text, c.name, value), c.result);
        // After a miss only the return code is checked; these rows say nothing about what the
        // value holds then.
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A name can come as a plain attribute, as an extended one with charset and percent escapes, or in
// numbered sections. Sections are joined by number, not by position: "filename*1=b.txt;
// filename*0=a" gives "ab.txt". Joining stops at the first missing number, so sections 0 and 2
// give just section 0, and without a section 0 the plain attribute is used if there is one.
TEST(mime_header, finds_file_names_in_the_forms_of_rfc_2231) {
    struct name_case {
        const char* note;
        // Owned strings, unlike the views in the other tables, because one row is built by
        // concatenation and a view of that temporary would dangle.
        std::string text;
        int result;
        std::string_view name;  // EUC
        std::string_view safe;  // as offered for saving
    };
    // One name of 130 characters 写 in two sections: 260 bytes of EUC, cut between characters.
    std::string long_name;
    // Each pass adds one character as three escaped UTF-8 bytes, so a section carries 65
    // characters, which become 130 bytes of EUC.
    for (int i = 0; i < 65; ++i) {
        long_name += "%E5%86%99";
    }
    std::string cut;
    // 127 characters of two bytes make 254 bytes. The joined name would be 260 bytes plus ".txt",
    // so the cut loses the extension as well but never leaves half a character at the end.
    for (int i = 0; i < 127; ++i) {
        cut += "\xbc\xcc";
    }
    // Python's email package (get_filename) gives the same names, except where noted: the
    // rows marked "by hand" follow RFC 2231 where Python has its own reading.
    // clang-format off
    const name_case cases[] = {
        {"utf-8",                        "; filename*=utf-8''%E5%86%99%E7%9C%9F.gif",         0, "\xbc\xcc\xbf\xbf.gif",   "\xbc\xcc\xbf\xbf.gif"},
        {"a language, charset in caps",  "; FileName*=UTF-8'ja'%E5%86%99%E7%9C%9F.gif",       0, "\xbc\xcc\xbf\xbf.gif",   "\xbc\xcc\xbf\xbf.gif"},
        {"sections, one not encoded",    "; filename*0*=utf-8''%E4%BA%8C; filename*1*=%E6%9C%88;\n filename*2=.pdf", 0, "\xc6\xf3\xb7\xee.pdf", "\xc6\xf3\xb7\xee.pdf"},
        {"sections out of order",        "; filename*1=b.txt; filename*0=a",                 0, "ab.txt",                 "ab.txt"},
        {"quoted sections with a blank", "; filename*0=\"my \"; filename*1=\"file.txt\"",    0, "my file.txt",            "my file.txt"},
        {"quoted extended value",        "; filename*=\"utf-8''%41.txt\"",                   0, "A.txt",                  "A.txt"},
        {"empty charset",                "; filename*0*=''%41",                              0, "A",                      "A"},
        {"Shift_JIS, a \\ second byte",  "; filename*=shift_jis''%95%5C.bin",                0, "\xc9\xbd.bin",           "\xc9\xbd.bin"},
        {"ISO-2022-JP",                  "; filename*=iso-2022-jp''%1B%24B%25F%259%25H%1B%28B.txt", 0, "\xa5\xc6\xa5\xb9\xa5\xc8.txt", "\xa5\xc6\xa5\xb9\xa5\xc8.txt"},
        {"EUC-JP",                       "; filename*=euc-jp''%BC%CC%BF%BF.jpg",             0, "\xbc\xcc\xbf\xbf.jpg",   "\xbc\xcc\xbf\xbf.jpg"},
        {"plain only",                   "; filename=\"a b.txt\"",                           0, "a b.txt",                "a b.txt"},
        {"lookalike attributes",         "; xfilename*=utf-8''bad; filename*x=bad; filename=good", 0, "good",          "good"},
        {"not found",                    "; name*=utf-8''x.gif",                             1, "",                       ""},
        {"empty value",                  "; filename*=",                                     0, "",                       ""},
        // Malformed.
        {"by hand: extended over plain", "; filename=\"plain.txt\"; filename*=utf-8''ext.txt", 0, "ext.txt",            "ext.txt"},
        {"section 0 missing: plain",     "; filename*1=b.txt; filename=\"p.txt\"",           0, "p.txt",                  "p.txt"},
        {"section 0 missing, no plain",  "; filename*1=b.txt; filename*2=c",                 1, "",                       ""},
        {"by hand: up to a gap",         "; filename*0=a; filename*2=c",                     0, "a",                      "a"},
        {"by hand: a huge number",       "; filename*0=a; filename*99999999999999999999=b",  0, "a",                      "a"},
        {"by hand: 100 is past the end", "; filename*100=x; filename=p",                     0, "p",                      "p"},
        {"by hand: a section repeated",  "; filename*0=a; filename*0=b; filename*1=c",       0, "ac",                     "ac"},
        {"bad percent escapes",          "; filename*=utf-8''a%zzb%4",                       0, "a%zzb%4",                "a%zzb%4"},
        {"one quote: all of it is text", "; filename*=utf-8'%41.txt",                        0, "utf-8'A.txt",            "utf-8'A.txt"},
        {"by hand: unknown charset",     "; filename*=x-unknown''%E5%86%99%E7%9C%9F.txt",   0, "\xbc\xcc\xbf\xbf.txt",   "\xbc\xcc\xbf\xbf.txt"},
        {"too long: cut by characters",  "; filename*0*=utf-8''" + long_name + "; filename*1*=" + long_name + ".txt", 0, cut, cut},
        // What the name says is never where it goes.
        {"directories and a newline",    "; filename*=utf-8''..%2F..%2F.bashrc%0A",          0, "../../.bashrc\n",        ".bashrc"},
        {"a separator in a section",     "; filename*0*=utf-8''%2Fetc; filename*1=%2Fpasswd", 0, "/etc%2Fpasswd",        "etc%2Fpasswd"},
        {"control bytes",                "; filename*=utf-8''a%07%1B%5B2Jb%7F.txt",          0, "a\x07\x1b[2Jb\x7f.txt",  "a[2Jb.txt"},
        {"a dot-dot name",               "; filename*=us-ascii''..",                         0, "..",                     ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::string name = "kept";
        // Here the attribute is named without an equals sign, because the parser must also accept
        // "filename*=" and "filename*0*=" for it.
        EXPECT_EQ(mime_get_file_name(c.text, "filename", name, kanji_code::euc), c.result);
        if (c.result == 0) {
            EXPECT_EQ(name, c.name);
            // The safe form is made from the decoded name, so escaped separators count:
            // "../../.bashrc\n" becomes ".bashrc", and ".." leaves an empty name. In a section
            // that is not encoded "%2F" stays plain text, which is why "/etc%2Fpasswd" becomes
            // "etc%2Fpasswd".
            EXPECT_EQ(mime_safe_file_name(name), c.safe);
        } else {
            // A failed search must leave the caller's string untouched.
            EXPECT_EQ(name, "kept");
        }
    }
}

TEST(mime_header, parses_transfer_encodings) {
    struct encoding_case {
        std::string_view value;
        int result;
        // The rows with result 1 expect 99, the value set before the call, so an unknown encoding
        // must not change the output. The match covers the whole word: "base6" fails, while case
        // and surrounding blanks are ignored.
        int encoding;
    };
    // clang-format off
    const encoding_case cases[] = {
        {"7bit", 0, 1}, {" 8BIT", 0, 2}, {"Quoted-Printable", 0, 3}, {"\tbase64\n", 0, 4},
        {"binary", 0, 5}, {"x-uuencode", 1, 99}, {"", 1, 99}, {"base6", 1, 99},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        int encoding = 99;
        EXPECT_EQ(mime_parse_encoding(c.value, encoding), c.result);
        EXPECT_EQ(encoding, c.encoding);
    }
}

}  // namespace
}  // namespace qavel
