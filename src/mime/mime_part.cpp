// The parts of a multipart article: the part list, extracting a part, copying a decoded body.
#include "mime/mime_part.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "kanji/kanji.h"
#include "mime/mime_header.h"
#include "mime/mime_state.h"
#include "mime/mime_transfer.h"
#include "mime/mime_text.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "screen/date.h"
#include "screen/message.h"

namespace qavel {

// The MIME state lives here with the multipart context, its main part.
mime_state g_mime;

void mime_state_reset() { g_mime = mime_state{}; }

namespace {

using mime_text::lower;
using mime_text::starts_with_nocase;

// Reads up to and including the next boundary line. Returns the lines before it, or -1
// when the input ends first.
int skip_to_boundary(std::FILE* input, std::string_view boundary, std::string& line) {
    int lines = 0;
    while (mime_read_line(input, line, k_mime_line_max)) {
        if (mime_boundary_line(line, boundary)) {
            return lines;
        }
        ++lines;
    }
    return -1;
}

bool is_mime_header_line(std::string_view line) {
    return starts_with_nocase(line, "Content-Type:") ||
           starts_with_nocase(line, "Content-Transfer-Encoding:") ||
           starts_with_nocase(line, "Content-Disposition:");
}

bool write_all(std::FILE* output, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
}

}  // namespace

bool mime_boundary_line(std::string_view line, std::string_view boundary) {
    if (boundary.empty() || line.size() < boundary.size()) {
        return false;
    }
    const auto found = std::search(line.begin(), line.end(), boundary.begin(), boundary.end(),
                                   [](char a, char b) { return lower(a) == lower(b); });
    return found != line.end();
}

bool mime_read_line(std::FILE* input, std::string& line, size_t max) {
    // fgets scans the stream's buffer for the newline; the line is read in chunks so that
    // filling the room beforehand stays cheap for the usual short line.
    constexpr size_t k_chunk = 256;
    line.clear();
    while (line.size() < max) {
        const size_t start = line.size();
        const size_t room = std::min(k_chunk, max - start);
        // The room is filled with newlines first: fgets writes the bytes it read and a NUL,
        // and a NUL byte of the input must not be taken for that end. A read that ended with
        // its own newline has the NUL right after that newline; any other read leaves the
        // NUL followed by a newline of the filling (room + 3 keeps one even after a full read).
        line.append(room + 3, '\n');
        char* buffer = line.data() + start;
        if (std::fgets(buffer, static_cast<int>(room + 1), input) == nullptr) {
            line.resize(start);
            break;
        }
        const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', room + 3));
        const size_t at = static_cast<size_t>(newline - buffer);
        if (buffer[at + 1] == '\0') {
            line.resize(start + at + 1);  // the line's own newline
            break;
        }
        const size_t got = at - 1;  // the NUL that fgets wrote is just before the filling
        line.resize(start + got);
        if (got < room) {
            break;  // the end of the input
        }
    }
    return !line.empty();
}

bool mime_multipart_available() {
    return g_mime.part_select != nullptr && g_mime.depth < k_mime_nesting_max;
}

int mime_enter_multipart(const std::string& path, std::string_view boundary) {
    if (!mime_multipart_available()) {
        return 0;
    }
    mime_multipart saved = std::move(g_mime.multipart);
    g_mime.multipart = mime_multipart{};
    g_mime.multipart.path = path;
    g_mime.multipart.boundary.assign(boundary);
    ++g_mime.depth;
    const int result = g_mime.part_select();
    --g_mime.depth;
    g_mime.multipart = std::move(saved);
    return result;
}

int mime_extract_plain_alternative(const std::string& path, std::string_view boundary,
                                   const std::string& output) {
    mime_multipart saved = std::move(g_mime.multipart);
    g_mime.multipart = mime_multipart{};
    g_mime.multipart.path = path;
    g_mime.multipart.boundary.assign(boundary);
    int result = 1;
    if (mime_build_part_list() == 0) {
        for (const mime_part& part : g_mime.multipart.parts) {
            int type = 0;
            int subtype = 0;
            mime_parse_content_type(part.content_type, type, subtype);
            if (part.content_type == k_mime_default_content_type ||
                (type == k_mime_type_text && subtype == k_mime_subtype_plain)) {
                result = mime_extract_part(part.number, output);
                break;
            }
        }
    }
    g_mime.multipart = std::move(saved);
    return result;
}

int mime_build_part_list() {
    mime_multipart& context = g_mime.multipart;
    context.parts.clear();
    context.parts.shrink_to_fit();
    context.subject.clear();
    file_ptr input(std::fopen(context.path.c_str(), "r"));
    if (!input) {
        return 1;
    }
    std::string from;
    std::string date;
    std::string subject;
    std::string x_nsubject;
    // clang-format off
    std::array<header_field, 4> article_fields = {{
        {"From:",       &from,       1024},
        {"Date:",       &date,       256},
        {"Subject:",    &subject,    1024},
        {"X-Nsubject:", &x_nsubject, 256},
    }};
    // clang-format on
    constexpr int flags = k_header_clear | k_header_read | k_header_strip;
    header_extract(input.get(), article_fields, flags);
    std::string line;
    if (skip_to_boundary(input.get(), context.boundary, line) < 0) {
        return 0;
    }
    const parsed_date when = parse_date(date);
    const std::string address = first_bare_address(from);
    if (g_app.x_nsubj_active && !x_nsubject.empty() && x_nsubject != " ") {
        jis_restore_escapes(subject, x_nsubject);
    }
    std::string converted;
    read_convert_hook(converted, subject, g_settings.default_code);
    euc_copy_visible_columns(context.subject, converted, k_mime_subject_columns);

    std::string content_type;
    std::string encoding;
    std::string disposition;
    // clang-format off
    std::array<header_field, 3> part_fields = {{
        {"Content-Type:",              &content_type, 256},
        {"Content-Transfer-Encoding:", &encoding,     256},
        {"Content-Disposition:",       &disposition,  256},
    }};
    // clang-format on
    for (;;) {
        if (std::feof(input.get())) {
            break;
        }
        header_extract(input.get(), part_fields, flags);
        if (std::feof(input.get())) {
            break;
        }
        if (content_type.empty()) {
            content_type = k_mime_default_content_type;
        }
        const int lines = skip_to_boundary(input.get(), context.boundary, line);
        if (lines <= 0) {
            break;
        }
        mime_part part;
        part.number = static_cast<int32_t>(context.parts.size()) + 1;
        part.from = address;
        part.content_type = content_type.substr(0, k_mime_content_type_max);
        part.year = when.fields.year;
        part.month = when.fields.month;
        part.day = when.fields.day;
        part.lines = static_cast<int16_t>(std::min(lines, 32767));
        try {
            if (context.parts.size() == context.parts.capacity()) {
                context.parts.reserve(context.parts.size() + k_mime_part_grow);
            }
            context.parts.push_back(std::move(part));
        } catch (const std::bad_alloc&) {
            print_error("Can't allocate memory for MIME part struct.");
            break;
        }
    }
    return 0;
}

int mime_extract_part(int n, const std::string& output_path) {
    const mime_multipart& context = g_mime.multipart;
    file_ptr input(std::fopen(context.path.c_str(), "r"));
    if (!input) {
        return 1;
    }
    // Appended to while recorded, so that marked parts collect in one file for a composer.
    file_ptr output = extract_file_open(output_path);
    if (!output) {
        return 1;
    }
    auto fail = [&]() {
        output.reset();
        temp_file_remove(output_path);
        return 1;
    };
    std::string line;
    bool in_mime_header = false;
    bool ok = true;
    while (mime_read_line(input.get(), line, k_mime_line_max)) {
        if (line == "\n" || line == "\r\n") {
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (!in_mime_header) {
                ok = ok && write_all(output.get(), line);
            }
            continue;
        }
        in_mime_header = is_mime_header_line(line);
        if (!in_mime_header) {
            ok = ok && write_all(output.get(), line);
        }
    }
    if (skip_to_boundary(input.get(), context.boundary, line) < 0) {
        return fail();
    }
    for (int part = 1; part < n; ++part) {
        if (skip_to_boundary(input.get(), context.boundary, line) < 0) {
            return fail();
        }
    }
    while (mime_read_line(input.get(), line, k_mime_line_max)) {
        if (mime_boundary_line(line, context.boundary)) {
            break;
        }
        ok = ok && write_all(output.get(), line);
    }
    if (std::fclose(output.release()) != 0 || !ok) {
        print_error("Can't write output file.");
        temp_file_remove(output_path);
        return 1;
    }
    return 0;
}

namespace {

// Base64 text whose letters do not end a group of four, without padding.
bool open_group(std::string_view text) {
    size_t letters = 0;
    for (char c : text) {
        if (c == '=') {
            return false;
        }
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            ++letters;
        }
    }
    return letters % 4 != 0;
}

}  // namespace

int mime_copy_decoded_line(int encoding, std::FILE* input, std::FILE* output) {
    std::string line;
    if (!mime_read_line(input, line, k_mime_line_max)) {
        return -1;
    }
    std::string decoded;
    if (encoding == k_mime_encoding_quoted_printable) {
        mime_qp_decode(line, decoded);
        return write_all(output, decoded) ? 0 : 1;
    }
    if (encoding == k_mime_encoding_base64) {
        int result = 0;
        if (line[0] == '\n' || line[0] == '\r') {
            result = 1;
        }
        // A group of four that the line break cuts (base64 may be wrapped at any width) is
        // completed by the lines after it.
        std::string more;
        while (result == 0 && open_group(line) && mime_read_line(input, more, k_mime_line_max)) {
            if (more[0] == '\n' || more[0] == '\r') {
                result = 1;
            }
            line += more;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '=' &&
                (i + 1 == line.size() || line[i + 1] == '\n' || line[i + 1] == '\r')) {
                result = 1;
            }
        }
        mime_b64_decode(line, decoded);
        return write_all(output, decoded) ? result : -1;
    }
    return write_all(output, line) ? 0 : 1;
}

}  // namespace qavel
