// The message line, warnings and errors, full-width lines.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace qavel {

// Texts are formatted into this many bytes, as every message of the program always was.
inline constexpr int k_message_max = 256;

// Shows the formatted EUC text on the message line (the bottom row, reverse video).
void show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Screen texts come in pairs written side by side in the source: the Japanese form as UTF-8
// text, the English form beside it. The program works in EUC, so the Japanese form passes
// through these functions, which give its EUC form. Convert the text itself (the literal,
// the format), never a result formatted with outside data into it.

// Shows the English or Japanese text by japanese_mode.
void show_message_lang(const char* japanese, const char* english);
// The same with both forms as formats over the same arguments.
void show_message_bilingual(const char* japanese_format, const char* english_format, ...)
    __attribute__((format(printf, 2, 3)));
// The form of a text for the language in force, in EUC.
const char* text_lang(const char* japanese, const char* english);
// A text's two forms, for tables of texts.
struct text_pair {
    const char* japanese;
    const char* english;
};
const char* text_lang(const text_pair& text);
// The EUC form of a Japanese text written in the source. Converted on first use and kept for
// the run, so the pointer stays valid; ASCII text comes back as it is, and text that is not
// UTF-8 is taken to be EUC already.
const char* text_euc(const char* japanese);
// Formats and writes exactly screen_columns columns at the cursor.
void print_full_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fault reports: shown on the message line and written to the error log.
// A warning is dropped entirely under quiet_mode.
void print_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the text of the message line goes. Tests install a sink to capture it; the error log
// is written either way.
enum class message_kind : int { message = 0, warning = 1, error = 2 };
using message_sink = void (*)(message_kind kind, std::string_view text);
void message_set_sink(message_sink sink);  // nullptr: the screen

// A subsystem's fault report that its tests may collect: the formatted text, prefixed "W:"
// (warning) or "E:" (error), goes to the collector when one is set, then to print_warning or
// print_error.
void print_report(std::vector<std::string>* collector, message_kind kind, const char* format,
                  va_list args);

// The message line itself, for text already formatted.
void message_line_show(std::string_view text);

// After a serious message: ring the bell and wait 3 seconds.
void serious_pause();
// The wait used by every pause; tests replace it so that nothing sleeps.
using sleep_function = void (*)(int seconds);
void message_set_sleep(sleep_function f);  // nullptr: real sleep
void pause_seconds(int seconds);

}  // namespace qavel
