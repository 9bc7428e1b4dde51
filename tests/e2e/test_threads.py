"""Threads end to end against INN2: the thread group as the user sees it in subject threads,
reference threads, date order and unthreaded, switched with T and t; K and $ marking; and a
mail box threaded the same way (References, or In-Reply-To where there are none)."""
import os
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import inn_server  # noqa: E402

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nmsgchk_rule: 0\n"
NEWSRC = ("qavel.test.threads: \nqavel.test.english! \nqavel.test.japanese! \n"
          "qavel.test.large! \nqavel.test.multipart! \nqavel.test.oldjis! \n"
          "qavel.test.empty! \nqavel.test.moderated! \n")
SUBJECT_COLUMN = 36  # after mark, number, date, lines and sender

# Worked out by hand from the group's Subject and References lines.
SUBJECT_THREADS = [(1, "Thread one"), (2, " |  Thread one"), (4, " |  Thread one"),
                   (6, " |  Thread one"), (3, "Thread two"), (5, " |  Thread two")]
REFERENCE_THREADS = [(1, "Thread one"), (2, "  |  Thread one"), (4, "  ||  Thread one"),
                     (6, "  |  Thread one"), (3, "Thread two"), (5, "  |  Thread two")]
NUMBER_ORDER = [(1, "Thread one"), (2, "Re: Thread one"), (3, "Thread two"),
                (4, "Re: Thread one"), (5, "Re: Thread two"), (6, "Re: Thread one")]


def listed(s):
    """(number, subject) of each list row."""
    out = []
    for row in s.rows()[3:-1]:
        number = row[5:11].strip()
        if number.isdigit():
            out.append((int(number), row[SUBJECT_COLUMN:].rstrip()))
    return out


def marks(s):
    return {int(row[5:11]): row[1] == "R" for row in s.rows()[3:-1] if row[5:11].strip().isdigit()}


def expect_view(s, letter, expected, note):
    s.wait_for(":%s]" % letter)
    s.pump(0.3)
    f.check(listed(s) == expected, "%s: the list (%r)" % (note, listed(s)))


def switching_views(server_args):
    home = harness.Home(SETUP)
    home.write(".newsrc", NEWSRC)
    try:
        s = harness.Session(server_args + ["-n", "qavel.test.threads"], env=home.env)
        s.wait_for("News group:qavel.test.threads", timeout=20)
        expect_view(s, "S", SUBJECT_THREADS, "subject threads")
        # t and t again keep the cursor on its article ("Thread two"), not on the first row
        # whose number is at least its own (a reply of "Thread one").
        s.send("t")
        expect_view(s, "-", NUMBER_ORDER, "t: threads off")
        s.send("jj")
        s.send("t")
        expect_view(s, "S", SUBJECT_THREADS, "t: threads on")
        f.check(s.screen.cursor.y == 3 + SUBJECT_THREADS.index((3, "Thread two")),
                "t, t: the cursor stays on article 3 (row %d)" % s.screen.cursor.y)
        s.send("T")
        expect_view(s, "R", REFERENCE_THREADS, "T: reference threads")
        s.send("T")
        expect_view(s, "D", NUMBER_ORDER, "T: date order (one day: by number)")
        s.send("t")
        expect_view(s, "-", NUMBER_ORDER, "t: threads off")
        s.send("T")
        expect_view(s, "S", SUBJECT_THREADS, "T: threads on again, by subject")

        # K on the reply to "Thread two" marks it and its root's subject from there on;
        # $ on "Thread one" marks every unread article of that subject (not the replies).
        s.send(">K")
        s.pump(0.5)
        read = marks(s)
        f.check(read.get(5) and not read.get(3) and not read.get(1),
                "K: from the cursor on (%r)" % read)
        s.send("<$")
        s.pump(0.5)
        read = marks(s)
        f.check(read.get(1) and not read.get(2) and not read.get(3),
                "$: the same subject (%r)" % read)
        s.send("Q")
        status = s.wait_exit(15)
        f.check(status == 0, "the program ends with 0 (got %r)" % status)
        lines = home.read(".newsrc").decode("latin-1")
        f.check("qavel.test.threads: 1,5\n" in lines,
                "the marks are kept (%r)" % lines.splitlines()[:1])
    except AssertionError as e:
        f.check(False, "threads: %s" % e)
    finally:
        home.cleanup()


MAILBOX = (
    b"From ann@example.com Mon Dec 21 10:00:00 2026\nFrom: ann@example.com\nSubject: Plan\n"
    b"Message-ID: <p1@example.com>\n\nThe plan.\n"
    b"From bob@example.com Mon Dec 21 11:00:00 2026\nFrom: bob@example.com\n"
    b"Subject: Re: Plan\nMessage-ID: <p2@example.com>\nIn-Reply-To: <p1@example.com>\n\nYes.\n"
    b"From cat@example.com Mon Dec 21 12:00:00 2026\nFrom: cat@example.com\nSubject: Other\n"
    b"Message-ID: <o1@example.com>\n\nSomething else.\n"
    b"From ann@example.com Mon Dec 21 13:00:00 2026\nFrom: ann@example.com\n"
    b"Subject: Re: Plan\nMessage-ID: <p3@example.com>\n"
    b"References: <p1@example.com> <p2@example.com>\n\nGood.\n"
    b"From bob@example.com Mon Dec 21 14:00:00 2026\nFrom: bob@example.com\n"
    b"Subject: Re: Other\nMessage-ID: <o2@example.com>\n"
    b"In-Reply-To: <o1@example.com> (cat's message)\n\nNo.\n")


def mail_box_threads(server_args):
    """-m opens the mail box unthreaded (mail_thread_mode is off by default); t threads it by
    subject, T by references."""
    home = harness.Home(SETUP)
    home.write(".newsrc", NEWSRC)
    try:
        home.env["MBOX"] = home.write("mbox", MAILBOX, 0o600)
        s = harness.Session(server_args + ["-m"], env=home.env)
        s.wait_for("Mail box:", timeout=20)
        expect_view(s, "-", [(1, "Plan"), (2, "Re: Plan"), (3, "Other"), (4, "Re: Plan"),
                             (5, "Re: Other")], "mail: unthreaded")
        s.send("t")
        expect_view(s, "S", [(1, "Plan"), (2, " |  Plan"), (4, " |  Plan"), (3, "Other"),
                             (5, " |  Other")], "mail t: subject threads")
        s.send("T")
        expect_view(s, "R", [(1, "Plan"), (2, "  |  Plan"), (4, "  ||  Plan"), (3, "Other"),
                             (5, "  |  Other")], "mail T: reference threads")
        s.send("Q")
        status = s.wait_exit(15)
        f.check(status == 0, "mail: the program ends with 0 (got %r)" % status)
    except AssertionError as e:
        f.check(False, "mail threads: %s" % e)
    finally:
        home.cleanup()


def mail_sort_question(server_args):
    """Past max_thread_number messages the sort asks how many; an empty answer leaves the
    mail box unsorted and drawn again, a number sorts that many from the end."""
    home = harness.Home(SETUP + "max_thread_number: 3\n")
    home.write(".newsrc", NEWSRC)
    try:
        home.env["MBOX"] = home.write("mbox", MAILBOX, 0o600)
        s = harness.Session(server_args + ["-m"], env=home.env)
        s.wait_for("Mail box:", timeout=20)
        unsorted = [(1, "Plan"), (2, "Re: Plan"), (3, "Other"), (4, "Re: Plan"),
                    (5, "Re: Other")]
        s.send("t")
        s.wait_for("Input how many articles sort:3")
        s.send("\x15\r")  # ^U empties the answer
        expect_view(s, "S", unsorted, "mail t, empty answer: unsorted")
        f.check(s.rows()[-1].startswith("?:help"),
                "mail t, empty answer: the guide line is back (%r)" % s.rows()[-1])
        s.send("t")
        expect_view(s, "-", unsorted, "mail t: threads off")
        s.send("t")
        s.wait_for("Input how many articles sort:3")
        s.send("\r")
        # The last three (Other, Re: Plan, Re: Other) in subject threads; "Re: Plan" has no
        # root among them and comes after the root of a lower number.
        expect_view(s, "S", [(1, "Plan"), (2, "Re: Plan"), (3, "Other"), (5, " |  Other"),
                             (4, "Re: Plan")], "mail t, 3: the last three sorted")
        s.send("Q")
        status = s.wait_exit(15)
        f.check(status == 0, "mail sort question: the program ends with 0 (got %r)" % status)
    except AssertionError as e:
        f.check(False, "mail sort question: %s" % e)
    finally:
        home.cleanup()


with inn_server.reader_port() as port:
    if port is None:
        print("SKIP: inn2 is not installed")
    else:
        args = ["-D", "127.0.0.1:%d" % port, "-M", "-", "-P", "-"]
        switching_views(args)
        mail_box_threads(args)
        mail_sort_question(args)
f.finish()
