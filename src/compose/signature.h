// Choosing the signature file of an article or a mail.
#pragma once

#include <string_view>

#include "app/app_state.h"

namespace qavel {

// ".signature" in dot_dir, by the first group of the Newsgroups value (its full name, then
// cut at its dots: ".signature+fj.comp.misc", "+fj.comp", "+fj"), then "-" and the
// distribution, then the file alone. With the local spool and inews_sig_mode the posting
// command adds the signature: the base file is returned without a question. Otherwise,
// unless auto_sig_mode, the user is asked. nullptr: no signature.
file_ptr select_news_signature(std::string_view newsgroups, std::string_view distribution);
// ".signature=" with the key (a folder or group name, "/" read as "."), cut at its dots,
// then ".signature=mail", then ".signature"; asked as above.
file_ptr select_mail_signature(std::string_view key);

}  // namespace qavel
