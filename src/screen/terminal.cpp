// The terminal: output primitives, raw and saved modes, the screen size, display attributes.
#include "screen/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/terminal_colour.h"

namespace qavel {

screen_geometry g_screen;
int attribute_table[k_attribute_count];

namespace {

terminal_sink g_sink = nullptr;
bool g_colour = false;

// What is written to the terminal waits here until the next flush, which writes it in one
// go: every write to a terminal costs the kernel a wake-up of the terminal's reader, so a
// screen drawn in pieces costs many times one drawn at once. Output held is dropped.
struct output_buffer {
    std::string bytes;
    int held = 0;
    bool dropped = false;
};
output_buffer g_out;

// Keeps the buffer from growing without bound when much is written between two flushes.
constexpr size_t k_output_flush_size = 1 << 18;

void write_out() {
    const char* p = g_out.bytes.data();
    size_t left = g_out.bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, p, left);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;  // the terminal is gone; the key reader finds out
        }
        p += put;
        left -= static_cast<size_t>(put);
    }
    g_out.bytes.clear();
}

// The mode found at the first initialisation; every restore goes back to it, so that a
// second initialisation (after a shell) cannot save our own raw mode by mistake. Modes are
// set through a private copy of the keyboard's descriptor, so that the terminal is given
// back even when standard input has been replaced since.
struct saved_terminal {
    termios mode{};
    int fd = STDIN_FILENO;
    bool saved = false;
    bool active = false;
};
saved_terminal g_saved;

void save_mode() {
    int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        fd = STDIN_FILENO;
    }
    if (tcgetattr(fd, &g_saved.mode) == 0) {
        g_saved.fd = fd;
        g_saved.saved = true;
    } else if (fd != STDIN_FILENO) {
        close(fd);
    }
}

void route_kanji_output() {
    kanji_set_output(terminal_write);
    kanji_bind_print_code(&g_settings.print_code);
}

// kanji_printf must reach the terminal even in programs that never initialise it (tests).
const bool g_routed = (route_kanji_output(), true);

void reset_attributes_at_load() {
    for (int i = 0; i < k_attribute_count; ++i) {
        attribute_table[i] = i < 4 ? 7 : 0;
    }
}
const bool g_attributes_set = (reset_attributes_at_load(), true);

void enter_raw_mode(int when = TCSADRAIN) {
    if (!g_saved.saved) {
        return;
    }
    termios raw = g_saved.mode;
    // Keys arrive one by one, unechoed and untranslated, all eight bits; ^C and ^\ still
    // raise signals. ^S and ^Q must reach the key reader (which drops them), not stop output.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_lflag |= ISIG;
    // ^Z is a key of ours (it runs a shell); as the suspend character it would stop the
    // process behind the program's back and leave the terminal raw.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK |
                                          PARMRK | BRKINT);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(g_saved.fd, when, &raw);
}

// TCSADRAIN lets our output finish under the mode it was written for; the last-resort path
// must not wait for a terminal that may never drain.
void restore_saved_mode(int when = TCSADRAIN) {
    if (g_saved.saved) {
        tcsetattr(g_saved.fd, when, &g_saved.mode);
    }
}

void ask_size() {
    int columns = 0;
    int rows = 0;
    if (terminal_size_ask(columns, rows)) {
        g_screen.screen_columns = columns;
        g_screen.screen_rows = rows;
    }
}

}  // namespace

bool terminal_size_ask(int& columns, int& rows) {
    winsize size{};
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            columns = size.ws_col;
            rows = size.ws_row;
            return true;
        }
    }
    return false;
}

void screen_layout_update() {
    int wide = g_settings.wide_mode ? 1 : 0;
    g_screen.list_top_row = 3 - 2 * wide;
    g_screen.list_reserved_rows = 4 - 2 * wide;
}

void attribute_table_reset() { reset_attributes_at_load(); }

void terminal_set_sink(terminal_sink sink) {
    g_sink = sink;
    route_kanji_output();
}

void terminal_write(std::string_view bytes) {
    if (g_out.held > 0) {
        g_out.dropped = g_out.dropped || !bytes.empty();
        return;
    }
    if (g_sink) {
        g_sink(bytes);
        return;
    }
    g_out.bytes.append(bytes);
    if (g_out.bytes.size() >= k_output_flush_size) {
        write_out();
    }
}

void terminal_flush() {
    if (!g_sink) {
        // Anything written through stdio (there should be nothing) goes first.
        std::fflush(stdout);
        write_out();
    }
}

terminal_output_hold::terminal_output_hold(bool hold) : hold_(hold) {
    if (hold_) {
        ++g_out.held;
        g_out.dropped = false;
    }
}

terminal_output_hold::~terminal_output_hold() {
    if (hold_) {
        --g_out.held;
    }
}

bool terminal_output_hold::dropped() const { return hold_ && g_out.dropped; }

bool terminal_output_held() { return g_out.held > 0; }

void terminal_clear_screen() { terminal_write("\x1b[H\x1b[2J"); }

void terminal_clear_to_eol() { terminal_write("\x1b[K"); }

void terminal_bell() {
    terminal_write("\x07");
    terminal_flush();
}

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
    if (n == k_attribute_current_row) {
        terminal_write(g_colour ? "\x1b[0;30;46m" : "\x1b[7m");
        return;
    }
    if (n == 7 && g_colour) {
        terminal_write("\x1b[0;37;44m");
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\x1b[%dm", n);
    terminal_write(buf);
}

bool terminal_colour() { return g_colour; }

void terminal_set_colour(bool on) { g_colour = on; }

void terminal_fill_last_cell() { terminal_write(" \x1b[D\x1b[@"); }

int terminal_mode(terminal_request request) {
    switch (request) {
        case terminal_request::initialise:
            route_kanji_output();
            g_screen.screen_columns = 80;
            g_screen.screen_rows = 24;
            ask_size();
            g_colour = terminal_colour_wanted(g_settings.color_mode, std::getenv("TERM"),
                                              std::getenv("NO_COLOR"));
            if (!g_saved.saved) {
                save_mode();
            }
            enter_raw_mode();
            g_saved.active = true;
            break;
        case terminal_request::restore:
            terminal_flush();
            restore_saved_mode();
            break;
        case terminal_request::raw_again:
            terminal_flush();
            enter_raw_mode();
            break;
        case terminal_request::final_restore:
            terminal_flush();
            restore_saved_mode();
            g_saved.active = false;
            break;
    }
    return 0;
}

void terminal_restore_signal_safe() { restore_saved_mode(TCSANOW); }

void terminal_stop_signal_safe() {
    if (!g_saved.active) {
        return;
    }
    // "\x1b[0m\x1b[<rows>;1H" without the formatting functions a handler may not call.
    char text[32] = "\x1b[0m\x1b[";
    size_t n = 6;
    char digits[12];
    size_t d = 0;
    unsigned rows = g_screen.screen_rows > 0 ? static_cast<unsigned>(g_screen.screen_rows) : 1u;
    do {
        digits[d++] = static_cast<char>('0' + rows % 10);
        rows /= 10;
    } while (rows != 0 && d < sizeof digits);
    while (d > 0) {
        text[n++] = digits[--d];
    }
    text[n++] = ';';
    text[n++] = '1';
    text[n++] = 'H';
    (void)!::write(STDOUT_FILENO, text, n);
    restore_saved_mode(TCSANOW);
}

void terminal_raw_signal_safe() {
    if (!g_saved.active || !g_saved.saved || tcgetpgrp(g_saved.fd) != getpgrp()) {
        return;
    }
    enter_raw_mode(TCSANOW);
}

bool terminal_active() { return g_saved.active || g_sink != nullptr; }

}  // namespace qavel
