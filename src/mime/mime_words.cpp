// MIME header words: encoded-word decoding, unfolding for display, and encoding.
#include "mime/mime_words.h"

#include "kanji/kanji_charset.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "mime/mime_transfer.h"
#include "mime/mime_text.h"

namespace qavel {

namespace {

using mime_text::lower;

constexpr char k_esc = 0x1B;

// An encoded word at text[pos]: where it ends (after its "?="), its charset and its bytes.
struct encoded_word {
    size_t end = 0;
    kanji_charset charset = kanji_charset::unknown;
    std::string bytes;
};

// Reads the encoded word at text[pos] ("=?" charset "?" B or Q "?" text "?="). False when the
// text there is no word, or one of a charset Qavel does not read (it stays as it stands).
bool word_at(std::string_view text, size_t pos, encoded_word& word) {
    if (text.compare(pos, 2, "=?") != 0) {
        return false;
    }
    const size_t name = pos + 2;
    const size_t mark = text.find('?', name);
    if (mark == std::string_view::npos || mark == name || text.size() - mark < 3 ||
        text[mark + 2] != '?') {
        return false;
    }
    word.charset = kanji_charset_of(text.substr(name, mark - name));
    if (word.charset == kanji_charset::unknown) {
        return false;
    }
    const char letter = lower(text[mark + 1]);
    if (letter != 'b' && letter != 'q') {
        return false;
    }
    const size_t start = mark + 3;
    const size_t close = text.find("?=", start);
    if (close == std::string_view::npos) {
        return false;
    }
    word.bytes.clear();
    if (letter == 'b') {
        mime_b64_decode(text.substr(start, close - start), word.bytes);
    } else {
        mime_q_decode(text.substr(start, close - start), word.bytes);
    }
    word.end = close + 2;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool only_blanks(std::string_view text) {
    for (char c : text) {
        if (!is_blank(c)) {
            return false;
        }
    }
    return true;
}

// Whether a text opens with an encoded word (after blanks) and ends with one.
struct word_edges {
    bool starts = false;
    bool ends = false;
};

// mime_decode_words, telling besides where the text has words at its edges.
int decode_words(std::string_view text, std::string& out, kanji_code assumed, word_edges& edges) {
    int result = 0;
    edges = word_edges{};
    encoded_word word;
    std::string converted;
    size_t run = 0;  // the start of the text not yet written
    bool after_word = false;
    auto flush = [&](size_t end) {
        if (end > run) {
            kanji_to_euc(converted, text.substr(run, end - run), assumed);
            out.append(converted);
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '=' && word_at(text, i, word)) {
            // White space between two adjacent encoded words is no text (RFC 2047, 6.2).
            if (!(after_word && only_blanks(text.substr(run, i - run)))) {
                flush(i);
            }
            if (result == 0 && only_blanks(text.substr(0, i))) {
                edges.starts = true;
            }
            charset_to_euc(converted, word.bytes, word.charset, assumed);
            out.append(converted);
            result = 1;
            after_word = true;
            i = word.end;
            run = i;
            continue;
        }
        ++i;
    }
    edges.ends = after_word && run == text.size();
    flush(text.size());
    return result;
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

int mime_decode_words(std::string_view text, std::string& out, kanji_code assumed) {
    word_edges edges;
    return decode_words(text, out, assumed, edges);
}

int mime_unfold_header(std::string_view header, std::string& out, kanji_code assumed) {
    out.clear();
    int result = 0;
    size_t line_start = 0;
    bool first = true;
    bool after_word = false;  // the segment before ended with an encoded word
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view segment = header.substr(pos, end - pos);
        pos = end == header.size() ? end : end + 1;
        // The CR of a CR LF fold would land inside the joined line; the last one still
        // ends it.
        if (pos < header.size() && !segment.empty() && segment.back() == '\r') {
            segment.remove_suffix(1);
        }
        size_t blanks = 0;
        while (blanks < segment.size() && is_blank(segment[blanks])) {
            ++blanks;
        }
        if (blanks == segment.size()) {
            continue;
        }
        const std::string_view text = segment.substr(blanks);
        const size_t segment_start = out.size();
        word_edges edges;
        result |= decode_words(text, out, assumed, edges);
        // A fold between two encoded words is no text (RFC 2047, 6.2); any other fold is a
        // blank, as unfolding leaves it.
        if (!first && !(after_word && edges.starts)) {
            out.insert(segment_start, 1, ' ');
        }
        if (!first &&
            jis_display_length(std::string_view(out).substr(line_start)) > k_mime_unfold_columns) {
            out.resize(segment_start);
            out.push_back('\n');
            line_start = out.size();
            decode_words(text, out, assumed, edges);
        }
        after_word = edges.ends;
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
                // Readers drop the white space between two encoded words: blanks that part
                // two runs go inside the word (at its end, when the next run no longer fits).
                const size_t after_blanks = line.find_first_not_of(" \t", i);
                if (after_blanks != i && after_blanks < n &&
                    (line[after_blanks] == k_esc ||
                     static_cast<unsigned char>(line[after_blanks]) >= 0x80) &&
                    static_cast<int>((payload.size() + after_blanks - i) * 4 / 3) + column <=
                        k_mime_word_end_column + 8) {
                    payload.append(line.substr(i, after_blanks - i));
                    i = after_blanks;
                    continue;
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
    dst.clear();
    return static_cast<kanji_code>(mime_decode_words(src, dst, assumed));
}

kanji_code mime_send_convert(std::string& dst, std::string_view src, kanji_code assumed) {
    std::string jis;
    kanji_to_jis(jis, src, assumed);
    const int words = mime_encode_words(jis, dst);
    return words < 0 ? k_mime_unencodable : static_cast<kanji_code>(words);
}

}  // namespace qavel
