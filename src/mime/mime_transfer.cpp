// MIME transfer codings: base64, Q, quoted-printable and long-line breaking.
#include "mime/mime_transfer.h"

#include <array>
#include <cstdint>

#include "screen/message.h"

namespace qavel {

namespace {

constexpr std::string_view k_b64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t k_b64_invalid = 0xFF;

// Only the 128 ASCII values have entries; 8-bit bytes are looked at before indexing.
constexpr std::array<uint8_t, 128> make_b64_table() {
    std::array<uint8_t, 128> table{};
    for (auto& v : table) {
        v = k_b64_invalid;
    }
    for (size_t i = 0; i < k_b64_alphabet.size(); ++i) {
        table[static_cast<unsigned char>(k_b64_alphabet[i])] = static_cast<uint8_t>(i);
    }
    return table;
}
constexpr std::array<uint8_t, 128> k_b64_table = make_b64_table();

void warn(const char* text) { print_warning("%s", text); }

unsigned b64_value(unsigned char c) {
    if (c >= 0x80 || k_b64_table[c] == k_b64_invalid) {
        return 0;
    }
    return k_b64_table[c];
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
    bool ended = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (is_b64_space(text[i]) || ended) {
            ++i;
            continue;
        }
        std::array<unsigned char, 4> group{};
        group[0] = static_cast<unsigned char>(text[i++]);
        int have = 1;
        while (have < 4 && i < n) {
            if (!is_b64_space(text[i])) {
                group[have++] = static_cast<unsigned char>(text[i]);
            }
            ++i;
        }
        if (have < 4) {
            warn("Unexpected EOL in MIME-B64.");
            return;
        }
        if (group[0] == '=' || group[1] == '=') {
            ended = true;
            continue;
        }
        const unsigned v0 = b64_value(group[0]);
        const unsigned v1 = b64_value(group[1]);
        out.push_back(static_cast<char>((v0 << 2 | v1 >> 4) & 0xFF));
        if (group[2] == '=') {
            ended = true;
            continue;
        }
        const unsigned v2 = b64_value(group[2]);
        out.push_back(static_cast<char>((v1 << 4 | v2 >> 2) & 0xFF));
        if (group[3] == '=') {
            ended = true;
            continue;
        }
        out.push_back(static_cast<char>((v2 << 6 | b64_value(group[3])) & 0xFF));
    }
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
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        if (c != '=') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Mail that went through a CRLF store ends its soft breaks with "=\r\n".
        if (i + 1 < n && line[i + 1] == '\n') {
            i += 2;
            continue;
        }
        if (i + 2 < n && line[i + 1] == '\r' && line[i + 2] == '\n') {
            i += 3;
            continue;
        }
        i = decode_equals(line, i, out, "Ignoring unrecognized code in MIME-QP.");
        if (i == std::string_view::npos) {
            return;
        }
    }
}

namespace {

// Breaks every line of the text before the first character that starts beyond
// k_break_line_bytes; width gives the byte length of the character at a position.
template <typename Width>
void break_lines(std::string& text, Width width) {
    size_t counted = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n') {
            counted = 0;
            ++i;
            continue;
        }
        if (counted > k_break_line_bytes) {
            text.insert(i, 1, '\n');
            counted = 0;
            ++i;
            continue;
        }
        const size_t w = width(text, i);
        counted += w;
        i += w;
    }
}

}  // namespace

void break_long_line(std::string& text) {
    break_lines(text, [](const std::string& t, size_t i) -> size_t {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        return c < 0x80 ? 1 : (c == 0x8F ? 3 : 2);
    });
}

void break_long_utf8_line(std::string& text) {
    // Only the continuation bytes that are there belong to a character, so that broken text
    // can neither hide a newline nor be cut inside a character that is whole.
    break_lines(text, [](const std::string& t, size_t i) -> size_t {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        const size_t want = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC0 ? 2 : 1));
        size_t w = 1;
        while (w < want && i + w < t.size() &&
               (static_cast<unsigned char>(t[i + w]) & 0xC0) == 0x80) {
            ++w;
        }
        return w;
    });
}

}  // namespace qavel
