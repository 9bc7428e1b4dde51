"""Start-up end to end: options, environment, setup-file faults and the terminal size."""
import os
import signal
import termios
import time

import harness

f = harness.Failures()

USAGE_LINES = [
    "Usage : qavel [options]",
    "-e           print EUC mode.",
    "-h           print help message.",
    "-j           print JIS mode.",
    "-m           toggle mail only mode.",
    "-n newsgroup specify news group.",
    "-s           print SJIS mode.",
    "-u           print UTF-8 mode.",
    "-v           print version.",
    "-x           toggle Japanese/English mode.",
    "-D server    specify NNTP server.",
    "-M server    specify SMTP server.",
    "-P server    specify POP3 server.",
    "-N           toggle NNTP/NSPL mode.",
    "See manual for other options.",
]

BAD_SETUP = (
    "# one line of every kind the parser refuses\n"
    "no_such_keyword: 1\n"
    "japanese_mode : on\n"
    "bell_mode: of\n"
    "print_code: X\n"
    "max_thread_number: -1\n"
    "mail_field: X-Foo: 100%\n"
    "sort_rule: 3\n"
    "edit_command: " + "e" * 255 + "\n"
    "quiet_mode: on\n"
)

BAD_SETUP_MESSAGES = [
    "Line   2 : Illegal or restricted parameter name.",
    "Line   3 : Syntax error.",
    "Line   3 : Illegal or restricted parameter name.",
    "Line   4 : Illegal parameter data.",
    "Line   5 : Illegal kanji code specified.",
    "Line   6 : Illegal parameter number.",
    "Line   7 : Message too complex.",
    "Line   8 : Illegal parameter data.",
    "Line   9 : Too long parameter data.",
    "Line   9 : Illegal or restricted parameter name.",
    "qavel : Configuration error.",
]


def lines_of(out):
    return [line.rstrip("\r") for line in out.split("\n")]


def session_to_end(session, keys=b"q"):
    """Lets the program reach its main loop, ends it with a key; returns (status, termios lflag)."""
    session.pump(1.0)
    if session.child.isalive():
        session.send(keys)
    end = time.time() + session.timeout
    while session.child.isalive() and time.time() < end:
        session.pump(0.1)
    lflag = None
    try:
        lflag = termios.tcgetattr(session.child.child_fd)[3]
    except termios.error:
        pass
    return session.wait_exit(), lflag


def spool_home(setup=None):
    """A home with a two-group local news spool and a mark-file for one of the groups."""
    h = harness.Home(setup=setup)
    h.write("news/lib/active", "fj.test 0000000002 0000000001 y\njapan.misc 0000000000 0000000001 y\n")
    h.write("news/lib/newsgroups", "fj.test Test group.\n")
    article = "From: a@example.org\nSubject: one\nNewsgroups: fj.test\nMessage-ID: <1@example.org>\n\nbody\n"
    h.write("news/spool/fj/test/1", article)
    h.write("news/spool/fj/test/2", article)
    h.write(".newsrc", "fj.test: 1\n")
    h.env["NEWSLIB"] = os.path.join(h.path, "news/lib")
    h.env["NEWSSPOOL"] = os.path.join(h.path, "news/spool")
    return h


# The local spool, shown in EUC so that Japanese texts decode on the emulated screen.
SPOOL_ARGS = ["-D-", "-e"]


def restored(lflag):
    return lflag is None or (lflag & termios.ECHO and lflag & termios.ICANON)


home = harness.Home()
try:
    # Usage and version, before anything else is read.
    for args in (["-h"], ["-jh"], ["-x", "-h"]):
        status, out = harness.run(args, env=home.env)
        f.check(status == 0, "%s exits 0 (got %r)" % (args, status))
        lines = lines_of(out)
        f.check(any(l.startswith("Qavel Version 0.1.0") for l in lines), "%s banner: %r" % (args, out))
        start = lines.index(USAGE_LINES[0]) if USAGE_LINES[0] in lines else -1
        f.check(start >= 0 and lines[start:start + len(USAGE_LINES)] == USAGE_LINES,
                "%s usage text in order: %r" % (args, out))
    status, out = harness.run(["-v"], env=home.env)
    f.check(status == 0, "-v exits 0 (got %r)" % status)
    f.check("Domain name  :example.org" in out, "-v shows the domain: %r" % out)
    f.check("Usage" not in out, "-v shows no usage")

    # Faults of the command line.
    cases = [
        (["word"], "Bad option."),
        (["-z"], "Bad option."),
        (["-j", "-n"], "News group name not specified."),
        (["-D"], "NNTP server not specified."),
        (["-M"], "SMTP server not specified."),
        (["-P"], "POP3 server not specified."),
    ]
    for args, message in cases:
        status, out = harness.run(args, env=home.env)
        f.check(status == 1, "%s exits 1 (got %r)" % (args, status))
        f.check(message in lines_of(out), "%s says %r: %r" % (args, message, out))

    # The required environment.
    for name in ("HOME", "USER", "NAME"):
        env = dict(home.env)
        del env[name]
        status, out = harness.run([], env=env)
        f.check(status == 1, "without %s exits 1 (got %r)" % (name, status))
        f.check("Can't get %s environment." % name in lines_of(out), "without %s: %r" % (name, out))
    env = dict(home.env)
    del env["DOMAINNAME"]
    status, out = harness.run(["-v"], env=env)
    f.check(status == 0 and "Installation problem,default-domain name is not configured." in out,
            "missing DOMAINNAME only reported: %r" % out)

    # A setup file with every kind of bad line: all reported, then a pause, then the program runs.
    bad = spool_home(setup=BAD_SETUP)
    try:
        s = harness.Session(SPOOL_ARGS, env=bad.env, timeout=15)
        s.pump(4.5)
        out = lines_of(s.output())
        for message in BAD_SETUP_MESSAGES:
            f.check(message in out, "setup fault message %r shown" % message)
        positions = [out.index(m) for m in BAD_SETUP_MESSAGES if m in out]
        f.check(positions == sorted(positions), "setup messages in line order")
        status, lflag = session_to_end(s)
        f.check(status == 0, "runs on after user setup errors and ends 0 (got %r)" % status)

        # -h in a group of letters ends before the setup files are read; a plain word only
        # fails after them.
        status, out = harness.run(SPOOL_ARGS + ["-jh"], env=bad.env)
        f.check(status == 0 and "Line " not in out, "-jh ends before the setup files: %r" % out)
        status, out = harness.run(SPOOL_ARGS + ["word"], env=bad.env, timeout=15)
        out = lines_of(out)
        f.check(status == 1 and "Bad option." in out, "a plain word ends with Bad option.")
        f.check("Line   2 : Illegal or restricted parameter name." in out and
                out.index("Line   2 : Illegal or restricted parameter name.") < out.index("Bad option."),
                "a plain word is refused after the setup files were read: %r" % out)
    finally:
        bad.cleanup()

    home.cleanup()
    home = spool_home()
    # Terminal size: 80 x 8 is the smallest accepted.
    for columns, rows, message in ((79, 24, "Too narrow screen width."),
                                   (80, 7, "Too narrow screen height.")):
        s = harness.Session(SPOOL_ARGS, env=home.env, columns=columns, rows=rows)
        status, lflag = session_to_end(s)
        f.check(status == 1, "%dx%d refused with 1 (got %r)" % (columns, rows, status))
        f.check(message in lines_of(s.output()), "%dx%d says %r: %r" % (columns, rows, message, s.output()))
        f.check(restored(lflag), "%dx%d leaves the terminal in its saved mode" % (columns, rows))
    f.check(home.read(".newsrc") == b"fj.test: 1\n", "a refused start leaves the mark-file alone")
    s = harness.Session(SPOOL_ARGS, env=home.env, columns=80, rows=8)
    status, lflag = session_to_end(s)
    out = s.output()
    f.check(status == 0, "80x8 accepted and ends 0 (got %r): %r" % (status, out))
    f.check("Too narrow" not in out, "80x8 not refused")
    f.check(restored(lflag), "80x8 run restores the terminal")
    # A normal end saves the mark-file with the group list it found, keeping a backup.
    f.check(home.read(".newsrc~") == b"fj.test: 1\n", "the old mark-file is kept as .newsrc~")
    f.check(b"japan.misc" in home.read(".newsrc"), "the mark-file is saved with every group")
    home.write(".newsrc", "fj.test: 1\n")
    os.unlink(os.path.join(home.path, ".newsrc~"))

    # The forced quit leaves the mark-file as it was.
    s = harness.Session(SPOOL_ARGS, env=home.env)
    s.wait_for("[+]    MAIL")
    s.send(b"X")
    s.pump(0.3)
    status, lflag = session_to_end(s, b"y")
    f.check(status == 0, "forced quit ends 0 (got %r)" % status)
    f.check(home.read(".newsrc") == b"fj.test: 1\n" and not os.path.exists(os.path.join(home.path, ".newsrc~")),
            "forced quit does not save the mark-file")
    f.check(restored(lflag), "forced quit restores the terminal")

    # With the news service down the run is mail-only and the mark-file is not touched.
    env = dict(home.env)
    env["NEWSLIB"] = os.path.join(home.path, "no-such-dir")
    s = harness.Session(SPOOL_ARGS + ["-x"], env=env, timeout=15)
    s.pump(4.0)
    out = s.output()
    status, lflag = session_to_end(s)
    f.check("Can't stat news library directory." in out, "a missing spool is reported: %r" % out)
    f.check(status == 0, "mail-only run ends 0 (got %r)" % status)
    f.check(home.read(".newsrc") == b"fj.test: 1\n" and not os.path.exists(os.path.join(home.path, ".newsrc~")),
            "mail-only run leaves the mark-file alone")

    # A termination request or hang-up while waiting for a key: exit 1, terminal restored,
    # the marks in the emergency mark-file and the mark-file itself untouched.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        name = signal.Signals(sig).name
        emergency = os.path.join(home.path, ".newsrc.emg")
        if os.path.exists(emergency):
            os.unlink(emergency)
        s = harness.Session(SPOOL_ARGS, env=home.env)
        s.wait_for("[+]    MAIL")  # the group list is up
        s.pump(0.3)
        s.child.kill(sig)
        end = time.time() + 5
        while s.child.isalive() and time.time() < end:
            s.pump(0.1)
        try:
            lflag = termios.tcgetattr(s.child.child_fd)[3]
        except termios.error:
            lflag = None
        status = s.wait_exit()
        f.check(status == 1, "%s while waiting for a key exits 1 (got %r)" % (name, status))
        f.check(restored(lflag), "%s restores the terminal" % name)
        f.check(home.read(".newsrc") == b"fj.test: 1\n", "%s leaves the mark-file itself alone" % name)
        f.check(os.path.exists(emergency) and b"fj.test: 1" in home.read(".newsrc.emg"),
                "%s writes the marks to the emergency mark-file" % name)
        leftovers = [n for n in os.listdir(home.path) if n.startswith("qavel_")]
        f.check(not leftovers, "%s leaves no temporary files: %r" % (name, leftovers))

    # The error log is created private and empty when error_mode is on.
    s = harness.Session(SPOOL_ARGS + ["-E"], env=home.env)
    status, lflag = session_to_end(s)
    log = os.path.join(home.path, "qavelerr")
    f.check(os.path.exists(log) and (os.stat(log).st_mode & 0o777) == 0o600,
            "-E opens qavelerr with mode 0600")
finally:
    home.cleanup()
f.finish()
