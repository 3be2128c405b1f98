#!/usr/bin/env python3
"""otptool --db and otptool history against real databases: SQLite files,
and a PostgreSQL server the test starts for itself (Debian's postgresql:
initdb into a temporary directory, as an unprivileged user when run as root,
listening on a Unix socket there only, stopped at the end).

Read back with Python's sqlite3 and psycopg2, not with the tool's code; the
values expected are those of the JSON document of the same run.

usage: database_test.py OTPTOOL   (unittest's options may follow)
"""
import hashlib
import json
import math
import re
import os
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pg_server  # noqa: E402
from csv_matches_json import COLUMNS, SECTIONS, expected  # noqa: E402
from started import kill_started, started  # noqa: E402

TOOL = None
ODD_NAMES = [b"it's; DROP TABLE runs; --.bin", b"\xff\xfe name.bin", b'say "ok".bin',
             b"tab\there, back\\slash\r\nline.bin"]


def otptool(*args, **kw):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, **kw)


def make_lot(where, name="lot"):
    """A lot of hand-made variations of the built-in sample: good, a
    corrupt byte in the last section, cut short, erased, empty, and names a
    query built from text would break on."""
    lot = os.path.join(where, name)
    os.makedirs(lot)
    sample = os.path.join(where, "sample.bin")
    subprocess.run([TOOL, "sample", "-o", sample], check=True)
    good = read_bytes(sample)
    images = {
        b"000.bin": good,
        b"001.bin": good[:2000] + bytes([good[2000] ^ 1]) + good[2001:],
        b"002.bin": good[:1000],
        b"003.bin": b"\xff" * len(good),
        b"004.bin": b"",
    }
    for n in ODD_NAMES:
        images[n] = good
    for n, data in images.items():
        with open(os.path.join(os.fsencode(lot), n), "wb") as f:
            f.write(data)
    return lot


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def copies(lot, pattern, n):
    """n copies of the sample (links would be one file, judged once)."""
    sample = os.path.join(lot, "..", "sample.bin")
    subprocess.run([TOOL, "sample", "-o", sample], check=True)
    data = read_bytes(sample)
    for i in range(n):
        with open(os.path.join(lot, pattern % i), "wb") as f:
            f.write(data)


def write_fifo(path, data, seconds=20):
    """Writes into a FIFO once the tool reads it (never blocks if it does not)."""
    deadline = time.time() + seconds
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.time() > deadline:
                raise AssertionError("nobody read " + path)
            time.sleep(0.02)
    os.set_blocking(fd, True)
    os.write(fd, data)
    os.close(fd)


def single(v):
    """A value at single precision, as the white balance's ratios are."""
    return struct.unpack("f", struct.pack("f", v))[0]


def make_history(backend, drift):
    """60 days of stations A, B and C, a run a day each, each run 205
    modules: the same AF distances every day (500 + k for k in -20..20,
    five times: mean 500, sd sqrt(5 * 5740 / 204) = 11.861), each day's
    moved by +0.25 or -0.25 in turn (a line that wanders and does not
    drift), 5 of the 205 failing. With `drift`, station B's distances
    are 5 higher from day 40 (2026-11-10) on."""
    url = backend.new()
    assert otptool("check", "--db", url).returncode == 0  # the schema
    backend.write(url, "DELETE FROM entries", [()])
    backend.write(url, "DELETE FROM runs", [()])
    runs, entries = [], []
    for day in range(60):
        date = "2026-%02d-%02d" % (10 + (day + 1) // 32, (day % 31) + 1) if day < 31 \
            else "2026-11-%02d" % (day - 30)
        for k, station in enumerate("ABC"):
            run = 1 + 3 * day + k
            runs.append((run, date + "T08:00:00Z", date + "T08:05:00Z", station))
            shift = (0.25 if day % 2 == 0 else -0.25) + (5 if drift and station == "B"
                                                         and day >= 40 else 0)
            for j in range(205):
                ok = j >= 5
                entries.append((run, j, "m%03d.bin" % j, "m%03d.bin" % j,
                                "ok" if ok else "fail", 0 if ok else 32, "valid", date,
                                500 + (j % 41 - 20) + shift))
    backend.write(
        url, "INSERT INTO runs (id, started_at, ended_at, finished, exit_status, command, "
             "tool_version, plugin_path, plugin_sha256, plugin_machine, limits, options, "
             "station, lot, host) VALUES (%s, %s, %s, 1, 0, 'check', 'otptool', 'p', 's', "
             "'x86-64', '{\"af\": {\"distance\": [150, 900]}}', '{}', %s, 'lot', 'h')",
        runs)
    backend.write(
        url, "INSERT INTO entries (run_id, seq, file, name, status, error_mask, "
             "module_info_state, date, af_distance) "
             "VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)", entries)
    return url


class Sqlite:
    kind = "sqlite"

    def __init__(self, tmp):
        self.tmp = tmp
        self.n = 0

    def new(self):
        self.n += 1
        return os.path.join(self.tmp, "line%d.db" % self.n)

    def write(self, url, sql, rows):
        db = sqlite3.connect(url)
        db.executemany(sql.replace("%s", "?"), rows)
        db.commit()
        db.close()

    def rows(self, url, sql, params=()):
        path = url[len("sqlite:"):] if url.startswith("sqlite:") else url
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        db.row_factory = sqlite3.Row
        try:
            return [dict(r) for r in db.execute(sql.replace("%s", "?"), params)]
        finally:
            db.close()


class Postgres(pg_server.Server):
    kind = "postgresql"

    def __init__(self, tmp):
        super().__init__()
        self.n = 0

    def new(self):
        self.n += 1
        return self.create_database("line%d" % self.n)

    def write(self, url, sql, rows):
        db = self.connect(url.split("///")[1].split("?")[0])
        db.cursor().executemany(sql, rows)
        db.commit()
        db.close()

    def rows(self, url, sql, params=()):
        db = self.connect(url.split("///")[1].split("?")[0])
        try:
            cur = db.cursor()
            cur.execute(sql, params)
            names = [d[0] for d in cur.description]
            out = []
            for r in cur.fetchall():
                out.append({k: bytes(v) if isinstance(v, memoryview) else v
                            for k, v in zip(names, r)})
            return out
        finally:
            db.close()


class Watching:
    """A running otptool watch, its lines read as they come."""

    def __init__(self, *args):
        import threading
        self.p = subprocess.Popen([TOOL, "watch"] + [str(a) for a in args],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started(self.p)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self._read, args=(f, into), daemon=True)
                        for f, into in ((self.p.stdout, self.out), (self.p.stderr, self.err))]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(f, into):
        for line in f:
            into.append(line.decode("utf-8", "replace").rstrip("\n"))

    def lines(self):
        return list(self.out)

    def stderr(self):
        return "\n".join(self.err)

    def _end(self):
        code = self.p.wait(timeout=60)
        for r in self.readers:
            r.join(timeout=10)
        return code

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        return self._end()

    def kill(self):
        self.p.send_signal(signal.SIGKILL)
        return self._end()


class Recording:
    """What both databases must do alike."""
    backend = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="otptool-db.")

    def tearDown(self):
        kill_started()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def q(self, url, sql, params=()):
        return self.backend.rows(url, sql, params)

    def test_a_run_reads_back_as_its_json_value_by_value(self):
        lot = make_lot(self.tmp)
        # Its module information corrupt, the rest valid: a row with no
        # module id and no date keeps every other column in its place.
        good = read_bytes(os.path.join(lot, "000.bin"))
        with open(os.path.join(lot, "005.bin"), "wb") as f:
            f.write(good[:2] + bytes([good[2] ^ 1]) + good[3:])
        limits = os.path.join(self.tmp, "limits.json")
        with open(limits, "w") as f:
            f.write('{"af": {"distance": [150, 900]}}')
        url = self.backend.new()
        run = otptool("check", lot, "--db", url, "--json", "--station", "B-2", "--limits", limits,
                      cwd=self.tmp)
        self.assertEqual(run.returncode, 1, run.stderr)
        doc = json.loads(run.stdout)
        runs = self.q(url, "SELECT * FROM runs")
        self.assertEqual(len(runs), 1)
        r = runs[0]
        self.assertEqual((r["finished"], r["exit_status"], r["station"], r["lot"], r["command"]),
                         (1, 1, "B-2", "lot", "check"))
        self.assertIsNotNone(r["ended_at"])
        self.assertEqual(r["limits"], read_text(limits))
        self.assertEqual(r["limits_sha256"], hashlib.sha256(read_bytes(limits)).hexdigest())
        self.assertEqual(r["plugin_sha256"],
                         hashlib.sha256(read_bytes(doc["plugin"])).hexdigest())
        self.assertEqual(json.loads(r["options"])["station"], "B-2")

        rows = self.q(url, "SELECT * FROM entries ORDER BY seq")
        images = doc["images"]
        self.assertEqual([row["seq"] for row in rows], list(range(len(images))))
        on_disk = {os.path.join(os.fsencode(lot), n) for n in os.listdir(os.fsencode(lot))}
        for row, e in zip(rows, images):
            want = expected(e)
            for column in COLUMNS:
                if column == "file_bytes":
                    continue
                got, value = row[column], want[column]
                if value is None or isinstance(value, str):
                    self.assertEqual(got, value, (e["file"], column))
                elif column.startswith("awb_") and "deviation" not in column:
                    self.assertEqual(single(got), single(value), (e["file"], column))
                else:
                    self.assertEqual(float(got), float(value), (e["file"], column))
            path = os.path.join(os.fsencode(self.tmp), row["file_bytes"]) \
                if row["file_bytes"] is not None else os.path.join(self.tmp, row["file"]).encode()
            self.assertIn(path, on_disk)
            data = read_bytes(path)
            self.assertEqual(row["image_sha256"],
                             hashlib.sha256(data).hexdigest() if e["status"] != "unreadable"
                             else None)
            self.assertEqual(row["name"], e["file"].rsplit("/", 1)[-1])
            for s in SECTIONS:
                self.assertEqual(row[s + "_reason_kind"],
                                 e["reason_data"].get(s, {}).get("kind"), (e["file"], s))
        # Every odd name went in as data, and the tables are all there.
        names = {os.path.basename(row["file_bytes"] or row["file"].encode()) for row in rows}
        self.assertTrue(names.issuperset(ODD_NAMES), names)
        self.assertEqual(len(self.q(url, "SELECT * FROM runs")), 1)
        t = doc["total"]
        y = self.q(url, "SELECT * FROM run_yield")[0]
        self.assertEqual((y["entries"], y["ok"], y["fail"], y["rejected"], y["unreadable"],
                          y["warned"]),
                         (t["entries"], t["ok"], t["fail"], t["rejected"], t["unreadable"],
                          t["warned"]))
        # The view's yield exact, the JSON's to one decimal.
        self.assertEqual(round(100 * y["yield"], 1), t["yield_pct"])
        self.assertAlmostEqual(y["yield"], t["ok"] / t["entries"], places=12)

    def test_the_page_of_a_recorded_run_is_its_own_page_without_the_files(self):
        lot = make_lot(self.tmp)
        limits = os.path.join(self.tmp, "limits.json")
        with open(limits, "w") as f:
            f.write('{"af": {"distance": [150, 900]}, "lsc": {"falloff_pct": [50, 85]}}')
        url = self.backend.new()
        own, again = os.path.join(self.tmp, "own.html"), os.path.join(self.tmp, "again.html")
        run = otptool("report", lot, "--db", url, "--limits", limits, "-o", own)
        self.assertEqual(run.returncode, 1, run.stderr)
        shutil.rmtree(lot)  # the page comes from the database alone
        run = otptool("report", "--db", url, "--run", "1", "-o", again)
        self.assertEqual(run.returncode, 1, run.stderr)
        # 000 and the four odd names ok; a corrupt byte, a short read and an
        # erased chip fail; the empty file gets no verdict.
        self.assertIn(b"(run 1, 9 entries, 5 ok, 3 fail, 1 rejected, 0 unreadable", run.stdout)

        def lines(path):
            # The heatmaps need the images; the title, heading and line
            # saying what the page is of name the database and the run.
            text = re.sub(r'<script type="text/plain" id="hm-\d+">.*?</script>', "",
                          read_text(path), flags=re.S)
            text = re.sub(r"<title>.*?</title>|<h1>.*?</h1>", "", text)
            return [x for x in text.splitlines() if not x.startswith('<p class="meta">')]
        self.assertEqual(lines(own), lines(again))
        title = re.search(r"<title>(.*?)</title>", read_text(again)).group(1)
        self.assertTrue(re.fullmatch(r"OTP lot report: run 1 of lot lot, started "
                                     r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ, in .+: 9 entries, "
                                     r"55.6 % ok", title), title)
        self.assertIn("recorded with run 1", read_text(again))
        self.assertEqual(otptool("report", "--db", url, "--run", "7", "-o", again).returncode, 2)

    def test_an_older_schema_is_read_as_it_is_and_brought_forward_when_written(self):
        # Version 1 was version 2 without the indexes on the entries' names
        # and the runs' stations.
        lot = make_lot(self.tmp)
        url = self.backend.new()
        self.assertEqual(otptool("check", os.path.join(lot, "000.bin"), "--db", url).returncode, 0)
        for sql in ("DROP INDEX entries_by_name", "DROP INDEX runs_by_station",
                    "UPDATE otptool_schema SET version = 1"):
            self.backend.write(url, sql, [()])
        if self.backend.kind == "sqlite":
            before = read_bytes(url)
        history = otptool("history", url)
        self.assertEqual((history.returncode, history.stderr), (0, b""))
        if self.backend.kind == "sqlite":
            self.assertEqual(read_bytes(url), before)  # a reader changes nothing

        run = otptool("check", os.path.join(lot, "000.bin"), "--db", url)
        self.assertEqual(run.returncode, 0, run.stderr)
        said = run.stderr.decode()
        self.assertIn("its schema changed from version 1 to 4", said)
        self.assertEqual(self.q(url, "SELECT MAX(version) AS v FROM otptool_schema"), [{"v": 4}])
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM finished_runs"), [{"n": 2}])
        if self.backend.kind == "sqlite":
            kept = url + ".schema-1.bak"
            self.assertIn("the database as it was is kept in " + kept, said)
            self.assertEqual(self.q(kept, "SELECT version FROM otptool_schema"), [{"version": 1}])
            self.assertEqual(self.q(kept, "SELECT COUNT(*) AS n FROM runs"), [{"n": 1}])
            names = {r["name"] for r in self.q(url, "SELECT name FROM sqlite_master "
                                                    "WHERE type = 'index'")}
        else:
            self.assertIn("in one transaction", said)
            names = {r["indexname"] for r in self.q(url, "SELECT indexname FROM pg_indexes")}
        self.assertTrue({"entries_by_name", "runs_by_station"} <= names, names)
        # Once is enough: the next run says nothing of it.
        again = otptool("check", os.path.join(lot, "000.bin"), "--db", url)
        self.assertEqual((again.returncode, again.stderr), (0, b""))

    def test_a_run_killed_in_the_middle_stays_unfinished_and_counts_in_every_view(self):
        # 2,600 entries, then a FIFO nobody writes (given by name: a lot's
        # directory gives regular files only): the lot waits there, and the
        # FIFO is handed to a worker only once fewer than its read-ahead
        # (256 entries) are left to deliver; what was recorded is committed
        # half a second after its batch began, while the lot waits through
        # the FIFO's 10 s.
        lot = os.path.join(self.tmp, "lot")
        os.makedirs(lot)
        copies(lot, "a%04d.bin", 2600)
        fifo = os.path.join(self.tmp, "b.fifo")
        os.mkfifo(fifo)
        url = self.backend.new()
        p = subprocess.Popen([TOOL, "check", lot, fifo, "--db", url], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 60
            while time.time() < deadline:
                try:
                    if self.q(url, "SELECT COUNT(*) AS n FROM entries")[0]["n"] >= 2000:
                        break
                except Exception:
                    pass  # the schema is not made yet
                time.sleep(0.05)
            else:
                self.fail("the first batch was never committed")
        finally:
            p.send_signal(signal.SIGKILL)
            p.wait()
        r = self.q(url, "SELECT finished, ended_at FROM runs")
        self.assertEqual(r, [{"finished": 0, "ended_at": None}])
        # Every judgement it recorded is a fact: counted in every view but
        # the finished runs', and told as unfinished with a partial yield.
        recorded = self.q(url, "SELECT COUNT(*) AS n FROM entries")[0]["n"]
        self.assertGreaterEqual(recorded, 2000)
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM finished_runs")[0]["n"], 0)
        for view, counted in (("judgements", "COUNT(*)"), ("run_yield", "SUM(entries)"),
                              ("day_yield", "SUM(entries)"), ("station_yield", "SUM(entries)"),
                              ("latest_verdicts", "COUNT(*)")):
            n = self.q(url, "SELECT %s AS n FROM %s" % (counted, view))[0]["n"]
            self.assertEqual(n, 1 if view == "latest_verdicts" else recorded, view)
        self.assertEqual(self.q(url, "SELECT finished FROM run_yield"), [{"finished": 0}])
        # (On a slow machine the FIFO's wait may end before the kill: then
        # it is recorded too, unreadable.)
        ok = self.q(url, "SELECT COUNT(*) AS n FROM entries WHERE status = 'ok'")[0]["n"]
        h = otptool("history", url)
        self.assertEqual(h.returncode, 0, h.stderr)
        self.assertIn(b": unfinished (interrupted, or still running), %d entries, %d ok," %
                      (recorded, ok), h.stdout)
        self.assertRegex(h.stdout, rb"recorded; yield [0-9.]+ % \(partial\)")
        page = os.path.join(self.tmp, "run.html")
        shown = otptool("report", "--db", url, "--run", "1", "-o", page)
        self.assertIn(shown.returncode, (0, 1), shown.stderr)
        self.assertIn(b"(run 1, %d entries, %d ok," % (recorded, ok), shown.stdout)

    def test_a_name_that_is_not_utf8_is_found_by_its_bytes(self):
        lot = make_lot(self.tmp)
        url = self.backend.new()
        self.assertEqual(otptool("check", lot, "--db", url).returncode, 1)
        name = b"\xff\xfe name.bin"
        for given in (name, os.path.join(os.fsencode(lot), name)):
            found = subprocess.run([os.fsencode(TOOL), b"history", os.fsencode(url), b"--file",
                                    given], capture_output=True)
            self.assertEqual(found.returncode, 0, found.stderr)
            lines = found.stdout.splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(b"\\377\\376 name.bin", lines[0])

    def test_a_station_killed_mid_burst_and_restarted_counts_each_dump_once(self):
        make_lot(self.tmp)
        sample = read_bytes(os.path.join(self.tmp, "sample.bin"))
        url = self.backend.new()
        folder = os.path.join(self.tmp, "dumps")
        os.makedirs(folder)
        w = Watching(folder, "--db", url, "--station", "K", "-j", "2")
        time.sleep(0.5)
        for i in range(200):
            with open(os.path.join(folder, "m%03d.bin" % i), "wb") as f:
                f.write(sample[:200] + (b"%03d" % i) + sample[203:])
        deadline = time.time() + 60
        while len(w.lines()) < 40:
            self.assertLess(time.time(), deadline, w.stderr())
            time.sleep(0.01)
        w.kill()  # mid-burst
        w = Watching(folder, "--db", url, "--station", "K", "-j", "2")
        deadline = time.time() + 60
        # Started (its run opened, resuming the killed one) and caught up.
        while ("resumes run 1" not in w.stderr() or
               self.q(url, "SELECT COUNT(*) AS n FROM entries")[0]["n"] < 200):
            self.assertLess(time.time(), deadline, w.stderr())
            time.sleep(0.05)
        self.assertEqual(w.stop(), 0, w.stderr())
        for view, counted in (("judgements", "COUNT(*)"), ("run_yield", "SUM(entries)"),
                              ("day_yield", "SUM(entries)"), ("station_yield", "SUM(entries)"),
                              ("latest_verdicts", "COUNT(*)")):
            self.assertEqual(self.q(url, "SELECT %s AS n FROM %s" % (counted, view))[0]["n"], 200,
                             view)
        self.assertEqual(self.q(url, "SELECT COUNT(DISTINCT file) AS n FROM entries"), [{"n": 200}])

    def test_a_check_killed_mid_lot_is_taken_over_by_hand(self):
        lot = os.path.join(self.tmp, "lot")
        os.makedirs(lot)
        copies(lot, "a%04d.bin", 30)
        url = self.backend.new()
        self.assertEqual(otptool("check", lot, "--db", url).returncode, 0)
        # As a kill after its first 12 entries leaves it.
        self.backend.write(url, "DELETE FROM entries WHERE seq >= %s", [(12,)])
        self.backend.write(url, "UPDATE runs SET finished = 0, ended_at = NULL, exit_status = "
                                "NULL WHERE id = %s", [(1,)])
        for run, says in ((99, b"--resume 99: there is no run 99"),):
            r = otptool("check", lot, "--db", url, "--resume", str(run))
            self.assertEqual(r.returncode, 2)
            self.assertIn(says, r.stderr)
        r = otptool("check", lot, "--db", url, "--resume", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count(b": ok,"), 18)
        self.assertEqual(r.stderr.count(b"skipped: recorded by run 1"), 12)
        self.assertEqual(self.q(url, "SELECT COUNT(DISTINCT file) AS n FROM judgements"),
                         [{"n": 30}])
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM judgements"), [{"n": 30}])
        h = otptool("history", url).stdout
        self.assertIn(b"resumes run 1: 18 entries", h)
        self.assertIn(b"interrupted (resumed by run 2), 12 entries", h)
        again = otptool("check", lot, "--db", url, "--resume", "1")
        self.assertEqual(again.returncode, 2)
        self.assertIn(b"--resume 1: run 1 is taken over by run 2 already", again.stderr)
        self.assertEqual(otptool("check", lot, "--resume", "1").returncode, 2)  # no --db

    def test_a_name_in_the_database_never_forges_a_line(self):
        lot = make_lot(self.tmp)
        url = self.backend.new()
        forged = "A\nrun 99, 2026-01-01T00:00:00Z, check: 1 entries, 1 ok\x1b[2J"
        run = otptool("check", os.path.join(lot, "000.bin"), "--db", url, "--station", forged,
                      "--lot", "L\nalarm: forged")
        self.assertEqual(run.returncode, 0, run.stderr)
        for args in (("history", url), ("history", url, "--file", "000.bin"),
                     ("trend", url)):
            out = otptool(*args)
            self.assertEqual(out.returncode, 0, out.stderr)
            lines = out.stdout.decode().splitlines()
            self.assertFalse([x for x in lines if x.startswith(("run 99", "alarm: forged"))],
                             lines)
            self.assertNotIn(b"\x1b", out.stdout)
            self.assertIn(b"A\\nrun 99", out.stdout)

    def test_a_retest_is_a_new_row_of_a_new_run_and_a_module_has_a_history(self):
        lot = make_lot(self.tmp)
        url = self.backend.new()
        good = os.path.join(lot, "000.bin")
        for station in ("A", "B"):
            run = otptool("check", good, "--db", url, "--station", station)
            self.assertEqual(run.returncode, 0, run.stderr)
        digest = hashlib.sha256(read_bytes(good)).hexdigest()
        rows = self.q(url, "SELECT run_id, status FROM entries ORDER BY run_id")
        self.assertEqual(rows, [{"run_id": 1, "status": "ok"}, {"run_id": 2, "status": "ok"}])
        latest = self.q(url, "SELECT run_id, station FROM latest_verdicts WHERE image_sha256 = %s",
                        (digest,))
        self.assertEqual(latest, [{"run_id": 2, "station": "B"}])
        self.assertEqual(len(self.q(url, "SELECT * FROM station_yield")), 2)

        for how in (["--file", "000.bin"], ["--file", good], ["--digest", digest.upper()]):
            h = otptool("history", url, *how, "--json")
            self.assertEqual(h.returncode, 0, h.stderr)
            j = json.loads(h.stdout)["judgements"]
            self.assertEqual([(x["run_id"], x["station"], x["status"]) for x in j],
                             [(2, "B", "ok"), (1, "A", "ok")], how)
        h = otptool("history", url, "--file", "000.bin", "--station", "A")
        self.assertEqual(h.stdout.count(b"\n"), 1, h.stdout)
        self.assertIn(b"station A", h.stdout)
        self.assertEqual(otptool("history", url, "--file", "nothing.bin").returncode, 1)
        runs = otptool("history", url, "--csv")
        lines = runs.stdout.decode().split("\r\n")
        self.assertTrue(lines[0].startswith("run_id,started_at,"))
        self.assertTrue(lines[1].startswith("2,") and lines[2].startswith("1,"), lines)
        self.assertEqual(otptool("history", url, "--until", "2000-01-01").stdout, b"")

    def history_of(self, drift):
        return make_history(self.backend, drift)

    def test_a_drift_is_found_on_its_day_and_a_line_without_one_raises_no_alarm(self):
        calm = self.history_of(drift=False)
        run = otptool("trend", calm, "--fail-on-alarm")
        self.assertEqual(run.returncode, 0, run.stdout[-400:] + run.stderr)
        self.assertIn(b"alarms: 0, 0 acknowledged, and 0 as chance alone raises them, on 9 charts of 540 "
                      b"points",
                      run.stdout[-400:])
        self.assertIn(b"limits: as recorded with run", run.stdout)

        drifting = self.history_of(drift=True)
        run = otptool("trend", drifting, "--json", "--fail-on-alarm")
        self.assertEqual(run.returncode, 1, run.stderr)
        doc = json.loads(run.stdout)
        alarms = [(s["station"], c["chart"], a) for s in doc["series"] for c in s["charts"]
                  for a in c["alarms"]]
        # Every alarm is station B's AF distance mean's (its X-bar chart and
        # its two small-shift charts); the first is on day 40: sigma of a
        # day's mean is 11.861 / (c4(205) sqrt 205) = 0.829, so +5 is 6
        # sigma out at once.
        self.assertTrue(alarms)
        self.assertEqual({(st, ch) for st, ch, _ in alarms},
                         {("B", "af.distance mean"), ("B", "af.distance mean EWMA"),
                          ("B", "af.distance mean CUSUM")})
        self.assertFalse(any(a["by_chance"] for _, _, a in alarms))
        first = min(alarms, key=lambda x: (x[2]["first"], x[2]["rule"]))[2]
        self.assertEqual((first["first"], first["rule"], first["side"]),
                         ("2026-11-10", "beyond_3_sigma", "above"))
        self.assertIn("af.distance mean: 20 days in a row above the centre line, 2026-11-10 "
                      "to 2026-11-29, station B", [a["text"] for _, _, a in alarms])
        b = [s for s in doc["series"] if s["station"] == "B"][0]
        mean = [c for c in b["charts"] if c["chart"] == "af.distance mean"][0]
        self.assertEqual(mean["baseline_groups"], 20)
        self.assertAlmostEqual(mean["centre"], 500.0, places=9)
        # A day's Cp: (900 - 150) / (6 sqrt(28700 / 204)) = 750 / 71.16678 =
        # 10.5386 (to four decimals).
        g = b["groups"][0]["metrics"][0]
        self.assertEqual((g["metric"], g["modules"], g["cp"]), ("af.distance", 205, 10.5386))
        text = otptool("trend", drifting).stdout.decode()
        self.assertIn("alarm: af.distance mean: 20 days beyond 3 sigma above the centre line, "
                      "2026-11-10 to 2026-11-29, station B (a steady line shows one as strong ",
                      text[-3000:])

    def test_a_cause_recorded_acknowledges_its_alarms_and_leaves_the_baseline(self):
        url = self.history_of(drift=True)
        record = otptool("trend", url, "--cause", "nozzle 3 replaced", "--group", "2026-11-10",
                         "--station", "B", "--chart", "af.distance mean", "--who", "ana")
        self.assertEqual(record.returncode, 0, record.stderr)
        self.assertEqual(record.stdout, b"cause 1 recorded: station B, 2026-11-10, "
                                        b"af.distance mean, by ana: nozzle 3 replaced\n")
        doc = json.loads(otptool("trend", url, "--json").stdout)
        self.assertEqual([(c["id"], c["station"], c["group"], c["chart"], c["cause"], c["who"])
                          for c in doc["causes"]],
                         [(1, "B", "2026-11-10", "af.distance mean", "nozzle 3 replaced", "ana")])
        alarms = [(c["chart"], a) for s in doc["series"] for c in s["charts"] for a in c["alarms"]]
        self.assertTrue(alarms)
        for chart, a in alarms:
            # Its X-bar chart and that chart's EWMA and CUSUM, wherever an
            # alarm's points take in the day.
            covered = a["first"] <= "2026-11-10" <= a["last"]
            self.assertEqual(a["cause"] is not None, covered, (chart, a))
            self.assertEqual(a["counts"], not a["by_chance"] and not covered, (chart, a))
        self.assertEqual(doc["acknowledged"], sum(a["cause"] is not None for _, a in alarms))
        self.assertEqual(doc["alarms"], sum(a["counts"] for _, a in alarms))
        run = otptool("trend", url, "--fail-on-alarm")
        self.assertEqual(run.returncode, 1 if doc["alarms"] else 0, run.stdout[-500:])
        self.assertIn(b"acknowledged: af.distance mean: ", run.stdout)
        self.assertIn(b"; cause 1 by ana at ", run.stdout)

        # Causes against a day of the baseline, on every chart of it: the
        # day leaves each chart's baseline, and it is said.
        calm = self.history_of(drift=False)
        for day in ("2026-10-05", "2026-10-06"):
            r = otptool("trend", calm, "--cause", "calibration rig serviced", "--group", day,
                        "--station", "A")
            self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(otptool("trend", calm, "--json").stdout)
        a = [s for s in doc["series"] if s["station"] == "A"][0]
        for chart in a["charts"]:
            if chart["centre"] is None:
                continue
            self.assertEqual(chart["baseline_left_out_for_cause"], ["2026-10-05", "2026-10-06"],
                             chart["chart"])
            self.assertEqual(chart["baseline_groups"], 18, chart["chart"])
        b = [s for s in doc["series"] if s["station"] == "B"][0]
        self.assertTrue(all(c["baseline_left_out_for_cause"] == [] for c in b["charts"]))
        text = otptool("trend", calm).stdout.decode()
        self.assertTrue("  yield (p): centre 0.975609756097561, baseline 18 days (2 left out for "
                        "a recorded cause: 2026-10-05, 2026-10-06)" in text, text[-2000:])

        # A cause against nothing the trend has is refused, in one line.
        for args, says in [
                (["--cause", "x", "--group", "2027-01-01", "--station", "A"], b"has no group"),
                (["--cause", "x", "--group", "2026-10-05"], b"--station NAME names one"),
                (["--cause", "x", "--group", "2026-10-05", "--station", "A", "--chart", "af"],
                 b"has no chart af "),
                (["--group", "2026-10-05"], b"give --cause"),
                (["--cause", "x"], b"--cause needs --group"),
                (["--cause", "", "--group", "2026-10-05"], b"an empty name names nothing"),
                (["--cause", "x", "--group", "2026-10-05", "--station", "A", "--json"],
                 b"takes no --json")]:
            r = otptool("trend", calm, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(says, r.stderr, args)
            self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertEqual(len(json.loads(otptool("trend", calm, "--json").stdout)["causes"]), 2)

    def test_rows_made_by_hand_with_odd_values_read_back_as_a_page(self):
        # Values the row walk never writes: a real beyond any integer where
        # a count goes (SQLite's columns take any value), a ratio beyond
        # single precision, a reason's data of the wrong types. The run's page is still made, each entry in it.
        url = self.backend.new()
        assert otptool("check", "--db", url).returncode == 0  # the schema
        self.backend.write(url, "DELETE FROM entries", [()])
        self.backend.write(url, "DELETE FROM runs", [()])
        self.backend.write(
            url, "INSERT INTO runs (id, started_at, ended_at, finished, exit_status, command, "
                 "tool_version, plugin_path, plugin_sha256, plugin_machine, options, station, "
                 "host) VALUES (1, %s, %s, 1, 1, 'check', 'otptool', 'p', 's', 'x86-64', '{}', "
                 "'A', 'h')", [("2026-10-01T08:00:00Z", "2026-10-01T08:05:00Z")])
        self.backend.write(
            url, "INSERT INTO entries (run_id, seq, file, name, status, error_mask, bytes, "
                 "module_info_state, module_info_reason_data, awb_r_over_g, af_distance) "
                 "VALUES (1, %s, %s, %s, %s, %s, %s, 'corrupt', %s, %s, %s)",
            [(0, "odd.bin", "odd.bin", "fail", 1,
              # (a server's integer column holds no real at all)
              2903 if self.backend.kind == "postgresql" else 1e300,
              '{"kind": 5, "first": "x"}', 1e300,
              500 if self.backend.kind == "postgresql" else 1e308),
             (1, "plain.bin", "plain.bin", "ok", 0, 2903, None, None, 500)])
        page = os.path.join(self.tmp, "odd.html")
        run = otptool("report", "--db", url, "--run", "1", "-o", page)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        text = read_text(page)
        self.assertIn("odd.bin", text)
        self.assertIn("plain.bin", text)

    def test_each_limited_metric_is_summed_from_its_own_column_in_each_module_s_day(self):
        # Two runs, on 2026-10-03 and 10-04, of modules made on 10-01 and
        # 10-02 (days of unequal size, one of them in both runs), and two
        # whose module information is corrupt, counted on their run's day.
        url = self.backend.new()
        assert otptool("check", "--db", url).returncode == 0  # the schema
        self.backend.write(url, "DELETE FROM entries", [()])
        self.backend.write(url, "DELETE FROM runs", [()])
        limits = '{"af": {"distance": [150, 900]}, "pdaf": {"centre_ratio": [0.8, 1.25]}}'
        self.backend.write(
            url, "INSERT INTO runs (id, started_at, ended_at, finished, exit_status, command, "
                 "tool_version, plugin_path, plugin_sha256, plugin_machine, limits, options, "
                 "station, host) VALUES (%s, %s, %s, 1, 0, 'check', 'otptool', 'p', 's', "
                 "'x86-64', %s, '{}', 'A', 'h')",
            [(1, "2026-10-03T08:00:00Z", "2026-10-03T08:05:00Z", limits),
             (2, "2026-10-04T08:00:00Z", "2026-10-04T08:05:00Z", limits)])
        entries = [(1, 0, "valid", "2026-10-01", 480, 0.9), (1, 1, "valid", "2026-10-01", 500, 1.0),
                   (1, 2, "valid", "2026-10-01", 520, 1.1), (1, 3, "valid", "2026-10-02", 300, 1.0),
                   (1, 4, "valid", "2026-10-02", 310, 1.1), (2, 0, "valid", "2026-10-02", 320, 1.2),
                   (2, 1, "valid", "2026-10-02", 330, 1.3), (2, 2, "valid", "2026-10-02", 340, 1.4),
                   (2, 3, "corrupt", None, 600, None), (2, 4, "corrupt", None, 700, None)]
        self.backend.write(
            url, "INSERT INTO entries (run_id, seq, file, name, status, error_mask, "
                 "module_info_state, date, af_distance, pdaf_centre_ratio) VALUES (%s, %s, 'f', "
                 "'f', 'ok', 0, %s, %s, %s, %s)", entries)
        run = otptool("trend", url, "--json")
        self.assertEqual(run.returncode, 0, run.stderr)
        groups = {g["group"]: g for s in json.loads(run.stdout)["series"] for g in s["groups"]}
        # (entries, then each metric's modules, mean, sd), by hand.
        want = {"2026-10-01": (3, {"af.distance": (3, 500, 20),
                                   "pdaf.centre_ratio": (3, 1.0, 0.1)}),
                "2026-10-02": (5, {"af.distance": (5, 320, math.sqrt(250)),
                                   "pdaf.centre_ratio": (5, 1.2, math.sqrt(0.025))}),
                "2026-10-04": (2, {"af.distance": (2, 650, math.sqrt(5000)),
                                   "pdaf.centre_ratio": (0, None, None)})}
        self.assertEqual(sorted(groups), sorted(want))
        for day, (entries_n, metrics) in want.items():
            g = groups[day]
            self.assertEqual(g["entries"], entries_n, day)
            got = {m["metric"]: m for m in g["metrics"]}
            self.assertEqual(sorted(got), sorted(metrics), day)
            for name, (n, mean, sd) in metrics.items():
                m = got[name]
                self.assertEqual(m["modules"], n, (day, name))
                for key, value in (("mean", mean), ("sd", sd)):
                    if value is None:
                        self.assertIsNone(m[key], (day, name, key))
                    else:
                        self.assertAlmostEqual(m[key], value, places=3, msg=(day, name, key))
            self.assertEqual((got["pdaf.centre_ratio"]["lower"], got["pdaf.centre_ratio"]["upper"]),
                             (0.8, 1.25))

    def test_first_pass_and_final_yield_follow_each_image_s_first_and_latest_judgement(self):
        # Day 1's modules: X fails and passes at its retest (run 2), Y
        # passes, and one dump is unreadable (no image: a judgement of its
        # own, dated by its run). Day 2's: Z passes, W fails twice.
        url = self.backend.new()
        assert otptool("check", "--db", url).returncode == 0  # the schema
        self.backend.write(url, "DELETE FROM entries", [()])
        self.backend.write(url, "DELETE FROM runs", [()])
        runs = [(1, "2026-10-01T08:00:00Z"), (2, "2026-10-02T08:00:00Z"),
                (3, "2026-10-03T08:00:00Z")]
        self.backend.write(
            url, "INSERT INTO runs (id, started_at, ended_at, finished, exit_status, command, "
                 "tool_version, plugin_path, plugin_sha256, plugin_machine, options, station, "
                 "host) VALUES (%s, %s, %s, 1, 1, 'check', 'otptool', 'p', 's', 'x86-64', '{}', "
                 "'A', 'h')", [(i, t, t) for i, t in runs])
        x, y, z, w = ("%064x" % n for n in range(1, 5))
        entries = [(1, 0, "fail", "valid", "2026-10-01", x), (1, 1, "ok", "valid", "2026-10-01", y),
                   (1, 2, "unreadable", None, None, None), (2, 0, "ok", "valid", "2026-10-01", x),
                   (2, 1, "ok", "valid", "2026-10-02", z), (2, 2, "fail", "valid", "2026-10-02", w),
                   (3, 0, "fail", "valid", "2026-10-02", w)]
        self.backend.write(
            url, "INSERT INTO entries (run_id, seq, file, name, status, error_mask, "
                 "module_info_state, date, image_sha256) VALUES (%s, %s, 'f', 'f', %s, 0, %s, "
                 "%s, %s)", entries)
        def groups(*args):
            run = otptool("trend", url, "--json", *args)
            self.assertEqual(run.returncode, 0, run.stderr)
            return {g["group"]: (g["entries"], g["yield"], g["first_judged"],
                                 g["first_pass_yield"], g["final_yield"])
                    for g in json.loads(run.stdout)["series"][0]["groups"]}
        self.assertEqual(groups(), {"2026-10-01": (4, 0.5, 3, 1 / 3, 2 / 3),
                                    "2026-10-02": (3, 1 / 3, 2, 0.5, 0.5)})
        # From day 2 on, X's judgement there is a retest: no image is first
        # judged in day 1's group, and its first-pass yield is none.
        self.assertEqual(groups("--since", "2026-10-02"),
                         {"2026-10-01": (1, 1.0, 0, None, None),
                          "2026-10-02": (3, 1 / 3, 2, 0.5, 0.5)})
        text = otptool("trend", url).stdout.decode()
        self.assertIn("  2026-10-01: 4 entries, yield 50.0 % (first pass 33.3 %, final 66.7 % of "
                      "3 images first judged here)", text)

    def test_a_station_held_to_limits_of_its_own(self):
        limits = os.path.join(self.tmp, "limits.json")
        with open(limits, "w") as f:
            f.write('{"af": {"distance": [150, 900]}, '
                    '"stations": {"B": {"af": {"distance": [440, 560]}}}}')
        url = self.history_of(drift=False)
        run = otptool("trend", url, "--limits", limits, "--json")
        self.assertEqual(run.returncode, 0, run.stderr)
        days = {s["station"]: s["groups"][0]["metrics"][0] for s in json.loads(run.stdout)["series"]}
        # A day's sd is sqrt(28700 / 204) = 11.861125: against [150, 900]
        # Cp = 750 / 71.16675 = 10.5386; B's own [440, 560] give 120 /
        # 71.16675 = 1.6862, and Cpk min(560 - mean, mean - 440) / 35.58337
        # (the day's mean is 500.25 where the column keeps fractions, 500
        # where it is an integer's).
        self.assertEqual((days["A"]["lower"], days["A"]["upper"], days["A"]["cp"]),
                         (150, 900, 10.5386))
        self.assertEqual((days["C"]["lower"], days["C"]["cp"]), (150, 10.5386))
        b = days["B"]
        self.assertEqual((b["lower"], b["upper"], b["cp"]), (440, 560, 1.6862))
        self.assertIn((b["mean"], b["cpk"]), [(500.25, 1.6792), (500, 1.6862)])
        text = otptool("trend", url, "--limits", limits).stdout.decode()
        self.assertIn('station B:\n  limits of its own: af.distance [440, 560]\n', text)
        self.assertNotIn("station A:\n  limits of its own", text)

        # A station judges its modules by its own limits: the sample's AF
        # distance is inside [0, 10000] and outside B's [0, 1].
        with open(limits, "w") as f:
            f.write('{"af": {"distance": [0, 10000]}, "stations": {"B": {"af": {"distance": [0, 1]}}}}')
        sample = os.path.join(self.tmp, "one.bin")
        subprocess.run([TOOL, "sample", "-o", sample], check=True)
        db = self.backend.new()
        warned = {}
        for station in ("A", "B"):
            run = otptool("check", sample, "--db", db, "--station", station, "--limits", limits,
                          "--json")
            warned[station] = json.loads(run.stdout)["total"]["warned"]
        self.assertEqual(warned, {"A": 0, "B": 1})
        bad = os.path.join(self.tmp, "bad.json")
        for text, message in [
                ('{"stations": {"B": {"af": {"distanse": 1}}}}', b"stations.B.af.distanse: unknown key"),
                ('{"stations": {"": {}}}', b"a station's name must not be empty"),
                ('{"stations": [1]}', b"stations: must be an object of stations"),
                ('{"stations": {"B": {"af": {"distance": [9, 1]}}}}',
                 b"stations.B.af.distance: lower bound 9 is above upper bound 1")]:
            with open(bad, "w") as f:
                f.write(text)
            run = otptool("check", sample, "--limits", bad)
            self.assertEqual(run.returncode, 2, text)
            self.assertIn(message, run.stderr, text)
            self.assertEqual(run.stderr.count(b"\n"), 1, run.stderr)

    def test_eight_writers_at_once_lose_no_row(self):
        lot = os.path.join(self.tmp, "lot")
        os.makedirs(lot)
        copies(lot, "m%03d.bin", 300)
        url = self.backend.new()
        writers = [subprocess.Popen([TOOL, "check", lot, "-j", "2", "--db", url,
                                     "--station", "s%d" % k],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                   for k in range(8)]
        for w in writers:
            _, err = w.communicate(timeout=120)
            self.assertEqual(w.returncode, 0, err)
        runs = self.q(url, "SELECT run_id, entries, ok FROM run_yield ORDER BY run_id")
        self.assertEqual([(r["entries"], r["ok"]) for r in runs], [(300, 300)] * 8)
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM runs WHERE finished = 1")[0]["n"],
                         8)


class SqliteRecording(Recording, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.where = tempfile.mkdtemp(prefix="otptool-sqlite.")
        cls.backend = Sqlite(cls.where)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.where, ignore_errors=True)

    def test_databases_not_ours_are_refused_and_never_written(self):
        lot = make_lot(self.tmp)
        other = os.path.join(self.tmp, "other.db")
        db = sqlite3.connect(other)
        db.execute("CREATE TABLE parts (serial TEXT)")
        db.commit()
        db.close()
        # A schema one version newer than today's (4), and a far newer one.
        newer = {}
        for version in (5, 99):
            newer[version] = os.path.join(self.tmp, "newer%d.db" % version)
            self.assertEqual(otptool("check", "--db", newer[version]).returncode, 0)
            db = sqlite3.connect(newer[version])
            db.execute("UPDATE otptool_schema SET version = ?", (version,))
            db.commit()
            db.close()
        corrupt = os.path.join(self.tmp, "corrupt.db")
        with open(corrupt, "wb") as f:
            f.write(b"SQLite format 3\0" + bytes(range(256)) * 16)
        noise = os.path.join(self.tmp, "noise.db")
        with open(noise, "wb") as f:
            f.write(os.urandom(3000))
        for path, words in ((other, b"holds tables of another program (parts)"),
                            (newer[5], b"its schema is version 5, newer than this otptool's (4)"),
                            (newer[99], b"its schema is version 99, newer than this otptool's (4)"),
                            (corrupt, b""), (noise, b"")):
            before = read_bytes(path)
            stamp = os.stat(path).st_mtime_ns
            for args in (["check", os.path.join(lot, "000.bin"), "--db", path],
                         ["history", "sqlite:" + path]):
                run = otptool(*args)
                self.assertEqual(run.returncode, 2, (path, args))
                self.assertEqual(run.stdout, b"")
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn(path.encode(), lines[0])
                self.assertIn(words, lines[0])
            self.assertEqual(read_bytes(path), before, path)
            self.assertEqual(os.stat(path).st_mtime_ns, stamp, path)
            self.assertFalse(os.path.exists(path + "-wal"), path)

    def test_the_database_is_an_output_never_an_input(self):
        lot = make_lot(self.tmp)
        image = os.path.join(lot, "000.bin")
        before = read_bytes(image)
        limits = os.path.join(self.tmp, "limits.json")
        with open(limits, "w") as f:
            f.write("{}")
        for args in (["check", lot, "--db", image],
                     ["check", image, "--db", "./" + os.path.relpath(image, self.tmp)],
                     ["check", image, "--limits", limits, "--db", "sqlite:" + limits],
                     ["check", image, "--db", "-"]):
            run = otptool(*args, cwd=self.tmp)
            self.assertEqual(run.returncode, 2, args)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertEqual(read_bytes(image), before)
        self.assertEqual(read_text(limits), "{}")
        # A database kept inside the lot's directory is skipped as the lot's
        # own output, its log beside it too.
        inside = os.path.join(lot, "line.db")
        self.assertEqual(otptool("check", image, "--db", inside).returncode, 0)
        run = otptool("check", lot, "--db", inside, "--json")
        files = [e["file"] for e in json.loads(run.stdout)["images"]]
        self.assertFalse([f for f in files if "line.db" in f], files)


class SqliteReading(unittest.TestCase):
    def test_a_reader_with_read_access_alone_reads_the_line(self):
        # The file, its folder and its side files readable, none writable:
        # as the unprivileged user nobody where the test runs as root.
        tmp = tempfile.mkdtemp(prefix="otptool-ro.")
        try:
            os.chmod(tmp, 0o755)
            lot = make_lot(tmp)
            line = os.path.join(tmp, "line")
            os.makedirs(line)
            db = os.path.join(line, "line.db")
            self.assertEqual(otptool("check", lot, "--db", db).returncode, 1)
            pages = os.path.join(tmp, "pages")
            os.makedirs(pages)
            os.chmod(pages, 0o777)
            before = read_bytes(db)
            os.chmod(db, 0o444)
            os.chmod(line, 0o555)
            as_reader = {"user": "nobody"} if os.geteuid() == 0 else {}
            tool = TOOL
            if as_reader:
                # The build's tree may be closed to nobody: the tool and its
                # libraries copied where it may run them.
                where = os.path.join(tmp, "tool")
                os.makedirs(os.path.join(where, "bin"))
                shutil.copy2(TOOL, os.path.join(where, "bin", "otptool"))
                lib = os.path.join(os.path.dirname(os.path.dirname(TOOL)), "lib")
                shutil.copytree(lib, os.path.join(where, "lib"))
                for d, _, _ in os.walk(where):
                    os.chmod(d, 0o755)
                tool = os.path.join(where, "bin", "otptool")
            for args in (["history", db], ["history", db, "--file", "000.bin"], ["trend", db],
                         ["report", "--db", db, "-o", os.path.join(pages, "r.html")]):
                run = subprocess.run([tool] + args, capture_output=True, **as_reader)
                self.assertEqual(run.returncode, 1 if args[0] == "report" else 0,
                                 (args, run.stderr))
                self.assertEqual(run.stderr, b"", args)
            self.assertEqual(read_bytes(db), before)
            self.assertEqual(sorted(os.listdir(line)), ["line.db"])
        finally:
            for d, _, _ in os.walk(tmp):
                os.chmod(d, 0o755)
            shutil.rmtree(tmp, ignore_errors=True)


class PostgresRecording(Recording, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.where = tempfile.mkdtemp(prefix="otptool-pg.")
        cls.backend = Postgres(cls.where)

    def watch_dumps(self, w, folder, names):
        """Dumps written one by one into a watched folder, each waited for."""
        sample = read_bytes(os.path.join(self.tmp, "sample.bin"))
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(sample[:200] + name.encode()[:8].ljust(8) + sample[208:])
            deadline = time.time() + 30
            while not [x for x in w.lines() if x.startswith(os.path.join(folder, name) + ":")]:
                self.assertLess(time.time(), deadline, w.lines())
                time.sleep(0.02)

    def test_a_station_cut_off_from_its_server_loses_no_judgement(self):
        # 20 dumps with the server up, 20 while it is stopped, 20 once it is
        # back; then, cut off again, the station is killed with 10 dumps in
        # its journal and started again once the server is back.
        make_lot(self.tmp)
        url = self.backend.new()
        folder = os.path.join(self.tmp, "dumps")
        os.makedirs(folder)
        journal = folder + ".otptool-journal"
        w = Watching(folder, "--db", url, "--station", "A")
        try:
            self.watch_dumps(w, folder, ["a%02d.bin" % i for i in range(20)])
            self.backend.pause()
            self.watch_dumps(w, folder, ["b%02d.bin" % i for i in range(20)])
            self.assertTrue(os.path.exists(journal))
            self.backend.resume()
            self.watch_dumps(w, folder, ["c%02d.bin" % i for i in range(20)])
            # The station tries again within a minute and replays.
            deadline = time.time() + 90
            while os.path.exists(journal):
                self.assertLess(time.time(), deadline, w.stderr())
                time.sleep(0.1)
                self.watch_dumps(w, folder, [])
            self.backend.pause()
            self.watch_dumps(w, folder, ["d%02d.bin" % i for i in range(10)])
        finally:
            w.kill()
        self.backend.resume()
        said = w.stderr()
        self.assertEqual(said.count("until the database is back"), 2, said)
        self.assertEqual(said.count("reached again"), 1, said)
        w = Watching(folder, "--db", url, "--station", "A")
        try:
            self.watch_dumps(w, folder, ["e%02d.bin" % i for i in range(5)])
        finally:
            self.assertEqual(w.stop(), 0, w.stderr())
        self.assertIn("are recorded", w.stderr())
        self.assertFalse(os.path.exists(journal))
        rows = self.q(url, "SELECT e.name FROM entries e JOIN runs r ON r.id = e.run_id "
                           "ORDER BY r.id, e.seq")
        expected = (["a%02d.bin" % i for i in range(20)] + ["b%02d.bin" % i for i in range(20)] +
                    ["c%02d.bin" % i for i in range(20)] + ["d%02d.bin" % i for i in range(10)] +
                    ["e%02d.bin" % i for i in range(5)])
        self.assertEqual([r["name"] for r in rows], expected)
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM judgements")[0]["n"], 75)
        runs = self.q(url, "SELECT id, finished, follows FROM runs ORDER BY id")
        self.assertEqual(runs, [{"id": 1, "finished": 0, "follows": None},
                                {"id": 2, "finished": 1, "follows": 1}])

    def test_libpq_s_keyword_form_names_the_server(self):
        lot = make_lot(self.tmp)
        url = self.backend.new()
        name = url.split("///")[1].split("?")[0]
        words = "dbname=%s host=%s user=otptool" % (name, self.backend.dir)
        run = otptool("check", os.path.join(lot, "000.bin"), "--db", words, cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM runs"), [{"n": 1}])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, words)))  # no SQLite file of it
        self.assertIn(b"1 entries, 1 ok", otptool("history", words).stdout)

    def test_stations_and_readers_work_with_the_documented_grants_alone(self):
        # The owner makes the schema; three stations and a reader, each a
        # role of its own with the grants docs/database.md gives its part.
        lot = make_lot(self.tmp)
        url = self.backend.new()
        self.assertEqual(otptool("check", os.path.join(lot, "000.bin"), "--db", url,
                                 "--station", "OWNER").returncode, 0)
        name = url.split("///")[1].split("?")[0]
        admin = self.backend.connect(name)
        admin.autocommit = True
        cur = admin.cursor()
        stations = ("station_a", "station_b", "station_c")
        for role in stations + ("quality",):
            cur.execute("CREATE ROLE %s LOGIN" % role)
        for role in stations:
            for sql in ("GRANT SELECT ON otptool_schema TO %s",
                        "GRANT SELECT, INSERT, UPDATE ON runs TO %s",
                        "GRANT SELECT, INSERT ON entries TO %s",
                        "GRANT USAGE ON SEQUENCE runs_id_seq TO %s"):
                cur.execute(sql % role)
        cur.execute("GRANT SELECT ON ALL TABLES IN SCHEMA public TO quality")
        # A role of no grant at all is told which it lacks.
        cur.execute("CREATE ROLE nobody_here LOGIN")
        admin.close()
        as_role = lambda role: url.replace("user=otptool", "user=" + role)  # noqa: E731
        for n, role in enumerate(stations):
            run = otptool("check", os.path.join(lot, "000.bin"), "--db", as_role(role),
                          "--station", role)
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM runs WHERE finished = 1"),
                         [{"n": 4}])
        reader = as_role("quality")
        for args in (("history", reader), ("trend", reader),
                     ("report", "--db", reader, "-o", os.path.join(self.tmp, "r.html"))):
            run = otptool(*args)
            self.assertEqual(run.returncode, 0, (args, run.stderr))
        # A reader may not record, and says so in one line naming the grant.
        run = otptool("check", os.path.join(lot, "000.bin"), "--db", reader)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        self.assertIn(b"permission denied", run.stderr)
        self.assertIn(b"Roles on a shared server", run.stderr)
        run = otptool("history", as_role("nobody_here"))
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"permission denied for table otptool_schema", run.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()
        shutil.rmtree(cls.where, ignore_errors=True)

    def test_a_password_in_the_url_is_refused_and_never_shown(self):
        run = otptool("check", "--db", "postgresql://otptool:s3cret@localhost/x")
        self.assertEqual(run.returncode, 2)
        self.assertNotIn(b"s3cret", run.stderr + run.stdout)
        self.assertIn(b"PGPASSFILE", run.stderr)
        run = otptool("check", "--db", "postgresql:///x?password=s3cret")
        self.assertEqual(run.returncode, 2)
        self.assertNotIn(b"s3cret", run.stderr + run.stdout)

    def test_another_programs_database_is_refused_and_never_written(self):
        url = self.backend.new()
        name = url.split("///")[1].split("?")[0]
        db = self.backend.connect(name)
        db.cursor().execute("CREATE TABLE parts (serial TEXT)")
        db.commit()
        db.close()
        run = otptool("check", "--db", url)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"holds tables of another program (parts)", run.stderr)
        tables = self.q(url, "SELECT table_name FROM information_schema.tables "
                             "WHERE table_schema = 'public'")
        self.assertEqual(tables, [{"table_name": "parts"}])

    def test_a_database_lost_in_the_middle_leaves_the_run_unfinished(self):
        lot = os.path.join(self.tmp, "lot")
        os.makedirs(lot)
        subprocess.run([TOOL, "sample", "-o", os.path.join(lot, "a.bin")], check=True)
        fifo = os.path.join(self.tmp, "b.fifo")
        os.mkfifo(fifo)
        later = os.path.join(self.tmp, "c.bin")
        shutil.copy(os.path.join(lot, "a.bin"), later)
        url = self.backend.new()
        name = url.split("///")[1].split("?")[0]
        p = subprocess.Popen([TOOL, "check", lot, fifo, later, "--db", url],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                if self.q(url, "SELECT COUNT(*) AS n FROM runs")[0]["n"] == 1:
                    break
            except Exception:
                pass
            time.sleep(0.05)
        # The tool's connection is cut; then the FIFO gives its image.
        admin = self.backend.connect("postgres")
        admin.autocommit = True
        admin.cursor().execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                               "WHERE datname = %s AND pid <> pg_backend_pid()", (name,))
        admin.close()
        write_fifo(fifo, read_bytes(os.path.join(lot, "a.bin")))
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 2, err)
        self.assertEqual(out.count(b": ok,"), 3, out)  # every entry still judged
        self.assertIn(b"stays unfinished", err)
        self.assertEqual(self.q(url, "SELECT finished FROM runs"), [{"finished": 0}])


SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "schema")


class ShippedSchemas(unittest.TestCase):
    """Each schema version as it shipped (tests/otptool/data/schema, each
    made once by that version's binary): a database of it takes a run of
    today's otptool and keeps its own, and today's columns are a version's
    own, so that a column added without a new version and its migration
    fails here."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="otptool-schema.")
        self.lot = make_lot(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shipped(self):
        found = {}
        for name in os.listdir(SCHEMAS):
            m = re.fullmatch(r"v(\d+)\.sql", name)
            if m:
                found[int(m.group(1))] = os.path.join(SCHEMAS, name)
        return found

    def database_of(self, version):
        path = os.path.join(self.tmp, "v%d.db" % version)
        db = sqlite3.connect(path)
        with open(self.shipped()[version]) as f:
            db.executescript(f.read())
        db.close()
        return path

    @staticmethod
    def columns(path, table):
        db = sqlite3.connect(path)
        names = [r[1] for r in db.execute("SELECT * FROM pragma_table_info(?)", (table,))]
        db.close()
        return names

    def test_todays_columns_are_the_newest_shipped_version_s(self):
        fresh = os.path.join(self.tmp, "fresh.db")
        run = otptool("check", os.path.join(self.lot, "000.bin"), "--db", fresh)
        self.assertEqual(run.returncode, 0, run.stderr)
        db = sqlite3.connect(fresh)
        (version,), = db.execute("SELECT MAX(version) FROM otptool_schema")
        db.close()
        self.assertIn(version, self.shipped(),
                      "schema version %d has no fixture: make tests/otptool/data/schema/v%d.sql "
                      "once, with this version's binary" % (version, version))
        shipped = self.database_of(version)
        for table in ("runs", "entries", "alarm_causes"):
            self.assertEqual(
                sorted(self.columns(fresh, table)), sorted(self.columns(shipped, table)),
                "the %s columns differ from version %d's as shipped: a new column is a new "
                "version, with its migration step and its fixture" % (table, version))

    def test_every_shipped_version_takes_a_run_and_keeps_its_own(self):
        fresh = os.path.join(self.tmp, "fresh.db")
        self.assertEqual(otptool("check", os.path.join(self.lot, "000.bin"), "--db",
                                 fresh).returncode, 0)
        today = set(self.columns(fresh, "entries"))
        newest = max(self.shipped())
        for version in sorted(self.shipped()):
            with self.subTest(version=version):
                path = self.database_of(version)
                run = otptool("check", os.path.join(self.lot, "000.bin"), "--db", path)
                self.assertEqual(run.returncode, 0, run.stderr)
                if version < newest:
                    self.assertIn(b"its schema changed from version %d to" % version, run.stderr)
                self.assertEqual(set(self.columns(path, "entries")), today)
                history = otptool("history", path)
                self.assertEqual(history.returncode, 0, history.stderr)
                runs = history.stdout.decode().splitlines()
                self.assertEqual(len(runs), 2, runs)
                self.assertTrue(runs[1].startswith("run 1, ") and "station A" in runs[1]
                                and "2 entries, 1 ok, 1 fail" in runs[1], runs)
                page = os.path.join(self.tmp, "run1-v%d.html" % version)
                shown = otptool("report", "--db", path, "--run", "1", "-o", page)
                self.assertEqual(shown.returncode, 1, shown.stderr)
                self.assertIn(b"run 1, 2 entries, 1 ok, 1 fail", shown.stdout)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
