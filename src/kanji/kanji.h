// Japanese text codes: conversion between JIS, SJIS, EUC and UTF-8, detection, visible forms.
#pragma once

#include <cstddef>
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
    utf8 = 6,     // added after the others so that stored values keep their meaning
};

inline constexpr int k_kanji_code_count = 7;

// Indexed by kanji_code value: "ASCII", "JIS", "SJIS", "EUC", "UNKNOWN", "ERROR", "UTF-8".
extern const char* const kanji_code_names[];

// Designations written into JIS output.
inline constexpr std::string_view kanji_in = "\x1b$B";
inline constexpr std::string_view kanji_out = "\x1b(B";

// Every converter replaces the contents of dst with the converted text; dst and src must
// not overlap. Sources are byte strings of any length (a NUL byte is an ordinary control
// byte). A source that ends inside a two-byte character is never read past its end: the
// converters drop the lone lead byte, the copies keep it. A control byte (below 0x20) never
// becomes the second half of a two-byte character, so a broken character cannot swallow a
// line feed or an ESC.
//
// kanji_detect returns 0-5 as the classic detection does for every text that is not valid
// UTF-8. A valid UTF-8 text with non-ASCII characters is detected as utf8 when neither
// SJIS nor EUC fits it; when one does, by what the text says: the reading whose characters
// are the likelier in Japanese text wins (kana and common kanji against the scattered code
// points that EUC or SJIS bytes make when read as UTF-8), a tie going to SJIS or EUC.
kanji_code kanji_detect(std::string_view text);
// Detect, then convert; for unknown and error the assumed code decides. Return the code
// the text was taken to be.
kanji_code kanji_to_jis(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code kanji_to_sjis(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code kanji_to_euc(std::string& dst, std::string_view src, kanji_code assumed);
kanji_code kanji_to_utf8(std::string& dst, std::string_view src, kanji_code assumed);
// kanji_to_jis/_sjis/_euc/_utf8 chosen by target; ascii (no conversion) copies src as is.
kanji_code kanji_to_code(std::string& dst, std::string_view src, kanji_code assumed,
                         kanji_code target);

void jis_to_sjis(std::string& dst, std::string_view src);
void jis_to_euc(std::string& dst, std::string_view src);
void jis_to_jis(std::string& dst, std::string_view src);
void euc_to_jis(std::string& dst, std::string_view src);
void euc_to_sjis(std::string& dst, std::string_view src);
void sjis_to_jis(std::string& dst, std::string_view src);
void sjis_to_euc(std::string& dst, std::string_view src);
void kanji_visible_copy(std::string& dst, std::string_view src);
// SJIS text copied as SJIS: its characters (half-width katakana and the user-defined area
// among them) as they are, control bytes but tab, line feed, form feed and carriage return
// in caret form (ESC too), every byte that is part of no character in hex form.
void sjis_visible_copy(std::string& dst, std::string_view src);
void jis_hex_copy(std::string& dst, std::string_view src);
void sjis_hex_copy(std::string& dst, std::string_view src);
void euc_hex_copy(std::string& dst, std::string_view src);
void jis_restore_escapes(std::string& dst, std::string_view src);
int jis_display_length(std::string_view text);

// UTF-8 at the boundaries. EUC -> UTF-8 covers JIS X 0208 with NEC row 13 and the IBM
// extensions (rows 89-92) as the Windows code page maps them, and JIS X 0212 (0x8F xx xx);
// half-width katakana (0x8E xx) come out full-width, voiced marks joined, so the screen
// keeps the two columns the EUC text counts; other undefined or broken characters become
// the geta mark. UTF-8 -> EUC writes characters of JIS X 0208 as pairs, anything else EUC
// cannot hold as the geta mark and bytes that are not UTF-8 in hex form (\xNN), so that
// every character of the result is two bytes (the program's own texts and the keyboard);
// utf8_text_to_euc, for text read from articles and files, writes the characters of JIS
// X 0212 (accented Latin letters among them) with 0x8F as well, and the detecting
// converters and utf8_to_jis and utf8_to_sjis go through it.
void euc_to_utf8(std::string& dst, std::string_view src);
void utf8_to_euc(std::string& dst, std::string_view src);
void utf8_text_to_euc(std::string& dst, std::string_view src);
void utf8_to_jis(std::string& dst, std::string_view src);
void utf8_to_sjis(std::string& dst, std::string_view src);
// True when text is well-formed UTF-8 (ASCII included).
bool utf8_valid(std::string_view text);

// The column-limited copies return the number of source bytes consumed. Every character
// of 0x80 or more takes two columns, whatever the display code: JIS X 0208, half-width
// katakana (shown full-width), JIS X 0212 (shown as itself or the geta mark) and broken
// ones (the geta mark). The visible copies expand tabs and show control bytes and DEL in
// caret form, two columns each: what they return can be drawn as it is.
size_t euc_copy_columns(std::string& dst, std::string_view src, int width);
size_t euc_copy_columns_padded(std::string& dst, std::string_view src, int width);
size_t euc_copy_visible_columns(std::string& dst, std::string_view src, int width);
size_t euc_copy_visible_columns_padded(std::string& dst, std::string_view src, int width);

// Converts EUC text to the given code for output (files, pipes, screen lines): JIS, SJIS,
// UTF-8 convert; ascii, euc and the detection-only values copy unchanged.
void euc_to_code(std::string& dst, std::string_view src, kanji_code code);

// The converter hooks: incoming header text to EUC, outgoing header text to JIS.
using kanji_convert_function = kanji_code (*)(std::string& dst, std::string_view src,
                                              kanji_code assumed);
extern kanji_convert_function read_convert_hook;
extern kanji_convert_function send_convert_hook;

// Where kanji_printf writes and which display code it uses. The screen module installs
// its terminal writer; until then (or after kanji_set_output(nullptr)) output goes to
// standard output.
using kanji_output_function = void (*)(std::string_view bytes);
void kanji_set_output(kanji_output_function out);
// The display code is the print_code setting; start-up binds it here so that this library
// need not know the settings. Unbound, text is written without conversion.
void kanji_bind_print_code(const kanji_code* code);
kanji_code kanji_print_code();

// EUC text converted for the screen in the display code, as kanji_printf writes it. Every
// display code gets characters of its own only: half-width katakana as full-width letters,
// JIS X 0212 as itself on a UTF-8 screen and elsewhere as its nearest ASCII letter (é -> e)
// or the geta mark, broken characters
// as the geta mark, control bytes (ESC among them) and DEL in caret form but for tab, line
// feed, form feed and carriage return; JIS output has no ESC but its own designations.
// ascii (no conversion) writes the EUC text as an EUC screen gets it.
void kanji_display_text(std::string& dst, std::string_view euc);
// Text of unknown code, detected with the assumed code, for the screen in the same way.
void kanji_display_detect(std::string& dst, std::string_view text, kanji_code assumed);

// Formatted output of EUC text, converted to the display code. There is no length limit.
void kanji_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kanji_fprintf(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Text of unknown code, detected with the assumed code, then shown in the display code.
void kanji_printf_detect(kanji_code assumed, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace qavel
