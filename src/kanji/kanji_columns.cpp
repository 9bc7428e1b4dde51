// Copies of EUC text cut to a number of screen columns.
#include "kanji/kanji.h"
#include "kanji/kanji_internal.h"

namespace qavel {

using namespace kanji_detail;

namespace {

struct column_copy {
    size_t consumed = 0;
    int used = 0;
};

// A lone lead byte (at the end, or before a control byte) is consumed without a column,
// so that a caller stepping through a text by the bytes consumed always moves on. With
// visible, every control byte and DEL take the caret form of two columns.
column_copy copy_columns(std::string& dst, std::string_view src, int width, bool visible) {
    std::string hold;
    detach_source(dst, src, hold);
    dst.clear();
    column_copy r;
    const byte* p = reinterpret_cast<const byte*>(src.data());
    size_t n = src.size();
    size_t i = 0;
    int left = width;
    while (i < n && left > 0) {
        byte b = p[i];
        if (b >= 0x80) {
            euc_unit u = euc_unit_at(p, i, n);
            if (u.kind == euc_kind::cut) {
                i += u.length;
                continue;
            }
            // Two columns for every character, JIS X 0212 and broken ones too: the screen
            // shows them as a character or the geta mark.
            if (left < 2) {
                break;
            }
            dst.append(src.data() + i, u.length);
            i += u.length;
            left -= 2;
            continue;
        }
        if (visible && b == '\t') {
            do {
                dst += ' ';
                --left;
            } while (left > 0 && (width - left) % 8 != 0);
            ++i;
            continue;
        }
        if (visible && (is_control(b) || b == 0x7F)) {
            if (left < 2) {
                break;
            }
            dst += '^';
            dst += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
            ++i;
            left -= 2;
            continue;
        }
        dst += static_cast<char>(b);
        ++i;
        --left;
    }
    r.consumed = i;
    r.used = width - left;
    return r;
}

}  // namespace

size_t euc_copy_columns(std::string& dst, std::string_view src, int width) {
    return copy_columns(dst, src, width, false).consumed;
}

size_t euc_copy_columns_padded(std::string& dst, std::string_view src, int width) {
    column_copy r = copy_columns(dst, src, width, false);
    if (r.used < width) {
        dst.append(static_cast<size_t>(width - r.used), ' ');
    }
    return r.consumed;
}

size_t euc_copy_visible_columns(std::string& dst, std::string_view src, int width) {
    return copy_columns(dst, src, width, true).consumed;
}

size_t euc_copy_visible_columns_padded(std::string& dst, std::string_view src, int width) {
    column_copy r = copy_columns(dst, src, width, true);
    if (r.used < width) {
        dst.append(static_cast<size_t>(width - r.used), ' ');
    }
    return r.consumed;
}

}  // namespace qavel
