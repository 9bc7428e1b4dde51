// The folder select mode and the MAIL entry of the group list: the folders of the folder
// directory, or the single mail box that ucbmail_mbox names.
#pragma once

namespace qavel {

// What the MAIL entry runs. 0 back to the group list, 1 quit the program. asked: the user
// chose mail (the MAIL entry, -m), and a single mail box not made yet opens empty so that
// new mail can be taken in; a run that is mail-only because the news service failed comes
// here unasked, and then goes on to the group list as before.
int mail_entry(bool asked = true);
// The folder list. 0 leave, 1 quit (or, with jump_target set, open that folder next run).
int folder_select();

}  // namespace qavel
