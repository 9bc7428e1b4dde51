"""UTF-8 display at start-up: the locale default, the -u option and the setup-file value."""
import os
import shutil
import time

import harness

f = harness.Failures()

DEMO_SPOOL = os.path.join(harness.SOURCE_DIR, "demo", "spool")
SERVERS = ["-D", "-", "-M", "-", "-P", "-"]

# The guide line and the column heading of the category list, in Japanese.
GUIDE = "?:ヘルプ j,^N:次行 k,^P:前行 SPACE,i:選択"
TITLE = "ニュースカテゴリ/ニュースグループ名"


def demo_home(setup=None):
    """A home on a copy of the bundled demo spool, with the environment the demo script sets.
    The screens are in Japanese whatever the locale, so that the display code shows."""
    h = harness.Home(setup=(setup or "") + "japanese_mode: on\n")
    shutil.copytree(DEMO_SPOOL, os.path.join(h.path, "spool"))
    h.env["NEWSSPOOL"] = os.path.join(h.path, "spool")
    h.env["NEWSLIB"] = os.path.join(h.path, "spool")
    h.write(".newsrc", "")
    return h


def quit_session(s):
    if s.child.isalive():
        s.send(b"Q")
    end = time.time() + s.timeout
    while s.child.isalive() and time.time() < end:
        s.pump(0.1)
    return s.wait_exit()


def strict_utf8(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


# Usage text: -u right after -s.
home = harness.Home()
try:
    status, out = harness.run(["-h"], env=home.env)
    lines = [line.rstrip("\r") for line in out.split("\n")]
    f.check(status == 0, "-h exits 0 (got %r)" % status)
    sjis_line = "-s           print SJIS mode."
    f.check(sjis_line in lines and lines[lines.index(sjis_line) + 1] == "-u           print UTF-8 mode.",
            "usage lists -u after -s: %r" % out)
    # -u is an ordinary option letter in a group, not a fault.
    status, out = harness.run(["-uh"], env=home.env)
    f.check(status == 0 and "Bad option." not in out, "-uh is accepted: %r" % out)
finally:
    home.cleanup()

# Which display code the screen comes up in: the locale first, then the setup file, then the
# command line, the last letter winning. Each row: note, locale variables, setup file,
# arguments, the screen's encoding, the code letter of the position field.
CASES = [
    ("UTF-8 LANG, no setup file", {"LANG": "C.UTF-8"}, None, [], "utf-8", "U"),
    ("utf8 LC_CTYPE over a plain LANG", {"LANG": "C", "LC_CTYPE": "en_US.utf8"}, None, [],
     "utf-8", "U"),
    ("LC_ALL=C wins over a UTF-8 LANG", {"LANG": "C.UTF-8", "LC_ALL": "C"}, None, [],
     "shift_jis", "S"),
    ("an empty LC_ALL does not count", {"LANG": "ja_JP.UTF-8", "LC_ALL": ""}, None, [], "utf-8", "U"),
    ("plain locale keeps SJIS", {"LANG": "C"}, None, [], "shift_jis", "S"),
    ("setup print_code: EUC under a UTF-8 locale", {"LANG": "C.UTF-8"}, "print_code: EUC\n", [],
     "euc_jp", "E"),
    ("setup print_code: UTF-8 under a plain locale", {"LANG": "C"}, "print_code: UTF-8\n", [],
     "utf-8", "U"),
    ("setup print_code: u, lower case", {"LANG": "C"}, "print_code: u\n", [], "utf-8", "U"),
    ("-u over a setup SJIS", {"LANG": "C"}, "print_code: S\n", ["-u"], "utf-8", "U"),
    ("-e under a UTF-8 locale", {"LANG": "C.UTF-8"}, None, ["-e"], "euc_jp", "E"),
    ("-u then -s: the last one counts", {"LANG": "C"}, None, ["-u", "-s"], "shift_jis", "S"),
    ("-s then -u: the last one counts", {"LANG": "C"}, None, ["-su"], "utf-8", "U"),
]

for note, locale, setup, args, encoding, letter in CASES:
    home = demo_home(setup=setup)
    try:
        home.env.update(locale)
        s = harness.Session(SERVERS + args, env=home.env, encoding=encoding)
        try:
            # Under a plain locale the first screen may hold the display-code hint instead
            # of the guide line.
            text = s.wait_for(TITLE)
        except AssertionError as e:
            f.check(False, "%s: the Japanese column heading in %s: %s" % (note, encoding, e))
            s.child.terminate(force=True)
            continue
        f.check(GUIDE in text or "Shift-JIS" in text, "%s: the guide line in %s" % (note, encoding))
        f.check("[%s:" % letter in s.row(1), "%s: position field shows %s: %r" % (note, letter, s.row(1)))
        if encoding == "utf-8":
            f.check(strict_utf8(s.raw), "%s: every byte written is UTF-8" % note)
        else:
            f.check(not strict_utf8(s.raw), "%s: the screen is not UTF-8" % note)
        status = quit_session(s)
        f.check(status == 0, "%s: ends 0 (got %r)" % (note, status))
    finally:
        home.cleanup()

# Under a UTF-8 locale the keyboard is UTF-8 as well: the line editor takes typed UTF-8 as
# whole characters, two columns each, and BS removes one character.
PROMPT = "ニュースカテゴリまたはニュースグループ名を入力して下さい:"
home = demo_home()
try:
    home.env["LANG"] = "ja_JP.UTF-8"
    s = harness.Session(SERVERS, env=home.env, encoding="utf-8")
    s.wait_for(GUIDE)
    s.send(b"\t")
    s.wait_for(PROMPT)
    start = s.screen.cursor.x
    s.send("日本語".encode("utf-8"))
    s.pump(0.3)
    row = s.row(s.screen.cursor.y)
    f.check(row.endswith(PROMPT + "日本語"), "typed UTF-8 echoed on the prompt: %r" % row)
    f.check(s.screen.cursor.x == start + 6, "three characters take six columns")
    s.send(b"\x08")
    s.pump(0.3)
    row = s.row(s.screen.cursor.y)
    f.check(row.endswith(PROMPT + "日本"), "BS removes one whole character: %r" % row)
    f.check(s.screen.cursor.x == start + 4, "the cursor steps back two columns")
    f.check(strict_utf8(s.raw), "the echo is UTF-8")
    s.send(b"\x15\r")  # ^U clears, an empty answer goes back to the list
    s.wait_for(GUIDE)
    f.check(quit_session(s) == 0, "ends 0 after the prompt")
finally:
    home.cleanup()

# A UTF-8 locale does not make the setup file's other kanji values fault: every setting takes
# 'U', and other letters are still refused with the old message.
home = demo_home(setup="".join("%s: UTF-8\n" % k for k in (
    "print_code", "input_code", "edit_code", "save_code", "pipe_code", "lpr_code", "fcc_code",
    "default_code")) + "save_code: Q\n")
try:
    s = harness.Session(SERVERS, env=home.env, encoding="utf-8", timeout=15)
    text = s.wait_for(GUIDE, timeout=10)
    out = s.output()
    f.check("Line   9 : Illegal kanji code specified." in out, "a Q value is still refused: %r" % out)
    f.check("Line   1 " not in out and "Line   8 " not in out, "U values are accepted: %r" % out)
    f.check("[U:" in s.row(1), "setup UTF-8 shows U: %r" % s.row(1))
    quit_session(s)
finally:
    home.cleanup()

f.finish()
