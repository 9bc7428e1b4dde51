"""The screen layer end to end: the message bar, display codes and the terminal restored."""
import os
import re
import shutil
import signal
import termios
import time

import harness
import pexpect

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
RETRIEVING_JA = "ニュースグループリストを取得中です。"
RETRIEVING_EN = "Retrieving news group list."

f = harness.Failures()


def demo_home(setup):
    """A home with the bundled demo spool and mailbox, so that start-up reaches the main loop."""
    home = harness.Home(setup)
    demo = os.path.join(harness.SOURCE_DIR, "demo")
    shutil.copytree(os.path.join(demo, "spool"), os.path.join(home.path, "spool"))
    shutil.copytree(os.path.join(demo, "Mail"), os.path.join(home.path, "Mail"))
    os.chmod(os.path.join(home.path, "Mail"), 0o700)
    home.env.update({"NEWSSPOOL": os.path.join(home.path, "spool"),
                     "NEWSLIB": os.path.join(home.path, "spool"),
                     "MBOX": os.path.join(home.path, "Mail")})
    return home


def settle(s, seconds=5):
    """Pumps until the program has drawn its first screen and stopped writing for a while."""
    end = time.time() + seconds
    while time.time() < end:
        before = len(s.raw)
        s.pump(0.3)
        if len(s.raw) == before and b"\x1b[7m" in s.raw:
            return


def termios_of(child):
    """The pty's modes as the program left them (the master reports its slave's)."""
    attrs = termios.tcgetattr(child.child_fd)
    return attrs[:4]  # iflag, oflag, cflag, lflag


def baseline_modes():
    """The modes of a fresh pty, as the program found them."""
    child = pexpect.spawn("/bin/sleep", ["0.5"], dimensions=(24, 80))
    time.sleep(0.1)
    modes = termios_of(child)
    child.wait()
    child.close()
    return modes


def finish(s, timeout=5):
    """Waits for the end; returns (exit status, modes left on the pty)."""
    end = time.time() + timeout
    while s.child.isalive() and time.time() < end:
        s.pump(0.05)
    s.pump(0.05)
    modes = termios_of(s.child)
    s.child.close()
    status = s.child.exitstatus if s.child.exitstatus is not None else -(s.child.signalstatus or 0)
    return status, modes


def bottom_row_is_bar(s, columns, rows):
    bottom = s.screen.buffer[rows - 1]
    return all(bottom[x].reverse for x in range(columns))


BASE = baseline_modes()

# The message bar fills the bottom row exactly, at 80 columns and at other sizes, and nothing
# scrolls: the title line stays on row 0 and the row above the bar stays as it was.
for columns, rows in ((80, 24), (81, 8), (132, 40)):
    home = demo_home("japanese_mode: off\n")
    note = "%dx%d" % (columns, rows)
    try:
        s = harness.Session(SERVERS, env=home.env, columns=columns, rows=rows)
        settle(s)
        f.check(RETRIEVING_EN.encode() in s.raw, note + ": start-up message shown")
        f.check(s.row(0).startswith("Qavel Ver "), note + ": title on row 0: %r" % s.row(0))
        f.check(all(s.screen.buffer[0][x].reverse for x in range(columns)),
                note + ": title line reverse video over the full width")
        f.check(s.row(rows - 1) != "", note + ": a message on the bottom row")
        f.check(bottom_row_is_bar(s, columns, rows), note + ": the whole bottom row is reverse video")
        last = "\x1b[%d;%dH \x1b[D\x1b[@\x1b[%d;1H" % (rows, columns - 1, rows)
        f.check(last.encode() in s.raw, note + ": last cell painted by insertion")
        bar = re.search(re.escape(last.encode()) + rb"([^\x1b]*)\x1b\[0m", s.raw)
        f.check(bar is not None and len(bar.group(1)) == columns - 1,
                note + ": bar text is exactly %d columns" % (columns - 1))
        s.send("q")
        status, modes = finish(s)
        f.check(status == 0, note + ": exit 0 (got %r)" % status)
        f.check(modes == BASE, note + ": terminal modes restored after the normal end")
    finally:
        home.cleanup()

# Japanese messages in each display code, decoded here as the terminal would.
CSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z@]")
for code, encoding in (("E", "euc_jp"), ("S", "shift_jis"), ("J", "iso2022_jp")):
    home = demo_home("japanese_mode: on\nprint_code: %s\n" % code)
    try:
        s = harness.Session(SERVERS, env=home.env, encoding="euc_jp" if code == "J" else encoding)
        end = time.time() + 5
        text = ""
        while time.time() < end:
            s.pump(0.1)
            text = CSI.sub(b"", s.raw).decode(encoding, errors="replace")
            if RETRIEVING_JA in text:
                break
        f.check(RETRIEVING_JA in text, "print_code %s: Japanese message decodes: %r" % (code, text[-120:]))
        settle(s)
        if code != "J":
            f.check(bottom_row_is_bar(s, 80, 24), "print_code %s: bar fills the row" % code)
        s.send("q")
        status, modes = finish(s)
        f.check(modes == BASE, "print_code %s: modes restored" % code)
    finally:
        home.cleanup()

# Termination signals: the handler restores the terminal and exits 1.
for sig in (signal.SIGTERM, signal.SIGHUP):
    home = demo_home("japanese_mode: off\n")
    try:
        s = harness.Session(SERVERS, env=home.env)
        settle(s)
        raw_lflag = termios_of(s.child)[3]
        f.check(not (raw_lflag & termios.ICANON) and not (raw_lflag & termios.ECHO),
                "raw mode while running")
        os.kill(s.child.pid, sig)
        status, modes = finish(s)
        f.check(status == 1, "signal %d: exit 1 (got %r)" % (sig, status))
        f.check(modes == BASE, "signal %d: terminal modes restored" % sig)
    finally:
        home.cleanup()

# A screen too narrow is refused after the terminal was taken over: it is given back.
home = demo_home("japanese_mode: off\n")
try:
    s = harness.Session(SERVERS, env=home.env, columns=60, rows=24)
    status, modes = finish(s)
    f.check(status == 1, "narrow screen: exit 1 (got %r)" % status)
    f.check("Too narrow screen width." in s.output(), "narrow screen: reported")
    f.check(modes == BASE, "narrow screen: terminal modes restored")
finally:
    home.cleanup()

f.finish()
