// The start-up and shutdown steps that belong to other subsystems, in one place for wiring.
//
// Where the other subsystem has its function, the hook calls it; the others hold the
// smallest stand-in that keeps start-up in its real order.
#include "app/startup_hooks.h"

#include <unistd.h>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "app/signals.h"
#include "compose/address_header.h"
#include "compose/jnames.h"
#include "compose/mail_alias.h"
#include "compose/mail_send.h"
#include "folder/folder_select.h"
#include "mime/display_convert.h"
#include "mime/mime_state.h"
#include "mime/mime_view.h"
#include "mime/part_select.h"
#include "mime/mime_words.h"
#include "net/nntp.h"
#include "net/pop3.h"
#include "net/smtp.h"
#include "news/group_select.h"
#include "news/group_table.h"
#include "news/mark_file.h"
#include "pager/pager.h"
#include "screen/interrupt.h"
#include "screen/key_reader.h"
#include "screen/terminal.h"
#include "screen/title.h"

namespace qavel {

namespace {

// Returns an empty string when the system call fails, so a caller must be ready for a host name of
// no length.
std::string local_host_name() {
    // The buffer starts zeroed and the call is given 255 of its 256 bytes, so host[255] stays zero
    // and the conversion to std::string finds an end even if a long name was cut without a
    // terminator.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

// Adapter for the display hook, which hands over the kanji code and the header mode as plain ints;
// the casts do no range check, so callers must pass values of those two enums.
int convert_for_display(const std::string& input, const std::string& output, int code, int mode) {
    return display_convert(input, output, static_cast<kanji_code>(code),
                           static_cast<header_mode>(mode));
}

}  // namespace

// Until this has run, termination_exit finds no emergency save function and skips the mark save,
// and the header converters stay the plain ones whatever mime_format says.
void startup_register_hooks() {
    termination_set_emergency_save(mark_file_save_emergency);
    command_set_builtin_pager(pager_show);
    command_set_display_convert(convert_for_display);
    g_mime.part_select = part_select_current;
    g_mime.view_part = mime_view_part;
    settings_set_mime_converters(mime_read_convert, mime_send_convert);
    key_set_mail_composer([](const std::string& context) { (void)mail_send({}, context); });
    address_header_set_alias_expander(mail_alias_expand);
    // add_line stands for all three group hooks: if it is already set, clear and finish are left
    // alone too, so whoever installs another set beforehand must fill in all of them.
    if (!g_news_service.groups.add_line) {
        g_news_service.groups.clear = group_table_release;
        g_news_service.groups.add_line = group_table_add_line;
        g_news_service.groups.finish = group_table_finish;
    }
}

void startup_screen_prepare() {
    interrupt_ignore();
    attribute_table_reset();
}

void startup_title_line() { draw_title_line(); }

result startup_news_init() { return nntp_init(g_app.news_server); }

// Prefers the name held by the news service and falls back to this machine's own; the result can
// still be empty when gethostname fails.
std::string startup_news_host() {
    if (!g_news_service.server_name.empty())
        return g_news_service.server_name;
    return local_host_name();
}

result startup_news_open() {
    // The mark-file is read and parsed while the server prepares its greeting: nnrpd takes
    // some tens of milliseconds before it says a word.
    g_news_service.while_connecting = [] { mark_file_preload(g_app.mark_file_name); };
    result r = news_server_open(false);
    // Cleared on success and failure alike, so a later connection does not preload the mark file
    // again.
    g_news_service.while_connecting = nullptr;
    // A failed open discards what the preload read, as the callback may have run before the
    // failure.
    if (r != result::ok) {
        mark_file_preload_drop();
    }
    return r;
}

void startup_news_close() { (void)nntp_quit(); }

result startup_mail_send_init() { return smtp_init(g_app.smtp_server); }

result startup_mail_send_open() { return smtp_open(); }

void startup_mail_send_close() { (void)smtp_quit(); }

// The mail probe and its interval are set even when pop3_init fails; the caller still gets that
// first result.
result startup_mail_fetch_init() {
    result r = pop3_init(g_app.pop3_server);
    title_set_mail_probe(pop3_mail_probe);
    title_set_mail_check_interval(k_mail_check_interval_seconds);
    return r;
}

result startup_mail_fetch_open() { return pop3_open(); }

void startup_mail_fetch_close() { (void)pop3_quit(); }

// jnames_open reports success as 0, which is turned into true here.
bool startup_jnames_open(const std::string& env_file, const std::string& setting_file) {
    return jnames_open(env_file, setting_file) == 0;
}

bool startup_jnames_failed() { return jnames_open_failed_on_a_file(); }

void startup_jnames_close() { (void)jnames_close(); }

void startup_group_list_retrieve() { (void)nntp_list_active(); }

void startup_mark_file_load(std::string& name) { mark_file_load(name); }

void startup_emergency_marks_offer(const std::string& emergency) {
    mark_file_offer_emergency(emergency);
}

result startup_mark_file_save(const std::string& name) { return mark_file_save(name); }

int startup_group_select() { return group_select_mode(); }

// mail_mode is read at the time of the call, so a setup file parsed before then takes effect.
int startup_mail_entry() { return mail_entry(g_settings.mail_mode); }

}  // namespace qavel
