// Whether the terminal shows colours: terminfo, NO_COLOR and color_mode.
#include "screen/terminal_colour.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qavel {

namespace {

// Written in octal: 0432 is 282, stored low byte first as 1A 01, and 01036 is 542, stored as 1E
// 02.
constexpr int k_magic_16bit = 0432;
constexpr int k_magic_32bit = 01036;
// The position of max_colors among the numbers of a terminfo entry.
constexpr int k_max_colors_index = 13;
// Entries are small; anything larger is not one.
constexpr size_t k_entry_max = 1 << 16;

// The caller makes sure that at + 1 is inside the data. The cast to short keeps the sign, so the
// bytes FF FF give -1, the mark of an absent number.
int little_16(std::string_view data, size_t at) {
    const auto lo = static_cast<unsigned char>(data[at]);
    const auto hi = static_cast<unsigned char>(data[at + 1]);
    return static_cast<short>(static_cast<unsigned short>(lo | (hi << 8)));
}

long little_32(std::string_view data, size_t at) {
    unsigned long v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    // Narrowing to 32 bits before widening keeps the sign where long has 64 bits: FF FF FF FF
    // gives -1, not 4294967295.
    return static_cast<long>(static_cast<int>(static_cast<unsigned int>(v)));
}

// False means only that the file could not be opened; an empty file gives true with an empty out,
// which the parser then rejects.
bool read_entry(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    out.clear();
    char buffer[4096];
    size_t n;
    while (out.size() < k_entry_max && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return true;
}

// The order is the priority, since the caller stops at the first directory where the entry opens.
std::vector<std::string> terminfo_dirs() {
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t && *t)
        dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view one = rest.substr(0, colon);
            // An empty element stands for the system directory: "a::b" gives a,
            // /usr/share/terminfo and b. A trailing colon adds nothing, as the loop ends once rest
            // is empty.
            dirs.emplace_back(one.empty() ? "/usr/share/terminfo" : one);
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        dirs.emplace_back(d);
    return dirs;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Terminal types that show colours although the machine has no terminfo entry for them.
int colours_by_name(std::string_view term) {
    // Must come before the families, or "xterm-mono" would match "xterm" and count as a colour
    // terminal.
    if (contains(term, "mono") || term.ends_with("-m"))
        return 0;
    if (contains(term, "256"))
        return 256;
    for (std::string_view family : {"xterm", "screen", "tmux", "rxvt", "linux", "konsole",
                                    "gnome", "vte", "alacritty", "kitty", "foot", "putty",
                                    "cygwin", "ansi", "color", "colour"}) {
        if (contains(term, family))
            return 8;
    }
    return 0;
}

}  // namespace

int terminfo_max_colours(std::string_view entry) {
    // The header is six 16-bit numbers; below 12 bytes the reads that follow would run past the
    // end.
    if (entry.size() < 12)
        return -1;
    const int magic = little_16(entry, 0);
    if (magic != k_magic_16bit && magic != k_magic_32bit)
        return -1;
    const int names = little_16(entry, 2);
    const int booleans = little_16(entry, 4);
    const int numbers = little_16(entry, 6);
    if (names < 0 || booleans < 0 || numbers <= k_max_colors_index)
        return -1;
    // Header, names and booleans precede the numbers. With 20 bytes of names and 37 booleans, at
    // is 69, rounded up to 70; max_colors then lies at 96 in the 16-bit format and at 122 in the
    // 32-bit one.
    size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(booleans);
    at += at % 2;  // the numbers start on an even byte
    const size_t width = magic == k_magic_32bit ? 4 : 2;
    at += width * k_max_colors_index;
    if (at + width > entry.size())
        return -1;
    const long value = width == 4 ? little_32(entry, at) : little_16(entry, at);
    // Negative values mean that the terminal has no such number. Large ones are capped at 16777216
    // so that the result fits an int.
    return value < 0 ? -1 : static_cast<int>(value > 1 << 24 ? 1 << 24 : value);
}

int terminal_type_colours(std::string_view term) {
    // The name becomes the last part of a path, so one with a slash or a leading dot is not looked
    // up.
    if (term.empty() || term == "dumb" || contains(term, "/") || term[0] == '.')
        return 0;
    const std::string name(term);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    std::string entry;
    for (const std::string& dir : terminfo_dirs()) {
        // Entries are filed under the first letter or its hexadecimal code: "xterm" is tried as
        // x/xterm, then as 78/xterm.
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            if (read_entry(dir + "/" + sub + "/" + name, entry)) {
                const int colours = terminfo_max_colours(entry);
                // The first file that opens decides. If it holds no usable number the answer is 0,
                // and neither later directories nor the names are tried.
                return colours < 0 ? 0 : colours;
            }
        }
    }
    return colours_by_name(term);
}

bool terminal_colour_wanted(bool color_mode, const char* term, const char* no_color) {
    if (!color_mode || (no_color != nullptr && *no_color != '\0'))
        return false;
    return terminal_type_colours(term ? term : "") >= 8;
}

}  // namespace qavel
