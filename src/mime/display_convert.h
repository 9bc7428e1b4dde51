// The display conversion: a stored article (or several, split by the separator line) turned
// into the text that is shown, saved, piped or quoted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

// How the header of each article is treated.
enum class header_mode : int {
    raw = 0,        // every line as it is, nothing interpreted ("v")
    reading = 1,    // the display table's headers, decoded; MIME lines read, not shown
    all = 2,        // every header, decoded ("V")
    confirm = 3,    // an outgoing article before it is sent: every header, not decoded
    exporting = 4,  // saving, piping, quoting, forwarding: decoded, only text is interpreted
};

// Lines of a stored article are read in pieces of at most this many bytes...
inline constexpr size_t k_convert_line_max = 4095;
// ...and a header with its continuation lines keeps at most this many.
inline constexpr size_t k_convert_header_max = 4094;

// Between articles collected into one file: 0x01 alone on a line.
inline constexpr std::string_view k_article_separator = "\x01\n";

// The headers shown in normal reading, compared as prefixes without regard to case.
inline constexpr size_t k_display_header_count = 17;
extern const char* const display_header_names[k_display_header_count];

// Converts the articles of the input file into the output file (created for the owner only),
// converting the text to JIS, SJIS or EUC by output_code (any other value: unchanged).
// Returns 0 converted; 1 handed to the part select mode or a viewer that showed or saved it;
// -1 a file could not be opened or written, or the viewer was cancelled.
int display_convert(const std::string& input_path, const std::string& output_path,
                    kanji_code output_code, header_mode mode);

}  // namespace qavel
