"""The parts of multipart mails with the real binary: the part list of the demo's folder of
attachments, a text part read and the picture saved (compared with what Python's email module
decodes from the folder), a reply quoting two multi-marked parts sent through the demo's mail
command, a viewer given a hostile file name that the shell must not take apart, and a
follow-up posted from the text part of a multipart article in a news group."""
import email
import mailbox
import os
import shutil

import harness

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
SETUP = ("japanese_mode: off\nprint_code: E\nthread_mode: off\njst_mode: off\nmsgchk_rule: 0\n"
         "auto_sig_mode: off\n")
PARTS = os.path.join(harness.SOURCE_DIR, "tests", "data", "mime", "parts")
f = harness.Failures()

TWO_TEXTS = (b"From bob@example.org Tue Dec 22 11:00:00 2026\n"
             b"From: Bob <bob@example.org>\nTo: demo@example.org\nSubject: Two notes\n"
             b"Date: Tue, 22 Dec 2026 11:00:00 +0000\nMessage-ID: <two@example.org>\n"
             b"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"two-notes\"\n\n"
             b"--two-notes\nContent-Type: text/plain\n\nThe first note.\n"
             b"--two-notes\nContent-Type: text/plain\n\nThe second note.\n--two-notes--\n\n")


def parts_home():
    home = harness.Home(SETUP)
    mail = os.path.join(home.path, "Mail")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "Mail"), mail)
    os.chmod(mail, 0o700)
    with open(os.path.join(mail, "texts"), "wb") as out:
        out.write(TWO_TEXTS)
        with open(os.path.join(PARTS, "hostile.eml"), "rb") as hostile:
            out.write(b"From mallory@example.net Tue Dec 22 12:00:00 2026\n" + hostile.read() + b"\n")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "bin"), os.path.join(home.path, "bin"))
    home.write("editor.sh", 'echo "Both noted." >> "$1"\n')
    # The viewer's shell starts in the home: a name it took apart would leave files there.
    home.write("viewer.sh", 'cp "$1" "%s/viewed"\n' % home.path)
    home.write(".qavel_setup", SETUP + "edit_command: sh %s/editor.sh\n"
               "gif_command: cd %s && sh viewer.sh\n" % (home.path, home.path))
    home.env.update(MBOX=mail, QAVEL_SENDMAIL=os.path.join(home.path, "bin", "sendmail") + " -t -i")
    return home, mail


def follow_up_from_a_part():
    """A multipart article in a news group: F on its text part posts a follow-up quoting it."""
    home, mail = parts_home()
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    with open(os.path.join(PARTS, "picture.eml"), "rb") as picture:
        article = (b"Path: demo!not-for-mail\nNewsgroups: demo.english\nLines: 35\n" +
                   picture.read())
    with open(os.path.join(spool, "demo", "english", "4"), "wb") as out:
        out.write(article)
    active = os.path.join(spool, "active")
    with open(active) as a:
        text = a.read()
    with open(active, "w") as a:
        a.write(text.replace("demo.english 0000000003", "demo.english 0000000004"))
    home.env.update(NEWSSPOOL=spool, NEWSLIB=spool, QAVEL_INEWS=os.path.join(home.path, "bin", "inews"))
    home.write(".qavel_setup", SETUP + "edit_command: sh %s/editor.sh\nask_distrib_mode: off\n" % home.path)
    posted = os.path.join(spool, "demo", "english", "5")
    try:
        s = harness.Session(SERVERS + ["-n", "demo.english"], env=home.env, timeout=15)
        s.wait_for("News group:demo.english", timeout=20)
        s.send("> ")
        s.wait_for("Subject:Picture of a Q")
        s.send("F")
        s.wait_for("CONFIRM")
        s.send("q")
        s.wait_for("Post article.Are you sure?")
        s.send("y")
        s.wait_for("Subject:Picture of a Q")
        text = open(posted, "rb").read() if os.path.exists(posted) else b""
        f.check(b"\nSubject: Re: Picture of a Q\n" in text and b"\nReferences: <picture@example.jp>\n" in text,
                "the follow-up is posted in the group:\n%r" % text[:400])
        body = text.partition(b"\n\n")[2].decode("iso2022_jp", errors="replace")
        f.check("写真を送ります。" in body and "R0lGOD" not in body,
                "it quotes the text part alone:\n%s" % body)
        s.send("qQ")
        f.check(s.wait_exit(10) == 0, "news: the program ends with 0")
    except AssertionError as e:
        f.check(False, "news: %s" % e)
    finally:
        home.cleanup()


def picture_bytes(folder):
    for message in mailbox.mbox(folder):
        for part in message.walk():
            if part.get_content_type() == "image/gif":
                return part.get_payload(decode=True)
    return None


def main():
    home, mail = parts_home()
    try:
        s = harness.Session(SERVERS + ["-m"], env=home.env, timeout=15)
        s.wait_for("Folder:", timeout=20)
        s.send(" ")                               # attachments, the first folder
        s.wait_for("Picture of a Q")
        s.send(" ")
        s.wait_for("Subject:Picture of a Q")
        text = s.text()
        f.check('text/plain; charset="ISO-2022-JP"' in text and 'image/gif; name="q-picture.gif"' in text,
                "the part list of the picture mail:\n%s" % text)
        s.send(" ")
        s.wait_for("写真を送ります。")
        s.send("n")                               # from the pager on to the picture
        s.wait_for('for "q-picture.gif"? [y/n]')
        s.send("n")                               # not the viewer: saved
        s.wait_for("Input file name:~/News/q-picture.gif")
        s.send("\r")
        s.wait_for('Create "')
        s.send("y")
        s.wait_for("Subject:Picture of a Q")
        saved = os.path.join(home.path, "News", "q-picture.gif")
        got = open(saved, "rb").read() if os.path.exists(saved) else b""
        f.check(got == picture_bytes(os.path.join(mail, "attachments")) and got.startswith(b"GIF89a"),
                "the saved picture is the one in the mail (%d bytes)" % len(got))
        f.check(s.row(3)[1:2] == "R" and s.row(4)[1:2] == "R", "both parts read:\n%s" % s.text())

        # The two notes: both multi-marked, R quotes both, each with its attribution.
        s.send("qq")
        s.wait_for("Folder:")
        s.send(">k>")                             # texts, the last folder
        s.send(" ")
        s.wait_for("Two notes")
        s.send(" ")
        s.wait_for("Subject:Two notes")
        s.send("MMR")
        s.wait_for("CONFIRM")
        s.send("q")
        s.wait_for("Send article.Are you sure?")
        s.send("y")
        s.wait_for("Subject:Two notes")
        replies = [m for m in mailbox.mbox(os.path.join(mail, "inbox")) if m["Subject"] == "Re: Two notes"]
        body = replies[0].get_payload(decode=True).decode("iso2022_jp") if replies else ""
        f.check(body.count("The first note.") == 1 and body.count("The second note.") == 1 and
                body.find("The first note.") < body.find("The second note.") and
                body.rstrip().endswith("Both noted."), "the reply quotes both parts:\n%s" % body)
        f.check(body.count("bob@example.org") >= 2 or body.count("Bob") >= 2,
                "each quotation with the mail's header fields:\n%s" % body)

        # The hostile mail: its second picture is named $(touch pwned)... for the viewer.
        s.send("qj ")
        s.wait_for("Subject:Careful names")
        s.send(">")
        s.send(" ")
        s.wait_for("Execute")
        s.send("y")
        s.wait_for("Subject:Careful names")
        f.check(os.path.exists(os.path.join(home.path, "viewed")), "the viewer ran")
        f.check(not os.path.exists(os.path.join(home.path, "pwned")) and
                not os.path.exists(os.path.join(home.path, "pwned2")),
                "the name reached the viewer as one quoted word")
        leftovers = [n for n in os.listdir(home.path) if n.startswith("qavel_DM")]
        f.check(not leftovers, "the viewer's file is removed: %r" % leftovers)
        s.send("Q")                               # out of the part list, to the mail list
        s.wait_for("Mail box:texts")
        s.send("Q")
        f.check(s.wait_exit(10) == 0, "the program ends with 0")
    except AssertionError as e:
        f.check(False, str(e))
    finally:
        home.cleanup()


main()
follow_up_from_a_part()
f.finish()
