// MIME header lines of a body: the name tables and their parsers.
#include "mime/mime_header.h"

#include <vector>

#include "kanji/kanji_charset.h"
#include "mime/mime_text.h"

namespace qavel {

// clang-format off
const std::array<std::string_view, 8> mime_type_names = {
    "text", "application", "audio", "image", "message", "video", "extension-token", "multipart",
};
const std::array<std::string_view, 15> mime_subtype_names = {
    "plain", "richtext", "mixed", "parallel", "digest", "alternative", "rfc822", "partial",
    "external-body", "gif", "jpeg", "basic", "mpeg", "octet-stream", "postscript",
};
const std::array<std::string_view, 5> mime_encoding_names = {
    "7bit", "8bit", "quoted-printable", "base64", "binary",
};
// clang-format on

namespace {

using mime_text::starts_with_nocase;

size_t skip_blanks(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    return pos;
}

template <size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view text, size_t pos) {
    for (size_t k = 0; k < N; ++k) {
        if (starts_with_nocase(text, pos, names[k])) {
            return static_cast<int>(k) + 1;
        }
    }
    return 0;
}

// Blanks, line ends and ";" between parameters.
size_t skip_separators(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                                 text[pos] == '\r' || text[pos] == ';')) {
        ++pos;
    }
    return pos;
}

// The end of an unquoted value: a blank, a control, an 8-bit byte or ";".
size_t token_end(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c <= 0x20 || c >= 0x80 || c == ';') {
            break;
        }
        ++pos;
    }
    return pos;
}

// The next ";" outside quotes, or the end.
size_t parameter_end(std::string_view text, size_t pos) {
    const size_t n = text.size();
    while (pos < n && text[pos] != ';') {
        if (text[pos] == '"') {
            const size_t close = text.find('"', pos + 1);
            pos = close == std::string_view::npos ? n : close + 1;
        } else {
            ++pos;
        }
    }
    return pos;
}

}  // namespace

size_t mime_parse_content_type(std::string_view value, int& type, int& subtype) {
    type = 0;
    subtype = 0;
    size_t pos = skip_blanks(value, 0);
    type = find_name(mime_type_names, value, pos);
    if (type == 0) {
        return std::string_view::npos;
    }
    pos = skip_blanks(value, pos + mime_type_names[type - 1].size());
    if (pos < value.size() && value[pos] == '/') {
        pos = skip_blanks(value, pos + 1);
    }
    // Every name is tried once in turn from where the last match left the text.
    for (size_t k = 0; k < mime_subtype_names.size(); ++k) {
        if (starts_with_nocase(value, pos, mime_subtype_names[k])) {
            subtype = static_cast<int>(k) + 1;
            pos = skip_blanks(value, pos + mime_subtype_names[k].size());
        }
    }
    return pos;
}

int mime_get_parameter(std::string_view text, std::string_view name, std::string& out) {
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        pos = skip_separators(text, pos);
        if (pos >= n) {
            break;
        }
        if (starts_with_nocase(text, pos, name)) {
            pos += name.size();
            out.clear();
            if (pos < n && text[pos] == '"') {
                ++pos;
                const size_t close = text.find('"', pos);
                const size_t end = close == std::string_view::npos ? n : close;
                out.assign(text.substr(pos, end - pos));
            } else {
                out.assign(text.substr(pos, token_end(text, pos) - pos));
            }
            if (out.size() > k_mime_parameter_max) {
                out.resize(k_mime_parameter_max);
            }
            return 0;
        }
        pos = parameter_end(text, pos);
    }
    return 1;
}

namespace {

// One parameter of a header value: its attribute and its value, quotes taken off.
struct parameter {
    std::string_view attribute;
    std::string_view value;
};

// The parameters after pos, one at a time, as mime_get_parameter walks them (a word without
// "=", such as "attachment", has an empty attribute).
bool next_parameter(std::string_view text, size_t& pos, parameter& p) {
    const size_t n = text.size();
    pos = skip_separators(text, pos);
    if (pos >= n) {
        return false;
    }
    p = parameter{};
    const size_t start = pos;
    while (pos < n && text[pos] != '=' && text[pos] != ';' && text[pos] != '"') {
        ++pos;
    }
    if (pos < n && text[pos] == '=') {
        size_t end = pos;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
            --end;
        }
        p.attribute = text.substr(start, end - start);
        pos = skip_blanks(text, pos + 1);
        if (pos < n && text[pos] == '"') {
            const size_t close = text.find('"', pos + 1);
            const size_t end_quote = close == std::string_view::npos ? n : close;
            p.value = text.substr(pos + 1, end_quote - pos - 1);
            pos = close == std::string_view::npos ? n : close + 1;
        } else {
            const size_t value_start = pos;
            pos = token_end(text, pos);
            p.value = text.substr(value_start, pos - value_start);
        }
    }
    // Whatever else the parameter holds.
    pos = parameter_end(text, pos);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = mime_text::lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%XX" to the byte it stands for; a "%" without two hex digits is itself.
void percent_decode(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
            hex_digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
}

// Sections of a continued value beyond this number are not read.
constexpr int k_rfc2231_section_max = 99;

// The section number and extended mark of an attribute "name*", "name*N" or "name*N*":
// -1 for the single extended form, the number for a section; false for anything else.
bool extended_attribute(std::string_view attribute, std::string_view name, int& section,
                        bool& encoded) {
    if (!starts_with_nocase(attribute, 0, name) || attribute.size() <= name.size() ||
        attribute[name.size()] != '*') {
        return false;
    }
    std::string_view rest = attribute.substr(name.size() + 1);
    if (rest.empty()) {
        section = -1;
        encoded = true;
        return true;
    }
    encoded = rest.back() == '*';
    if (encoded) {
        rest.remove_suffix(1);
    }
    if (rest.empty() || rest.size() > 2) {
        return false;
    }
    section = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') {
            return false;
        }
        section = section * 10 + (c - '0');
    }
    return section <= k_rfc2231_section_max;
}

// Cuts EUC text to at most `size` bytes without splitting a character.
void cut_euc(std::string& text, size_t size) {
    if (text.size() <= size) {
        return;
    }
    size_t end = 0;
    while (end < size) {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        const size_t length = c == 0x8F ? 3 : c >= 0x80 ? 2 : 1;
        if (end + length > size) {
            break;
        }
        end += length;
    }
    text.resize(end);
}

}  // namespace

int mime_get_file_name(std::string_view text, std::string_view name, std::string& out,
                       kanji_code assumed) {
    struct section_value {
        bool present = false;
        bool encoded = false;
        std::string_view value;
    };
    std::array<section_value, k_rfc2231_section_max + 1> sections{};
    section_value single;
    size_t pos = 0;
    parameter p;
    while (next_parameter(text, pos, p)) {
        int section = 0;
        bool encoded = false;
        if (!extended_attribute(p.attribute, name, section, encoded)) {
            continue;
        }
        section_value& slot = section < 0 ? single : sections[static_cast<size_t>(section)];
        if (!slot.present) {
            slot = {true, encoded, p.value};
        }
    }
    // The single form, else the sections from 0 on, up to the first one missing.
    std::vector<section_value> parts;
    if (single.present) {
        parts.push_back(single);
    } else {
        for (const section_value& s : sections) {
            if (!s.present) {
                break;
            }
            parts.push_back(s);
        }
    }
    if (parts.empty()) {
        std::string plain(name);
        plain += '=';
        return mime_get_parameter(text, plain, out);
    }
    std::string charset;
    std::string bytes;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string_view value = parts[k].value;
        if (k == 0 && parts[k].encoded) {
            // charset'language'text; a value without the two quotes is all text.
            const size_t first = value.find('\'');
            const size_t second =
                first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset.assign(value.substr(0, first));
                value.remove_prefix(second + 1);
            }
        }
        if (parts[k].encoded) {
            percent_decode(value, bytes);
        } else {
            bytes.append(value);
        }
        if (bytes.size() > 4 * k_mime_parameter_max) {
            break;
        }
    }
    charset_to_euc(out, bytes, kanji_charset_of(charset), assumed);
    cut_euc(out, k_mime_parameter_max);
    return 0;
}

int mime_parse_encoding(std::string_view value, int& encoding) {
    const int found = find_name(mime_encoding_names, value, skip_blanks(value, 0));
    if (found == 0) {
        return 1;
    }
    encoding = found;
    return 0;
}

}  // namespace qavel
