#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on loopback that keeps every message exactly as received.

Used as a module (start() / stop()) or from the command line:

    smtp_server.py start [--dir DIR] [--ports-file FILE]   start in the background
    smtp_server.py stop  (--dir DIR | --ports-file FILE)  shut it down
    smtp_server.py available                              exit 0 when aiosmtpd is installed

The ports file holds shell-style lines (SMTP_PORT=..., SMTP_DIR=..., ...) so that C++
tests, Python tests and shell scripts can all read it.

Ports:
    SMTP_PORT           an ordinary server (EHLO with SIZE and 8BITMIME)
    SMTP_GREETING_PORT  the same behind a greeting of two lines ("220-..." then "220 ...")
    SMTP_HELO_PORT      an old server that refuses EHLO (502) and takes HELO
    SMTP_SUBMISSION_PORT  submission as on port 587: STARTTLS required first ("530 Must
                        issue a STARTTLS command first"), then AUTH PLAIN or LOGIN required
                        ("530 5.7.0 Authentication required")
    SMTPS_PORT          the same with TLS from the first byte (SMTPS, as on port 465)

TLS: throw-away certificates (test_certs.py) for IP:127.0.0.1, the CA in TLS_CA_FILE. The
login is SMTP_AUTH_USER / SMTP_AUTH_PASSWORD (test data only). The envelope of a message
that came over TLS or after a login says so ("TLS yes", "AUTH user").

Every accepted message is stored under SMTP_DIR/messages as NNNNNN.eml (the bytes after
DATA, dot-transparency undone, CR LF line ends as on the wire) beside NNNNNN.envelope with
the lines "HELO name", "FROM address" (and the MAIL parameters, such as BODY=8BITMIME) and
one "RCPT address" per recipient.

Refusals for the tests of failure paths:
    a recipient whose local part begins with "refuse"  550 after RCPT
    a message with the header line "X-Test-Refuse: yes"  554 after the end of DATA
"""

import asyncio
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_certs  # noqa: E402

HOSTNAME = "qavel-smtp.test"
AUTH_USER = "qavel"
AUTH_PASSWORD = "qavel-smtp-pass"


def available():
    try:
        import aiosmtpd  # noqa: F401
        return True
    except ImportError:
        return False


class _Store:
    """The message store: numbered files under one directory."""

    def __init__(self, base):
        self.dir = os.path.join(base, "messages")
        os.makedirs(self.dir, exist_ok=True)
        self.count = len([n for n in os.listdir(self.dir) if n.endswith(".eml")])

    def keep(self, session, envelope, tls=False):
        self.count += 1
        stem = os.path.join(self.dir, "%06d" % self.count)
        # The envelope first and renamed into place last, so that a reader that finds the
        # message finds all of it.
        lines = ["HELO %s" % (session.host_name or ""),
                 " ".join(["FROM %s" % envelope.mail_from] + list(envelope.mail_options))]
        lines += ["RCPT %s" % r for r in envelope.rcpt_tos]
        if tls:
            lines.append("TLS yes")
        if session.authenticated:
            lines.append("AUTH %s" % session.auth_data)
        with open(stem + ".envelope.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(stem + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.replace(stem + ".envelope.tmp", stem + ".envelope")
        os.replace(stem + ".eml.tmp", stem + ".eml")


class _Handler:
    def __init__(self, store, refuse_ehlo=False):
        self.store = store
        self.refuse_ehlo = refuse_ehlo

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.refuse_ehlo:
            return ["502 5.5.1 EHLO not implemented"]
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@", 1)[0].lower().startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        header = envelope.original_content.split(b"\r\n\r\n", 1)[0]
        if b"\r\nX-Test-Refuse: yes" in b"\r\n" + header:
            return "554 5.7.1 Message rejected: refused by the test server"
        # STARTTLS sets session.ssl; a connection that began with TLS shows in its transport.
        tls = session.ssl is not None or (
            server.transport is not None and
            server.transport.get_extra_info("ssl_object") is not None)
        self.store.keep(session, envelope, tls)
        return "250 2.0.0 Ok: queued"


def _authenticator(server, session, envelope, mechanism, auth_data):
    from aiosmtpd.smtp import AuthResult
    ok = (auth_data.login == AUTH_USER.encode() and
          auth_data.password == AUTH_PASSWORD.encode())
    # handled=False: aiosmtpd itself answers a refusal ("535 5.7.8 ...").
    return AuthResult(success=ok, handled=False, auth_data=AUTH_USER if ok else None)


def serve(base, ports_file):
    import ssl
    from aiosmtpd.smtp import SMTP

    class TwoLineGreeting(SMTP):
        """Sends "220-" first, as servers with a banner of several lines do."""

        async def push(self, status):
            if not getattr(self, "_greeted", False) and status.startswith("220 "):
                self._greeted = True
                await super().push("220-%s test server, greeting line one" % HOSTNAME)
            await super().push(status)

    store = _Store(base)
    certs = test_certs.make(os.path.join(base, "tls"))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certs["cert"], certs["key"])
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    ports = {}
    plain = {}
    # aiosmtpd counts only STARTTLS as TLS for its AUTH rule: SMTPS must waive it.
    submission = dict(tls_context=context, require_starttls=True, auth_required=True,
                      authenticator=_authenticator)
    smtps = dict(auth_required=True, auth_require_tls=False, authenticator=_authenticator)
    for key, cls, refuse_ehlo, options, server_ssl in (
            ("SMTP_PORT", SMTP, False, plain, None),
            ("SMTP_GREETING_PORT", TwoLineGreeting, False, plain, None),
            ("SMTP_HELO_PORT", SMTP, True, plain, None),
            ("SMTP_SUBMISSION_PORT", SMTP, False, submission, None),
            ("SMTPS_PORT", SMTP, False, smtps, context)):
        handler = _Handler(store, refuse_ehlo)

        def factory(cls=cls, handler=handler, options=options):
            return cls(handler, hostname=HOSTNAME, loop=loop, **options)

        server = loop.run_until_complete(
            loop.create_server(factory, "127.0.0.1", 0, ssl=server_ssl))
        ports[key] = server.sockets[0].getsockname()[1]
    values = dict(ports, SMTP_DIR=base, SMTP_PID=str(os.getpid()), TLS_CA_FILE=certs["ca"],
                  SMTP_AUTH_USER=AUTH_USER, SMTP_AUTH_PASSWORD=AUTH_PASSWORD)
    tmp = ports_file + ".tmp"
    with open(tmp, "w") as f:
        for key, value in values.items():
            f.write("%s=%s\n" % (key, value))
    os.replace(tmp, ports_file)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()


class Server:
    def __init__(self, values, owns_dir):
        self.values = values
        self.owns_dir = owns_dir

    def env(self):
        return dict(self.values)

    @property
    def base(self):
        return self.values["SMTP_DIR"]

    def port(self, key="SMTP_PORT"):
        return int(self.values[key])

    def messages(self):
        """The stored messages, oldest first: list of (envelope lines, bytes)."""
        out = []
        d = os.path.join(self.base, "messages")
        for name in sorted(os.listdir(d)):
            if name.endswith(".eml"):
                stem = os.path.join(d, name[:-4])
                with open(stem + ".envelope") as f:
                    envelope = f.read().splitlines()
                with open(stem + ".eml", "rb") as f:
                    out.append((envelope, f.read()))
        return out


def read_ports_file(path):
    values = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                values[key] = value
    return values


def start(base=None, ports_file=None):
    """Starts an instance in the background; returns a Server once it listens."""
    owns_dir = base is None
    if base is None:
        base = tempfile.mkdtemp(prefix="qavel-smtp-")
    base = os.path.abspath(base)
    os.makedirs(base, exist_ok=True)
    if ports_file is None:
        ports_file = os.path.join(base, "smtp.ports")
    if os.path.exists(ports_file):
        os.remove(ports_file)
    log = open(os.path.join(base, "server.log"), "ab")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--dir", base,
                              "--ports-file", ports_file],
                             stdout=log, stderr=log, start_new_session=True)
    deadline = time.time() + 30
    while not os.path.exists(ports_file):
        if child.poll() is not None or time.time() > deadline:
            child.kill()
            raise RuntimeError("the SMTP test server did not start; see %s/server.log" % base)
        time.sleep(0.05)
    return Server(read_ports_file(ports_file), owns_dir)


def stop(server=None, base=None, pid=None):
    if server is not None:
        base, pid = server.base, int(server.values["SMTP_PID"])
    if pid:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
        deadline = time.time() + 5
        while time.time() < deadline:
            try:
                os.kill(pid, 0)
            except OSError:
                break
            time.sleep(0.05)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    if server is not None and server.owns_dir:
        shutil.rmtree(base, ignore_errors=True)


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["start", "stop", "serve", "available"])
    parser.add_argument("--dir", help="directory for the instance (default: a new temp dir)")
    parser.add_argument("--ports-file", help="file to write (start) or read (stop) the ports")
    args = parser.parse_args(argv)

    if args.action == "available":
        if available():
            return 0
        print("python3-aiosmtpd is not installed: the SMTP tests are skipped")
        return 1
    if args.action == "serve":
        serve(args.dir, args.ports_file)
        return 0
    if args.action == "start":
        # A ports file still there names an instance whose stop never ran: a run cut short, or
        # ctest --repeat, which runs a fixture's start several times before the tests. Its
        # servers would run on unowned, so they go first.
        if args.ports_file and os.path.exists(args.ports_file):
            main(["stop", "--ports-file", args.ports_file])
        if not available():
            print("python3-aiosmtpd is not installed: not starting a test server")
            if args.ports_file and os.path.exists(args.ports_file):
                os.remove(args.ports_file)
            return 0
        server = start(args.dir, args.ports_file)
        for key, value in server.env().items():
            if key != "SMTP_AUTH_PASSWORD":
                print("%s=%s" % (key, value))
        return 0
    # stop
    base, pid = args.dir, None
    if args.ports_file:
        if not os.path.exists(args.ports_file):
            return 0
        values = read_ports_file(args.ports_file)
        base = base or values.get("SMTP_DIR")
        pid = int(values.get("SMTP_PID", "0")) or None
    if not base:
        parser.error("stop needs --dir or --ports-file")
    stop(base=base, pid=pid)
    if args.ports_file and os.path.exists(args.ports_file):
        os.remove(args.ports_file)
    if base and os.path.basename(base).startswith("qavel-smtp-"):
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
