#!/usr/bin/python3
"""otptool report, opened in a real browser (Debian's chromium, driven
headless by chromedriver through Selenium).

Makes a mixed lot (valid modules, each kind of failure, a short image, an
empty file, an unreadable entry, an identical-calibration group), writes its
page, and checks that the page loads without an error on the console, that
its counts equal those of `check --json` for the same lot, that the table has
one row per failing or warned module, that sorting and filtering change the
rows as they should, that every plot is present and drawn, and that a
module's heatmaps open in place. Screenshots are kept in SHOTS_DIR.

usage: report_browser_test.py OTPTOOL SHOTS_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

OTPTOOL, SHOTS = sys.argv[1], sys.argv[2]
FAILURES = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        FAILURES.append(what)


def make(lot, name, description):
    subprocess.run([OTPTOOL, "make", "-", "-o", os.path.join(lot, name)],
                   input=json.dumps(description).encode(), check=True)


def make_lot(lot):
    os.makedirs(lot)
    # Modules of their own: r/g and the first R value differ from one to the next.
    for i in range(12):
        make(lot, "module%02d.bin" % i, {"awb": {"r_over_g": 540 + i, "gr_over_gb": 900 + i},
                                         "lsc": {"r": [100 + i] + [700] * 220}})
    for name, d in [("module_info_empty.bin", {"module_info": "empty"}),
                    ("awb_corrupt.bin", {"awb": "corrupt"}),
                    ("awb_tolerance.bin", {"awb": {"r_over_g": 700}}),
                    ("af_empty.bin", {"af": "empty"}),
                    ("af_range.bin", {"af": {"macro": 300, "infinity": 300}}),
                    ("lsc_corrupt.bin", {"lsc": "corrupt"}),
                    ("pdaf_empty.bin", {"pdaf": "empty"}),
                    ("short.bin", {"size": 1500})]:
        make(lot, name, d)
    open(os.path.join(lot, "zero.bin"), "wb").close()
    with open(os.path.join(lot, "too_big.bin"), "wb") as f:
        f.write(b"\0" * (1 << 20 | 1))
    shutil.copy(os.path.join(lot, "module03.bin"), os.path.join(lot, "module03_copy.bin"))


def main():
    os.makedirs(SHOTS, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        lot = os.path.join(tmp, "lot")
        make_lot(lot)
        limits = os.path.join(tmp, "limits.json")
        with open(limits, "w") as f:
            json.dump({"af": {"distance": [150, 900]}}, f)
        page = os.path.join(SHOTS, "report.html")
        r = subprocess.run([OTPTOOL, "report", lot, "-o", page, "--limits", limits, "-j", "2"],
                           capture_output=True, text=True)
        check(r.returncode == 2, "report exits 2 (one unreadable entry): %d" % r.returncode)
        doc = json.loads(subprocess.run([OTPTOOL, "check", "--json", "--limits", limits, lot],
                                        capture_output=True, text=True).stdout)
        total = doc["total"]
        needing_a_look = [e for e in doc["images"] if e["status"] != "ok" or e["warnings"]]
        with open(page, encoding="utf-8") as f:
            html = f.read()
        check("http://" not in html.replace('xmlns="http://www.w3.org/2000/svg"', "")
              and "https://" not in html and "<link" not in html and " src=" not in html,
              "the page fetches nothing from elsewhere")

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for a in ["--headless=new", "--disable-gpu", "--window-size=1400,1000",
                  "--disable-dev-shm-usage"]:
            options.add_argument(a)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # chromium refuses to start as root without it
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.get("file://" + page)
            driver.save_screenshot(os.path.join(SHOTS, "report-top.png"))
            errors = [m for m in driver.get_log("browser") if m["level"] in ("SEVERE", "ERROR")]
            check(not errors, "no error on the console: %r" % errors)

            def text(css):
                return driver.find_element(By.CSS_SELECTOR, css).text

            for key in ["entries", "images", "ok", "fail", "rejected", "unreadable", "warned"]:
                shown = text("#count-%s b" % key)
                check(shown == str(total[key]), "%s: page %s, JSON %s" % (key, shown, total[key]))
            # The yield counts every entry, the unreadable one too.
            want = "%.1f %%" % (100.0 * total["ok"] / total["entries"])
            check(text("#yield b") == want, "yield: page %s, ok / entries %s"
                  % (text("#yield b"), want))
            # The section table: its labels, and each cell the JSON's count of
            # that section in that state.
            states = ["valid", "empty", "corrupt", "cut short", "not run"]
            sections = ["module_info", "awb", "lsc", "af", "pdaf"]
            heads = [th.text for th in driver.find_elements(By.CSS_SELECTOR, "#states thead th")]
            check(heads == ["section"] + states, "section table heads: %r" % heads)
            for tr in driver.find_elements(By.CSS_SELECTOR, "#states tbody tr"):
                label = tr.find_element(By.CSS_SELECTOR, "th").text
                cells = [td.text for td in tr.find_elements(By.CSS_SELECTOR, "td")]
                want = [str(sum(1 for e in doc["images"]
                                if e.get("sections", {}).get(label) == s)) for s in states]
                check(label in sections and cells == want,
                      "section table row %s: page %r, JSON %r" % (label, cells, want))
            rows = [tr.find_element(By.CSS_SELECTOR, "th").text
                    for tr in driver.find_elements(By.CSS_SELECTOR, "#states tbody tr")]
            check(rows == sections, "section table rows in the driver's order: %r" % rows)

            for figure in ["bits", "sections", "scatter", "hist-af", "hist-falloff-r",
                           "hist-falloff-gr", "hist-falloff-gb", "hist-falloff-b", "hist-colour",
                           "hist-pdaf"]:
                f = driver.find_element(By.ID, figure)
                marks = f.find_elements(By.CSS_SELECTOR, "svg rect, svg circle, svg path, td")
                size = f.size
                check(len(marks) > 0 and size["height"] > 50 and size["width"] > 200,
                      "plot %s is present and drawn (%d marks)" % (figure, len(marks)))
                check(f.find_element(By.TAG_NAME, "figcaption").text.strip() != "",
                      "plot %s states its figures" % figure)
            groups = driver.find_elements(By.CSS_SELECTOR, "#identical li")
            check(len(groups) == len(total["identical_calibration"]) and len(groups) > 0,
                  "identical-calibration groups: page %d, JSON %d"
                  % (len(groups), len(total["identical_calibration"])))

            rows = driver.find_elements(By.CSS_SELECTOR, "#modules tbody tr")
            check(len(rows) == len(needing_a_look),
                  "one row per failing or warned module: %d rows, %d modules"
                  % (len(rows), len(needing_a_look)))
            names = sorted(r.find_element(By.CSS_SELECTOR, "td.file").text for r in rows)
            check(names == sorted(e["file"] for e in needing_a_look), "the rows are those modules")
            # Most severe first: failing, rejected, unreadable, then warned.
            order = {"fail": 0, "rejected": 1, "unreadable": 2, "ok": 3}
            verdicts = [order[r.get_attribute("data-verdict")] for r in rows]
            check(verdicts == sorted(verdicts), "the table opens failing, rejected, unreadable, "
                  "warned: %r" % verdicts)
            # Each row says why, in words.
            why = {r.find_element(By.CSS_SELECTOR, "td.file").text:
                   r.find_element(By.CSS_SELECTOR, "td.why").text for r in rows}
            for name, says in [("af_empty.bin", "af empty (flag at 82 is 0x00)"),
                               ("lsc_corrupt.bin", "lsc corrupt: computed 0x"),
                               ("short.bin", "a short read: 1500 bytes of 2903, lsc, pdaf cut short"),
                               ("zero.bin", "0 bytes: no verdict published"),
                               ("awb_tolerance.bin", "awb out of the plug-in's tolerance")]:
                shown = why.get(os.path.join(lot, name), "")
                check(says in shown, "%s says why: %r" % (name, shown))
            # The failure summary counts by reason, and an entry filters the table.
            button = driver.find_element(By.CSS_SELECTOR, "#why-summary button[data-why='af empty']")
            check(button.text == "af empty: 1", "the summary counts af empty: %r" % button.text)
            button.click()
            listed = [r.find_element(By.CSS_SELECTOR, "td.file").text
                      for r in driver.find_elements(By.CSS_SELECTOR, "#modules tbody tr")]
            check(listed == [os.path.join(lot, "af_empty.bin")],
                  "choosing af empty lists that module alone: %r" % listed)
            driver.save_screenshot(os.path.join(SHOTS, "report-why.png"))
            driver.find_element(By.CSS_SELECTOR, "#why-filter button").click()
            check(len(driver.find_elements(By.CSS_SELECTOR, "#modules tbody tr")) == len(rows),
                  "show all brings every row back")

            # Sorting by AF distance: ascending, then descending; rows without a
            # distance sort last either way.
            header = driver.find_element(By.XPATH, "//table[@id='modules']//th[starts-with(.,'AF')]")
            column = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "#modules thead th")].index(header.text)

            def distances():
                out = []
                for r in driver.find_elements(By.CSS_SELECTOR, "#modules tbody tr"):
                    v = r.find_elements(By.TAG_NAME, "td")[column].get_attribute("data-v")
                    out.append(float(v) if v else None)
                return out

            def in_order(values, reverse):
                known = [v for v in values if v is not None]
                return (values == known + [None] * (len(values) - len(known))
                        and known == sorted(known, reverse=reverse))

            header.click()
            up = distances()
            check(in_order(up, False), "sorting by AF distance puts it in ascending order: %r" % up)
            header.send_keys(" ")  # Space sorts as Enter and a click do
            down = distances()
            check(in_order(down, True), "sorting again puts it in descending order: %r" % down)

            select = Select(driver.find_element(By.ID, "verdict"))
            for verdict, count in [("fail", total["fail"]), ("unreadable", total["unreadable"]),
                                   ("rejected", total["rejected"]), ("all", len(needing_a_look))]:
                select.select_by_value(verdict)
                visible = [r for r in driver.find_elements(By.CSS_SELECTOR, "#modules tbody tr")
                           if r.is_displayed()]
                check(len(visible) == count and text("#shown") == str(count),
                      "filtering by %s shows %d rows (%d expected)" % (verdict, len(visible), count))
                check(all(verdict == "all" or r.get_attribute("data-verdict") == verdict
                          for r in visible), "filtering by %s shows only those" % verdict)
            driver.find_element(By.ID, "table").location_once_scrolled_into_view
            driver.save_screenshot(os.path.join(SHOTS, "report-table.png"))

            summary = driver.find_element(By.CSS_SELECTOR, "details[data-hm] summary")
            summary.click()
            heatmap = driver.find_elements(By.CSS_SELECTOR, "#modules tr.hm svg image")
            check(len(heatmap) == 6, "a module's heatmaps open in place: %d maps" % len(heatmap))
            driver.find_element(By.CSS_SELECTOR, "#modules tr.hm").location_once_scrolled_into_view
            driver.save_screenshot(os.path.join(SHOTS, "report-heatmaps.png"))
            # An opened heatmap's style stays in its own drawing.
            note = driver.find_element(By.CSS_SELECTOR, "p.note").value_of_css_property("font-size")
            check(note == "15px", "the page's notes keep their size with a heatmap open: %s" % note)
            # Sorting closes the opened module with its heatmaps' row.
            header.send_keys(Keys.ENTER)
            check(not driver.find_elements(By.CSS_SELECTOR, "#modules tr.hm, #modules details[open]"),
                  "after a sort no heatmap row is left without its module")
            errors = [m for m in driver.get_log("browser") if m["level"] in ("SEVERE", "ERROR")]
            check(not errors, "still no error on the console: %r" % errors)
        finally:
            driver.quit()
    print("screenshots in " + SHOTS)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
