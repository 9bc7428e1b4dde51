"""Start-up end to end: the program runs in a pty and ends cleanly."""
import harness

f = harness.Failures()
home = harness.Home()
try:
    status, out = harness.run(["-h"], env=home.env)
    f.check(status == 0, "-h exits 0 (got %r)" % status)
finally:
    home.cleanup()
f.finish()
