"""The language of the screens follows the locale unless the setup file says otherwise, and a
plain locale gets one hint on how to choose the display code."""
import os
import shutil

import harness

f = harness.Failures()

SERVERS = ["-D", "-", "-M", "-", "-P", "-"]
HEADING_JA = "ニュースカテゴリ/ニュースグループ名"
HEADING_EN = "News category/News group name"
HINT_EN = "Shown in Shift-JIS. On a UTF-8 terminal: -u, print_code: U or LANG=C.UTF-8."
HINT_JA = "表示は Shift-JIS です。"
GUIDE_EN = "?:help j,^N:next"


def demo_home(setup):
    home = harness.Home(setup)
    shutil.copytree(os.path.join(harness.SOURCE_DIR, "demo", "spool"),
                    os.path.join(home.path, "spool"))
    home.env["NEWSSPOOL"] = home.env["NEWSLIB"] = os.path.join(home.path, "spool")
    home.write(".newsrc", "")  # no "Can't load mark-file." on the first screen
    return home


# note, locale variables, setup file (no japanese_mode unless given), screen encoding,
# Japanese expected, hint expected
CASES = [
    ("ja_JP.UTF-8", {"LANG": "ja_JP.UTF-8"}, "", "utf-8", True, False),
    ("C.UTF-8", {"LANG": "C.UTF-8"}, "", "utf-8", False, False),
    ("plain C", {"LANG": "C"}, "", "shift_jis", False, True),
    ("no locale at all", {}, "", "shift_jis", False, True),
    ("LC_ALL over LANG", {"LANG": "C.UTF-8", "LC_ALL": "ja_JP.UTF-8"}, "", "utf-8", True, False),
    ("LC_MESSAGES names the language", {"LANG": "C", "LC_MESSAGES": "ja_JP"}, "", "shift_jis",
     True, True),
    ("setup file decides", {"LANG": "ja_JP.UTF-8"}, "japanese_mode: off\n", "utf-8", False,
     False),
    ("setup file decides for Japanese", {"LANG": "en_US.UTF-8"}, "japanese_mode: on\n", "utf-8",
     True, False),
    ("a chosen display code has no hint", {"LANG": "C"}, "print_code: S\n", "shift_jis", False,
     False),
]

for note, locale, setup, encoding, japanese, hint in CASES:
    home = demo_home(setup)
    try:
        del home.env["LANG"]
        home.env.update(locale)
        s = harness.Session(SERVERS, env=home.env, encoding=encoding)
        text = s.wait_for("MAIL")
        s.pump(0.3)
        text = s.text()
        f.check((HEADING_JA in text) == japanese and (HEADING_EN in text) != japanese,
                "%s: screens in %s: %r" % (note, "Japanese" if japanese else "English", s.row(2)))
        bottom = s.row(s.screen.lines - 1)
        shown = bottom == HINT_EN or bottom.startswith(HINT_JA)
        f.check(shown == hint, "%s: display-code hint %s: %r" % (note, "shown" if hint else
                                                                  "not shown", bottom))
        if hint and not japanese:
            s.send("\x0c")  # the hint is read: the guide line is back
            f.check(s.row(23).startswith(GUIDE_EN), "%s: guide after a key: %r" % (note, s.row(23)))
        # 'x' still switches for the run.
        s.send("x")
        text = s.text()
        f.check((HEADING_JA in text) != japanese, "%s: x switches the language" % note)
        s.send("Q")
        f.check(s.wait_exit() == 0, "%s: exit 0" % note)
    finally:
        home.cleanup()

f.finish()
