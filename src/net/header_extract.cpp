// Reading chosen header fields from an article file or from the NNTP stream.
#include "net/header_extract.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "net/nntp.h"

namespace qavel {

namespace {

// Picks wanted header fields out of an article and, on request, counts its body lines.
// header_extract reads through a line_source, which hides whether the text comes from a file or
// from the server, and matches each header line, without regard to case, against the caller's
// table; store then puts the value into the caller's string within that entry's size limit.
// header_value makes the same match on one line already in memory.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// One logical line at a time, at most k_header_line_max bytes (the rest of a longer line
// is passed over, so that its tail is never taken for a line of its own).
class line_source {
  public:
    explicit line_source(std::FILE* input) : input_(input) {}

    // Once the end has been met this stays false without reading again: on the stream, another
    // read would go past the closing "." line.
    bool next(std::string& line) {
        if (ended_)
            return false;
        return input_ ? next_file(line) : next_stream(line);
    }
    bool from_stream() const { return input_ == nullptr; }

  private:
    bool next_file(std::string& line) {
        line.clear();
        int c = 0;
        bool any = false;
        while ((c = std::fgetc(input_)) != EOF) {
            any = true;
            if (c == '\n')
                break;
            if (line.size() < k_header_line_max)
                line.push_back(static_cast<char>(c));
        }
        // The end counts only when no byte came before it, so a last line without a line feed is
        // still returned.
        if (!any) {
            ended_ = true;
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // a CR inside the line is the header's text
        return true;
    }

    bool next_stream(std::string& line) {
        bool complete = false;
        if (nntp_read(line, k_header_line_max + 1, &complete) != result::ok) {
            ended_ = true;
            return false;
        }
        std::string rest;
        // Reads off the rest of a long line. If that fails, the part already held is still
        // returned and the next call reports the end.
        while (!complete) {
            if (nntp_read(rest, k_header_line_max + 1, &complete) != result::ok) {
                ended_ = true;
                break;
            }
        }
        if (line == ".") {
            ended_ = true;
            return false;
        }
        // NNTP doubles a dot that opens a line, so "..x" becomes ".x". The lone "." is tested
        // first, or a text line sent as ".." would end the article.
        if (line.size() >= 2 && line[0] == '.' && line[1] == '.')
            line.erase(0, 1);
        return true;
    }

    std::FILE* input_;
    bool ended_ = false;
};

// The comparison is strict, to leave a byte for a closing NUL: with size 10, "abc" joined to
// "defgh" makes 3 + 1 + 5 = 9 and fits. A value too long by itself is dropped whole and the string
// stays as it was. Without join, a repeated field replaces the earlier value.
void store(header_field& field, std::string_view value, bool join) {
    std::string& buffer = *field.value;
    if (join && !buffer.empty() && buffer.size() + 1 + value.size() < field.size) {
        buffer += '\n';
        buffer += value;
    } else if (value.size() < field.size) {
        buffer.assign(value);
    } else {
        return;
    }
    if (buffer.empty())
        buffer = " ";
}

}  // namespace

int header_extract(std::FILE* input, std::span<header_field> table, int flags) {
    if (flags & k_header_clear) {
        for (header_field& f : table) {
            if (f.value)
                f.value->clear();
        }
    }
    if (!(flags & (k_header_count_lines | k_header_read)))
        return 0;

    bool lines_in_table = false;
    for (const header_field& f : table) {
        if (starts_with_nocase(f.name, "Lines:") && std::string_view(f.name).size() == 6) {
            lines_in_table = true;
        }
    }

    line_source source(input);
    std::string line;
    int count = 0;
    // Each turn takes one header up to its empty line, then the body if it is to be counted. With
    // k_header_to_end the text that follows is matched like another header.
    for (;;) {
        constexpr int k_none = -1;
        constexpr int k_skipped = -2;
        int current = k_none;
        bool lines_seen = false;
        bool header_ended = false;
        while (source.next(line)) {
            if (line.empty()) {
                header_ended = true;
                break;
            }
            if (line[0] == ' ' || line[0] == '\t') {
                if (current < 0)
                    continue;
                std::string_view text = line;
                if (flags & k_header_strip) {
                    size_t start = text.find_first_not_of(" \t");
                    text =
                        start == std::string_view::npos ? std::string_view() : text.substr(start);
                }
                header_field& f = table[static_cast<size_t>(current)];
                // Nothing is put between the pieces: only the continuation's own leading blanks
                // part them, and k_header_strip removes those. A piece that does not fit is
                // dropped whole.
                if (f.value->size() + text.size() < f.size)
                    f.value->append(text);
                continue;
            }
            current = k_none;
            for (size_t i = 0; i < table.size(); ++i) {
                if (!starts_with_nocase(line, table[i].name))
                    continue;
                if (!table[i].value) {
                    current = k_skipped;
                    break;
                }
                std::string_view value = std::string_view(line).substr(std::strlen(table[i].name));
                size_t start = value.find_first_not_of(" \t");
                value = start == std::string_view::npos ? std::string_view() : value.substr(start);
                store(table[i], value, (flags & k_header_join) != 0);
                current = static_cast<int>(i);
                break;
            }
            if (current == k_none && (flags & k_header_count_lines) && !lines_in_table &&
                starts_with_nocase(line, "Lines:")) {
                count = std::atoi(line.c_str() + 6);
                lines_seen = true;
            }
        }
        if (!header_ended)
            return count;
        if (flags & k_header_count_lines) {
            // On the stream the body is counted even after a Lines: field, which also reads it off
            // up to the "." line. In a file, a Lines: value already taken stands and the body is
            // not read.
            if (source.from_stream()) {
                count = 0;
                while (source.next(line))
                    ++count;
            } else if (!lines_seen) {
                count = 0;
                while (source.next(line))
                    ++count;
            }
        }
        if (!(flags & k_header_to_end))
            return count;
    }
}

// A field without text gives an empty string, a different field gives nullopt. "Subject:
// Hi\nmore" asked for "Subject:" gives "Hi".
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    if (line.data() == nullptr || name.data() == nullptr)
        return std::nullopt;
    if (!starts_with_nocase(line, name))
        return std::nullopt;
    std::string_view value = line.substr(name.size());
    size_t start = value.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : value.substr(start);
    size_t lf = value.find('\n');
    if (lf != std::string_view::npos)
        value = value.substr(0, lf);
    return std::string(value);
}

}  // namespace qavel
