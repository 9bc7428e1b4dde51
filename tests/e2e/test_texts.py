"""Every screen text in both languages and in the EUC and UTF-8 display codes, compared with a
recording: help screens, title, header, column and guide lines, prompts, questions and
messages, walked through the demo spool.

The recording under tests/data/texts was made from the program and is the reference; the
screens are decoded with Python's codecs, the help files are kept as the bytes the external
pager was given. After a deliberate change of a screen text, record again with
QAVEL_RECORD=1 and review the difference:

    QAVEL_RECORD=1 QAVEL_BINARY=build/qavel /usr/bin/python3 tests/e2e/test_texts.py
"""
import concurrent.futures
import difflib
import os
import re
import shutil
import time

import harness

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
DATA = os.path.join(harness.SOURCE_DIR, "tests", "data", "texts")
RECORD = bool(os.environ.get("QAVEL_RECORD"))
LANGUAGES = {"en": "off", "ja": "on"}
CODES = {"euc": ("E", "euc_jp"), "utf8": ("U", "utf-8")}
# Writes that start at the first column of the bottom row: the message line and the pager's
# status line, each text as it was written, however soon it was overwritten.
BOTTOM = re.compile(rb"\x1b\[24;1H([^\x1b]+)")

f = harness.Failures()


def demo_home(setup):
    home = harness.Home(setup)
    demo = os.path.join(harness.SOURCE_DIR, "demo")
    shutil.copytree(os.path.join(demo, "spool"), os.path.join(home.path, "spool"))
    shutil.copytree(os.path.join(demo, "Mail"), os.path.join(home.path, "Mail"))
    os.chmod(os.path.join(home.path, "Mail"), 0o700)
    home.env.update({"NEWSSPOOL": os.path.join(home.path, "spool"),
                     "NEWSLIB": os.path.join(home.path, "spool"),
                     "MBOX": os.path.join(home.path, "Mail")})
    return home


class Tour:
    """One run on the demo spool; each step's keys, then the whole screen."""

    def __init__(self, language, code, extra=""):
        letter, self.encoding = CODES[code]
        setup = ("japanese_mode: %s\nprint_code: %s\ninput_code: %s\nthread_mode: off\n"
                 "msgchk_rule: 0\n%s" % (LANGUAGES[language], letter, letter, extra))
        self.home = demo_home(setup)
        self.s = harness.Session(SERVERS, env=self.home.env, encoding=self.encoding)
        self.transcript = []
        self.settle(first=20)

    def settle(self, first=5):
        """Waits for the answer to the last keys, then until nothing more comes."""
        start = len(self.s.raw)
        end = time.time() + first
        while len(self.s.raw) == start and time.time() < end and self.s.child.isalive():
            self.s.pump(0.05)
        while True:
            before = len(self.s.raw)
            self.s.pump(0.3)
            if len(self.s.raw) == before:
                break
        # A bell starts the 3-second pause after a serious message; keys typed during it
        # may be dropped.
        if b"\x07" in self.s.raw[start:]:
            self.s.pump(3.3)

    def step(self, label, keys):
        self.s.child.send(keys.encode("latin-1"))
        self.settle()
        self.transcript.append("== %s %r" % (label, keys))
        self.transcript.extend(self.s.rows())

    def pages(self, label, key, pages):
        self.step(label + " 1", key)
        for n in range(2, pages + 1):
            self.step("%s %d" % (label, n), " ")

    def end(self):
        if self.s.child.isalive():
            self.s.child.send(b"Q")
        self.s.wait_exit(10)
        shown = []
        for m in BOTTOM.finditer(self.s.raw):
            text = m.group(1).decode(self.encoding, errors="replace").rstrip()
            if text and (not shown or shown[-1] != text):
                shown.append(text)
        self.transcript.append("== bottom row texts in order")
        self.transcript.extend(shown)
        self.home.cleanup()
        return "\n".join(self.transcript) + "\n"


def screens(language, code):
    t = Tour(language, code)
    try:
        t.transcript.append("== start")
        t.transcript.extend(t.s.rows())
        t.pages("group help", "?", 3)
        t.step("group help ends", "q")
        t.step("jump prompt", "\t")
        t.step("jump cancelled", "\x07")
        t.step("search prompt", "/")
        t.step("search aborted", "\x07")
        t.step("search found", "/\x15japan\r")
        t.step("search failed", "/\x15nothing\r")
        t.step("top", "<")
        t.step("mark question", "c")
        t.step("mark answered", "\r")
        t.step("force exit question", "X")
        t.step("force exit answered", "n")
        t.step("post prompt", "<a")
        t.step("post cancelled", "\x07")
        t.step("print mode", "l")
        t.step("print mode back", "l")
        t.step("check again", "g")
        t.step("save marks", "W")
        t.step("demo category", "< ")
        t.step("article list", " ")
        t.pages("article help", "?", 5)
        t.step("article help ends", "q")
        t.step("number prompt", "\t")
        t.step("number cancelled", "\x07")
        t.step("message-id prompt", "*")
        t.step("message-id cancelled", "\x07")
        t.step("mark all question", "c")
        t.step("mark all answered", "n")
        t.step("mark forward question", "+")
        t.step("mark forward answered", "n")
        t.step("mark backward question", "-")
        t.step("mark backward answered", "n")
        t.step("description", "G")
        t.step("same subject read", "K")
        t.step("summary format", "h")
        t.step("summary format 2", "h")
        t.step("summary format back", "h")
        t.step("pager", " ")
        t.pages("pager help", "?", 3)
        t.step("pager help again", "?")
        t.step("pager help ends", "q")
        t.step("pager search", "/nothing\r")
        t.step("next group question", " ")
        t.step("next group answered", "n")
        t.step("demo category again", "q")
        t.step("categories again", "q")
        t.step("japan category", "<jj ")
        t.step("japanese list", " ")
        t.step("japanese article", " ")
        t.step("japanese article ends", "q")
        t.step("japan category again", "q")
    finally:
        text = t.end()
    return "screens-%s-%s.txt" % (language, code), text.encode("utf-8")


def help_files(language, code):
    """The help texts as the external pager gets them, byte for byte."""
    holder = harness.Home()
    capture = os.path.join(holder.path, "help")
    t = Tour(language, code, "pager_mode: on\npager_command: cat >>%s <\n" % capture)
    try:
        t.step("group help", "?")
        t.step("demo category", "< ")
        t.step("article list", " ")
        t.step("article help", "?")
    finally:
        t.end()
    with open(capture, "rb") as c:
        data = c.read()
    holder.cleanup()
    return "help-%s-%s.txt" % (language, code), data


def compare(name, data):
    path = os.path.join(DATA, name)
    if RECORD:
        os.makedirs(DATA, exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        print("recorded", path)
        return
    with open(path, "rb") as recorded:
        expected = recorded.read()
    if data != expected:
        encoding = "euc_jp" if "-euc" in name else "utf-8"
        diff = difflib.unified_diff(expected.decode(encoding, "replace").splitlines(),
                                    data.decode(encoding, "replace").splitlines(),
                                    "recorded/" + name, "now/" + name, lineterm="", n=2)
        print("\n".join(list(diff)[:80]))
    f.check(data == expected, "%s as recorded" % name)


jobs = [(screens, language, code) for language in LANGUAGES for code in CODES]
jobs += [(help_files, language, code) for language in LANGUAGES for code in CODES]
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    futures = [pool.submit(*job) for job in jobs]
    for future in futures:
        try:
            compare(*future.result())
        except Exception as e:  # noqa: BLE001 - report every tour
            f.check(False, "tour failed: %r" % e)
f.finish()
