// Formatted output converted to the display code, the code names and the converter hooks.
#include <cstdarg>

#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"

namespace qavel {

const char* const kanji_code_names[] = {"ASCII", "JIS",   "SJIS", "EUC",
                                        "UNKNOWN", "ERROR", "UTF-8"};

kanji_convert_function read_convert_hook = kanji_to_euc;
kanji_convert_function send_convert_hook = kanji_to_jis;

namespace {

struct kanji_output_state {
    kanji_output_function output = nullptr;
    const kanji_code* print_code = nullptr;
};

kanji_output_state g_kanji_output;

// Most texts fit the first buffer; longer ones are formatted again at their full length
// instead of being cut.
constexpr size_t k_format_buffer = 1024;

void format_text(std::string& out, const char* format, va_list args) {
    char buf[k_format_buffer];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) {
        out.clear();
    } else if (static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
}

void write_out(std::string_view bytes) {
    if (g_kanji_output.output) {
        g_kanji_output.output(bytes);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}

}  // namespace

void kanji_set_output(kanji_output_function out) { g_kanji_output.output = out; }

void kanji_bind_print_code(const kanji_code* code) { g_kanji_output.print_code = code; }

kanji_code kanji_print_code() {
    return g_kanji_output.print_code ? *g_kanji_output.print_code : kanji_code::ascii;
}

void euc_to_code(std::string& dst, std::string_view src, kanji_code code) {
    switch (code) {
        case kanji_code::jis:
            euc_to_jis(dst, src);
            break;
        case kanji_code::sjis:
            euc_to_sjis(dst, src);
            break;
        case kanji_code::utf8:
            euc_to_utf8(dst, src);
            break;
        default:
            dst.assign(src);
            break;
    }
}

namespace {

using namespace kanji_detail;

// EUC text made fit for a terminal in EUC: characters as they are, half-width katakana as
// their full-width letters, JIS X 0212 (unless kept for a UTF-8 screen) as its nearest ASCII
// letter or the geta mark, broken characters as the geta mark; control bytes (ESC among them) and DEL in caret form but for
// tab, line feed, form feed and carriage return, which are the program's own. Nothing that
// comes out is a C1 byte or a control a terminal would act on.
void euc_screen_copy(std::string& dst, std::string_view src, bool keep_0212) {
    dst.clear();
    dst.reserve(src.size() + 8);
    const byte* p = reinterpret_cast<const byte*>(src.data());
    size_t n = src.size();
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && ((p[run] >= 0x20 && p[run] < 0x7F) || is_layout_control(p[run]))) {
            ++run;
        }
        dst.append(src.data() + i, run - i);
        i = run;
        if (i == n) {
            break;
        }
        byte b = p[i];
        if (b < 0x80) {
            dst += '^';
            dst += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
            ++i;
            continue;
        }
        euc_unit u = euc_unit_at(p, i, n);
        switch (u.kind) {
            case euc_kind::pair:
                dst.append(src.data() + i, 2);
                break;
            case euc_kind::kana: {
                byte mark = i + 3 < n && p[i + 2] == 0x8E ? p[i + 3] : 0;
                bool joined = false;
                uint16_t e = kana_full_width(p[i + 1], mark, joined);
                dst += static_cast<char>(e >> 8);
                dst += static_cast<char>(e & 0xFF);
                if (joined) {
                    i += 2;
                }
                break;
            }
            case euc_kind::x0212:
                if (keep_0212) {
                    dst.append(src.data() + i, 3);
                } else if (char letter = x0212_ascii(p[i + 1], p[i + 2]); letter != 0) {
                    dst += letter;  // "Café" on a screen that has no é
                } else {
                    dst += k_geta_euc;
                }
                break;
            case euc_kind::broken:
                dst += k_geta_euc;
                break;
            case euc_kind::cut:
                break;
        }
        i += u.length;
    }
}

}  // namespace

void kanji_display_text(std::string& dst, std::string_view euc) {
    const kanji_code code = kanji_print_code();
    std::string screen;
    euc_screen_copy(screen, euc, code == kanji_code::utf8);
    switch (code) {
        case kanji_code::jis:
            euc_to_jis(dst, screen);
            break;
        case kanji_code::sjis:
            euc_to_sjis(dst, screen);
            break;
        case kanji_code::utf8:
            euc_to_utf8(dst, screen);
            break;
        default:
            dst.swap(screen);
            break;
    }
}

void kanji_display_detect(std::string& dst, std::string_view text, kanji_code assumed) {
    std::string euc;
    kanji_to_euc(euc, text, assumed);
    kanji_display_text(dst, euc);
}

void kanji_printf(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    std::string shown;
    kanji_display_text(shown, text);
    write_out(shown);
}

void kanji_fprintf(std::FILE* stream, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    std::string shown;
    kanji_display_text(shown, text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

void kanji_printf_detect(kanji_code assumed, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    format_text(text, format, args);
    va_end(args);
    std::string shown;
    kanji_display_detect(shown, text, assumed);
    write_out(shown);
}

}  // namespace qavel
