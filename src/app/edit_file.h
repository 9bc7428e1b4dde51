// Text exchanged with external programs: written in edit_code, read back line by line.
#pragma once

#include <cstdio>
#include <string>

namespace qavel {

inline constexpr size_t k_edit_line_max = 1023;

// Formats (at most 1023 bytes of EUC) and writes the text converted to edit_code.
// Returns false on a write error.
bool edit_file_write(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads one line of at most `size` bytes written by an external program: CR is dropped,
// the newline is kept, ^Z (0x1A) or the end of the file ends the file (a last line without
// a newline gets one). With edit_code UTF-8 a piece of a long line never ends inside a
// character. Returns false at the end of the file.
bool edit_file_read_line(std::string& line, std::FILE* stream, size_t size = k_edit_line_max);

}  // namespace qavel
