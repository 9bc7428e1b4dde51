// The line editor of the prompt line: Emacs-like keys, recall, kill and yank, Japanese input,
// file-name completion.
#include "screen/line_editor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/confirm.h"
#include "screen/key_reader.h"
#include "screen/message.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// Reads one line of text on the prompt row and hands it back through the caller's string. Each
// call of line_edit builds its own editor, whose loop draws the text, reads a key and then either
// steps through file names or passes the key to the key handler, until RETURN or ^G ends it. The
// text is held as EUC bytes, so keys in other codes are converted before they are inserted. RETURN
// trims and expands the text and may create a missing directory, while a cancel leaves the
// caller's string empty. The last accepted line stays in a global for later prompts to recall.
constexpr char k_sep = platform::k_separator;

constexpr int k_ctrl_a = 0x01;
constexpr int k_ctrl_b = 0x02;
constexpr int k_ctrl_d = 0x04;
constexpr int k_ctrl_e = 0x05;
constexpr int k_ctrl_f = 0x06;
constexpr int k_ctrl_g = 0x07;
constexpr int k_ctrl_h = 0x08;
constexpr int k_tab = 0x09;
constexpr int k_ctrl_j = 0x0a;
constexpr int k_ctrl_k = 0x0b;
constexpr int k_ctrl_l = 0x0c;
constexpr int k_ctrl_m = 0x0d;
constexpr int k_ctrl_n = 0x0e;
constexpr int k_ctrl_p = 0x10;
constexpr int k_ctrl_u = 0x15;
constexpr int k_ctrl_y = 0x19;
constexpr int k_ctrl_z = 0x1a;
constexpr int k_delete = 0x7f;

const char* const k_guide_japanese =
    "^B:後退 ^F:前進 ^A:行頭 ^E:行末 ^D:削除 ^U:クリア ^N,^P:直前入力 RETURN:確定";
const char* const k_guide_english =
    "^B:backward ^F:forward ^A:top ^E:end ^D:delete ^U:clear ^N,^P:previous RET:ok";

const char* const k_create_japanese = "\"%s\"を作成してよろしいですか?";
const char* const k_create_english = "Create \"%s\"?";
const char* const k_cannot_create_japanese = "\"%s\"が作成できませんでした。";
const char* const k_cannot_create_english = "Can't create \"%s\".";

// Outlives the single prompt. It holds the last accepted line that was not hidden, or the text
// that ^N or ^P swapped out.
struct line_editor_state {
    std::string previous;
};
line_editor_state g_editor;

bool high(char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }

// Screen columns of EUC text: a half-width kana (SS2 and one byte) takes one column, every
// other byte one column, so a two-byte character takes two.
int euc_columns(std::string_view text) {
    int columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0x8e && i + 1 < text.size()) {
            ++i;
        }
        ++columns;
    }
    return columns;
}

// Cuts text to at most `room` bytes without splitting a two-byte character.
void cut_to(std::string& text, size_t room) {
    size_t i = 0;
    while (i < text.size()) {
        // A high byte with no partner at the end of the text counts as one byte. With room 2, the
        // bytes 61 a4 a2 stop at i = 1, since 1 + 2 is over 2, and 61 alone is kept.
        size_t step = (high(text[i]) && i + 1 < text.size()) ? 2 : 1;
        if (i + step > room) {
            break;
        }
        i += step;
    }
    text.resize(i);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

class editor {
  public:
    editor(int flags, const char* japanese, const char* english, std::string& text)
        : flags_(flags), japanese_(japanese), english_(english), result_(text) {}

    bool run();

  private:
    int row() const { return g_settings.wide_mode ? 0 : 1; }
    int prompt_width() const { return euc_columns(text_lang(japanese_, english_)); }
    // Whether a character of this many bytes fits. The row keeps as many columns free as the
    // character has bytes (so a two-byte one is refused a position earlier), and the buffer
    // never grows past k_edit_max.
    bool room_for(size_t bytes) const {
        // With 80 columns and a prompt of 10, a two-byte character needs a text shorter than 68
        // bytes and a one-byte character one shorter than 69, so typing ends at 69 bytes at most
        // and the cursor still has column 79.
        int limit = g_screen.screen_columns - prompt_width() - static_cast<int>(bytes);
        return static_cast<int>(text_.size()) < limit && text_.size() + bytes <= k_edit_max;
    }
    size_t completion_room() const {
        int limit = g_screen.screen_columns - prompt_width() - 1;
        return std::min(static_cast<size_t>(std::max(limit, 0)), k_edit_max);
    }
    bool completing() const { return (flags_ & (k_edit_complete | k_edit_complete_in)) != 0; }

    void draw_prompt();
    void redraw_screen();
    void draw_text();
    size_t visible_columns(size_t from, size_t to) const;
    void insert(std::string_view character);
    void insert_pair(int first, int second);
    void delete_at(size_t pos);
    size_t previous_start(size_t pos) const;
    size_t next_start(size_t pos) const;
    void complete();
    bool handle(int key);
    int japanese_input(int key);
    int jis_run();
    void accept();

    int flags_;
    const char* japanese_;
    const char* english_;
    std::string& result_;
    std::string text_;
    std::string base_dir_;
    std::string kill_;
    // A byte offset between 0 and text_.size(). It has to stay at the start of a character, or an
    // insert or delete would split a pair.
    size_t cursor_ = 0;
    int escape_state_ = 0;  // 1 after ESC, 2 after ESC '$', 3 after ESC '$' '('
    // What the user typed, kept apart from the name that completion put into text_, so that a
    // repeated TAB goes on searching for the same prefix.
    std::string completion_text_;
    size_t completion_next_ = 0;
    bool done_ = false;
    bool accepted_ = false;
};

void editor::draw_prompt() {
    terminal_move(0, row());
    kanji_printf("%s", text_lang(japanese_, english_));
    show_guide_lang(k_guide_japanese, k_guide_english);
}

void editor::redraw_screen() {
    draw_title_line();
    if (!g_settings.wide_mode) {
        terminal_move(0, 2);
        terminal_set_attribute(7);
        print_full_line("%s", "");
        terminal_set_attribute(0);
    }
    draw_prompt();
}

void editor::draw_text() {
    int width = prompt_width();
    // Typing stops at the end of the row, but an offered text (a long file name) or one typed
    // before the terminal was made narrower can be longer: the row then shows the part that
    // holds the cursor, since written whole it would run on into the rows below. A text
    // offered or completed (a folder or file name) may also hold control bytes: they are
    // drawn in caret form and counted, so that no CR or LF of a name reaches the terminal.
    const size_t room = completion_room();
    // The start moves on by whole characters until the cursor fits. With room 69 and the cursor
    // behind 80 ASCII characters it stops at 11. The loop ends at the latest when start reaches
    // the cursor, where the width is 0.
    size_t start = 0;
    while (visible_columns(start, cursor_) > room) {
        start = next_start(start);
    }
    std::string shown;
    euc_copy_visible_columns(shown, std::string_view(text_).substr(start),
                             static_cast<int>(room));
    terminal_move(width, row());
    if (!(flags_ & k_edit_hidden)) {
        kanji_printf("%s", shown.c_str());
    }
    terminal_clear_to_eol();
    terminal_move(width + static_cast<int>(visible_columns(start, cursor_)), row());
    terminal_flush();
}

// The columns text_[from, to) takes as draw_text shows it.
size_t editor::visible_columns(size_t from, size_t to) const {
    std::string shown;
    euc_copy_visible_columns(shown, std::string_view(text_).substr(from, to - from),
                             std::numeric_limits<int>::max());
    return shown.size();
}

void editor::insert(std::string_view character) {
    if (!room_for(character.size())) {
        return;
    }
    text_.insert(cursor_, character);
    cursor_ += character.size();
}

void editor::insert_pair(int first, int second) {
    char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
    insert(std::string_view(pair, 2));
}

// Steps back over one character, judging by the byte before pos alone: in 61 a4 a2 it goes from 3
// to 1, and from there to 0. It relies on both bytes of a pair being high, as in EUC.
size_t editor::previous_start(size_t pos) const {
    if (pos >= 2 && high(text_[pos - 1])) {
        return pos - 2;
    }
    return pos > 0 ? pos - 1 : 0;
}

size_t editor::next_start(size_t pos) const {
    if (pos >= text_.size()) {
        return pos;
    }
    if (high(text_[pos]) && pos + 1 < text_.size()) {
        return pos + 2;
    }
    return pos + 1;
}

void editor::delete_at(size_t pos) {
    size_t end = next_start(pos);
    text_.erase(pos, end - pos);
}

// Offers the next matching name. For the typed text src/ma it lists src, looks for names beginning
// with ma from completion_next_ on, and puts the first hit, say entry 4, main.c, into text_ as
// src/main.c. The next TAB starts at entry 5, still with the prefix ma, because run() leaves
// completion_text_ alone after a completion.
void editor::complete() {
    std::string from = completion_text_;
    if (from.size() >= 2 && from[0] == '~' && from[1] == k_sep) {
        from = g_app.home_dir + from.substr(1);
    } else if ((flags_ & k_edit_complete_in) && (from.empty() || from[0] != k_sep)) {
        from = base_dir_ + k_sep + from;
    }
    size_t last = from.rfind(k_sep);
    std::string directory;
    std::string prefix;
    if (last == std::string::npos) {
        directory = ".";
        prefix = from;
    } else {
        directory = last == 0 ? std::string(1, k_sep) : from.substr(0, last);
        prefix = from.substr(last + 1);
    }
    std::vector<std::string> names;
    // The directory is read again for each press, so the resume index counts on readdir giving the
    // same order. A directory that can't be opened gives no names and ends at the bell.
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    for (size_t i = completion_next_; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "." || name == "..") {
            continue;
        }
        if ((flags_ & k_edit_complete_in) && !name.empty() && name.back() == '~') {
            continue;
        }
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // Everything up to the last separator stays and the name replaces the rest, also when the
        // rest is the name offered before.
        size_t keep = text_.rfind(k_sep);
        text_ = (keep == std::string::npos ? std::string() : text_.substr(0, keep + 1)) + name;
        cut_to(text_, completion_room());
        cursor_ = text_.size();
        completion_next_ = i + 1;
        return;
    }
    terminal_bell();
    completion_next_ = 0;
}

// The rest of a JIS escape run: pairs of 7-bit bytes until ESC or a control key. Returns a
// control key that ended the run, for the caller to handle, or -1.
int editor::jis_run() {
    for (;;) {
        int first = read_key(k_keys_line_editor);
        // ESC opens the sequence that leaves the two-byte set, such as ESC ( B. Its two remaining
        // bytes are read and dropped so that they don't end up as text.
        if (first == k_key_escape) {
            (void)read_key(k_keys_line_editor);
            (void)read_key(k_keys_line_editor);
            return -1;
        }
        if (first < 0x20) {
            return first;
        }
        int second = read_key(k_keys_line_editor);
        if (second == k_key_escape) {
            (void)read_key(k_keys_line_editor);
            (void)read_key(k_keys_line_editor);
            return -1;
        }
        if (second < 0x20) {
            return second;
        }
        // Both bytes are read before the room is tested, so the pairs stay in step on a full row.
        // Setting the high bits turns JIS into EUC: 24 22 becomes a4 a2.
        if (room_for(2)) {
            insert_pair((first | 0x80) & 0xff, (second | 0x80) & 0xff);
        }
        // The loop in run() doesn't get a turn until the run is over, so each character has to be
        // drawn here.
        draw_text();
    }
}

// An eight-bit key in the keyboard's input code. Returns a key still to be handled, or -1.
int editor::japanese_input(int key) {
    kanji_code code = g_settings.input_code;
    if (code == kanji_code::euc) {
        if (key > 0xa0) {
            int second = read_key(k_keys_line_editor);
            if (second >= 0xa1 && second <= 0xff) {
                if (room_for(2)) {
                    insert_pair(key, second);
                }
            }
        }
        return -1;
    }
    if (code == kanji_code::sjis) {
        if (key == 0x80) {
            return -1;
        }
        int second = read_key(k_keys_line_editor);
        if (second >= 0x40) {
            std::string sjis{static_cast<char>(key), static_cast<char>(second)};
            std::string euc;
            sjis_to_euc(euc, sjis);
            if (euc.size() == 2 && room_for(2)) {
                insert(euc);
            }
        }
        return -1;
    }
    if (code == kanji_code::utf8) {
        // The lead byte tells the length: e3 means 3, so two more keys are read. Bytes 80 to c1
        // can't begin a character and give 0, and those above f4 would lie beyond Unicode.
        int length = key >= 0xf0 ? 4 : key >= 0xe0 ? 3 : key >= 0xc2 ? 2 : 0;
        if (length == 0 || key > 0xf4) {
            return -1;
        }
        std::string utf8(1, static_cast<char>(key));
        for (int i = 1; i < length; ++i) {
            int next = read_key(k_keys_line_editor);
            if (next < 0x80 || next > 0xbf) {
                // Not a continuation: the broken character is dropped, the key is kept.
                return next >= 0x80 ? -1 : next;
            }
            utf8 += static_cast<char>(next);
        }
        std::string euc;
        utf8_to_euc(euc, utf8);
        if (!euc.empty() && high(euc[0]) && room_for(euc.size())) {
            insert(euc);
        }
        return -1;
    }
    return -1;
}

void editor::accept() {
    if (!(flags_ & k_edit_hidden)) {
        // A password must never come back in clear through ^N on a later prompt.
        g_editor.previous = text_;
    }
    // The recalled line stays as typed; trimming and expansion work on this copy. With k_edit_file
    // and a home_dir of /home/x, a text of two blanks and "~/a b" loses the blanks, becomes
    // "/home/x/a b" and is cut at the next blank to "/home/x/a".
    std::string out = text_;
    if (flags_ & (k_edit_trim | k_edit_file)) {
        size_t start = 0;
        while (start < out.size() && is_blank(out[start])) {
            ++start;
        }
        out.erase(0, start);
    }
    if ((flags_ & k_edit_file) && out.size() >= 2 && out[0] == '~' && out[1] == k_sep) {
        out = g_app.home_dir + out.substr(1);
    }
    if (flags_ & (k_edit_trim | k_edit_file)) {
        size_t end = 0;
        while (end < out.size() && !is_blank(out[end])) {
            ++end;
        }
        out.resize(end);
    }
    terminal_mode(terminal_request::raw_again);
    if (flags_ & k_edit_file) {
        size_t last = out.rfind(k_sep);
        if (last != std::string::npos && last > 0 &&
            ensure_directory(out.substr(0, last), true) != 0) {
            // An empty result makes run() return false, so a refused or failed directory looks
            // like a cancel to the caller.
            out.clear();
        }
    }
    result_ = out;
}

// Handles one key; returns false when the editor is finished.
bool editor::handle(int key) {
    // Recognises ESC $ @, ESC $ B and ESC $ ( B, one key per call, and lets jis_run() read what
    // follows. The state is cleared first, so a key that doesn't fit drops the sequence and is
    // handled as an ordinary key.
    if (escape_state_ != 0 && g_settings.input_code != kanji_code::ascii) {
        int state = escape_state_;
        escape_state_ = 0;
        if (state == 1 && key == '$') {
            escape_state_ = 2;
            return true;
        }
        if (state == 2 && (key == '@' || key == 'B')) {
            key = jis_run();
        } else if (state == 2 && key == '(') {
            escape_state_ = 3;
            return true;
        } else if (state == 3 && key == 'B') {
            key = jis_run();
        }
        if (key < 0) {
            return true;
        }
    }
    escape_state_ = 0;
    switch (key) {
        case k_key_escape:
            escape_state_ = 1;
            return true;
        case k_ctrl_a:
            cursor_ = 0;
            return true;
        case k_ctrl_e:
            cursor_ = text_.size();
            return true;
        case k_ctrl_b:
            cursor_ = previous_start(cursor_);
            return true;
        case k_ctrl_f:
            cursor_ = next_start(cursor_);
            return true;
        case k_ctrl_d:
            if (cursor_ < text_.size()) {
                delete_at(cursor_);
            }
            return true;
        case k_ctrl_h:
        case k_delete:
            if (cursor_ > 0) {
                cursor_ = previous_start(cursor_);
                delete_at(cursor_);
            }
            return true;
        case k_ctrl_k:
            kill_ = text_.substr(cursor_);
            text_.resize(cursor_);
            return true;
        case k_ctrl_y:
            // Inserted one character at a time, so that each is tested for room on its own and no
            // pair is split.
            for (size_t i = 0; i < kill_.size();) {
                size_t step = (high(kill_[i]) && i + 1 < kill_.size()) ? 2 : 1;
                insert(std::string_view(kill_).substr(i, step));
                i += step;
            }
            return true;
        case k_ctrl_u:
            text_.clear();
            cursor_ = 0;
            return true;
        case k_ctrl_n:
        case k_ctrl_p:
            if (flags_ & k_edit_hidden) {
                return true;  // neither show an earlier line nor leave the password behind
            }
            // A swap rather than a copy: with abc typed and xyz stored, the first press shows xyz
            // and the second brings abc back, which is why both keys can do the same.
            std::swap(text_, g_editor.previous);
            cursor_ = text_.size();
            return true;
        case k_ctrl_j:
        case k_ctrl_m:
            accept();
            accepted_ = true;
            return false;
        case k_ctrl_g:
            result_.clear();
            return false;
        case k_ctrl_l:
            terminal_mode(terminal_request::raw_again);
            redraw_screen();
            return true;
        case k_ctrl_z:
            terminal_suspend();
            redraw_screen();
            return true;
        default:
            break;
    }
    if (key == '[' && key_sequence_pending()) {
        return true;  // the arrow's own code follows
    }
    if (key >= 0x20 && key <= 0x7e) {
        insert(std::string(1, static_cast<char>(key)));
        return true;
    }
    if (key >= 0x80 && g_settings.input_code != kanji_code::ascii) {
        // The key left over is below 0x80, so this recursion goes one level deep at most.
        int left = japanese_input(key);
        if (left >= 0) {
            return handle(left);
        }
    }
    return true;
}

bool editor::run() {
    if (flags_ & k_edit_complete_in) {
        base_dir_ = result_;
    } else {
        text_ = result_;
        cut_to(text_, k_edit_max);
    }
    cursor_ = text_.size();
    completion_text_ = text_;
    draw_prompt();
    for (;;) {
        draw_text();
        int key = read_key(k_keys_line_editor);
        // Both keys are taken before handle() sees them, so a space can't be typed while
        // completion is on.
        if ((key == k_tab || key == ' ') && completing()) {
            complete();
            continue;
        }
        if (key == k_tab) {
            key = ' ';
        }
        if (!handle(key)) {
            break;
        }
        // After any other key the text on the row becomes the new prefix, and the search starts
        // again from the first entry.
        completion_text_ = text_;
        completion_next_ = 0;
    }
    if (!accepted_) {
        result_.clear();
    }
    return !result_.empty();
}

}  // namespace

bool line_edit(int flags, const char* japanese_prompt, const char* english_prompt,
               std::string& text) {
    editor e(flags, japanese_prompt, english_prompt, text);
    return e.run();
}

// Makes the parents first: for /a/b/c with just /a present it calls itself for /a/b, which finds
// /a and makes /a/b, and then /a/b/c is made. The nested calls pass false for ask, so the user
// gets one question and at most one failure message, for the whole path.
int ensure_directory(const std::string& path, bool ask) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return 0;
    }
    if (ask && confirm(k_confirm_strict, k_create_japanese, k_create_english, path.c_str()) != 1) {
        return 1;
    }
    int failed = 0;
    size_t last = path.rfind(k_sep);
    if (last != std::string::npos && last > 0) {
        failed = ensure_directory(path.substr(0, last), false);
    }
    if (failed == 0 && mkdir(path.c_str(), 0700) != 0) {
        failed = 1;
    }
    if (ask && failed != 0) {
        show_message_bilingual(k_cannot_create_japanese, k_cannot_create_english, path.c_str());
        serious_pause();
    }
    return failed;
}

const std::string& line_editor_previous() { return g_editor.previous; }

void line_editor_reset() { g_editor = line_editor_state{}; }

}  // namespace qavel
