"""The manual page renders with man(1) without warnings and names every option and every
environment variable the program reads; cmake --install puts the programs, the manual page
and the documents under the prefix (and under DESTDIR).

Usage: manual_check.py SOURCE_DIR BUILD_DIR"""
import glob
import os
import re
import subprocess
import sys
import tempfile

source, build = sys.argv[1], sys.argv[2]
page = os.path.join(source, "doc", "qavel.1")
failed = []


def check(condition, note):
    if not condition:
        failed.append(note)
        print("FAIL:", note)


def render(path):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    done = subprocess.run(["man", "--warnings", "-l", path], env=env, capture_output=True,
                          text=True)
    return done.returncode, done.stdout, done.stderr


def section(text, name):
    """The rendered text of one section, up to the next heading at the left margin."""
    m = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(name), text, re.M | re.S)
    return m.group(1) if m else ""


status, text, warnings = render(page)
check(status == 0, "man -l exits 0 (%d)" % status)
check(warnings.strip() == "", "no groff warnings: %r" % warnings)
for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "SETTINGS", "ENVIRONMENT",
             "FILES", "EXIT STATUS"):
    check(section(text, name).strip() != "", "section %s rendered" % name)
longest = max(len(line) for line in text.splitlines())
check(longest <= 80, "fits 80 columns (longest line %d)" % longest)

# The page's date and version are the program's own, as its -v banner gives them.
version_run = subprocess.run([os.path.join(build, "qavel"), "-v"], capture_output=True,
                             text=True, env={"PATH": "/usr/bin:/bin"})
banner = [line for line in (version_run.stdout + version_run.stderr).splitlines()
          if line.startswith("Qavel Version ")]
heading = re.search(r'^\.TH QAVEL 1 "([^"]*)" "Qavel ([^"]*)"', open(page, encoding="utf-8").read(),
                    re.M)
check(heading is not None, "the page has a .TH line with its date and version")
check(len(banner) == 1, "qavel -v gives its banner: %r" % banner)
if heading and banner:
    check(banner[0] == "Qavel Version %s %s" % (heading.group(2), heading.group(1)),
          "the banner %r gives the page's version and date %r" % (banner[0], heading.groups()))

# Every variable the sources read, by any of the ways they read one.
sources = glob.glob(os.path.join(source, "src", "**", "*.cpp"), recursive=True)
code = "".join(open(p, encoding="utf-8").read() for p in sources)
variables = set(re.findall(r'\b(?:getenv|env)\("([A-Z_][A-Z0-9_]*)"\)', code))
variables |= set(re.findall(r'server_name_lookup\([^;]*?"([A-Z0-9_]+SERVER)"', code, re.S))
check(len(variables) > 20, "found the variables the program reads: %r" % sorted(variables))
environment = section(text, "ENVIRONMENT")
for v in sorted(variables):
    check(re.search(r"\b%s\b" % v, environment), "ENVIRONMENT names %s" % v)

# Every option letter of the command line.
command_line = open(os.path.join(source, "src", "app", "command_line.cpp"), encoding="utf-8").read()
letters = set(re.findall(r"case '([A-Za-z])':", command_line))
letters |= set(re.findall(r"\{'([A-Z])', \"[A-Z0-9]+\"", command_line))
letters |= {"n", "h", "v"}
check(len(letters) > 15, "found the option letters: %r" % sorted(letters))
options = section(text, "OPTIONS")
for letter in sorted(letters):
    check(re.search(r"^\s+-%s\b" % letter, options, re.M), "OPTIONS describes -%s" % letter)

# Installation under a prefix, and the same staged under DESTDIR.
expected = ["bin/qavel", "bin/qavel-kconv", "share/man/man1/qavel.1",
            "share/doc/qavel/README.md", "share/doc/qavel/jnames"]
with tempfile.TemporaryDirectory() as tmp:
    prefix = os.path.join(tmp, "prefix")
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                          capture_output=True, text=True)
    check(done.returncode == 0, "cmake --install --prefix: %s" % done.stderr)
    for name in expected:
        check(os.path.isfile(os.path.join(prefix, name)), "installed %s" % name)
    check(os.access(os.path.join(prefix, "bin", "qavel"), os.X_OK), "qavel is executable")
    run = subprocess.run([os.path.join(prefix, "bin", "qavel"), "-h"], capture_output=True,
                         text=True, env={"PATH": "/usr/bin:/bin"})
    check(run.returncode == 0 and "Usage :" in run.stderr, "installed qavel runs: %r" % run.stderr)
    status, installed_text, warnings = render(os.path.join(prefix, "share/man/man1/qavel.1"))
    check(status == 0 and installed_text == text, "the installed manual page renders the same")

    staged = os.path.join(tmp, "stage")
    done = subprocess.run(["cmake", "--install", build, "--prefix", "/opt/qavel"],
                          capture_output=True, text=True, env=dict(os.environ, DESTDIR=staged))
    check(done.returncode == 0, "cmake --install with DESTDIR: %s" % done.stderr)
    for name in expected:
        check(os.path.isfile(os.path.join(staged, "opt/qavel", name)), "staged %s" % name)

print("%d failed" % len(failed))
sys.exit(1 if failed else 0)
