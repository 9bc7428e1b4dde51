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

// A message, warning or error stays on the message line until the next key: the redraw
// that follows a command puts it back in place of the screen's guide line. Progress texts
// ("Searching.", "Loading mark-file.") are the exception: they are for the moment only.
void show_progress_lang(const char* japanese, const char* english);
// A screen's guide line, unless a message waits to be read; then that message again.
void show_guide_lang(const char* japanese, const char* english);
// The key reader tells of every key read: what was shown before it has been seen.
void message_key_seen();
// True while a message shown since the last key waits to be read.
bool message_waiting();
// From begin to end of start-up, each message and report also goes onto a row of its own
// below the title, so that those before a pause can all be read during it. The end pauses
// 3 seconds when more than one came after the last pause, as the message line of the first
// screen keeps only the last.
void message_startup_begin();
void message_startup_end();
// The answer of every key whose command is still to come, so that no key looks dead.
void show_not_available();
// Its text in the language in force (EUC), for screens with a status line of their own.
const char* not_available_text();
// Forgets the waiting message and the start-up rows (tests).
void message_reset();
// The same with both forms as formats over the same arguments.
void show_message_bilingual(const char* japanese_format, const char* english_format, ...)
    __attribute__((format(printf, 2, 3)));
// A progress text of both forms as formats ("[%d/%d]-(%d/%d) Saving."), for the moment only.
void show_progress_bilingual(const char* japanese_format, const char* english_format, ...)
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
void print_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the text of the message line goes. Tests install a sink to capture it; the error log
// is written either way.
// A notice is a warning about progress ("Trying to connect"): logged and suppressed like a
// warning, but not kept on the screen.
enum class message_kind : int { message = 0, warning = 1, error = 2, notice = 3 };
using message_sink = void (*)(message_kind kind, std::string_view text);
void message_set_sink(message_sink sink);  // nullptr: the screen

// A subsystem's fault report that its tests may collect: the formatted text, prefixed "W:"
// (warning or notice) or "E:" (error), goes to the collector when one is set, then to
// print_warning, print_notice or print_error.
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
