// Taking the POP3 mailbox into a mail folder, so that no mail is ever lost on the way.
#include <cstdio>
#include <string>

#include "app/settings.h"
#include "app/temp_file.h"
#include "folder/folder_file.h"
#include "net/net_links.h"
#include "net/pop3.h"
#include "screen/message.h"
#include "screen/title.h"

namespace qavel {

namespace {

enum class retrieved { whole, lost, unsaved };

// Retrieves every message into the staging file: whole when all of them arrived, lost when
// the server failed (it has said why: a refusal, a lost connection, the interrupt key),
// unsaved when the staging file could not take them.
retrieved retrieve_into(std::FILE* staging) {
    std::string line;
    retrieval state = retrieval::start;
    for (;;) {
        const result r = pop3_next_line(line, state);
        if (r == result::spool_failure)
            return retrieved::unsaved;
        if (r != result::ok)
            return retrieved::lost;
        if (state == retrieval::finished)
            return std::fflush(staging) == 0 ? retrieved::whole : retrieved::unsaved;
        if (is_folder_text(state) &&
            std::fwrite(line.data(), 1, line.size(), staging) != line.size())
            return retrieved::unsaved;
    }
}

}  // namespace

// The mail is first taken whole into a private staging file; only a complete retrieval is
// appended to the folder (under its locks, made durable), and only then are the messages
// deleted on the server. A lost connection, a kill or a full disk on the way leaves the
// folder as it was and every message on the server.
int mail_incorporate(const std::string& folder_path, const std::string* spool_file,
                     bool delete_after) {
    net_progress("メールボックスを更新中です。", "Updating UCB-mail folder file.");
    const service_state saved_mode = g_app.pop3_state;
    if (spool_file && g_app.pop3_state != service_state::dead)
        g_app.pop3_state = service_state::local;

    const std::string staging_name = make_temp_name("PI");
    file_ptr staging = temp_file_create(staging_name, "w+");
    int added = -1;
    bool opened = false;
    const bool deleting = delete_after && g_settings.pop3_del_mode;
    g_pop3.leave_on_server = !deleting;
    if (!staging) {
        net_error("Can't save new UCB-mail folder file.");
    } else if (g_app.pop3_state == service_state::local) {
        net_error("MSPL mode unsupported.");
    } else if (g_app.pop3_state == service_state::dead) {
        // Given up earlier in the run (and said why then): without a word here, the progress
        // text would be all the user sees, as if there had been no mail.
        net_error("The mail fetching service is not available.");
    } else {
        opened = pop3_open() == result::ok;
        const retrieved got = opened ? retrieve_into(staging.get()) : retrieved::lost;
        if (got == retrieved::whole) {
            std::rewind(staging.get());
            if (g_pop3.retrieved <= 0 || folder_append_file(folder_path, staging.get()) == 0)
                added = g_pop3.retrieved;
        } else if (got == retrieved::unsaved) {
            // Only then: after a lost connection this would take the place of its reason.
            net_error("Can't save new UCB-mail folder file.");
        }
    }
    staging.reset();
    temp_file_remove(staging_name);
    if (opened) {
        // Deleted or not, the ids are recorded only once the mail is safe in the folder.
        if (added >= 0 && deleting) {
            const bool deleted = (added > 0 || !g_pop3.taken_before.empty()) &&
                                 pop3_delete_all() == result::ok;
            if (deleted)
                (void)pop3_remember_taken(true);
        } else if (added >= 0) {
            (void)pop3_remember_taken(false);
        }
        (void)pop3_quit();
    }
    if (spool_file && g_app.pop3_state == service_state::local)
        g_app.pop3_state = saved_mode;
    new_mail_check_expire();  // what the headings showed is over
    return added;
}

}  // namespace qavel
