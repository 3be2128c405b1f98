"""The processes a test starts (watches, servers), killed at its end if
they still run: a failed assertion leaves none behind."""

STARTED = []


def started(p):
    """Keeps `p` to be stopped at the test's end; returns it."""
    STARTED.append(p)
    return p


def kill_started():
    while STARTED:
        p = STARTED.pop()
        if p.poll() is None:
            p.kill()
        p.wait()
        for f in (p.stdin, p.stdout, p.stderr):
            if f:
                f.close()
