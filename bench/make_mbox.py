#!/usr/bin/python3
"""Writes the benchmark's UCB mbox: 20,000 messages, about 100 MB, of which about 10% are
ISO-2022-JP (MIME-encoded subjects and senders, JIS bodies), 3% carry a base64 attachment
and 30% are replies (Re: subjects, In-Reply-To and References). The same file every time
(a fixed seed), so that runs can be compared.

    make_mbox.py OUTPUT [--messages N] [--megabytes M]
"""
import argparse
import base64
import random
import sys

WORDS = ("mail folder message server client reader thread subject reply forward news "
         "group article header body line text code test report update release build "
         "review change patch bug fix issue note meeting plan draft question answer").split()
JAPANESE = ["日本語", "メール", "会議", "予定", "報告", "確認", "お知らせ", "質問", "回答", "資料",
            "来週", "今日", "明日", "よろしくお願いします", "ありがとうございます", "了解しました"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def jis(text):
    return text.encode("iso2022_jp")


def mime_jis(text):
    return b"=?ISO-2022-JP?B?" + base64.b64encode(jis(text)) + b"?="


def sentence(rng, words):
    return " ".join(rng.choice(words) for _ in range(words_per_line(rng))).capitalize() + "."


def words_per_line(rng):
    return rng.randint(8, 12)


def text_body(rng, size):
    lines = []
    total = 0
    while total < size:
        line = sentence(rng, WORDS)
        if rng.random() < 0.02:
            line = "From " + line  # quoted as every writer of mbox files does
        if line.startswith("From "):
            line = ">" + line
        lines.append(line)
        total += len(line) + 1
    return ("\n".join(lines) + "\n").encode()


def japanese_body(rng, size):
    lines = []
    total = 0
    while total < size:
        line = jis("".join(rng.choice(JAPANESE) for _ in range(rng.randint(3, 6))) + "。")
        lines.append(line)
        total += len(line) + 1
    return b"\n".join(lines) + b"\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--megabytes", type=float, default=100.0)
    args = parser.parse_args(argv)
    rng = random.Random(19)
    n = args.messages
    attachments = max(1, n * 3 // 100)
    target = args.megabytes * 1.066e6  # what the headers and separators add is left out below
    attachment_size = int(target * 0.42 / attachments)
    text_size = int(target * 0.58 / n) - 900  # less the header
    ids = []
    with open(args.output, "wb") as out:
        for i in range(n):
            day = 1 + i * 28 // n
            hour, minute, second = rng.randrange(24), rng.randrange(60), rng.randrange(60)
            sender = "user%d@example%d.com" % (rng.randrange(500), rng.randrange(20))
            japanese = rng.random() < 0.10
            reply = ids and rng.random() < 0.30
            attach = i % (n // attachments) == 7 and attachments > 0
            subject = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 7)))
            msgid = "<%d.%d@example.com>" % (i, rng.randrange(10 ** 6))
            headers = [b"Received: from mx%d.example.net by mail.example.org; %s, %d %s 2026 "
                       b"%02d:%02d:%02d +0000" % (rng.randrange(9), DAYS[day % 7].encode(), day,
                                                  MONTHS[11].encode(), hour, minute, second)]
            headers.append(b"Received: from client.example.com by mx.example.net; %s, %d %s "
                           b"2026 %02d:%02d:%02d +0000" % (DAYS[day % 7].encode(), day,
                                                           MONTHS[11].encode(), hour, minute,
                                                           second))
            if japanese:
                headers.append(b"From: " + mime_jis(rng.choice(["山田太郎", "鈴木花子", "佐藤一郎"])) +
                               b" <" + sender.encode() + b">")
                subject_bytes = mime_jis("".join(rng.choice(JAPANESE) for _ in range(3)))
            else:
                headers.append(b"From: User Name <" + sender.encode() + b">")
                subject_bytes = subject.encode()
            if reply:
                parent = rng.choice(ids[-200:])
                subject_bytes = b"Re: " + subject_bytes
            headers.append(b"To: reader@example.org")
            headers.append(b"Subject: " + subject_bytes)
            headers.append(b"Date: %s, %d %s 2026 %02d:%02d:%02d +0000" % (
                DAYS[day % 7].encode(), day, MONTHS[11].encode(), hour, minute, second))
            headers.append(b"Message-ID: " + msgid.encode())
            if reply:
                headers.append(b"In-Reply-To: " + parent.encode())
                headers.append(b"References: " + parent.encode())
            if rng.random() < 0.5:
                headers.append(b"Status: RO")
            headers.append(b"MIME-Version: 1.0")
            size = max(200, int(rng.gauss(text_size, text_size / 3)))
            body = japanese_body(rng, size) if japanese else text_body(rng, size)
            if attach:
                boundary = b"bench-%d" % i
                headers.append(b'Content-Type: multipart/mixed; boundary="' + boundary + b'"')
                payload = base64.encodebytes(rng.randbytes(attachment_size * 3 // 4))
                body = (b"--" + boundary + b"\nContent-Type: text/plain\n\n" + body + b"\n--" +
                        boundary + b"\nContent-Type: application/octet-stream\n"
                        b"Content-Transfer-Encoding: base64\n\n" + payload + b"\n--" + boundary +
                        b"--\n")
            elif japanese:
                headers.append(b"Content-Type: text/plain; charset=ISO-2022-JP")
            else:
                headers.append(b"Content-Type: text/plain; charset=us-ascii")
            out.write(b"From %s %s %s %2d %02d:%02d:%02d 2026\n" % (
                sender.encode(), DAYS[day % 7].encode(), MONTHS[11].encode(), day, hour, minute,
                second))
            out.write(b"\n".join(headers) + b"\n\n" + body + b"\n")
            ids.append(msgid)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
