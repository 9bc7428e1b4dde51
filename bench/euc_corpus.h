// Japanese prose-like EUC text for the kanji benchmarks.
#pragma once

#include <random>
#include <string>

namespace qavel_bench {

// Builds random lines of EUC-JP text from a caller's generator, so that the same seed gives the
// same text again within one standard library. A two-byte character is a row and a cell of JIS X
// 0208, both raised by 0xA0: row 4, cell 2 becomes the bytes A4 A2.
inline void add_euc_char(std::string& line, int row, int cell) {
    line += static_cast<char>(0xA0 + row);
    line += static_cast<char>(0xA0 + cell);
}

// Kanji words, hiragana, katakana words, ASCII words and punctuation, the line close to
// `size` bytes (without its line feed).
inline std::string make_euc_line(std::mt19937& rng, size_t size = 70) {
    std::string line;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> len(1, 4);
    std::uniform_int_distribution<int> kanji_row(16, 47);
    std::uniform_int_distribution<int> cell(1, 94);
    std::uniform_int_distribution<int> kana(1, 83);
    std::uniform_int_distribution<int> letter('a', 'z');
    // The size is tested between words, so a line may overshoot: from 69 bytes, five kana still
    // add ten and make 79.
    while (line.size() < size) {
        int k = kind(rng);
        int n = len(rng);
        if (k < 3) {
            for (int i = 0; i < n; ++i) {
                int row = kanji_row(rng);
                // Row 47 has characters in its first 51 cells, so the draw is folded into 1 to 51:
                // 94 gives 44.
                add_euc_char(line, row, row == 47 ? 1 + cell(rng) % 51 : cell(rng));
            }
        } else if (k < 7) {
            for (int i = 0; i < n + 1; ++i) {
                add_euc_char(line, 4, kana(rng));
            }
        } else if (k < 8) {
            for (int i = 0; i < n + 1; ++i) {
                add_euc_char(line, 5, kana(rng));
            }
        } else if (k < 9) {
            line += ' ';
            for (int i = 0; i < n + 2; ++i) {
                line += static_cast<char>(letter(rng));
            }
            line += ' ';
        } else {
            add_euc_char(line, 1, n % 2 ? 2 : 3);  // 、 or 。
        }
    }
    return line;
}

}  // namespace qavel_bench
