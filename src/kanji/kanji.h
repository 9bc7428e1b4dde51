// Japanese text codes: conversion between JIS, SJIS and EUC, detection, visible forms.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qavel {

// Values are stored in settings and shown by name; keep the numbers.
enum class kanji_code : int {
    ascii = 0,    // as a setting: no conversion
    jis = 1,
    sjis = 2,
    euc = 3,
    unknown = 4,  // detection only: both SJIS and EUC plausible
    error = 5,    // detection only: 8-bit bytes, neither plausible
};

// Indexed by kanji_code value.
extern const char* const kanji_code_names[];

// Every converter replaces the contents of dst with the converted text.
// Sources are byte strings; a source that ends inside a two-byte character is never
// read past its end.
kanji_code kanji_detect(std::string_view text);
kanji_code kanji_to_jis(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code kanji_to_sjis(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code kanji_to_euc(std::string& dst, std::string_view src, kanji_code assumed);
void jis_to_sjis(std::string& dst, std::string_view src);
void jis_to_euc(std::string& dst, std::string_view src);
void jis_to_jis(std::string& dst, std::string_view src);
void euc_to_jis(std::string& dst, std::string_view src);
void euc_to_sjis(std::string& dst, std::string_view src);
void sjis_to_jis(std::string& dst, std::string_view src);
void sjis_to_euc(std::string& dst, std::string_view src);
void kanji_visible_copy(std::string& dst, std::string_view src);
void jis_hex_copy(std::string& dst, std::string_view src);
void sjis_hex_copy(std::string& dst, std::string_view src);
void euc_hex_copy(std::string& dst, std::string_view src);
void jis_restore_escapes(std::string& dst, std::string_view src);
int jis_display_length(std::string_view text);
// The column-limited copies return the number of source bytes consumed.
size_t euc_copy_columns(std::string& dst, std::string_view src, int width);
size_t euc_copy_columns_padded(std::string& dst, std::string_view src, int width);
size_t euc_copy_visible_columns(std::string& dst, std::string_view src, int width);

// Converts EUC text to the given code for output (screen, files, pipes).
void euc_to_code(std::string& dst, std::string_view src, kanji_code code);

// The converter hooks: incoming header text to EUC, outgoing header text to JIS.
using kanji_convert_function = kanji_code (*)(std::string& dst, std::string_view src,
                                              kanji_code assumed);
extern kanji_convert_function read_convert_hook;
extern kanji_convert_function send_convert_hook;

// Where kanji_printf writes and which display code it uses. The screen module installs
// its terminal writer; until then output goes to standard output.
using kanji_output_function = void (*)(std::string_view bytes);
void kanji_set_output(kanji_output_function out);
// The display code is the print_code setting; start-up binds it here so that this library
// need not know the settings. Unbound, text is written without conversion.
void kanji_bind_print_code(const kanji_code* code);
kanji_code kanji_print_code();

// Formatted output of EUC text, converted to the display code.
void kanji_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kanji_fprintf(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Text of unknown code, detected with the assumed code, then shown in the display code.
void kanji_printf_detect(kanji_code assumed, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace qavel
