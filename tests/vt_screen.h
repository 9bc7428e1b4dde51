// A screen drawn by terminal output: enough of a VT100/xterm (cursor moves, erasing, scroll
// regions, inserted and deleted lines) to follow what Qavel and slrn write, so that a test or
// a benchmark can read the screen as a user sees it. Bytes of 0x80 and more take a cell each.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qavel_test {

// Interprets terminal output byte by byte and keeps the resulting screen as a grid of characters.
// Bytes enter through feed, and step hands each one to the handler for the current parser state:
// plain text, or one of the kinds of escape sequence. Text goes into the grid at the cursor, and a
// finished control sequence is carried out by csi. Line feeds and inserted or deleted lines end in
// scroll_up or scroll_down, which work inside the scroll region. Attributes are dropped, so only
// characters and the cursor position can be read back.
class vt_screen {
  public:
    vt_screen(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(rows, std::string(columns, ' ')) {
        // The scroll region starts as the whole screen; top_ is already 0.
        bottom_ = rows - 1;
    }

    int rows() const { return rows_; }
    const std::string& row(int r) const { return cells_[r]; }
    // Searches row by row, so text that wrapped onto the next row is not found.
    bool contains(std::string_view text) const {
        return std::any_of(cells_.begin(), cells_.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }
    std::string dump() const {
        std::string all;
        for (const std::string& r : cells_) {
            all += r + "\n";
        }
        return all;
    }

    // The parser state and parameters outlive the call, so a sequence may be split between two
    // feeds at any byte.
    void feed(std::string_view bytes) {
        for (char ch : bytes) {
            step(static_cast<unsigned char>(ch));
        }
    }

  private:
    enum class state { text, escape, csi, osc, charset };

    void step(unsigned char c) {
        switch (state_) {
            case state::text:
                text_byte(c);
                return;
            case state::escape:
                escape_byte(c);
                return;
            case state::csi:
                // A byte from 0x40 to 0x7E ends the sequence and names its action; the bytes
                // before it are collected as parameters.
                if (c >= 0x40 && c <= 0x7E) {
                    state_ = state::text;
                    csi(c);
                } else {
                    params_ += static_cast<char>(c);
                }
                return;
            case state::osc:
                // The string ends at BEL or at the backslash of ESC \, whose ESC is skipped along
                // with the string.
                if (c == 0x07 || c == '\\') {
                    state_ = state::text;
                }
                return;
            case state::charset:
                // The one byte naming the character set is swallowed; otherwise the B of ESC ( B
                // would be drawn as text.
                state_ = state::text;
                return;
        }
    }

    void text_byte(unsigned char c) {
        switch (c) {
            case 0x1B:
                state_ = state::escape;
                return;
            case '\r':
                column_ = 0;
                wrap_ = false;
                return;
            case '\n':
                // Only the row changes; the column returns to 0 with a carriage return.
                line_feed();
                return;
            case '\b':
                column_ = std::max(0, column_ - 1);
                wrap_ = false;
                return;
            case '\t':
                // Goes to the next multiple of 8, so column 3 becomes 8 and 8 becomes 16, but
                // never past the last column.
                column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
                return;
            default:
                break;
        }
        if (c < 0x20) {
            return;
        }
        // The wrap put off by the last column happens now that another character needs room. On 80
        // columns the 80th character leaves the cursor in place, and only the 81st moves to the
        // next row.
        if (wrap_) {
            column_ = 0;
            line_feed();
            wrap_ = false;
        }
        cells_[row_][column_] = static_cast<char>(c);
        if (column_ + 1 < columns_) {
            ++column_;
        } else {
            wrap_ = true;
        }
    }

    void escape_byte(unsigned char c) {
        // Most sequences end with this byte; the cases for longer ones set another state below.
        state_ = state::text;
        switch (c) {
            case '[':
                state_ = state::csi;
                params_.clear();
                return;
            case ']':
                state_ = state::osc;
                return;
            case '(':
            case ')':
            case '*':
            case '+':
                state_ = state::charset;
                return;
            case '7':
                // Just the position is saved, and before any save ESC 8 goes to the top left
                // corner.
                saved_row_ = row_;
                saved_column_ = column_;
                return;
            case '8':
                row_ = saved_row_;
                column_ = saved_column_;
                return;
            case 'D':
                line_feed();
                return;
            case 'E':
                column_ = 0;
                line_feed();
                return;
            case 'M':
                // The reverse of a line feed: at the top of the region the lines move down,
                // elsewhere the cursor goes up one row.
                if (row_ == top_) {
                    scroll_down(top_, 1);
                } else if (row_ > 0) {
                    --row_;
                }
                return;
            case 'c':
                *this = vt_screen(rows_, columns_);
                return;
            default:
                return;
        }
    }

    std::vector<int> numbers() const {
        std::vector<int> n;
        std::string p = params_;
        // Drops the private marker so that ?25 reads as 25. Code that must tell the two apart
        // looks at params_ itself.
        if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '=')) {
            p.erase(0, 1);
        }
        size_t start = 0;
        // The <= lets an empty field count as 0: no parameters give {0}, and "5;" gives {5, 0}.
        while (start <= p.size()) {
            size_t end = p.find(';', start);
            if (end == std::string::npos) {
                end = p.size();
            }
            n.push_back(end > start ? std::atoi(p.c_str() + start) : 0);
            start = end + 1;
        }
        return n;
    }

    void csi(unsigned char final) {
        std::vector<int> n = numbers();
        // A missing or zero parameter takes the fallback, so ESC[H, ESC[0;0H and ESC[1;1H all go
        // to the top left corner.
        auto arg = [&](size_t k, int fallback) {
            return k < n.size() && n[k] > 0 ? n[k] : fallback;
        };
        // Without this, a character printed after a cursor move could still wrap first and land on
        // the wrong row.
        wrap_ = false;
        switch (final) {
            case 'H':
            case 'f':
                // Parameters count from 1 and the grid from 0: ESC[5;10H gives row 4, column 9.
                // Values beyond the screen stop at its edge.
                row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                column_ = std::clamp(arg(1, 1) - 1, 0, columns_ - 1);
                return;
            case 'A':
                row_ = std::max(0, row_ - arg(0, 1));
                return;
            case 'B':
                row_ = std::min(rows_ - 1, row_ + arg(0, 1));
                return;
            case 'C':
                column_ = std::min(columns_ - 1, column_ + arg(0, 1));
                return;
            case 'D':
                column_ = std::max(0, column_ - arg(0, 1));
                return;
            case 'G':
                column_ = std::clamp(arg(0, 1) - 1, 0, columns_ - 1);
                return;
            case 'd':
                row_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                return;
            case 'K': {
                // Read directly and not through arg, because 0 is a mode of its own here: cursor
                // to end of line.
                int mode = n.empty() ? 0 : n[0];
                std::string& r = cells_[row_];
                if (mode == 0) {
                    std::fill(r.begin() + column_, r.end(), ' ');
                } else if (mode == 1) {
                    // The + 1 takes in the cell under the cursor, which both partial modes erase.
                    std::fill(r.begin(), r.begin() + column_ + 1, ' ');
                } else {
                    std::fill(r.begin(), r.end(), ' ');
                }
                return;
            }
            case 'J': {
                int mode = n.empty() ? 0 : n[0];
                if (mode == 0) {
                    std::fill(cells_[row_].begin() + column_, cells_[row_].end(), ' ');
                    for (int r = row_ + 1; r < rows_; ++r) {
                        cells_[r].assign(columns_, ' ');
                    }
                } else if (mode == 1) {
                    for (int r = 0; r < row_; ++r) {
                        cells_[r].assign(columns_, ' ');
                    }
                    std::fill(cells_[row_].begin(), cells_[row_].begin() + column_ + 1, ' ');
                } else {
                    // Clears the grid but leaves the cursor where it is, so programs send a home
                    // sequence as well.
                    for (std::string& r : cells_) {
                        r.assign(columns_, ' ');
                    }
                }
                return;
            }
            case 'r':
                top_ = std::clamp(arg(0, 1) - 1, 0, rows_ - 1);
                // The lower limit top_ keeps the region at least one row high. On 24 rows
                // ESC[2;23r gives rows 1 to 22, and ESC[r restores the whole screen.
                bottom_ = std::clamp(arg(1, rows_) - 1, top_, rows_ - 1);
                row_ = 0;
                column_ = 0;
                return;
            case 'L':
                // Outside the region the sequence does nothing. Inside it, the lines above the
                // cursor stay put.
                if (row_ >= top_ && row_ <= bottom_) {
                    scroll_down(row_, arg(0, 1));
                }
                return;
            case 'M':
                if (row_ >= top_ && row_ <= bottom_) {
                    scroll_up(row_, arg(0, 1));
                }
                return;
            case 'S':
                scroll_up(top_, arg(0, 1));
                return;
            case 'T':
                scroll_down(top_, arg(0, 1));
                return;
            case '@': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                r.insert(static_cast<size_t>(column_), static_cast<size_t>(k), ' ');
                // Cuts off what the insertion pushed past the right edge, so the row keeps its
                // width.
                r.resize(columns_);
                return;
            }
            case 'P': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                r.erase(static_cast<size_t>(column_), static_cast<size_t>(k));
                // Fills the cells freed at the right edge with blanks.
                r.resize(columns_, ' ');
                return;
            }
            case 'X': {
                std::string& r = cells_[row_];
                int k = std::min(arg(0, 1), columns_ - column_);
                std::fill(r.begin() + column_, r.begin() + column_ + k, ' ');
                return;
            }
            case 'h':
                // Switching to the alternate screen just blanks the grid. The main screen is not
                // kept, so switching back changes nothing.
                if (params_ == "?1049" || params_ == "?47" || params_ == "?1047") {
                    for (std::string& r : cells_) {
                        r.assign(columns_, ' ');
                    }
                }
                return;
            default:
                return;  // attributes, modes, reports
        }
    }

    void line_feed() {
        // Only the bottom row of the region scrolls. A cursor below the region moves down to the
        // last screen row and then stays there.
        if (row_ == bottom_) {
            scroll_up(top_, 1);
        } else if (row_ < rows_ - 1) {
            ++row_;
        }
    }

    // Lines from `from` to the region's bottom move up by n; blank lines come in below.
    void scroll_up(int from, int n) {
        // At most the rows from `from` to the region's bottom can go; a larger count would erase
        // rows below the region.
        n = std::min(n, bottom_ - from + 1);
        cells_.erase(cells_.begin() + from, cells_.begin() + from + n);
        // As many rows come in as went out, so the grid keeps its height. With from 2, bottom_ 5
        // and n 1, row 2 goes, rows 3 to 5 become 2 to 4, and the blank row enters at 5.
        cells_.insert(cells_.begin() + (bottom_ - n + 1), static_cast<size_t>(n),
                      std::string(columns_, ' '));
    }

    // Lines from `from` to the region's bottom move down by n; blank lines come in at from.
    void scroll_down(int from, int n) {
        n = std::min(n, bottom_ - from + 1);
        // The rows at the bottom go first, while their indexes still hold; inserting at `from`
        // first would shift them.
        cells_.erase(cells_.begin() + (bottom_ - n + 1), cells_.begin() + bottom_ + 1);
        cells_.insert(cells_.begin() + from, static_cast<size_t>(n), std::string(columns_, ' '));
    }

    int rows_;
    int columns_;
    // Holds rows_ strings of columns_ bytes each. Handlers index it without checks, so each edit
    // must restore both sizes.
    std::vector<std::string> cells_;
    int row_ = 0;
    int column_ = 0;
    // First and last row of the scroll region, counted from 0 and both included.
    int top_ = 0;
    int bottom_ = 0;
    int saved_row_ = 0;
    int saved_column_ = 0;
    // Set when the last column has been written and the move to the next row is still due.
    bool wrap_ = false;
    state state_ = state::text;
    std::string params_;
};

}  // namespace qavel_test
