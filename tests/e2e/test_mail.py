"""Reading mail from end to end in the pseudo-terminal, against the Dovecot test server:
the MAIL entry, taking new mail in, reading a Japanese message, removing and refiling with
the folders rewritten, the new-mail indicator, -m, and a termination during a rewrite.

The folder files are checked with Python's mailbox module and against the folder text that
tests/servers/dovecot_server.py works out from the messages alone."""
import mailbox
import os
import shutil
import signal
import sys
import time

import harness

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "servers"))
import dovecot_server  # noqa: E402
import smtp_server  # noqa: E402

f = harness.Failures()
SERVERS = ["-D", "-", "-M", "-"]


def dovecot():
    build = os.environ.get("QAVEL_BUILD_DIR", "")
    path = os.environ.get("QAVEL_DOVECOT_PORTS") or os.path.join(build, "tests", "servers",
                                                                 "dovecot.ports")
    if not os.path.exists(path):
        return None
    return dovecot_server.read_ports_file(path)


def smtp():
    build = os.environ.get("QAVEL_BUILD_DIR", "")
    path = os.environ.get("QAVEL_SMTP_PORTS") or os.path.join(build, "tests", "servers",
                                                              "smtp.ports")
    return smtp_server.read_ports_file(path) if os.path.exists(path) else None


def mail_home(values, user, setup=""):
    home = harness.Home("japanese_mode: off\nprint_code: E\njst_mode: off\npop3_mode: on\n"
                        "smtp_mode: on\n" + setup)
    os.makedirs(os.path.join(home.path, "Mail"), mode=0o700)
    home.env.update({"MBOX": os.path.join(home.path, "Mail"), "TZ": "UTC",
                     "NEWSSPOOL": os.path.join(home.path, "spool"),
                     "NEWSLIB": os.path.join(home.path, "spool")})
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"),
                    os.path.join(home.path, "spool"))
    # A scripted editor that answers below the text it is given.
    home.write("editor.sh", 'printf "%%s\\n" "%s" >> "$1"\n' % ANSWER)
    with open(os.path.join(home.path, ".qavel_setup"), "a") as fh:
        fh.write("edit_command: sh %s/editor.sh\n" % home.path)
    if smtp_values:
        home.env["SMTPSERVER"] = "127.0.0.1:" + smtp_values["SMTP_PORT"]
    if values:
        home.env["POP3SERVER"] = "127.0.0.1:" + values["POP3_PORT"]
        home.write(".netrc", "default login %s password %s\n" % (user, values["POP3_PASSWORD"]),
                   0o600)
    return home


def settle(s, seconds=0.4):
    s.pump(seconds)
    while True:
        before = len(s.raw)
        s.pump(0.2)
        if len(s.raw) == before:
            return


def keys(s, text, seconds=0.4):
    s.child.send(text.encode("latin-1"))
    settle(s, seconds)


def read(path):
    with open(path, "rb") as fh:
        return fh.read()


def subjects(path):
    return [m["Subject"] for m in mailbox.mbox(path)]


OLD = (b"From old@example.com Mon Dec  7 10:00:00 2026\nFrom: old@example.com\n"
       b"Subject: kept\nStatus: RO\n\nAn old message.\n")

ANSWER = "Thank you, from the mail test %d." % os.getpid()
smtp_values = smtp()
values = dovecot()
if values is None or smtp_values is None:
    print("no Dovecot or SMTP test server: the mail tests against them are skipped")
else:
    base = values["POP3_DIR"]
    user = "e2e-mail-%d" % os.getpid()
    seeds = dovecot_server.seed_messages()
    chosen = [seeds[0], seeds[1], seeds[3]]  # plain, ISO-2022-JP, "From " body lines
    dovecot_server.seed(base, user, chosen)
    home = mail_home(values, user)
    inbox = os.path.join(home.path, "Mail", "inbox")
    saved = os.path.join(home.path, "Mail", "saved")
    with open(inbox, "wb") as fh:
        fh.write(OLD)
    with open(saved, "wb") as fh:
        fh.write(b"")
    try:
        s = harness.Session(["-D", "-"], env=home.env)  # mail goes to the SMTP test server
        settle(s, 1.5)
        keys(s, ">")
        keys(s, " ")
        screen = s.text()
        f.check("Folder:" in s.row(1) and "inbox" in screen and "saved" in screen,
                "the MAIL entry lists the folders: %r" % screen)
        f.check("NEW MAIL" in s.row(2), "mail waiting on the server shows: %r" % s.row(2))
        keys(s, " ")
        f.check("Mail box:inbox" in s.row(1), "the folder opens: %r" % s.text())
        keys(s, "I", 1.0)
        text = read(inbox)
        f.check(text == OLD + dovecot_server.expected_folder_text(chosen),
                "I appends exactly the messages' folder text: %r" % text[-300:])
        f.check(len(os.listdir(os.path.join(base, "home", user, "Maildir", "cur")) +
                    os.listdir(os.path.join(base, "home", user, "Maildir", "new"))) == 0,
                "the taken-in mail is deleted on the server")
        rows = s.text()
        f.check("日本語のメールです" in rows, "the Japanese subject is listed: %r" % rows)
        f.check("NEW MAIL" not in s.row(2), "no new mail after taking it in: %r" % s.row(2))
        # The progress text of the update does not stay to say it is still going on.
        f.check(s.row(s.screen.lines - 1).startswith("?:help"),
                "the guide line after I: %r" % s.row(s.screen.lines - 1))

        # Read the Japanese message (the third row).
        keys(s, "\t3\r")
        keys(s, " ", 0.8)
        page = s.text()
        f.check("こんにちは。" in page and "日本語の本文です。" in page,
                "the ISO-2022-JP body is shown decoded: %r" % page)
        keys(s, "q")
        f.check(s.row(5)[1:2] == "R", "read mark: %r" % s.row(5))

        # Reply to it: edited, confirmed and delivered to the SMTP server.
        keys(s, "r", 1.0)
        s.wait_for("CONFIRM")
        keys(s, "q")
        s.wait_for("Send article.Are you sure?")
        keys(s, "y", 1.0)
        s.wait_for("Mail box:inbox")
        sent = [m for _, m in smtp_server.Server(smtp_values, False).messages() if ANSWER.encode() in m]
        f.check(len(sent) == 1, "the reply reached the SMTP server (%d)" % len(sent))
        head = sent[0].split(b"\r\n\r\n", 1)[0] if sent else b""
        f.check(b"\r\nTo: yamada@example.jp" in head or head.startswith(b"To: yamada@example.jp"),
                "the reply goes to the sender: %r" % head)
        subject = [l for l in head.split(b"\r\n") if l.startswith(b"Subject: ")]
        f.check(bool(subject) and "日本語のメールです" in dovecot_server.email_subject(subject[0]),
                "the reply's subject: %r" % subject)

        # Delete the first message and remove it: the folder rewritten, the "~" backup kept.
        keys(s, "<d")
        keys(s, "\x7f")
        f.check("Delete all marked articles.Are you sure?" in s.row(23), "BS asks: %r" % s.row(23))
        keys(s, "y", 0.8)
        f.check(read(inbox + "~").startswith(OLD), "the backup holds the folder before removal")
        f.check(subjects(inbox) == ["Plain English mail",
                                    dovecot_server._mime_jis("日本語のメールです").decode(),
                                    "From lines in the body"],
                "another reader sees the folder after removal: %r" % subjects(inbox))
        status = [m["Status"] for m in mailbox.mbox(inbox)]
        f.check(status == ["O", "RO", "O"], "Status written for each message: %r" % status)

        # Refile the last message into "saved".
        keys(s, ">d")
        keys(s, "^")
        f.check("Input destination folder name:" in s.text(), "^ asks: %r" % s.text())
        keys(s, "saved\r", 0.8)
        f.check(subjects(saved) == ["From lines in the body"], "refiled: %r" % subjects(saved))
        f.check(len(subjects(inbox)) == 2, "and gone here: %r" % subjects(inbox))
        body = [m.get_payload() for m in mailbox.mbox(saved)][0]
        f.check(">From here" in body, "the quoted From line stays quoted: %r" % body)

        # A message arriving on the server turns the indicator on at the next redraw.
        dovecot_server.add_message(base, user, seeds[4][1])
        keys(s, "\x0c", 0.8)
        f.check("NEW MAIL" in s.row(2), "the indicator after mail arrives: %r" % s.row(2))

        # A local delivery into the open folder: leaving still writes the read mark, and the
        # delivered mail stays as it came.
        keys(s, "< ", 0.8)
        keys(s, "q")
        with open(inbox, "ab") as fh:
            fh.write(b"From local@example.org Sat Dec 19 00:00:00 2026\nSubject: delivered\n\n"
                     b"Delivered while the folder was open.\n")
        keys(s, "q")
        status = [(m["Subject"], m["Status"]) for m in mailbox.mbox(inbox)]
        f.check(len(status) == 3 and status[0][1] == "RO" and status[2] == ("delivered", None),
                "the mark written and the delivered mail kept: %r" % status)
        f.check("inbox" in s.text() and "saved" in s.text(), "back in the folder list")
        keys(s, "Q")
        f.check(s.wait_exit() == 0, "Q ends the program")
    finally:
        home.cleanup()

# With mail waiting, auto_inc_mode and auto_inc_folder, the MAIL entry opens that folder at
# once and takes the mail in.
if values is not None and smtp_values is not None:
    user = "e2e-auto-%d" % os.getpid()
    dovecot_server.seed(values["POP3_DIR"], user, [dovecot_server.seed_messages()[0]])
    home = mail_home(values, user, "auto_inc_mode: on\nauto_inc_folder: inbox\n")
    try:
        for name in ("archive", "inbox"):
            with open(os.path.join(home.path, "Mail", name), "wb") as fh:
                fh.write(OLD)
        s = harness.Session(["-D", "-"], env=home.env)
        settle(s, 1.5)
        keys(s, "> ", 1.5)
        f.check("Mail box:inbox" in s.row(1) and "Plain English mail" in s.text(),
                "auto_inc_folder opens with the new mail in it: %r" % s.text())
        f.check(subjects(os.path.join(home.path, "Mail", "inbox")) == ["kept", "Plain English mail"],
                "the mail is in the folder file")
        f.check(subjects(os.path.join(home.path, "Mail", "archive")) == ["kept"],
                "and in no other")
        keys(s, "qQ")
        s.wait_exit()
    finally:
        home.cleanup()

# A new user: the mail box (MBOX) does not exist yet. -m opens it empty, and I takes the mail
# in, which makes it, private.
if values is not None and smtp_values is not None:
    user = "e2e-new-%d" % os.getpid()
    dovecot_server.seed(values["POP3_DIR"], user, [dovecot_server.seed_messages()[0]])
    home = mail_home(values, user)
    try:
        box = os.path.join(home.path, "mbox")
        home.env["MBOX"] = box
        s = harness.Session(["-D", "-", "-m"], env=home.env)
        settle(s, 1.5)
        f.check("Mail box:" in s.row(1), "a mail box not made yet opens: %r" % s.text())
        keys(s, "I", 1.5)
        f.check(os.path.exists(box) and subjects(box) == ["Plain English mail"],
                "I makes the mail box with the mail in it")
        f.check(os.path.exists(box) and os.stat(box).st_mode & 0o777 == 0o600,
                "and it is private")
        f.check("Plain English mail" in s.text(), "the mail is listed: %r" % s.text())
        keys(s, "qQ")
        s.wait_exit()
    finally:
        home.cleanup()

# -m starts in the mail screens, on a single mail box as well.
home = mail_home(None, None, "pop3_mode: off\n")
try:
    box = os.path.join(home.path, "mbox")
    with open(box, "wb") as fh:
        fh.write(OLD)
    home.env["MBOX"] = box
    s = harness.Session(SERVERS + ["-m"], env=home.env)
    settle(s, 1.5)
    f.check("Mail box:" in s.row(1) and "kept" in s.text(), "-m opens the mail box: %r" % s.text())
    keys(s, "q")
    f.check("MAIL" in s.text(), "leaving it shows the group list with MAIL: %r" % s.text())
    keys(s, "Q")
    s.wait_exit()
finally:
    home.cleanup()

# A termination signal while a large folder is rewritten leaves a whole folder: the old text
# or the new one.
home = mail_home(None, None, "pop3_mode: off\n")
try:
    parts = []
    for i in range(40000):
        parts.append(b"From m%d@example.com Mon Dec  7 10:00:00 2026\nFrom: m%d@example.com\n"
                     b"Subject: message %d\n\nline one\nline two\n" % (i, i, i))
    old = b"".join(parts)
    new = b"".join(p.replace(b"\n\nline one", b"\nStatus: RO\n\nline one") for p in parts)
    inbox = os.path.join(home.path, "Mail", "inbox")
    with open(inbox, "wb") as fh:
        fh.write(old)
    s = harness.Session(SERVERS, env=home.env)
    settle(s, 1.5)
    keys(s, "> ")
    keys(s, " ", 1.5)
    keys(s, "c")
    keys(s, "y")
    s.child.send(b"q")
    time.sleep(0.05)
    os.kill(s.child.pid, signal.SIGTERM)
    s.wait_exit()
    now = read(inbox)
    f.check(now == old or now == new,
            "after SIGTERM in a rewrite the folder is whole (%d bytes, old %d, new %d)"
            % (len(now), len(old), len(new)))
finally:
    home.cleanup()

f.finish()
