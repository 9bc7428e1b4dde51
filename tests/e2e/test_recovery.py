"""Faults a new user meets, end to end: a news server that goes away for good, and the
messages that must stay on the screen long enough to be read."""
import harness
import scripted_nntp

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"


def server_args(server):
    return ["-D", "127.0.0.1:%d" % server.port, "-M", "-", "-P", "-"]


def mark_line(home, group):
    for line in home.read(".newsrc").decode("latin-1").splitlines():
        if line.split(":")[0].split("!")[0] == group:
            return line
    return None


def failed_reconnect_keeps_the_marks():
    """The server goes away for good; 'g' in the article list cannot reconnect. The program
    stays in a usable list with the message, and the article read is saved at the end."""
    server = scripted_nntp.Server(count=3)
    home = harness.Home(SETUP)
    home.write(".newsrc", "fj.test: \n")
    try:
        s = harness.Session(server_args(server) + ["-n", "fj.test"], env=home.env, timeout=15)
        s.wait_for("News group:fj.test")
        s.send(" ")
        s.wait_for("Body of article 1.")
        s.send("q")
        s.wait_for("News group:fj.test")
        server.go_away()
        s.send("g")
        s.wait_for("Can't connect news server.")
        s.pump(3.5)  # the pause after the message
        f.check(s.child.isalive(), "reconnect: the program survives a failed reconnection")
        f.check("News group:fj.test" in s.text() and "Article 2" in s.text(),
                "reconnect: the list is still on the screen:\n%s" % s.text())
        s.send("j")
        s.pump(0.3)
        s.send("q")
        s.wait_for("News category:")
        s.send("Q")
        status = s.wait_exit(15)
        f.check(status == 0, "reconnect: the program ends with 0 (got %r)" % status)
        f.check(mark_line(home, "fj.test") == "fj.test: 1",
                "reconnect: the article read is in the mark-file (%r)" % mark_line(home, "fj.test"))
    except AssertionError as e:
        f.check(False, "reconnect: %s" % e)
    finally:
        server.go_away()
        home.cleanup()


failed_reconnect_keeps_the_marks()
f.finish()
