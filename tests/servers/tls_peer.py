#!/usr/bin/python3
"""A TLS server for one connection, with the certificate and protocol versions it is told to
use: the peer of the client's certificate and protocol checks. Python's ssl module is the
other side of the handshake, so what it accepts or refuses is not the client's own doing.

    tls_peer.py certs DIR                      make the certificates (test_certs.make_lab)
    tls_peer.py serve CERT KEY [--chain FILE] [--max-version 1.1]

serve prints the port, accepts one connection, greets a client that finished the handshake
with "200 hello" and, once the connection is over, prints "SNI name" ("SNI -" when the
client named no server) and "HANDSHAKE ok" or "HANDSHAKE failed".
"""

import argparse
import os
import socket
import ssl
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_certs  # noqa: E402


def serve(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.chain:
        # The server's certificate with the intermediate after it, as servers send chains.
        combined = args.cert + ".chain"
        with open(combined, "w") as out:
            for name in (args.cert, args.chain):
                with open(name) as f:
                    out.write(f.read())
        context.load_cert_chain(combined, args.key)
    else:
        context.load_cert_chain(args.cert, args.key)
    if args.max_version == "1.1":
        # Old protocols need the lowest security level to be offered at all.
        warnings.simplefilter("ignore", DeprecationWarning)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    names = []
    context.sni_callback = lambda sock, name, ctx: names.append(name)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print(listener.getsockname()[1], flush=True)
    outcome = "failed"
    try:
        conn, _ = listener.accept()
        conn.settimeout(10)
        with context.wrap_socket(conn, server_side=True) as tls:
            outcome = "ok"
            tls.sendall(b"200 hello\r\n")
            tls.recv(100)
    except (OSError, ssl.SSLError):
        pass
    print("SNI %s" % (names[0] if names and names[0] else "-"), flush=True)
    print("HANDSHAKE %s" % outcome, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    certs = sub.add_parser("certs")
    certs.add_argument("dir")
    peer = sub.add_parser("serve")
    peer.add_argument("cert")
    peer.add_argument("key")
    peer.add_argument("--chain")
    peer.add_argument("--max-version", choices=["1.1"])
    args = parser.parse_args()
    if args.command == "certs":
        test_certs.make_lab(args.dir)
    else:
        serve(args)


if __name__ == "__main__":
    main()
