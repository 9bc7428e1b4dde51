"""Drives the real qavel binary in a pseudo-terminal and reads the emulated screen."""
import codecs
import os
import shutil
import tempfile
import time

import pexpect
import pyte

BINARY = os.environ.get("QAVEL_BINARY", "")
SOURCE_DIR = os.environ.get("QAVEL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))


class Home:
    """A throw-away home directory with the environment qavel needs."""

    def __init__(self, setup=None):
        self.path = tempfile.mkdtemp(prefix="qavel-e2e-")
        self.env = {
            "HOME": self.path,
            "USER": os.environ.get("USER", "tester") or "tester",
            "NAME": "Test User",
            "DOMAINNAME": "example.org",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TERM": "xterm",
            "LANG": "C",
        }
        # No POP3 server is there unless a test brings one: without this every start-up
        # would report the unreachable mail server and pause.
        # (Last, so that the line numbers of the test's own lines stay as they are.)
        if setup is None:
            setup = "pop3_mode: off\n"
        elif "pop3_mode" not in setup:
            setup = setup + ("" if setup.endswith("\n") or not setup else "\n") + \
                "pop3_mode: off\n"
        self.write(".qavel_setup", setup)

    def write(self, name, text, mode=0o644):
        full = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text.encode("latin-1") if isinstance(text, str) else text)
        os.chmod(full, mode)
        return full

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Session:
    """One run of qavel in a pty of the given size, with a pyte screen behind it.

    The screen is decoded as EUC-JP by default (set print_code to EUC in tests that show
    Japanese); pass encoding="shift_jis" for SJIS display code tests. program replaces the
    binary (a shell that runs it as a job, for instance)."""

    def __init__(self, args=(), env=None, columns=80, rows=24, encoding="euc_jp", timeout=10,
                 program=None):
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.Stream(self.screen)
        self.encoding = encoding
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.raw = b""
        full_env = dict(env or {})
        self.child = pexpect.spawn(program or BINARY, list(args), env=full_env,
                                   dimensions=(rows, columns), timeout=timeout)
        self.timeout = timeout

    def _feed(self, data):
        self.raw += data
        self.stream.feed(self.decoder.decode(data))

    def pump(self, seconds=0.2):
        end = time.time() + seconds
        while True:
            remaining = end - time.time()
            if remaining <= 0:
                break
            try:
                data = self.child.read_nonblocking(65536, timeout=remaining)
                self._feed(data)
            except pexpect.TIMEOUT:
                break
            except pexpect.EOF:
                break

    def send(self, keys):
        self.child.send(keys)
        self.pump()

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def row(self, n):
        return self.screen.display[n].rstrip()

    def text(self):
        return "\n".join(self.rows())

    def wait_for(self, needle, timeout=None):
        """Waits until the text appears somewhere on the screen; returns the screen text."""
        end = time.time() + (timeout or self.timeout)
        while time.time() < end:
            if needle in self.text():
                return self.text()
            self.pump(0.1)
            if not self.child.isalive() and needle not in self.text():
                self.pump(0.1)
                break
        if needle in self.text():
            return self.text()
        raise AssertionError("did not see %r on screen:\n%s" % (needle, self.text()))

    def wait_exit(self, timeout=None):
        end = time.time() + (timeout or self.timeout)
        while self.child.isalive() and time.time() < end:
            self.pump(0.1)
        self.pump(0.1)
        self.child.close()
        return self.child.exitstatus if self.child.exitstatus is not None else -(self.child.signalstatus or 0)

    def output(self):
        """Everything the program wrote, decoded as the display code."""
        return self.raw.decode(self.encoding, errors="replace")


def run(args=(), env=None, timeout=10, columns=80, rows=24):
    """Runs qavel to its end in a pty; returns (exit status, all output as text)."""
    s = Session(args, env=env, timeout=timeout, columns=columns, rows=rows)
    status = s.wait_exit(timeout)
    return status, s.output()


class Failures:
    """Collects failed checks of one script so that it reports all of them and exits 1."""

    def __init__(self):
        self.failed = []
        self.count = 0

    def check(self, condition, note):
        self.count += 1
        if not condition:
            self.failed.append(note)
            print("FAIL:", note)

    def finish(self):
        print("%d passed, %d failed" % (self.count - len(self.failed), len(self.failed)))
        raise SystemExit(1 if self.failed else 0)
