"""Faults a new user meets, end to end: a news server that goes away for good or refuses the
password, and the messages that must stay on the screen long enough to be read."""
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


def bottom(s):
    return s.row(s.screen.lines - 1)


def still_there(s, text, note):
    """The text is on the message line, and still there half a second later."""
    s.wait_for(text)
    s.pump(0.5)
    f.check(text in bottom(s), "%s: %r still on the message line: %r" % (note, text, bottom(s)))


def messages_stay_until_the_next_key():
    server = scripted_nntp.Server(count=3, empty_group=True)
    home = harness.Home(SETUP)
    home.write(".newsrc", "fj.test: 1,x\nfj.empty: \n")
    try:
        s = harness.Session(server_args(server), env=home.env, timeout=15)
        s.wait_for("News category:")
        # A start-up warning about the mark-file holds the guide line's place.
        still_there(s, "Line    1 : Syntax error-2 in mark-file.", "start-up")
        # m opens the mail prompt now; ^G leaves it, and the message is gone with the key.
        s.send("m")
        s.wait_for("Input recipient(to) address:")
        s.send("\x07")
        s.send("\tfj.empty\r")
        still_there(s, "No article in this group.", "an empty group")
        s.send("\tfj.test\r")
        s.wait_for("News group:fj.test")
        s.send("/nowhere\r")
        still_there(s, "Search failed.", "a failed search in the article list")
        s.send("\t77\r")
        still_there(s, "Article 77 is not in the list.", "TAB to a number outside the list")
        f.check(s.row(1).startswith("News group:fj.test"),
                "TAB: the header row is drawn again (%r)" % s.row(1))
        s.send(" ")
        s.wait_for("Body of article 2.")
        # s in the pager saves; where nothing can be written the failure stays to be read.
        s.send("s")
        s.wait_for("Input file name:")
        s.send("\x15/proc/qavel-cannot-write\r")
        s.wait_for("News group:fj.test")  # after the pause
        still_there(s, "Save article failed.", "a failed save from the pager")
        s.send("Q")
        f.check(s.wait_exit(15) == 0, "messages: the program ends with 0")
    except AssertionError as e:
        f.check(False, "messages: %s" % e)
    finally:
        server.go_away()
        home.cleanup()


def start_up_reports_of_an_unreachable_server():
    """Every report of the failed connection can be read during the pause, the last one on
    the first screen; the port and the reason are among them."""
    server = scripted_nntp.Server()
    server.go_away()
    home = harness.Home(SETUP)
    env = dict(home.env)
    del env["DOMAINNAME"]
    try:
        s = harness.Session(server_args(server), env=env, timeout=15)
        s.wait_for("Can't connect news server.")
        text = s.text()
        for report in ("Installation problem,default-domain name is not configured.",
                       "Can't connect NNTP server \"127.0.0.1\".",
                       "Port %d: Connection refused." % server.port):
            f.check(report in text, "unreachable: %r readable during the pause:\n%s" % (report, text))
        s.wait_for("[+]    MAIL")
        still_there(s, "Can't connect news server.", "unreachable: the first screen")
        s.send("Q")
        f.check(s.wait_exit(15) == 0, "unreachable: the program ends with 0")
    except AssertionError as e:
        f.check(False, "unreachable: %s" % e)
    finally:
        home.cleanup()


def a_refused_password_is_asked_again():
    server = scripted_nntp.Server(password="right-one")
    home = harness.Home(SETUP)
    home.write(".netrc", "default login reader password wrong-one\n", mode=0o600)
    try:
        s = harness.Session(server_args(server), env=home.env, timeout=15)
        s.wait_for("Input user name :")
        s.send("\r")  # the refused name is offered again
        s.wait_for("Input password :")
        s.send("right-one\r")
        s.wait_for("fj")
        s.wait_for("[+]    MAIL")
        f.check(any("fj" in row.split() for row in s.rows()[3:]), "password: the groups are listed")
        s.send("Q")
        f.check(s.wait_exit(15) == 0, "password: the program ends with 0")
        sent = [line for conn in server.received for line in conn if line.startswith("AUTHINFO PASS")]
        f.check(sent == ["AUTHINFO PASS wrong-one", "AUTHINFO PASS right-one"],
                "password: the refused one sent once, then the new one (%r)" % sent)
    except AssertionError as e:
        f.check(False, "password: %s" % e)
    finally:
        server.go_away()
        home.cleanup()


failed_reconnect_keeps_the_marks()
messages_stay_until_the_next_key()
start_up_reports_of_an_unreachable_server()
a_refused_password_is_asked_again()
f.finish()
