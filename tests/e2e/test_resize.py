"""The screen follows the terminal: a resize in the group list, a prompt, the pager and the
article list lays every screen out again at the new size; below 80x8 the minimum is shown
instead. The current row is a reverse-video bar, coloured with color_mode where the terminal
has colours; Esc alone cancels a prompt while arrow keys still work in it."""
import os
import shutil

import harness

f = harness.Failures()

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
SETUP = "japanese_mode: off\nprint_code: EUC\nthread_mode: off\nmsgchk_rule: 0\n"
LONG = "".join("%03d-" % i for i in range(40))  # 160 characters, no blank


def demo_home(setup):
    home = harness.Home(setup)
    spool = os.path.join(home.path, "spool")
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"), spool)
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "Mail"),
                    os.path.join(home.path, "Mail"))
    os.chmod(os.path.join(home.path, "Mail"), 0o700)
    with open(os.path.join(spool, "demo", "english", "4"), "w") as out:
        out.write("From: Long Writer <long@example.org>\nNewsgroups: demo.english\n"
                  "Subject: A long line\nDate: Mon, 21 Dec 2026 12:00:00 +0900\n"
                  "Message-ID: <long@example.org>\n\n%s\nThe end.\n" % LONG)
    active = os.path.join(spool, "active")
    with open(active) as a:
        text = a.read()
    with open(active, "w") as a:
        a.write(text.replace("demo.english 0000000003", "demo.english 0000000004"))
    home.env.update({"NEWSSPOOL": spool, "NEWSLIB": spool, "MBOX": os.path.join(home.path, "Mail")})
    return home


def resize(s, columns, rows):
    s.screen.resize(rows, columns)
    s.child.setwinsize(rows, columns)
    s.pump(0.6)


def bar_rows(s):
    """The rows whose every cell is in reverse video."""
    return [y for y in range(s.screen.lines)
            if all(s.screen.buffer[y][x].reverse for x in range(s.screen.columns))]


def row_of(s, text):
    for y, row in enumerate(s.rows()):
        if row.endswith(text):
            return y
    return -1


def laid_out(s, note, list_rows):
    """Title, heading and message bar at the terminal's present size, and the current row."""
    rows = s.screen.lines
    bars = bar_rows(s)
    f.check(s.row(0).startswith("Qavel Ver"), note + ": title on row 0: %r" % s.row(0))
    f.check(0 in bars and 2 in bars and rows - 1 in bars,
            note + ": title, column heading and bottom row are full-width bars: %r" % bars)
    current = [y for y in bars if y not in (0, 2, rows - 1)]
    f.check(current == list_rows, note + ": the bar on the current row %r: %r" % (list_rows, current))


home = demo_home(SETUP)
try:
    s = harness.Session(SERVERS, env=home.env)
    s.wait_for("MAIL")
    s.pump(0.5)
    top = row_of(s, "demo")
    laid_out(s, "start", [top])
    s.send("j")
    laid_out(s, "after j", [row_of(s, " fj")])

    resize(s, 100, 30)
    laid_out(s, "group list at 100x30", [row_of(s, " fj")])
    f.check("j,^N:next" in s.row(29), "guide line on the new bottom row: %r" % s.row(29))

    # Too small: the minimum and nothing else; keys typed meanwhile do nothing.
    resize(s, 60, 6)
    f.check("needs at least 80x8" in s.text() and "this terminal is 60x6" in s.text(),
            "the minimum size is shown: %r" % s.text())
    s.send("jj")
    resize(s, 80, 24)
    laid_out(s, "back at 80x24", [row_of(s, " fj")])

    # A prompt is drawn again at the new size, and the list beneath it once it is done.
    s.send("/")
    resize(s, 90, 20)
    f.check(s.row(1).startswith("Input forward search string:"), "prompt on row 1: %r" % s.row(1))
    f.check("RET:ok" in s.row(19), "prompt guide on the new bottom row: %r" % s.row(19))
    s.send("\x1b")
    s.pump(0.4)
    f.check(s.row(19).startswith("Search aborted."), "Esc cancels the prompt: %r" % s.row(19))
    f.check(row_of(s, "japan") > 0, "the list is drawn again under the cancelled prompt")
    laid_out(s, "after the prompt", [row_of(s, " fj")])

    # Arrow keys are not Esc: left-arrow clears the line in the line editor.
    s.send("\tfj\x1b[Djapan.test\r")
    s.wait_for("News group:japan.test")
    f.check("Input news group name" not in s.text(), "the jump went through")
    s.send("q")
    s.wait_for("News category:")

    # A question: Esc answers no.
    s.send("c")
    s.wait_for("[y/n]")
    s.send("\x1b")
    s.pump(0.4)
    f.check("[y/n]" not in s.text() and row_of(s, "1  [Y]    japan.test") > 0,
            "Esc answers the question no:\n%s" % s.text())

    # The pager lays its text out again: a long line wraps at the new width.
    s.send("\t\x15demo.english\r")
    s.wait_for("News group:demo.english")
    s.send(">i")
    s.wait_for("The end.")
    body = [y for y, row in enumerate(s.rows()) if row.startswith("000-")][0]
    f.check(s.row(body) == LONG[:89], "long line wrapped at 89 columns: %r" % s.row(body))
    resize(s, 120, 30)
    f.check(s.row(body) == LONG[:119] and s.row(body + 1) == LONG[119:],
            "long line wrapped at 119 columns after the resize: %r" % s.rows()[body:body + 2])
    f.check(s.row(29).startswith("[4] line:1"), "status line on the new bottom row: %r" % s.row(29))
    s.send("/")
    resize(s, 100, 24)
    f.check(s.row(23) == "/" and s.row(body) == LONG[:99],
            "pager search prompt over the text laid out again: %r" % s.rows()[body:body + 2])
    s.send("\x1b")
    s.pump(0.3)
    f.check(s.row(23).startswith("[4] line:1"), "Esc cancels the pager's search: %r" % s.row(23))
    s.send("q")
    s.wait_for("News group:demo.english")
    laid_out(s, "article list after the pager", [row_of(s, "A long line")])
    s.send("k")
    laid_out(s, "bar moved up", [row_of(s, "A long line") - 1])
    s.send("qQ")
    f.check(s.wait_exit() == 0, "exit status 0")
finally:
    home.cleanup()

# Colour with color_mode on a colour terminal; reverse video without colours or with NO_COLOR.
for term, no_color, coloured in (("xterm", "", True), ("xterm", "1", False),
                                 ("xterm-mono", "", False)):
    home = demo_home(SETUP + "color_mode: on\n")
    try:
        home.env["TERM"] = term
        if no_color:
            home.env["NO_COLOR"] = no_color
        s = harness.Session(SERVERS, env=home.env)
        s.wait_for("MAIL")
        s.pump(0.5)
        note = "TERM=%s NO_COLOR=%r" % (term, no_color)
        title = s.screen.buffer[0][0]
        current = s.screen.buffer[row_of(s, "demo")][0]
        if coloured:
            f.check((title.fg, title.bg, title.reverse) == ("white", "blue", False),
                    note + ": title in white on blue: %r" % (title,))
            f.check((current.fg, current.bg) == ("black", "cyan"),
                    note + ": current row in black on cyan: %r" % (current,))
        else:
            f.check(title.reverse and current.reverse and title.bg == "default",
                    note + ": reverse video without colour: %r %r" % (title, current))
        s.send("Q")
        s.wait_exit()
    finally:
        home.cleanup()

f.finish()
