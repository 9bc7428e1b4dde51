// Fuzz target: the header-word encoder and decoder held to their promises.
//
// Raw bytes check what holds for any input; well-formed JIS lines built from the input check
// that encoding and decoding again keeps the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kanji/kanji.h"
#include "mime/mime_transfer.h"
#include "mime/mime_words.h"
#include "screen/message.h"

namespace {

using namespace qavel;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void discard(message_kind, std::string_view) {}

constexpr std::string_view k_word_open = "=?ISO-2022-JP?B?";
constexpr std::string_view k_to_two_byte = "\x1b$B";
constexpr std::string_view k_to_ascii = "\x1b(B";

bool has_no_eight_bit_or_escape(std::string_view text) {
    for (char c : text) {
        if (c == '\x1b' || static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string without(std::string_view text, std::string_view drop) {
    std::string out;
    for (char c : text) {
        if (drop.find(c) == std::string_view::npos)
            out.push_back(c);
    }
    return out;
}

std::string without_folds(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\t') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// A header line as kanji_to_jis gives it: ASCII words (no "=" or "?", so that no text can
// pass for a word) and kanji runs between ESC $ B and ESC ( B.
std::string well_formed_line(const uint8_t* data, size_t size) {
    std::string line;
    size_t i = 0;
    while (i < size) {
        const uint8_t kind = data[i++];
        const size_t length = 1 + kind % 24;
        if (kind & 0x80) {
            line += k_to_two_byte;
            for (size_t k = 0; k < length && i < size; ++k, ++i) {
                line.push_back(static_cast<char>(0x30 + data[i] % 0x44));
                line.push_back(static_cast<char>(0x21 + (data[i] >> 1) % 0x5e));
            }
            line += k_to_ascii;
        } else {
            for (size_t k = 0; k < length && i < size; ++k, ++i) {
                char c = static_cast<char>(0x20 + data[i] % 0x5f);
                if (c == '=' || c == '?')
                    c = ' ';
                line.push_back(c);
            }
        }
    }
    return line;
}

// Every word of an encoded line carries a complete run: into two-byte text at its start and
// back to ASCII at its end, so that each one decodes on its own. Blanks that part two runs
// may follow that end inside the word (readers drop the blanks between words).
void check_words_self_contained(std::string_view encoded) {
    for (size_t at = encoded.find(k_word_open); at != std::string_view::npos;
         at = encoded.find(k_word_open, at + 1)) {
        const size_t start = at + k_word_open.size();
        const size_t close = encoded.find("?=", start);
        check(close != std::string_view::npos && close > start);
        std::string payload;
        mime_b64_decode(encoded.substr(start, close - start), payload);
        check(payload.size() >= 2 * k_to_ascii.size());
        check(std::string_view(payload).substr(0, 3) == k_to_two_byte);
        const size_t end = payload.find_last_not_of(" \t") + 1;
        check(end >= 2 * k_to_ascii.size());
        check(std::string_view(payload).substr(end - 3, 3) == k_to_ascii);
    }
}

void fuzz_raw(std::string_view text) {
    std::string encoded;
    const int result = mime_encode_words(text, encoded);
    check(result >= -1 && result <= 1);
    if (result >= 0) {
        // Whatever was accepted leaves as 7-bit text with no escape left outside a word.
        check(has_no_eight_bit_or_escape(encoded));
    }
    if (result == 0 && text.find('\n') == std::string_view::npos) {
        // Copied: only folds were added.
        check(without_folds(encoded) == text);
    }

    std::string decoded;
    if (text.find("=?") == std::string_view::npos) {
        // Without words the text is only converted.
        check(mime_decode_words(text, decoded, kanji_code::sjis) == 0);
        std::string converted;
        kanji_to_euc(converted, text, kanji_code::sjis);
        check(decoded == converted);
    }
    std::string unfolded;
    if (mime_unfold_header(text, unfolded, kanji_code::sjis) == 0)
        check(unfolded == text);
    else
        check(!unfolded.empty() && unfolded.back() == '\n');
}

void fuzz_well_formed(const uint8_t* data, size_t size) {
    const std::string line = well_formed_line(data, size);
    if (line.find('\n') != std::string::npos)
        return;
    std::string encoded;
    const int result = mime_encode_words(line, encoded);
    check(result >= 0);
    check(has_no_eight_bit_or_escape(encoded));
    check_words_self_contained(encoded);
    check((result == 1) == (line.find('\x1b') != std::string::npos));

    // Decoded again, the text is the same apart from the blanks and folds put beside words.
    std::string decoded;
    check(mime_unfold_header(encoded + "\n", decoded, kanji_code::jis) == result);
    std::string before;
    kanji_to_euc(before, line, kanji_code::jis);
    if (result == 0)
        kanji_to_euc(decoded, std::string(decoded), kanji_code::jis);
    check(without(before, " \t\n") == without(decoded, " \t\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    message_set_sink(discard);
    if (size == 0)
        return 0;
    if (data[0] & 1)
        fuzz_well_formed(data + 1, size - 1);
    else
        fuzz_raw(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
