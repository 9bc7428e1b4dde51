// Tables of JIS X 0212 and of the single-byte charsets read beside the Japanese codes
// (generated data).
#pragma once

#include <cstdint>

namespace qavel::kanji_detail {

// Unicode of JIS X 0212 (EUC 0x8F, 0xA1 + row, 0xA1 + cell) at [row * 94 + cell]; 0 where
// none.
extern const uint16_t k_x0212_unicode[94 * 94];
// The nearest ASCII letter of each JIS X 0212 character (é -> e), ' ' where none.
extern const char k_x0212_ascii[94 * 94 + 1];
// Unicode -> JIS X 0212 (row << 8 | cell, both counted from 1; 0: none): the page of the
// high byte (0: empty page), then the low byte.
extern const uint8_t k_x0212_page[256];
extern const uint16_t k_x0212_cells[][256];
// Unicode of the bytes 0x80-0xFF of ISO-8859-1, ISO-8859-15 and windows-1252; 0 where none.
extern const uint16_t k_latin1_unicode[128];
extern const uint16_t k_latin9_unicode[128];
extern const uint16_t k_cp1252_unicode[128];
// The IBM extensions of the Windows code page (SJIS leads 0xFA-0xFC, second bytes 0x40-0xFC
// without 0x7F) as the EUC of their NEC-selected twins in rows 89-92; 0 where none.
extern const uint16_t k_cp932_ibm_euc[3][188];

}  // namespace qavel::kanji_detail
