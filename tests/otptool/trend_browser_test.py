#!/usr/bin/env python3
"""otptool trend's page in headless Debian chromium (chromedriver through
Selenium): a history of 60 days and 3 stations with a drift planted in
station B's AF distance from day 40 (database_test.make_history), charted at
1400 and 390 px and printed to PDF. The screenshots and the PDF stay in
SHOTS_DIR to be looked at.

usage: trend_browser_test.py OTPTOOL SHOTS_DIR   (exit status 0 when every check holds)
"""
import base64
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import database_test  # noqa: E402
from browser_checks import FAILURES, check, chromium  # noqa: E402


def main():
    tool, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    database_test.TOOL = tool
    with tempfile.TemporaryDirectory() as tmp:
        url = database_test.make_history(database_test.Sqlite(tmp), drift=True)
        page = os.path.join(tmp, "trend.html")
        run = subprocess.run([tool, "trend", url, "-o", page, "--run-page", "runs/run-{id}.html"],
                             capture_output=True)
        check(run.returncode == 0, "trend -o writes the page (%r)" % run.stderr)
        check(b"(6 alarms, 0 acknowledged, 0 as chance alone raises them, 9 charts of 540 points)"
              in run.stdout,
              "its line counts the alarms (%r)" % run.stdout)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        check("<script" not in html and "http://" not in html.replace(
            'xmlns="http://www.w3.org/2000/svg"', ""), "the page runs and fetches nothing")

        d = chromium(os.path.join(tmp, "chromium"), 1400, 1000, hide_scrollbars=True)
        try:
            for width in (1400, 390):
                d.set_window_size(width, 1000)
                d.get("file://" + page)
                height = d.execute_script("return document.body.scrollHeight")
                d.set_window_size(width, min(height, 6000))
                d.save_screenshot(os.path.join(shots, "trend-%d.png" % width))
                wide = d.execute_script(
                    "return [document.documentElement.scrollWidth, window.innerWidth]")
                check(wide[0] <= wide[1], "%d px: nothing runs off the page's side (%r)"
                      % (width, wide))
                # The charts' smallest text as drawn, in CSS pixels.
                smallest = d.execute_script("""return Math.min(...[...document.querySelectorAll(
                    'svg.trend text')].map(t => t.getBoundingClientRect().height))""")
                check(smallest >= 9, "%d px: the charts' text is %.1f px high or more"
                      % (width, smallest))
                # Station B's AF distance mean is ringed on its 20 drifting
                # days (2026-11-10 to 11-29) on its X-bar, EWMA and CUSUM
                # charts, each linked to its run's page: day 40 is run
                # 1 + 3 * 40 + 1 = 122.
                rings = d.execute_script("""return [...document.querySelectorAll(
                    'svg.trend circle.alarm')].map(c => c.parentNode.getAttribute('href'))""")
                check(len(rings) == 60, "%d px: 3 x 20 points ringed as alarms (%d)"
                      % (width, len(rings)))
                check(rings and rings[0] == "runs/run-122.html",
                      "the first leads to run 122's page (%r)" % rings[:1])
                check(d.execute_script("return document.querySelectorAll('svg.trend circle."
                                       "chance').length") == 0, "no point ringed as chance")
                rows = d.execute_script("return document.querySelectorAll('#alarms tbody tr')"
                                        ".length")
                check(rows == 6, "%d px: the alarms' table has the 6 alarms (%d)" % (width, rows))
                # Each chart's text alternative states its alarms.
                said = d.execute_script("""return [...document.querySelectorAll('svg.trend')]
                    .map(s => document.getElementById(s.getAttribute('aria-describedby'))
                    .textContent)""")
                check(any(t.startswith("af.distance mean: 4 alarms: beyond_3_sigma above, "
                                       "2026-11-10 to 2026-11-29") for t in said)
                      and any(t.startswith("yield: no alarm") for t in said),
                      "%d px: each chart's description states its alarms (%r)" % (width, said))
            pdf = base64.b64decode(d.execute_cdp_cmd("Page.printToPDF", {
                "printBackground": True, "landscape": True})["data"])
            path = os.path.join(shots, "trend.pdf")
            with open(path, "wb") as f:
                f.write(pdf)
            text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True,
                                  text=True).stdout
            for words in ["Is the line drifting?", "beyond_3_sigma", "Station B",
                          "af.distance mean", "2026-11-10 to 2026-11-29"]:
                check(words in text, "the printed page says %r" % words)

            # The run page a ringed point leads to, made for the trend,
            # leads back to it.
            runs = os.path.join(tmp, "runs")
            os.makedirs(runs)
            made = subprocess.run([tool, "report", "--db", url, "--run", "122", "--trend-page",
                                   "../trend.html", "-o", os.path.join(runs, "run-122.html")],
                                  capture_output=True)
            check(made.returncode in (0, 1), "the run's page is made (%r)" % made.stderr)
            d.get("file://" + os.path.join(runs, "run-122.html"))
            back = d.find_element("css selector", "p.back a")
            back.click()
            check(d.title.startswith("6 alarms: trend of"),
                  "the run's page links back to its trend (%r)" % d.title)
            bad = subprocess.run([tool, "report", "lot", "--trend-page", "t.html", "-o", "x.html"],
                                 capture_output=True, cwd=tmp)
            check(bad.returncode == 2 and b"--trend-page" in bad.stderr,
                  "--trend-page without --db is refused (%r)" % bad.stderr)
            # A cause recorded for station B's drift: its page, of station B
            # alone, says so in its title and lists the alarms acknowledged,
            # with the cause beside them.
            cause = subprocess.run([tool, "trend", url, "--cause", "nozzle 3 <replaced>",
                                    "--group", "2026-11-10", "--station", "B", "--chart",
                                    "af.distance mean", "--who", "ana"], capture_output=True)
            check(cause.returncode == 0, "the cause is recorded (%r)" % cause.stderr)
            b_page = os.path.join(tmp, "trend-b.html")
            run = subprocess.run([tool, "trend", url, "--station", "B", "-o", b_page],
                                 capture_output=True)
            check(b"(0 alarms, 6 acknowledged, 0 as chance" in run.stdout,
                  "its line counts them as acknowledged (%r)" % run.stdout)
            d.set_window_size(1400, 1000)
            d.get("file://" + b_page)
            check(d.title == "0 alarms: trend of line1.db, station B by day, 2026-10-01 to "
                  "2026-11-29", "the title names the station and period (%r)" % d.title)
            kinds = d.execute_script("return [...document.querySelectorAll('#alarms tbody tr')]"
                                     ".map(r => [r.cells[0].textContent, r.cells[7].textContent])")
            check(len(kinds) == 6 and all(k == "acknowledged" and c.startswith(
                "nozzle 3 <replaced> (cause 1, ana, ") for k, c in kinds),
                  "each alarm is listed as acknowledged with its cause (%r)" % kinds[:2])
            check(d.execute_script("return document.querySelectorAll('svg.trend circle.alarm')"
                                   ".length") == 0, "no point is ringed as an alarm that counts")
            d.save_screenshot(os.path.join(shots, "trend-acknowledged.png"))
        finally:
            d.quit()
    print("%d checks failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
