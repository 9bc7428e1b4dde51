"""Posting and mail end to end: a new article from the group list against INN2; in the demo
spool with the demo's own posting and mail commands, a follow-up from the pager, a cancel
from the article list, a reply from the pager to a Japanese article and a new mail with 'm'."""
import os
import shutil
import socket
import sys
import time

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import inn_server  # noqa: E402

f = harness.Failures()

SETUP = ("japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"
         "ask_distrib_mode: off\nauto_sig_mode: on\n")


def with_editor(home, top, bottom):
    """A scripted editor: lines put before and after the edit file's own."""
    home.write("editor.top", top)
    home.write("editor.bottom", bottom)
    home.write("editor.sh", '{ cat "%s/editor.top" "$1" "%s/editor.bottom"; } > "$1.new"\n'
               'cat "$1.new" > "$1"; rm -f "$1.new"\n' % (home.path, home.path))
    home.write(".qavel_setup", SETUP + "edit_command: sh %s/editor.sh\n" % home.path)


def nntp_article(port, message_id):
    """The article with the Message-ID from the server, or None."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        f_in = sock.makefile("rb")
        f_in.readline()
        sock.sendall(b"ARTICLE " + message_id.encode() + b"\r\n")
        if not f_in.readline().startswith(b"220"):
            return None
        lines = []
        for line in iter(f_in.readline, b""):
            line = line.rstrip(b"\r\n")
            if line == b".":
                break
            lines.append(line[1:] if line.startswith(b"..") else line)
        sock.sendall(b"QUIT\r\n")
        return b"\n".join(lines) + b"\n"


def confirm_and_post(s, question="Post article.Are you sure?"):
    s.wait_for("CONFIRM")      # the article as it will go out, in the built-in pager
    s.send("q")
    s.wait_for(question)
    s.send("y")


def post_from_group_list(port):
    home = harness.Home(SETUP)
    message_id = "<e2e-post-%d@qavel.test>" % os.getpid()
    with_editor(home, "Message-ID: %s\n" % message_id, "Posted from the group list.\n")
    home.write(".newsrc", "qavel.test.post: \n")
    try:
        s = harness.Session(["-D", "127.0.0.1:%d" % port, "-M", "-", "-P", "-"], env=home.env)
        s.wait_for("News category:", timeout=20)
        s.send("a")
        s.wait_for("Input news group:")
        s.send("\x01\x0bqavel.test.post\r")   # ^A ^K: the name offered gives way
        s.wait_for("Input subject:")
        s.send("End to end\r")
        confirm_and_post(s)
        s.wait_for("News category:")
        article = None
        for _ in range(20):
            article = nntp_article(port, message_id)
            if article:
                break
            time.sleep(0.1)
        f.check(article is not None, "INN: the article is on the server")
        if article:
            f.check(b"\nSubject: End to end\n" in article, "INN: its subject")
            f.check(article.endswith(b"\n\nPosted from the group list.\n"), "INN: its body")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "INN: the program ends with 0")
    except AssertionError as e:
        f.check(False, "INN: %s" % e)
    finally:
        home.cleanup()


def demo_home():
    """A home laid out as scripts/demo.sh lays it out."""
    home = harness.Home(SETUP)
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "bin"), os.path.join(home.path, "bin"))
    os.makedirs(os.path.join(home.path, "Mail"), mode=0o700)
    home.env.update(NEWSSPOOL=spool, NEWSLIB=spool, MBOX=os.path.join(home.path, "Mail"),
                    QAVEL_INEWS=os.path.join(home.path, "bin", "inews"),
                    QAVEL_SENDMAIL=os.path.join(home.path, "bin", "sendmail") + " -t -i")
    return home, spool


def follow_up_and_cancel_in_the_demo():
    home, spool = demo_home()
    with_editor(home, "", "I read it here too.\n")
    args = ["-D", "-", "-M", "-", "-P", "-", "-n", "demo.english"]
    posted = os.path.join(spool, "demo", "english", "4")
    try:
        s = harness.Session(args, env=home.env)
        s.wait_for("News group:demo.english", timeout=20)
        s.send(" ")
        s.wait_for("Does anyone still read news in a terminal?")
        s.send("f")                             # from inside the pager
        confirm_and_post(s)
        s.wait_for("News group:demo.english")
        f.check(os.path.exists(posted), "demo: the follow-up is filed in its group")
        if os.path.exists(posted):
            with open(posted, "rb") as art:
                text = art.read()
            f.check(b"\nSubject: Re: Reading news in a terminal\n" in text, "demo: Re: subject")
            f.check(b"\nReferences: <a1@example.org>\n" in text, "demo: References")
            f.check(text.endswith(b"\n\nI read it here too.\n"), "demo: the body")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "demo: the program ends with 0")

        # A new run lists it; 'C' on it cancels it.
        s = harness.Session(args, env=home.env)
        s.wait_for("News group:demo.english", timeout=20)
        f.check("Re: Reading news in a terminal" in s.text(), "demo: the article shows in the list")
        s.send(">")
        s.send("C")
        s.wait_for("Cancel article.Are you sure?")
        s.send("y")
        s.wait_for("CANCEL/LOST")
        f.check(not os.path.exists(posted), "demo: the cancel removed it from the spool")
        # Another's article is not the user's: nothing is asked.
        s.send("<")
        s.send("C")
        s.pump(0.5)
        f.check("Cancel article.Are you sure?" not in s.row(s.screen.lines - 1),
                "demo: no cancel of somebody else's article")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "demo: the second run ends with 0")
    except AssertionError as e:
        f.check(False, "demo: %s" % e)
    finally:
        home.cleanup()


def mails_in(inbox):
    """The messages of a UCB-mail file, as bytes."""
    with open(inbox, "rb") as box:
        text = box.read()
    return [b"From " + m for m in (b"\n" + text).split(b"\nFrom ")[1:]]


def reply_and_mail_in_the_demo():
    home, spool = demo_home()
    inbox = os.path.join(home.path, "Mail", "inbox")
    shutil.copy(os.path.join(harness.SOURCE_DIR, "demo", "Mail", "inbox"), inbox)
    os.chmod(inbox, 0o600)
    with_editor(home, "", "Thank you.\n")
    args = ["-D", "-", "-M", "-", "-P", "-", "-n", "fj.comp.misc"]
    try:
        s = harness.Session(args, env=home.env)
        s.wait_for("News group:fj.comp.misc", timeout=20)
        s.send(" ")
        s.wait_for("自動判定")
        s.send("R")                               # reply quoting, from inside the pager
        confirm_and_post(s, "Send article.Are you sure?")
        s.wait_for("News group:fj.comp.misc")
        before = len(mails_in(inbox))
        f.check(before == 3, "demo: the reply landed in the mailbox (%d messages)" % before)
        reply = mails_in(inbox)[-1] if before else b""
        header, _, body = reply.partition(b"\n\n")
        f.check(b"\nTo: taro@example.jp\n" in header, "demo: the reply goes to the poster")
        # The mail's own Date and Message-ID, which the demo's transfer program keeps as a
        # real one does (it adds them only to a mail without them).
        lines = header.split(b"\n")
        f.check(len([l for l in lines if l.startswith(b"Date: ")]) == 1,
                "demo: the reply has one Date line (%r)" % header)
        f.check(len([l for l in lines if l.startswith(b"Message-ID: <")]) == 1,
                "demo: the reply has one Message-ID line (%r)" % header)
        subject = [l for l in header.split(b"\n") if l.startswith(b"Subject: ")]
        f.check(subject and subject[0][9:].decode("iso2022_jp") == "Re: 漢字コードの変換について",
                "demo: the Japanese subject (%r)" % subject)
        text = body.decode("iso2022_jp", errors="replace")
        f.check(">> ＪＩＳ、シフトＪＩＳ、ＥＵＣの変換はどうしていますか。" in text,
                "demo: the quoted Japanese line (%r)" % text)
        f.check(text.rstrip("\n").endswith("Thank you."), "demo: the answer")

        # 'm' from the article list: a new mail, also into the mailbox.
        s.send("m")
        s.wait_for("Input recipient(to) address:")
        s.send("friend@example.org\r")
        s.wait_for("Input carbon copy(cc) address:")
        s.send("\x01\x0b\r")                   # no Cc
        s.wait_for("Input subject:")
        s.send("New mail\r")
        confirm_and_post(s, "Send article.Are you sure?")
        s.wait_for("News group:fj.comp.misc")
        mails = mails_in(inbox)
        f.check(len(mails) == 4 and b"\nSubject: New mail\n" in mails[-1],
                "demo: the new mail landed in the mailbox")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "demo mail: the program ends with 0")
    except AssertionError as e:
        f.check(False, "demo mail: %s" % e)
    finally:
        home.cleanup()


def main():
    follow_up_and_cancel_in_the_demo()
    reply_and_mail_in_the_demo()
    with inn_server.reader_port() as port:
        if port is None:
            print("SKIP: inn2 is not installed")
        else:
            post_from_group_list(port)
    f.finish()


main()
