// The terminal: screen output primitives, terminal modes, size and the output sink.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

struct screen_geometry {
    int screen_columns = 80;
    int screen_rows = 24;
    int list_top_row = 3;        // 1 in wide mode
    int list_reserved_rows = 4;  // 2 in wide mode
};

extern screen_geometry g_screen;

// The lists need this much; a smaller terminal is refused at start-up and, after a resize,
// shows only what it needs until it is large enough again.
inline constexpr int k_min_screen_columns = 80;
inline constexpr int k_min_screen_rows = 8;

// The size the terminal reports now; false when it does not say.
bool terminal_size_ask(int& columns, int& rows);

// Sets list_top_row and list_reserved_rows from wide_mode; called whenever it changes.
void screen_layout_update();

// Display attributes of the parts of the list screens (7 reverse video, 0 normal).
inline constexpr int k_attribute_count = 20;
extern int attribute_table[k_attribute_count];
// Entries 0-3 reverse video, the rest normal: the start-up state.
void attribute_table_reset();

// Every byte for the screen goes through here. Tests replace the sink to see the bytes.
using terminal_sink = void (*)(std::string_view bytes);
void terminal_set_sink(terminal_sink sink);  // nullptr: standard output
// Output is gathered and written by terminal_flush in one write (the key reader flushes
// before it waits for a key).
void terminal_write(std::string_view bytes);
void terminal_flush();

// While one of these holds, what is written to the terminal is dropped: a screen that keys
// already typed will change at once need not be drawn. dropped() tells whether anything was,
// so that the holder draws the screen again once no key is waiting.
class terminal_output_hold {
  public:
    explicit terminal_output_hold(bool hold);
    ~terminal_output_hold();
    terminal_output_hold(const terminal_output_hold&) = delete;
    terminal_output_hold& operator=(const terminal_output_hold&) = delete;
    bool dropped() const;

  private:
    bool hold_;
};
bool terminal_output_held();

void terminal_clear_screen();
void terminal_clear_to_eol();
void terminal_bell();
void terminal_move(int column, int row);
void terminal_home();
void terminal_insert_line();
void terminal_insert_char();
void terminal_cursor_left();
// 0 normal, 7 reverse video (the bars: title, headings, message line), or
// k_attribute_current_row. With colour on, the bars and the current row get colours of their
// own instead of reverse video.
void terminal_set_attribute(int n);
inline constexpr int k_attribute_current_row = -7;

// Colour follows color_mode, the terminal type's colours and NO_COLOR, decided when the
// terminal is initialised; tests set it.
bool terminal_colour();
void terminal_set_colour(bool on);
void terminal_fill_last_cell();

// initialise: 80 x 24, then the size the terminal reports; the mode found on the first call is
// saved; raw mode. restore / final_restore: back to the saved mode (nothing if none was
// saved). raw_again: raw mode after an external program. Always returns 0.
enum class terminal_request : int { initialise = 0, restore = 1, raw_again = 2, final_restore = 3 };
int terminal_mode(terminal_request request);

// The saved mode put back with nothing but tcsetattr, for a signal handler's last resort.
void terminal_restore_signal_safe();
// For the job-control handlers, async-signal-safe and only while the screen is ours: before a
// stop, the saved mode with normal attributes and the cursor on the bottom row; after it, raw
// mode again (left alone while the program runs in the background, where setting the mode
// would stop it again: the next continue in the foreground takes it).
void terminal_stop_signal_safe();
void terminal_raw_signal_safe();

// True between initialise and final_restore (and while a test sink is installed): messages
// then belong on the screen rather than on the error stream.
bool terminal_active();

}  // namespace qavel
