// Writing mail: a new mail, a reply, a forward and a relay.
//
// Every screen that starts one passes a signature key: the current folder's name from the
// mail screens, current_group_name from the 'm' key, empty from the news screens. The
// reply, forward and relay take the path of a file holding the article or message (several
// for forward and relay, and for a quoting reply: each followed by the separator line, as
// extract_marked_articles writes them); the caller removes the file afterwards.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// A new mail: To (starting with the address offered), Cc and Subject asked, then edited and
// sent. 0 sent, 1 not.
int mail_send(const std::string& address, std::string_view signature_key);

// A reply to the first article of the file, addressed from its Reply-To (or From), its
// recipients as Cc by reply_cc_mode and add_cc_mode; with quote set every article of the
// file is quoted. 0 sent, 1 not.
int mail_reply(const std::string& article_file, bool quote, std::string_view signature_key);

// Each article of the file in a mail of its own, between the forward_start and forward_end
// lines; the editor runs for the first one. 0 all sent, 1 stopped.
int mail_forward(const std::string& article_file, std::string_view signature_key);

// Each article of the file sent on as it is to new recipients, its own header lines kept
// under "X-ORG-" names. 0 all sent, 1 stopped.
int mail_relay(const std::string& article_file, std::string_view signature_key);

}  // namespace qavel
