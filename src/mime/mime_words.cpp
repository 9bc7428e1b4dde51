// MIME header words: encoded-word decoding, unfolding for display, and encoding.
#include "mime/mime_words.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "mime/mime_transfer.h"
#include "mime/mime_text.h"

namespace qavel {

namespace {

using mime_text::lower;
using mime_text::starts_with_nocase;

constexpr char k_esc = 0x1B;

enum class word_charset { jis, ascii, utf8 };

struct charset_name {
    std::string_view name;
    word_charset charset;
};

// clang-format off
constexpr std::array<charset_name, 3> k_charsets = {{
    {"ISO-2022-JP", word_charset::jis},
    {"US-ASCII",    word_charset::ascii},
    {"UTF-8",       word_charset::utf8},
}};
// clang-format on

// A word's decoded bytes, appended as JIS or ASCII.
void append_word(word_charset charset, std::string_view decoded, std::string& out) {
    if (charset == word_charset::utf8) {
        // The decoded header as a whole stays JIS, so that one conversion turns it to EUC.
        std::string jis;
        utf8_to_jis(jis, decoded);
        out.append(jis);
    } else {
        out.append(decoded);
    }
}

// An encoded word starting at text[pos]: decodes it onto `out` and returns the position
// after its "?=", or npos when the text there is not a word we decode.
size_t decode_word_at(std::string_view text, size_t pos, std::string& out) {
    if (text.compare(pos, 2, "=?") != 0) {
        return std::string_view::npos;
    }
    size_t p = pos + 2;
    const charset_name* found = nullptr;
    for (const auto& entry : k_charsets) {
        if (starts_with_nocase(text, p, entry.name)) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) {
        return std::string_view::npos;
    }
    p += found->name.size();
    if (text.size() - p < 3 || text[p] != '?' || text[p + 2] != '?') {
        return std::string_view::npos;
    }
    const char letter = lower(text[p + 1]);
    if (letter != 'b' && letter != 'q') {
        return std::string_view::npos;
    }
    p += 3;
    const size_t close = text.find("?=", p);
    if (close == std::string_view::npos) {
        return std::string_view::npos;
    }
    std::string decoded;
    if (letter == 'b') {
        mime_b64_decode(text.substr(p, close - p), decoded);
    } else {
        mime_q_decode(text.substr(p, close - p), decoded);
    }
    append_word(found->charset, decoded, out);
    return close + 2;
}

// The designations an outgoing JIS line may hold, in the order they are tried.
struct designation {
    std::string_view bytes;
    bool two_byte;
};

// clang-format off
constexpr std::array<designation, 5> k_designations = {{
    {"\x1b(J",  false},
    {"\x1b(B",  false},
    {"\x1b$@",  true},
    {"\x1b$B",  true},
    {"\x1b$(B", true},
}};
// clang-format on

const designation* designation_at(std::string_view text, size_t pos) {
    for (const auto& d : k_designations) {
        if (text.compare(pos, d.bytes.size(), d.bytes) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// A word that is full just before the designation back to single-byte text takes it
// rather than leaving it to a word of its own.
bool ends_two_byte_text(std::string_view text, size_t pos) {
    const designation* d = designation_at(text, pos);
    return d != nullptr && !d->two_byte;
}

bool is_special(int c) {
    return c > 0 && mime_specials.find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr int k_no_previous = -1;

}  // namespace

int mime_decode_words(std::string_view text, std::string& out) {
    int result = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '=') {
            const size_t next = decode_word_at(text, i, out);
            if (next != std::string_view::npos) {
                result = 1;
                i = next;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return result;
}

int mime_unfold_header(std::string_view header, std::string& out) {
    out.clear();
    int result = 0;
    size_t line_start = 0;
    bool first = true;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view segment = header.substr(pos, end - pos);
        pos = end;
        if (pos < header.size()) {
            ++pos;
            while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) {
                ++pos;
            }
        }
        // The CR of a CR LF fold would land inside the joined line; the last one still
        // ends it.
        if (pos < header.size() && !segment.empty() && segment.back() == '\r') {
            segment.remove_suffix(1);
        }
        if (segment.empty()) {
            continue;
        }
        const size_t segment_start = out.size();
        result |= mime_decode_words(segment, out);
        if (!first &&
            jis_display_length(std::string_view(out).substr(line_start)) > k_mime_unfold_columns) {
            out.resize(segment_start);
            out.push_back('\n');
            line_start = out.size();
            mime_decode_words(segment, out);
        }
        first = false;
    }
    if (result == 0) {
        out.assign(header);
        return 0;
    }
    out.push_back('\n');
    return 1;
}

int mime_encode_words(std::string_view line, std::string& out) {
    out.clear();
    int column = 0;
    int previous = k_no_previous;
    int result = 0;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ' ' || c == '\t') {
            if (column > k_mime_fold_column) {
                out.append("\n\t");
                column = 8;
            }
            out.push_back(static_cast<char>(c));
            ++column;
            previous = k_no_previous;
            ++i;
            continue;
        }
        if (c == '\n') {
            out.push_back('\n');
            column = 0;
            previous = '\n';
            ++i;
            continue;
        }
        if (c != k_esc && c < 0x80) {
            // Printable ASCII, and control characters, which no word could carry.
            out.push_back(static_cast<char>(c));
            ++column;
            previous = c;
            ++i;
            continue;
        }
        result = 1;
        bool two_byte = false;
        std::string_view shift_in;
        for (;;) {
            if (column > k_mime_word_start_column) {
                out.append("\n\t");
                column = 8;
                previous = k_no_previous;
            }
            if (previous != k_no_previous && !is_special(previous)) {
                out.push_back(' ');
                ++column;
            }
            previous = k_no_previous;
            out.append("=?ISO-2022-JP?B?");
            column += 16;
            std::string payload;
            if (two_byte) {
                payload.append(shift_in);
            }
            // A word always takes some text, so that a run starting near the limit cannot
            // produce empty words.
            const size_t initial = payload.size();
            while (i < n) {
                if (payload.size() > initial &&
                    static_cast<int>(payload.size() * 4 / 3) + column > k_mime_word_end_column &&
                    !ends_two_byte_text(line, i)) {
                    break;
                }
                while (i < n && line[i] == k_esc) {
                    const designation* d = designation_at(line, i);
                    if (d == nullptr) {
                        return -1;
                    }
                    payload.append(d->bytes);
                    two_byte = d->two_byte;
                    if (two_byte) {
                        shift_in = d->bytes;
                    }
                    i += d->bytes.size();
                }
                if (two_byte) {
                    const size_t take = std::min<size_t>(2, n - i);
                    payload.append(line.substr(i, take));
                    i += take;
                    continue;
                }
                if (i < n && static_cast<unsigned char>(line[i]) >= 0x80) {
                    return -1;
                }
                break;
            }
            if (two_byte) {
                payload.append("\x1b(B");
            }
            std::string encoded;
            mime_b64_encode(payload, encoded);
            out.append(encoded);
            out.append("?=");
            column += static_cast<int>(encoded.size()) + 2;
            if (two_byte && i < n) {
                continue;
            }
            if (i < n && line[i] != ' ' && line[i] != '\t' && !is_special(line[i])) {
                out.push_back(' ');
                ++column;
            }
            break;
        }
    }
    return result;
}

int mime_encode_words_utf8(std::string_view line, std::string& out) {
    constexpr std::string_view k_open = "=?UTF-8?B?";
    out.clear();
    int column = 0;
    int result = 0;
    const size_t n = line.size();
    auto non_ascii = [&](size_t at) { return at < n && static_cast<unsigned char>(line[at]) >= 0x80; };
    // A run goes on over blanks that are followed by more non-ASCII text, so that the
    // blanks stay inside the words (whitespace between two words is not text).
    auto run_goes_on = [&](size_t at) {
        if (non_ascii(at))
            return true;
        size_t j = at;
        while (j < n && (line[j] == ' ' || line[j] == '\t'))
            ++j;
        return j > at && non_ascii(j);
    };
    size_t i = 0;
    while (i < n) {
        const char c = line[i];
        if (!non_ascii(i)) {
            if ((c == ' ' || c == '\t') && column > k_mime_fold_column) {
                out.append("\n\t");
                column = 8;
            }
            out.push_back(c);
            column = c == '\n' ? 0 : column + 1;
            ++i;
            continue;
        }
        result = 1;
        bool first = true;
        while (i < n && run_goes_on(i)) {
            if (column > k_mime_word_start_column) {
                out.append("\n\t");
                column = 8;
            } else if (first && !out.empty() && out.back() != ' ' && out.back() != '\t' &&
                       out.back() != '\n' && !is_special(out.back())) {
                out.push_back(' ');
                ++column;
            } else if (!first) {
                out.push_back(' ');
                ++column;
            }
            first = false;
            out.append(k_open);
            column += static_cast<int>(k_open.size());
            std::string payload;
            while (i < n && run_goes_on(i)) {
                size_t length = 1;
                const unsigned char lead = static_cast<unsigned char>(line[i]);
                if (lead >= 0xf0) {
                    length = 4;
                } else if (lead >= 0xe0) {
                    length = 3;
                } else if (lead >= 0xc0) {
                    length = 2;
                }
                length = std::min(length, n - i);
                if (!payload.empty() &&
                    static_cast<int>((payload.size() + length) * 4 / 3) + column >
                        k_mime_word_end_column) {
                    break;
                }
                payload.append(line.substr(i, length));
                i += length;
            }
            std::string encoded;
            mime_b64_encode(payload, encoded);
            out.append(encoded);
            out.append("?=");
            column += static_cast<int>(encoded.size()) + 2;
        }
        if (i < n && line[i] != ' ' && line[i] != '\t' && !is_special(line[i])) {
            out.push_back(' ');
            ++column;
        }
    }
    return result;
}

kanji_code mime_read_convert(std::string& dst, std::string_view src, kanji_code assumed) {
    std::string decoded;
    const int words = mime_decode_words(src, decoded);
    kanji_to_euc(dst, decoded, assumed);
    return static_cast<kanji_code>(words);
}

kanji_code mime_send_convert(std::string& dst, std::string_view src, kanji_code assumed) {
    std::string jis;
    kanji_to_jis(jis, src, assumed);
    const int words = mime_encode_words(jis, dst);
    return words < 0 ? k_mime_unencodable : static_cast<kanji_code>(words);
}

}  // namespace qavel
