// The message line, warnings and errors, full-width lines.
#pragma once

namespace qavel {

// Shows the formatted EUC text on the message line (the bottom row, reverse video).
void show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shows the English or Japanese text by japanese_mode.
void show_message_lang(const char* japanese, const char* english);
// Formats and writes exactly screen_columns columns at the cursor.
void print_full_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Fault reports: shown on the message line and written to the error log.
void print_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// After a serious message: ring the bell (if bell_mode) and wait 3 seconds.
void serious_pause();
// The wait used by every pause; tests replace it so that nothing sleeps.
using sleep_function = void (*)(int seconds);
void message_set_sleep(sleep_function f);  // nullptr: real sleep
void pause_seconds(int seconds);

}  // namespace qavel
