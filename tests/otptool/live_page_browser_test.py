#!/usr/bin/env python3
"""The page a station's watch keeps, in a real browser while the watch
runs: it says the station, that it is live, when it was rewritten and how
many dumps; it reloads itself as dumps arrive and keeps the reader's view
(the verdict filter, the search, the scroll); once the watch stops it says
"ended at"; a page not rewritten for three of its periods says it is stale.

usage: live_page_browser_test.py OTPTOOL SCREENSHOT_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_checks import FAILURES, check, chromium, wait_for  # noqa: E402


def main():
    tool, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="otptool-live.")
    watch = None
    d = None
    try:
        dumps = os.path.join(tmp, "dumps")
        os.makedirs(dumps)
        sample = os.path.join(tmp, "sample.bin")
        subprocess.run([tool, "sample", "-o", sample], check=True)
        with open(sample, "rb") as f:
            good = f.read()
        bad = good[:2000] + bytes([good[2000] ^ 1]) + good[2001:]

        def dump(name, data):
            # Written beside and renamed in, as a station's reader does.
            part = os.path.join(dumps, "." + name + ".part")
            with open(part, "wb") as f:
                f.write(data)
            os.rename(part, os.path.join(dumps, name))

        for i in range(40):
            dump("m%03d.bin" % i, bad if i % 4 == 0 else good)
        page = os.path.join(tmp, "shift.html")
        watch = subprocess.Popen([tool, "watch", dumps, "--report", page, "--station", "W",
                                  "--db", os.path.join(tmp, "line.db")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def page_text():
            with open(page, encoding="utf-8") as f:
                return f.read()
        check(wait_for(lambda: "· 40 dumps" in page_text()), "the watch writes its page")
        live_copy = page_text()

        d = chromium(os.path.join(tmp, "chromium"))
        d.get("file://" + page)

        def live():
            return d.execute_script("var l = document.getElementById('live');"
                                    "return l ? [l.textContent, l.className] : null")
        said = live()
        check(said and re.fullmatch(r"station W · live · rewritten \d\d:\d\d:\d\d UTC · 40 dumps",
                                    said[0]) is not None, "it says what is live (%r)" % (said,))
        d.save_screenshot(os.path.join(shots, "live-page.png"))

        # The reader's view: the failing modules, a search, scrolled down.
        # Every fourth dump fails.
        Select(d.find_element("id", "verdict")).select_by_value("fail")
        d.find_element("id", "search").send_keys("m0")
        d.execute_script("document.activeElement.blur()")
        d.execute_script("window.scrollTo(0, 600)")
        before = d.execute_script("return [location.hash, window.scrollY, "
                                  "document.getElementById('shown').textContent]")
        check(before[2] == "10", "the view lists m000, m004, ... m036 (%r)" % (before,))

        for i in range(40, 61):
            dump("m%03d.bin" % i, bad if i % 4 == 0 else good)
        # m040, m044, ... m060 fail too: the page, reloaded by itself, lists 16.
        check(wait_for(lambda: live()[0].endswith("· 61 dumps")),
              "a dump that arrives is on the page without a reload by hand (%r)" % (live(),))
        check(wait_for(lambda: d.execute_script(
            "return document.getElementById('shown').textContent") == "16"),
              "the reloaded page lists the view's new modules")
        after = d.execute_script("return [location.hash, window.scrollY, "
                                 "document.getElementById('verdict').value, "
                                 "document.getElementById('search').value]")
        check(after[0] == before[0] and after[2:] == ["fail", "m0"],
              "the filter and the search are kept (%r, %r)" % (before, after))
        check(abs(after[1] - before[1]) <= 2, "the scroll is kept (%r, %r)" % (before, after))

        watch.send_signal(signal.SIGTERM)
        check(watch.wait(timeout=30) == 0, "the watch stops")
        watch = None
        check(wait_for(lambda: "ended at" in live()[0]),
              "once the watch stops the page says so (%r)" % (live(),))
        said = live()
        check(re.fullmatch(r"station W · ended at \d\d:\d\d:\d\d UTC · 61 dumps", said[0])
              is not None and "ended" in said[1], "it says when (%r)" % (said,))
        d.save_screenshot(os.path.join(shots, "live-page-ended.png"))

        # A page whose watch stopped writing, its last rewrite 10 minutes
        # ago: stale.
        old = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 600))
        stale = os.path.join(tmp, "stale.html")
        with open(stale, "w", encoding="utf-8") as f:
            f.write(re.sub(r'data-rewritten="[^"]*"', 'data-rewritten="%s"' % old, live_copy))
        d.get("file://" + stale)
        said = live()
        check("stale" in said[1] and re.search(r"stale: not rewritten for 6\d\d s", said[0]),
              "a page not rewritten for three periods says it is stale (%r)" % (said,))
        d.save_screenshot(os.path.join(shots, "live-page-stale.png"))
    finally:
        if d is not None:
            d.quit()
        if watch is not None:
            watch.kill()
            watch.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d checks failed" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
