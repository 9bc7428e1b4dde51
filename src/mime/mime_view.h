// Bodies of types other than text: shown by the viewer program set for their type, or saved
// decoded into a file of the user's choosing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qavel {

// A file name from an article as it may be used in a path: encoded words decoded, only what
// follows the last directory separator (slash, backslash or drive colon), control characters
// left out. Empty when nothing usable is left ("", ".", "..").
std::string mime_safe_file_name(std::string_view name);

// The viewer setting for a type and subtype (the numbers of the MIME name tables), nullptr
// for a type that has none.
const std::string* mime_viewer_command(int type, int subtype);

// A body (the stream at its first line) of the type, subtype and transfer encoding given,
// with the file name its article gives (may be empty). Text, message, multipart and unknown
// types give 0 at once (shown as text). With a viewer set for the type and the user's yes,
// the decoded body goes into a private temporary file whose name ends with the file name, the
// viewer runs on it (quoted for the shell) and the file is removed; otherwise the user is
// asked for a file to save it in. 1 viewed or saved, -1 cancelled or failed.
int mime_view_part(std::FILE* body, int type, int subtype, int encoding,
                   const std::string& file_name);

// The saving dialogue alone: "Input file name:" offering save_dir and the file name (as the
// article gives it; made safe here), the question before an existing file is replaced.
// 1 saved, -1 cancelled or failed.
int mime_save_part_prompt(std::FILE* body, int encoding, const std::string& file_name);

// The saving dialogue for a part as mime_extract_part wrote it, its body decoded by its own
// transfer encoding. 1 saved, -1 cancelled or failed.
int mime_save_extracted_part(const std::string& part_file);

// True for the types whose bodies are handed to mime_view_part (they are not text).
bool mime_viewed_type(int type);

}  // namespace qavel
