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
