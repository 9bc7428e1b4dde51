#!/usr/bin/python3
"""A private Dovecot POP3 server on loopback, with seeded test mailboxes.

Used as a module (start() / stop() / seed()) or from the command line:

    dovecot_server.py start [--dir DIR] [--ports-file FILE]   start, seed, print the values
    dovecot_server.py stop  (--dir DIR | --ports-file FILE)  shut it down
    dovecot_server.py seed  --ports-file FILE --user NAME [MESSAGE...]
                                                            fill a user's mailbox
    dovecot_server.py available                            exit 0 when Dovecot is installed

Every user name logs in with the one test password (a static password database), and a
user's mailbox is the Maildir under DIR/home/NAME: a test takes a user name of its own,
fills it with seed() and so never disturbs another test running at the same time. The seed
messages live in DIR/seed (one file each, LF line ends); DIR/seed/expected.mbox holds the
folder text that incorporating all of them must produce, worked out here from the message
bytes alone. The user "reader" is seeded at start.

TLS: throw-away certificates (test_certs.py) for IP:127.0.0.1; the POP3 port offers STLS and
POP3S_PORT speaks TLS from the first byte.
"""

import base64
import datetime
import email.utils
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ports  # noqa: E402
import test_certs  # noqa: E402

DOVECOT = "/usr/sbin/dovecot"

# Test data only.
PASSWORD = "qavel-pop-pass"
SEED_USER = "reader"


def available():
    return os.path.exists(DOVECOT) and os.path.exists("/usr/lib/dovecot/pop3")


def _mail_ids():
    # Dovecot refuses uid 0 for mail.
    try:
        entry = pwd.getpwnam("nobody")
        return entry.pw_uid, entry.pw_gid
    except KeyError:
        return os.getuid(), os.getgid()


# ---------------------------------------------------------------------------------------
# The seed messages.

def _jis(text):
    return text.encode("iso2022_jp")


def _mime_jis(text):
    return b"=?ISO-2022-JP?B?" + base64.b64encode(_jis(text)) + b"?="


def _message(headers, body):
    lines = []
    for name, value in headers:
        if isinstance(value, str):
            value = value.encode()
        lines.append(name.encode() + b": " + value)
    if isinstance(body, str):
        body = body.encode()
    return b"\n".join(lines) + b"\n\n" + body


def seed_messages():
    """(file name, bytes) of every seed message, in mailbox order."""
    msgs = []
    msgs.append(_message(
        [("From", "Alice Example <alice@example.com>"), ("To", "reader@example.org"),
         ("Subject", "Plain English mail"), ("Date", "Tue, 15 Dec 2026 09:30:00 +0000"),
         ("Message-ID", "<plain-1@example.com>")],
        "Hello,\nthis is a plain mail.\n\nAlice\n"))
    msgs.append(_message(
        [("From", b"=?ISO-2022-JP?B?" + base64.b64encode(_jis("山田太郎")) +
          b"?= <yamada@example.jp>"),
         ("To", "reader@example.org"), ("Subject", _mime_jis("日本語のメールです")),
         ("Date", "Wed, 16 Dec 2026 18:05:09 +0900"),
         ("Message-ID", "<japanese-1@example.jp>"), ("MIME-Version", "1.0"),
         ("Content-Type", "text/plain; charset=ISO-2022-JP"),
         ("Content-Transfer-Encoding", "7bit")],
        _jis("こんにちは。\n日本語の本文です。\n漢字とカタカナ。\n")))
    payload = base64.encodebytes(bytes(range(256)) * 4).decode()
    msgs.append(_message(
        [("From", "Bob <bob@example.net>"), ("To", "reader@example.org"),
         ("Subject", "Multipart with an attachment"),
         ("Date", "Thu, 17 Dec 2026 07:00:01 -0500"), ("Message-ID", "<multi-1@example.net>"),
         ("MIME-Version", "1.0"),
         ("Content-Type", 'multipart/mixed; boundary="qavel-mail-boundary"')],
        "This is a multi-part message in MIME format.\n\n--qavel-mail-boundary\n"
        "Content-Type: text/plain; charset=us-ascii\n\nSee the attachment.\n\n"
        "--qavel-mail-boundary\nContent-Type: application/octet-stream; name=\"b.bin\"\n"
        "Content-Transfer-Encoding: base64\n\n" + payload + "\n--qavel-mail-boundary--\n"))
    msgs.append(_message(
        [("From", "carol@example.com (Carol)"), ("To", "reader@example.org"),
         ("Subject", "From lines in the body"), ("Date", "Fri, 18 Dec 2026 12:00:00 +0000")],
        "From the first line on, this body\nholds lines that begin with From.\n"
        "From here\n>From already quoted\n From with a blank\n"))
    msgs.append(_message(
        [("From", "Dave <dave@example.com>"), ("To", "reader@example.org"),
         ("Subject", "Dot lines"), ("Date", "Sat, 19 Dec 2026 23:59:59 +0100")],
        ".\n..\n.hidden\n...three dots\nThe line above this one is not the end.\n.\n"))
    msgs.append(_message(
        [("From", "Erin <erin@example.com>"), ("To", "reader@example.org"),
         ("Subject", "A mail without a date")],
        "No Date header here.\n"))
    long_line = "x" * 5000
    big = "".join("Line %06d of a large mail, with some text to fill it up.\n" % i
                  for i in range(20000))
    msgs.append(_message(
        [("From", "Frank <frank@example.com>"), ("To", "reader@example.org"),
         ("Subject", "A large mail"), ("Date", "Sun, 20 Dec 2026 01:02:03 +0000")],
        big + long_line + "\n" + big[:1000]))
    msgs.append(_message(
        [("From", "Grace <grace@example.com>"), ("To", "reader@example.org"),
         ("Subject", "An empty body"), ("Date", "Mon, 21 Dec 2026 10:11:12 +0000")], ""))
    return [("%02d-%s" % (i + 1, name), data) for i, (name, data) in enumerate(
        zip(["plain", "japanese", "multipart", "from-lines", "dot-lines", "no-date", "large",
             "empty-body"], msgs))]


def _bare_address(value):
    return email.utils.parseaddr(value.decode("latin-1"))[1]


def separator_line(data):
    """The "From " line for a message, from its own From and Date fields (no zone shift)."""
    header = data.split(b"\n\n", 1)[0]
    fields = {}
    for line in header.split(b"\n"):
        name, _, value = line.partition(b":")
        fields.setdefault(name.strip().lower(), value.strip())
    sender = _bare_address(fields.get(b"from", b""))
    date = fields.get(b"date")
    if not date:
        return "From %s ??? ???  0 00:00:00    0\n" % sender
    parts = email.utils.parsedate(date.decode())
    when = datetime.datetime(*parts[:6])
    return "From %s %s %s %2d %02d:%02d:%02d %4d\n" % (
        sender, when.strftime("%a"), when.strftime("%b"), when.day, when.hour, when.minute,
        when.second, when.year)


def expected_folder_text(messages):
    """What the folder gains by incorporating the messages: each message opened by its
    separator line, body lines that begin with "From " quoted with ">"."""
    out = []
    for _, data in messages:
        out.append(separator_line(data).encode())
        header, _, body = data.partition(b"\n\n")
        out.append(header + b"\n\n")
        lines = body.split(b"\n") if body else []
        if body.endswith(b"\n"):
            lines.pop()
        for line in lines:
            if line.startswith(b"From "):
                line = b">" + line
            out.append(line + b"\n")
    return b"".join(out)


def email_subject(line):
    """The decoded text of a "Subject: ..." header line (bytes): encoded words or raw JIS."""
    import email.header
    raw = line.split(b":", 1)[1].strip()
    if b"\x1b" in raw:
        return raw.decode("iso2022_jp", errors="replace")
    value = raw.decode("ascii", errors="replace")
    return str(email.header.make_header(email.header.decode_header(value)))


def seed(base, user, messages):
    """Replaces the user's mailbox by the messages ((name, bytes) pairs, in order)."""
    uid, gid = _mail_ids()
    home = os.path.join(base, "home", user)
    maildir = os.path.join(home, "Maildir")
    if os.path.exists(home):
        shutil.rmtree(home)
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(maildir, sub))
    stamp = 1700000000
    for i, (_, data) in enumerate(messages):
        # Dovecot orders new mail by file name.
        name = "%d.M%dP%d.qavel" % (stamp + i, i, os.getpid())
        with open(os.path.join(maildir, "new", name), "wb") as f:
            f.write(data)
    if os.getuid() == 0:
        for root, dirs, files in os.walk(home):
            os.chown(root, uid, gid)
            for n in files:
                os.chown(os.path.join(root, n), uid, gid)


def add_message(base, user, data):
    """Delivers one more message to the user's mailbox."""
    uid, gid = _mail_ids()
    maildir = os.path.join(base, "home", user, "Maildir")
    name = "%d.M%dP%d.qavel-late" % (int(time.time()) + 100000, time.monotonic_ns(), os.getpid())
    tmp = os.path.join(maildir, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(data)
    if os.getuid() == 0:
        os.chown(tmp, uid, gid)
    os.rename(tmp, os.path.join(maildir, "new", name))


# ---------------------------------------------------------------------------------------
# Set-up.

def _config(base, port, tls_port, certs):
    uid, gid = _mail_ids()
    return """\
# A private POP3 server for the tests.
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/log/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain
# Failed logins in one test must not slow the others down.
auth_failure_delay = 0
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
passdb {{
  driver = static
  args = password={password}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={base}/home/%u
}}
mail_location = maildir:~/Maildir
first_valid_uid = {uid}
last_valid_uid = {uid}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
}}
""".format(base=base, port=port, tls_port=tls_port, cert=certs["cert"], key=certs["key"],
           password=PASSWORD, uid=uid, gid=gid)


class Server:
    def __init__(self, base, port, pid, setup_seconds, owns_dir, tls_port=0, certs=None):
        self.base = base
        self.port = port
        self.tls_port = tls_port
        self.certs = certs or {}
        self.pid = pid
        self.setup_seconds = setup_seconds
        self.owns_dir = owns_dir

    def env(self):
        return {
            "POP3_DIR": self.base,
            "POP3_PORT": str(self.port),
            "POP3S_PORT": str(self.tls_port),
            "TLS_CA_FILE": self.certs.get("ca", ""),
            "POP3_PASSWORD": PASSWORD,
            "POP3_SEED_USER": SEED_USER,
            "POP3_SEED_DIR": os.path.join(self.base, "seed"),
            "POP3_PID": str(self.pid),
            "POP3_SETUP_SECONDS": "%.2f" % self.setup_seconds,
        }

    def write_ports_file(self, path):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            for key, value in self.env().items():
                f.write("%s=%s\n" % (key, value))
        os.replace(tmp, path)


def _wait_greeting(port, deadline):
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(5)
                if s.recv(512).startswith(b"+OK"):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def start(base=None):
    if not available():
        raise RuntimeError("Dovecot is not installed (no %s)" % DOVECOT)
    began = time.time()
    owns_dir = base is None
    if base is None:
        base = tempfile.mkdtemp(prefix="qavel-dovecot-")
    base = os.path.abspath(base)
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    for sub in ("run", "state", "log", "home", "seed"):
        os.makedirs(os.path.join(base, sub), exist_ok=True)
    os.chmod(os.path.join(base, "home"), 0o755)
    messages = seed_messages()
    for name, data in messages:
        with open(os.path.join(base, "seed", name), "wb") as f:
            f.write(data)
    with open(os.path.join(base, "seed", "expected.mbox"), "wb") as f:
        f.write(expected_folder_text(messages))
    seed(base, SEED_USER, messages)
    # Held until Dovecot listens on them (see ports.py).
    held = ports.Reservation(2)
    port, tls_port = held.ports
    certs = test_certs.make(os.path.join(base, "tls"))
    config = os.path.join(base, "dovecot.conf")
    with open(config, "w") as f:
        f.write(_config(base, port, tls_port, certs))
    log = open(os.path.join(base, "log", "master.out"), "ab")
    proc = subprocess.Popen([DOVECOT, "-F", "-c", config], stdout=log, stderr=log,
                            start_new_session=True)
    server = Server(base, port, proc.pid, 0.0, owns_dir, tls_port, certs)
    try:
        if not _wait_greeting(port, time.time() + 60):
            stop(server)
            raise RuntimeError("Dovecot did not answer on port %d; see %s/log" % (port, base))
    finally:
        held.release()
    server.setup_seconds = time.time() - began
    return server


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def stop(server=None, base=None, pid=None):
    if server is not None:
        base, pid = server.base, server.pid
    if pid and _alive(pid):
        try:
            os.killpg(pid, signal.SIGTERM)
        except OSError:
            pass
        deadline = time.time() + 5
        while _alive(pid) and time.time() < deadline:
            try:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    break
            except ChildProcessError:
                pass
            time.sleep(0.05)
        if _alive(pid):
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
    if server is not None and server.owns_dir:
        shutil.rmtree(server.base, ignore_errors=True)


def read_ports_file(path):
    values = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                values[key] = value
    return values


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["start", "stop", "seed", "available"])
    parser.add_argument("--dir")
    parser.add_argument("--ports-file")
    parser.add_argument("--user")
    parser.add_argument("messages", nargs="*", help="seed: message files (default: the seed)")
    args = parser.parse_args(argv)
    if args.action == "available":
        return 0 if available() else 1
    if args.action == "start":
        if not available():
            print("Dovecot is not installed: not starting a test server")
            if args.ports_file and os.path.exists(args.ports_file):
                os.remove(args.ports_file)
            return 0
        server = start(args.dir)
        if args.ports_file:
            server.write_ports_file(args.ports_file)
        for key, value in server.env().items():
            if key != "POP3_PASSWORD":
                print("%s=%s" % (key, value))
        print("Dovecot set-up took %.2f s" % server.setup_seconds)
        return 0
    values = read_ports_file(args.ports_file) if args.ports_file and os.path.exists(
        args.ports_file) else {}
    base = args.dir or values.get("POP3_DIR")
    if args.action == "seed":
        if not base or not args.user:
            parser.error("seed needs --dir or --ports-file, and --user")
        if args.messages:
            msgs = [(os.path.basename(p), open(p, "rb").read()) for p in args.messages]
        else:
            msgs = seed_messages()
        seed(base, args.user, msgs)
        return 0
    pid = int(values["POP3_PID"]) if values.get("POP3_PID") else None
    stop(base=base, pid=pid)
    if args.ports_file and os.path.exists(args.ports_file):
        os.remove(args.ports_file)
    if base and os.path.basename(base).startswith("qavel-dovecot-"):
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
