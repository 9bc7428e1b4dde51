// The line editor of the prompt line: Emacs-like keys, recall, kill and yank, Japanese input,
// file-name completion.
#pragma once

#include <cstddef>
#include <string>

namespace qavel {

// Flag bits chosen by each caller.
inline constexpr int k_edit_trim = 0x01;         // first word only, leading blanks skipped
inline constexpr int k_edit_file = 0x02;         // as trim; "~/" is home_dir; directory ensured
inline constexpr int k_edit_complete = 0x04;     // TAB and SPACE complete file names
inline constexpr int k_edit_complete_in = 0x08;  // complete relative to the starting text
inline constexpr int k_edit_hidden = 0x10;       // the text is not shown (passwords)

// What the callers pass.
inline constexpr int k_edit_plain = 0;
inline constexpr int k_edit_name = k_edit_trim;
inline constexpr int k_edit_file_name = k_edit_file | k_edit_complete;
inline constexpr int k_edit_folder_name = k_edit_trim | k_edit_complete_in;
inline constexpr int k_edit_password = k_edit_hidden;

// The edit buffer holds a file name of 255 bytes at most.
inline constexpr size_t k_edit_max = 255;

// Asks for one line on the prompt line. `text` is the starting text (with k_edit_complete_in
// the base directory, and the line starts empty) and receives the result. Returns false,
// with `text` empty, when the user cancelled or gave nothing.
bool line_edit(int flags, const char* japanese_prompt, const char* english_prompt,
               std::string& text);

// 0 when the directory exists or was made (0700, parents first); non-zero otherwise. With
// `ask`, the user is asked first and told of a failure.
int ensure_directory(const std::string& path, bool ask);

// The recalled previous input (tests).
const std::string& line_editor_previous();
// Empties the previous input (tests).
void line_editor_reset();

}  // namespace qavel
