"""Saving from the article list of the demo spool with the real binary: the saved file holds
the article in save_code (the expected text made with Python's email module and codecs), and
saves in UCB-mail form read back with Python's mailbox module."""
import email
import email.header
import mailbox
import os
import shutil

import harness

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
COMMON = "japanese_mode: off\nprint_code: E\nthread_mode: off\n"
f = harness.Failures()


def spool_home(setup):
    home = harness.Home(setup)
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    home.env.update(NEWSSPOOL=spool, NEWSLIB=spool)
    return home, spool


def exported(raw, codec):
    """The article as an export gives it: header words decoded, every line in the codec."""
    out = []
    header = True
    for line in raw.split(b"\n")[:-1]:
        if header and line == b"":
            header = False
        if header and line.lower().startswith(b"subject:"):
            words = email.header.decode_header(line[8:].strip().decode("ascii"))
            text = "".join(w.decode(c or "ascii") if isinstance(w, bytes) else w for w, c in words)
            out.append("Subject: ".encode() + text.encode(codec))
        else:
            out.append(line.decode("iso2022_jp").encode(codec))
    return b"\n".join(out) + b"\n"


def save(s, path, answer=None):
    s.send("s")
    s.wait_for("Input file name:")
    s.send("\x15" + path + "\r")
    if answer:
        s.wait_for("File exists.Append?")
        s.send(answer)
    s.wait_for("?:help")


def save_in_save_code():
    home, spool = spool_home("save_code: S\njst_mode: off\n" + COMMON)
    saved = os.path.join(home.path, "saved.txt")
    try:
        s = harness.Session(SERVERS + ["-n", "fj.comp.misc"], env=home.env)
        s.wait_for("News group:fj.comp.misc", timeout=20)
        save(s, saved)
        with open(os.path.join(spool, "fj", "comp", "misc", "1"), "rb") as a:
            expected = exported(a.read(), "shift_jis")
        got = open(saved, "rb").read() if os.path.exists(saved) else b""
        f.check(got == expected, "SJIS: the saved article as Python converts it:\n%r\n%r" % (got, expected))
        f.check(os.stat(saved).st_mode & 0o777 == 0o600 if os.path.exists(saved) else False,
                "SJIS: the saved file is private")
        f.check(s.row(3)[1:2] == "R", "SJIS: the article is marked read: %r" % s.row(3))
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "SJIS: ends with 0")
    except AssertionError as e:
        f.check(False, "SJIS: %s" % e)
    finally:
        home.cleanup()


def save_in_folder_form():
    home, spool = spool_home("unixfrom_mode: on\n" + COMMON)
    folder = os.path.join(home.path, "News", "kept")
    try:
        s = harness.Session(SERVERS + ["-n", "demo.english"], env=home.env)
        s.wait_for("News group:demo.english", timeout=20)
        # ~/News does not exist yet: the line editor offers to make it.
        s.send("s")
        s.wait_for("Input file name:")
        s.send("\x15~/News/kept\r")
        s.wait_for('Create "')
        s.send("y")
        s.wait_for("?:help")
        s.send("j ")  # the second from inside the pager
        s.wait_for("line:")
        save(s, "~/News/kept", "y")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "folder: ends with 0")
        box = mailbox.mbox(folder, create=False)
        messages = list(box)
        f.check(len(messages) == 2, "folder: two messages in it (%d)" % len(messages))
        for n, m in zip((1, 2), messages):
            with open(os.path.join(spool, "demo", "english", str(n)), "rb") as a:
                original = email.message_from_bytes(a.read())
            f.check(m["Message-ID"] == original["Message-ID"], "folder: message %d in order" % n)
            f.check(m.get_payload(decode=True).rstrip(b"\n") == original.get_payload(decode=True).rstrip(b"\n"),
                    "folder: body %d as it was" % n)
            f.check(m.get_from().split()[0] == email.utils.parseaddr(original["From"])[1],
                    "folder: the From line names the sender (%r)" % m.get_from())
    except AssertionError as e:
        f.check(False, "folder: %s" % e)
    finally:
        home.cleanup()


save_in_save_code()
save_in_folder_form()
f.finish()
