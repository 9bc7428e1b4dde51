// The folder select mode and the MAIL entry of the group list: the folders of the folder
// directory, or the single mail box that ucbmail_mbox names.
#pragma once

namespace qavel {

// What the MAIL entry runs. 0 back to the group list, 1 quit the program.
int mail_entry();
// The folder list. 0 leave, 1 quit (or, with jump_target set, open that folder next run).
int folder_select();

}  // namespace qavel
