// MIME transfer codings: base64, Q, quoted-printable and long-line breaking.
#include "mime/mime_transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "screen/message.h"

namespace qavel {

namespace {

constexpr std::string_view k_b64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every byte: its value for a letter of the alphabet, else k_b64_not_letter set.
constexpr uint8_t k_b64_not_letter = 0x80;
constexpr std::array<uint8_t, 256> make_b64_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) {
        v = k_b64_not_letter;
    }
    for (size_t i = 0; i < k_b64_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(k_b64_alphabet[i])] = static_cast<uint8_t>(i);
    }
    return table;
}
constexpr std::array<uint8_t, 256> k_b64_table = make_b64_table();

void warn(const char* text) { print_warning("%s", text); }

unsigned b64_value(unsigned char c) {
    const uint8_t v = k_b64_table[c];
    return (v & k_b64_not_letter) != 0 ? 0 : v;
}

bool is_b64_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The "=" sequence at text[i] of a Q or quoted-printable text. Returns the position to go on
// from, or npos when the text ends inside the sequence.
size_t decode_equals(std::string_view text, size_t i, std::string& out, const char* warning) {
    const size_t n = text.size();
    if (i + 1 >= n) {
        warn(warning);
        return std::string_view::npos;
    }
    const int high = hex_value(text[i + 1]);
    if (high >= 0 && i + 2 < n) {
        const int low = hex_value(text[i + 2]);
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            return i + 3;
        }
    }
    warn(warning);
    if (!is_digit(text[i + 1])) {
        return i + 2;
    }
    if (i + 2 >= n) {
        return std::string_view::npos;
    }
    return i + 3;
}

}  // namespace

void mime_b64_decode(std::string_view text, std::string& out) {
    const size_t n = text.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    // Written straight into room made beforehand: four characters never give more than three
    // bytes. The room not used is given back at the end.
    const size_t base = out.size();
    out.resize(base + n / 4 * 3 + 3);
    char* o = out.data() + base;
    size_t i = 0;
    while (i < n) {
        // Groups of four letters of the alphabet, the bulk of every body.
        while (i + 4 <= n) {
            const uint8_t a = k_b64_table[p[i]];
            const uint8_t b = k_b64_table[p[i + 1]];
            const uint8_t c = k_b64_table[p[i + 2]];
            const uint8_t d = k_b64_table[p[i + 3]];
            if ((a | b | c | d) & k_b64_not_letter) {
                break;
            }
            const unsigned v = unsigned{a} << 18 | unsigned{b} << 12 | unsigned{c} << 6 | d;
            o[0] = static_cast<char>(v >> 16 & 0xFF);
            o[1] = static_cast<char>(v >> 8 & 0xFF);
            o[2] = static_cast<char>(v & 0xFF);
            o += 3;
            i += 4;
        }
        if (i >= n) {
            break;
        }
        if (is_b64_space(text[i])) {
            ++i;
            continue;
        }
        std::array<unsigned char, 4> group{};
        group[0] = p[i++];
        int have = 1;
        while (have < 4 && i < n) {
            if (!is_b64_space(text[i])) {
                group[have++] = p[i];
            }
            ++i;
        }
        if (have < 4) {
            warn("Unexpected EOL in MIME-B64.");
            break;
        }
        // After the padding the rest of the text is not looked at.
        if (group[0] == '=' || group[1] == '=') {
            break;
        }
        const unsigned v0 = b64_value(group[0]);
        const unsigned v1 = b64_value(group[1]);
        *o++ = static_cast<char>((v0 << 2 | v1 >> 4) & 0xFF);
        if (group[2] == '=') {
            break;
        }
        const unsigned v2 = b64_value(group[2]);
        *o++ = static_cast<char>((v1 << 4 | v2 >> 2) & 0xFF);
        if (group[3] == '=') {
            break;
        }
        *o++ = static_cast<char>((v2 << 6 | b64_value(group[3])) & 0xFF);
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

void mime_b64_encode(std::string_view bytes, std::string& out) {
    size_t i = 0;
    const size_t n = bytes.size();
    auto byte = [&](size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= n; i += 3) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(k_b64_alphabet[v >> 18 & 63]);
        out.push_back(k_b64_alphabet[v >> 12 & 63]);
        out.push_back(k_b64_alphabet[v >> 6 & 63]);
        out.push_back(k_b64_alphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = byte(i) << 16;
        out.push_back(k_b64_alphabet[v >> 18 & 63]);
        out.push_back(k_b64_alphabet[v >> 12 & 63]);
        out.append("==");
    } else if (n - i == 2) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8;
        out.push_back(k_b64_alphabet[v >> 18 & 63]);
        out.push_back(k_b64_alphabet[v >> 12 & 63]);
        out.push_back(k_b64_alphabet[v >> 6 & 63]);
        out.push_back('=');
    }
}

void mime_q_decode(std::string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
            ++i;
        } else if (c == '=') {
            i = decode_equals(text, i, out, "Ignoring unrecognized code in MIME-Q.");
            if (i == std::string_view::npos) {
                return;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
}

void mime_qp_decode(std::string_view line, std::string& out) {
    const size_t n = line.size();
    const char* text = line.data();
    // Written straight into room made beforehand: the decoded text is never longer.
    out.resize(out.size() + n);
    char* o = out.data() + out.size() - n;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '=') {
            *o++ = c;
            ++i;
            continue;
        }
        if (i + 2 < n) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                *o++ = static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        // A soft line break: "=" at the end of the line, after it maybe the blanks that
        // transport added (RFC 2045, 6.7) and the CR of a CRLF store.
        size_t end = i + 1;
        while (end < n && (text[end] == ' ' || text[end] == '\t')) {
            ++end;
        }
        if (end < n && text[end] == '\r') {
            ++end;
        }
        if (end < n && text[end] == '\n') {
            i = end + 1;
            continue;
        }
        out.resize(static_cast<size_t>(o - out.data()));
        i = decode_equals(line, i, out, "Ignoring unrecognized code in MIME-QP.");
        const size_t written = out.size();
        if (i == std::string_view::npos) {
            return;
        }
        out.resize(written + (n - i));
        o = out.data() + written;
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

namespace {

// One step of the walk over a line: a character, or a designation escape of JIS text.
struct unit {
    size_t size = 1;
    int shift = 0;  // +1 an escape into two-byte text, -1 one out of it, 0 a character
};

constexpr char k_escape = '\x1b';

bool is_jis_byte(char c) { return c >= 0x21 && c <= 0x7E; }

// The escape at p (n bytes left in the line).
unit escape_unit(const char* p, size_t n) {
    if (n >= 4 && p[1] == '$' && (p[2] == '(' || p[2] == ')')) {
        return {4, 1};
    }
    if (n >= 3 && p[1] == '$' && p[2] != '(' && p[2] != ')') {
        return {3, 1};
    }
    if (n >= 3 && (p[1] == '(' || p[1] == ')')) {
        return {3, -1};
    }
    return {};
}

// EUC text, and JIS text with its escapes (JIS output is 7-bit, so the same walk serves).
struct euc_units {
    static constexpr bool escapes = true;
    unit operator()(const char* p, size_t n, bool two) const {
        const unsigned char c = static_cast<unsigned char>(p[0]);
        if (c == static_cast<unsigned char>(k_escape)) {
            return escape_unit(p, n);
        }
        if (two && is_jis_byte(p[0])) {
            return {n >= 2 && is_jis_byte(p[1]) ? size_t{2} : size_t{1}, 0};
        }
        if (c < 0x80) {
            return {};
        }
        return {std::min(n, c == 0x8F ? size_t{3} : size_t{2}), 0};
    }
};

struct sjis_units {
    static constexpr bool escapes = false;
    unit operator()(const char* p, size_t n, bool) const {
        const unsigned char c = static_cast<unsigned char>(p[0]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        return {lead && n >= 2 ? size_t{2} : size_t{1}, 0};
    }
};

// Only the continuation bytes that are there belong to a character, so that broken text
// can neither hide a newline nor be cut inside a character that is whole.
struct utf8_units {
    static constexpr bool escapes = false;
    unit operator()(const char* p, size_t n, bool) const {
        const unsigned char c = static_cast<unsigned char>(p[0]);
        const size_t want = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC0 ? 2 : 1));
        size_t w = 1;
        while (w < want && w < n && (static_cast<unsigned char>(p[w]) & 0xC0) == 0x80) {
            ++w;
        }
        return {w, 0};
    }
};

// The JIS state through a line that is copied as it is.
struct shift_state {
    bool two = false;
    std::string_view reopen;  // the escape that opened the two-byte text

    void pass(const char* p, size_t n) {
        const char* end = p + n;
        while (const void* found = std::memchr(p, k_escape, static_cast<size_t>(end - p))) {
            p = static_cast<const char*>(found);
            const unit u = escape_unit(p, static_cast<size_t>(end - p));
            take(p, u);
            p += u.size;
        }
    }
    void take(const char* p, unit u) {
        if (u.shift > 0) {
            two = true;
            reopen = std::string_view(p, u.size);
        } else if (u.shift < 0) {
            two = false;
        }
    }
};

// Whether the line is broken before the unit. Single-byte text breaks before the first
// character that starts beyond k_break_line_bytes; two-byte text and its escapes stop
// short of that by the escape that must close the line, and an escape back to single-byte
// text always stays on the line it closes.
bool break_due(unit u, size_t counted, bool two) {
    if (u.shift < 0 && two) {
        return false;
    }
    if (u.shift > 0 || two) {
        return counted + u.size > k_break_line_bytes;
    }
    return counted > k_break_line_bytes;
}

// Breaks every line that is longer than `fits` bytes (the first one counted from `column`)
// before the first character that starts beyond k_break_line_bytes. Most lines are short:
// the text is copied only when one of them is not.
template <typename Units>
void break_lines(std::string& text, size_t column, size_t fits, Units units) {
    const char* p = text.data();
    const size_t n = text.size();
    const bool escapes = Units::escapes && std::memchr(p, k_escape, n) != nullptr;
    shift_state state;
    std::string out;
    bool copying = false;
    size_t start = 0;
    while (start < n) {
        const void* newline = std::memchr(p + start, '\n', n - start);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - p) : n;
        const size_t next = newline ? end + 1 : n;
        size_t counted = start == 0 ? column : 0;
        if (counted + (end - start) <= fits) {
            if (escapes) {
                state.pass(p + start, end - start);
            }
            if (copying) {
                out.append(p + start, next - start);
            }
            start = next;
            continue;
        }
        if (!copying) {
            out.reserve(n + n / 64 + 16);
            out.append(p, start);
            copying = true;
        }
        for (size_t i = start; i < end;) {
            const unit u = units(p + i, end - i, state.two);
            if (break_due(u, counted, state.two)) {
                if (state.two) {
                    out.append(kanji_out);
                }
                out.push_back('\n');
                counted = 0;
                // An escape that opens two-byte text again makes its own start.
                if (state.two && u.shift == 0) {
                    out.append(state.reopen);
                    counted = state.reopen.size();
                }
                state.two = state.two && u.shift == 0;
            }
            out.append(p + i, u.size);
            state.take(p + i, u);
            counted += u.size;
            i += u.size;
        }
        if (newline) {
            out.push_back('\n');
        }
        start = next;
    }
    if (copying) {
        text.swap(out);
    }
}

// A line with a character starting beyond k_break_line_bytes is broken; shorter ones never.
constexpr size_t k_unbroken_bytes = k_break_line_bytes + 1;

constexpr size_t k_qp_line_max = 76;
// Kept free on an encoded line that a soft break may follow: the escape back to ASCII and
// the "=" of the break.
constexpr size_t k_qp_break_room = 6;

bool qp_literal(unsigned char c) {
    return (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
}

// The bytes of one unit in quoted-printable; blanks literal unless `blank_encoded`.
void qp_put(std::string& out, std::string_view bytes, bool blank_encoded) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (qp_literal(b) && !(blank_encoded && (b == ' ' || b == '\t'))) {
            out.push_back(c);
        } else {
            out.push_back('=');
            out.push_back(k_hex[b >> 4]);
            out.push_back(k_hex[b & 15]);
        }
    }
}

size_t qp_width(std::string_view bytes, bool blank_encoded) {
    size_t width = 0;
    for (char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        width += qp_literal(b) && !(blank_encoded && (b == ' ' || b == '\t')) ? 1 : 3;
    }
    return width;
}

}  // namespace

void mime_qp_encode_line(std::string_view line, bool jis, std::string& out) {
    const bool hard = !line.empty() && line.back() == '\n';
    if (hard) {
        line.remove_suffix(1);
    }
    const char* p = line.data();
    const size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // What is left of the line in encoded characters: while it fits on the encoded line,
    // no room is kept for a soft break.
    auto from_at = [&](size_t i) { return line.substr(i, 5) == "From "; };
    size_t rest =
        qp_width(line, false) + (n > 0 && blank(line.back()) ? 2 : 0) + (from_at(0) ? 2 : 0);
    // The JIS state is followed, and lines closed and opened again, in 7-bit text only.
    bool shifts = jis && std::none_of(line.begin(), line.end(), [](char c) {
                      return static_cast<unsigned char>(c) >= 0x80;
                  });
    shift_state state;
    size_t column = 0;
    size_t opened_at = std::string::npos;  // where a designation just written begins in out
    for (size_t i = 0; i < n;) {
        unit u = shifts ? euc_units{}(p + i, n - i, state.two) : utf8_units{}(p + i, n - i, false);
        const std::string_view bytes = line.substr(i, u.size);
        // Only the escapes of ISO-2022-JP are known; after any other one, or in two-byte
        // text that is broken (a lone byte, a control or 8-bit byte), what the rest of the
        // line means is not known, and nothing is added to it.
        const bool known = bytes == "\x1b$B" || bytes == "\x1b$@" || bytes == "\x1b$(D" ||
                           bytes == "\x1b(B" || bytes == "\x1b(J";
        const bool pair = u.size == 2 && is_jis_byte(bytes[0]) && is_jis_byte(bytes[1]);
        if ((bytes[0] == k_escape && !known) || (state.two && u.shift == 0 && !pair)) {
            shifts = false;
        }
        if (!shifts) {
            state.two = false;
            u.shift = 0;
        }
        // Blanks that end the line would be taken for transport padding.
        size_t width = qp_width(bytes, i + u.size == n);
        // An escape back to ASCII ends two-byte text where it stands, in the room kept.
        const size_t limit = column + rest <= k_qp_line_max ? k_qp_line_max
                             : u.shift < 0 && state.two     ? k_qp_line_max - 1
                                                            : k_qp_line_max - k_qp_break_room;
        if (column > 0 && column + width > limit && opened_at != std::string::npos) {
            // A designation with nothing after it yet moves to the next line.
            const std::string moved = out.substr(opened_at);
            out.resize(opened_at);
            out.append("=\n");
            out.append(moved);
            column = moved.size();
        } else if (column > 0 && column + width > limit) {
            if (state.two) {
                qp_put(out, kanji_out, false);
            }
            out.append("=\n");
            column = 0;
            if (state.two && u.shift == 0) {
                qp_put(out, state.reopen, false);
                column = qp_width(state.reopen, false);
            }
        }
        if (column == 0 && !state.two && from_at(i)) {
            opened_at = std::string::npos;
            out.append("=46");
            width += 2;
            if (i > 0) {
                rest += 2;  // the start of the line was counted from the first
            }
        } else {
            opened_at = u.shift > 0 ? out.size() : std::string::npos;
            qp_put(out, bytes, i + u.size == n);
        }
        state.take(p + i, u);
        column += width;
        rest -= width;
        i += u.size;
    }
    if (hard) {
        out.push_back('\n');
    }
}

void break_long_line(std::string& text) { break_lines(text, 0, k_unbroken_bytes, euc_units{}); }

void break_long_utf8_line(std::string& text) {
    break_lines(text, 0, k_unbroken_bytes, utf8_units{});
}

void break_converted_lines(std::string& text, kanji_code code, size_t column) {
    const size_t fits = k_shown_line_max - 1;
    switch (code) {
        case kanji_code::sjis:
            break_lines(text, column, fits, sjis_units{});
            break;
        case kanji_code::utf8:
            break_lines(text, column, fits, utf8_units{});
            break;
        default:
            break_lines(text, column, fits, euc_units{});
            break;
    }
}

}  // namespace qavel
