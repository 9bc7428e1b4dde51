// The Fcc copy of a sent article or mail.
#include "compose/fcc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "folder/folder_file.h"
#include "kanji/kanji.h"
#include "net/address_list.h"
#include "screen/date.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Adds a copy of a finished article to a new numbered file when the target is a directory, and to
// the end of a folder file otherwise. The Fcc value is first made a path, and the kind of target
// then decides how it is opened and whether separator lines are written around the text. One
// helper gathers whole lines and another writes them, remembering a failure so that it is reported
// once at the end.
constexpr size_t k_fcc_line_max = 1023;

struct dir_closer {
    void operator()(DIR* d) const {
        if (d)
            ::closedir(d);
    }
};

std::string fcc_path(std::string_view fcc) {
    size_t end = 0;
    // Without the cast, bytes above 0x7F could be negative where char is signed and would end the
    // path early.
    while (end < fcc.size() && static_cast<unsigned char>(fcc[end]) > 0x20)
        ++end;
    std::string_view value = fcc.substr(0, end);
    if (!value.empty() && value.front() == platform::k_separator)
        return std::string(value);
    // "~/Mail" and "Mail" both become Mail under home_dir; an empty value leaves home_dir itself.
    if (value.substr(0, 2) == "~/")
        value.remove_prefix(2);
    std::string path = g_app.home_dir;
    path += platform::k_separator;
    path += value;
    return path;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The next free number among the all-digit names of the directory; 0 when it cannot be read.
long next_number(const std::string& dir) {
    std::unique_ptr<DIR, dir_closer> d(::opendir(dir.c_str()));
    if (!d)
        return 0;
    long highest = 0;
    while (dirent* entry = ::readdir(d.get())) {
        const char* name = entry->d_name;
        bool digits = *name != '\0';
        for (const char* p = name; *p; ++p)
            digits = digits && *p >= '0' && *p <= '9';
        // Nine digits keep the highest number at 999999999, so adding one still fits a 32-bit
        // long. Longer names are passed over.
        if (digits && std::strlen(name) <= 9)
            highest = std::max(highest, std::strtol(name, nullptr, 10));
    }
    // Files 1, 2 and 7 give 8, since gaps are not filled; a directory without numbered names gives
    // 1.
    return highest + 1;
}

void convert_line(std::string& out, std::string_view line) {
    switch (g_settings.fcc_code) {
        case kanji_code::jis:
        case kanji_code::sjis:
        case kanji_code::euc:
        case kanji_code::utf8:
            kanji_to_code(out, line, g_settings.default_code, g_settings.fcc_code);
            break;
        // Other settings copy the line unchanged.
        default:
            out.assign(line);
            break;
    }
}

}  // namespace

int fcc_save(const std::string& article, std::string_view sender, std::string_view date,
             std::string_view fcc, bool as_sent) {
    file_ptr in(std::fopen(article.c_str(), "r"));
    if (!in)
        return 1;
    const std::string path = fcc_path(fcc);
    file_ptr out;
    bool folder = false;
    if (is_directory(path)) {
        const long number = next_number(path);
        if (number <= 0)
            return 1;
        out = private_file_create(path + platform::k_separator + std::to_string(number), "w");
    } else {
        out = private_file_append(path);
        folder = true;
    }
    if (!out)
        return 1;

    bool written = true;
    auto put = [&](std::string_view text) {
        // fwrite stands before "&& written", so later text is still attempted after a failure,
        // while the failure stays recorded.
        written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() && written;
    };
    if (folder) {
        struct stat st {};
        // Tested before anything is written: a new folder file starts with an empty line, as later
        // entries have one before them from the end of the previous entry.
        if (::fstat(::fileno(out.get()), &st) == 0 && st.st_size == 0)
            put("\n");
        // The folder reader takes the separator line as sender and date: the bare address
        // keeps a display name's blanks out of it.
        put(folder_from_line(first_bare_address(sender), local_time_now()));
    }
    // Written ahead of the copied lines, so it joins the top of the article's header.
    if (date.empty())
        put(date_line(local_time_now()));

    // Whole lines: converted a piece at a time, a longer line would be cut inside a
    // character or an escape sequence.
    char piece[k_fcc_line_max + 1];
    std::string line;
    auto read_line = [&]() {
        line.clear();
        // fgets takes at most 1023 bytes, so a line of 3000 arrives as 1023, 1023 and 954 and is
        // joined before conversion.
        while (std::fgets(piece, sizeof piece, in.get())) {
            line += piece;
            if (!line.empty() && line.back() == '\n')
                break;
        }
        // Empty only when nothing more could be read; a blank line still holds its line break.
        return !line.empty();
    };
    std::string converted;
    bool line_start = true;
    while (read_line()) {
        std::string_view text(line);
        if (as_sent) {
            converted.assign(text);
        } else {
            convert_line(converted, text);
        }
        // Keeps a copied line from passing for a separator: "From here" becomes ">From here",
        // while a "From:" header does not match.
        if (folder && line_start && converted.compare(0, 5, "From ") == 0)
            put(">");
        put(converted);
        line_start = !text.empty() && text.back() == '\n';
    }
    if (folder) {
        // If the last line had no line break, it is ended first; otherwise the next one would only
        // finish that line and leave no empty line.
        if (!line_start)
            put("\n");
        put("\n");
    }
    // The flush comes first so that it runs even after a failed write and brings out errors still
    // held in the buffer.
    if (std::fflush(out.get()) != 0 || !written)
        print_error("Can't save FCC file.");
    return 0;
}

}  // namespace qavel
