"""The built-in pager on the real terminal: paging, going back, searching, help, the status."""
import os
import shutil

import harness

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"
LINES = 200


def make_spool(home):
    """The demo spool with one long article added to demo.english as number 4."""
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    body = "".join("Body line %d of the long article.\n" % i for i in range(1, LINES + 1))
    body += "\tTabbed\x01control line.\n" + "W" * 200 + "\nThe very last line.\n"
    article = ("Path: demo!not-for-mail\nFrom: Long Writer <long@example.org>\n"
               "Newsgroups: demo.english\nSubject: A long article\n"
               "Date: Mon, 21 Dec 2026 12:00:00 +0900\nMessage-ID: <long@example.org>\n"
               "Lines: %d\n\n%s" % (LINES + 3, body))
    with open(os.path.join(spool, "demo", "english", "4"), "w") as out:
        out.write(article)
    active = os.path.join(spool, "active")
    with open(active) as a:
        text = a.read()
    with open(active, "w") as a:
        a.write(text.replace("demo.english 0000000003", "demo.english 0000000004"))
    home.env.update(NEWSSPOOL=spool, NEWSLIB=spool)


def status(s):
    return s.row(23)


home = harness.Home(SETUP)
try:
    make_spool(home)
    s = harness.Session(["-D", "-", "-M", "-", "-P", "-", "-n", "demo.english"], env=home.env)
    s.wait_for("News group:demo.english")
    s.send(">i")  # the long article
    s.wait_for("Body line 1 of the long article.")
    f.check(status(s).startswith("[4] line:1 byte:"), "status line names the article: %r"
            % status(s))
    f.check("%" in status(s), "status shows the percentage: %r" % status(s))
    f.check(all(s.screen.buffer[23][x].reverse for x in range(len(status(s)))),
            "status line in reverse video")
    s.send(" ")
    first = s.rows()[0]
    f.check(first != "" and "Body line 1 of" not in s.text(), "SPACE shows the next page")
    s.send("b")
    f.check("Body line 1 of the long article." in s.text(), "b goes back a page")
    # Keys typed ahead (one write) all act and end on the screen that one at a time give.
    s.send("  kj b  ")
    ahead = (s.rows(), status(s))
    s.send("g")
    for key in "  kj b  ":
        s.send(key)
    f.check((s.rows(), status(s)) == ahead, "typed-ahead keys end where single keys end: %r"
            % (ahead,))
    s.send("g")
    s.send("/line 150\r")
    f.check(s.row(0) == "Body line 150 of the long article.", "search puts the match on top: %r"
            % s.row(0))
    s.send("G")
    rows = s.rows()
    f.check(rows[22] == "The very last line.", "G: the last line at the bottom: %r" % rows[22])
    f.check("W" * 79 in s.text(), "a long line wraps at 79 columns")
    f.check("        Tabbed^Acontrol line." in s.text(), "tab and control byte shown")
    f.check(status(s).endswith("(END)"), "G shows (END): %r" % status(s))
    s.send("?")
    s.wait_for("PAGER MODE")
    s.send("?")
    f.check("Already help mode." in status(s), "? in help: %r" % status(s))
    s.send("q")
    f.check(s.rows()[22] == "The very last line.", "q in help returns to the article")
    s.send("q")
    s.wait_for("News group:demo.english")
    s.send("Q")
    f.check(s.wait_exit(10) == 0, "the program ends")
except AssertionError as e:
    f.check(False, str(e))
finally:
    home.cleanup()
f.finish()
