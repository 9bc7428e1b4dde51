"""A small scripted NNTP server on a free loopback port, for faults a real server will not make
(a server that goes away for good, a refused password, articles no real server would pass)."""
import socket
import threading
import time

ARTICLE = ("From: a@example.org\r\nSubject: Article %d\r\nNewsgroups: fj.test\r\n"
           "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\nMessage-ID: <%d@example.org>\r\n"
           "Lines: 1\r\n\r\nBody of article %d.\r\n")


class Server:
    """Serves the group fj.test with articles 1..count, and with empty_group the empty group
    fj.empty before it. password: when set, every command but AUTHINFO is answered 480 until
    "AUTHINFO PASS <password>" was given. The commands of every connection are kept in
    .received (a list of lists). stall: a test of the command line whose reply is never
    sent; trickle: one whose reply goes out a byte every trickle_every seconds. articles:
    the texts (CR LF lines) of articles 1.., in place of the plain ones; group: the name of
    the group (fj.test)."""

    def __init__(self, count=3, password=None, stall=None, trickle=None, trickle_every=0.5,
                 empty_group=False, articles=None, group="fj.test"):
        self.articles = articles
        self.group = group
        self.count = len(articles) if articles is not None else count
        self.empty_group = empty_group
        self.password = password
        self.stall = stall
        self.trickle = trickle
        self.trickle_every = trickle_every
        self.received = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _article(self, number):
        if self.articles is not None:
            return self.articles[number - 1]
        return ARTICLE % (number, number, number)

    def _overview(self, n):
        """The XOVER line of article n, from its own header when articles were given."""
        if self.articles is None:
            return ("%d\tArticle %d\ta@example.org\tMon, 21 Dec 2026 10:00:00 +0000"
                    "\t<%d@example.org>\t\t100\t1\r\n" % (n, n, n))
        fields = {}
        for line in self._article(n).split("\r\n\r\n")[0].split("\r\n"):
            name, _, value = line.partition(": ")
            fields[name.lower()] = value
        return "\t".join([str(n)] + [fields.get(k, "") for k in (
            "subject", "from", "date", "message-id", "references")] +
            ["100", fields.get("lines", "1")]) + "\r\n"

    def _serve(self, conn):
        lines = []
        self.received.append(lines)
        authorized = self.password is None
        reader = conn.makefile("rb")

        command = [""]

        def send(text):
            if self.stall and self.stall(command[0]):
                return
            try:
                if self.trickle and self.trickle(command[0]):
                    for byte in text.encode("latin-1"):
                        time.sleep(self.trickle_every)
                        conn.sendall(bytes([byte]))
                else:
                    conn.sendall(text.encode("latin-1"))
            except OSError:
                pass

        send("200 scripted news server ready\r\n")
        for raw in reader:
            line = raw.decode("latin-1").rstrip("\r\n")
            lines.append(line)
            command[0] = line
            words = line.split()
            verb = words[0].upper() if words else ""
            if verb == "QUIT":
                send("205 bye\r\n")
                break
            if verb == "AUTHINFO":
                if len(words) >= 3 and words[1].upper() == "USER":
                    send("381 password please\r\n")
                elif len(words) >= 3 and words[1].upper() == "PASS" and words[2] == self.password:
                    authorized = True
                    send("281 welcome\r\n")
                else:
                    send("481 authentication failed\r\n")
                continue
            if not authorized and verb:
                send("480 authentication required\r\n")
                continue
            if verb == "LIST" and len(words) == 1:
                send("215 list follows\r\n%s%s %d 1 y\r\n.\r\n"
                     % ("fj.empty 0 1 y\r\n" if self.empty_group else "", self.group, self.count))
            elif verb == "LIST":
                send("215 descriptions\r\n%s A test group.\r\n.\r\n" % self.group)
            elif verb == "MODE":
                send("200 reader\r\n")
            elif verb == "GROUP":
                send("211 %d 1 %d %s\r\n" % (self.count, self.count, self.group))
            elif verb == "XOVER" and len(words) == 1:
                send("224 overview\r\n.\r\n")
            elif verb == "XOVER":
                low, _, high = words[1].partition("-")
                out = "224 overview\r\n"
                for n in range(int(low), int(high or low) + 1):
                    if 1 <= n <= self.count:
                        out += self._overview(n)
                send(out + ".\r\n")
            elif verb in ("ARTICLE", "HEAD") and len(words) == 2 and words[1].isdigit() \
                    and 1 <= int(words[1]) <= self.count:
                n = int(words[1])
                text = self._article(n)
                if verb == "HEAD":
                    send("221 %d <%d@example.org> head\r\n%s.\r\n" % (n, n, text.split("\r\n\r\n")[0] + "\r\n"))
                else:
                    send("220 %d <%d@example.org> article\r\n%s.\r\n" % (n, n, text))
            elif verb in ("ARTICLE", "HEAD"):
                send("423 no such article\r\n")
            elif verb == "":
                continue
            else:
                send("500 what?\r\n")
        try:
            conn.close()
        except OSError:
            pass

    def go_away(self):
        """Closes every connection and stops listening: reconnecting is refused from now."""
        # A close alone leaves the thread blocked in accept() taking the next connection.
        for step in (lambda: self.listener.shutdown(socket.SHUT_RDWR), self.listener.close):
            try:
                step()
            except OSError:
                pass
        self.thread.join(2)
        for conn in self.connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
            except OSError:
                pass
