"""Signals and the files they touch: ^\\ keeps the marks, the emergency mark-file is private and
offered at the next start, a stop from outside and fg give raw mode back, a failed save exits 1."""
import os
import shutil
import signal
import stat
import termios
import time

import harness

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\nucbmail_mode: off\n"
SPOOL_ARGS = ["-D", "-", "-M", "-", "-P", "-"]
NEWSRC = ("demo.announce! \ndemo.english: \ndemo.english.tech! \nfj.comp.misc! \n"
          "fj.rec.food! \njapan.test! \n")


def spool_home():
    home = harness.Home(SETUP)
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    tmp = os.path.join(home.path, "tmp")
    os.makedirs(tmp)
    home.env = dict(home.env, NEWSSPOOL=spool, NEWSLIB=spool, TMPDIR=tmp)
    home.write(".newsrc", NEWSRC, 0o600)
    return home


def temp_files(home):
    return [n for n in os.listdir(os.path.join(home.path, "tmp")) if n.startswith("qavel_")]


def modes_of(child):
    return termios.tcgetattr(child.child_fd)[3]


def is_raw(lflag):
    return not (lflag & termios.ICANON) and not (lflag & termios.ECHO)


def quit_marks_emergency_and_offer():
    """^\\ after two articles: exit 1, marks in a 0600 emergency file, nothing left in TMPDIR, the
    terminal given back; the next start asks about the file and y takes its marks."""
    home = spool_home()
    try:
        s = harness.Session(SPOOL_ARGS + ["-n", "demo.english"], env=home.env)
        s.wait_for("News group:demo.english")
        s.send(" ")
        s.wait_for("(END)")
        s.send(" ")  # at the end of the first article: on to the second
        s.wait_for("[2] ")
        f.check(temp_files(home) != [], "^\\: an article's temporary file exists while it is shown")
        s.send("q")
        s.wait_for("News group:demo.english")
        s.send("\x1c")
        status = s.wait_exit(10)
        f.check(status == 1, "^\\: the termination path ends with 1 (got %r)" % status)
        emergency = os.path.join(home.path, ".newsrc.emg")
        f.check(os.path.exists(emergency), "^\\: the emergency mark-file was written")
        if os.path.exists(emergency):
            f.check(stat.S_IMODE(os.stat(emergency).st_mode) == 0o600,
                    "^\\: the emergency file is 0600 (%o)" % stat.S_IMODE(os.stat(emergency).st_mode))
            lines = home.read(".newsrc.emg").decode("latin-1").splitlines()
            f.check("demo.english: 1-2" in lines, "^\\: the two read articles are marked (%r)" % lines)
        f.check(temp_files(home) == [], "^\\: no temporary file left (%r)" % temp_files(home))
        f.check(home.read(".newsrc").decode("latin-1") == NEWSRC, "^\\: the mark-file is untouched")

        s = harness.Session(SPOOL_ARGS, env=home.env)
        s.wait_for("Emergency mark-file ~/.newsrc.emg found.Use its marks? [y/n]:")
        s.send("y")
        s.wait_for("?:help")
        s.send("q")
        status = s.wait_exit(10)
        f.check(status == 0, "offer: the normal end is 0 (got %r)" % status)
        lines = home.read(".newsrc").decode("latin-1").splitlines()
        f.check("demo.english: 1-2" in lines, "offer: the marks reached the mark-file (%r)" % lines)
        f.check(not os.path.exists(emergency), "offer: the taken emergency file is gone")
    except (AssertionError, OSError) as e:
        f.check(False, "^\\ and the emergency file: %s" % e)
    finally:
        home.cleanup()


def child_of(pid):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as st:
                fields = st.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            return int(entry), fields[0]
    return None, None


def stop_and_fg():
    """kill -TSTP from outside, then fg in the shell: raw mode and the screen come back."""
    home = spool_home()
    try:
        # The program runs as a job of an interactive shell: without one its process group is
        # orphaned, and a stop signal does nothing.
        env = dict(home.env, PS1="sh$ ", HISTFILE="/dev/null")
        s = harness.Session(["--norc", "--noprofile", "-i"], env=env, program="/bin/bash")
        s.wait_for("sh$")
        s.send(" ".join([harness.BINARY] + SPOOL_ARGS) + "\r")
        s.wait_for("?:help")
        pid, _ = child_of(s.child.pid)
        f.check(pid is not None and is_raw(modes_of(s.child)), "job: the program runs in raw mode")
        os.kill(pid, signal.SIGTSTP)
        end = time.time() + 5
        state = None
        while time.time() < end and state != "T":
            s.pump(0.1)
            _, state = child_of(s.child.pid)
        f.check(state == "T", "job: SIGTSTP stops the program (state %r)" % state)
        s.wait_for("Stopped")
        s.screen.reset()
        s.send("fg\r")
        s.wait_for("?:help")
        f.check(is_raw(modes_of(s.child)), "job: raw mode again after fg")
        f.check(s.row(0).startswith("Qavel Ver "), "job: the screen is drawn again: %r" % s.row(0))
        s.child.send("q")  # one key, no RETURN: raw mode really is back
        s.wait_for("sh$")
        s.send("echo status=$?\r")
        s.wait_for("status=0")
        s.send("exit\r")
        s.wait_exit(5)
    except (AssertionError, OSError) as e:
        f.check(False, "job control: %s" % e)
    finally:
        home.cleanup()


def failed_save_exits_1():
    """Marks that cannot be saved (a directory where the new file must go) end the run with 1."""
    home = spool_home()
    try:
        os.mkdir(os.path.join(home.path, ".newsrc.new"))
        s = harness.Session(SPOOL_ARGS, env=home.env)
        s.wait_for("?:help")
        s.send("q")
        status = s.wait_exit(10)
        f.check(status == 1, "failed save: exit 1 (got %r)" % status)
        f.check("Can't save mark-file" in s.output(), "failed save: reported")
        f.check(home.read(".newsrc").decode("latin-1") == NEWSRC, "failed save: the old file stays")
    except (AssertionError, OSError) as e:
        f.check(False, "failed save: %s" % e)
    finally:
        home.cleanup()


quit_marks_emergency_and_offer()
stop_and_fg()
failed_save_exits_1()
f.finish()
