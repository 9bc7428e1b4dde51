// The server access subsystem's links to the screen.
#include "net/net_links.h"

#include <cstdarg>

#include "screen/message.h"

namespace qavel {

namespace {

// Passes the server code's messages and prompts on to the screen, with three process-wide settings
// that can redirect or silence them. The capture list belongs to the caller and must outlive its
// use here, until net_capture_messages is given another list or nullptr.
std::vector<std::string>* g_capture = nullptr;
net_line_editor g_editor = nullptr;
bool g_quiet_notices = false;

}  // namespace

void net_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_report(g_capture, message_kind::warning, format, args);
    va_end(args);
}

void net_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_report(g_capture, message_kind::error, format, args);
    va_end(args);
}

void net_notice(const char* format, ...) {
    // Returning before print_report keeps a quiet notice out of the capture list too.
    if (g_quiet_notices)
        return;
    va_list args;
    va_start(args, format);
    print_report(g_capture, message_kind::notice, format, args);
    va_end(args);
}

void net_message(const char* japanese, const char* english) {
    // Capturing adds to the display and does not replace it; the English text is collected
    // whichever language is shown.
    if (g_capture)
        g_capture->push_back(std::string("M:") + english);
    show_message_lang(japanese, english);
}

void net_progress(const char* japanese, const char* english) {
    if (g_capture)
        g_capture->push_back(std::string("M:") + english);
    show_progress_lang(japanese, english);
}

void net_quiet_notices(bool on) { g_quiet_notices = on; }

void net_capture_messages(std::vector<std::string>* sink) { g_capture = sink; }

bool net_line_edit(const char* japanese, const char* english, std::string& text, int flags) {
    if (g_editor)
        return g_editor(japanese, english, text, flags);
    return line_edit(flags, japanese, english, text);
}

void net_set_line_editor(net_line_editor editor) { g_editor = editor; }

}  // namespace qavel
