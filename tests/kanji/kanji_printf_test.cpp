// Tests of the formatted output in the display code and the converter hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kanji/kanji.h"

namespace qavel {
namespace {

// Checks that formatted output is turned from EUC into the display code before it is written. The
// fixture routes output through capture into this string and binds the display code to its own
// code_, so a test picks a code by assigning code_, prints, and compares the string. The plain
// tests at the end cover an unbound display code, euc_to_code and the initial converter hooks.
std::string g_written;

void capture(std::string_view bytes) { g_written.append(bytes); }

class kanji_printf_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_written.clear();
        kanji_set_output(capture);
        kanji_bind_print_code(&code_);
    }
    void TearDown() override {
        kanji_set_output(nullptr);
        // The bound pointer leads into the fixture, which is destroyed after each test, so it must
        // be unbound before then.
        kanji_bind_print_code(nullptr);
    }
    // Each test gets a new fixture and so starts in SJIS; the stream test relies on this.
    kanji_code code_ = kanji_code::sjis;
};

using kanji_printf_test = kanji_printf_fixture;

TEST_F(kanji_printf_test, converts_euc_to_the_display_code) {
    struct display_case {
        kanji_code code;
        std::string out;
    };
    // The argument's 0x01 is shown as ^A in every code. In JIS, B0 A1 loses its high bits to
    // become 30 21, and the closing escape comes before the ^A.
    const display_case cases[] = {
        {kanji_code::ascii, "[\xb0\xa1^A] 7"},
        {kanji_code::jis, "[\x1b$B\x30\x21\x1b(B^A] 7"},
        {kanji_code::sjis, "[\x88\x9f^A] 7"},
        {kanji_code::euc, "[\xb0\xa1^A] 7"},
        {kanji_code::utf8, "[\xe4\xba\x9c^A] 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kanji_code_names[static_cast<int>(c.code)]);
        code_ = c.code;
        // capture only appends, so the previous case's output must go first.
        g_written.clear();
        kanji_printf("[%s] %d", "\xb0\xa1\x01", 7);
        EXPECT_EQ(g_written, c.out);
    }
}

TEST_F(kanji_printf_test, detects_text_of_unknown_code) {
    struct display_case {
        kanji_code code;
        std::string out;
    };
    // SJIS in, shown in every display code (no conversion shows EUC, the program's code).
    const display_case cases[] = {
        {kanji_code::ascii, "\xb0\xa1"},
        {kanji_code::jis, "\x1b$B\x30\x21\x1b(B"},
        {kanji_code::sjis, "\x88\x9f"},
        {kanji_code::euc, "\xb0\xa1"},
        {kanji_code::utf8, "\xe4\xba\x9c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kanji_code_names[static_cast<int>(c.code)]);
        code_ = c.code;
        g_written.clear();
        kanji_printf_detect(kanji_code::sjis, "%s", "\x88\x9f");
        EXPECT_EQ(g_written, c.out);
    }
}

TEST_F(kanji_printf_test, long_text_is_not_cut) {
    std::string long_text(3000, 'x');
    kanji_printf("%s|", long_text.c_str());
    EXPECT_EQ(g_written, long_text + "|");
}

TEST_F(kanji_printf_test, fprintf_writes_to_the_stream) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    kanji_fprintf(f, "%s", "\xb0\xa1");
    // C requires a repositioning call between writing and reading the same stream.
    std::rewind(f);
    char buf[16] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "\x88\x9f");
    // Stream output must bypass the hook set by kanji_set_output.
    EXPECT_TRUE(g_written.empty());
}

TEST(kanji_printf, unbound_display_code_is_no_conversion) {
    kanji_bind_print_code(nullptr);
    EXPECT_EQ(kanji_print_code(), kanji_code::ascii);
}

TEST(kanji_printf, euc_to_code_for_output) {
    std::string out;
    // Unlike kanji_printf, euc_to_code keeps 0x01 as it is. Each call replaces what out held.
    euc_to_code(out, "\xb0\xa1\x01", kanji_code::jis);
    EXPECT_EQ(out, "\x1b$B\x30\x21\x1b(B\x01");
    euc_to_code(out, "\xb0\xa1\x01", kanji_code::sjis);
    EXPECT_EQ(out, "\x88\x9f\x01");
    euc_to_code(out, "\xb0\xa1\x01", kanji_code::utf8);
    EXPECT_EQ(out, "\xe4\xba\x9c\x01");
    euc_to_code(out, "\xb0\xa1\x01", kanji_code::euc);
    EXPECT_EQ(out, "\xb0\xa1\x01");
}

TEST(kanji_printf, hooks_start_as_the_plain_converters) {
    EXPECT_EQ(read_convert_hook, &kanji_to_euc);
    EXPECT_EQ(send_convert_hook, &kanji_to_jis);
}

}  // namespace
}  // namespace qavel
