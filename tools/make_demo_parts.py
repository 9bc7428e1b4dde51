#!/usr/bin/env python3
"""Writes the demo's folder of multipart mails (demo/Mail/attachments) and the fixtures of the
part tests (tests/data/mime/parts) with Python's email package, so that their base64 and
quoted-printable come from another encoder than the program's own."""
import email.charset
import email.generator
import email.mime.application
import email.mime.image
import email.mime.multipart
import email.mime.text
import email.policy
import io
import os
import struct

top = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
parts = os.path.join(top, "tests", "data", "mime", "parts")


def gif(width, height, pixels):
    """A GIF whose LZW data is only literal codes: min code size 7, a clear code before the
    code table would need 9 bits, so every code is one byte."""
    palette = bytes([255, 255, 255, 0, 64, 160]) + bytes(3 * 126)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF6, 0, 0) + palette
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    codes = bytearray()
    for i, p in enumerate(pixels):
        if i % 120 == 0:
            codes.append(0x80)
        codes.append(p)
    codes.append(0x81)
    data = bytearray([7])
    for i in range(0, len(codes), 255):
        block = codes[i:i + 255]
        data.append(len(block))
        data += block
    data.append(0)
    return out + bytes(data) + b";"


def q_picture():
    size = 24
    pixels = []
    for y in range(size):
        for x in range(size):
            dx, dy = x - 11.5, y - 11.5
            ring = 49 <= dx * dx + dy * dy <= 100
            tail = x >= 14 and y >= 14 and abs((x - 14) - (y - 14)) <= 1
            pixels.append(1 if ring or tail else 0)
    return gif(size, size, pixels)


def headers(msg, subject, sender="Hanako Suzuki <hanako@example.jp>"):
    msg["From"] = sender
    msg["To"] = "demo@example.org"
    msg["Subject"] = subject
    msg["Date"] = "Tue, 22 Dec 2026 09:30:00 +0900"
    msg["Message-ID"] = "<%s@example.jp>" % subject.split()[0].lower()
    return msg


def as_bytes(msg):
    buffer = io.BytesIO()
    email.generator.BytesGenerator(buffer, policy=email.policy.compat32.clone(linesep="\n"),
                                   mangle_from_=False).flatten(msg)
    return buffer.getvalue()


def japanese_text(text):
    part = email.mime.text.MIMEText(text.encode("iso2022_jp").decode("ascii"), "plain")
    part.set_param("charset", "ISO-2022-JP")
    return part


def picture_mail():
    msg = email.mime.multipart.MIMEMultipart("mixed", boundary="=-=picture-boundary=-=")
    msg.attach(japanese_text("写真を送ります。\nQ の字の絵です。\n"))
    image = email.mime.image.MIMEImage(q_picture(), "gif", name="q-picture.gif")
    image.add_header("Content-Disposition", "attachment", filename="q-picture.gif")
    msg.attach(image)
    return headers(msg, "Picture of a Q")


def nested_mail():
    msg = email.mime.multipart.MIMEMultipart("mixed", boundary="outer-boundary")
    alternative = email.mime.multipart.MIMEMultipart("alternative", boundary="inner-boundary")
    alternative.attach(email.mime.text.MIMEText("The plain text of the notes.\nSecond line.\n"))
    utf8 = email.charset.Charset("utf-8")
    utf8.body_encoding = email.charset.QP
    html = email.mime.text.MIMEText("<p>The <b>HTML</b> of the notes \u2014 caf\u00e9 =.</p>\n",
                                    "html", utf8)
    alternative.attach(html)
    msg.attach(alternative)
    data = email.mime.application.MIMEApplication(bytes(range(256)) * 3, "octet-stream")
    data.add_header("Content-Disposition", "attachment", filename="table.bin")
    msg.attach(data)
    return headers(msg, "Notes with a table", "Carol <carol@example.org>")


def hostile_mail():
    msg = email.mime.multipart.MIMEMultipart("mixed", boundary="hostile-boundary")
    msg.attach(email.mime.text.MIMEText("Two attachments with names to be careful about.\n"))
    for name in ("../../.bashrc", "$(touch pwned)`touch pwned2`;x.gif"):
        part = email.mime.image.MIMEImage(q_picture(), "gif")
        part.add_header("Content-Disposition", "attachment", filename=name)
        msg.attach(part)
    return headers(msg, "Careful names", "Mallory <mallory@example.net>")


def single_mail():
    msg = email.mime.image.MIMEImage(q_picture(), "gif", name="single.gif")
    return headers(msg, "Only a picture")


def names_mail():
    """File names in the forms of RFC 2231, as Python's email package writes them: one long
    Japanese name continued over several parameters, a name*= of Content-Type alone, a
    Shift_JIS name whose second byte is a backslash, and a name hiding directories."""
    msg = email.mime.multipart.MIMEMultipart("mixed", boundary="names-boundary")
    msg.attach(email.mime.text.MIMEText("Attachments with names in the forms of RFC 2231.\n"))
    long_name = email.mime.application.MIMEApplication(b"%PDF-1.4 minutes\n", "pdf")
    long_name.add_header("Content-Disposition", "attachment",
                         filename=("utf-8", "ja", "二〇二六年十二月の会議の議事録と資料.pdf"))
    msg.attach(long_name)
    picture = email.mime.image.MIMEImage(q_picture(), "gif")
    picture.set_param("name", ("utf-8", "", "写真.gif"))
    msg.attach(picture)
    table = email.mime.application.MIMEApplication(bytes(range(16)), "octet-stream")
    table.add_header("Content-Disposition", "attachment", filename=("shift_jis", "", "表.bin"))
    msg.attach(table)
    hostile = email.mime.application.MIMEApplication(b"not yours\n", "octet-stream")
    hostile.add_header("Content-Disposition", "attachment",
                       filename=("utf-8", "", "../../.bashrc\n"))
    msg.attach(hostile)
    msg = headers(msg, "Names of attachments")
    buffer = io.BytesIO()
    email.generator.BytesGenerator(buffer, policy=email.policy.default.clone(linesep="\n"),
                                   mangle_from_=False).flatten(msg)
    return buffer.getvalue()


def mbox_entry(msg, sender, date):
    return b"From %s %s\n" % (sender, date) + as_bytes(msg) + b"\n"


if __name__ == "__main__":
    os.makedirs(parts, exist_ok=True)
    with open(os.path.join(parts, "q-picture.gif"), "wb") as out:
        out.write(q_picture())
    with open(os.path.join(parts, "picture.eml"), "wb") as out:
        out.write(as_bytes(picture_mail()))
    with open(os.path.join(parts, "nested.eml"), "wb") as out:
        out.write(as_bytes(nested_mail()))
    with open(os.path.join(parts, "hostile.eml"), "wb") as out:
        out.write(as_bytes(hostile_mail()))
    with open(os.path.join(parts, "single.eml"), "wb") as out:
        out.write(as_bytes(single_mail()))
    with open(os.path.join(parts, "names.eml"), "wb") as out:
        out.write(names_mail())
    with open(os.path.join(top, "demo", "Mail", "attachments"), "wb") as out:
        out.write(mbox_entry(picture_mail(), b"hanako@example.jp", b"Tue Dec 22 09:30:00 2026"))
        out.write(mbox_entry(nested_mail(), b"carol@example.org", b"Tue Dec 22 10:00:00 2026"))
