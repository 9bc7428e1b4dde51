// MIME charsets: the names Qavel reads in labels, and labelled text turned into EUC.
#pragma once

#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace qavel {

enum class kanji_charset {
    unknown,  // not one of these: the text goes through detection
    ascii,
    jis,      // ISO-2022-JP and its -1, -2 and -3 forms (as far as EUC holds them)
    euc,      // EUC-JP
    sjis,     // Shift_JIS, Windows-31J, CP932
    utf8,
    latin1,   // ISO-8859-1
    latin9,   // ISO-8859-15
    cp1252,   // windows-1252
};

// The charset of a label's name, compared without regard to case; an RFC 2231 language
// suffix ("ISO-2022-JP*ja") is ignored.
kanji_charset kanji_charset_of(std::string_view name);

// Replaces dst with the text, labelled as charset, in EUC. A Japanese code or UTF-8 is
// taken as labelled when the text fits it; when label and bytes plainly disagree (a JIS
// label on 8-bit text, a Latin label on text that is UTF-8) and for an unknown charset,
// detection decides, with assumed for a text that fits both or neither. Letters of the
// Latin charsets that JIS X 0208 has become those characters, the others JIS X 0212 ones
// (0x8F xx xx), anything with no place the geta mark; a byte that is no character of its
// charset takes the hex form. Returns the code the text was taken to be: ascii, jis, sjis,
// euc or utf8, or euc for a Latin charset.
kanji_code charset_to_euc(std::string& dst, std::string_view src, kanji_charset charset,
                          kanji_code assumed);

}  // namespace qavel
