#!/usr/bin/env python3
"""otptool watch on a real folder, with writers that do what a station's
reader does: write a dump slowly in pieces, write it under a temporary name
and rename it in, write a burst, remove the folder and create it again,
rewrite a dump (a re-test), drop a file that is no image; and a watch that
is stopped and started again on the same database. Every dump must be
judged exactly once and recorded once, none before it is complete, and the
page must be whole whenever it is read.

usage: watch_test.py OTPTOOL   (unittest's options may follow)
"""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from started import ServiceManager, kill_started, started  # noqa: E402

TOOL = None


def wait_for(what, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if what():
            return True
        time.sleep(0.02)
    return False


class Watch:
    """A running otptool watch and the lines it has written so far; it
    tells a socket of its own when it watches, as it tells systemd."""

    def __init__(self, *args):
        self.manager = ServiceManager()
        self.p = subprocess.Popen([TOOL, "watch"] + [str(a) for a in args],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=self.manager.env())
        started(self.p)
        self.lines, self.err = [], b""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.append(line.decode("utf-8", "replace").rstrip("\n"))

    def ready(self, seconds=60):
        """Waits until the watch says it watches its folder (READY=1)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            said = self.manager.told(max(0.01, deadline - time.time()))
            if said is None:
                break
            if b"READY=1" in said:
                return True
        raise AssertionError("the watch never said it was watching")

    def judged(self, name):
        return [x for x in self.lines if x.startswith(name + ":")]

    def stop(self, sig=signal.SIGTERM):
        self.p.send_signal(sig)
        self.err = self.p.stderr.read()
        code = self.p.wait(timeout=30)
        self.reader.join(timeout=10)
        self.p.stdout.close()
        self.p.stderr.close()
        self.manager.close()
        return code


class WatchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="otptool-watch.")
        self.dir = os.path.join(self.tmp, "dumps")
        os.makedirs(self.dir)
        sample = os.path.join(self.tmp, "sample.bin")
        subprocess.run([TOOL, "sample", "-o", sample], check=True)
        with open(sample, "rb") as f:
            self.good = f.read()
        self.db = os.path.join(self.tmp, "line.db")

    def tearDown(self):
        kill_started()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dump(self, name, data=None, pieces=1, pause=0.0):
        """Writes a dump in `pieces`, `pause` seconds apart, then closes it."""
        data = self.good if data is None else data
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            step = -(-len(data) // pieces)
            for at in range(0, len(data), step):
                f.write(data[at:at + step])
                f.flush()
                time.sleep(pause)
        return path

    def recorded(self):
        db = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True)
        try:
            return db.execute("SELECT e.name, r.id, r.finished FROM entries e "
                              "JOIN runs r ON r.id = e.run_id ORDER BY r.id, e.seq").fetchall()
        finally:
            db.close()

    def test_every_dump_is_judged_once_when_complete_and_recorded_once(self):
        self.dump("before.bin")  # there at the start
        page = os.path.join(self.tmp, "shift.html")
        w = Watch(self.dir, "--db", self.db, "--station", "S1", "--report", page, "-j", "2")
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "before.bin"))),
                        w.lines)
        # A slow writer: a second in five pieces; nothing judged before its close.
        slow = threading.Thread(target=self.dump, args=("slow.bin",),
                                kwargs={"pieces": 5, "pause": 0.2})
        slow.start()
        time.sleep(0.5)
        self.assertEqual(w.judged(os.path.join(self.dir, "slow.bin")), [])
        slow.join()
        # Renamed in from a temporary name, which is never judged.
        tmp = self.dump(".incoming.part")
        os.rename(tmp, os.path.join(self.dir, "renamed.bin"))
        # A burst.
        for i in range(300):
            self.dump("burst%03d.bin" % i)
        # No image at all, and a name of odd bytes.
        self.dump("notes.txt", b"operator: shift B\n")
        odd = os.fsencode(self.dir) + b"/odd \xff name.bin"
        with open(odd, "wb") as f:
            f.write(self.good)
        # The folder removed and created again, and a dump in it.
        self.assertTrue(wait_for(lambda: len(w.lines) >= 305, 30), len(w.lines))
        shutil.rmtree(self.dir)
        time.sleep(0.5)
        os.makedirs(self.dir)
        time.sleep(0.6)
        self.dump("after.bin")
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "after.bin"))),
                        w.lines[-5:])
        # The page is whole whenever it is read.
        for _ in range(20):
            if os.path.exists(page):
                with open(page, encoding="utf-8") as f:
                    text = f.read()
                self.assertTrue(text.startswith("<!DOCTYPE html>") and
                                text.endswith("</html>\n"), text[-100:])
            time.sleep(0.05)
        code = w.stop()
        # notes.txt is no image: it fails, and its line says so; the stop
        # asked for ends the watch well.
        self.assertEqual(code, 0, w.err)
        names = [x.split(": ", 1)[0] for x in w.lines
                 if x.startswith(self.dir) or x.startswith('"' + self.dir)]
        expected = ["before.bin", "slow.bin", "renamed.bin", "notes.txt", "after.bin"] + \
            ["burst%03d.bin" % i for i in range(300)]
        base = [os.path.basename(n) for n in names]
        self.assertEqual(sorted(b for b in base if "odd" not in b), sorted(expected))
        self.assertEqual(len([b for b in base if "odd" in b]), 1)
        slow_line = w.judged(os.path.join(self.dir, "slow.bin"))[0]
        self.assertIn("ok, 2903 bytes", slow_line)  # judged whole
        self.assertTrue(any(x.startswith("total: 306 entries") for x in w.lines), w.lines[-4:])
        rows = self.recorded()
        self.assertEqual(len(rows), 306)
        self.assertEqual({r[2] for r in rows}, {1})  # the run closed on SIGTERM
        self.assertIn(b"removed; waiting for it to be created again", w.err)

    def test_a_writer_s_dot_file_is_never_judged_and_its_dump_once(self):
        # An upload written as .m001.bin.part, left there while the watch
        # goes on (z.bin, written after it, judged: its close was seen),
        # then renamed to m001.bin: one entry, m001.bin's.
        w = Watch(self.dir, "--db", self.db, "--station", "S1")
        part = self.dump(".m001.bin.part")
        self.dump("z.bin")
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "z.bin"))), w.lines)
        os.rename(part, os.path.join(self.dir, "m001.bin"))
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "m001.bin"))),
                        w.lines)
        self.assertEqual(w.stop(), 0, w.err)
        entries = [x for x in w.lines if x.startswith(self.dir)]
        self.assertEqual([os.path.basename(x.split(": ", 1)[0]) for x in entries],
                         ["z.bin", "m001.bin"], w.lines)
        self.assertEqual(sorted(r[0] for r in self.recorded()), ["m001.bin", "z.bin"])

    def test_a_restart_judges_nothing_twice_and_a_rewritten_dump_again(self):
        for name in ("a.bin", "b.bin"):
            self.dump(name)
        w = Watch(self.dir, "--db", self.db, "--station", "S1")
        self.assertTrue(wait_for(lambda: len(w.judged(os.path.join(self.dir, "b.bin"))) == 1))
        w.stop(signal.SIGKILL)  # killed: its run stays unfinished
        self.dump("c.bin")  # arrives while no watch runs
        w = Watch(self.dir, "--db", self.db, "--station", "S1")
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "c.bin"))), w.lines)
        erased = b"\xff" * len(self.good)
        self.dump("a.bin", erased)  # a re-test of a.bin with other content
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "a.bin"))), w.lines)
        self.assertEqual(w.stop(signal.SIGHUP), 0, w.err)
        self.assertEqual([x.split(":")[0] for x in w.lines if x.startswith(self.dir)],
                         [os.path.join(self.dir, n) for n in ("c.bin", "a.bin")])
        rows = self.recorded()
        self.assertEqual([(r[0], r[1]) for r in rows],
                         [("a.bin", 1), ("b.bin", 1), ("c.bin", 2), ("a.bin", 2)])
        self.assertEqual([r[2] for r in rows], [0, 0, 1, 1])
        # The killed run's judgements count as any other's, and the restart
        # says which run it resumes.
        self.assertIn(b"run 2 resumes run 1, which did not finish", w.err)
        db = sqlite3.connect(self.db)
        self.assertEqual(db.execute("SELECT COUNT(*) FROM judgements").fetchone(), (4,))
        self.assertEqual(db.execute("SELECT SUM(entries) FROM station_yield").fetchone(), (4,))
        self.assertEqual(db.execute("SELECT follows FROM runs ORDER BY id").fetchall(),
                         [(None,), (1,)])
        db.close()
        history = subprocess.run([TOOL, "history", self.db], capture_output=True, text=True)
        self.assertIn("resumes run 1: 2 entries", history.stdout)
        self.assertIn("interrupted (resumed by run 2), 2 entries", history.stdout)
        # Without --db, --since-start judges only what arrives.
        w = Watch(self.dir, "--since-start")
        w.ready()
        self.dump("d.bin")
        self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, "d.bin"))))
        self.assertEqual(w.stop(), 0, w.err)
        self.assertEqual([x.split(":")[0] for x in w.lines if x.startswith(self.dir)],
                         [os.path.join(self.dir, "d.bin")])

    def test_a_burst_of_ten_thousand_is_judged_once_each(self):
        # About 20,000 events at once, more than the kernel's queue holds by
        # default (16,384): where it overflows, the folder is scanned again,
        # and nothing is judged twice.
        w = Watch(self.dir, "-j", "4")
        w.ready()
        for i in range(10000):
            self.dump("b%05d.bin" % i)
        self.assertTrue(wait_for(lambda: len(w.lines) >= 10000, 120), len(w.lines))
        time.sleep(0.5)
        self.assertEqual(w.stop(), 0, w.err)
        names = [x.split(":")[0] for x in w.lines if x.startswith(self.dir)]
        self.assertEqual(len(names), 10000)
        self.assertEqual(len(set(names)), 10000)

    def test_the_page_tells_what_the_watch_s_lines_told(self):
        # Seven identical dumps under limits, judged after the last periodic
        # page: the last page holds the capability and the group the lines
        # told, and the run records the options as given.
        limits = os.path.join(self.tmp, "limits.json")
        with open(limits, "w") as f:
            f.write('{"lsc": {"falloff_pct": [50, 85]}}')
        page = os.path.join(self.tmp, "shift.html")
        w = Watch(self.dir, "--limits", limits, "--report", page, "--db", self.db,
                  "--station", "A", "--since-start")
        w.ready()
        for i in range(7):
            self.dump("m%d.bin" % i)
        self.assertTrue(wait_for(lambda: len(w.judged(os.path.join(self.dir, "m6.bin"))) == 1),
                        w.lines)
        # The page is rewritten at most every 3 s: the last dump's is written
        # before the stop, and the stop's must be written all the same.
        self.assertTrue(wait_for(lambda: os.path.exists(page)))
        time.sleep(3.5)
        self.assertEqual(w.stop(), 0, w.err)
        told = "\n".join(w.lines)
        self.assertIn("identical lens-shading planes in 7 images", told)
        self.assertIn("capability lsc.falloff_pct (r) [50, 85]: 7 modules", told)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("No limits were given", text)
        self.assertNotIn("No two files share", text)
        self.assertIn("7 files: " + os.path.join(self.dir, "m0.bin"), text)
        self.assertIn("lsc.falloff_pct (r)", text)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.endswith(".writing")], [])
        db = sqlite3.connect(self.db)
        options, = db.execute("SELECT options FROM runs").fetchone()
        db.close()
        options = json.loads(options)
        self.assertEqual((options["report"], options["since_start"], options["station"]),
                         (page, True, "A"))

    def test_a_hard_link_and_a_late_symbolic_link_are_judged(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        for name in ("a.bin", "b.bin"):
            with open(os.path.join(elsewhere, name), "wb") as f:
                f.write(self.good)
        w = Watch(self.dir)
        w.ready()
        os.link(os.path.join(elsewhere, "a.bin"), os.path.join(self.dir, "hard.bin"))
        os.symlink(os.path.join(elsewhere, "b.bin"), os.path.join(self.dir, "soft.bin"))
        for name in ("hard.bin", "soft.bin"):
            self.assertTrue(wait_for(lambda: w.judged(os.path.join(self.dir, name))), w.lines)
        self.assertEqual(w.stop(), 0, w.err)
        self.assertEqual(len([x for x in w.lines if x.startswith(self.dir)]), 2, w.lines)

    def test_a_folder_that_is_not_there_is_one_line(self):
        run = subprocess.run([TOOL, "watch", os.path.join(self.tmp, "none")], capture_output=True)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
