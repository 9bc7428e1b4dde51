// The MIME header lines of a body: Content-Type, parameters, Content-Transfer-Encoding.
#include "mime/mime_header.h"

#include <gtest/gtest.h>

namespace qavel {
namespace {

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
        int type = -1;
        int subtype = -1;
        const size_t pos = mime_parse_content_type(c.value, type, subtype);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(subtype, c.subtype);
        if (c.rest == "-") {
            EXPECT_EQ(pos, std::string_view::npos);
        } else {
            ASSERT_NE(pos, std::string_view::npos);
            EXPECT_EQ(c.value.substr(pos), c.rest);
        }
    }
}

TEST(mime_header, finds_parameters) {
    struct parameter_case {
        const char* note;
        std::string_view text;
        std::string_view name;
        int result;
        std::string_view value;
    };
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
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(mime_header, parses_transfer_encodings) {
    struct encoding_case {
        std::string_view value;
        int result;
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
