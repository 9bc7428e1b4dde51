// Text exchanged with external programs: written in edit_code, read back line by line.
#include "app/edit_file.h"

#include <algorithm>
#include <cstdarg>

#include "app/settings.h"
#include "kanji/kanji.h"

namespace qavel {

namespace {
constexpr int k_end_of_file_mark = 0x1a;  // ^Z, which some editors still write at the end
}

bool edit_file_write(std::FILE* stream, const char* format, ...) {
    char buffer[k_edit_line_max + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return false;
    std::string_view text(buffer, std::min<size_t>(static_cast<size_t>(n), k_edit_line_max));
    std::string out;
    switch (g_settings.edit_code) {
        case kanji_code::jis:
            kanji_to_jis(out, text, kanji_code::euc);
            break;
        case kanji_code::sjis:
            kanji_to_sjis(out, text, kanji_code::euc);
            break;
        case kanji_code::euc:
            kanji_to_euc(out, text, kanji_code::euc);
            break;
        default:
            out = text;
            break;
    }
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
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return true;
}

}  // namespace qavel
