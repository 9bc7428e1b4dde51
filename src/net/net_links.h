// The server access subsystem's links to the screen: messages and the prompt line.
#pragma once

#include <string>
#include <vector>

#include "screen/line_editor.h"

namespace qavel {

// Messages of the server clients. They go to the screen's printers; a test can also collect
// the formatted texts (warnings prefixed "W:", errors "E:", message-line texts "M:").
void net_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void net_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A warning about progress (collected as "W:"), not kept on the screen.
void net_notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While on, notices are neither shown nor logged (a check made in the background).
void net_quiet_notices(bool on);
void net_message(const char* japanese, const char* english);
// A text that says what is happening now (collected as "M:"): gone at the next redraw.
void net_progress(const char* japanese, const char* english);
void net_capture_messages(std::vector<std::string>* sink);  // nullptr: stop collecting

// Asks for one line on the prompt line (flags of the line editor); text holds the starting
// text and the answer. Returns false when the user gave nothing.
using net_line_editor = bool (*)(const char* japanese, const char* english, std::string& text,
                                 int flags);
bool net_line_edit(const char* japanese, const char* english, std::string& text, int flags);
// Replaces the prompt (tests); nullptr: the screen's line editor.
void net_set_line_editor(net_line_editor editor);

}  // namespace qavel
