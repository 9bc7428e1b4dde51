// One screen row of the pager: how a piece of a file line is cut to the screen width.
#include "pager/pager_row.h"

#include <algorithm>

#include "kanji/kanji.h"

namespace qavel {

namespace {

constexpr char k_esc = 0x1b;
constexpr std::string_view k_designate_0208 = "\x1b$B";
constexpr std::string_view k_designate_0212 = "\x1b$(D";
constexpr std::string_view k_designate_ascii = "\x1b(B";
constexpr std::string_view k_geta_jis = "\x22\x2e";
constexpr int k_tab_stop = 8;

bool at(std::string_view text, size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
}

// Length of a shift sequence to single-byte mode at i, or 0.
size_t single_shift_at(std::string_view text, size_t i) {
    return at(text, i, "\x1b(J") || at(text, i, "\x1b(B") ? 3 : 0;
}

bool euc_x0212_at(std::string_view text, size_t i) {
    auto euc_byte = [&](size_t k) {
        return k < text.size() && static_cast<unsigned char>(text[k]) >= 0xa1 &&
               static_cast<unsigned char>(text[k]) <= 0xfe;
    };
    return euc_byte(i + 1) && euc_byte(i + 2);
}

}  // namespace

void pager_display_row(std::string& out, std::string_view row, int width, kanji_code assumed) {
    std::string euc;
    kanji_to_euc(euc, row, assumed);
    // The cut made everything visible and counted it; what the conversion shows wider than
    // that (a stray ESC in 8-bit text, the hex form of a byte of no code) must still not
    // run past the screen edge.
    std::string cut;
    euc_copy_visible_columns(cut, euc, width);
    kanji_display_text(out, cut);
}

size_t pager_cut_row(std::string& out, std::string_view text, int width, int& jis_state) {
    out.clear();
    const int start_state = jis_state;
    if (jis_state == k_jis_0208) {
        out += k_designate_0208;
    } else if (jis_state == k_jis_0212) {
        out += k_designate_0212;
    }
    bool designated = false;
    int cells = 0;
    size_t i = 0;
    while (cells < width && i < text.size()) {
        const int left = width - cells;
        const auto c = static_cast<unsigned char>(text[i]);
        if (jis_state == k_jis_single && c >= 0x20 && c < 0x7f) {
            // Printable ASCII, a cell a byte: the run goes out in one piece.
            const size_t most = std::min(text.size() - i, static_cast<size_t>(left));
            size_t run = 1;
            while (run < most && static_cast<unsigned char>(text[i + run]) >= 0x20 &&
                   static_cast<unsigned char>(text[i + run]) < 0x7f) {
                ++run;
            }
            out.append(text.substr(i, run));
            cells += static_cast<int>(run);
            i += run;
            continue;
        }
        if (c == k_esc) {
            size_t two_byte = 0;
            int state = 0;
            std::string_view designation;
            if (at(text, i, "\x1b$@") || at(text, i, "\x1b$B")) {
                two_byte = 3;
                state = k_jis_0208;
                designation = k_designate_0208;
            } else if (at(text, i, "\x1b$(B")) {
                two_byte = 4;
                state = k_jis_0208;
                designation = k_designate_0208;
            } else if (at(text, i, "\x1b$(D")) {
                two_byte = 4;
                state = k_jis_0212;
                designation = k_designate_0212;
            }
            if (two_byte > 0) {
                // A designation at the very edge would leave the row ending in two-byte
                // mode with nothing to show for it.
                if (left < 2) break;
                jis_state = state;
                designated = true;
                out += designation;
                i += two_byte;
                continue;
            }
            if (size_t n = single_shift_at(text, i); n > 0) {
                if (start_state == k_jis_single && !designated) {
                    // The row began inside a two-byte run (a backward move landed there):
                    // designate at its start so the run is shown as two-byte text.
                    if (!out.empty()) {
                        out.insert(0, k_designate_0208);
                        out += k_designate_ascii;
                    }
                } else {
                    out += k_designate_ascii;
                }
                jis_state = k_jis_single;
                i += n;
                continue;
            }
        }
        if (c & 0x80) {
            if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x20) {
                if (left < 2) break;
                // An EUC JIS X 0212 character is three bytes in two cells.
                const size_t n = c == 0x8f && euc_x0212_at(text, i) ? 3 : 2;
                out += text.substr(i, n);
                cells += 2;
                i += n;
            } else {
                out += ' ';
                ++cells;
                ++i;
            }
            continue;
        }
        if (c == '\t') {
            int stop = (cells / k_tab_stop + 1) * k_tab_stop;
            if (stop > width) stop = width;
            out.append(static_cast<size_t>(stop - cells), ' ');
            cells = stop;
            ++i;
            continue;
        }
        if (c == '\r' && i + 1 == text.size()) {
            // The CR of a CR LF line end; any other CR is shown, so that the text after it
            // cannot be drawn over the text before it.
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            if (left < 2) break;
            out += '^';
            out += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
            cells += 2;
            ++i;
            continue;
        }
        if (jis_state != k_jis_single) {
            if (c == ' ') {
                // A blank stands alone in two-byte text too, as the converters take it.
                out += ' ';
                ++cells;
                ++i;
                continue;
            }
            if (left < 2) break;
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (next > 0x20 && next < 0x7f) {
                out += text.substr(i, 2);
                i += 2;
            } else {
                // Half a character: taking the byte after it as its partner would swallow the
                // ESC that ends the run, leaving the rest of the text in two-byte mode.
                out += k_geta_jis;
                ++i;
            }
            cells += 2;
            continue;
        }
        out += static_cast<char>(c);
        ++cells;
        ++i;
    }
    if (jis_state != k_jis_single) {
        if (size_t n = single_shift_at(text, i); n > 0) {
            jis_state = k_jis_single;
            i += n;
        }
        out += k_designate_ascii;
    }
    return i;
}

}  // namespace qavel
