#!/usr/bin/env python3
"""The served line in a real browser: three stations' watches writing into
one database, one of them killed; the line's page shows each station's
state (the killed one stale), a new dump without a reload, the
numbers history --json tells, and a run's page by keyboard.

usage: serve_browser_test.py OTPTOOL SCREENSHOT_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_checks import FAILURES, check, chromium, wait_for  # noqa: E402


def main():
    tool, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="otptool-served.")
    procs, d = {}, None
    feeding = threading.Event()
    try:
        sample = os.path.join(tmp, "sample.bin")
        subprocess.run([tool, "sample", "-o", sample], check=True)
        with open(sample, "rb") as f:
            good = f.read()
        db = os.path.join(tmp, "line.db")
        subprocess.run([tool, "check", sample, "--db", db], check=True,
                       stdout=subprocess.DEVNULL)  # the schema, and a run of no station
        count = {}

        def dump(station):
            n = count.get(station, 0)
            count[station] = n + 1
            folder = os.path.join(tmp, station)
            part = os.path.join(folder, ".m%04d.part" % n)
            with open(part, "wb") as f:
                f.write(good)
            os.rename(part, os.path.join(folder, "m%04d.bin" % n))

        for station in "ABC":
            os.makedirs(os.path.join(tmp, station))
            procs[station] = subprocess.Popen(
                [tool, "watch", os.path.join(tmp, station), "--db", db, "--station", station],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A station not seen for 15 s is stale: the live ones get a dump a
        # second from the start, so that a slow machine keeps them live.
        server = subprocess.Popen([tool, "serve", db, "--listen", "127.0.0.1:0",
                                   "--stale-after", "15"], stdout=subprocess.PIPE)
        procs["serve"] = server
        port = int(server.stdout.readline().decode().split(":")[3].split("/")[0])
        base = "http://127.0.0.1:%d" % port

        def line():
            with urllib.request.urlopen(base + "/api/line", timeout=10) as r:
                return {s["station"]: s for s in json.loads(r.read())["stations"]}
        for station in "ABC":
            for _ in range(3):
                dump(station)
        check(wait_for(lambda: all(line()[s]["entries"] >= 3 for s in "ABC"), seconds=60),
              "three stations' dumps are recorded and served")

        def feed():
            while not feeding.wait(1.0):
                for s in "AB":
                    dump(s)
        threading.Thread(target=feed, daemon=True).start()

        d = chromium(os.path.join(tmp, "chromium"))
        d.get(base + "/")
        d.execute_script("window.notReloaded = true")

        def shown():
            return {r[0]: r[1:] for r in d.execute_script(
                "return [...document.querySelectorAll('#stations tbody tr')].map(r => "
                "[r.getAttribute('data-station'), r.querySelector('[data-k=state]').textContent,"
                " +r.querySelector('[data-k=entries]').textContent])")}
        check(wait_for(lambda: all(shown()[s][0].startswith("live") for s in "AB"), seconds=60),
              "the stations writing are live (%r)" % (shown(),))
        check(shown().get("(none)", [""])[0].startswith("ended"),
              "the check of no station is ended (%r)" % (shown(),))

        # Station C's watch is killed; A and B go on, a dump a second.
        procs["C"].send_signal(signal.SIGKILL)
        procs["C"].wait()
        check(wait_for(lambda: shown()["C"][0].startswith("stale"), seconds=90),
              "the killed station is shown stale without a reload (%r)" % (shown(),))
        check(wait_for(lambda: all(shown()[s][0].startswith("live") for s in "AB"), seconds=60),
              "the others are live (%r)" % (shown(),))
        # A recorded dump comes onto the page without a reload (it asks
        # every 2 s; how soon is bench/serve's to say, not a test's on a
        # machine that may be loaded).
        before = line()["A"]["entries"]
        check(wait_for(lambda: line()["A"]["entries"] > before, seconds=60), "A records on")
        recorded = line()["A"]["entries"]
        t0 = time.time()
        check(wait_for(lambda: shown()["A"][1] >= recorded, seconds=60),
              "a recorded dump comes onto the page (after %.1f s)" % (time.time() - t0))
        check(d.execute_script("return window.notReloaded === true"), "the page was not reloaded")
        d.save_screenshot(os.path.join(shots, "serve-line.png"))
        feeding.set()

        # Once the dumps stop, its numbers come to be the history's: each
        # station's newest run's entries.
        def history():
            runs = json.loads(subprocess.run([tool, "history", db, "--json"],
                                             capture_output=True, check=True).stdout)["runs"]
            newest = {}
            for r in runs:
                newest.setdefault(r["station"], r["entries"])
            return newest
        agree = wait_for(lambda: all(shown()[s][1] == history()[s] for s in "ABC"), seconds=60)
        check(agree, "each station's entries on the page are history --json's (%r, %r)"
              % ({s: shown()[s][1] for s in "ABC"}, history()))
        # A run's page by keyboard: Tab to station A's run, Enter.
        link = d.find_element("css selector", "#stations tr[data-station=A] [data-k=run] a")
        body = d.find_element("tag name", "body")
        for _ in range(40):
            body.send_keys(Keys.TAB) if d.switch_to.active_element == body else \
                d.switch_to.active_element.send_keys(Keys.TAB)
            if d.switch_to.active_element == link:
                break
        check(d.switch_to.active_element == link, "Tab reaches a station's run")
        run_id = link.text.split()[-1]
        link.send_keys(Keys.ENTER)
        check(wait_for(lambda: d.current_url.endswith("/runs/" + run_id)),
              "Enter opens the run's page (%s)" % d.current_url)
        report = subprocess.run([tool, "report", "--db", db, "--run", run_id, "-o", "-"],
                                capture_output=True).stdout.decode()
        check(d.execute_script("return document.title") in report,
              "it is report --db --run's page (%r)" % d.title)
        check(d.execute_script("var s = document.querySelector('a.skip'); "
                               "return s !== null && document.querySelector(s.getAttribute('href'))"
                               " !== null"),
              "its skip link leads to the modules' table")
        d.save_screenshot(os.path.join(shots, "serve-run.png"))
    finally:
        feeding.set()
        if d is not None:
            d.quit()
        for p in procs.values():
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d checks failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
