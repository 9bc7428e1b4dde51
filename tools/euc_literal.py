#!/usr/bin/python3
"""Prints each argument (UTF-8 text) as a C++ string literal holding its EUC-JP bytes.

The source files are UTF-8 while the program keeps its texts in EUC, so Japanese texts are
written as byte escapes; this makes them. Usage: tools/euc_literal.py '漢字' 'かな: %s'
"""
import sys


def literal(text):
    out = []
    previous_hex = False
    for byte in text.encode("euc_jp"):
        if byte >= 0x80:
            out.append("\\x%02x" % byte)
            previous_hex = True
            continue
        ch = chr(byte)
        if previous_hex and ch in "0123456789abcdefABCDEF":
            out.append('" "')
        previous_hex = False
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        print("%s  // %s" % (literal(arg), arg.replace("\n", "\\n")))
