// The server access subsystem's links to the screen.
#include "net/net_links.h"

#include <cstdarg>
#include <cstdio>

#include "screen/message.h"

namespace qavel {

namespace {

std::vector<std::string>* g_capture = nullptr;
net_line_editor g_editor = nullptr;

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Every report goes to the collector (when a test set one) and to the screen's printer.
void report(const char* tag, bool warning, const char* format, va_list args) {
    std::string text = vformat(format, args);
    if (g_capture)
        g_capture->push_back(tag + text);
    if (warning) {
        print_warning("%s", text.c_str());
    } else {
        print_error("%s", text.c_str());
    }
}

}  // namespace

void net_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("W:", true, format, args);
    va_end(args);
}

void net_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("E:", false, format, args);
    va_end(args);
}

void net_message(const char* japanese, const char* english) {
    if (g_capture)
        g_capture->push_back(std::string("M:") + english);
    show_message_lang(japanese, english);
}

void net_capture_messages(std::vector<std::string>* sink) { g_capture = sink; }

bool net_line_edit(const char* japanese, const char* english, std::string& text, int flags) {
    if (g_editor)
        return g_editor(japanese, english, text, flags);
    return line_edit(flags, japanese, english, text);
}

void net_set_line_editor(net_line_editor editor) { g_editor = editor; }

}  // namespace qavel
