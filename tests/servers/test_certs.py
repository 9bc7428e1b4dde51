#!/usr/bin/python3
"""Throw-away certificates for the TLS test servers, made with the openssl command.

make(directory) writes, and returns the paths of:
  ca.pem          the test CA the clients are told to trust (tls_ca_file)
  server.pem/.key a server certificate from that CA for IP:127.0.0.1 only, so that the
                  name "localhost" (the same server) does not fit it
  other-ca.pem    a second CA that signed nothing the servers use: trusting only it
                  makes every server certificate unknown
Keys are EC P-256 (fast to make) and valid for two days.
"""

import os
import subprocess

OPENSSL = "openssl"


def _run(args, cwd):
    subprocess.run([OPENSSL] + args, cwd=cwd, check=True, capture_output=True)


def _ca(directory, name, subject):
    _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
          "-subj", subject,
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], directory)


def _leaf(directory, name, issuer, san, days="2", subject=None):
    """A server certificate NAME.pem/.key signed by ISSUER (ca, int) for the names in san."""
    with open(os.path.join(directory, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" % san)
    _run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject or "/CN=" + name],
         directory)
    _run(["x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
          "-CAcreateserial", "-out", name + ".pem", "-days", days, "-extfile", name + ".ext"],
         directory)
    for suffix in (".csr", ".ext"):
        os.remove(os.path.join(directory, name + suffix))


def make_lab(directory):
    """The certificates a hostile or careless server shows, all but self.pem from ca.pem:
    name.pem (DNS:localhost), ip.pem (IP:127.0.0.1), wild.pem (*.example.test),
    partial.pem (n*s.example.test), expired.pem (localhost, ended a day before it began),
    self.pem (self-signed, localhost), chained.pem (localhost, signed by the intermediate
    int.pem, which the server must send along), and garbage.pem (no certificate at all)."""
    os.makedirs(directory, exist_ok=True)
    _ca(directory, "ca", "/CN=Qavel Lab CA")
    _run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", "int.key", "-out", "int.csr", "-subj", "/CN=Qavel Lab Intermediate"],
         directory)
    with open(os.path.join(directory, "int.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    _run(["x509", "-req", "-in", "int.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-CAcreateserial", "-out", "int.pem", "-days", "2", "-extfile", "int.ext"], directory)
    _leaf(directory, "name", "ca", "DNS:localhost")
    _leaf(directory, "ip", "ca", "IP:127.0.0.1")
    _leaf(directory, "wild", "ca", "DNS:*.example.test")
    _leaf(directory, "partial", "ca", "DNS:n*s.example.test")
    # openssl x509 of OpenSSL 3.0 has no -not_after: a negative validity ends it at once.
    _leaf(directory, "expired", "ca", "DNS:localhost", days="-1")
    _leaf(directory, "chained", "int", "DNS:localhost")
    _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "2",
          "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"], directory)
    with open(os.path.join(directory, "garbage.pem"), "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")


def make(directory):
    os.makedirs(directory, exist_ok=True)
    _ca(directory, "ca", "/CN=Qavel Test CA")
    _ca(directory, "other-ca", "/CN=Qavel Other CA")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    _run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], directory)
    _run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"],
         directory)
    for name in ("ca.key", "other-ca.key", "server.csr", "server.ext", "ca.srl"):
        try:
            os.remove(os.path.join(directory, name))
        except OSError:
            pass
    os.chmod(os.path.join(directory, "server.key"), 0o600)
    return {
        "ca": os.path.join(directory, "ca.pem"),
        "other_ca": os.path.join(directory, "other-ca.pem"),
        "cert": os.path.join(directory, "server.pem"),
        "key": os.path.join(directory, "server.key"),
    }
