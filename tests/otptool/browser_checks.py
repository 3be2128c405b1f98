"""What the browser tests share: a check that is said and counted, a wait
with a deadline, and headless chromium started as the project's tests
start it."""
import os
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

FAILURES = []


def check(condition, what):
    print(("ok: " if condition else "FAIL: ") + what)
    if not condition:
        FAILURES.append(what)


def wait_for(what, seconds=30):
    """Whether `what` comes true before the deadline; a query that fails
    meanwhile (a page reloading under it) is asked again."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if what():
                return True
        except Exception:
            pass
        time.sleep(0.1)
    return False


def chromium(profile, width=1200, height=900, hide_scrollbars=False, console=False):
    """Headless chromium with its profile in `profile`, at `width` x
    `height`; with `console`, its console's messages kept for the test."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
              "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--window-size=%d,%d" % (width, height),
              "--user-data-dir=" + profile] + (["--hide-scrollbars"] if hide_scrollbars else []):
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses to start as root without it
    if console:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    d.set_window_size(width, height)
    return d
