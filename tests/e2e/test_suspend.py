"""^Z in a list runs the user's shell and the program carries on afterwards."""
import os
import time

import harness
from test_screen import SERVERS, demo_home, settle

f = harness.Failures()
home = demo_home("japanese_mode: off\nprint_code: EUC\n")
try:
    marker = os.path.join(home.path, "shell-ran")
    shell = home.write("fake-shell", "#!/bin/sh\necho ran > '%s'\nexit 0\n" % marker, 0o755)
    env = dict(home.env, SHELL=shell)
    s = harness.Session(SERVERS, env=env)
    settle(s)
    s.send("\x1a")
    end = time.time() + 5
    while not os.path.exists(marker) and time.time() < end:
        s.pump(0.2)
    f.check(os.path.exists(marker), "^Z ran the shell named by SHELL")
    s.pump(1.5)  # the program waits a second after the shell
    f.check(s.child.isalive(), "the program is still running after the shell")
    s.send("Q")
    status = s.wait_exit()
    f.check(status == 0, "Q after the shell ends normally (got %r)" % status)
finally:
    home.cleanup()
f.finish()
