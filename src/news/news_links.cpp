// The news groups' links to other subsystems, gathered in one place for wiring.
#include "news/news_links.h"

#include <cstdarg>
#include <cstdio>

#include "app/app_state.h"
#include "app/settings.h"
#include "article/article_select.h"
#include "compose/jnames.h"
#include "compose/news_post.h"
#include "folder/folder_select.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "screen/confirm.h"
#include "screen/help.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/search_prompt.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// Passes the news group modes' calls on to the screen, folder, article, posting and server code,
// changing little but argument order and result form. The state kept here is three pointers, null
// at start: one to a list that collects message texts, two to functions that stand in for the
// article and folder modes. The message functions look at the first on each call and the mode
// entries at the others, so a change takes effect with the next call. The list belongs to whoever
// set it and must live until the pointer is changed.
std::vector<std::string>* g_capture = nullptr;
news_mode_function g_article_select = nullptr;
news_mode_function g_folder_select = nullptr;

}  // namespace

void news_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_report(g_capture, message_kind::warning, format, args);
    va_end(args);
}

void news_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_report(g_capture, message_kind::error, format, args);
    va_end(args);
}

// The English form is collected whatever language is shown, so collected texts do not depend on
// the language setting. Collecting does not replace the message on the screen.
void news_message(const char* japanese, const char* english) {
    if (g_capture) {
        g_capture->push_back(std::string("M:") + english);
    }
    show_message_lang(japanese, english);
}

void news_progress(const char* japanese, const char* english) {
    if (g_capture) {
        g_capture->push_back(std::string("M:") + english);
    }
    show_progress_lang(japanese, english);
}

void news_guide(const char* japanese, const char* english) {
    if (g_capture) {
        g_capture->push_back(std::string("M:") + english);
    }
    show_guide_lang(japanese, english);
}

void news_capture_messages(std::vector<std::string>* sink) { g_capture = sink; }

int news_read_key(int flags) { return read_key(flags); }

int news_confirm(int kind, const char* japanese_format, const char* english_format, ...) {
    char question[k_message_max];
    va_list args;
    va_start(args, english_format);
    // A question longer than the buffer is cut to k_message_max - 1 bytes. The finished text then
    // goes to confirm as an argument of "%s", so a percent sign in it is not read as a conversion.
    std::vsnprintf(question, sizeof question, text_lang(japanese_format, english_format), args);
    va_end(args);
    return confirm(kind, "%s", "%s", question);
}

bool news_line_edit(const char* japanese, const char* english, std::string& text, int flags) {
    return line_edit(flags, japanese, english, text);
}

bool news_search_prompt(std::string& text, bool backward) {
    // text is overwritten even when the answer is empty, so its earlier content is gone when this
    // returns false.
    text = search_prompt(backward ? k_search_backward : k_search_forward);
    return !text.empty();
}

bool news_search_match(std::string_view text, std::string_view pattern) {
    return find_ignoring_case(text, pattern) != std::string_view::npos;
}

void news_title_line() { draw_title_line(); }

int news_position_field(int top, int cursor, int count, bool threaded, std::string& field) {
    return position_field(top, cursor, count, threaded, field);
}

void news_help_screen(const char* const* japanese, const char* const* english, int sections) {
    show_help(japanese, english, sections);
}

std::string news_jnames_group(const std::string& name) {
    return jnames_translation(k_jnames_group_domain, name);
}

// Any state other than dead counts as available.
bool news_service_available() { return g_app.news_state != service_state::dead; }

bool news_posting_refused() { return !g_news_service.posting_allowed; }

std::string news_server_name() { return g_news_service.server_name; }

result news_fetch_active() { return nntp_list_active(); }

// A connection that failed a command may still be open (an unexpected reply leaves it so);
// opening over it would only report it as already open, so it is quit and dropped first.
result news_reopen_server() {
    (void)nntp_quit();
    server_close(g_news_service.stream);
    return news_server_open(false);
}

int news_article_select(int group) {
    // The group index reaches the replacement alone; the real mode takes no argument.
    return g_article_select ? g_article_select(group) : article_select();
}

void news_set_article_select(news_mode_function f) { g_article_select = f; }
void news_set_folder_select(news_mode_function f) { g_folder_select = f; }

// The replacement gets -1 because no group is being entered.
int news_folder_select() { return g_folder_select ? g_folder_select(-1) : mail_entry(); }

// The result is dropped, so the caller does not learn here whether the article was posted.
void news_post_article(const std::string& groups) { (void)news_post(groups); }

}  // namespace qavel
