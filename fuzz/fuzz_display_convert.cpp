// Fuzz target: the display conversion of a whole stored article in every header mode.
//
// A stand-in part select mode lists, extracts and converts the parts of multipart articles in
// turn, so that nested parts are converted as well.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "kanji_test_support.h"
#include "mime/display_convert.h"
#include "mime/mime_part.h"
#include "mime/mime_state.h"
#include "mime/mime_transfer.h"
#include "mime/mime_words.h"
#include "pager/pager_row.h"
#include "screen/message.h"

namespace {

using namespace qavel;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void discard(message_kind, std::string_view) {}
void no_sleep(int) {}

// Parts taken out of one multipart article, at most; the fuzz input is small anyway.
constexpr int k_parts_tried = 6;

std::string g_dir;
header_mode g_mode = header_mode::reading;
kanji_code g_code = kanji_code::ascii;

std::string work_path(std::string_view tag, int depth) {
    return g_dir + "/" + std::string(tag) + std::to_string(depth);
}

// Stands in for the part select mode: each part is extracted and shown, as the user would
// choose them one after another; a nested multipart opens the mode once more.
int select_parts() {
    check(mime_build_part_list() == 0);
    const mime_multipart& context = g_mime.multipart;
    const int depth = g_mime.depth;
    for (const mime_part& part : context.parts) {
        check(part.content_type.size() <= k_mime_content_type_max);
        check(part.from.size() <= k_mime_from_max);
        check(part.lines >= 0);
    }
    const int count = static_cast<int>(context.parts.size());
    for (int n = 1; n <= count + 1 && n <= k_parts_tried; ++n) {
        const std::string part_path = work_path("part", depth);
        const std::string shown_path = work_path("shown", depth);
        if (mime_extract_part(n, part_path) != 0) {
            check(::access(part_path.c_str(), F_OK) != 0);
            continue;
        }
        ::unlink(shown_path.c_str());
        const int r = display_convert(part_path, shown_path, g_code, g_mode);
        check(r >= -1 && r <= 1);
        std::FILE* body = std::fopen(part_path.c_str(), "r");
        std::FILE* sink = std::fopen("/dev/null", "w");
        if (body && sink) {
            for (int encoding = 3; encoding <= 4; ++encoding) {
                std::rewind(body);
                while (mime_copy_decoded_line(encoding, body, sink) >= 0) {
                }
            }
        }
        if (body)
            std::fclose(body);
        if (sink)
            std::fclose(sink);
        temp_file_remove(part_path);
        ::unlink(shown_path.c_str());
    }
    return 0;
}

// The run leaves nothing behind in /tmp; libFuzzer ends through exit().
void remove_work_dir() {
    static constexpr std::string_view k_names[] = {"article", "shown"};
    for (std::string_view name : k_names)
        ::unlink((g_dir + "/" + std::string(name)).c_str());
    for (int depth = 0; depth <= k_mime_nesting_max; ++depth) {
        ::unlink(work_path("part", depth).c_str());
        ::unlink(work_path("shown", depth).c_str());
    }
    ::rmdir(g_dir.c_str());
}

void setup_once() {
    if (!g_dir.empty())
        return;
    char dir[] = "/tmp/qavel-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        __builtin_trap();
    g_dir = dir;
    std::atexit(remove_work_dir);
}

// A body of the given coding under a header that declares it, shown in reading mode without
// any code conversion: every decoded line must fit the line buffers of the displays.
void check_decoded_lines(const uint8_t* data, size_t size) {
    static constexpr std::string_view k_charsets[] = {
        "ISO-2022-JP", "UTF-8",        "US-ASCII",    "EUC-JP",
        "Shift_JIS",   "ISO-8859-1",   "windows-1252", "ISO-8859-15"};
    const uint8_t form = data[0];
    std::string article = "From: a@example.jp\nSubject: lines\nContent-Type: text/plain; charset=";
    article += k_charsets[(form & 3) | ((form >> 5) & 4)];
    article += (form & 4) ? "\nContent-Transfer-Encoding: base64\n\n"
                          : "\nContent-Transfer-Encoding: quoted-printable\n\n";
    article.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string article_path = g_dir + "/article";
    const std::string shown_path = g_dir + "/shown";
    std::FILE* f = std::fopen(article_path.c_str(), "w");
    if (f == nullptr)
        return;
    std::fwrite(article.data(), 1, article.size(), f);
    std::fclose(f);
    ::unlink(shown_path.c_str());
    check(display_convert(article_path, shown_path, kanji_code::ascii, header_mode::reading) == 0);
    f = std::fopen(shown_path.c_str(), "r");
    if (f == nullptr)
        return;
    std::string line;
    bool in_body = false;
    while (mime_read_line(f, line, 1 << 16)) {
        if (line.back() == '\n')
            line.pop_back();
        if (!in_body) {
            in_body = line.empty();
            continue;
        }
        if (line == "\x01")
            break;  // what follows the separator is another article, not decoded text
        check(line.size() <= k_break_line_bytes + 4);
    }
    std::fclose(f);
    ::unlink(shown_path.c_str());
}

// The file shown by the built-in pager, cut into rows and drawn in every display code:
// nothing a terminal would act on, no C1 byte, no row wider than the screen.
void check_screen_rows(const std::string& path) {
    static constexpr kanji_code k_codes[] = {kanji_code::ascii, kanji_code::jis, kanji_code::sjis,
                                             kanji_code::euc, kanji_code::utf8};
    constexpr int k_width = 79;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return;
    const kanji_test::screen_rules rules;
    std::string line;
    std::string row;
    std::string shown;
    while (mime_read_line(f, line, 1023)) {
        if (line.back() == '\n')
            line.pop_back();
        for (kanji_code code : k_codes) {
            g_settings.print_code = code;
            kanji_bind_print_code(&g_settings.print_code);
            int state = 0;
            for (size_t at = 0; at < line.size();) {
                const size_t used =
                    pager_cut_row(row, std::string_view(line).substr(at), k_width, state);
                at += used == 0 ? 1 : used;
                pager_display_row(shown, row, k_width, kanji_code::euc);
                check(kanji_test::screen_fault(shown, code, rules).empty());
                check(kanji_test::screen_columns(shown, code) <= k_width);
            }
        }
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    if (size < 1)
        return 0;
    settings_reset();
    app_state_reset();
    mime_state_reset();
    temp_file_table_reset();
    message_set_sink(discard);
    message_set_sleep(no_sleep);
    settings_set_mime_converters(mime_read_convert, mime_send_convert);
    settings_repoint_mime();
    const uint8_t config = data[0];
    if (config == 0xff) {
        if (size > 1)
            check_decoded_lines(data + 1, size - 1);
        return 0;
    }
    g_settings.jst_mode = (config & 1) != 0;
    g_app.x_nsubj_active = (config & 2) != 0;
    g_settings.mime_format = (config & 4) ? 0 : 1 + (config >> 7);
    static constexpr kanji_code k_codes[] = {kanji_code::ascii, kanji_code::jis, kanji_code::sjis,
                                             kanji_code::euc, kanji_code::utf8};
    g_code = k_codes[((config >> 3) & 7) % 5];
    if (config & 0x40)
        g_mime.part_select = select_parts;

    const std::string article_path = g_dir + "/article";
    std::FILE* f = std::fopen(article_path.c_str(), "w");
    if (f == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    const std::string shown_path = g_dir + "/shown";
    for (int mode = 0; mode <= 4; ++mode) {
        g_mode = static_cast<header_mode>(mode);
        ::unlink(shown_path.c_str());
        const int r = display_convert(article_path, shown_path, g_code, g_mode);
        check(r >= -1 && r <= 1);
        // Without a part select mode or a viewer nothing is handed over.
        if (!g_mime.part_select)
            check(r == 0);
        check(g_mime.depth == 0);
    }
    // As the built-in pager gets it: converted to EUC, or the article as it came for "v".
    ::unlink(shown_path.c_str());
    if (display_convert(article_path, shown_path, kanji_code::euc, header_mode::reading) == 0)
        check_screen_rows(shown_path);
    check_screen_rows(article_path);
    ::unlink(shown_path.c_str());
    check(temp_file_recorded(article_path) == false);
    return 0;
}
