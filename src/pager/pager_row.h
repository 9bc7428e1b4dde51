// One screen row of the pager: how a piece of a file line is cut to the screen width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

// Shift states while cutting rows of JIS text.
inline constexpr int k_jis_single = 0;
inline constexpr int k_jis_0208 = 2;  // ESC $ B
inline constexpr int k_jis_0212 = 3;  // ESC $ ( D

// Cuts one row of at most `width` cells from `text` into `out` and returns the number of
// bytes of text consumed. `jis_state` carries the shift state from row to row; every row
// that is written ends in single-byte mode and a row that starts inside a two-byte run
// starts with its designation, so each row can be drawn on its own.
size_t pager_cut_row(std::string& out, std::string_view text, int width, int& jis_state);

// One cut row as it is written to the screen: taken from the code detected (the assumed
// one deciding where detection cannot), shown in the display code with nothing a terminal
// would act on, and never wider than width cells.
void pager_display_row(std::string& out, std::string_view row, int width, kanji_code assumed);

}  // namespace qavel
