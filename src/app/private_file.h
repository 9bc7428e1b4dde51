// Private files: created for the owner only and never through a planted symlink.
#pragma once

#include <string>
#include <string_view>

#include "app/app_state.h"

namespace qavel {

// Creates (or replaces) a private file: a stale regular file owned by the user is removed,
// anything else at the path (a symlink, another user's file, a directory) makes it fail.
// Then O_CREAT|O_EXCL|O_NOFOLLOW with mode 0600. `mode` is an fopen mode ("w", "w+", "wb").
file_ptr private_file_create(const std::string& path, const char* mode = "w");
// Opens a private file for appending, creating it 0600 if missing. Refuses a symlink and a
// file that is not a regular file owned by the user.
file_ptr private_file_append(const std::string& path);

// Replaces a private file with the text: written beside (path + ".new", as above), synced,
// renamed into place. A symlink at path is replaced, never followed. false when that failed;
// the old file is then unchanged.
bool private_file_replace(const std::string& path, std::string_view text);

// Makes a rename in the file's directory durable.
void directory_sync(const std::string& path);

}  // namespace qavel
