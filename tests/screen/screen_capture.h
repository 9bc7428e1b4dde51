// A test harness for the screen layer: captured terminal bytes, keys fed from a list.
#pragma once

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/search_prompt.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel::test {

// Puts a string in place of the terminal, a queue in place of the keyboard and a counter in place
// of the clock. The constructor resets the screen layer's state and installs hooks, which capture
// nothing and find the object through current(). Only one capture may therefore be alive at a
// time. Output gathers until take() hands it over.
struct screen_capture {
    std::string output;
    std::deque<int> keys;
    // Counts calls of the sleep hook, not seconds.
    int sleeps = 0;

    static screen_capture*& current() {
        static screen_capture* c = nullptr;
        return c;
    }

    screen_capture() {
        // Set before the hooks are installed, because they dereference it.
        current() = this;
        settings_reset();
        app_state_reset();
        g_settings.print_code = kanji_code::euc;
        g_settings.input_code = kanji_code::euc;
        g_screen = screen_geometry{};
        terminal_set_sink([](std::string_view bytes) { current()->output.append(bytes); });
        message_set_sleep([](int) { ++current()->sleeps; });
        message_set_sink(nullptr);
        message_reset();
        key_reader_reset();
        // Out of keys, the test answers ^G: every prompt and question then ends.
        key_set_input([]() -> int {
            auto& k = current()->keys;
            if (k.empty()) {
                return 0x07;
            }
            int key = k.front();
            k.pop_front();
            return key;
        });
        line_editor_reset();
        search_prompt_reset();
        title_reset();
    }
    ~screen_capture() {
        terminal_set_sink(nullptr);
        key_reader_reset();
        message_set_sleep(nullptr);
        message_set_sink(nullptr);
        current() = nullptr;
    }

    void type(std::string_view bytes) {
        // Unsigned, so that a byte such as 0xb4 is queued as 180 and not as a negative number.
        for (unsigned char c : bytes) {
            keys.push_back(c);
        }
    }
    std::string take() {
        std::string out;
        // The swap leaves output empty, so the next take() returns only newer bytes.
        out.swap(output);
        return out;
    }
    size_t bells() const {
        size_t n = 0;
        for (char c : output) {
            n += c == '\x07';
        }
        return n;
    }
};

}  // namespace qavel::test
