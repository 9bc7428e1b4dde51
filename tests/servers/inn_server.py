#!/usr/bin/python3
"""A private INN2 news server on loopback, seeded with the test groups.

Used as a module (start() / stop()) or from the command line:

    inn_server.py start [--dir DIR] [--ports-file FILE] [--groups N] [--no-seed] [--bench]
                        [--open-nntps]
                                                         start, seed, print the ports
    inn_server.py stop  (--dir DIR | --ports-file FILE)  shut it down
    inn_server.py available                              exit 0 when inn2 is installed

--bench adds what the reading benchmarks need: BENCH_GROUP_COUNT more groups (a full feed's
group list; they stay empty) and a group holding one article of about 833 KB.

The ports file holds shell-style lines (NNTP_PORT=..., NNTP_AUTH_PORT=..., ...) so that
C++ tests, Python tests and shell scripts can all read it.

Everything lives under one directory (configuration, spool, overview, history, run and log
files), owned by the news user; the system's own /etc/news is only copied.

TLS: throw-away certificates (test_certs.py) for IP:127.0.0.1. The plain reader ports answer
STARTTLS; NNTPS_PORT speaks TLS from the first byte (nnrpd -S) and demands AUTHINFO like
the auth port (--open-nntps: open to all, like the plain reader port). --groups N adds N
empty groups, named like the hierarchies of a full feed, for start-up benchmarks.
"""

import base64
import contextlib
import grp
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

INN_BIN = "/usr/lib/news/bin"
SYSTEM_ETC = "/etc/news"

# Credentials of the reader port that demands AUTHINFO. Test data only.
AUTH_USER = "qavel"
AUTH_PASSWORD = "qavel-test-pass"

LARGE_GROUP_SIZE = 3000

# The benchmark seed (start --bench).
BENCH_GROUP_COUNT = 50000
BENCH_ARTICLE_GROUP = "qavel.bench.article"
BENCH_ARTICLE_LINES = 16500
BENCH_ARTICLE_END = "=== end of the benchmark article ==="


def available():
    return os.path.exists(os.path.join(INN_BIN, "innd")) and os.path.exists(
        os.path.join(INN_BIN, "nnrpd"))


def _news_ids():
    try:
        return pwd.getpwnam("news").pw_uid, grp.getgrnam("news").gr_gid
    except KeyError:
        return os.getuid(), os.getgid()


def _chown_tree(path, uid, gid):
    if os.getuid() != 0:
        return
    for root, dirs, files in os.walk(path):
        os.chown(root, uid, gid)
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, gid)


def _crypt(password):
    try:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            import crypt
        return crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))
    except Exception:
        out = subprocess.run(["openssl", "passwd", "-6", password], capture_output=True,
                             text=True, check=True)
        return out.stdout.strip()


# ---------------------------------------------------------------------------------------
# The test groups.

GROUPS = [
    # name, flag, description (bytes: the Japanese one is JIS, as real sites keep it)
    ("qavel.test.english", "y", b"English test articles."),
    ("qavel.test.japanese", "y",
     b"\x1b$BF|K\\8l$N%F%9%H\x1b(B (Japanese test articles)."),
    ("qavel.test.multipart", "y", b"MIME multipart articles."),
    ("qavel.test.threads", "y", b"Threads with References."),
    ("qavel.test.large", "y", b"A group of a few thousand articles."),
    ("qavel.test.oldjis", "y", b"Old-style articles with raw JIS headers."),
    ("qavel.test.empty", "y", b"A group with no articles."),
    ("qavel.test.moderated", "m", b"A moderated group (Moderated)."),
    ("qavel.test.post", "y", b"Articles posted, followed up and cancelled by the tests."),
]


def _jis(text):
    return text.encode("iso2022_jp")


def _mime_jis(text):
    return b"=?ISO-2022-JP?B?" + base64.b64encode(_jis(text)) + b"?="


def _article(headers, body):
    """headers: list of (name, bytes-or-str); body: bytes-or-str with \n line ends."""
    lines = []
    for name, value in headers:
        if isinstance(value, str):
            value = value.encode()
        lines.append(name.encode() + b": " + value)
    if isinstance(body, str):
        body = body.encode()
    return b"\n".join(lines) + b"\n\n" + body


def _seed_articles():
    """Articles posted through the reader port, in order."""
    arts = []
    frm = "Test Poster <poster@example.com>"
    # English, with a body line that begins with dots (dot-stuffing on the way in).
    for i in range(1, 6):
        arts.append(_article(
            [("From", frm), ("Newsgroups", "qavel.test.english"),
             ("Subject", "English article %d" % i),
             ("Message-ID", "<english-%d@qavel.test>" % i)],
            "This is English article %d.\n..Two dots begin this line.\n.\nEnd.\n" % i))
    # A cross-post to two groups.
    arts.append(_article(
        [("From", frm), ("Newsgroups", "qavel.test.english,qavel.test.japanese"),
         ("Subject", "Cross-posted article"), ("Message-ID", "<cross-1@qavel.test>")],
        "This article is in two groups.\n"))
    # Japanese: JIS bodies with MIME-encoded subjects and senders.
    jp_subjects = ["日本語の記事です", "漢字とカタカナのテスト", "半角カナなしの題名"]
    for i, subject in enumerate(jp_subjects, 1):
        arts.append(_article(
            [("From", b"=?ISO-2022-JP?B?" + base64.b64encode(_jis("山田太郎")) +
              b"?= <yamada@example.jp>"),
             ("Newsgroups", "qavel.test.japanese"),
             ("Subject", _mime_jis(subject)),
             ("Message-ID", "<japanese-%d@qavel.test>" % i),
             ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=ISO-2022-JP"),
             ("Content-Transfer-Encoding", "7bit")],
            _jis("これは日本語のテスト記事 %d です。\n二行目です。\n" % i)))
    # A multipart article: a text part and a base64 attachment.
    payload = base64.encodebytes(bytes(range(256))).decode()
    arts.append(_article(
        [("From", frm), ("Newsgroups", "qavel.test.multipart"),
         ("Subject", "Multipart article"), ("Message-ID", "<multipart-1@qavel.test>"),
         ("MIME-Version", "1.0"),
         ("Content-Type", 'multipart/mixed; boundary="qavel-boundary"')],
        "This is a multi-part message in MIME format.\n\n--qavel-boundary\n"
        "Content-Type: text/plain; charset=us-ascii\n\nThe first part.\n\n"
        "--qavel-boundary\nContent-Type: application/octet-stream; name=\"bytes.bin\"\n"
        "Content-Transfer-Encoding: base64\n\n" + payload + "\n--qavel-boundary--\n"))
    # Threads: two roots, replies and a reply to a reply.
    thread = [
        ("<t1@qavel.test>", "Thread one", []),
        ("<t2@qavel.test>", "Re: Thread one", ["<t1@qavel.test>"]),
        ("<t3@qavel.test>", "Thread two", []),
        ("<t4@qavel.test>", "Re: Thread one", ["<t1@qavel.test>", "<t2@qavel.test>"]),
        ("<t5@qavel.test>", "Re: Thread two", ["<t3@qavel.test>"]),
        ("<t6@qavel.test>", "Re: Thread one", ["<t1@qavel.test>"]),
    ]
    for msgid, subject, refs in thread:
        headers = [("From", frm), ("Newsgroups", "qavel.test.threads"), ("Subject", subject),
                   ("Message-ID", msgid)]
        if refs:
            headers.append(("References", " ".join(refs)))
        arts.append(_article(headers, "Article %s.\n" % msgid))
    # The large group talks in threads as real groups do: a third of the articles start
    # one, the others answer one of the forty before them and carry its References.
    references = {}
    for i in range(1, LARGE_GROUP_SIZE + 1):
        headers = [("From", "Poster %d <p%d@example.com>" % (i % 17, i % 17)),
                   ("Newsgroups", "qavel.test.large"), ("Subject", "Large group article %d" % i),
                   ("Message-ID", "<large-%d@qavel.test>" % i)]
        references[i] = []
        if i % 3 != 1:
            parent = i - 1 - (i * 7919) % min(i - 1, 40)
            references[i] = (references[parent] + ["<large-%d@qavel.test>" % parent])[-10:]
            headers.append(("References", " ".join(references[i])))
        arts.append(_article(headers, "Body of article %d.\n" % i))
    return arts


def bench_group_names(count=BENCH_GROUP_COUNT):
    """Hierarchy names like a full feed's: a few big top levels, several levels deep."""
    import random
    tops = ["alt", "comp", "rec", "sci", "soc", "talk", "misc", "news", "fj", "japan", "de",
            "fr", "uk", "gnu"]
    words = ["lang", "os", "sys", "binaries", "pictures", "music", "games", "answers",
             "discuss", "linux", "unix", "windows", "c", "cxx", "perl", "python", "misc",
             "announce", "jobs", "sources", "test", "arts", "movies", "sport", "football",
             "tennis", "math", "physics", "chem", "bio", "history", "politics", "religion",
             "culture", "travel", "food", "cars"]
    rng = random.Random(42)
    names = []
    for i in range(count):
        parts = [rng.choice(tops)] + [rng.choice(words) for _ in range(rng.randint(1, 4))]
        names.append(".".join(parts) + ".g%d" % i)  # every name distinct
    return names


def bench_article():
    """About 833 KB of lines shorter than a screen row, the last one a marker."""
    lines = []
    for i in range(1, BENCH_ARTICLE_LINES):
        lines.append("Line %05d of the long benchmark article %s." %
                     (i, "paged" if i % 2 else "read ahead"))
    lines.append(BENCH_ARTICLE_END)
    return _article(
        [("From", "Bench Poster <bench@example.com>"), ("Newsgroups", BENCH_ARTICLE_GROUP),
         ("Subject", "The long benchmark article"),
         ("Message-ID", "<bench-article-1@qavel.test>")],
        "\n".join(lines) + "\n")


def _feed_articles():
    """Old-style articles with raw JIS header text: only the feed port takes them."""
    arts = []
    for i, subject in enumerate(["生のJISの題名", "昔の記事"], 1):
        arts.append(("<oldjis-%d@qavel.test>" % i, _article(
            [("Path", "old.example.jp!not-for-mail"),
             ("From", b"old@example.jp (" + _jis("古川") + b")"),
             ("Newsgroups", "qavel.test.oldjis"),
             ("Subject", _jis(subject)),
             ("Date", "Mon, 01 Jan 1996 00:00:00 +0900"),
             ("Message-ID", "<oldjis-%d@qavel.test>" % i)],
            _jis("昔の記事の本文 %d。\n" % i))))
    return arts


# ---------------------------------------------------------------------------------------
# A small NNTP client (nntplib is deprecated and absent from newer Pythons).

class _Client:
    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.greeting = self.line()

    def line(self):
        data = self.file.readline()
        if not data:
            raise ConnectionError("NNTP connection closed")
        return data.rstrip(b"\r\n")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def send_text(self, article):
        out = []
        for line in article.split(b"\n"):
            if line.startswith(b"."):
                line = b"." + line
            out.append(line)
        if out and out[-1] == b"":
            out.pop()
        self.sock.sendall(b"\r\n".join(out) + b"\r\n.\r\n")
        return self.line()

    def close(self):
        try:
            self.command("QUIT")
        except OSError:
            pass
        self.sock.close()


def _post_all(port, articles):
    client = _Client(port)
    try:
        client.command("MODE READER")
        for art in articles:
            reply = client.command("POST")
            if not reply.startswith(b"340"):
                raise RuntimeError("POST refused: %r" % reply)
            reply = client.send_text(art)
            if not reply.startswith(b"240"):
                raise RuntimeError("article refused: %r\n%r" % (reply, art[:300]))
    finally:
        client.close()


def _ihave_all(port, articles):
    client = _Client(port)
    try:
        for msgid, art in articles:
            reply = client.command("IHAVE " + msgid)
            if not reply.startswith(b"335"):
                raise RuntimeError("IHAVE refused: %r" % reply)
            reply = client.send_text(art)
            if not reply.startswith(b"235"):
                raise RuntimeError("IHAVE article refused: %r" % reply)
    finally:
        client.close()


# ---------------------------------------------------------------------------------------
# Set-up.

def _write(path, data, mode=0o644):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    os.chmod(path, mode)


def _inn_conf(base, feed_port, certs):
    with open(os.path.join(SYSTEM_ETC, "inn.conf")) as f:
        text = f.read()
    overrides = {
        "pathetc": base + "/etc",
        "pathdb": base + "/db",
        "pathspool": base + "/spool",
        "patharticles": base + "/spool/articles",
        "pathoverview": base + "/spool/overview",
        "pathincoming": base + "/spool/incoming",
        "pathtmp": base + "/tmp",
        "pathoutgoing": base + "/spool/outgoing",
        "patharchive": base + "/spool/archive",
        "pathrun": base + "/run",
        "pathlog": base + "/log",
        "pathhttp": base + "/http",
        "pathfilter": base + "/etc/filter",
        "port": str(feed_port),
        "bindaddress": "127.0.0.1",
        "bindaddress6": "none",
        "noreader": "true",
        "initialtimeout": "600",
        "nnrpdloadlimit": "0",
        "artcutoff": "0",
        "ovmethod": "tradindexed",
        "enableoverview": "true",
        "pgpverify": "false",
        "doinnwatch": "false",
        "domain": "localdomain",
        "pathhost": "qavel-test.localdomain",
        "server": "127.0.0.1",
        "nnrpdpostport": str(feed_port),
        "maxconnections": "100",
        "status": "0",
        "timer": "0",
        # Cancels of articles without Cancel-Lock are executed whoever sends them, as on
        # the many servers that do not check: the client must refuse other people's.
        "docancels": "auth",
        "tlscafile": certs["ca"],
        "tlscertfile": certs["cert"],
        "tlskeyfile": certs["key"],
    }
    out = []
    for line in text.splitlines():
        key = line.split(":", 1)[0].strip()
        if key in overrides and not line.lstrip().startswith("#"):
            continue
        out.append(line)
    for key, value in overrides.items():
        out.append("%s: %s" % (key, value))
    return "\n".join(out) + "\n"


class Server:
    """One running instance: its directory, ports and processes."""

    def __init__(self, base, feed_port, reader_port, auth_port, pids, setup_seconds,
                 owns_dir=False, tls_port=0, certs=None):
        self.base = base
        self.tls_port = tls_port
        self.certs = certs or {}
        self.owns_dir = owns_dir
        self.feed_port = feed_port
        self.reader_port = reader_port
        self.auth_port = auth_port
        self.pids = pids
        self.setup_seconds = setup_seconds

    def env(self):
        return {
            "INN_DIR": self.base,
            "NNTP_PORT": str(self.reader_port),
            "NNTP_AUTH_PORT": str(self.auth_port),
            "NNTPS_PORT": str(self.tls_port),
            "TLS_CA_FILE": self.certs.get("ca", ""),
            "TLS_OTHER_CA_FILE": self.certs.get("other_ca", ""),
            "NNTP_FEED_PORT": str(self.feed_port),
            "NNTP_AUTH_USER": AUTH_USER,
            "NNTP_AUTH_PASSWORD": AUTH_PASSWORD,
            "NNTP_LARGE_GROUP_SIZE": str(LARGE_GROUP_SIZE),
            "INN_PIDS": ",".join(str(p) for p in self.pids),
            "INN_SETUP_SECONDS": "%.2f" % self.setup_seconds,
        }

    def write_ports_file(self, path):
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            for key, value in self.env().items():
                f.write("%s=%s\n" % (key, value))
        os.replace(tmp, path)


def _wait_port(port, deadline):
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(5)
                if s.recv(512):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def _wait_tls_port(port, ca_file, deadline):
    import ssl
    context = ssl.create_default_context(cafile=ca_file)
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                    s.settimeout(5)
                    if s.recv(512):
                        return True
        except (OSError, ssl.SSLError):
            pass
        time.sleep(0.05)
    return False


def start(base=None, seed=True, extra_groups=0, bench=False, open_nntps=False):
    """Starts and seeds a private instance (with bench, also the benchmark seed); returns a
    Server."""
    if not available():
        raise RuntimeError("inn2 is not installed (no %s/innd)" % INN_BIN)
    began = time.time()
    owns_dir = base is None
    if base is None:
        base = tempfile.mkdtemp(prefix="qavel-inn-")
    base = os.path.abspath(base)
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o755)
    uid, gid = _news_ids()
    for sub in ("db", "spool/articles", "spool/overview", "spool/incoming",
                "spool/outgoing", "spool/archive", "tmp", "run", "log", "http"):
        os.makedirs(os.path.join(base, sub), exist_ok=True)
    etc = os.path.join(base, "etc")
    if os.path.exists(etc):
        shutil.rmtree(etc)
    shutil.copytree(SYSTEM_ETC, etc)

    # Held until the daemons listen on them (see ports.py).
    held = ports.Reservation(4)
    feed_port, reader_port, auth_port, tls_port = held.ports
    # nnrpd reads its key only when the news user owns it, alone.
    certs = test_certs.make(os.path.join(base, "tls"))
    _write(os.path.join(etc, "inn.conf"), _inn_conf(base, feed_port, certs))
    _write(os.path.join(etc, "newsfeeds"), "ME:*::\n")
    _write(os.path.join(etc, "incoming.conf"),
           'peer ME {\n  hostname: "localhost, 127.0.0.1, ::1"\n}\n', 0o640)
    _write(os.path.join(etc, "storage.conf"),
           "method tradspool {\n  newsgroups: *\n  class: 0\n}\n")
    _write(os.path.join(etc, "readers.conf"),
           'auth "localhost" {\n  hosts: "localhost, 127.0.0.1, ::1, stdin"\n'
           '  default: "<localhost>"\n}\n'
           'access "localhost" {\n  users: "<localhost>"\n  newsgroups: "*"\n'
           '  access: RPA\n  addcanlockuser: none\n}\n')
    passwd = os.path.join(etc, "nntp-passwords")
    _write(passwd, "%s:%s\n" % (AUTH_USER, _crypt(AUTH_PASSWORD)), 0o640)
    _write(os.path.join(etc, "readers-auth.conf"),
           'auth "users" {\n  hosts: "*"\n  auth: "ckpasswd -f %s"\n}\n'
           'access "users" {\n  users: "%s"\n  newsgroups: "*"\n  access: RPA\n'
           '  addcanlockuser: none\n}\n' % (passwd, AUTH_USER))

    db = os.path.join(base, "db")
    active = "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n" \
             "junk 0000000000 0000000001 n\n"
    groups = [(name, flag) for name, flag, _ in GROUPS]
    if bench:
        groups += [(BENCH_ARTICLE_GROUP, "y")] + [(n, "y") for n in bench_group_names()]
        groups.sort()  # as sites keep their active files: sorted, but bytewise
    for name, flag in groups:
        active += "%s 0000000000 0000000001 %s\n" % (name, flag)
    for name in bench_group_names(extra_groups) if extra_groups else []:
        active += "%s 0000000000 0000000001 y\n" % name
    _write(os.path.join(db, "active"), active)
    now = int(time.time())
    _write(os.path.join(db, "active.times"),
           "".join("%s %d qavel\n" % (g[0], now) for g in GROUPS))
    _write(os.path.join(db, "newsgroups"),
           b"".join(name.encode() + b"\t" + desc + b"\n" for name, _, desc in GROUPS))
    _write(os.path.join(db, "history"), "")
    _chown_tree(base, uid, gid)

    env = dict(os.environ, INNCONF=os.path.join(etc, "inn.conf"))
    # makedbz must run as news so that the history files belong to it.
    demote = None
    if os.getuid() == 0:
        def demote():
            os.setgid(gid)
            os.setuid(uid)
    subprocess.run([os.path.join(INN_BIN, "makedbz"), "-i", "-o", "-s", "10000",
                    "-f", os.path.join(db, "history")], env=env, check=True,
                   preexec_fn=demote, capture_output=True)

    log = open(os.path.join(base, "log", "daemons.out"), "ab")
    pids = []
    innd = subprocess.Popen([os.path.join(INN_BIN, "innd"), "-f", "-c", "0"], env=env,
                            stdout=log, stderr=log, start_new_session=True)
    pids.append(innd.pid)
    readers = []
    for port, conf, flags in ((reader_port, "readers.conf", []),
                              (auth_port, "readers-auth.conf", []),
                              (tls_port, "readers.conf" if open_nntps else "readers-auth.conf",
                               ["-S"])):
        p = subprocess.Popen([os.path.join(INN_BIN, "nnrpd"), "-D", "-f", "-4", "127.0.0.1",
                              "-p", str(port), "-c", os.path.join(etc, conf)] + flags,
                             env=env, stdout=log, stderr=log, start_new_session=True)
        readers.append(p)
        pids.append(p.pid)
    server = Server(base, feed_port, reader_port, auth_port, pids, 0.0, owns_dir, tls_port,
                    certs)
    deadline = time.time() + 60
    try:
        for port in (feed_port, reader_port, auth_port):
            if not _wait_port(port, deadline):
                stop(server)
                raise RuntimeError("INN did not answer on port %d; see %s/log" % (port, base))
        if not _wait_tls_port(tls_port, certs["ca"], deadline):
            stop(server)
            raise RuntimeError("INN did not answer TLS on port %d; see %s/log" %
                               (tls_port, base))
    finally:
        held.release()
    if seed:
        try:
            _post_all(reader_port, _seed_articles() + ([bench_article()] if bench else []))
            _ihave_all(feed_port, _feed_articles())
        except Exception:
            stop(server)
            raise
    server.setup_seconds = time.time() - began
    return server


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def stop(server=None, base=None, pids=None):
    """Shuts an instance down: ctlinnd for innd (SIGTERM takes minutes), SIGTERM for nnrpd.
    A directory that start() made itself is removed."""
    if server is not None:
        base, pids = server.base, server.pids
    if base:
        env = dict(os.environ, INNCONF=os.path.join(base, "etc", "inn.conf"))
        subprocess.run([os.path.join(INN_BIN, "ctlinnd"), "-t", "10", "shutdown", "tests done"],
                       env=env, capture_output=True)
    for pid in pids or []:
        if _alive(pid):
            try:
                os.killpg(pid, signal.SIGTERM)
            except OSError:
                pass
    deadline = time.time() + 5
    for pid in pids or []:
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


@contextlib.contextmanager
def reader_port():
    """The plain reader port of the instance that ctest's test fixture started (its ports
    file: QAVEL_INN_PORTS, else tests/servers/inn.ports under QAVEL_BUILD_DIR), else of an
    instance of our own for the block; None when inn2 is not installed. For tests that only
    read what the seed put there."""
    path = os.environ.get("QAVEL_INN_PORTS") or os.path.join(
        os.environ.get("QAVEL_BUILD_DIR", ""), "tests", "servers", "inn.ports")
    if os.path.exists(path):
        yield int(read_ports_file(path)["NNTP_PORT"])
    elif not available():
        yield None
    else:
        server = start()
        try:
            yield server.reader_port
        finally:
            stop(server)


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["start", "stop", "available"])
    parser.add_argument("--dir", help="directory for the instance (default: a new temp dir)")
    parser.add_argument("--ports-file", help="file to write (start) or read (stop) the ports")
    parser.add_argument("--keep", action="store_true", help="stop: keep the directory")
    parser.add_argument("--groups", type=int, default=0, help="start: extra empty groups")
    parser.add_argument("--no-seed", action="store_true", help="start: post no articles")
    parser.add_argument("--bench", action="store_true",
                        help="start: also seed the benchmark groups and article")
    parser.add_argument("--open-nntps", action="store_true",
                        help="start: the NNTPS port asks for no login")
    args = parser.parse_args(argv)

    if args.action == "available":
        if available():
            return 0
        print("inn2 is not installed: the INN2 tests are skipped")
        return 1
    if args.action == "start":
        if not available():
            print("inn2 is not installed (no %s/innd): not starting a test server" % INN_BIN)
            if args.ports_file and os.path.exists(args.ports_file):
                os.remove(args.ports_file)
            return 0
        server = start(args.dir, seed=not args.no_seed, extra_groups=args.groups,
                       bench=args.bench, open_nntps=args.open_nntps)
        if args.ports_file:
            server.write_ports_file(args.ports_file)
        for key, value in server.env().items():
            if key != "NNTP_AUTH_PASSWORD":
                print("%s=%s" % (key, value))
        print("INN2 set-up took %.2f s" % server.setup_seconds)
        return 0
    # stop
    base, pids = args.dir, []
    if args.ports_file:
        if not os.path.exists(args.ports_file):
            return 0
        values = read_ports_file(args.ports_file)
        base = base or values.get("INN_DIR")
        pids = [int(p) for p in values.get("INN_PIDS", "").split(",") if p]
    if not base:
        parser.error("stop needs --dir or --ports-file")
    stop(base=base, pids=pids)
    if args.ports_file and os.path.exists(args.ports_file):
        os.remove(args.ports_file)
    if not args.keep and base and os.path.basename(base).startswith("qavel-inn-"):
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
