"""Walks every screen text of the sources and fails on a Japanese text without its English
partner or the reverse, an empty partner, printf conversions that differ between the two
forms, a Japanese text that bypasses the text functions, a Japanese text written as escaped
bytes, and help tables whose two languages do not match section for section and key for key.

Texts are found as they are written: a Japanese text (a literal, or a constant holding one)
is followed by its English partner in the same argument or brace list, e.g.
show_message_lang("見つけました。", "Found.") or {"マーク ...", "Mark ..."}; a help table
named ..._japanese (or ..._ja) has its ..._english (..._en) partner in the same file.

Usage: texts_check.py SOURCE_DIR   (runs its own fixtures first)
"""
import codecs
import glob
import os
import re
import sys

# Functions whose arguments at these positions are the Japanese and English forms.
PAIR_FUNCTIONS = {
    "text_lang": 0, "show_message_lang": 0, "show_message_bilingual": 0, "confirm": 1,
    "line_edit": 1, "news_message": 0, "news_confirm": 1, "news_line_edit": 0,
    "net_message": 0, "net_line_edit": 0, "show_progress_lang": 0, "show_guide_lang": 0,
    "news_progress": 0, "news_guide": 0, "show_progress_bilingual": 0,
}
# Functions that convert a Japanese text on its own.
CONVERTERS = {"text_euc"}
CONVERSION = re.compile(r"%[-+ #0']*(\*|\d+)?(?:\.(\*|\d+))?(hh|h|ll|l|j|z|t|L)?([diouxXeEfFgGaAcspn%])")
TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<preprocessor>^[ \t]*\#[^\n]*)
  | (?P<string>(?:u8|L|u|U)?"(?:[^"\\\n]|\\.)*")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>\d[\w.']*)
  | (?P<scope>::)
  | (?P<punct>[^\s\w])
  | (?P<space>\s+)
""", re.S | re.M | re.X)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0",
           "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


class Text:
    def __init__(self, value, line, escaped_8bit):
        self.value = value
        self.line = line
        self.escaped_8bit = escaped_8bit

    @property
    def japanese(self):
        return self.escaped_8bit or any(ord(c) >= 0x80 for c in self.value)


def decode(literal):
    body = literal[literal.index('"') + 1:-1]
    out = []
    escaped = False
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            digits = re.match(r"[0-9a-fA-F]+", body[i + 2:]).group(0)
            value = int(digits, 16)
            escaped |= value >= 0x80
            out.append(chr(value))
            i += 2 + len(digits)
        elif n in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group(0)
            value = int(digits, 8)
            escaped |= value >= 0x80
            out.append(chr(value))
            i += 1 + len(digits)
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    return "".join(out), escaped


def tokenize(source):
    tokens = []
    for m in TOKEN.finditer(source):
        kind = m.lastgroup
        if kind in ("comment", "preprocessor", "space"):
            continue
        line = source.count("\n", 0, m.start()) + 1
        if kind == "string":
            value, escaped = decode(m.group(0))
            # Adjacent literals are one text.
            if tokens and tokens[-1][0] == "string":
                previous = tokens[-1][1]
                tokens[-1] = ("string", Text(previous.value + value, previous.line,
                                             previous.escaped_8bit or escaped))
                continue
            tokens.append(("string", Text(value, line, escaped)))
        else:
            tokens.append((kind, m.group(0), line))
    return tokens


def punct(token):
    """The punctuation a token is; NUL for any other token."""
    return token[1] if token[0] in ("punct", "scope") else "\0"


def conversions(text):
    return [(m.group(1) == "*", m.group(2) == "*", m.group(3) or "", m.group(4))
            for m in CONVERSION.finditer(text) if m.group(4) != "%"]


def euc_representable(text):
    for ch in text:
        if ord(ch) < 0x80:
            continue
        for codec in ("euc_jp", "cp932"):
            try:
                ch.encode(codec)
                break
            except UnicodeEncodeError:
                pass
        else:
            return False
    return True


class Checker:
    def __init__(self):
        self.problems = []

    def problem(self, path, line, text):
        self.problems.append("%s:%d: %s" % (path, line, text))

    def check_file(self, path, source):
        tokens = tokenize(source)
        closing = {"(": ")", "{": "}", "[": "]"}
        # Named texts and tables: NAME = "..." ; NAME [ ] = { ... } ;
        constants = {}
        tables = {}
        table_spans = []
        for i, t in enumerate(tokens):
            if t[0] != "name" or i + 2 >= len(tokens):
                continue
            if punct(tokens[i + 1]) == "=" and tokens[i + 2][0] == "string" and \
                    i + 3 < len(tokens) and punct(tokens[i + 3]) == ";":
                constants[t[1]] = tokens[i + 2][1]
            # NAME [ ] = { or NAME [ size ] = {
            size = 1 if tokens[i + 2][0] == "number" and i + 3 < len(tokens) else 0
            if punct(tokens[i + 1]) == "[" and punct(tokens[i + 2 + size]) == "]" and \
                    i + 4 + size < len(tokens) and punct(tokens[i + 3 + size]) == "=" and \
                    punct(tokens[i + 4 + size]) == "{":
                open_at = i + 4 + size
                end = self.match(tokens, open_at)
                body = tokens[open_at + 1:end]
                items = [x[1] for x in body if x[0] == "string"]
                if items and all(x[0] in ("string", "name") or punct(x) == "," for x in body):
                    tables[t[1]] = (items, t[2])
                    table_spans.append((open_at, end))
        accounted = set()
        converted = set()
        used_constants = set()

        def evaluate(element):
            """The texts an argument or list element stands for: a literal, a named text, or the
            two sides of a ?: choice. None when it is anything else."""
            depth = 0
            for k, x in enumerate(element):
                if punct(x) in "([{":
                    depth += 1
                elif punct(x) in ")]}":
                    depth -= 1
                elif depth == 0 and punct(x) == "?":
                    rest = element[k + 1:]
                    d = 0
                    for j, y in enumerate(rest):
                        if punct(y) in "([{":
                            d += 1
                        elif punct(y) in ")]}":
                            d -= 1
                        elif d == 0 and punct(y) == "?":
                            d += 100
                        elif punct(y) == ":":
                            if d == 0:
                                a, b = evaluate(rest[:j]), evaluate(rest[j + 1:])
                                return (a or [None]) + (b or [None]) if (a or b) else None
                            if d >= 100:
                                d -= 100
                    return None
            if len(element) == 1 and element[0][0] == "string":
                return [(element[0][1], id(element[0]))]
            if element and element[0][0] == "name" and element[0][1] in tables and \
                    punct(element[1] if len(element) > 1 else ("", "")) == "[" and \
                    punct(element[-1]) == "]":
                return [(x, id(x)) for x in tables[element[0][1]][0]]
            if len(element) == 1 and element[0][0] == "name" and element[0][1] in constants:
                used_constants.add(element[0][1])
                text = constants[element[0][1]]
                return [(text, ("constant", id(element[0])))]
            return None

        def in_table(index):
            return any(a <= index < b for a, b in table_spans)

        # Brace lists that build a text_pair hold the Japanese form first.
        pair_lists = set()
        for i, t in enumerate(tokens):
            if t[0] != "name" or t[1] != "text_pair":
                continue
            k = i + 1
            while k < len(tokens) and punct(tokens[k]) not in ("{", ";", "("):
                k += 1
            if k >= len(tokens) or punct(tokens[k]) != "{":
                continue
            end = self.match(tokens, k)
            if punct(tokens[k + 1]) == "{":
                j = k + 1
                while j < end:
                    if punct(tokens[j]) == "{":
                        pair_lists.add(j)
                        j = self.match(tokens, j)
                    j += 1
            else:
                pair_lists.add(k)

        # Every bracketed list: call arguments and brace lists.
        for i, t in enumerate(tokens):
            if punct(t) not in ("(", "{") or in_table(i):
                continue
            end = self.match(tokens, i)
            function = tokens[i - 1][1] if t[1] == "(" and i > 0 and tokens[i - 1][0] == "name" else None
            elements, start, depth = [], i + 1, 0
            for k in range(i + 1, end):
                x = tokens[k]
                if punct(x) in "([{":
                    depth += 1
                elif punct(x) in ")]}":
                    depth -= 1
                elif depth == 0 and punct(x) == ",":
                    elements.append(tokens[start:k])
                    start = k + 1
            if start < end:
                elements.append(tokens[start:end])
            values = [evaluate(e) for e in elements]
            if function in CONVERTERS:
                for v in values:
                    for x in v or []:
                        if x:
                            accounted.add(x[1])
                            converted.add(x[1])
                continue
            fixed = 0 if i in pair_lists else PAIR_FUNCTIONS.get(function)
            for n, v in enumerate(values):
                if v is None or not any(x and x[0].japanese for x in v):
                    # The known functions' Japanese position must hold a text, never "".
                    if fixed == n and v is not None:
                        for x in v:
                            if x and x[0].value == "":
                                self.problem(path, x[0].line, "empty Japanese partner")
                    continue
                partner = values[n + 1] if n + 1 < len(values) else None
                line = next(x[0].line for x in v if x)
                if len(v) == 2 and all(v) and v[0][0].japanese != v[1][0].japanese:
                    self.problem(path, line, "Japanese text chosen by hand, outside the text "
                                 "functions: %r" % next(x[0].value for x in v if x[0].japanese))
                    accounted.update(x[1] for x in v)
                    continue
                if partner is None or len(partner) != len(v) or None in partner:
                    self.problem(path, line, "Japanese text without its English partner beside it: %r"
                                 % next(x[0].value for x in v if x))
                    for x in v:
                        if x:
                            accounted.add(x[1])
                    continue
                for (ja, key), (en, _) in zip(v, partner):
                    accounted.add(key)
                    self.check_pair(path, ja, en)
        # Japanese texts that never met a text function.
        for t in tokens:
            if t[0] == "string" and t[1].japanese and id(t) not in accounted and \
                    not any(t[1] is c for c in constants.values()) and \
                    not any(t[1] in items for items, _ in tables.values()):
                self.problem(path, t[1].line, "Japanese text outside the text functions: %r" % t[1].value)
        for name, text in constants.items():
            if text.japanese and name not in used_constants:
                self.problem(path, text.line, "Japanese text %s never reaches a text function" % name)
        # Every use of a Japanese constant is one of the above, none picks it by hand.
        for i, t in enumerate(tokens):
            if t[0] == "name" and t[1] in constants and constants[t[1]].japanese and \
                    punct(tokens[i + 1] if i + 1 < len(tokens) else ("", "")) != "=" and \
                    ("constant", id(t)) not in accounted:
                self.problem(path, t[2], "Japanese text %s used outside the text functions" % t[1])
        for name, (items, line) in tables.items():
            if not any(x.japanese for x in items):
                continue
            english_name = None
            for ja, en in (("japanese", "english"), ("_ja", "_en")):
                if ja in name:
                    english_name = name.replace(ja, en)
                    break
            if english_name is None or english_name not in tables:
                # Japanese only by design (converted where used), or a missing partner.
                if not all(id(x) in converted for x in items):
                    self.problem(path, line, "Japanese table %s without its English table" % name)
                continue
            self.check_tables(path, name, items, tables[english_name][0])
        for t in tokens:
            if t[0] == "string" and t[1].japanese:
                if t[1].escaped_8bit:
                    self.problem(path, t[1].line, "Japanese text written as escaped bytes; write it as UTF-8")
                elif not euc_representable(t[1].value):
                    self.problem(path, t[1].line, "a character EUC cannot hold: %r" % t[1].value)

    def check_pair(self, path, ja, en):
        if ja.value == "" or en.value == "":
            self.problem(path, ja.line, "empty partner: %r / %r" % (ja.value, en.value))
        if conversions(ja.value) != conversions(en.value):
            self.problem(path, ja.line, "printf conversions differ: %r / %r" % (ja.value, en.value))

    @staticmethod
    def match(tokens, i):
        pairs = {"(": ")", "{": "}", "[": "]"}
        depth = 0
        for k in range(i, len(tokens)):
            x = tokens[k]
            if punct(x) in pairs:
                depth += 1
            elif punct(x) in ")}]":
                depth -= 1
                if depth == 0:
                    return k
        return len(tokens)

    def check_tables(self, path, name, japanese, english):
        """Help tables: the same title, sections, marker and keys in both languages."""
        def shape(items):
            sections = []
            for x in items:
                v = x.value
                if v.startswith("\n"):
                    sections.append(["heading"])
                elif len(v) == 0 or ord(v[0]) < 9:
                    sections.append(["marker %r" % v])
                elif v.startswith("\t") and len(v) > 1 and v[1] != " ":
                    # An entry: its key starts right after the tab.
                    if not sections:
                        sections.append(["top"])
                    sections[-1].append(v[1])
            return sections
        line = japanese[0].line
        if not japanese[0].value.strip() or not english[0].value.strip():
            self.problem(path, line, "help table %s: empty title" % name)
        for x in japanese + english:
            if x.value.strip() == "" and x.value not in ("", "\n"):
                self.problem(path, x.line, "help table %s: empty line %r" % (name, x.value))
        a, b = shape(japanese), shape(english)
        if a != b:
            for n, (s, t) in enumerate(zip(a, b)):
                if s != t:
                    self.problem(path, line, "help table %s: section %d differs: %r / %r"
                                 % (name, n + 1, s, t))
                    break
            else:
                self.problem(path, line, "help table %s: %d sections / %d" % (name, len(a), len(b)))


# Fixtures: each source and the complaint it must draw (None: no complaint).
FIXTURES = [
    ('show_message_lang("見つけました。", "Found.");', None),
    ('constexpr const char* k_x_ja = "検索中です。"; void f() { news_message(k_x_ja, "Searching."); }', None),
    ('f(b ? "前" : "次", b ? "previous" : "next");', None),
    ('constexpr text_pair k_h[] = {{"マーク %d", "Mark %d"}};', None),
    ('constexpr text_pair k_h[] = {{"マーク %d", "Mark %d"}, {"", "Date"}};', "empty Japanese partner"),
    ('const text_pair k_h = {"", "Date"};', "empty Japanese partner"),
    ('const char* word = text_euc("漢字");', None),
    ('show_message_bilingual("%d個の記事", "%d articles", n);', None),
    ('show_message_lang("見つけました。");', "without its English partner"),
    ('show_message_lang("見つけました。", "");', "empty partner"),
    ('show_message_lang("", "Found.");', "empty Japanese partner"),
    ('confirm(0, "グループ(%s)の記事%d", "%d articles in %s", n, g);', "conversions differ"),
    ('print_full_line(japanese_mode ? "最大" : "Max");', "chosen by hand"),
    ('constexpr const char* k_x_ja = "最大"; void f() { g(k_x_ja); }', "without its English partner"),
    ('constexpr const char* k_x_ja = "最大"; void f() { const char* t = k_x_ja; }', "never reaches"),
    ('constexpr const char* k_x_ja = "最大"; void f() { show_message_lang(k_x_ja, "Max");\n'
     '  print_full_line("%s", japanese ? k_x_ja : "Max"); }', "chosen by hand"),
    ('constexpr const char* k_x_ja = "最大"; void f() { show_message_lang(k_x_ja, "Max");\n'
     '  if (japanese) t = k_x_ja; }', "used outside the text functions"),
    ('const char* const k_days[] = {"日", "月"}; void f() { put(text_euc(k_days[i])); }', None),
    ('const char* const k_days[] = {"日", "月"}; void f() { put(k_days[i]); }', "without its English"),
    ('f(b ? "前" : "次", "previous");', "without its English partner"),
    ('constexpr const char* k_x_ja = "検索中です。";', "never reaches"),
    ('show_message_lang("\\xb8\\xab\\xa4\\xc4", "Found.");', "escaped bytes"),
    ('show_message_lang("見つけ🙂", "Found.");', "EUC cannot hold"),
    ('const char* const k_help_japanese[] = {"モード", "\\n  [移動]", "\\tj  次", nullptr};\n'
     'const char* const k_help_english[] = {"MODE", "\\n  [MOVE]", "\\tj  next", nullptr};', None),
    ('const char* const k_help_japanese[] = {"モード", "\\n  [移動]", "\\tk  前", nullptr};\n'
     'const char* const k_help_english[] = {"MODE", "\\n  [MOVE]", "\\tj  next", nullptr};',
     "section 1 differs"),
    ('const char* const k_help_japanese[] = {"モード", "\\tj  次", nullptr};', "without its English table"),
]


def self_test():
    failed = 0
    for source, expected in FIXTURES:
        c = Checker()
        c.check_file("fixture", source)
        found = "\n".join(c.problems)
        ok = (not c.problems) if expected is None else (expected in found)
        if not ok:
            failed += 1
            print("FIXTURE FAILED: %s\n  expected %r, got %r" % (source, expected, found))
    return failed


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    failed = self_test()
    c = Checker()
    files = sorted(glob.glob(os.path.join(top, "src", "**", "*.cpp"), recursive=True) +
                   glob.glob(os.path.join(top, "src", "**", "*.h"), recursive=True))
    for path in files:
        # The converter's own byte sequences (BOM, designations) are data, not texts.
        if os.path.relpath(path, top).startswith(os.path.join("src", "kanji")):
            continue
        with codecs.open(path, encoding="utf-8") as f:
            c.check_file(os.path.relpath(path, top), f.read())
    for p in c.problems:
        print(p)
    print("%d files, %d problems, %d fixture failures" % (len(files), len(c.problems), failed))
    sys.exit(1 if c.problems or failed else 0)


if __name__ == "__main__":
    main()
