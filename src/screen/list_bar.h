// The bar on a list screen's current row: the row in reverse video (or the current-row
// colour) across the whole width, drawn plainly again when the cursor leaves it.
#pragma once

#include <string_view>

namespace qavel {

// How a row's text is written: EUC as it is, or detected with EUC assumed (names of files
// and folders, whose code nobody checked).
enum class row_code : int { euc = 0, detect = 1 };

// Writes one list row at column 0 of the screen row, the rest of the row cleared; the
// current row gets the bar, padded to the screen's width.
void list_row_write(int row, std::string_view text, bool current, row_code code = row_code::euc);

// Which entry has the bar. A screen draws its rows plainly, calls forget() whenever it has
// drawn the whole list again, and place() whenever its cursor may have moved; draw(index,
// current) writes the row of an entry (with list_row_write).
class list_bar {
  public:
    void forget() { index_ = -1; }
    template <typename Draw>
    void place(int index, Draw&& draw) {
        // The row left behind loses the bar; the current row is written each time, as a
        // command may have rewritten part of it (a mark, a flag) without the bar.
        if (index_ >= 0 && index_ != index)
            draw(index_, false);
        index_ = index;
        if (index >= 0)
            draw(index, true);
    }
    int index() const { return index_; }

  private:
    int index_ = -1;
};

}  // namespace qavel
