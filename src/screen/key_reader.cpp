// The key reader: one key at a time, cursor-key sequences mapped, the common list keys done.
#include "screen/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "app/signals.h"
#include "kanji/kanji.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

constexpr int k_ctrl_q = 0x11;
constexpr int k_ctrl_s = 0x13;
constexpr int k_ctrl_z = 0x1a;

// What read_keyboard gives when the screen is to be drawn again rather than a key.
constexpr int k_redraw_event = -2;

struct key_reader_state {
    key_sequence sequence;
    key_input_function input = nullptr;
    key_pending_function pending = nullptr;
    mail_compose_function compose = nullptr;
    bool redraw_due = false;        // a resize or a continue, seen by the wait
    bool beneath_prompt = false;    // a prompt got the redraw; the screen under it has not
};
key_reader_state g_keys;

bool take_redraw() {
    const bool continued = continued_take();
    const bool resized = resized_take();
    g_keys.redraw_due = g_keys.redraw_due || continued || resized;
    return g_keys.redraw_due;
}

bool is_prompt(int flags) {
    return (flags & (k_keys_line_edit | k_keys_answer | k_keys_prompt)) != 0;
}

// The wait comes before the read, so that a signal that arrived while the program was busy
// is acted on now rather than after the next key. After a resize or back from a stop, the
// screen is drawn again, as ^L asks.
int read_keyboard() {
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    if (signal_wait(&keyboard, 1, -1, take_redraw) < 0) {
        if (g_keys.redraw_due) {
            g_keys.redraw_due = false;
            return k_redraw_event;
        }
        return -1;
    }
    unsigned char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        return c;
    }
    if (n == 0) {
        errno = EIO;  // the terminal went away
    }
    return -1;
}

int arrow_code(int key, int flags) {
    // Up, down, right, left.
    static constexpr int k_edit[4] = {0x10, 0x0e, 0x0d, 0x15};
    static constexpr int k_answer[4] = {'A', 'B', 'y', 'n'};
    static constexpr int k_list[4] = {'k', 'j', 'i', 'o'};
    int index;
    switch (key) {
        case 'A':
        case 'a':
            index = 0;
            break;
        case 'B':
        case 'b':
            index = 1;
            break;
        case 'C':
        case 'c':
            index = 2;
            break;
        case 'D':
        case 'd':
            index = 3;
            break;
        default:
            return key;
    }
    if (flags & k_keys_line_edit) {
        return k_edit[index];
    }
    if (flags & k_keys_answer) {
        return k_answer[index];
    }
    return k_list[index];
}

int set_print_code(kanji_code code) {
    g_settings.print_code = code;
    return k_key_redraw;
}

// True when another key follows at once: the rest of an arrow key or of a JIS sequence,
// which the terminal sends together with its Esc.
bool key_follows() {
    if (g_keys.input) {
        return g_keys.pending == nullptr || g_keys.pending();
    }
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    int n;
    do {
        n = signal_wait(&keyboard, 1, k_escape_wait_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void show_too_small(int columns, int rows) {
    char text[k_message_max];
    std::snprintf(text, sizeof text,
                  text_lang("Qavel には %dx%d 以上の画面が必要です (今は %dx%d)。",
                            "Qavel needs at least %dx%d; this terminal is %dx%d."),
                  k_min_screen_columns, k_min_screen_rows, columns, rows);
    std::string line;
    euc_copy_columns(line, text, std::max(columns - 1, 1));
    terminal_set_attribute(0);
    terminal_clear_screen();
    kanji_printf("%s", line.c_str());
    terminal_flush();
}

// The size the screens are laid out for from now on. A terminal too small for them shows
// only that, until it is large enough; keys typed meanwhile are dropped, as nothing they do
// could be seen.
void follow_size() {
    int columns = 0;
    int rows = 0;
    if (!terminal_size_ask(columns, rows)) {
        return;
    }
    while (columns < k_min_screen_columns || rows < k_min_screen_rows) {
        show_too_small(columns, rows);
        pollfd keyboard{STDIN_FILENO, POLLIN, 0};
        const int n = signal_wait(&keyboard, 1, -1, take_redraw);
        g_keys.redraw_due = false;
        if (n > 0) {
            unsigned char c = 0;
            if (::read(STDIN_FILENO, &c, 1) != 1) {
                termination_exit();
            }
            terminal_bell();
        }
        if (!terminal_size_ask(columns, rows)) {
            return;
        }
    }
    g_screen.screen_columns = columns;
    g_screen.screen_rows = rows;
    screen_layout_update();
}

}  // namespace

int key_sequence_map(key_sequence& sequence, int key, int flags) {
    switch (sequence.state) {
        case 1:
            if (key == '[' || key == 'O') {
                sequence.state = 2;
                return '[';
            }
            sequence.state = 0;
            return key;
        case 2:
            sequence.state = 0;
            return arrow_code(key, flags);
        default:
            if (key == k_key_escape) {
                sequence.state = 1;
            }
            return key;
    }
}

int key_common(int key, int flags) {
    if (flags & k_keys_common) {
        switch (key) {
            case 'A':
                return set_print_code(kanji_code::ascii);
            case 'J':
                return set_print_code(kanji_code::jis);
            case 'S':
                return set_print_code(kanji_code::sjis);
            case 'E':
                return set_print_code(kanji_code::euc);
            case 'x':
                g_settings.japanese_mode = !g_settings.japanese_mode;
                g_app.x_nsubj_active = g_settings.japanese_mode && g_settings.x_nsubj_mode;
                return k_key_redraw;
            case 'm':
                if (g_keys.compose) {
                    static const std::string k_no_context;
                    g_keys.compose((flags & k_keys_mail_no_context) ? k_no_context
                                                                    : g_app.current_group_name);
                } else {
                    show_not_available();
                }
                return k_key_redraw;
            case 'w':
                g_settings.wide_mode = !g_settings.wide_mode;
                screen_layout_update();
                return k_key_redraw;
            case k_ctrl_z:
                terminal_suspend();
                return k_key_redraw;
            default:
                break;
        }
    }
    if ((flags & k_keys_mime) && key == 'M') {
        g_settings.mime_format = (g_settings.mime_format + 1) % 3;
        settings_repoint_mime();
        return k_key_redraw;
    }
    if ((flags & k_keys_format) && key == 'h') {
        g_settings.article_format = (g_settings.article_format + 1) % 3;
        return k_key_redraw;
    }
    return key;
}

int read_key(int flags) {
    const bool prompt = is_prompt(flags);
    if (!prompt && g_keys.beneath_prompt) {
        g_keys.beneath_prompt = false;
        return k_key_redraw;
    }
    terminal_flush();
    int key;
    for (;;) {
        if (g_keys.input) {
            termination_check();
            key = g_keys.input();
        } else {
            key = read_keyboard();
        }
        if (key == k_redraw_event) {
            // Not a key: a message waiting to be read stays.
            follow_size();
            g_keys.beneath_prompt = prompt;
            return k_key_redraw;
        }
        if (key < 0) {
            if (errno == EINTR) {
                termination_check();
                continue;
            }
            termination_exit();
        }
        if (key != k_ctrl_q && key != k_ctrl_s) {
            break;
        }
    }
    message_key_seen();
    if (key == k_key_redraw && !prompt)
        new_mail_check_expire();  // the user asks for a fresh screen: new mail included
    key = key_sequence_map(g_keys.sequence, key, flags);
    if (key == k_key_escape && prompt && !key_follows()) {
        g_keys.sequence.state = 0;
        return k_key_cancel;
    }
    return key_common(key, flags);
}

bool key_sequence_pending() { return g_keys.sequence.state == 2; }

bool key_waiting() {
    if (g_keys.input) {
        return g_keys.pending != nullptr && g_keys.pending();
    }
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    return ::poll(&keyboard, 1, 0) > 0 && (keyboard.revents & POLLIN) != 0;
}

void key_set_input(key_input_function input) { g_keys.input = input; }

void key_set_pending(key_pending_function pending) { g_keys.pending = pending; }

void key_set_mail_composer(mail_compose_function compose) { g_keys.compose = compose; }

void terminal_suspend() {
    terminal_mode(terminal_request::restore);
    terminal_move(0, g_screen.screen_rows - 1);
    terminal_flush();
    (void)run_shell();
    pause_seconds(1);
    terminal_mode(terminal_request::raw_again);
}

void key_reader_reset() { g_keys = key_reader_state{}; }

}  // namespace qavel
