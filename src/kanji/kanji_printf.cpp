// Formatted output converted to the display code, the code names and the converter hooks.
#include <cstdarg>

#include "kanji/kanji.h"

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

void kanji_display_text(std::string& dst, std::string_view euc) {
    switch (kanji_print_code()) {
        case kanji_code::jis:
            euc_to_jis(dst, euc);
            break;
        case kanji_code::sjis:
            euc_to_sjis(dst, euc);
            break;
        case kanji_code::utf8: {
            // A UTF-8 screen gets the same protection from stray controls as an EUC one.
            std::string visible;
            kanji_visible_copy(visible, euc);
            euc_to_utf8(dst, visible);
            break;
        }
        default:
            kanji_visible_copy(dst, euc);
            break;
    }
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
    switch (kanji_print_code()) {
        case kanji_code::jis:
            kanji_to_jis(shown, text, assumed);
            break;
        case kanji_code::sjis:
            kanji_to_sjis(shown, text, assumed);
            break;
        case kanji_code::euc:
            kanji_to_euc(shown, text, assumed);
            break;
        case kanji_code::utf8: {
            std::string euc;
            kanji_to_euc(euc, text, assumed);
            std::string visible;
            kanji_visible_copy(visible, euc);
            euc_to_utf8(shown, visible);
            break;
        }
        default:
            kanji_visible_copy(shown, text);
            break;
    }
    write_out(shown);
}

}  // namespace qavel
