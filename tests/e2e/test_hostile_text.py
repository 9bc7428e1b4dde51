"""Text from a hostile server or spool never reaches the terminal as a control: every byte the
program writes in each display code is its own screen control or part of a character of the
code. Over NNTP (a scripted server) and from a local spool, in the list and the pager; mail
folders with such names and subjects in the folder list, the mail list and the save prompt; hostile
mail in the mail list, the pager, the part list, a reply's confirmation and the folder question."""
import base64
import os
import re
import unicodedata

import harness
import scripted_nntp

f = harness.Failures()

SETUP = "japanese_mode: off\nthread_mode: off\nmsgchk_rule: 0\n"

# An invalid SJIS pair (88 3A) once became the EUC bytes AF 9B and in JIS display the pair
# 2F 1B: an ESC, which the pairs after it turned into a window-title sequence.
SJIS_TITLE = "t \x88\x3a\x9f\x4f\x8e\x6f\x9c\x6d\x93\x63\x81\x26"
C1_CLEAR = "e \x88\x3a2J \x9b2J"


def article(number, subject, sender, lines, body):
    head = ("From: %s\r\nSubject: %s\r\nNewsgroups: fj.test\r\n"
            "Date: Sat, 07 Mar 2026 10:00:00 +0000\r\nMessage-ID: <%d@example.org>\r\n"
            "Lines: %d\r\n" % (sender, subject, number, lines))
    return head + "\r\n" + "".join(line + "\r\n" for line in body)


ARTICLES = [
    article(1, SJIS_TITLE, "ctl\x01\x02\x03\x04\x05\x06\x07@example.org", 12345,
            [SJIS_TITLE, C1_CLEAR, "osc \x1b]0;owned\x07 csi \x9b2J", "first part\rSECOND PART"]),
    article(2, "innocent\rFAKE", "b@example.org", 1, ["hello"]),
    article(3, C1_CLEAR, "c@example.org", 1, ["bye"]),
]

CODES = [("-j", "JIS"), ("-s", "SJIS"), ("-e", "EUC"), ("-u", "UTF-8")]
SCREEN_ENCODING = {"SJIS": "shift_jis", "EUC": "euc_jp", "UTF-8": "utf-8"}
# The program's own sequences: CSI with numbers, and in JIS the two designations it writes.
OWN = re.compile(rb"\x1b\[[0-9;]*[A-Za-z@]")
DESIGNATIONS = re.compile(rb"\x1b\$B|\x1b\(B")


def fault(raw, code):
    """The first byte of the output that is no screen control of the program's and no part of
    a character of the display code, or None."""
    text = OWN.sub(b"", raw)
    if code == "JIS":
        text = DESIGNATIONS.sub(b"", text)
    allowed = b"\r\n\x08"
    i = 0
    while i < len(text):
        b = text[i]
        if b < 0x20 or b == 0x7F:
            if b not in allowed:
                return "control byte %02x at %d: %r" % (b, i, text[max(0, i - 20):i + 20])
            i += 1
        elif b < 0x80:
            i += 1
        elif code == "JIS":
            return "8-bit byte %02x in JIS at %d" % (b, i)
        elif code == "EUC":
            if not (0xA1 <= b <= 0xFE and i + 1 < len(text) and 0xA1 <= text[i + 1] <= 0xFE):
                return "no EUC character at %d: %r" % (i, text[i:i + 4])
            i += 2
        elif code == "SJIS":
            lead = 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC
            if not (lead and i + 1 < len(text) and 0x40 <= text[i + 1] <= 0xFC and text[i + 1] != 0x7F):
                return "no SJIS character at %d: %r" % (i, text[i:i + 4])
            i += 2
        else:
            n = 2 if b < 0xE0 else 3 if b < 0xF0 else 4
            try:
                ch = text[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                return "no UTF-8 character at %d: %r" % (i, text[i:i + 4])
            if 0x80 <= ord(ch) <= 0x9F:
                return "C1 control U+%04X at %d" % (ord(ch), i)
            i += n
    return None


def read_group(args, home, code, note):
    encoding = SCREEN_ENCODING.get(code, "latin-1")
    s = harness.Session(args + ["-n", "fj.test"], env=home.env, encoding=encoding, timeout=15)
    try:
        s.wait_for("News group:fj.test")
        screen = s.text()
        if code != "JIS":
            f.check("innocent^MFAKE" in screen, "%s: a CR in a subject is shown:\n%s" % (note, screen))
            rows = [r for r in s.rows() if "12k" in r]
            f.check(rows and "1 03/07  12k ctl^A^B^C^D  t \\x88:" in rows[0],
                    "%s: the row keeps its fields with 12345 lines and controls in From: %r"
                    % (note, rows))
        s.send(" ")
        s.wait_for("first part")
        screen = s.text()
        if code != "JIS":
            f.check("first part^MSECOND PART" in screen,
                    "%s: the text after a CR in the body is shown:\n%s" % (note, screen))
        s.send("q")
        s.wait_for("News group:fj.test")
        s.send("Q")
        s.wait_exit(15)
    except AssertionError as e:
        f.check(False, "%s: %s" % (note, e))
    problem = fault(s.raw, code)
    f.check(problem is None, "%s: %s" % (note, problem))
    f.check(b"\x1b]" not in s.raw and b"\x07" not in s.raw,
            "%s: no OSC sequence and no BEL reach the terminal" % note)


def over_nntp():
    server = scripted_nntp.Server(articles=ARTICLES)
    try:
        for option, code in CODES:
            home = harness.Home(SETUP)
            home.write(".newsrc", "fj.test: \n")
            try:
                read_group(["-D", "127.0.0.1:%d" % server.port, "-M", "-", "-P", "-", option],
                           home, code, "NNTP " + code)
            finally:
                home.cleanup()
    finally:
        server.go_away()


def from_the_spool():
    for option, code in CODES:
        home = harness.Home(SETUP)
        try:
            spool = os.path.join(home.path, "spool")
            home.write("spool/active", "fj.test 0000000003 0000000001 y\n")
            for n, text in enumerate(ARTICLES, 1):
                home.write("spool/fj/test/%d" % n, text.replace("\r\n", "\n"))
            home.write(".newsrc", "fj.test: \n")
            home.env.update(NEWSSPOOL=spool, NEWSLIB=spool)
            read_group(["-D", "-", "-M", "-", "-P", "-", option], home, code, "spool " + code)
        finally:
            home.cleanup()


CSI = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z@])")


def wider_than(raw, code, columns):
    """The text of the first place where the program writes past the last column (JIS is not
    followed: its width needs the designations), or None."""
    if code == "JIS":
        return None
    column, start = 0, 0
    for m in list(CSI.finditer(raw)) + [None]:
        piece = raw[start:m.start() if m else len(raw)].decode(SCREEN_ENCODING[code], "replace")
        for ch in piece:
            if ch == "\r":
                column = 0
            elif ch >= " ":
                column += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
                if column > columns:
                    return piece
        if m is None:
            return None
        start = m.end()
        if m.group(2) == b"H":
            column = int(m.group(1).split(b";")[1]) - 1 if b";" in m.group(1) else 0
        elif m.group(2) == b"D":
            column = max(0, column - int(m.group(1) or 1))


FOLDERS = ["cr\rFAKEFOLDER", "esc\x1b]0;title\x07x", "c1\x9b2J", "ctl" + "".join(map(chr, range(1, 32)))
           + "x" * 40]


def mail_folders():
    """Folder names are file names, mail headers outside input: the folder list, the mail
    list and the save prompt that offers the folder's name show them visibly and within the
    row, in every display code."""
    mail = ("From b@example.org Sat Mar  7 10:00:00 2026\nFrom: b@example.org\n"
            "Subject: innocent\rFAKE\nDate: Sat, 07 Mar 2026 10:00:00 +0000\n\nbody\n\n")
    for option, code in CODES:
        home = harness.Home(SETUP)
        try:
            folders = os.path.join(home.path, "Mail")
            os.makedirs(folders, mode=0o700)
            for name in FOLDERS:
                with open(os.path.join(folders.encode(), name.encode("latin-1")), "wb") as out:
                    out.write(mail.encode("latin-1"))
            home.env.update(MBOX=folders)
            s = harness.Session(["-D", "-", "-M", "-", "-P", "-", "-m", option], env=home.env,
                                encoding=SCREEN_ENCODING.get(code, "latin-1"), timeout=15)
            note = "folders " + code
            try:
                s.wait_for("Folder name")
                if code != "JIS":
                    f.check("cr^MFAKEFOLDER" in s.text(), "%s: a CR in a folder name is shown:\n%s"
                            % (note, s.text()))
                s.send("j ")  # the folder of the CR, second in the list
                s.wait_for("Mail box:")
                if code != "JIS":
                    f.check("innocent^MFAKE" in s.text(), "%s: the text after a CR in a mail's "
                            "subject is shown:\n%s" % (note, s.text()))
                s.send("s")
                s.wait_for("Input file name:")
                if code != "JIS":
                    f.check("cr^MFAKEFOLDER" in s.row(1), "%s: the offered save name: %r"
                            % (note, s.row(1)))
                s.send("\x07qj")  # the current-row bar on the longest name
                s.send("j")
                s.pump(0.3)
                s.send("nQ")
                s.wait_exit(15)
            except AssertionError as e:
                f.check(False, "%s: %s" % (note, e))
            judge_mail_session(s.raw, code, note, b"\rFAKE", "name")
        finally:
            home.cleanup()


def judge_mail_session(raw, code, note, after_cr, what):
    """Every byte a mail session wrote: the program's own or a character, no OSC sequence, no
    CR of the hostile text, no row past the screen's 80 columns."""
    problem = fault(raw, code)
    f.check(problem is None, "%s: %s" % (note, problem))
    f.check(b"\x1b]" not in raw and after_cr not in raw,
            "%s: no OSC sequence and no CR of a %s reach the terminal" % (note, what))
    wide = wider_than(raw, code, 80)
    f.check(wide is None, "%s: a row wider than the screen: %r" % (note, wide))


def encoded(text):
    return "=?UTF-8?B?%s?=" % base64.b64encode(text.encode("utf-8")).decode()


def message(sender, subject, body, extra=""):
    return ("From x@example.org Sat Mar  7 10:00:00 2026\nFrom: %s\n"
            "To: to\x1b[2J\x9b2J@example.org\nSubject: %s\n"
            "Date: Sat, 07 Mar 2026 10:00:00 +0000\n%s\n%s\n\n" % (sender, subject, extra, body))


PARTS = ("--BB\nContent-Type: text/plain\x1b]0;t\x07; charset=us-ascii\n"
         "Content-Description: d\x1b]52;c;eA==\x07\x9b2J\n\nhello\n"
         "--BB\nContent-Type: application/octet-stream; name=\"n\x1b[2J\r\x88\x3a.bin\"\n"
         "Content-Disposition: attachment; filename=\"f\x1b]0;x\x07\r\x9b2J.bin\"\n"
         "Content-Transfer-Encoding: base64\n\n" + base64.b64encode(b"\x1b]0;x\x07").decode() +
         "\n--BB--\n")
MAILS = [
    message("ctl\x01\x1b]0;owned\x07 <a@example.org>", SJIS_TITLE,
            "\n".join([SJIS_TITLE, C1_CLEAR, "osc \x1b]0;owned\x07 csi \x9b2J", "first\rSECOND"])),
    message(encoded("n\x1b]0;t\x07\x85x") + " <b@example.org>",
            encoded("s\x1b]52;c;eA==\x07\x1b[2J\r\x9b"), "b"),
    # An 8-bit byte inside a two-byte run: the run's end must still be seen.
    message("c@example.org", "plain \x1b$B\x88\x3a\x1b(B", "body line"),
    message("d@example.org", "long " + "x" * 5000 + " nul a\x00b", "d\x00e"),
    message("e@example.org", "multi", PARTS,
            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"BB\"\n"),
]
# Folder names of UTF-8 text and controls, after the inbox in the list (the last one empty).
SECOND = "zz\x1b]0;x\x07\r日本語"
SECOND_SHOWN = "zz^[]0;x^G^M日本語"


def mail_screens():
    """Hostile mail through the screens of the mail side, in every display code."""
    for option, code in CODES:
        home = harness.Home(SETUP + "edit_command: sh -c 'echo answer >> \"$0\"'\n")
        try:
            folders = os.path.join(home.path, "Mail")
            os.makedirs(folders, mode=0o700)
            home.write("Mail/inbox", "".join(MAILS))
            with open(os.path.join(folders.encode(), SECOND.encode("utf-8")), "wb") as out:
                out.write(message("f@example.org", "next", "f").encode("latin-1"))
            open(os.path.join(folders.encode(), ("z" + SECOND).encode("utf-8")), "wb").close()
            home.env.update(MBOX=folders)
            s = harness.Session(["-D", "-", "-M", "-", "-P", "-", "-m", option], env=home.env,
                                encoding=SCREEN_ENCODING.get(code, "latin-1"), timeout=15)
            note = "mail screens " + code
            # (keys, the text the screen shows then, outside JIS)
            steps = [
                ("", "Folder name"),
                (" ", "s^[]52;c;eA==^G^[[2J^M"),
                ("jj ", "Date: Sat, 7 Mar 2026"),
                ("", "body line"),
                ("qjj ", "text/plain^[]0;t^G; charset=us-ascii"),
                ("q<r", "CONFIRM"),
                (" ", "Send article.Are you sure?"),
                ("n>N", "Read next unread folder(" + SECOND_SHOWN + ")?"),
                ("nqjj\x7f", "Delete folder(z" + SECOND_SHOWN + ")?"),
            ]
            try:
                for keys, shown in steps:
                    if keys:
                        s.send(keys)
                    s.pump(0.3)
                    if code == "JIS":
                        s.wait_for(shown if shown.isascii() and "^" not in shown else "")
                    else:
                        s.wait_for(shown)
                s.send("nQ")
                s.wait_exit(15)
            except AssertionError as e:
                f.check(False, "%s: %s" % (note, e))
            judge_mail_session(s.raw, code, note, b"\rSECOND", "mail")
        finally:
            home.cleanup()


over_nntp()
from_the_spool()
mail_folders()
mail_screens()
f.finish()
