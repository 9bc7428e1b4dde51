// Whether the terminal shows colours: the terminal type's entry in the terminfo data base,
// the NO_COLOR convention and the color_mode setting.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// The max_colors number of a compiled terminfo entry (both the 16-bit and the 32-bit
// formats); -1 when the entry has none or is not a terminfo entry.
int terminfo_max_colours(std::string_view entry);

// The colours of the terminal type: its terminfo entry, looked for where the terminfo
// library looks ($TERMINFO, ~/.terminfo, $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo,
// /usr/share/terminfo). Without an entry, the common colour terminals are known by name.
// 0 for none (an empty or "dumb" TERM among them).
int terminal_type_colours(std::string_view term);

// Colour is used when color_mode asks for it, the terminal type has at least 8 colours and
// NO_COLOR is unset or empty.
bool terminal_colour_wanted(bool color_mode, const char* term, const char* no_color);

}  // namespace qavel
