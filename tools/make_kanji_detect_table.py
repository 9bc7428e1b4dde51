#!/usr/bin/env python3
"""Writes the detection test's word table: every JIS X 0208 kanji, and the kana endings it
is tried with, each in EUC-JP, Shift_JIS and UTF-8, one per line.

Run once by hand (the output is committed):
    python3 tools/make_kanji_detect_table.py tests/data/kanji

Python's own codecs make the bytes, so that the test does not depend on the converters it
sits beside.
"""

import os
import sys

# Okurigana, particles and polite endings, and katakana words written after a kanji.
ENDINGS = [
    "れた", "らい", "もう", "った", "って", "する", "します", "された", "ない", "ます",
    "です", "しい", "ました", "ている", "させる", "らしい", "やか", "よう", "ゆく",
    "られる", "ソフト", "データ", "メール", "ニュース",
]


def kanji():
    out = []
    for row in range(16, 85):
        for cell in range(1, 95):
            try:
                ch = bytes([0xA0 + row, 0xA0 + cell]).decode("euc_jp")
            except UnicodeDecodeError:
                continue
            out.append(ch)
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else "tests/data/kanji"
    os.makedirs(target, exist_ok=True)
    hiragana = [chr(c) for c in range(0x3041, 0x3094)]
    endings = hiragana + ENDINGS
    for suffix, codec in (("euc", "euc_jp"), ("sjis", "shift_jis"), ("utf8", "utf-8")):
        for name, words in (("jis0208_kanji", kanji()), ("kana_endings", endings)):
            with open(os.path.join(target, "%s.%s" % (name, suffix)), "wb") as f:
                for w in words:
                    f.write(w.encode(codec) + b"\n")


if __name__ == "__main__":
    main()
