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

TOOL = None
ODD_NAMES = [b"it's; DROP TABLE runs; --.bin", b"\xff\xfe name.bin", b'say "ok".bin']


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


class Recording:
    """What both databases must do alike."""
    backend = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="otptool-db.")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def q(self, url, sql, params=()):
        return self.backend.rows(url, sql, params)

    def test_a_run_reads_back_as_its_json_value_by_value(self):
        lot = make_lot(self.tmp)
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
        self.assertAlmostEqual(100 * y["yield"], t["yield_pct"], places=9)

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
        # 000 and the three odd names ok; a corrupt byte, a short read and an
        # erased chip fail; the empty file gets no verdict.
        self.assertIn(b"(run 1, 8 entries, 4 ok, 3 fail, 1 rejected, 0 unreadable", run.stdout)

        def lines(path):
            # The heatmaps need the images; the line saying what the page
            # is of names the database and the run.
            text = re.sub(r'<script type="text/plain" id="hm-\d+">.*?</script>', "",
                          read_text(path), flags=re.S)
            return [x for x in text.splitlines() if not x.startswith('<p class="meta">')]
        self.assertEqual(lines(own), lines(again))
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
        self.assertIn("its schema changed from version 1 to 2", said)
        self.assertEqual(self.q(url, "SELECT MAX(version) AS v FROM otptool_schema"), [{"v": 2}])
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

    def test_a_run_killed_in_the_middle_stays_unfinished_and_out_of_the_views(self):
        # 2,600 entries, then a FIFO nobody writes (given by name: a lot's
        # directory gives regular files only): the lot waits there, and the
        # FIFO is handed to a worker only once fewer than its read-ahead
        # (256 entries) are left to deliver, so its first batch of 2,000 is
        # committed before the FIFO's 10 s wait begins.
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
        for view in ("finished_runs", "judgements", "run_yield", "day_yield", "station_yield",
                     "latest_verdicts"):
            self.assertEqual(self.q(url, "SELECT COUNT(*) AS n FROM " + view)[0]["n"], 0, view)
        h = otptool("history", url)
        self.assertEqual(h.returncode, 0, h.stderr)
        recorded = self.q(url, "SELECT COUNT(*) AS n FROM entries")[0]["n"]
        self.assertGreaterEqual(recorded, 2000)
        self.assertIn(b": unfinished, %d entries," % recorded, h.stdout)
        self.assertNotIn(b"yield", h.stdout)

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
        self.assertIn(b"alarms: 0, and 0 as chance alone raises them, on 9 charts of 540 points",
                      run.stdout[-400:])
        self.assertIn(b"limits: as recorded with run", run.stdout)

        drifting = self.history_of(drift=True)
        run = otptool("trend", drifting, "--json", "--fail-on-alarm")
        self.assertEqual(run.returncode, 1, run.stderr)
        doc = json.loads(run.stdout)
        alarms = [(s["station"], c["chart"], a) for s in doc["series"] for c in s["charts"]
                  for a in c["alarms"]]
        # Every alarm is station B's AF distance mean; the first is on day
        # 40: sigma of a day's mean is 11.861 / (c4(205) sqrt 205) = 0.829,
        # so +5 is 6 sigma out at once.
        self.assertTrue(alarms)
        self.assertEqual({(st, ch) for st, ch, _ in alarms}, {("B", "af.distance mean")})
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
                      "2026-11-10 to 2026-11-29, station B\n", text[-2000:])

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
        newer = os.path.join(self.tmp, "newer.db")
        self.assertEqual(otptool("check", "--db", newer).returncode, 0)
        db = sqlite3.connect(newer)
        db.execute("UPDATE otptool_schema SET version = 99")
        db.commit()
        db.close()
        corrupt = os.path.join(self.tmp, "corrupt.db")
        with open(corrupt, "wb") as f:
            f.write(b"SQLite format 3\0" + bytes(range(256)) * 16)
        noise = os.path.join(self.tmp, "noise.db")
        with open(noise, "wb") as f:
            f.write(os.urandom(3000))
        for path, words in ((other, b"holds tables of another program (parts)"),
                            (newer, b"its schema is version 99, newer than this otptool's (2)"),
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


class PostgresRecording(Recording, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.where = tempfile.mkdtemp(prefix="otptool-pg.")
        cls.backend = Postgres(cls.where)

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


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
