// The bar on a list screen's current row.
#include "screen/list_bar.h"

#include <string>

#include "kanji/kanji.h"
#include "screen/terminal.h"

namespace qavel {

// Writes one list row, the current one padded inside its attribute, any other with the remainder
// erased.
void list_row_write(int row, std::string_view text, bool current, row_code code) {
    terminal_move(0, row);
    std::string shown;
    if (current) {
        euc_copy_columns_padded(shown, text, g_screen.screen_columns);
        terminal_set_attribute(k_attribute_current_row);
    } else {
        shown.assign(text);
    }
    if (code == row_code::detect) {
        kanji_printf_detect(kanji_code::euc, "%s", shown.c_str());
    } else {
        kanji_printf("%s", shown.c_str());
    }
    // The padding already covers old text, so the clear is needed for a plain row alone.
    if (current) {
        terminal_set_attribute(0);
    } else {
        terminal_clear_to_eol();
    }
}

}  // namespace qavel
