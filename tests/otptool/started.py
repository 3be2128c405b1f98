"""The processes a test starts (watches, servers), killed at its end if
they still run: a failed assertion leaves none behind; and the service
manager they tell when they are ready."""
import os
import shutil
import socket
import tempfile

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


class ServiceManager:
    """What a process started under systemd would tell it, on a socket of
    the test's own ($NOTIFY_SOCKET, open to any user the process runs as)."""

    def __init__(self):
        self.where = tempfile.mkdtemp(prefix="otptool-notify.")
        os.chmod(self.where, 0o777)
        self.path = os.path.join(self.where, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o777)

    def env(self):
        return dict(os.environ, NOTIFY_SOCKET=self.path)

    def told(self, seconds=60):
        """The next message, or None when none comes within `seconds`."""
        self.sock.settimeout(seconds)
        try:
            return self.sock.recv(4096)
        except socket.timeout:
            return None

    def close(self):
        self.sock.close()
        shutil.rmtree(self.where, ignore_errors=True)
