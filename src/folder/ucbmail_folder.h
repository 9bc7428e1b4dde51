// UCB-mail folders: the folder files of the folder directory, the current folder's messages
// in the shared article list, and writing read marks, removals and refiling back safely.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folder/folder_file.h"

namespace qavel {

inline constexpr size_t k_folder_name_max = 127;

struct ucbmail_folder {
    std::string name;  // file name within the folder directory
    int messages = 0;
    int unread = 0;
};

struct folder_state {
    std::vector<ucbmail_folder> folders;  // sorted by name, byte by byte
    std::string current_file;             // the folder the mail modes work on
    bool modified = false;                // a read state changed since loading
    // The current folder as it was loaded, and where each message starts (by number - 1),
    // so that a rewrite can tell whether anyone else changed it meanwhile.
    folder_stamp loaded;
    std::vector<off_t> offsets;
};

extern folder_state g_folders;

// Forgets the folder table and the current folder (start-up, tests).
void folder_state_reset();

// The folder directory is ucbmail_mbox. Rebuilds the table from its regular files that follow
// the format rule and whose names do not end in "~", each counted.
void folder_list_load();
// Recounts messages and unread messages of the folder at the index.
void folder_count(int index);
// The counts of a whole folder text read from a file; false when it cannot be read.
bool folder_count_file(const std::string& path, int& messages, int& unread);

// Reads the current folder into the article list and runs the mail thread sort. 0 loaded,
// 1 not a folder or unreadable, -1 the sort asked to leave.
int folder_load();

// Rewrites the current folder: Status fields for the read marks, and with remove the
// delete-marked messages left out (appended to refile_target first when given). Does
// nothing without remove while no read mark changed. The folder is replaced only as a
// whole, and never when another program changed it after loading. 0 done (or nothing to
// do), 1 failed with the error shown (the folder, and the target, as they were).
int folder_update(bool remove, const std::string* refile_target);

void folder_flag_set(int index, uint16_t bits);
void folder_flag_clear(int index, uint16_t bits);

// Message number n (from 1) of the current folder, from its "From " line to the next one,
// into the output file (opened as an extract file). 0, or 1.
int folder_message_extract(int number, const std::string& output);
// Shows message n with the pager in the view mode (a header_mode). 0 shown, or 1.
int folder_message_view(int number, int view_mode);

// A folder of that name in the folder directory: created empty, 0600, when no file of that
// name exists. 0, or 1 after the message, bell and pause.
int folder_create(const std::string& name);
// The same for a file at any path (a refile target beside a single mail box).
int folder_create_path(const std::string& path);
// Removes the named folder when it is an empty file. 0, or 1 after the message, bell and pause.
int folder_delete(const std::string& name);
// The index of the last folder whose name sorts before or at name (0 when none).
int folder_position(const std::string& name);
// Asks for a search string and moves position to the next (previous) folder whose name holds
// it, ignoring ASCII case. 0 found or nothing asked, 1 not found.
int folder_search(bool backward, int count, int& position);

// The folder directory's path of a folder name.
std::string folder_path_of(const std::string& name);

}  // namespace qavel
