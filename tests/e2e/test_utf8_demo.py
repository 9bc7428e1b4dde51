"""Japanese news on a UTF-8 screen: the bundled demo and articles written in every code."""
import base64
import os
import quopri
import re
import shutil
import time

import harness

f = harness.Failures()

DEMO_DIR = os.path.join(harness.SOURCE_DIR, "demo")
SERVERS = ["-D", "-", "-M", "-", "-P", "-"]


def utf8_home(setup=None):
    h = harness.Home(setup=setup)
    h.env["LANG"] = "C.UTF-8"
    return h


def use_spool(h, spool):
    h.env["NEWSSPOOL"] = spool
    h.env["NEWSLIB"] = spool


def walk(s, steps, note):
    """Sends each key and waits for its text; False (after a failed check) when one is missing."""
    for key, needle in steps:
        if key:
            s.send(key)
        try:
            s.wait_for(needle, timeout=5)
        except AssertionError as e:
            f.check(False, "%s: after %r: %s" % (note, key, e))
            return False
    return True


def quit_session(s):
    """Q until the program has gone (the pager may take the first one for itself)."""
    for _ in range(4):
        if not s.child.isalive():
            break
        s.send(b"Q")
        end = time.time() + 1.5
        while s.child.isalive() and time.time() < end:
            s.pump(0.1)
    return s.wait_exit()


# The demo as the demo script starts it (its setup file, its mailbox), and with no setup file
# at all: an ordinary UTF-8 terminal needs nothing else.
DEMO_STEPS = [
    (None, "[+]    MAIL"),
    (b"j", "[+]    MAIL"),
    (b" ", "fj.rec"),
    (b" ", "fj.comp.misc"),
    (b" ", " |  漢字コードの変換について"),  # the reply, threaded under its root
    (b"G", "コンピュータ一般の話題"),
    (b" ", "ＪＩＳ、シフトＪＩＳ、ＥＵＣの変換はどうしていますか。"),
]

for with_setup in (True, False):
    note = "demo with its setup file" if with_setup else "demo without a setup file"
    home = utf8_home()
    try:
        shutil.copytree(os.path.join(DEMO_DIR, "spool"), os.path.join(home.path, "spool"))
        use_spool(home, os.path.join(home.path, "spool"))
        if with_setup:
            shutil.copytree(os.path.join(DEMO_DIR, "Mail"), os.path.join(home.path, "Mail"))
            os.chmod(os.path.join(home.path, "Mail"), 0o700)
            home.env["MBOX"] = os.path.join(home.path, "Mail")
            shutil.copy(os.path.join(DEMO_DIR, "qavel_setup"), os.path.join(home.path, ".qavel_setup"))
        s = harness.Session(SERVERS, env=home.env, encoding="utf-8")
        if walk(s, DEMO_STEPS, note):
            f.check("漢字コードの変換について" in s.text(), "%s: the subject in the pager" % note)
        f.check(not re.search(r"Line +[0-9]+ :", s.output()), "%s: the setup file has no faults" % note)
        f.check("\ufffd" not in s.output(), "%s: nothing undecodable on the screen" % note)
        f.check(quit_session(s) == 0, "%s: ends 0" % note)
    finally:
        home.cleanup()


# One group with an article in each code: raw JIS, SJIS and EUC texts, a raw UTF-8 text, and
# UTF-8 through MIME (encoded words, base64 and quoted-printable bodies).
def encoded_word(text, kind):
    data = text.encode("utf-8")
    if kind == "B":
        return "=?UTF-8?B?%s?=" % base64.b64encode(data).decode()
    return "=?UTF-8?Q?%s?=" % quopri.encodestring(data, header=True).decode()


def article(number, subject, body, headers=b""):
    return (b"Path: demo!not-for-mail\nFrom: writer@example.jp\nNewsgroups: fj.test\n"
            b"Subject: " + subject + b"\nDate: Mon, 21 Dec 2026 12:00:00 +0900\n"
            b"Message-ID: <m%d@example.jp>\n" % number + headers + b"\n" + body)


def jis(text):
    return text.encode("iso2022_jp")


SUBJECTS = ["日本語の件名その%d" % n for n in range(1, 7)]
BODIES = ["本文はここに書いてあります。番号は%dです。" % n for n in range(1, 7)]
ARTICLES = [
    ("JIS", article(1, jis(SUBJECTS[0]), jis(BODIES[0]) + b"\n")),
    ("SJIS", article(2, SUBJECTS[1].encode("shift_jis"), BODIES[1].encode("shift_jis") + b"\n")),
    ("EUC", article(3, SUBJECTS[2].encode("euc_jp"), BODIES[2].encode("euc_jp") + b"\n")),
    ("raw UTF-8", article(4, SUBJECTS[3].encode("utf-8"), BODIES[3].encode("utf-8") + b"\n")),
    ("UTF-8 B word, base64 body",
     article(5, encoded_word(SUBJECTS[4], "B").encode(),
             base64.encodebytes((BODIES[4] + "\n").encode("utf-8")),
             b"MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
             b"Content-Transfer-Encoding: base64\n")),
    ("UTF-8 Q word, quoted-printable body",
     article(6, encoded_word(SUBJECTS[5], "Q").encode(),
             quopri.encodestring((BODIES[5] + "\n").encode("utf-8")),
             b"MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
             b"Content-Transfer-Encoding: quoted-printable\n")),
]

home = utf8_home()
try:
    home.write("news/active", "fj.test 0000000006 0000000001 y\n")
    home.write("news/newsgroups", "fj.test " + "テスト用".encode("iso2022_jp").decode("latin-1") + "\n")
    for n, (_, text) in enumerate(ARTICLES, 1):
        home.write("news/fj/test/%d" % n, text)
    use_spool(home, os.path.join(home.path, "news"))
    s = harness.Session(SERVERS, env=home.env, encoding="utf-8", rows=30)
    if walk(s, [(None, "fj"), (b" ", "fj.test"), (b" ", "(1-6)")], "mixed codes"):
        listing = s.text()
        for (code, _), subject in zip(ARTICLES, SUBJECTS):
            f.check(subject in listing, "%s subject in the article list: %r" % (code, subject))
        # Each article in turn: SPACE opens the first, then reads on through the group.
        s.send(b" ")
        for (code, _), subject, body in zip(ARTICLES, SUBJECTS, BODIES):
            try:
                s.wait_for(body, timeout=5)
                f.check(subject in s.text(), "%s subject in the pager header" % code)
            except AssertionError:
                f.check(False, "%s body in the pager:\n%s" % (code, s.text()))
            s.send(b"n")
    f.check("\ufffd" not in s.output(), "mixed codes: nothing undecodable on the screen")
    quit_session(s)

    # An external pager gets the article in the display code too (all unread again).
    for name in (".newsrc", ".newsrc~"):
        if os.path.exists(os.path.join(home.path, name)):
            os.unlink(os.path.join(home.path, name))
    env = dict(home.env)
    env["PAGER"] = "cat"
    s = harness.Session(SERVERS + ["-p"], env=env, encoding="utf-8", rows=30)
    if walk(s, [(None, "fj"), (b" ", "fj.test"), (b" ", "(1-6)"), (b"j", "(1-6)")], "external pager"):
        before = len(s.raw)
        s.send(b" ")
        end = time.time() + 5
        while BODIES[1].encode("utf-8") not in s.raw[before:] and time.time() < end:
            s.pump(0.1)
        shown = s.raw[before:]
        f.check(BODIES[1].encode("utf-8") in shown and SUBJECTS[1].encode("utf-8") in shown,
                "the SJIS article reaches the external pager in UTF-8: %r" % shown[:400])
    quit_session(s)
finally:
    home.cleanup()

f.finish()
