// The message line, warnings and errors, full-width lines.
#include "screen/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/signals.h"
#include "kanji/kanji.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// Puts messages, reports and the key guide in front of the user. They are formatted and passed to
// display(), which hands them to an installed sink, to the error stream while the screen is not
// active, or to the message line; warnings, notices and errors also go to the error log. A held
// message stays in g_messages.waiting and is shown in place of the key guide until
// message_key_seen() clears it. Between message_startup_begin() and message_startup_end() held
// reports are also listed on the rows above, with a pause to read them.
sleep_function g_sleep = nullptr;
message_sink g_sink = nullptr;

struct message_state {
    std::string waiting;  // shown since the last key; empty when there is none
    bool startup = false;
    int startup_row = 0;  // the row of the next start-up report
    int since_pause = 0;  // start-up reports shown since the last pause
};
message_state g_messages;

std::string format_text(const char* format, va_list args) {
    char buf[k_message_max];
    std::vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

// Server replies and file names end up in messages; a control byte in them must not reach
// the terminal as a command, nor break the bar or the one-line-per-report log.
std::string without_controls(std::string_view text) {
    // Line ends at the tail go first, so "done" with CR LF becomes "done" without trailing spaces.
    // Inside the text a tab or line end becomes a space and other control bytes a question mark.
    // Bytes from 0x80 up pass untouched, as EUC characters are made of them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            c = (u == '\n' || u == '\t' || u == '\r') ? ' ' : '?';
        }
    }
    return out;
}

// A start-up report on the next row between the title and the message line, wrapping to the
// top when the rows run out.
void startup_row_show(std::string_view text) {
    const int first = g_screen.list_top_row > 1 ? 2 : 1;
    // With 24 rows the last usable one is 22, as row 23 is the message line. A startup_row of 0,
    // set when start-up begins, is less than first, so the opening report lands on the first row.
    const int last = g_screen.screen_rows - 2;
    if (g_messages.startup_row < first || g_messages.startup_row > last) {
        g_messages.startup_row = first;
    }
    std::string line;
    euc_copy_columns(line, without_controls(text), g_screen.screen_columns - 1);
    terminal_move(0, g_messages.startup_row++);
    terminal_clear_to_eol();
    kanji_printf("%s", line.c_str());
    terminal_flush();
    ++g_messages.since_pause;
}

void display(message_kind kind, std::string_view text, bool held = true) {
    if (g_sink) {
        g_sink(kind, text);
        return;
    }
    if (!terminal_active()) {
        // Before the screen is ours (start-up) reports belong on the error stream.
        std::fprintf(stderr, "%s\n", without_controls(text).c_str());
        return;
    }
    // A notice is shown but not held, so the next key guide replaces it. The same goes for callers
    // that pass false for held, such as the progress texts.
    if (held && kind != message_kind::notice) {
        g_messages.waiting.assign(text);
        if (g_messages.startup) {
            startup_row_show(text);
        }
    }
    message_line_show(text);
}

void log_report(const char* label, std::string_view text) {
    std::FILE* log = g_app.error_log.get();
    if (log == nullptr) {
        return;
    }
    std::fprintf(log, "%s : %s%s\n", g_app.program_name.c_str(), label,
                 without_controls(text).c_str());
    std::fflush(log);
}

void report_warning(message_kind kind, const char* format, va_list args) {
    // Quiet mode keeps warnings and notices out of the log too. print_error() doesn't come through
    // here, so errors are still reported.
    if (g_settings.quiet_mode) {
        return;
    }
    std::string text = format_text(format, args);
    display(kind, text);
    log_report("Warning : ", text);
}

// The converted texts by their source text. The key is the text rather than its address, so
// that a Japanese text handed over in a std::string is found again; the nodes never move, so
// the pointers given out stay valid for the run.
struct text_hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using converted_texts = std::unordered_map<std::string, std::string, text_hash, std::equal_to<>>;

converted_texts& euc_texts() {
    static converted_texts texts;
    return texts;
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* text_euc(const char* japanese) {
    if (japanese == nullptr) {
        return nullptr;
    }
    std::string_view source(japanese);
    // ASCII is the same in UTF-8 and EUC, so the caller's own pointer goes back and nothing is
    // stored. It lives just as long as the caller's text does.
    if (is_ascii(source)) {
        return japanese;
    }
    converted_texts& texts = euc_texts();
    auto found = texts.find(source);
    if (found == texts.end()) {
        std::string euc;
        if (utf8_valid(source)) {
            utf8_to_euc(euc, source);
        } else {
            euc = source;
        }
        found = texts.emplace(std::string(source), std::move(euc)).first;
    }
    return found->second.c_str();
}

const char* text_lang(const char* japanese, const char* english) {
    return g_settings.japanese_mode ? text_euc(japanese) : english;
}

const char* text_lang(const text_pair& text) { return text_lang(text.japanese, text.english); }

void message_line_show(std::string_view text) {
    int columns = g_screen.screen_columns;
    int bottom = g_screen.screen_rows - 1;
    std::string line;
    // Writing into the last cell of the bottom row makes many terminals scroll, so that cell is
    // filled separately. With 80 columns the text is padded to 79 and covers columns 0 to 78.
    euc_copy_columns_padded(line, without_controls(text), columns - 1);
    terminal_set_attribute(7);
    terminal_move(columns - 2, bottom);
    terminal_fill_last_cell();
    terminal_move(0, bottom);
    kanji_printf("%s", line.c_str());
    terminal_set_attribute(0);
    terminal_flush();
}

void show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    display(message_kind::message, text);
}

void show_message_lang(const char* japanese, const char* english) {
    display(message_kind::message, text_lang(japanese, english));
}

void show_progress_lang(const char* japanese, const char* english) {
    display(message_kind::message, text_lang(japanese, english), false);
}

void show_guide_lang(const char* japanese, const char* english) {
    if (!g_messages.waiting.empty() && !g_sink && terminal_active()) {
        message_line_show(g_messages.waiting);
        return;
    }
    display(message_kind::message, text_lang(japanese, english), false);
}

void message_key_seen() { g_messages.waiting.clear(); }

bool message_waiting() { return !g_messages.waiting.empty(); }

void message_startup_begin() {
    g_messages.startup = true;
    g_messages.startup_row = 0;
    g_messages.since_pause = 0;
}

void message_startup_end() {
    g_messages.startup = false;
    // A single report can still be read on the message line; two or more get three seconds so that
    // the list can be read. pause_seconds() sets the count to 0, so reports already paused for
    // don't count.
    if (g_messages.since_pause > 1) {
        pause_seconds(3);
    }
}

void message_reset() { g_messages = message_state{}; }

const char* not_available_text() {
    return text_lang("この機能はまだ使えません。", "This command is not available yet.");
}

void show_not_available() { display(message_kind::message, not_available_text()); }

void show_progress_bilingual(const char* japanese_format, const char* english_format, ...) {
    va_list args;
    va_start(args, english_format);
    // The format alone is converted to EUC. The arguments go in as they come, so Japanese text
    // among them has to be in EUC already.
    std::string text = format_text(text_lang(japanese_format, english_format), args);
    va_end(args);
    display(message_kind::message, text, false);
}

void show_message_bilingual(const char* japanese_format, const char* english_format, ...) {
    va_list args;
    va_start(args, english_format);
    std::string text = format_text(text_lang(japanese_format, english_format), args);
    va_end(args);
    display(message_kind::message, text);
}

void print_full_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    std::string line;
    euc_copy_columns_padded(line, without_controls(text), g_screen.screen_columns);
    kanji_printf("%s", line.c_str());
    terminal_flush();
}

void print_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_warning(message_kind::warning, format, args);
    va_end(args);
}

void print_notice(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_warning(message_kind::notice, format, args);
    va_end(args);
}

void print_report(std::vector<std::string>* collector, message_kind kind, const char* format,
                  va_list args) {
    // The first vsnprintf() just measures but uses up its argument list, hence the copy. The text
    // is sized to fit, so the collector gets it whole, while the printed one passes through a
    // buffer of k_message_max bytes.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    const bool error = kind == message_kind::error;
    // The collector gets the report in quiet mode as well; a notice is marked W: like a warning.
    if (collector) {
        collector->push_back((error ? "E:" : "W:") + text);
    }
    if (kind == message_kind::notice) {
        // Passed as an argument to %s, because a percent sign in the finished text would otherwise
        // be read as a format again.
        print_notice("%s", text.c_str());
    } else if (error) {
        print_error("%s", text.c_str());
    } else {
        print_warning("%s", text.c_str());
    }
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    display(message_kind::error, text);
    log_report("", text);
}

void message_set_sink(message_sink sink) { g_sink = sink; }

void serious_pause() {
    terminal_bell();
    pause_seconds(3);
}

void message_set_sleep(sleep_function f) { g_sleep = f; }

void pause_seconds(int seconds) {
    g_messages.since_pause = 0;
    terminal_flush();  // what the pause is for must be on the screen
    if (g_sleep) {
        g_sleep(seconds);
        return;
    }
    // A termination signal cuts the sleep short (also one that came just before it); it is
    // handled here, not after the pause.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A fixed end time on the monotonic clock: a pause of 3 seconds begun at 10250 ms ends at
    // 13250, and a signal at 11250 leaves 2000 to wait. Setting the system time doesn't change it.
    const long long end = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + seconds * 1000LL;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = end - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0) {
            return;
        }
        const int n = signal_wait(nullptr, 0, static_cast<int>(left));
        // An interrupted wait goes round again for the rest; a timeout or another error ends the
        // pause.
        if (n >= 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace qavel
