#!/usr/bin/env python3
"""Writes the bundled demo: a small local news spool and a mail folder, with English and
Japanese articles (ISO-2022-JP bodies, raw JIS and MIME-encoded subjects) and a group of
articles in the other charsets Qavel reads (ISO-8859-1, EUC-JP, Shift_JIS with half-width
katakana, windows-1252)."""
import base64
import os
import shutil
import sys

top = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
demo = os.path.join(top, "demo")


def jis(text):
    return text.encode("iso2022_jp")


def mime_word(text):
    return "=?ISO-2022-JP?B?" + base64.b64encode(jis(text)).decode() + "?="


def article(group, number, sender, subject, date, body, msgid, refs=None, extra=None):
    head = [
        b"Path: demo!not-for-mail",
        b"From: " + sender,
        b"Newsgroups: " + group.encode(),
        b"Subject: " + subject,
        b"Date: " + date.encode(),
        b"Message-ID: <" + msgid.encode() + b">",
    ]
    if refs:
        head.append(b"References: " + " ".join("<%s>" % r for r in refs).encode())
    head += [b"Lines: %d" % body.count(b"\n"), b"Xref: demo %s:%d" % (group.encode(), number)]
    head += extra or []
    return b"\n".join(head) + b"\n\n" + body


def word(charset, codec, text):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(codec)).decode())


def mime(charset, encoding):
    return [b"MIME-Version: 1.0", b"Content-Type: text/plain; charset=" + charset.encode(),
            b"Content-Transfer-Encoding: " + encoding.encode()]


groups = {
    "demo.announce": ("y", "Announcements about this demo."),
    "demo.charsets": ("y", "Articles in the charsets mail and news are written in."),
    "demo.english": ("y", "English-language chatter."),
    "demo.english.tech": ("y", "Technical questions in English."),
    "fj.comp.misc": ("y", jis("コンピュータ一般の話題")),
    "fj.rec.food": ("y", jis("食べ物の話題")),
    "japan.test": ("y", jis("テスト投稿用")),
}

articles = {
    "demo.announce": [
        (b"Demo Admin <admin@example.org>", b"Welcome to the Qavel demo",
         "Mon, 21 Dec 2026 09:00:00 +0900",
         b"This spool holds a few groups with English and Japanese articles.\n"
         b"Press SPACE to read, q to go back, ? for help.\n", "welcome@example.org"),
    ],
    "demo.english": [
        (b"Alice <alice@example.org>", b"Reading news in a terminal",
         "Mon, 21 Dec 2026 10:00:00 +0000",
         b"Does anyone still read news in a terminal?\n\nI do, every morning.\n", "a1@example.org"),
        (b"bob@example.net (Bob Smith)", b"Re: Reading news in a terminal",
         "Mon, 21 Dec 2026 11:30:00 +0000",
         b"Alice wrote:\n> Does anyone still read news in a terminal?\n\nOf course. It is fast.\n",
         "b1@example.net", ["a1@example.org"]),
        (b"Carol <carol@example.com>", b"Keyboard shortcuts",
         "Tue, 22 Dec 2026 08:15:00 +0000",
         b"j and k move, SPACE pages, n jumps to the next unread article.\n" * 3,
         "c1@example.com"),
    ],
    "demo.charsets": [
        (b"=?ISO-8859-1?Q?Ren=E9e?= <renee@example.fr>", b"=?ISO-8859-1?Q?Caf=E9?= in Latin-1",
         "Mon, 21 Dec 2026 14:00:00 +0100",
         b"Caf=E9 cr=E8me br=FBl=E9e, na=EFve r=E9sum=E9.\n", "l1@example.fr", None,
         mime("ISO-8859-1", "quoted-printable")),
        (b"Kenji <kenji@example.jp>", word("EUC-JP", "euc_jp", "爛れた林檎").encode(),
         "Mon, 21 Dec 2026 15:00:00 +0900",
         "EUC-JP の本文と半角カナ ｱｲｳｴｵ\n".encode("euc_jp"), "e1@example.jp", None,
         mime("EUC-JP", "8bit")),
        (b"Sachiko <sachiko@example.jp>", word("Shift_JIS", "shift_jis", "茫々とした話").encode(),
         "Mon, 21 Dec 2026 16:00:00 +0900",
         "Shift_JIS の本文 ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟﾌﾟ\n".encode("shift_jis"), "s1@example.jp", None,
         mime("Shift_JIS", "8bit")),
        (b"Sales <sales@example.com>", b"Save $Billions now",
         "Mon, 21 Dec 2026 17:00:00 +0000",
         b"An ASCII subject with $B in it is no JIS.\n", "b1@example.com"),
        (b"Pat <pat@example.com>", b"Smart quotes",
         "Mon, 21 Dec 2026 18:00:00 +0000",
         "\u201cSmart\u201d quotes from windows-1252.\n".encode("cp1252"), "w1@example.com", None,
         mime("windows-1252", "8bit")),
    ],
    "demo.english.tech": [
        (b"Dave <dave@example.org>", b"Line lengths",
         "Tue, 22 Dec 2026 09:00:00 +0000",
         b"A long line that goes on and on to show how the pager wraps text that is wider "
         b"than the screen of eighty columns, which it must do without losing a byte.\n",
         "d1@example.org"),
    ],
    "fj.comp.misc": [
        (b"Taro Yamada <taro@example.jp>", mime_word("漢字コードの変換について").encode(),
         "Mon, 21 Dec 2026 12:00:00 +0900",
         jis("ＪＩＳ、シフトＪＩＳ、ＥＵＣの変換はどうしていますか。\n"
             "自動判定も便利です。\n"), "t1@example.jp"),
        (b"Hanako Suzuki <hanako@example.jp>", mime_word("Re: 漢字コードの変換について").encode(),
         "Mon, 21 Dec 2026 13:00:00 +0900",
         jis("太郎さん：\n> ＪＩＳ、シフトＪＩＳ、ＥＵＣの変換はどうしていますか。\n\n"
             "このリーダーは全部できます。\n"), "h1@example.jp", ["t1@example.jp"]),
    ],
    "fj.rec.food": [
        # an old-style article with a raw JIS subject, as older Japanese newsreaders wrote
        (b"Jiro <jiro@example.jp>", jis("おいしいラーメン屋"),
         "Sun, 20 Dec 2026 18:00:00 +0900",
         jis("駅前のラーメン屋がおすすめです。\n味噌ラーメンが特に。\n"), "j1@example.jp"),
    ],
    "japan.test": [
        (b"Test <test@example.jp>", b"test", "Sun, 20 Dec 2026 00:00:00 +0900",
         jis("テスト。\n") + b"English line.\n", "test1@example.jp"),
    ],
}


def main():
    spool = os.path.join(demo, "spool")
    if os.path.isdir(spool):
        shutil.rmtree(spool)
    os.makedirs(spool)
    active, descriptions = [], []
    for group, (flag, description) in groups.items():
        items = articles.get(group, [])
        directory = os.path.join(spool, *group.split("."))
        os.makedirs(directory, exist_ok=True)
        for n, item in enumerate(items, start=1):
            sender, subject, date, body, msgid = item[:5]
            refs = item[5] if len(item) > 5 else None
            extra = item[6] if len(item) > 6 else None
            with open(os.path.join(directory, str(n)), "wb") as f:
                f.write(article(group, n, sender, subject, date, body, msgid, refs, extra))
        high = len(items)
        active.append(b"%s %010d %010d %s" % (group.encode(), high, 1 if high else 0, flag.encode()))
        desc = description if isinstance(description, bytes) else description.encode()
        descriptions.append(group.encode() + b"\t" + desc)
    with open(os.path.join(spool, "active"), "wb") as f:
        f.write(b"\n".join(active) + b"\n")
    with open(os.path.join(spool, "newsgroups"), "wb") as f:
        f.write(b"\n".join(descriptions) + b"\n")

    mail = os.path.join(demo, "Mail")
    os.makedirs(mail, exist_ok=True)
    with open(os.path.join(mail, "inbox"), "wb") as f:
        f.write(b"From friend@example.org Mon Dec 21 09:00:00 2026\n"
                b"From: Friend <friend@example.org>\nTo: demo@example.org\n"
                b"Subject: Hello from the demo\nDate: Mon, 21 Dec 2026 09:00:00 +0000\n"
                b"Status: O\n\nThis folder is the demo mailbox.\n\n")
        f.write(b"From taro@example.jp Mon Dec 21 12:00:00 2026\n"
                b"From: Taro Yamada <taro@example.jp>\nTo: demo@example.org\n"
                b"Subject: " + mime_word("お知らせ").encode() + b"\n"
                b"Date: Mon, 21 Dec 2026 12:00:00 +0900\n"
                b"MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\n"
                b"Status: O\n\n" + jis("メールのデモです。\n") + b"\n")
    with open(os.path.join(demo, "qavel_setup"), "w") as f:
        f.write('# Setup for the demo. The locale chooses the language (ja_* Japanese, any other English;\n'
                "# 'x' switches, japanese_mode: on or off here keeps one) and the display code: a UTF-8\n"
                '# terminal shows Japanese with nothing set here, so does an EUC one under an EUC-JP locale\n'
                '# (ja_JP.eucJP), any other starts in Shift-JIS ("print_code: E" here chooses EUC all the\n'
                '# same); the -u, -e, -s and -j options choose for one run.\n'
                'default_code: JIS\n'
                'jnames_file: ~/jnames\n')
    with open(os.path.join(demo, "jnames"), "w", encoding="utf-8") as f:
        f.write("# Display names of the demo's groups and folders in Japanese mode ('x'). Keys with a dot\n"
                '# are quoted; a domain named once stays for the lines after it.\n'
                'newsgroupname.demo "デモ"\n'
                '"demo.announce"     "デモ.お知らせ"\n'
                '"demo.charsets"     "デモ.文字コード"\n'
                '"demo.english"      "デモ.英語"\n'
                '"demo.english.tech" "デモ.英語.技術"\n'
                'fj                  "fj ネットニュース"\n'
                '"fj.comp"           "fj.コンピュータ"\n'
                '"fj.comp.misc"      "fj.コンピュータ.雑談"\n'
                '"fj.rec"            "fj.娯楽"\n'
                '"fj.rec.food"       "fj.娯楽.食べ物"\n'
                'japan               "日本"\n'
                '"japan.test"        "日本.テスト"\n'
                'ucbmailfoldername.inbox "受信箱"\n')


if __name__ == "__main__":
    sys.exit(main())
