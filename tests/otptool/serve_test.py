#!/usr/bin/env python3
"""otptool serve over a line's SQLite database that it may only read (as the
unprivileged user nobody where the test runs as root): each JSON view is
what the command's --json says, a run's page is report --db --run's to the
byte; then what a hostile or broken client does (paths out of the routes,
huge, repeated and malformed parameters, SQL in them, a method other than
GET, a thousand requests at once, clients that send slowly or never read)
leaves it answering the others, and the database as it was.

usage: serve_test.py OTPTOOL   (unittest's options may follow)
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import database_test  # noqa: E402
from started import ServiceManager  # noqa: E402

TOOL = None


def get(port, path, timeout=20):
    """The status and body of GET path."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path),
                                    timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def serve(tool, url, **run_as):
    """otptool serve on a free port of loopback: the process and its port,
    from the line it starts with; it tells the service manager (here a
    socket of the test's) that it is ready."""
    manager = ServiceManager()
    server = subprocess.Popen([tool, "serve", url, "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=manager.env(),
                              **run_as)
    try:
        first = server.stdout.readline().decode()
        if not first.startswith("serve: http://127.0.0.1:"):
            server.kill()
            raise AssertionError((first, server.communicate(timeout=30)[1]))
        said = manager.told()
        if said != b"READY=1":
            server.kill()
            raise AssertionError(("told the service manager", said))
    finally:
        manager.close()
    return server, int(first.split(":")[3].split("/")[0])


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="otptool-serve.")
        os.chmod(cls.tmp, 0o755)
        database_test.TOOL = TOOL
        line = os.path.join(cls.tmp, "line")
        os.makedirs(line)
        backend = database_test.Sqlite(line)
        cls.db = database_test.make_history(backend, drift=True)
        for d, _, files in os.walk(cls.tmp):
            os.chmod(d, 0o755)
            for f in files:
                os.chmod(os.path.join(d, f), 0o644)
        cls.before = (database_test.read_bytes(cls.db), sorted(os.listdir(line)))
        as_reader = {"user": "nobody"} if os.geteuid() == 0 else {}
        tool = TOOL
        if as_reader:
            # The build's tree may be closed to nobody: the tool and its
            # libraries copied where it may run them.
            where = os.path.join(cls.tmp, "tool")
            os.makedirs(os.path.join(where, "bin"))
            shutil.copy2(TOOL, os.path.join(where, "bin", "otptool"))
            shutil.copytree(os.path.join(os.path.dirname(os.path.dirname(TOOL)), "lib"),
                            os.path.join(where, "lib"))
            for d, _, _ in os.walk(where):
                os.chmod(d, 0o755)
            tool = os.path.join(where, "bin", "otptool")
        cls.server, cls.port = serve(tool, cls.db, **as_reader)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=30)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def command(self, *args):
        run = subprocess.run([TOOL] + list(args), capture_output=True)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return run.stdout

    def test_each_view_is_the_command_s_own(self):
        status, body = get(self.port, "/api/trend")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), json.loads(self.command("trend", self.db, "--json")))
        status, body = get(self.port, "/api/trend?station=B&since=2026-11-01")
        self.assertEqual(json.loads(body), json.loads(
            self.command("trend", self.db, "--json", "--station", "B", "--since", "2026-11-01")))
        runs = json.loads(self.command("history", self.db, "--json"))["runs"]
        status, body = get(self.port, "/api/runs")
        page = json.loads(body)
        self.assertEqual((page["runs"], page["more"]), (runs, False))
        status, body = get(self.port, "/api/runs/17")
        self.assertEqual(json.loads(body), [r for r in runs if r["run_id"] == 17][0])
        # A module's judgements come 200 a page: m001.bin has 180.
        mine = json.loads(self.command("history", self.db, "--file", "m001.bin", "--json"))
        status, body = get(self.port, "/api/modules?file=m001.bin&offset=100")
        page = json.loads(body)
        self.assertEqual((page["judgements"], page["more"]), (mine["judgements"][100:], False))
        # A run's page is the report's, to the byte.
        status, body = get(self.port, "/runs/122")
        self.assertEqual(status, 200)
        self.assertEqual(body, self.command("report", "--db", self.db, "--run", "122", "-o", "-"))
        status, body = get(self.port, "/api/line")
        line = json.loads(body)
        self.assertEqual([(s["station"], s["state"], s["run_id"], s["entries"], s["ok"])
                          for s in line["stations"]],
                         [("A", "ended", 178, 205, 200), ("B", "ended", 179, 205, 200),
                          ("C", "ended", 180, 205, 200)])
        for path in ("/", "/trend", "/runs", "/modules?digest=" + "0" * 64):
            status, body = get(self.port, path)
            self.assertEqual(status, 200, path)
            self.assertTrue(body.startswith(b"<!DOCTYPE html>"), path)

    def test_what_is_not_a_page_or_a_parameter_is_refused_in_one_line(self):
        huge = "A" * 100_000
        for path, status, says in [
                ("/../../etc/passwd", 404, b"no such page"),
                ("/%2e%2e/%2e%2e/etc/passwd", 404, b"no such page"),
                ("/runs/..%2f..%2fetc%2fpasswd", 400, b"/runs/ID"),
                ("/api/runs/1;DROP", 400, b"/runs/ID"),
                ("/runs/99999", 404, b"no run 99999"),
                ("/runs?station=" + "B" * 300, 400, b"longer than 256 bytes"),
                ("/api/runs?station=A&station=B", 400, b"given twice"),
                ("/api/runs?colour=red", 400, b"unknown parameter colour"),
                ("/api/runs?since=2026-02-30", 400, b"not a day"),
                ("/api/runs?offset=-1", 400, b"not a number"),
                ("/api/runs?offset=99999999999", 400, b"not a number"),
                ("/api/trend?by=week", 400, b"day, lot or station"),
                ("/api/modules", 400, b"file=NAME or digest"),
                ("/api/modules?digest=xyz", 400, b"not a SHA-256"),
                ("/api/runs?station=", 400, b"is empty")]:
            got, body = get(self.port, path)
            self.assertEqual(got, status, (path, body))
            self.assertIn(says, body, path)
            self.assertEqual(body.count(b"\n"), 1, (path, body))
        # Values reach the database as parameters, never as its SQL.
        status, body = get(self.port, "/api/runs?station=x%27%20OR%201%3D1%20--")
        self.assertEqual((status, json.loads(body)["runs"]), (200, []))
        # A request too large for the server's bound is refused whole (an
        # error status, or the connection closed unanswered).
        try:
            status, _ = get(self.port, "/api/runs?station=" + huge)
            self.assertIn(status, (400, 413, 414, 431))
        except (ConnectionError, http.client.HTTPException):
            pass
        request = urllib.request.Request("http://127.0.0.1:%d/api/runs" % self.port,
                                         data=b"x=1", method="POST")
        try:
            urllib.request.urlopen(request, timeout=20)
            self.fail("a POST was answered")
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 405)
        self.assertEqual(get(self.port, "/api/line")[0], 200)

    def test_a_crowd_and_clients_that_stall_leave_it_answering_the_others(self):
        # Twenty clients send half a request and wait; twenty ask for a
        # large page and never read it.
        stalled = []
        for i in range(20):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
            s.sendall(b"GET /api/line HTTP/1.1\r\nHost: x\r\n")
            stalled.append(s)
        for i in range(20):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /runs/122 HTTP/1.1\r\nHost: x\r\n\r\n")
            stalled.append(s)
        status, _ = get(self.port, "/api/line", timeout=20)
        self.assertEqual(status, 200)
        # A thousand at once: each is answered or refused at once, none
        # hangs, and the server answers after.
        results = []

        def ask():
            try:
                results.append(get(self.port, "/api/line", timeout=60)[0])
            except (OSError, urllib.error.URLError):
                results.append("refused")
        crowd = [threading.Thread(target=ask) for _ in range(1000)]
        for t in crowd:
            t.start()
        for t in crowd:
            t.join(timeout=120)
        self.assertEqual(len(results), 1000)
        self.assertGreater(results.count(200), 0, results[:20])
        self.assertTrue(all(r in (200, 503, "refused") for r in results), set(map(str, results)))
        for s in stalled:
            s.close()
        self.assertEqual(get(self.port, "/api/line")[0], 200)
        self.assertIsNone(self.server.poll())

    def test_the_database_is_only_read(self):
        get(self.port, "/")
        get(self.port, "/api/trend")
        self.assertEqual((database_test.read_bytes(self.db),
                          sorted(os.listdir(os.path.dirname(self.db)))), self.before)


class ServedFromPostgres(unittest.TestCase):
    """The same views from a PostgreSQL server's database."""

    @classmethod
    def setUpClass(cls):
        database_test.TOOL = TOOL
        cls.tmp = tempfile.mkdtemp(prefix="otptool-serve-pg.")
        # Stopped however the set-up ends.
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.backend = database_test.Postgres(cls.tmp)
        cls.addClassCleanup(cls.backend.stop)
        cls.url = database_test.make_history(cls.backend, drift=True)
        cls.server, cls.port = serve(TOOL, cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=30)

    def test_each_view_is_the_command_s_own(self):
        def command(*args):
            return subprocess.run([TOOL] + list(args), capture_output=True).stdout
        self.assertEqual(json.loads(get(self.port, "/api/trend?station=B")[1]),
                         json.loads(command("trend", self.url, "--json", "--station", "B")))
        self.assertEqual(json.loads(get(self.port, "/api/runs")[1])["runs"],
                         json.loads(command("history", self.url, "--json"))["runs"])
        status, body = get(self.port, "/runs/122")
        self.assertEqual((status, body),
                         (200, command("report", "--db", self.url, "--run", "122", "-o", "-")))
        self.assertEqual(get(self.port, "/api/runs?station=x%27%3B%20DROP%20TABLE%20runs%3B--"),
                         (200, json.dumps({"database": self.url, "offset": 0, "runs": [],
                                           "more": False}, separators=(",", ":")).encode()
                          + b"\n"))
        self.assertEqual(len(json.loads(get(self.port, "/api/runs")[1])["runs"]), 180)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
