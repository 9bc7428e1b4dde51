"""The prompt line, confirmations, help screens and display codes, driven from the group list."""
import os
import re
import shutil
import termios
import time

import harness

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
GUIDE_EN = "?:help j,^N:next"
GUIDE_JA = "?:ヘルプ j,^N:次行"
PROMPT = "Input news category or news group name:"
KANJI = "漢"
KANJI_EUC = KANJI.encode("euc_jp")
CSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z@]")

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
    # An empty mark-file, as the demo script gives: no start-up message in the guide's place.
    home.write(".newsrc", "")
    return home


class Run:
    def __init__(self, setup="japanese_mode: off\nprint_code: E\ninput_code: E\n", columns=80,
                 rows=24, encoding="euc_jp", guide=GUIDE_EN):
        self.home = demo_home(setup)
        self.s = harness.Session(SERVERS, env=self.home.env, columns=columns, rows=rows,
                                 encoding=encoding)
        self.s.wait_for(guide)

    def keys(self, data, wait=None):
        self.s.send(data if isinstance(data, bytes) else data.encode("latin-1"))
        if wait:
            return self.s.wait_for(wait)
        self.quiet()
        return self.s.text()

    def quiet(self, limit=5):
        """Pumps until the program has written nothing for a short while."""
        end = time.time() + limit
        while time.time() < end:
            before = len(self.s.raw)
            self.s.pump(0.25)
            if len(self.s.raw) == before:
                return

    def bells(self):
        return self.s.raw.count(b"\x07")

    def end(self, quit_keys=b"q"):
        if self.s.child.isalive() and quit_keys:
            self.s.child.send(quit_keys)
        end = time.time() + 5
        while self.s.child.isalive() and time.time() < end:
            self.s.pump(0.05)
        modes = termios.tcgetattr(self.s.child.child_fd)[:4]
        self.s.child.close()
        self.home.cleanup()
        return self.s.child.exitstatus, modes


def base_modes():
    import pexpect
    child = pexpect.spawn("/bin/sleep", ["0.5"], dimensions=(24, 80))
    time.sleep(0.1)
    modes = termios.tcgetattr(child.child_fd)[:4]
    child.close()
    return modes


BASE = base_modes()
WIDTH = len(PROMPT)

# The line editor on the prompt row: width limits with one- and two-byte characters, the
# editing keys, recall, trimming and the arrows.
r = Run()
try:
    r.keys("\t", PROMPT)
    f.check(r.s.row(1) == PROMPT, "prompt on row 1, the line empty")
    r.keys("a" * 60)
    room = 80 - WIDTH - 1
    f.check(r.s.row(1) == PROMPT + "a" * room, "at most %d one-byte characters: %r" % (room, r.s.row(1)))
    r.keys(b"\x15" + b"a" * (room - 1) + KANJI_EUC)
    f.check(r.s.row(1) == PROMPT + "a" * (room - 1), "a two-byte character refused one position earlier")
    r.keys(b"\x08" + KANJI_EUC)
    f.check(r.s.row(1) == PROMPT + "a" * (room - 2) + KANJI, "a two-byte character in the last two places")
    f.check(r.s.screen.cursor.x == 79 and r.s.screen.cursor.y == 1, "cursor after the text")
    r.keys("\x15hello world\x01" + "\x06" * 6 + "\x0b\x01\x19")
    f.check(r.s.row(1) == PROMPT + "worldhello", "^K ^A ^Y moves the tail to the front: %r" % r.s.row(1))
    f.check(r.s.screen.cursor.x == WIDTH + 5, "cursor after the yanked text")
    r.keys("\x1b[D")
    f.check(r.s.row(1) == PROMPT, "left arrow clears the line")
    r.keys("xy\x07", GUIDE_EN)
    f.check(r.s.row(1).startswith("News category:"), "^G cancels and the list comes back")
    r.keys("\t  fj  extra\r", "News category:fj ")
    f.check("fj.comp" in r.s.text(), "trimmed answer jumps to the first word")
    r.keys("\t\x0e", PROMPT + "  fj  extra")
    f.check(r.s.row(1) == PROMPT + "  fj  extra", "^N shows the previous input untrimmed")
    r.keys("\x10")
    f.check(r.s.row(1) == PROMPT, "^P brings the fresh line back")
    r.keys("\x15fj\x1b[C", "News category:fj ")
    f.check(True, "right arrow accepts")
    r.keys("q", GUIDE_EN)
finally:
    status, modes = r.end()
f.check(status == 0 and modes == BASE, "q at the top ends the run, modes restored")

# Confirmations: kind 1 accepts only y and n, kind 0 takes RETURN as no and SPACE as yes; the
# arrows answer.
r = Run()
try:
    question = "Force exit system.Are you sure? [y/n]:"
    r.keys("X", question)
    f.check(r.s.row(23) == question, "kind 1 question on the message line: %r" % r.s.row(23))
    f.check(r.s.screen.cursor.x == len(question) + 1 and r.s.screen.cursor.y == 23,
            "cursor one column after the question")
    before = r.bells()
    r.keys("\r ")
    f.check(r.bells() == before + 2 and r.s.row(23) == question, "kind 1: RETURN and SPACE ring")
    r.keys("N", GUIDE_EN)
    mark = "Mark all articles in this news category/group.Are you sure? [y/n]:"
    r.keys("c", mark)
    r.keys("\r", GUIDE_EN)
    f.check(re.search(r"^\s+10\s+\[-\]\s+demo", r.s.text(), re.M), "kind 0: RETURN answers no")
    r.keys("k" * 5 + "c", mark)
    r.keys("\x1b[D", GUIDE_EN)
    f.check(re.search(r"^\s+10\s+\[-\]\s+demo", r.s.text(), re.M), "left arrow answers no")
    r.keys("k" * 5 + "c", mark)
    r.keys(" ", GUIDE_EN)
    f.check(re.search(r"^\s+0\s+\[-\]\s+demo", r.s.text(), re.M), "kind 0: SPACE answers yes")
    r.keys("X", question)
    r.keys("\x1b[C")
finally:
    status, modes = r.end(quit_keys=None)
f.check(status == 0, "right arrow answers yes: the forced quit ends the run (%r)" % status)
f.check(modes == BASE, "terminal modes restored after the forced quit")


def help_pages(r):
    """Pages through the help screen; returns all rows seen."""
    seen = []
    for _ in range(8):
        seen.extend(r.s.rows())
        if any("[HELP]" in row and ("100%" in row or "END" in row or "Bot" in row) for row in r.s.rows()):
            break
        r.keys(" ")
        r.s.pump(0.3)
    return seen


# Help screens in both languages, the shared sections placed after the screen's own table.
r = Run()
try:
    r.keys("?", "NEWS CATEGORY/GROUP SELECT MODE")
    rows = help_pages(r)
    text = "\n".join(rows)
    f.check("\ttoggle wide mode." not in text and "toggle wide mode." in text, "shared display lines shown")
    # The screen's table ends with its own [DISPLAY] section and a 0x01 marker: the shared
    # lines continue it without a second heading.
    f.check(text.count("[DISPLAY]") == 1, "a 0x01 marker continues the screen's last section")
    quit_at = next((i for i, row in enumerate(rows) if "quit system." in row), -1)
    again_at = next((i for i, row in enumerate(rows) if "check new news again." in row), -1)
    f.check(0 <= quit_at < again_at, "the screen's second part follows the shared sections")
    f.check("change MIME encode/decode mode." in text, "MIME section (bit 2)")
    f.check("forward search subjects." not in text, "no article section (bit 4) here")
    r.keys("q", GUIDE_EN)
    r.keys("x", GUIDE_JA)
    f.check(all(r.s.screen.buffer[23][x].reverse for x in range(80)), "Japanese guide fills the bar")
    r.keys("?")
    r.s.pump(0.5)
    text = "\n".join(help_pages(r))
    f.check("ワイドモードを切替えます。" in text and "システムを終了します。" in text,
            "Japanese shared section")
    f.check("MIME エンコード/デコード処理モードを切替えます。" in text, "Japanese MIME section")
    r.keys("q", GUIDE_JA)
finally:
    r.end()

# Display codes switched with S, J, E and A redraw the screen in that code.
r = Run(setup="japanese_mode: on\nprint_code: E\ninput_code: E\n", guide=GUIDE_JA)
try:
    for key, codec in (("S", "shift_jis"), ("J", "iso2022_jp"), ("E", "euc_jp"), ("A", "euc_jp")):
        start = len(r.s.raw)
        r.keys(key)
        r.s.pump(0.5)
        drawn = CSI.sub(b"", r.s.raw[start:]).decode(codec, errors="replace")
        f.check("?:ヘルプ j,^N:次行 k,^P:前行" in drawn, "%s: screen drawn in %s" % (key, codec))
    r.keys("E", GUIDE_JA)
    r.keys("\t")
    r.s.pump(0.3)
    r.keys(KANJI_EUC + b"x")
    f.check((KANJI + "x") in r.s.row(1), "EUC typed into a Japanese prompt: %r" % r.s.row(1))
    r.keys("\x07", GUIDE_JA)
    # Wide mode: the prompt moves to row 0.
    r.keys("w")
    r.s.pump(0.3)
    r.keys("\t")
    r.s.pump(0.3)
    f.check(r.s.row(0).startswith("ニュースカテゴリ") or "Input" in r.s.row(0),
            "wide mode: prompt on row 0: %r" % r.s.row(0))
    r.keys("\x07")
finally:
    r.end()

# A UTF-8 terminal: the screen in UTF-8, keys typed in UTF-8 edited as whole characters.
r = Run(setup="japanese_mode: on\nprint_code: U\ninput_code: U\n", encoding="utf-8",
        guide=GUIDE_JA)
try:
    f.check("[U:" in r.s.row(1), "position field names the UTF-8 code: %r" % r.s.row(1))
    prompt_ja = "ニュースカテゴリまたはニュースグループ名を入力して下さい:"
    r.keys("\t", prompt_ja)
    r.keys("漢字x".encode("utf-8"))
    f.check(r.s.row(1) == prompt_ja + "漢字x", "UTF-8 input shown: %r" % r.s.row(1))
    f.check(r.s.screen.cursor.x == 2 * (len(prompt_ja) - 1) + 1 + 5, "cursor counts two columns per kanji")
    r.keys("\x02\x08")
    f.check(r.s.row(1) == prompt_ja + "漢x", "^B and ^H step over a whole character: %r" % r.s.row(1))
    r.keys("\x07", GUIDE_JA)
finally:
    r.end()

f.finish()
