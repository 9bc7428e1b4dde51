// Text exchanged with external programs: written in edit_code, read back line by line.
#include "app/edit_file.h"

#include <algorithm>
#include <cstdarg>

#include "app/settings.h"
#include "kanji/kanji.h"

namespace qavel {

namespace {

constexpr int k_end_of_file_mark = 0x1a;  // ^Z, which some editors still write at the end

// Bytes of the UTF-8 character a lead byte opens; 1 for anything else.
size_t utf8_sequence_length(int c) {
    if (c >= 0xc2 && c <= 0xdf)
        return 2;
    if (c >= 0xe0 && c <= 0xef)
        return 3;
    if (c >= 0xf0 && c <= 0xf4)
        return 4;
    return 1;
}

}  // namespace

bool edit_file_write(std::FILE* stream, const char* format, ...) {
    char buffer[k_edit_line_max + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return false;
    std::string_view text(buffer, std::min<size_t>(static_cast<size_t>(n), k_edit_line_max));
    // The text is EUC by construction; detecting it again could take a rare run of EUC
    // bytes for UTF-8 or SJIS and garble the file.
    std::string out;
    euc_to_code(out, text, g_settings.edit_code);
    return std::fwrite(out.data(), 1, out.size(), stream) == out.size();
}

bool edit_file_read_line(std::string& line, std::FILE* stream, size_t size) {
    line.clear();
    while (line.size() < size) {
        int c = std::fgetc(stream);
        if (c == EOF || c == k_end_of_file_mark) {
            // Leave the mark in place so that every later read also ends here.
            if (c == k_end_of_file_mark)
                std::ungetc(c, stream);
            if (line.empty())
                return false;
            line += '\n';
            return true;
        }
        if (c == '\r')
            continue;
        // A UTF-8 file holds longer lines than the EUC text it came from; a piece must not
        // end inside a character, or both pieces would be read back as broken bytes.
        if (g_settings.edit_code == kanji_code::utf8 && !line.empty() &&
            line.size() + utf8_sequence_length(c) > size) {
            std::ungetc(c, stream);
            break;
        }
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return true;
}

}  // namespace qavel
