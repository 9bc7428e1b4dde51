"""Reading news end to end: the article list, the pager, marks kept across runs."""
import os
import shutil
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import inn_server  # noqa: E402

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"
# Only the two groups under test are subscribed, so "the next unread group" is well defined.
NEWSRC = ("qavel.test.english: \nqavel.test.japanese: \nqavel.test.large! \n"
          "qavel.test.multipart! \nqavel.test.threads! \nqavel.test.oldjis! \n"
          "qavel.test.empty! \nqavel.test.moderated! \n")
LIST_READY = "News group:"


def mark_lines(home):
    text = home.read(".newsrc").decode("latin-1")
    return {line.split()[0].rstrip(":!"): line.rstrip("\n") for line in text.splitlines()
            if line.strip()}


def start(home, server_args, group, encoding="euc_jp"):
    s = harness.Session(server_args + ["-n", group], env=home.env, encoding=encoding)
    s.wait_for(LIST_READY, timeout=20)
    return s


def quit_program(s, note):
    s.send("Q")
    status = s.wait_exit(15)
    f.check(status == 0, "%s: the program ends with 0 (got %r)" % (note, status))


def read_through(server_args, note):
    """SPACE through the English group into the Japanese one, mark, unmark, quit."""
    home = harness.Home(SETUP)
    home.write(".newsrc", NEWSRC)
    try:
        s = start(home, server_args, "qavel.test.english")
        f.check("English article 1" in s.text(), note + ": the list shows the subjects")
        s.send(" ")
        s.wait_for("This is English article 1.")
        f.check("(END)" in s.text(), note + ": a short article shows (END)")
        for n in range(2, 6):
            s.send(" ")
            s.wait_for("This is English article %d." % n)
        s.send(" ")
        s.wait_for("This article is in two groups.")
        s.send(" ")
        # The cross-posted article was read here, so the other group has three left.
        s.wait_for("Read next unread(3) group(qavel.test.japanese)?")
        s.send("y")
        s.wait_for("News group:qavel.test.japanese")
        f.check("日本語の記事です" in s.text(), note + ": the Japanese subject on the screen")
        s.send(" ")
        s.wait_for("これは日本語のテスト記事 1 です。")
        s.send("q")   # leaves the pager; the article is read
        s.wait_for("News group:qavel.test.japanese")
        s.send("u")   # unread again, cursor to the next one
        s.send("d")   # that one read, cursor to the next unread
        quit_program(s, note)
        lines = mark_lines(home)
        f.check(lines.get("qavel.test.english") == "qavel.test.english: 1-6",
                "%s: English marks (%r)" % (note, lines.get("qavel.test.english")))
        f.check(lines.get("qavel.test.japanese") == "qavel.test.japanese: 1,3",
                "%s: Japanese marks (%r)" % (note, lines.get("qavel.test.japanese")))

        # A second run sees the marks: catch up and unmark the last one.
        s = start(home, server_args, "qavel.test.japanese")
        s.send("c")
        s.wait_for("Mark all articles.Are you sure?")
        s.send("y")
        s.send(">u")
        quit_program(s, note + " (second run)")
        lines = mark_lines(home)
        f.check(lines.get("qavel.test.japanese") == "qavel.test.japanese: 1-3",
                "%s: catch-up then unmark (%r)" % (note, lines.get("qavel.test.japanese")))
    except AssertionError as e:
        f.check(False, "%s: %s" % (note, e))
    finally:
        home.cleanup()


def japanese_in_sjis(server_args):
    home = harness.Home(SETUP.replace("print_code: EUC", "print_code: SJIS"))
    home.write(".newsrc", NEWSRC)
    try:
        s = start(home, server_args, "qavel.test.japanese", encoding="shift_jis")
        f.check("漢字とカタカナのテスト" in s.text(), "SJIS: the Japanese subject")
        s.send("j")   # past the cross-posted English article
        s.send("i")
        s.wait_for("これは日本語のテスト記事 1 です。")
        s.send("q")
        quit_program(s, "SJIS")
    except AssertionError as e:
        f.check(False, "SJIS: %s" % e)
    finally:
        home.cleanup()


def spool_read_through():
    """The bundled demo spool: SPACE through a group into the next one; marks kept."""
    home = harness.Home(SETUP)
    spool = os.path.join(home.path, "spool")
    try:
        shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
        home.env.update(NEWSSPOOL=spool, NEWSLIB=spool)
        args = ["-D", "-", "-M", "-", "-P", "-"]
        s = start(home, args, "demo.english")
        f.check("Keyboard shortcuts" in s.text(), "spool: the list shows the subjects")
        s.send(" ")
        s.wait_for("Does anyone still read news in a terminal?")
        s.send("  ")
        s.wait_for("j and k move, SPACE pages")
        s.send(" ")
        s.wait_for("Read next unread(1) group(demo.english.tech)?")
        s.send("y")
        s.wait_for("News group:demo.english.tech")
        s.send(" ")
        s.wait_for("Line lengths")
        s.send("q")
        quit_program(s, "spool")
        lines = mark_lines(home)
        f.check(lines.get("demo.english") == "demo.english: 1-3",
                "spool: marks of the first group (%r)" % lines.get("demo.english"))
        f.check(lines.get("demo.english.tech") == "demo.english.tech: 1",
                "spool: marks of the second group (%r)" % lines.get("demo.english.tech"))
    except AssertionError as e:
        f.check(False, "spool: %s" % e)
    finally:
        home.cleanup()


def spool_japanese():
    """A Japanese group of the spool (JIS bodies, MIME subjects) in EUC, then after a restart
    in SJIS: u in the pager, catch-up, and the marks kept between the runs."""
    home = harness.Home(SETUP)
    spool = os.path.join(home.path, "spool")
    try:
        shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
        home.env.update(NEWSSPOOL=spool, NEWSLIB=spool)
        args = ["-D", "-", "-M", "-", "-P", "-"]
        s = start(home, args, "fj.comp.misc")
        f.check("漢字コードの変換について" in s.text(), "spool EUC: the Japanese subject")
        s.send(" ")
        s.wait_for("ＪＩＳ、シフトＪＩＳ、ＥＵＣの変換はどうしていますか。")
        s.send("u")   # unread again, and the next article is read
        s.wait_for("このリーダーは全部できます。")
        s.send("q")
        s.wait_for("News group:fj.comp.misc")
        quit_program(s, "spool EUC")
        lines = mark_lines(home)
        f.check(lines.get("fj.comp.misc") == "fj.comp.misc: 2",
                "spool EUC: u in the pager unmarks (%r)" % lines.get("fj.comp.misc"))

        home.write(".qavel_setup", SETUP.replace("print_code: EUC", "print_code: SJIS"))
        s = start(home, args, "fj.comp.misc", encoding="shift_jis")
        f.check("Re: 漢字コードの変換について" in s.text(), "spool SJIS: the Japanese subject")
        f.check(s.row(4).startswith(" R"), "spool SJIS: the mark kept (%r)" % s.row(4))
        s.send("i")   # the cursor starts on the unread article 1
        s.wait_for("自動判定も便利です。")
        s.send("q")
        s.wait_for("News group:fj.comp.misc")
        s.send("c")
        s.wait_for("Mark all articles.Are you sure?")
        s.send("y")
        quit_program(s, "spool SJIS")
        lines = mark_lines(home)
        f.check(lines.get("fj.comp.misc") == "fj.comp.misc: 1-2",
                "spool SJIS: catch-up (%r)" % lines.get("fj.comp.misc"))
    except AssertionError as e:
        f.check(False, "spool Japanese: %s" % e)
    finally:
        home.cleanup()


def connection_children(server):
    """The reader processes the news server forked for its clients."""
    found = []
    for pid in server.pids:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as c:
                found += [int(x) for x in c.read().split()]
        except OSError:
            pass
    return found


def reconnect_after_a_drop(server, server_args):
    """The server drops the connection between two commands (as an idle time-out does): the
    next read reconnects by itself, selects the group again and shows the article."""
    home = harness.Home(SETUP)
    home.write(".newsrc", NEWSRC)
    try:
        s = start(home, server_args, "qavel.test.english")
        children = connection_children(server)
        f.check(len(children) >= 1, "drop: the server serves our connection")
        for pid in children:
            os.kill(pid, 9)
        s.pump(0.5)
        s.send(" ")
        s.wait_for("This is English article 1.")
        f.check("connection closed" not in s.text(), "drop: nothing said about the drop")
        f.check(len(connection_children(server)) >= 1, "drop: a new connection serves us")
        s.send("q")
        quit_program(s, "drop")
        lines = mark_lines(home)
        f.check(lines.get("qavel.test.english") == "qavel.test.english: 1",
                "drop: only the article read is marked (%r)" % lines.get("qavel.test.english"))
    except AssertionError as e:
        f.check(False, "drop: %s" % e)
    finally:
        home.cleanup()


def read_over_nntps(server):
    """NNTPS with AUTHINFO from .netrc and the test CA: the title names the secured service
    and an article is read. With tls_verify off, the warning comes at start-up."""
    home = harness.Home(SETUP + "tls_ca_file: %s\n" % server.certs["ca"])
    home.write(".newsrc", NEWSRC)
    home.write(".netrc", "default login %s password %s\n" % (inn_server.AUTH_USER,
                                                              inn_server.AUTH_PASSWORD), 0o600)
    args = ["-D", "nntps://127.0.0.1:%d" % server.tls_port, "-M", "-", "-P", "-"]
    try:
        s = start(home, args, "qavel.test.english")
        f.check("TLS:NNTP [NNTP]" in s.row(0), "nntps: the title says TLS (%r)" % s.row(0))
        s.send(" ")
        s.wait_for("This is English article 1.")
        s.send("q")
        quit_program(s, "nntps")
        lines = mark_lines(home)
        f.check(lines.get("qavel.test.english") == "qavel.test.english: 1",
                "nntps: the article read is marked (%r)" % lines.get("qavel.test.english"))

        # A name the certificate is not for: refused, with the reason readable in full on
        # the start-up screen (it used to run past the edge after the name); the program
        # goes on without news.
        home.write(".qavel_setup", SETUP + "tls_ca_file: %s\npop3_mode: off\n" %
                   server.certs["ca"])
        s = harness.Session(["-D", "nntps://localhost:%d" % server.tls_port, "-M", "-",
                             "-P", "-"], env=home.env)
        s.wait_for('NNTP server certificate for "localhost" refused:')
        s.pump(0.3)
        f.check(any(row.strip() == "hostname mismatch (the certificate is for 127.0.0.1)."
                    for row in s.rows()),
                "refused: the reason on a row of its own (%r)" % s.text())
        s.wait_for("MAIL", timeout=20)
        quit_program(s, "refused")

        # A name the certificate is not for passes only with the check off, and is told.
        home.write(".qavel_setup", SETUP + "tls_verify: off\npop3_mode: off\n")
        s = harness.Session(["-D", "nntps://localhost:%d" % server.tls_port, "-M", "-",
                             "-P", "-", "-n", "qavel.test.english"], env=home.env)
        s.wait_for("TLS certificates are not checked (tls_verify: off).")
        s.wait_for(LIST_READY, timeout=20)
        f.check("TLS(no verify):NNTP [NNTP]" in s.row(0),
                "no verify: the title says so (%r)" % s.row(0))
        quit_program(s, "no verify")
    except AssertionError as e:
        f.check(False, "nntps: %s" % e)
    finally:
        home.cleanup()


def expired_while_listed(server, server_args):
    """An article that expires after the list was made is passed over and shown as gone."""
    home = harness.Home(SETUP)
    home.write(".newsrc", NEWSRC)
    try:
        s = start(home, server_args, "qavel.test.english")
        # Expiry as the server does it: the file goes, the overview line stays a while.
        os.unlink(os.path.join(server.base, "spool", "articles", "qavel", "test", "english",
                               "2"))
        s.pump(1)
        s.send(" ")
        s.wait_for("This is English article 1.")
        s.send(" ")
        s.wait_for("This is English article 3.")
        s.send("q")
        s.wait_for("CANCEL/LOST")
        quit_program(s, "expired")
        lines = mark_lines(home)
        f.check(lines.get("qavel.test.english") == "qavel.test.english: 1-3",
                "expired: the gone article counts as read (%r)" % lines.get("qavel.test.english"))
    except AssertionError as e:
        f.check(False, "expired: %s" % e)
    finally:
        home.cleanup()


spool_read_through()
spool_japanese()
if not inn_server.available():
    print("SKIP: inn2 is not installed")
else:
    server = inn_server.start()
    try:
        args = ["-D", "127.0.0.1:%d" % server.reader_port, "-M", "-", "-P", "-"]
        read_through(args, "NNTP")
        japanese_in_sjis(args)
        reconnect_after_a_drop(server, args)
        read_over_nntps(server)
        expired_while_listed(server, args)  # last: it removes an article
    finally:
        inn_server.stop(server)
f.finish()
