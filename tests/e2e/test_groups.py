"""The category and group screen end to end: the tree, jumps, subscriptions and the mark-file."""
import os
import shutil
import sys

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import inn_server  # noqa: E402

f = harness.Failures()

SETUP = "japanese_mode: off\nprint_code: EUC\nmsgchk_rule: 0\nucbmail_mode: off\n"
SPOOL_ARGS = ["-D", "-", "-M", "-", "-P", "-"]
TOP = "News category:    "


def spool_home(setup=SETUP, active=None, newsrc=None):
    """A home with a news spool: the bundled demo one, or groups from active lines."""
    home = harness.Home(setup)
    spool = os.path.join(home.path, "spool")
    if active is None:
        shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    else:
        os.makedirs(spool)
        with open(os.path.join(spool, "active"), "w") as out:
            for line in active:
                out.write(line + "\n")
                os.makedirs(os.path.join(spool, *line.split()[0].split(".")), exist_ok=True)
    if newsrc is not None:
        home.write(".newsrc", newsrc)
    home.env = dict(home.env, NEWSSPOOL=spool, NEWSLIB=spool)
    return home


def start(home, args=SPOOL_ARGS):
    s = harness.Session(args, env=home.env)
    s.wait_for("News category:")
    # A start-up message (a missing or faulty mark-file) holds the guide's place until a key.
    s.pump(0.3)
    s.send("\x0c")
    s.wait_for("?:help")
    return s


def row_of(s, name):
    """The screen row listing the name as its last word, or None."""
    for row in s.rows()[3:-1]:
        if row.split() and row.split()[-1] == name:
            return row
    return None


def names(s):
    return [row.split()[-1] for row in s.rows()[3:-1] if row.strip()]


def quit_program(s, note, key="q"):
    s.send(key)
    status = s.wait_exit(10)
    f.check(status == 0, "%s: the program ends with 0 (got %r)" % (note, status))


def newsrc_lines(home):
    return home.read(".newsrc").decode("latin-1").splitlines()


def tree_of_categories():
    home = spool_home(active=["a.b 10 1 y", "a.b.c 5 1 m", "a.d 3 1 y", "control 7 1 n"])
    try:
        s = start(home)
        f.check(names(s) == ["a", "control"], "tree: top level lists a and control (%r)" % names(s))
        a = row_of(s, "a") or ""
        f.check(a.split()[:2] == ["18", "[-]"], "tree: a is a category, max blank, unread summed (%r)" % a)
        control = row_of(s, "control") or ""
        f.check(control.split()[:3] == ["7", "7", "[N]"], "tree: control is a single group (%r)" % control)
        s.send("i")
        s.wait_for("News category:a ")
        f.check(names(s) == ["a.b", "a.d"], "tree: inside a (%r)" % names(s))
        f.check((row_of(s, "a.b") or "").split()[:2] == ["15", "[-]"], "tree: a.b is a category")
        f.check((row_of(s, "a.d") or "").split()[:3] == ["3", "3", "[Y]"], "tree: a.d is a group")
        s.send("i")
        s.wait_for("News category:a.b ")
        f.check(names(s) == ["a.b", "a.b.c"], "tree: inside a.b, a.b itself then a.b.c (%r)" % names(s))
        f.check((row_of(s, "a.b.c") or "").split()[:3] == ["5", "5", "[M]"], "tree: a.b.c moderated")
        s.send("o")
        s.wait_for("News category:a ")
        f.check("a.d" in names(s), "tree: 'o' goes back to a")
        s.send("q")
        s.wait_for(TOP)
        s.send("o")
        f.check(s.child.isalive() and TOP in s.text(), "tree: 'o' at the top is ignored")
        quit_program(s, "tree")
    except AssertionError as e:
        f.check(False, "tree: %s" % e)
    finally:
        home.cleanup()


def jumps():
    home = spool_home(active=["fj.comp.lang 5 1 y", "fj.xa 5 1 y", "fj.xb 5 1 y", "gnu.misc 1 1 y"])
    try:
        s = start(home)
        s.send("\tfj.x\r")
        s.wait_for("News category:fj ")
        row = s.rows()[3 + names(s).index("fj.xa")]
        f.check(s.screen.cursor.y == 3 + names(s).index("fj.xa"),
                "jump: an ambiguous name stops inside fj on fj.xa (%r)" % row)
        s.send("q")
        s.wait_for(TOP)
        quit_program(s, "jump")
    except AssertionError as e:
        f.check(False, "jump: %s" % e)
    finally:
        home.cleanup()

    home = spool_home()
    try:
        s = start(home)
        s.send("\tfj.comp.misc\r")
        s.wait_for("News group:fj.comp.misc")
        f.check(True, "jump: a full name opens the group through fj and fj.comp")
        s.send("q")
        s.wait_for("News category:fj.comp ")
        f.check("fj.comp.misc" in names(s), "jump: leaving the group shows its category")
        quit_program(s, "jump to group", key="Q")
    except AssertionError as e:
        f.check(False, "jump to group: %s" % e)
    finally:
        home.cleanup()


def subscriptions_survive_a_restart():
    home = spool_home()
    try:
        s = start(home)
        s.send(">")  # japan, the last category
        s.send("u")
        s.wait_for("Toggle subscribe mode in this news category.Are you sure?")
        s.send("y")
        f.check((row_of(s, "japan") or "").split()[2:3] == ["U"], "subscribe: japan shows U")
        quit_program(s, "subscribe")
        lines = newsrc_lines(home)
        f.check("japan.test! " in lines, "subscribe: saved with '!' (%r)" % lines)
        f.check(os.path.exists(os.path.join(home.path, ".newsrc")), "subscribe: mark-file written")
        s = start(home)
        f.check(row_of(s, "japan") is None, "subscribe: group_mask hides the unsubscribed japan")
        s.send("l")
        s.wait_for("japan")
        f.check((row_of(s, "japan") or "").split()[2:3] == ["U"], "subscribe: U after a restart")
        quit_program(s, "subscribe again")
    except AssertionError as e:
        f.check(False, "subscribe: %s" % e)
    finally:
        home.cleanup()


def transpose_reorders_the_saved_file():
    newsrc = "demo.announce: \ndemo.english: \n# kept apart\nfj.comp.misc: \nfj.rec.food: 1\njapan.test: \n"
    home = spool_home(setup=SETUP + "gnus_mode: on\nread_groups: demo fj japan\n", newsrc=newsrc)
    try:
        s = start(home)
        f.check(names(s)[:3] == ["demo.announce", "demo.charsets", "demo.english"],
                "transpose: flat list (%r)" % names(s))
        s.send(">")
        s.send("T")  # japan.test, moving up onto fj.rec.food
        s.send("<")
        s.send("#")
        s.wait_for("Move transpose marked category/group.Are you sure?")
        s.send("y")
        s.wait_for("?:help")
        f.check(names(s)[0] == "japan.test", "transpose: japan.test now first (%r)" % names(s))
        quit_program(s, "transpose")
        order = [l.split()[0].rstrip(":!") for l in newsrc_lines(home)]
        f.check(order[:2] == ["japan.test", "demo.announce"], "transpose: saved order (%r)" % order)
        backup = home.read(".newsrc~").decode("latin-1")
        f.check(backup == newsrc, "transpose: the previous file is the ~ backup")
    except AssertionError as e:
        f.check(False, "transpose: %s" % e)
    finally:
        home.cleanup()


def forced_quit_leaves_the_file():
    newsrc = "demo.announce: \nfj.comp.misc: 1\n"
    home = spool_home(newsrc=newsrc)
    try:
        s = start(home)
        s.send("c")
        s.wait_for("Mark all articles in this news category/group.Are you sure?")
        s.send("y")
        s.send("X")
        s.wait_for("Force exit system.Are you sure?")
        s.send("y")
        status = s.wait_exit(10)
        f.check(status == 0, "X: the program ends with 0 (got %r)" % status)
        f.check(home.read(".newsrc").decode("latin-1") == newsrc, "X: the mark-file is untouched")
        f.check(not os.path.exists(os.path.join(home.path, ".newsrc~")), "X: no backup made")
    except AssertionError as e:
        f.check(False, "X: %s" % e)
    finally:
        home.cleanup()


def bad_lines_warn_and_good_lines_load():
    newsrc = ("fj.comp.misc: 1\n"
              "fj.rec.food 1\n"
              "demo.english: 3-1\n"
              "japan.test: 1-1x\n")
    home = spool_home(setup=SETUP + "error_mode: on\n", newsrc=newsrc)
    try:
        s = start(home)
        fj = row_of(s, "fj") or ""
        f.check(fj.split()[:1] == ["2"], "bad lines: fj has 1 + 1 unread (%r)" % fj)
        quit_program(s, "bad lines")
        log = home.read("qavelerr").decode("latin-1")
        for text in ("Line    2 : Syntax error-1 in mark-file.",
                     "Line    3 : Syntax error-3 in mark-file.",
                     "Line    4 : Syntax error-4 in mark-file."):
            f.check(text in log, "bad lines: the log holds %r (%r)" % (text, log))
        lines = newsrc_lines(home)
        f.check("fj.comp.misc: 1" in lines, "bad lines: the good line is saved (%r)" % lines)
    except (AssertionError, OSError) as e:
        f.check(False, "bad lines: %s" % e)
    finally:
        home.cleanup()


def new_news_check_keeps_marks():
    home = spool_home(active=["a.b 10 1 y", "a.c 5 1 y"], newsrc="a.b: 1-4\na.c: \n")
    try:
        s = start(home)
        s.send("i")
        s.wait_for("News category:a ")
        f.check((row_of(s, "a.b") or "").split()[:2] == ["10", "6"], "g: a.b has 6 unread")
        with open(os.path.join(home.path, "spool", "active"), "a") as out:
            out.write("a.ba 3 1 y\n")
        os.makedirs(os.path.join(home.path, "spool", "a", "ba"), exist_ok=True)
        with open(os.path.join(home.path, "spool", "active"), "r") as src:
            text = src.read().replace("a.b 10 1 y", "a.b 12 1 y")
        with open(os.path.join(home.path, "spool", "active"), "w") as out:
            out.write(text)
        s.send("g")
        s.wait_for("a.ba")
        f.check((row_of(s, "a.b") or "").split()[:2] == ["12", "8"], "g: marks carried over (%r)" % row_of(s, "a.b"))
        f.check(names(s) == ["a.b", "a.ba", "a.c"], "g: the new group is listed (%r)" % names(s))
        f.check(s.screen.cursor.y == 3, "g: the cursor stays on a.b")
        # Without a list to fetch, the old table and its marks stay.
        os.rename(os.path.join(home.path, "spool", "active"), os.path.join(home.path, "active.off"))
        s.send("g")
        s.pump(4)
        s.send("\x0c")
        s.wait_for("a.ba")
        f.check((row_of(s, "a.b") or "").split()[:2] == ["12", "8"], "g failed: the old table stays (%r)" % s.text())
        quit_program(s, "g", key="Q")
        f.check(newsrc_lines(home) == ["a.b: 1-4", "a.ba: ", "a.c: "], "g: new group saved after a.b (%r)" % newsrc_lines(home))
    except AssertionError as e:
        f.check(False, "g: %s" % e)
    finally:
        home.cleanup()


def bogus_groups_and_saving():
    newsrc = "gone.away! 1-5\ndemo.announce: \n"
    home = spool_home(setup=SETUP + "dnas_mode: on\n", newsrc=newsrc)
    try:
        s = start(home)
        s.send("W")
        s.wait_for("?:help")
        f.check(newsrc_lines(home)[0] == "gone.away! 1-5", "W: saved with the bogus line in place")
        s.send("B")
        s.wait_for("Delete 1 bogus newsgroup(s).Are you sure?")
        s.send("y")
        s.send("X")
        s.wait_for("Force exit system.Are you sure?")
        s.send("y")
        s.wait_exit(10)
        f.check(newsrc_lines(home)[0] == "gone.away! 1-5", "B then X: the file keeps what W saved")
        s = start(home)
        s.send("B")
        s.wait_for("Delete 1 bogus newsgroup(s).Are you sure?")
        s.send("y")
        quit_program(s, "B")
        f.check("gone.away! 1-5" not in newsrc_lines(home), "B: the bogus line is gone after the save")
    except AssertionError as e:
        f.check(False, "B/W: %s" % e)
    finally:
        home.cleanup()


def termination_writes_the_emergency_file():
    home = spool_home(newsrc="demo.announce: \n")
    try:
        s = start(home)
        s.send("c")
        s.wait_for("Are you sure?")
        s.send("y")
        s.wait_for("?:help")
        s.child.kill(15)
        status = s.wait_exit(10)
        f.check(status != 0, "SIGTERM: the program ends with a failure status (%r)" % status)
        emergency = home.read(".newsrc.emg").decode("latin-1").splitlines()
        f.check("demo.announce: 1" in emergency, "SIGTERM: the marks are in the emergency file (%r)" % emergency)
        f.check(home.read(".newsrc").decode("latin-1") == "demo.announce: \n", "SIGTERM: the mark-file is untouched")
    except (AssertionError, OSError) as e:
        f.check(False, "SIGTERM: %s" % e)
    finally:
        home.cleanup()


def japanese_screen():
    home = spool_home(setup=SETUP.replace("japanese_mode: off", "japanese_mode: on"), newsrc="")
    try:
        s = harness.Session(SPOOL_ARGS, env=home.env)
        s.wait_for("ニュースカテゴリ:")
        s.wait_for("?:ヘルプ j,^N:次行")
        f.check("最大    未読  モード" in s.text(), "Japanese: the column heading")
        s.send("?")
        s.wait_for("ニュースカテゴリ/グループ選択モード")
        f.check("k または ^P     前のカテゴリ/グループに移動します。" in s.text(),
                "Japanese: help key lines padded to 16 columns")
        s.send("q")
        s.wait_for("?:")
        quit_program(s, "Japanese")
    except AssertionError as e:
        f.check(False, "Japanese: %s" % e)
    finally:
        home.cleanup()


def help_screen():
    home = spool_home()
    try:
        s = start(home)
        s.send("?")
        s.wait_for("NEWS CATEGORY/GROUP SELECT MODE")
        f.check("jump to specified news category/group." in s.output(), "help: the mode's keys")
        s.send("q")
        s.wait_for("?:help")
        quit_program(s, "help")
    except AssertionError as e:
        f.check(False, "help: %s" % e)
    finally:
        home.cleanup()


def nntp_categories(port):
    home = harness.Home(SETUP)
    try:
        args = ["-D", "127.0.0.1:%d" % port, "-M", "-", "-P", "-"]
        s = start(home, args)
        f.check("qavel" in names(s), "NNTP: the top level shows the qavel hierarchy (%r)" % names(s))
        s.send("\tqavel.test\r")
        s.wait_for("News category:qavel.test ")
        f.check(any(n.startswith("qavel.test.") for n in names(s)), "NNTP: the groups under qavel.test")
        quit_program(s, "NNTP", key="Q")
        f.check(os.path.exists(os.path.join(home.path, ".newsrc")), "NNTP: a mark-file is written")
    except AssertionError as e:
        f.check(False, "NNTP: %s" % e)
    finally:
        home.cleanup()


tree_of_categories()
jumps()
subscriptions_survive_a_restart()
transpose_reorders_the_saved_file()
forced_quit_leaves_the_file()
bad_lines_warn_and_good_lines_load()
new_news_check_keeps_marks()
bogus_groups_and_saving()
termination_writes_the_emergency_file()
help_screen()
japanese_screen()
with inn_server.reader_port() as port:
    if port is None:
        print("SKIP: inn2 is not installed")
    else:
        nntp_categories(port)
f.finish()
