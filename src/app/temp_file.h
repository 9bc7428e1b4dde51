// Temporary files: their names and the table that lets the termination path remove them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace qavel {

// The table is small on purpose, so that a file left recorded is a program error worth
// seeing: reading an article holds two, each part list opened inside it two more (up to
// sixteen nested ones), and a command run there (a save in UCB-mail form) three.
inline constexpr int k_temp_file_slots = 40;
inline constexpr size_t k_temp_path_max = 255;

// tmp_dir, the separator, "qavel_", the tag, "." with the process number, and "." with a
// random part, new on every call: another user of a shared directory cannot plant a file
// under the name before it is created (which would refuse the creation and so the feature).
// A name that something already holds is not given out.
std::string make_temp_name(std::string_view tag);

// Creates the file exclusively with mode 0600 (never through a planted symlink; a stale
// regular file of ours with that name is replaced) and records it. `mode` is an fopen mode
// ("w", "w+", "wb", ...). With the table full the program error is shown and the file is
// still created, unrecorded. Mode "a" on a path the table already holds appends to it. Returns
// nullptr (errno set, no message: the caller reports) when it cannot create, also for a path longer
// than a slot holds.
file_ptr temp_file_create(const std::string& path, const char* mode = "w");
// Records a file made elsewhere (a lock file) so that the termination path removes it too.
// false when the table is full or the path too long (the file then stays after a kill).
bool temp_file_record(const std::string& path);
// Drops the path from the table; the file stays. 0, or 1 (with a program error) when the
// path was not recorded.
int temp_file_forget(const std::string& path);
// Drops the path from the table and deletes the file (the delete happens in either case).
void temp_file_remove(const std::string& path);
// True while the path is recorded.
bool temp_file_recorded(const std::string& path);

// Empties the table without touching files (start-up, tests).
void temp_file_table_reset();
// Deletes every recorded file and empties the table. Async-signal-safe.
void temp_file_remove_all();

}  // namespace qavel
