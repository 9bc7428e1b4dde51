// The message line, warnings and errors.
#include "screen/message.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace qavel {

namespace {
sleep_function g_sleep = nullptr;

void vreport(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
}  // namespace

void show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

void show_message_lang(const char*, const char* english) { show_message("%s", english); }

void print_full_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

void print_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

void print_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

void serious_pause() { pause_seconds(3); }

void message_set_sleep(sleep_function f) { g_sleep = f; }

void pause_seconds(int seconds) {
    if (g_sleep) {
        g_sleep(seconds);
    } else {
        ::sleep(static_cast<unsigned>(seconds));
    }
}

}  // namespace qavel
