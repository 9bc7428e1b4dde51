// The display conversion of stored articles in every header mode, on small fixture articles.
#include "mime/display_convert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/temp_file.h"
#include "mime/mime_part.h"
#include "mime/mime_transfer.h"
#include "mime_test_support.h"

namespace qavel {
namespace {

// Ends in a slash, so the tests append a bare fixture name to it. QAVEL_TEST_DATA has to be
// defined by the build as a string literal.
const std::string k_data = std::string(QAVEL_TEST_DATA) + "/mime/";

// Reads in binary, so CR, NUL and a missing last newline reach the comparisons exactly as they are
// on disk. A file that cannot be opened gives an empty string and no error, so a mistyped fixture
// name shows up only as a mismatch further on.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The length comes from the view, so text with NUL bytes is
// written whole, and the stream is closed on return, which lets the converter open the file
// straight away.
void write_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives each test a directory of its own and wraps the converter in helpers. A test names a
// fixture or builds an article with text_file(), passes it to convert(), and compares the returned
// bytes. Every call of convert() writes the same output file and every call of text_file() the
// same input file, so a result or an input is good only until the next call.
class display_convert_test : public mime_test::mime_fixture {
  protected:
    // The base set-up comes first and the directory after it; TearDown undoes them in the opposite
    // order.
    void SetUp() override {
        mime_fixture::SetUp();
        // mkdtemp() writes the chosen name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/qavel_mime_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        out_ = dir_ + "/out";
        // Date lines pass through unchanged unless a test turns this on, which keeps the expected
        // headers independent of the time zone of the machine.
        g_settings.jst_mode = false;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        mime_fixture::TearDown();
    }
    // Converts a fixture (or a file of the test's directory) and returns the output.
    std::string convert(const std::string& input, header_mode mode,
                        kanji_code code = kanji_code::ascii, int* result = nullptr) {
        // The return code is judged in one of two ways. Without a result pointer anything but 0
        // fails the test, so plain calls also check success; with one the caller receives the code
        // and decides, as the viewer, part select and missing file tests do.
        const int r = display_convert(input, out_, code, mode);
        if (result) {
            *result = r;
        } else {
            EXPECT_EQ(r, 0);
        }
        // Read back whatever the return code was. Callers that expect 1 or -1 ignore this text.
        return read_file(out_);
    }
    // The path is the same on each call, so a second article replaces the first. A test must
    // finish with one input before it makes the next.
    std::string text_file(std::string_view text) {
        const std::string path = dir_ + "/in";
        write_file(path, text);
        return path;
    }

    // Fills in by hand the two fields the part list is built from, so that a test can call
    // mime_build_part_list() without a display_convert() run around it.
    void open_forwarded() {
        g_mime.multipart.path = k_data + "forwarded.txt";
        g_mime.multipart.boundary = "----=_NextPart_000_0001";
    }

    // The temporary directory of this test, without a trailing slash; it is removed with all it
    // holds in TearDown.
    std::string dir_;
    // Where convert() sends its output; overwritten by each conversion.
    std::string out_;
};

// Hiragana A in ISO-2022-JP: ESC $ B switches to two-byte characters, 0x24 0x22 is the letter, and
// ESC ( B switches back to ASCII. With the high bits set the same letter is A4 A2 in EUC, the form
// the later tests expect.
const std::string k_jis_a = "\x1b$B$\"\x1b(B";
// Two letters, 0x24 0x22 and 0x24 0x24, inside one pair of escapes. Converted text is compared
// byte for byte, so an extra ESC ( B ESC $ B between them would count as a difference.
const std::string k_jis_ai = "\x1b$B$\"$$\x1b(B";

TEST_F(display_convert_test, base64_jis_article_in_every_header_mode) {
    const std::string in = k_data + "jis_base64.txt";
    const std::string original = read_file(in);
    // There is no newline at the end: the decoded base64 stops there, and the converter must not
    // add one at the end of the file.
    const std::string body = k_jis_ai + "\nsecond line";
    const std::string from = "From: " + k_jis_a + " <taro@example.jp>\n";
    // The two words of the folded subject are adjacent: one text, one run of JIS.
    const std::string subject = "Subject: \x1b$B$\"$\"$$\x1b(B\n";
    const std::string mime_lines =
        "Mime-Version: 1.0\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\n"
        "Content-Transfer-Encoding: base64\n";
    // Every header line in its original order, with the encoded words decoded and the folded
    // X-Other joined into one line. The three MIME lines stay, even though the body below them is
    // no longer base64.
    const std::string decoded_all = from + subject +
                                    "Newsgroups: fj.test\n"
                                    "Message-ID: <1@example.jp>\n"
                                    "X-Other: hidden continued\n" +
                                    mime_lines + "\n" + body;
    const std::string header_end = original.find("\n\n") + 2 > 0
                                       ? original.substr(0, original.find("\n\n") + 2)
                                       : std::string();

    // Raw mode is a copy, byte for byte, with the body still in base64.
    EXPECT_EQ(convert(in, header_mode::raw), original);
    // Reading mode leaves out Message-ID, X-Other and the MIME lines, but still obeys the hidden
    // encoding line when it decodes the body.
    EXPECT_EQ(convert(in, header_mode::reading), from + subject + "Newsgroups: fj.test\n\n" + body);
    EXPECT_EQ(convert(in, header_mode::all), decoded_all);
    // Confirm mode keeps the header as it was sent, encoded words and folds included, and decodes
    // just the body.
    EXPECT_EQ(convert(in, header_mode::confirm), header_end + body);
    EXPECT_EQ(convert(in, header_mode::exporting), decoded_all);

    // Without MIME processing nothing is decoded and the MIME lines are plain headers.
    g_settings.mime_format = 0;
    // Takes everything from "Subject:" up to "Newsgroups:", so the folded second line of the
    // subject is part of the piece.
    const std::string raw_subject = original.substr(
        original.find("Subject:"), original.find("Newsgroups:") - original.find("Subject:"));
    // Reading mode still filters here: Message-ID, X-Other and Mime-Version are missing, while the
    // content type and the transfer encoding now show. They tell the reader why the body
    // underneath is still base64.
    EXPECT_EQ(convert(in, header_mode::reading),
              original.substr(0, original.find("Subject:")) + raw_subject +
                  "Newsgroups: fj.test\n"
                  "Content-Type: text/plain; charset=ISO-2022-JP\n"
                  "Content-Transfer-Encoding: base64\n\n" +
                  original.substr(original.find("\n\n") + 2));
}

TEST_F(display_convert_test, converts_the_output_to_the_code_asked_for) {
    const std::string in = k_data + "jis_base64.txt";
    // The same article as above, so just the code of the characters may differ. The subject
    // letters 24 22, 24 22, 24 24 of the JIS form become A4 A2, A4 A2, A4 A4 here and 82 A0, 82
    // A0, 82 A2 in Shift_JIS below, with no escapes left over.
    EXPECT_EQ(convert(in, header_mode::reading, kanji_code::euc),
              "From: \xa4\xa2 <taro@example.jp>\n"
              "Subject: \xa4\xa2\xa4\xa2\xa4\xa4\n"
              "Newsgroups: fj.test\n\n"
              "\xa4\xa2\xa4\xa4\nsecond line");
    EXPECT_EQ(convert(in, header_mode::reading, kanji_code::sjis),
              "From: \x82\xa0 <taro@example.jp>\n"
              "Subject: \x82\xa0\x82\xa0\x82\xa2\n"
              "Newsgroups: fj.test\n\n"
              "\x82\xa0\x82\xa2\nsecond line");
}

TEST_F(display_convert_test, quoted_printable_soft_breaks_and_escapes) {
    // No code is passed, so the default, kanji_code::ascii, applies. It leaves the decoded bytes
    // A4 A2 as they are instead of converting them to another kanji code.
    EXPECT_EQ(convert(k_data + "quoted_printable.txt", header_mode::reading),
              "From: hanako@example.jp\n"
              "Subject: quoted\n\n"
              "a=b_c\n"
              "soft break end\n"
              "\xa4\xa2\n");
    // Well-formed quoted-printable must not cause any decoding complaint.
    EXPECT_EQ(count("MIME-QP"), 0);
}

TEST_F(display_convert_test, articles_split_by_the_separator_are_treated_apart) {
    // A line holding just the byte 0x01 ends an article, and header handling starts afresh after
    // it. The last body keeps "=3D2" as text, which shows that a transfer encoding named in an
    // earlier article is not carried over.
    EXPECT_EQ(convert(k_data + "two_articles.txt", header_mode::reading),
              "From: a@example.jp\nSubject: first\n\none=1\n"
              "\x01\n"
              "Subject: only\n\n"
              "\x01\n"
              "From: b@example.jp\n\ntwo=3D2\n");
}

TEST_F(display_convert_test, hides_unknown_headers_only_in_reading_mode) {
    // One line for each kind of case: an unknown header that is both encoded and folded, the
    // specially treated X-Nsubject, a shown header that is folded but not encoded, and a line that
    // is no header at all.
    const std::string in = text_file(
        "X-Face: =?US-ASCII?Q?x?=\n continued\n"
        "X-Nsubject: secret\n"
        "Subject: plain\n   folded\n"
        "no colon here\n"
        "\nbody\n");
    // The continuation line of X-Face must go together with its header; if it stayed, it would
    // read as part of whatever header came before. The fold in the subject is kept as written,
    // since nothing in that header had to be decoded.
    EXPECT_EQ(convert(in, header_mode::reading), "Subject: plain\n   folded\n\nbody\n");
    // A header with an encoded word is unfolded when it is decoded, so X-Face becomes one line,
    // while the plain subject keeps its fold. X-Nsubject is left out in this mode as well: its
    // display hangs on the setting switched on below, not on the list of known headers.
    EXPECT_EQ(convert(in, header_mode::all),
              "X-Face: x continued\nSubject: plain\n   folded\nno colon here\n\nbody\n");
    // With this flag X-Nsubject passes the filter of reading mode, while X-Face and the line
    // without a colon are still hidden.
    g_app.x_nsubj_active = true;
    EXPECT_EQ(convert(in, header_mode::reading),
              "X-Nsubject: secret\nSubject: plain\n   folded\n\nbody\n");
}

TEST_F(display_convert_test, rewrites_the_date_only_with_jst_mode) {
    const std::string in = text_file("Date: Wed, 24 Dec 1997 12:34:56 +0900\n\nx\n");
    EXPECT_EQ(convert(in, header_mode::reading), "Date: Wed, 24 Dec 1997 12:34:56 +0900\n\nx\n");
    g_settings.jst_mode = true;
    const char* old_tz = getenv("TZ");
    // Copied at once, because the setenv() below may invalidate the pointer that getenv()
    // returned. After that the pointer serves just to tell whether TZ was set at all.
    const std::string saved = old_tz ? old_tz : "";
    // In POSIX notation the sign counts westwards, so "JST-9" is a zone named JST nine hours ahead
    // of UTC. tzset() makes the C library take it up.
    setenv("TZ", "JST-9", 1);
    tzset();
    // 12:34:56 +0900 is 03:34:56 UTC, and in the zone set above that is 12:34:56 again. Just the
    // zone text changes, so a wrong offset would show in the hour.
    EXPECT_EQ(convert(in, header_mode::reading), "Date: Wed, 24 Dec 1997 12:34:56 JST\n\nx\n");
    // A date that cannot be read stays as it came.
    const std::string bad = text_file("Date: yesterday\n\nx\n");
    EXPECT_EQ(convert(bad, header_mode::reading), "Date: yesterday\n\nx\n");
    // The environment belongs to the whole test process, so later tests must find it as it was. A
    // variable that was unset is removed and not set to an empty string, which the C library
    // treats differently.
    if (old_tz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

struct viewer_call {
    int calls = 0;
    int type = 0;
    int subtype = 0;
    int encoding = 0;
    std::string file_name;
    int answer = 0;
};
// Global because record_viewer is installed as a plain function and has no argument through which
// a test could hand it its own record. It outlives a test, so each use begins by resetting it.
viewer_call g_viewer;

// Stands in for the viewer hook. It leaves the stream unread, so the test sees the decision of the
// converter and not the effect of a viewer that consumed input.
int record_viewer(std::FILE*, int type, int subtype, int encoding, const std::string& name) {
    ++g_viewer.calls;
    g_viewer.type = type;
    g_viewer.subtype = subtype;
    g_viewer.encoding = encoding;
    g_viewer.file_name = name;
    return g_viewer.answer;
}

TEST_F(display_convert_test, offers_non_text_bodies_to_the_viewer) {
    const std::string in = k_data + "application.txt";
    // Installs the hook. From here on a non-text body is offered to it before the converter falls
    // back to showing text.
    g_mime.view_part = record_viewer;
    g_viewer = viewer_call{};
    // A nonzero answer means the viewer took the body over, and the conversion then reports 1
    // instead of 0.
    g_viewer.answer = 1;
    int result = 0;
    convert(in, header_mode::reading, kanji_code::ascii, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_viewer.calls, 1);
    EXPECT_EQ(g_viewer.type, 2);
    EXPECT_EQ(g_viewer.subtype, 14);
    EXPECT_EQ(g_viewer.encoding, 4);
    EXPECT_EQ(g_viewer.file_name, "b.bin");  // the disposition's name replaces name=

    // Declined: shown as text, undecoded.
    g_viewer.answer = 0;
    // With the answer 0 the conversion goes on and returns 0, which convert() checks here as no
    // result pointer is given. AAEC is the base64 of the bytes 0, 1 and 2, left as text because
    // binary data is no use on a screen.
    EXPECT_EQ(convert(in, header_mode::reading), "From: a@example.jp\n\nAAEC\n");
    // Exporting never asks the viewer and decodes the body.
    g_viewer = viewer_call{};
    EXPECT_EQ(convert(in, header_mode::exporting).substr(0, 19), "From: a@example.jp\n");
    // The offset of the body is measured in the input but applied to the output. That works
    // because exporting leaves the header of this fixture at the same length; a fixture with
    // encoded words or folds would shift it. The expected string needs its explicit length, since
    // its first byte is NUL.
    EXPECT_EQ(convert(in, header_mode::exporting).substr(read_file(in).find("\n\n") + 2),
              std::string("\0\1\2", 3));
    EXPECT_EQ(g_viewer.calls, 0);
}

// A copy of the multipart context as the part select hook saw it. It has to be a copy, because the
// context is put back when the hook returns.
struct part_select_call {
    int calls = 0;
    std::string path;
    std::string boundary;
    std::vector<mime_part> parts;
    std::string subject;
};
// Global for the same reason as g_viewer: the hook takes no arguments. Tests reset it before each
// use.
part_select_call g_select;

// Stands in for the part select mode. The path and the boundary are already set when it is called,
// but the part list is not: it must be built before parts and subject can be copied.
int record_part_select() {
    ++g_select.calls;
    g_select.path = g_mime.multipart.path;
    g_select.boundary = g_mime.multipart.boundary;
    EXPECT_EQ(mime_build_part_list(), 0);
    g_select.parts = g_mime.multipart.parts;
    g_select.subject = g_mime.multipart.subject;
    // The converter reports 1 to its caller although this returns 0, so the 1 says that the
    // article was handed over and is not the value of the hook.
    return 0;
}

TEST_F(display_convert_test, hands_multipart_articles_to_the_part_select_mode) {
    const std::string in = k_data + "multipart_mixed.txt";
    g_mime.part_select = record_part_select;
    g_select = part_select_call{};
    int result = 0;
    convert(in, header_mode::reading, kanji_code::ascii, &result);
    EXPECT_EQ(result, 1);
    // Fatal, because the fields checked next mean nothing if the hook was not called.
    ASSERT_EQ(g_select.calls, 1);
    // The hook is given the path of the article itself, not of the converted output, so that parts
    // can be taken from the original bytes.
    EXPECT_EQ(g_select.path, in);
    EXPECT_EQ(g_select.boundary, "=_xyz");  // Boundary in mixed case, quotes taken off
    EXPECT_EQ(g_select.parts.size(), 3u);
    EXPECT_TRUE(g_mime.multipart.path.empty());  // the context is restored after it

    // Exporting shows the article as text, as does an article without a boundary.
    g_select = part_select_call{};
    const std::string exported = convert(in, header_mode::exporting);
    // The preamble and the boundary line come out as ordinary body text.
    EXPECT_NE(exported.find("This is a multipart message.\n--=_xyz\n"), std::string::npos);
    // Without a boundary parameter there is nothing to split on. The content type line is hidden
    // in reading mode, so the expected output begins with the blank line that ends the header.
    const std::string no_boundary =
        text_file("Content-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\nhi\n--x--\n");
    EXPECT_EQ(convert(no_boundary, header_mode::reading),
              "\n--x\nContent-Type: text/plain\n\nhi\n--x--\n");
    // Covers both conversions above, as the record was reset before the first of them.
    EXPECT_EQ(g_select.calls, 0);
}

TEST_F(display_convert_test, multipart_is_text_until_a_part_select_mode_is_installed) {
    const std::string in = k_data + "multipart_mixed.txt";
    const std::string shown = convert(in, header_mode::reading);
    // The first header line is 28 characters and a newline, 29 in all.
    EXPECT_EQ(shown.substr(0, 29), "From: Taro <taro@example.jp>\n");
    // The header lines of a part count as body text here, so reading mode does not hide its
    // Content-Type.
    EXPECT_NE(shown.find("--=_xyz\nContent-Type: image/gif"), std::string::npos);
    EXPECT_NE(shown.find("GyRCJCIbKEIgcGFydCBvbmUK"), std::string::npos);  // not decoded
}

TEST_F(display_convert_test, survives_hostile_articles) {
    // A header far beyond its limit is cut; its further lines are dropped.
    const std::string huge_header =
        "Subject: " + std::string(3000, 'a') + "\n " + std::string(2000, 'b') + "\n c\n\nbody\n";
    // The first line, 9 + 3000 bytes, fits. The 2000 letters b would go over the limit and are
    // dropped, and so is the short line after them: keeping it would join text that was never
    // adjacent. The body must still be found after the cut.
    EXPECT_EQ(convert(text_file(huge_header), header_mode::all),
              "Subject: " + std::string(3000, 'a') + "\n\nbody\n");

    // A plain line longer than the line buffer comes out whole.
    const std::string long_plain = "Subject: x\n\n" + std::string(10000, 'z') + "\n";
    // The converter reads such a line in several pieces, and must not put a newline where one
    // piece ends and the next begins.
    EXPECT_EQ(convert(text_file(long_plain), header_mode::reading), long_plain);

    // One base64 line of 10000 characters decodes into lines below the line buffers.
    std::string b64;
    // Each group YWFh is the three letters "aaa", so 2500 groups make 10000 characters of base64
    // and 7500 bytes of text.
    for (int k = 0; k < 2500; ++k)
        b64 += "YWFh";
    const std::string shown = convert(
        text_file("Content-Transfer-Encoding: base64\n\n" + b64 + "\n"), header_mode::reading);
    // The one header line is hidden in reading mode, which leaves the blank line as the first
    // byte. The count of the pieces starts after it.
    ASSERT_EQ(shown.substr(0, 1), "\n");
    size_t start = 1;
    size_t total = 0;
    // Walks over the lines that end in a newline. Afterwards start points behind the last newline,
    // at a final piece that may have none.
    for (size_t nl; (nl = shown.find('\n', start)) != std::string::npos; start = nl + 1) {
        EXPECT_LE(nl - start, 951u);
        total += nl - start;
    }
    // Adds the final piece, which the loop does not reach. Breaking the line may add newlines but
    // must not lose or repeat a letter, so the total is exactly 7500.
    EXPECT_EQ(total + shown.size() - start, 7500u);

    // NUL bytes, a bare CR blank line, broken words and codings: shown, no crash.
    const std::string junk = std::string("Subject: =?ISO-2022-JP?B?GyRC\0JC\n", 34) +
                             "From: =?US-ASCII?Q?=\n" +
                             "Content-Type: multipart/mixed; boundary=\"\n" +
                             "Content-Transfer-Encoding: quoted-printable\n\r\n" +
                             "=\n=4\n=G\n\x01\n" + "Content-Transfer-Encoding: base64\n\n=\n@@@\n";
    // The output itself is not compared. What is checked is that every mode gets through the
    // article and returns 0, which convert() expects when it is given no result pointer.
    for (header_mode mode : {header_mode::raw, header_mode::reading, header_mode::all,
                             header_mode::confirm, header_mode::exporting}) {
        SCOPED_TRACE(static_cast<int>(mode));
        convert(text_file(junk), mode);
    }
}

TEST_F(display_convert_test, reports_files_it_cannot_open) {
    int result = 0;
    convert(dir_ + "/missing", header_mode::reading, kanji_code::ascii, &result);
    EXPECT_EQ(result, -1);
    // The failure is reported to the user once, besides being returned as -1.
    EXPECT_EQ(count("Can't read input file."), 1);
    // Calls the converter directly, because convert() writes to out_ in a directory that exists,
    // and this case needs an output path that cannot be created.
    EXPECT_EQ(display_convert(k_data + "application.txt", dir_ + "/no/such/dir", kanji_code::ascii,
                              header_mode::reading),
              -1);
    EXPECT_EQ(count("Can't create output file."), 1);
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// The part select mode stand-in of the mutation test: lists the parts and shows each one,
// which may open a nested list.
int show_every_part() {
    // A damaged article may give no usable list. That is a normal outcome in the mutation test, so
    // it ends quietly.
    if (mime_build_part_list() != 0) {
        return 0;
    }
    // Taken before the loop, since the display_convert() call inside it can open a nested list in
    // the same g_mime.multipart. The loop also relies on that context being restored after each
    // part, as it reads the path again.
    const size_t count = g_mime.multipart.parts.size();
    // Part numbers passed to mime_extract_part() begin at 1, while the parts vector is indexed
    // from 0.
    for (size_t k = 1; k <= count; ++k) {
        // The name is built on the path of the current list, so a nested list, whose path is an
        // extracted part, adds one more suffix and cannot overwrite the file it is reading. Parts
        // of the same list share one name, which is free again after each round.
        const std::string part = g_mime.multipart.path + "." + std::to_string(g_mime.depth);
        if (mime_extract_part(static_cast<int>(k), part) == 0) {
            // Calls this function again through g_mime.part_select if the part is itself
            // multipart. The result is ignored, as the test is after crashes and a context left
            // unbalanced.
            display_convert(part, part + ".out", kanji_code::euc, header_mode::reading);
            // Removed only after the call above is back, because a nested list extracts its parts
            // from this file.
            temp_file_remove(part);
            std::remove((part + ".out").c_str());
        }
    }
    return 0;
}

TEST_F(display_convert_test, survives_mutated_articles) {
    const char* fixtures[] = {"jis_base64.txt", "quoted_printable.txt", "multipart_mixed.txt",
                              "nested.txt",     "two_articles.txt",     "application.txt"};
    // Fragments that mean something to the parser: soft breaks, boundaries, escapes, halves of
    // encoded words, separators and a multipart header. Put in at random places they reach states
    // that random bytes would seldom hit. The NUL needs its explicit length, or the view would be
    // empty.
    const std::string_view inserts[] = {"=",
                                        "\n",
                                        "\n\n",
                                        "--=_xyz\n",
                                        "--==in==\n",
                                        "\x1b$B",
                                        "?=",
                                        "=?ISO-2022-JP?B?",
                                        std::string_view("\0", 1),
                                        "\x01\n",
                                        "\xa4",
                                        " ",
                                        "Content-Type: multipart/mixed; boundary=x\n"};
    // Makes multipart articles recurse through their parts, so that list building and extraction
    // meet the damaged input as well.
    g_mime.part_select = show_every_part;
    // Sends the Date lines through the rewriting code, which the fixture set-up leaves switched
    // off.
    g_settings.jst_mode = true;
    // A fixed start value makes the run repeat itself, so a failure can be found again from the
    // fixture name and the round in its message.
    uint32_t seed = 12345;
    // A linear congruential generator that wraps at 32 bits. The lowest bits of such a generator
    // repeat after very few steps, and the callers take small remainders, so the low eight bits
    // are thrown away. The first draw is 13884438, whose remainder by 6 is 0, so the first round
    // makes one edit.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const std::string original = read_file(k_data + name);
        // Six fixtures, 80 rounds each and five modes make 2400 conversions at the top level,
        // besides those of the parts.
        for (int round = 0; round < 80; ++round) {
            std::string text = original;
            const int edits = 1 + static_cast<int>(next() % 6);
            // Stops early if the edits have removed all the text, as the remainder by a size of 0
            // below would be undefined.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = next() % text.size();
                switch (next() % 4) {
                    case 0:
                        text[at] = static_cast<char>(next());
                        break;
                    case 1:
                        // Removes 0 to 39 bytes; erase() stops at the end of the text by itself.
                        text.erase(at, next() % 40);
                        break;
                    case 2:
                        text.insert(at, inserts[next() % std::size(inserts)]);
                        break;
                    default:
                        // A run of up to 4999 equal characters between 'A' and '|', long enough to
                        // overrun header limits and line buffers.
                        text.insert(
                            at, std::string(next() % 5000, static_cast<char>('A' + next() % 60)));
                        break;
                }
            }
            const std::string in = text_file(text);
            for (header_mode mode : {header_mode::raw, header_mode::reading, header_mode::all,
                                     header_mode::confirm, header_mode::exporting}) {
                // Called directly and not through convert(), since 1 is as good as 0 here: it
                // means that the article was handed to show_every_part.
                const int result = display_convert(in, out_, kanji_code::sjis, mode);
                ASSERT_TRUE(result == 0 || result == 1) << round;
            }
        }
    }
    // Each nested list that was opened must have been closed again, also on the paths where a
    // damaged part made it give up.
    EXPECT_EQ(g_mime.depth, 0);
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

TEST_F(display_convert_test, a_forwarded_message_part_is_shown_as_text) {
    // Only the path and the boundary are set; the list is built by the next call, and extraction
    // depends on it.
    open_forwarded();
    ASSERT_EQ(mime_build_part_list(), 0);
    ASSERT_EQ(g_mime.multipart.parts.size(), 2u);
    EXPECT_EQ(g_mime.multipart.parts[0].content_type, "text/plain; charset=US-ASCII");
    EXPECT_EQ(g_mime.multipart.parts[1].content_type, "message/rfc822");
    EXPECT_EQ(g_mime.multipart.parts[1].lines, 4);
    EXPECT_EQ(g_mime.multipart.parts[1].from, "saburo@example.jp");

    const std::string part = make_temp_name("fw");
    // Part 2 is parts[1], the message/rfc822 entry checked above. It is written to a file of its
    // own so that it can be converted like any other article.
    ASSERT_EQ(mime_extract_part(2, part), 0);
    // Its header is treated as an article header, so its names and subject are decoded. The
    // message inside it is body text: the encoded subject there stays as it was sent.
    const std::string shown = convert(part, header_mode::reading);
    temp_file_remove(part);
    EXPECT_EQ(shown,
              "From: \x1b$B$\"\x1b(B <saburo@example.jp>\n"
              "Date: Fri, 2 Jan 1998 10:00:00 +0900\n"
              "Subject: \x1b$B$\"\x1b(B fwd\n\n"
              "From: shiro@example.jp\n"
              "Subject: =?US-ASCII?Q?inner_subject?=\n\n"
              "inner body\n");
}

TEST_F(display_convert_test, crlf_articles_end_their_header_at_the_blank_line) {
    // The blank line is CR LF. If it were not recognised as the end of the header, the body would
    // be taken for header lines and hidden.
    const std::string in = text_file(
        "Subject: =?US-ASCII?Q?x?=\r\nX-Other: y\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nbody=\r\nmore\r\n");
    // The line ends stay CR LF, in the header and in the body. In "body=" CR LF the soft break
    // takes in the CR as well; otherwise a stray CR would stand between "body" and "more".
    EXPECT_EQ(convert(in, header_mode::reading), "Subject: x\r\n\r\nbodymore\r\n");
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// Base64 often ends without a line feed, as "oneabc" does here, and a 0x01 byte glued to its end
// would no longer be seen as a separator by whoever reads the exported file. The second body comes
// out as plain text, so the base64 decoding stops with the first article.
TEST_F(display_convert_test, a_separator_after_a_base64_body_starts_the_next_article) {
    // The decoded body has no newline of its own: the separator still gets a line to itself.
    EXPECT_EQ(convert(k_data + "two_base64.txt", header_mode::exporting),
              "Subject: one\nContent-Transfer-Encoding: base64\n\noneabc\n"
              "\x01\nSubject: two\n\nplain\n");
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// "日本語 café ①" and a second line, as EUC: é is a JIS X 0212 letter (Python's euc_jp).
const std::string k_utf8_body_euc =
    "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1 \xad\xa1\n"
    "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf\xa1\xa2\xc0\xa4\xb3\xa6\xa1\xa3\xa5\xe1\xa1\xbc"
    "\xa5\xeb\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\n";
// The same two lines as k_utf8_body_euc, in UTF-8; the two constants have to be changed together.
// For example the accented letter is C3 A9 here and the three bytes 8F AB B1 there, and the
// circled digit is E2 91 A0 here and AD A1 there.
const std::string k_utf8_body =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9 \xe2\x91\xa0\n"
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x81\xe4\xb8\x96\xe7"
    "\x95\x8c\xe3\x80\x82\xe3\x83\xa1\xe3\x83\xbc\xe3\x83\xab\xe3\x81\xae\xe6\x9c\xac\xe6\x96"
    "\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\n";

TEST_F(display_convert_test, utf8_bodies_are_decoded_into_the_output_code) {
    // The header that all four fixtures must give in EUC. They differ in how the text was sent,
    // not in what it says, so one expectation serves for all of them.
    const std::string header =
        "From: \xbb\xb3\xc5\xc4 <yamada@example.jp>\n"
        "Subject: \xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xb7\xef\xcc\xbe\n"
        "Date: Mon, 21 Dec 2026 10:00:00 +0900\n\n";
    for (const char* name : {"utf8_8bit.txt", "utf8_7bit.txt", "utf8_base64.txt", "utf8_qp.txt"}) {
        SCOPED_TRACE(name);
        const std::string in = k_data + name;
        EXPECT_EQ(convert(in, header_mode::reading, kanji_code::euc), header + k_utf8_body_euc);
        // Saved or piped in UTF-8, the body comes out as it was written.
        const std::string utf8 = convert(in, header_mode::exporting, kanji_code::utf8);
        // Compares from the first blank line on, because the exported header holds more lines than
        // the reading header above.
        EXPECT_EQ(utf8.substr(utf8.find("\n\n") + 2), k_utf8_body);
        std::string jis;
        // The expected JIS text is made by the library's own conversion, so this checks that the
        // converter agrees with euc_to_jis(), also about where the escapes stand.
        euc_to_jis(jis, k_utf8_body_euc);
        const std::string quoted = convert(in, header_mode::exporting, kanji_code::jis);
        EXPECT_EQ(quoted.substr(quoted.find("\n\n") + 2), jis);
    }
    // None of the conversions above may have reported a decoding problem.
    EXPECT_EQ(count("MIME-"), 0);

    // Latin letters alone look like EUC or SJIS kanji; the charset decides.
    const std::string latin = text_file(
        "Content-Type: text/plain; charset=\"utf-8\"\n\nna\xc3\xafve caf\xc3\xa9\n");
    // The bytes C3 AF and C3 A9 are one accented letter each and become 8F AB C1 and 8F AB B1. A
    // guess from the bytes alone would have made a kanji of each pair.
    EXPECT_EQ(convert(latin, header_mode::reading, kanji_code::euc),
              "\nna\x8f\xab\xc1ve caf\x8f\xab\xb1\n");
}

TEST_F(display_convert_test, long_utf8_lines_break_between_characters) {
    // "x" and 2000 hiragana A (3 bytes each in UTF-8) in one base64 line, and unencoded in
    // one line longer than the line buffer: no piece may cut a character.
    std::string utf8 = "x";
    // The same text in EUC, with two bytes for each letter: 4001 bytes against 6001 in UTF-8. The
    // leading "x" puts the letters at offsets 1, 4, 7 and so on, so a cut at a multiple of three
    // would fall inside one of them.
    std::string expected = "x";
    for (int k = 0; k < 2000; ++k) {
        utf8 += "\xe3\x81\x82";
        expected += "\xa4\xa2";
    }
    std::string b64;
    mime_b64_encode(utf8, b64);
    const std::string head = "Content-Type: text/plain; charset=utf-8\n";
    // One case for each way a long line reaches the converter: as decoded data, which it breaks
    // into lines itself, and as a plain line that it reads in buffer-sized pieces.
    struct {
        const char* encoding;
        std::string body;
        size_t longest;  // decoded lines are broken; plain ones are only read in pieces
    } cases[] = {{"base64", b64, 1023}, {"8bit", utf8, 6001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string text =
            head + "Content-Transfer-Encoding: " + c.encoding + "\n\n" + c.body + "\n";
        const std::string shown = convert(text_file(text), header_mode::reading, kanji_code::euc);
        ASSERT_EQ(shown.substr(0, 1), "\n");
        std::string joined;
        size_t start = 1;
        for (size_t nl; (nl = shown.find('\n', start)) != std::string::npos; start = nl + 1) {
            // The limit counts the bytes of the EUC output without the newline.
            EXPECT_LE(nl - start, c.longest);
            joined += shown.substr(start, nl - start);
        }
        joined += shown.substr(start);
        // With the added newlines taken out, the pieces must give the text back exactly. A
        // character cut in two would fail to convert on both sides of the cut and show up here.
        EXPECT_EQ(joined, expected);
    }
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// The lines of a converted text, without their newlines; every one must fit in a text line
// of k_shown_line_max bytes with its newline, and a JIS one must end in single-byte state.
std::vector<std::string> checked_lines(const std::string& shown, kanji_code code) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < shown.size()) {
        size_t nl = shown.find('\n', start);
        // The end lies behind the newline, or at the end of the text if the last line has none, so
        // the loop moves forward on every turn and no empty line is added at the end.
        const size_t end = nl == std::string::npos ? shown.size() : nl + 1;
        // The newline is counted, because a text line has to hold it as well.
        EXPECT_LE(end - start, k_shown_line_max) << "line " << lines.size();
        std::string line = shown.substr(start, end - start);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        // Compares the last switch to two-byte characters with the last switch back. A line may
        // hold many such pairs, but the final one must be closed, since each shown line is read on
        // its own and starts in single-byte state.
        if (code == kanji_code::jis) {
            const size_t opened = line.rfind("\x1b$");
            const size_t closed = line.rfind("\x1b(");
            EXPECT_TRUE(opened == std::string::npos ||
                        (closed != std::string::npos && closed > opened))
                << "line " << lines.size() << " ends in two-byte state";
        }
        lines.push_back(std::move(line));
        start = end;
    }
    return lines;
}

// Brings shown text back to EUC, so that one expected string serves for every output code. EUC
// itself, like any code not listed, is returned as it is.
std::string euc_of(const std::string& text, kanji_code code) {
    std::string euc;
    switch (code) {
        case kanji_code::jis:
            jis_to_euc(euc, text);
            break;
        case kanji_code::sjis:
            sjis_to_euc(euc, text);
            break;
        case kanji_code::utf8:
            utf8_to_euc(euc, text);
            break;
        default:
            euc = text;
            break;
    }
    return euc;
}

// Encodes just the bytes from 0x80 up and the equals sign: 0xB4 becomes "=B4" and "=" becomes
// "=3D". The escape bytes of JIS pass as they are, and no soft breaks are put in, so a long source
// line stays one very long coded line, which is what the test needs.
std::string quoted_printable(std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string coded;
    for (char c : bytes) {
        // Where char is signed, a kanji byte would be negative, and both the comparison and the
        // index into hex would go wrong.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x80 || c == '=') {
            coded += '=';
            coded += hex[b >> 4];
            coded += hex[b & 15];
        } else {
            coded += c;
        }
    }
    return coded;
}

TEST_F(display_convert_test, long_decoded_lines_fit_the_text_lines_in_every_output_code) {
    // Kanji and ASCII alternating grow by half in UTF-8 and threefold in JIS, where every
    // character needs its escapes; a JIS body in one long two-byte run must not be cut
    // inside an escape or a character.
    std::string mixed;
    // 400 pairs of a kanji and a letter, 1200 bytes in EUC. In JIS each pair takes 3 + 2 + 3 + 1 =
    // 9 bytes, so the same line grows to 3600.
    for (int k = 0; k < 400; ++k) {
        mixed += "\xb4\xc1";
        mixed += static_cast<char>('a' + k % 26);
    }
    std::string kanji_run;
    // 1000 two-byte characters without a break, their second byte going from A1 to F0 and starting
    // over. Neighbours differ, so a lost or doubled character changes the result.
    for (int k = 0; k < 1000; ++k) {
        kanji_run += "\xa4";
        kanji_run += static_cast<char>(0xa1 + k % 80);
    }
    std::string jis_run;
    euc_to_jis(jis_run, kanji_run);
    // The euc member has no newlines, neither those of the text nor those the converter adds,
    // because checked_lines() strips both alike before the pieces are joined.
    struct body {
        const char* note;
        std::string text;  // as it is sent
        std::string euc;   // what it says
    } bodies[] = {
        {"EUC mixed", mixed + "\n" + mixed, mixed + mixed},
        {"EUC run", kanji_run + "\nend", kanji_run + "end"},
        {"JIS run", jis_run + "\nend", kanji_run + "end"},
    };
    for (const body& b : bodies) {
        std::string b64;
        mime_b64_encode(b.text, b64);
        // Puts a newline after every 76 characters. The step is 77 since each inserted newline
        // moves the rest on by one: the first goes in at 76, the next at 153, with 76 characters
        // between them.
        for (size_t i = 76; i < b64.size(); i += 77) {
            b64.insert(i, 1, '\n');
        }
        std::string qp;
        // Encodes the two lines around the single newline of each body separately, so that the
        // newline stays a real line end and is not part of the coded text.
        for (const std::string_view line :
             {std::string_view(b.text).substr(0, b.text.find('\n')),
              std::string_view(b.text).substr(b.text.find('\n') + 1)}) {
            qp += quoted_printable(line) + "\n";
        }
        const struct {
            const char* encoding;
            std::string coded;
        } codings[] = {{"base64", b64 + "\n"}, {"quoted-printable", qp}};
        for (const auto& coding : codings) {
            const std::string in = text_file(std::string("Content-Transfer-Encoding: ") +
                                             coding.encoding + "\n\n" + coding.coded);
            // Every body in both encodings is shown in four codes, 24 conversions in all. The
            // output code decides how far a line grows, so a limit kept in EUC may still be broken
            // in JIS.
            for (kanji_code code :
                 {kanji_code::jis, kanji_code::utf8, kanji_code::sjis, kanji_code::euc}) {
                SCOPED_TRACE(std::string(b.note) + " " + coding.encoding + " " +
                             kanji_code_names[static_cast<int>(code)]);
                const std::string shown = convert(in, header_mode::reading, code);
                ASSERT_EQ(shown.substr(0, 1), "\n");
                std::string joined;
                // Skips the blank line that ends the hidden header, then checks the length and
                // closing escape of each line while collecting the text.
                for (const std::string& line : checked_lines(shown.substr(1), code)) {
                    // Each line is converted by itself, which gives the right text only if no
                    // character and no escape is divided between two lines.
                    joined += euc_of(line, code);
                }
                EXPECT_EQ(joined, b.euc);
            }
        }
    }
}

// An exported article is read again as an article (quoted and answered by the composers,
// saved): the lines that unfolding broke again and the line feeds of decoded words continue
// their header. Otherwise a reply to a long Japanese subject keeps its first line only, and
// a decoded word could make up header lines.
TEST_F(display_convert_test, exported_headers_break_only_into_continuation_lines) {
    // The subject as Python's email package folds it into three words.
    const std::string subject =
        "日本語の長い題名です。これはとても長い題名なので二つの行に折り返されるはずです。"
        "まだ続きます。ここで終わり";
    // Three difficult headers: a subject in three encoded words on folded lines, a word whose
    // decoded line feed is followed by something that looks like a header of its own, and a word
    // with two line feeds in a row, which could look like the end of the header.
    const std::string in = text_file(
        "From: a@example.jp\n"
        "Subject: =?iso-2022-jp?b?GyRCRnxLXDhsJE5EOSQkQmpMPiRHJDkhIyQzJGwkTyRIJEYkYkQ5GyhC?=\n"
        " =?iso-2022-jp?b?GyRCJCRCakw+JEokTiRHRnMkRCROOVQkS0BeJGpKViQ1JGwkayRPGyhC?=\n"
        " =?iso-2022-jp?b?GyRCJDokRyQ5ISMkXiRAQjMkLSReJDkhIyQzJDMkRz0qJG8kahsoQg==?=\n"
        "X-Note: =?UTF-8?Q?one=0ABcc:_planted@example.org?=\n"
        "X-Gap: =?UTF-8?Q?a=0A=0Ab?=\n"
        "Newsgroups: fj.test\n\nbody\n");
    const std::string out = convert(in, header_mode::exporting, kanji_code::utf8);
    // Up to the first blank line, keeping the newline of the last header line. No line in this
    // piece can therefore be empty.
    const std::string header = out.substr(0, out.find("\n\n") + 1);
    std::vector<std::string> names;
    std::string joined_subject;
    bool in_subject = false;
    // Reads the header the way a composer would: a line that starts with a blank belongs to the
    // header above it, and any other line starts a new one.
    for (size_t pos = 0; pos < header.size();) {
        const std::string line = header.substr(pos, header.find('\n', pos) - pos);
        // The extra one steps over the newline, which is not part of the line.
        pos += line.size() + 1;
        if (line[0] == ' ' || line[0] == '\t') {
            // The leading blanks come from the folding and are dropped before joining. A
            // continuation made of blanks alone would make substr() throw here and so fail the
            // test.
            if (in_subject)
                joined_subject += line.substr(line.find_first_not_of(" \t"));
            continue;
        }
        names.push_back(line.substr(0, line.find(':')));
        in_subject = names.back() == "Subject";
        // "Subject: " is nine characters long.
        if (in_subject)
            joined_subject = line.substr(9);
    }
    // The list has no Bcc: the line feed decoded from X-Note must have been turned into a
    // continuation, so the text after it stays part of X-Note.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "Subject", "X-Note", "X-Gap", "Newsgroups"}))
        << out;
    // The subject was broken again for length. Taking out the breaks and the blanks after them
    // must give exactly the original text, with no space added and no character divided.
    EXPECT_EQ(joined_subject, subject);
    // The first blank line of the output is the real end of the header, and the body follows it
    // untouched.
    EXPECT_EQ(out.substr(out.find("\n\n")), "\n\nbody\n");
    // No line of blanks alone: readers may take one for the end of the header.
    EXPECT_NE(header.find("X-Gap: a\n b\n"), std::string::npos) << header;
}

}  // namespace
}  // namespace qavel

namespace qavel {
namespace {

// Bodies in every charset read, under every transfer encoding (base64 wrapped at 76, 16 and
// 18 columns, the last cutting groups of four across lines): shown in EUC, and on a UTF-8
// screen. The bodies and the expected bytes are Python's codecs with base64 and quopri; a
// character EUC has no place for is the geta mark, half-width katakana stay EUC 0x8E pairs in
// the text and are shown full-width.
TEST_F(display_convert_test, labelled_bodies_in_every_charset_and_encoding) {
    // One article body and what must come of it. Where a hex escape is followed by a letter or
    // digit that is also a hex digit, the literal is split in two, as in "\x5c" "8l", because the
    // compiler would otherwise take that character into the escape.
    struct body_case {
        const char* charset;
        const char* encoding;
        // As it stands in the article, already in its transfer encoding and wrapped. Lines of 18
        // columns hold four groups and a half, so the decoder has to carry two characters over to
        // the next line.
        std::string body;
        // The expected bytes of the converted file. The euro sign of ISO-8859-15, for example, has
        // no EUC code and becomes A2 AE.
        std::string euc;
        // The expected screen text, made from the EUC text and not from the body. What was lost on
        // the way stays lost: the euro sign shows as E3 80 93. Half-width katakana with a separate
        // voicing mark, 8E B6 8E DE, become the single character E3 82 AC.
        std::string utf8;
    };
    // clang-format off
    const std::vector<body_case> cases = {
        // ISO-2022-JP: 日本語の本文です。/二行目/
        {"ISO-2022-JP", "7bit", "\x1b$BF|K\x5c" "8l$NK\x5cJ8$G$9!#\x1b(B\x0a\x1b$BFs9TL\x5c\x1b(B\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"ISO-2022-JP", "8bit", "\x1b$BF|K\x5c" "8l$NK\x5cJ8$G$9!#\x1b(B\x0a\x1b$BFs9TL\x5c\x1b(B\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"ISO-2022-JP", "quoted-printable", "=1B$BF|K\x5c" "8l$NK\x5cJ8$G$9!#=1B(B\x0a=1B$BFs9TL\x5c=1B(B\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"ISO-2022-JP", "base64", "GyRCRnxLXDhsJE5LXEo4JEckOSEjGyhCChskQkZzOVRMXBsoQgo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"ISO-2022-JP", "base64", "GyRCRnxLXDhsJE5L\x0aXEo4JEckOSEjGyhC\x0a" "ChskQkZzOVRMXBso\x0aQgo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"ISO-2022-JP", "base64", "GyRCRnxLXDhsJE5LXE\x0ao4JEckOSEjGyhCChsk\x0aQkZzOVRMXBsoQgo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xcb\xdc\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x9c\xac\xe6\x96\x87\xe3\x81\xa7\xe3\x81\x99\xe3\x80\x82\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        // EUC-JP: 爛れた林檎 ｱｲｳ/二行目/
        {"EUC-JP", "8bit", "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f\xe6\x9e\x97\xe6\xaa\x8e \xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"EUC-JP", "quoted-printable", "=E0=A5=A4=EC=A4=BF=CE=D3=B8=E9 =8E=B1=8E=B2=8E=B3\x0a=C6=F3=B9=D4=CC=DC\x0a",
            "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f\xe6\x9e\x97\xe6\xaa\x8e \xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"EUC-JP", "base64", "4KWk7KS/ztO46SCOsY6yjrMKxvO51MzcCg==\x0a",
            "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f\xe6\x9e\x97\xe6\xaa\x8e \xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"EUC-JP", "base64", "4KWk7KS/ztO46SCO\x0asY6yjrMKxvO51Mzc\x0a" "Cg==\x0a",
            "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f\xe6\x9e\x97\xe6\xaa\x8e \xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"EUC-JP", "base64", "4KWk7KS/ztO46SCOsY\x0a" "6yjrMKxvO51MzcCg==\x0a",
            "\xe0\xa5\xa4\xec\xa4\xbf\xce\xd3\xb8\xe9 \x8e\xb1\x8e\xb2\x8e\xb3\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe7\x88\x9b\xe3\x82\x8c\xe3\x81\x9f\xe6\x9e\x97\xe6\xaa\x8e \xe3\x82\xa2\xe3\x82\xa4\xe3\x82\xa6\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        // Shift_JIS: 茫々とした ｶﾞｷﾞ/二行目/
        {"Shift_JIS", "8bit", "\xe4\xa9\x81X\x82\xc6\x82\xb5\x82\xbd \xb6\xde\xb7\xde\x0a\x93\xf1\x8ds\x96\xda\x0a",
            "\xe8\xab\xa1\xb9\xa4\xc8\xa4\xb7\xa4\xbf \x8e\xb6\x8e\xde\x8e\xb7\x8e\xde\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe8\x8c\xab\xe3\x80\x85\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f \xe3\x82\xac\xe3\x82\xae\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"Shift_JIS", "quoted-printable", "=E4=A9=81X=82=C6=82=B5=82=BD =B6=DE=B7=DE\x0a=93=F1=8Ds=96=DA\x0a",
            "\xe8\xab\xa1\xb9\xa4\xc8\xa4\xb7\xa4\xbf \x8e\xb6\x8e\xde\x8e\xb7\x8e\xde\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe8\x8c\xab\xe3\x80\x85\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f \xe3\x82\xac\xe3\x82\xae\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"Shift_JIS", "base64", "5KmBWILGgrWCvSC23rfeCpPxjXOW2go=\x0a",
            "\xe8\xab\xa1\xb9\xa4\xc8\xa4\xb7\xa4\xbf \x8e\xb6\x8e\xde\x8e\xb7\x8e\xde\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe8\x8c\xab\xe3\x80\x85\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f \xe3\x82\xac\xe3\x82\xae\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"Shift_JIS", "base64", "5KmBWILGgrWCvSC2\x0a" "3rfeCpPxjXOW2go=\x0a",
            "\xe8\xab\xa1\xb9\xa4\xc8\xa4\xb7\xa4\xbf \x8e\xb6\x8e\xde\x8e\xb7\x8e\xde\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe8\x8c\xab\xe3\x80\x85\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f \xe3\x82\xac\xe3\x82\xae\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"Shift_JIS", "base64", "5KmBWILGgrWCvSC23r\x0a" "feCpPxjXOW2go=\x0a",
            "\xe8\xab\xa1\xb9\xa4\xc8\xa4\xb7\xa4\xbf \x8e\xb6\x8e\xde\x8e\xb7\x8e\xde\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe8\x8c\xab\xe3\x80\x85\xe3\x81\xa8\xe3\x81\x97\xe3\x81\x9f \xe3\x82\xac\xe3\x82\xae\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        // UTF-8: 日本語 café/二行目/
        {"UTF-8", "8bit", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"UTF-8", "quoted-printable", "=E6=97=A5=E6=9C=AC=E8=AA=9E caf=C3=A9\x0a=E4=BA=8C=E8=A1=8C=E7=9B=AE\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"UTF-8", "base64", "5pel5pys6KqeIGNhZsOpCuS6jOihjOebrgo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"UTF-8", "base64", "5pel5pys6KqeIGNh\x0aZsOpCuS6jOihjOeb\x0argo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        {"UTF-8", "base64", "5pel5pys6KqeIGNhZs\x0aOpCuS6jOihjOebrgo=\x0a",
            "\xc6\xfc\xcb\xdc\xb8\xec caf\x8f\xab\xb1\x0a\xc6\xf3\xb9\xd4\xcc\xdc\x0a",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e caf\xc3\xa9\x0a\xe4\xba\x8c\xe8\xa1\x8c\xe7\x9b\xae\x0a"},
        // ISO-8859-1: Café crème brûlée, naïve résumé./
        {"ISO-8859-1", "8bit", "Caf\xe9 cr\xe8me br\xfbl\xe9" "e, na\xefve r\xe9sum\xe9.\x0a",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e, na\x8f\xab\xc1ve r\x8f\xab\xb1sum\x8f\xab\xb1.\x0a",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve r\xc3\xa9sum\xc3\xa9.\x0a"},
        {"ISO-8859-1", "quoted-printable", "Caf=E9 cr=E8me br=FBl=E9e, na=EFve r=E9sum=E9.\x0a",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e, na\x8f\xab\xc1ve r\x8f\xab\xb1sum\x8f\xab\xb1.\x0a",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve r\xc3\xa9sum\xc3\xa9.\x0a"},
        {"ISO-8859-1", "base64", "Q2Fm6SBjcuhtZSBicvts6WUsIG5h73ZlIHLpc3Vt6S4K\x0a",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e, na\x8f\xab\xc1ve r\x8f\xab\xb1sum\x8f\xab\xb1.\x0a",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve r\xc3\xa9sum\xc3\xa9.\x0a"},
        {"ISO-8859-1", "base64", "Q2Fm6SBjcuhtZSBi\x0a" "cvts6WUsIG5h73Zl\x0aIHLpc3Vt6S4K\x0a",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e, na\x8f\xab\xc1ve r\x8f\xab\xb1sum\x8f\xab\xb1.\x0a",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve r\xc3\xa9sum\xc3\xa9.\x0a"},
        {"ISO-8859-1", "base64", "Q2Fm6SBjcuhtZSBicv\x0ats6WUsIG5h73ZlIHLp\x0a" "c3Vt6S4K\x0a",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e, na\x8f\xab\xc1ve r\x8f\xab\xb1sum\x8f\xab\xb1.\x0a",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, na\xc3\xafve r\xc3\xa9sum\xc3\xa9.\x0a"},
        // ISO-8859-15: Œuvre à 5 €/
        {"ISO-8859-15", "8bit", "\xbcuvre \xe0 5 \xa4\x0a",
            "\x8f\xa9\xaduvre \x8f\xab\xa2 5 \xa2\xae\x0a",
            "\xc5\x92uvre \xc3\xa0 5 \xe3\x80\x93\x0a"},
        {"ISO-8859-15", "quoted-printable", "=BCuvre =E0 5 =A4\x0a",
            "\x8f\xa9\xaduvre \x8f\xab\xa2 5 \xa2\xae\x0a",
            "\xc5\x92uvre \xc3\xa0 5 \xe3\x80\x93\x0a"},
        {"ISO-8859-15", "base64", "vHV2cmUg4CA1IKQK\x0a",
            "\x8f\xa9\xaduvre \x8f\xab\xa2 5 \xa2\xae\x0a",
            "\xc5\x92uvre \xc3\xa0 5 \xe3\x80\x93\x0a"},
        {"ISO-8859-15", "base64", "vHV2cmUg4CA1IKQK\x0a",
            "\x8f\xa9\xaduvre \x8f\xab\xa2 5 \xa2\xae\x0a",
            "\xc5\x92uvre \xc3\xa0 5 \xe3\x80\x93\x0a"},
        {"ISO-8859-15", "base64", "vHV2cmUg4CA1IKQK\x0a",
            "\x8f\xa9\xaduvre \x8f\xab\xa2 5 \xa2\xae\x0a",
            "\xc5\x92uvre \xc3\xa0 5 \xe3\x80\x93\x0a"},
        // windows-1252: “Smart” quotes — and €/
        {"windows-1252", "8bit", "\x93Smart\x94 quotes \x97 and \x80\x0a",
            "\xa1\xc8Smart\xa1\xc9 quotes \xa2\xae and \xa2\xae\x0a",
            "\xe2\x80\x9cSmart\xe2\x80\x9d quotes \xe3\x80\x93 and \xe3\x80\x93\x0a"},
        {"windows-1252", "quoted-printable", "=93Smart=94 quotes =97 and =80\x0a",
            "\xa1\xc8Smart\xa1\xc9 quotes \xa2\xae and \xa2\xae\x0a",
            "\xe2\x80\x9cSmart\xe2\x80\x9d quotes \xe3\x80\x93 and \xe3\x80\x93\x0a"},
        {"windows-1252", "base64", "k1NtYXJ0lCBxdW90ZXMglyBhbmQggAo=\x0a",
            "\xa1\xc8Smart\xa1\xc9 quotes \xa2\xae and \xa2\xae\x0a",
            "\xe2\x80\x9cSmart\xe2\x80\x9d quotes \xe3\x80\x93 and \xe3\x80\x93\x0a"},
        {"windows-1252", "base64", "k1NtYXJ0lCBxdW90\x0aZXMglyBhbmQggAo=\x0a",
            "\xa1\xc8Smart\xa1\xc9 quotes \xa2\xae and \xa2\xae\x0a",
            "\xe2\x80\x9cSmart\xe2\x80\x9d quotes \xe3\x80\x93 and \xe3\x80\x93\x0a"},
        {"windows-1252", "base64", "k1NtYXJ0lCBxdW90ZX\x0aMglyBhbmQggAo=\x0a",
            "\xa1\xc8Smart\xa1\xc9 quotes \xa2\xae and \xa2\xae\x0a",
            "\xe2\x80\x9cSmart\xe2\x80\x9d quotes \xe3\x80\x93 and \xe3\x80\x93\x0a"},
        // a quoted-printable soft break with the blanks transport left after it
        {"ISO-8859-1", "quoted-printable", "Caf=E9 cr=E8me =  \nbr=FBl=E9e\t=\t\n.\n",
            "Caf\x8f\xab\xb1 cr\x8f\xab\xb2me br\x8f\xab\xe5l\x8f\xab\xb1" "e\t.\n",
            "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e\t.\n"},
    };
    // clang-format on
    kanji_code print = kanji_code::utf8;
    // Makes UTF-8 the code of the screen for kanji_display_text() below. It has no part in the
    // conversion itself, which is asked for EUC explicitly.
    kanji_bind_print_code(&print);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.encoding);
        // The charset label is what tells the converter how to read the bytes. Without it, E9 in
        // ISO-8859-1 could just as well be the first half of a kanji.
        const std::string in = text_file(std::string("Content-Type: text/plain; charset=") +
                                         c.charset + "\nContent-Transfer-Encoding: " +
                                         c.encoding + "\n\n" + c.body);
        const std::string shown = convert(in, header_mode::reading, kanji_code::euc);
        ASSERT_EQ(shown.substr(0, 1), "\n");
        // Compared with the newlines in place, so these short bodies must also keep their division
        // into lines.
        EXPECT_EQ(shown.substr(1), c.euc);
        std::string screen;
        // The second step on the way to the screen, fed with the actual output of the first, so
        // the two are checked together as a reader would see them.
        kanji_display_text(screen, shown.substr(1));
        EXPECT_EQ(screen, c.utf8);
    }
    // The binding was given the address of a local of this test, so it is dropped before that
    // local goes away and before another test runs.
    kanji_bind_print_code(nullptr);
    // Holds for the whole table: wrapped groups and soft breaks followed by blanks are normal
    // input and must not be reported as errors.
    EXPECT_EQ(count("MIME-"), 0);
}

}  // namespace
}  // namespace qavel
