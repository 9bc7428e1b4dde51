// The command line: the server pass before the setup files and the full pass after them.
#pragma once

#include <cstdio>

namespace qavel {

// What a pass decided: go on, or end the program with the exit code.
struct command_line_decision {
    bool exit = false;
    int exit_code = 0;
};

// Before the setup files: the server options (-D -M -P) with their modes and names, and
// -h / -v, which print and end with 0. Other letters are ignored here.
command_line_decision command_line_first_pass(int argc, char** argv, std::FILE* out);
// After the setup files: every option, applied over the setup values; the server options
// again so that the command line wins. Faults end with 1.
command_line_decision command_line_second_pass(int argc, char** argv, std::FILE* out);

// argv[0] without its directory part; two-byte SJIS characters are stepped over so that a
// second byte equal to '\\' is not taken for a separator.
void program_name_set(const char* argv0);

// "Qavel Version <version> <release date>".
void print_banner(std::FILE* out);
void print_usage(std::FILE* out);

}  // namespace qavel
