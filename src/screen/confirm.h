// Confirmation questions on the message line: yes, no and a third answer by kind.
#pragma once

namespace qavel {

// Kinds: the suffix shown and the answers accepted.
inline constexpr int k_confirm_yes_no = 0;     // " [y/n]:"  RETURN no, SPACE yes
inline constexpr int k_confirm_strict = 1;     // " [y/n]:"  only y or n
inline constexpr int k_confirm_overwrite = 2;  // " [y/n/o(verwrite)]:"
inline constexpr int k_confirm_quit = 3;       // " [y/n/q(uit)]:"
inline constexpr int k_confirm_mime = 4;       // " [y/n/m(ime)]:"
inline constexpr int k_confirm_edit = 5;       // " [y/n/e(dit)/m(ime)]:", also a hidden 'd'
inline constexpr int k_confirm_delete = 6;     // " [y/n/d(elete)]:"

// Results.
inline constexpr int k_answer_no = 0;
inline constexpr int k_answer_yes = 1;
inline constexpr int k_answer_third = 2;   // overwrite, quit, edit or delete by kind
inline constexpr int k_answer_mime = 3;    // mime_format was switched
inline constexpr int k_answer_delete = 4;  // kind 5's 'd'

// Asks the question, formatted in the language in force, and waits for an accepted answer.
int confirm(int kind, const char* japanese_format, const char* english_format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qavel
