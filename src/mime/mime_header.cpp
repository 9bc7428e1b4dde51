// MIME header lines of a body: the name tables and their parsers.
#include "mime/mime_header.h"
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
        while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                           text[pos] == '\r' || text[pos] == ';')) {
            ++pos;
        }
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
                size_t end = pos;
                while (end < n) {
                    const unsigned char c = static_cast<unsigned char>(text[end]);
                    if (c <= 0x20 || c >= 0x80 || c == ';') {
                        break;
                    }
                    ++end;
                }
                out.assign(text.substr(pos, end - pos));
            }
            if (out.size() > k_mime_parameter_max) {
                out.resize(k_mime_parameter_max);
            }
            return 0;
        }
        while (pos < n && text[pos] != ';') {
            if (text[pos] == '"') {
                const size_t close = text.find('"', pos + 1);
                pos = close == std::string_view::npos ? n : close + 1;
            } else {
                ++pos;
            }
        }
    }
    return 1;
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
