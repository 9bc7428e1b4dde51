"""A news server that trickles or stalls: ^C ends the wait within a second with a message, the
screen stays usable, and the marks are kept."""
import time

import harness
import scripted_nntp

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"
ABORTED = b"Aborted. The server connection is closed."


def server_args(server):
    return ["-D", "127.0.0.1:%d" % server.port, "-M", "-", "-P", "-"]


def waiting_for(server, prefix, seconds=10):
    """Waits until the program has sent a command that begins with prefix."""
    end = time.time() + seconds
    while time.time() < end:
        if any(line.startswith(prefix) for lines in server.received for line in lines):
            return True
        time.sleep(0.05)
    return False


def interrupted_wait(note, server, command, after):
    """Starts in fj.test, waits until the command hangs, presses ^C; after(s) checks the screen
    it is left in and ends the run. The mark-file must be as it was."""
    home = harness.Home(SETUP)
    home.write(".newsrc", "fj.test: 1\n")
    try:
        s = harness.Session(server_args(server) + ["-n", "fj.test"], env=home.env, timeout=15)
        f.check(waiting_for(server, command), "%s: the program sent %s" % (note, command))
        s.pump(1.5)  # hanging: well past any single read
        f.check(ABORTED not in s.raw, "%s: still waiting before ^C" % note)
        start = time.time()
        s.child.send("\x03")
        while ABORTED not in s.raw and time.time() - start < 5:
            s.pump(0.05)
        took = time.time() - start
        f.check(ABORTED in s.raw, "%s: ^C ends the wait with a message" % note)
        f.check(took < 1.0, "%s: within a second (%.2f s)" % (note, took))
        after(s)
        status = s.wait_exit(15)
        f.check(status == 0, "%s: the program ends with 0 (got %r)" % (note, status))
        newsrc = home.read(".newsrc").decode("latin-1")
        f.check(newsrc == "fj.test: 1\n", "%s: the marks are kept (%r)" % (note, newsrc))
    except AssertionError as e:
        f.check(False, "%s: %s" % (note, e))
    finally:
        server.go_away()
        home.cleanup()


def message_kept(s, note):
    s.pump(0.5)
    f.check(s.row(23).startswith(ABORTED.decode()), "%s: the message stays: %r" % (note, s.row(23)))


def list_usable(s):
    """The article list came up from what was fetched, with the message; its keys work."""
    s.wait_for("News group:fj.test")
    message_kept(s, "trickle")
    s.send("j")
    s.send("q")
    s.wait_for("News category:")
    s.send("Q")


def group_list_usable(s):
    s.wait_for("News category:")
    message_kept(s, "stall")
    s.send("Q")


# One byte every half second during the list's overview: the no-data limit never comes.
interrupted_wait("trickle", scripted_nntp.Server(
    count=3, trickle=lambda line: line.startswith("XOVER ")), "XOVER ", list_usable)
# No answer to the group's selection at all.
interrupted_wait("stall", scripted_nntp.Server(
    count=3, stall=lambda line: line.startswith("GROUP")), "GROUP", group_list_usable)
f.finish()
