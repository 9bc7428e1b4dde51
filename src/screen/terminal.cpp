// The terminal: output primitives, modes and size.
#include "screen/terminal.h"

#include <cstdio>

namespace qavel {

screen_geometry g_screen;

namespace {
terminal_sink g_sink = nullptr;
}

void terminal_set_sink(terminal_sink sink) {
    g_sink = sink;
}

void terminal_write(std::string_view bytes) {
    if (g_sink) {
        g_sink(bytes);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}

void terminal_flush() {
    if (!g_sink) std::fflush(stdout);
}

void terminal_clear_screen() { terminal_write("\x1b[H\x1b[2J"); }
void terminal_clear_to_eol() { terminal_write("\x1b[K"); }
void terminal_bell() { terminal_write("\x07"); terminal_flush(); }
void terminal_move(int column, int row) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, column + 1);
    terminal_write(buf);
}
void terminal_home() { terminal_move(0, 0); }
void terminal_insert_line() { terminal_write("\x1b[L"); }
void terminal_insert_char() { terminal_write("\x1b[@"); }
void terminal_cursor_left() { terminal_write("\x1b[D"); }
void terminal_set_attribute(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\x1b[%dm", n);
    terminal_write(buf);
}
void terminal_fill_last_cell() { terminal_write(" \x1b[D\x1b[@"); }

int terminal_mode(terminal_request) { return 0; }

}  // namespace qavel
