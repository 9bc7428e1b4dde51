// EUC <-> Unicode tables for JIS X 0208 with the Windows extensions (generated data).
#pragma once

#include <cstdint>

namespace qavel::kanji_detail {

// Unicode of EUC (0xA1 + row, 0xA1 + cell) at [row * 94 + cell]; 0 where none.
extern const uint16_t k_euc_unicode[94 * 94];
// Unicode -> EUC (first byte << 8 | second byte, 0 where none): the page of the high
// byte (0: empty page), then the low byte.
extern const uint8_t k_unicode_page[256];
extern const uint16_t k_unicode_euc[][256];

}  // namespace qavel::kanji_detail
