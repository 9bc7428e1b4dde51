"""Every charset a reader meets, on a UTF-8 screen: the demo's group of ISO-8859-1, EUC-JP,
Shift_JIS (with half-width katakana) and windows-1252 articles read from the spool, whose
subjects come by the HEAD path, and the same articles from a server's overview."""
import os
import shutil

import harness
import scripted_nntp

f = harness.Failures()

SPOOL_ARGS = ["-D", "-", "-M", "-", "-P", "-"]
SETUP = "japanese_mode: off\nthread_mode: off\nmsgchk_rule: 0\n"

# What the list and the pager must show, as Python decodes the demo's bytes.
SUBJECTS = ["Café in Latin-1", "爛れた林檎", "茫々とした話", "Save $Billions now", "Smart quotes"]
BODIES = [
    "Café crème brûlée, naïve résumé.",
    "EUC-JP の本文と半角カナ アイウエオ",
    "Shift_JIS の本文 ガギグ パピプ",
    "An ASCII subject with $B in it is no JIS.",
    "\u201cSmart\u201d quotes from windows-1252.",
]


def home():
    h = harness.Home(SETUP)
    h.env["LANG"] = "C.UTF-8"
    h.write(".newsrc", "demo.charsets: \n")
    return h


def read_group(args, h, note):
    s = harness.Session(args + ["-n", "demo.charsets"], env=h.env, encoding="utf-8", timeout=15)
    try:
        s.wait_for("News group:demo.charsets")
        screen = s.text()
        for subject in SUBJECTS:
            f.check(subject in screen, "%s: the list shows %r:\n%s" % (note, subject, screen))
        f.check("Renée" not in screen and "renee" in screen,
                "%s: the list shows the bare sender address" % note)
        for body in BODIES:
            s.send(" ")
            s.wait_for(body)
            s.send("q")
            s.wait_for("News group:demo.charsets")
            s.send("j")
        s.send("Q")
        s.wait_exit(15)
    except AssertionError as e:
        f.check(False, "%s: %s" % (note, e))


def from_the_spool():
    h = home()
    try:
        spool = os.path.join(h.path, "spool")
        shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
        h.env.update(NEWSSPOOL=spool, NEWSLIB=spool)
        read_group(SPOOL_ARGS, h, "spool")
    finally:
        h.cleanup()


def over_nntp():
    directory = os.path.join(harness.SOURCE_DIR, "demo", "spool", "demo", "charsets")
    articles = []
    for n in range(1, len(SUBJECTS) + 1):
        with open(os.path.join(directory, str(n)), "rb") as a:
            articles.append(a.read().decode("latin-1").replace("\n", "\r\n"))
    server = scripted_nntp.Server(articles=articles, group="demo.charsets")
    h = home()
    try:
        read_group(["-D", "127.0.0.1:%d" % server.port, "-M", "-", "-P", "-"], h, "NNTP")
    finally:
        server.go_away()
        h.cleanup()


from_the_spool()
over_nntp()
f.finish()
