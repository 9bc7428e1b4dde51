// Fuzz target for kanji detection, every converter and the copies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kanji/kanji.h"
#include "kanji/kanji_charset.h"
#include "kanji_test_support.h"

namespace {

using namespace qavel;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Converted JIS output ends in single-byte mode.
bool closed_jis(const std::string& jis) {
    size_t in = jis.rfind(kanji_in);
    return in == std::string::npos || (jis.rfind(kanji_out) != std::string::npos &&
                                       jis.rfind(kanji_out) > in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the column width and the assumed code.
    int width = data[0] % 90;
    auto assumed = static_cast<kanji_code>(data[0] % k_kanji_code_count);
    std::string_view src(reinterpret_cast<const char*>(data + 1), size - 1);

    kanji_code detected = kanji_detect(src);
    check(static_cast<int>(detected) >= 0 && static_cast<int>(detected) < k_kanji_code_count);

    std::string out;
    using converter = void (*)(std::string&, std::string_view);
    const converter converters[] = {
        jis_to_sjis, jis_to_euc, euc_to_sjis, sjis_to_euc, kanji_visible_copy, jis_hex_copy,
        sjis_hex_copy, euc_hex_copy, jis_restore_escapes, utf8_to_euc, utf8_to_jis,
        utf8_to_sjis,
    };
    for (converter f : converters) {
        f(out, src);
        check(out.size() <= 4 * src.size() + 8);
    }
    jis_to_jis(out, src);
    check(closed_jis(out));
    // The 8-bit converters pass control bytes, ESC too, as they are.
    bool plain = src.find('\x1b') == std::string_view::npos;
    euc_to_jis(out, src);
    check(!plain || closed_jis(out));
    sjis_to_jis(out, src);
    check(!plain || closed_jis(out));
    euc_to_utf8(out, src);
    check(utf8_valid(out));

    kanji_code taken = kanji_to_jis(out, src, assumed);
    check(taken != kanji_code::error);
    if (taken == kanji_code::jis || (plain && taken != kanji_code::ascii &&
                                      taken != kanji_code::unknown)) {
        check(closed_jis(out));  // (the hex copy keeps the text's own designations)
    }
    kanji_to_sjis(out, src, assumed);
    kanji_to_euc(out, src, assumed);
    kanji_to_utf8(out, src, assumed);
    check(utf8_valid(out));
    for (int target = 0; target < k_kanji_code_count; ++target) {
        kanji_to_code(out, src, assumed, static_cast<kanji_code>(target));
        euc_to_code(out, src, static_cast<kanji_code>(target));
    }

    // UTF-8 from EUC comes back to the same EUC text.
    std::string euc;
    utf8_to_euc(euc, src);
    std::string utf8;
    euc_to_utf8(utf8, euc);
    std::string again;
    utf8_to_euc(again, utf8);
    std::string utf8_again;
    euc_to_utf8(utf8_again, again);
    check(utf8_again == utf8);

    // What the screen gets, in every display code: characters of the code only, and no
    // control but the layout ones the program writes itself.
    const kanji_test::screen_rules screen{"\t\n\f\r"};
    for (int target = 0; target < k_kanji_code_count; ++target) {
        kanji_code print = static_cast<kanji_code>(target);
        kanji_bind_print_code(&print);
        kanji_display_text(out, src);
        check(kanji_test::screen_fault(out, print, screen).empty());
        kanji_display_detect(out, src, assumed);
        check(kanji_test::screen_fault(out, print, screen).empty());
        kanji_bind_print_code(nullptr);
    }

    // Labelled text of every charset comes out as EUC that is made of EUC characters.
    std::string controls;
    for (int b = 0; b < 0x20; ++b)
        controls += static_cast<char>(b);
    controls += '\x7f';
    const kanji_test::screen_rules euc_text{controls, true, true};
    for (kanji_charset charset :
         {kanji_charset::unknown, kanji_charset::ascii, kanji_charset::jis, kanji_charset::euc,
          kanji_charset::sjis, kanji_charset::utf8, kanji_charset::latin1, kanji_charset::latin9,
          kanji_charset::cp1252}) {
        charset_to_euc(out, src, charset, assumed);
        check(kanji_test::screen_fault(out, kanji_code::euc, euc_text).empty());
    }

    int length = jis_display_length(src);
    check(length >= 0 && static_cast<size_t>(length) <= src.size());

    size_t used = euc_copy_columns(out, src, width);
    check(used <= src.size());
    used = euc_copy_columns_padded(out, src, width);
    check(used <= src.size() && out.size() >= static_cast<size_t>(width));
    // (a JIS X 0212 character is three bytes in two columns)
    used = euc_copy_visible_columns(out, src, width);
    check(used <= src.size() && out.size() <= static_cast<size_t>(width) * 3 / 2);
    return 0;
}
