"""Loopback ports for test servers that bind their listening sockets themselves.

A port found free and let go again can be taken by anyone before the server binds it: another
copy of the test suite choosing its ports, or any outgoing connection given it as its local
port. The server then fails to start or, worse, the tests talk to somebody else's server.

So the ports stay held until the server listens: each by a socket bound with SO_REUSEADDR and
never listening. The kernel gives such a port to nobody who asks for any free port (bind to 0
or connect), while a server that binds it by number with SO_REUSEADDR itself, as INN and
Dovecot do, still may.
"""

import socket


class Reservation:
    """count distinct ports on 127.0.0.1, held until release()."""

    def __init__(self, count):
        self._sockets = []
        try:
            for _ in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self._sockets.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", 0))
        except OSError:
            self.release()
            raise
        self.ports = [s.getsockname()[1] for s in self._sockets]

    def release(self):
        for s in self._sockets:
            s.close()
        self._sockets = []

