// The key reader: one key at a time, cursor-key sequences mapped, the common list keys done.
#pragma once

#include <string>

namespace qavel {

// Flag bits chosen by each caller of read_key.
inline constexpr int k_keys_common = 0x01;           // A E J S x m w ^Z
inline constexpr int k_keys_mime = 0x02;             // M cycles mime_format
inline constexpr int k_keys_format = 0x04;           // h cycles article_format
inline constexpr int k_keys_line_edit = 0x08;        // arrows: ^P ^N ^M ^U
inline constexpr int k_keys_answer = 0x10;           // arrows: A B y n
inline constexpr int k_keys_mail_no_context = 0x20;  // m without the current group
// A prompt on top of a screen (the line editor and the questions are prompts by their arrow
// bits): Esc alone cancels it (comes as ^G), and the screen beneath is drawn again after a
// resize once the prompt is done.
inline constexpr int k_keys_prompt = 0x40;

// What the callers pass.
inline constexpr int k_keys_line_editor = k_keys_line_edit;
inline constexpr int k_keys_question = k_keys_answer;
inline constexpr int k_keys_group_select = 0x23;
inline constexpr int k_keys_article_select = 0x25;
inline constexpr int k_keys_folder_select = 0x23;
inline constexpr int k_keys_mail_select = 0x05;
inline constexpr int k_keys_part_select = 0x25;
inline constexpr int k_keys_pager = 0;

inline constexpr int k_key_escape = 0x1b;
inline constexpr int k_key_cancel = 0x07;  // ^G
inline constexpr int k_key_redraw = 0x0c;  // ^L: the caller redraws its screen

// The cursor-key state machine, apart from any device so that tests feed it bytes.
// state 0 normal, 1 after ESC, 2 after ESC '[' or ESC 'O'.
struct key_sequence {
    int state = 0;
};
// One byte through the machine: the key to hand on (ESC and '[' are handed on unchanged;
// the final letter of an arrow sequence becomes the code the flags ask for).
int key_sequence_map(key_sequence& sequence, int key, int flags);

// The common keys of the flag bits (display code, language, wide mode, suspend, new mail,
// MIME and summary format): does what the key asks and returns ^L, or returns the key.
int key_common(int key, int flags);

// Reads one key: ^Q and ^S dropped, an interrupted read retried after the termination safe
// point, any other read failure ends the program through the termination handler.
//
// A change of the terminal's size or a return from a stop comes as ^L, which every screen
// and prompt takes as "draw yourself again" (the size is then in g_screen already); when a
// prompt got it, the screen beneath gets its own ^L as soon as it reads keys again, so that
// every screen is laid out anew without knowing of resizes. While the terminal is smaller
// than the lists need, the key reader shows that it needs at least 80x8 and waits (keys
// typed meanwhile are dropped) until it is large enough.
int read_key(int flags);
// True while an arrow sequence is half read (the '[' just returned belongs to it).
bool key_sequence_pending();
// True when a key is there to be read at once: typed ahead, so that the screen the present
// one leads to need not be drawn first. With a replaced input, what its pending function
// says (unset: never, so that every screen is drawn).
bool key_waiting();

// Where the keys come from: returns a byte 0-255, or -1 with errno set. nullptr: the keyboard.
using key_input_function = int (*)();
void key_set_input(key_input_function input);
// With a replaced input: whether another key is there at once, which tells Esc alone from
// the start of an arrow key. Unset, it always is (so an Esc never cancels).
using key_pending_function = bool (*)();
void key_set_pending(key_pending_function pending);
// How long the keyboard is given to send the rest of a sequence after an Esc.
inline constexpr int k_escape_wait_ms = 100;

// The 'm' key's mail composer; the argument is the group to give as context (may be empty).
using mail_compose_function = void (*)(const std::string& context);
void key_set_mail_composer(mail_compose_function compose);

// ^Z: the saved terminal mode, an interactive shell, one second's pause, raw mode again.
void terminal_suspend();

// Forgets a half-read sequence and the replaced input and composer (tests).
void key_reader_reset();

}  // namespace qavel
