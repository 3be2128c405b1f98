#!/usr/bin/python3
"""otptool report, opened in a real browser (Debian's chromium, driven
headless by chromedriver through Selenium).

Makes a mixed lot (modules of several production dates, each kind of
failure, a module far outside the white-balance tolerance, a short image, an
empty file, an unreadable entry, a name with a control character, an
identical-calibration group), writes its page with limits, and checks what
a production engineer reads there against `check --json` for the same lot:
the counts, the section table, why each module failed and in which order,
the failure summary and its filter, the scatter's range and marks, the
histograms' bins and ticks, process capability, yield by date, sorting,
filtering, the search and the view kept in the page's address, a module's
details and heatmaps, the sticky header, styles kept to their own drawing,
contrast, the page at 1000 and 390 px, and the page printed to PDF with no
column cut. A one-image lot's page is opened too. Screenshots (and the PDF)
are kept in SHOTS_DIR.

usage: report_browser_test.py OTPTOOL SHOTS_DIR
"""
import base64
import csv
import io
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
from html.parser import HTMLParser

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_checks import FAILURES, check, chromium  # noqa: E402

OTPTOOL, SHOTS = sys.argv[1], sys.argv[2]
ODD_NAME = "tab\there.bin"
MARKUP_NAME = "<img src=x onerror=alert(1)>.bin"


def make(lot, name, description):
    subprocess.run([OTPTOOL, "make", "-", "-o", os.path.join(lot, name)],
                   input=json.dumps(description).encode(), check=True)


def make_lot(lot):
    os.makedirs(lot)
    # Modules of their own over three production dates: r/g, b/g and the
    # first R value differ from one to the next.
    for i in range(24):
        make(lot, "module%02d.bin" % i, {
            "module_info": {"year": 24, "month": 3, "day": 4 + i % 3},
            "awb": {"r_over_g": 560 + i % 7 * 4, "b_over_g": 615 + i % 5 * 5,
                    "gr_over_gb": 900 + i},
            "af": {"macro": 380 + i * 7, "infinity": 100},
            "lsc": {"r": [100 + i] + [700] * 220}})
    for name, d in [("module_info_empty.bin", {"module_info": "empty"}),
                    ("awb_corrupt.bin", {"awb": "corrupt"}),
                    ("awb_tolerance.bin", {"awb": {"r_over_g": 700}}),
                    ("awb_wild.bin", {"awb": {"r_over_g": 4000}}),
                    ("af_empty.bin", {"af": "empty"}),
                    ("af_range.bin", {"af": {"macro": 300, "infinity": 300}}),
                    ("lsc_corrupt.bin", {"lsc": "corrupt"}),
                    ("pdaf_empty.bin", {"pdaf": "empty"}),
                    ("short.bin", {"size": 1500}),
                    (ODD_NAME, {"af": "empty"}),
                    (MARKUP_NAME, {"pdaf": "corrupt"})]:
        make(lot, name, d)
    open(os.path.join(lot, "zero.bin"), "wb").close()
    with open(os.path.join(lot, "too_big.bin"), "wb") as f:
        f.write(b"\0" * (1 << 20 | 1))
    shutil.copy(os.path.join(lot, "module03.bin"), os.path.join(lot, "module03_copy.bin"))


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted([luminance(a), luminance(b)], reverse=True)
    return (la + 0.05) / (lb + 0.05)


def rgb(css):
    return [int(float(x)) for x in re.findall(r"[\d.]+", css)[:3]]


def fetching_tags(html):
    """The page's elements that would load something: a src, a link."""
    found = []

    class Tags(HTMLParser):
        def handle_starttag(self, tag, attrs):
            if tag == "link" or any(name == "src" for name, _ in attrs):
                found.append(tag)

    Tags().feed(html)
    return found


class Page:
    def __init__(self, driver):
        self.d = driver

    def els(self, css, within=None):
        return (within or self.d).find_elements(By.CSS_SELECTOR, css)

    def el(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def text(self, css):
        return self.el(css).text

    def rows(self):
        # A change's first rows are shown at once, the rest of its page of
        # them in the frame after, the table aria-busy meanwhile.
        WebDriverWait(self.d, 10).until(
            lambda d: d.execute_script("return !document.querySelector('#modules[aria-busy]')"))
        return self.els("#modules > tbody > tr:not(.hm)")

    def files(self):
        return [r.find_element(By.CSS_SELECTOR, "td.file").text for r in self.rows()]

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def console_errors(self):
        return [m for m in self.d.get_log("browser") if m["level"] in ("SEVERE", "ERROR")]

    def shot(self, name):
        self.d.save_screenshot(os.path.join(SHOTS, name))

    def print_pdf(self, name):
        """The page printed (its own page size) into SHOTS/name: the path
        and its text as pdftotext lays it out."""
        pdf = base64.b64decode(self.d.execute_cdp_cmd("Page.printToPDF", {
            "printBackground": True, "preferCSSPageSize": True})["data"])
        path = os.path.join(SHOTS, name)
        with open(path, "wb") as f:
            f.write(pdf)
        return path, subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True,
                                    text=True).stdout

    def full_shot(self, name, width):
        self.d.set_window_size(width, 1000)
        height = self.js("return document.documentElement.scrollHeight")
        self.d.set_window_size(width, min(height + 140, 12000))
        self.shot(name)
        self.d.set_window_size(width, 1000)


def the_lot(p, doc, lot, text_out):
    total = doc["total"]
    for key in ["entries", "images", "ok", "fail", "rejected", "unreadable", "warned"]:
        shown = p.text("#count-%s b" % key)
        check(shown == str(total[key]), "%s: page %s, JSON %s" % (key, shown, total[key]))
    # The yield counts every entry, the unreadable one too.
    want = "%.1f %%" % (100.0 * total["ok"] / total["entries"])
    check(p.text("#yield b") == want, "yield: page %s, ok / entries %s" % (p.text("#yield b"), want))
    # The section table: its labels, and each cell the JSON's count.
    states = ["valid", "empty", "corrupt", "cut short", "not run"]
    sections = ["module_info", "awb", "lsc", "af", "pdaf"]
    heads = [th.text for th in p.els("#states thead th")]
    check(heads == ["section"] + states, "section table heads: %r" % heads)
    labels = []
    for tr in p.els("#states tbody tr"):
        label = tr.find_element(By.CSS_SELECTOR, "th").text
        labels.append(label)
        cells = [td.text for td in tr.find_elements(By.CSS_SELECTOR, "td")]
        want = [str(sum(1 for e in doc["images"] if e.get("sections", {}).get(label) == s))
                for s in states]
        check(cells == want, "section table row %s: page %r, JSON %r" % (label, cells, want))
    check(labels == sections, "section table rows in the driver's order: %r" % labels)
    for figure in ["bits", "sections", "by-date", "scatter", "hist-af", "hist-falloff-r",
                   "hist-falloff-gr", "hist-falloff-gb", "hist-falloff-b", "hist-colour",
                   "hist-pdaf", "hist-cap-awb-r_over_g_deviation_pct"]:
        f = p.d.find_element(By.ID, figure)
        marks = p.els("svg rect, svg circle, svg path, td", f)
        check(len(marks) > 0 and f.size["height"] > 50 and f.size["width"] > 200,
              "plot %s is present and drawn (%d marks)" % (figure, len(marks)))
        check(p.els("figcaption", f)[0].text.strip() != "", "plot %s states its figures" % figure)
    groups = p.els("#identical li")
    check(len(groups) == len(total["identical_calibration"]) and len(groups) > 0,
          "identical-calibration groups: page %d, JSON %d"
          % (len(groups), len(total["identical_calibration"])))
    # A name with a control character is shown as the text output quotes it.
    quoted = [line.split(": ")[0] for line in text_out.splitlines() if "tab" in line][0]
    check(quoted.startswith('"') and "\\t" in quoted and quoted in p.files(),
          "an odd name is quoted as the text output quotes it: %r" % quoted)


def why_and_order(p, doc, lot):
    needing_a_look = [e for e in doc["images"] if e["status"] != "ok" or e["warnings"]]
    rows = p.rows()
    check(len(rows) == len(needing_a_look), "one row per failing or warned module: %d rows, %d"
          % (len(rows), len(needing_a_look)))
    # Most severe first: failing, rejected, unreadable, then warned.
    order = {"fail": 0, "rejected": 1, "unreadable": 2, "ok": 3}
    verdicts = [order[r.get_attribute("data-verdict")] for r in rows]
    check(verdicts == sorted(verdicts), "the table opens failing, rejected, unreadable, warned: %r"
          % verdicts)
    why = {r.find_element(By.CSS_SELECTOR, "td.file").text:
           r.find_element(By.CSS_SELECTOR, "td.why").text for r in rows}
    for name, says in [("af_empty.bin", "af empty (flag at 82 is 0x00)"),
                       ("lsc_corrupt.bin", "lsc corrupt: computed 0x"),
                       ("short.bin", "a short read: 1500 bytes of 2903, lsc, pdaf cut short"),
                       ("zero.bin", "0 bytes: no verdict published"),
                       ("awb_tolerance.bin", "awb out of the plug-in's tolerance")]:
        shown = why.get(os.path.join(lot, name), "")
        check(says in shown, "%s says why: %r" % (name, shown))
    # The failure summary counts by reason, and an entry filters the table
    # (and says so in the address).
    button = p.el("#why-summary button[data-why='lsc corrupt']")
    check(button.text == "lsc corrupt: 1", "the summary counts lsc corrupt: %r" % button.text)
    button.click()
    check(p.files() == [os.path.join(lot, "lsc_corrupt.bin")],
          "choosing lsc corrupt lists that module alone: %r" % p.files())
    check("why=lsc+corrupt" in p.js("return location.hash"),
          "the address keeps the reason: %s" % p.js("return location.hash"))
    p.shot("report-why.png")
    p.el("#why-filter button").click()
    check(len(p.rows()) == len(rows), "show all brings every row back")
    check(p.js("return location.hash") == "", "and the address forgets the reason")
    return needing_a_look


def scatter(p, doc):
    awb_bit = sum(1 for e in doc["images"] if "OTP_ERR_AWB_LIMIT" in (e["errors"] or []))
    with_awb = sum(1 for e in doc["images"] if "awb" in e.get("metrics", {}))
    # The legend's marks have no title.
    crosses = p.els("#scatter svg path[stroke='#D55E00'] > title")
    dots = p.els("#scatter svg circle[fill='#0072B2'] > title")
    # Crosses are the modules the plug-in found outside its tolerance, and
    # only those (a lens-shading failure is a dot).
    check(len(crosses) == awb_bit and len(crosses) + len(dots) == with_awb,
          "scatter: %d crosses for %d modules with OTP_ERR_AWB_LIMIT, %d dots, %d modules"
          % (len(crosses), awb_bit, len(dots), with_awb))
    ticks = [float(t.text) for t in p.els("#scatter svg text[text-anchor='middle']")
             if re.fullmatch(r"-?\d+(\.\d+)?", t.text)]
    check(ticks and max(ticks) <= 60, "one wild module (r/g +600 %%) does not stretch the axes: "
          "ticks up to %s" % (max(ticks) if ticks else None))
    caption = p.text("#scatter figcaption")
    check("1 beyond the axes" in caption, "the point beyond is counted: %r" % caption)
    # A point names its module, and links to its row.
    cross = p.els("#scatter svg a")[0]
    name = p.js("return arguments[0].querySelector('title').textContent", cross).split(": r/g")[0]
    p.js("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", cross)
    check(p.files() == [name], "a scatter point's link shows its module's row: %r, %r"
          % (name, p.files()))
    check(p.js("return decodeURIComponent(location.hash)").startswith("#file="),
          "the address names it: %s" % p.js("return location.hash"))
    p.el("#file-filter button").click()
    # The boxes' labels are drawn clear of the points, over them.
    under = p.js("""var marks = Array.prototype.filter.call(
            document.querySelectorAll('#scatter svg circle, #scatter svg path'),
            function (m) { return m.querySelector('title') !== null; });
        return Array.prototype.map.call(document.querySelectorAll('#scatter svg text.bound'),
            function (t) {
              var a = t.getBoundingClientRect();
              return [t.textContent, marks.filter(function (m) {
                var b = m.getBoundingClientRect();
                return a.left < b.right && b.left < a.right && a.top < b.bottom &&
                    b.top < a.bottom;
              }).length];
            });""")
    check(under and all(n == 0 for _, n in under),
          "the scatter's labels lie clear of its points: %r" % under)


def histograms(p, doc):
    # PDAF centre ratios of exactly 1 are counted in the bin that starts at 1.
    ones = sum(1 for e in doc["images"]
               if e.get("metrics", {}).get("pdaf", {}).get("centre_ratio") == 1.0)
    titles = [t.get_attribute("textContent") for t in p.els("#hist-pdaf svg rect title")]
    at_one = [t for t in titles if t.startswith("1 to ")]
    check(ones > 0 and at_one and at_one[0].endswith(": %d" % ones),
          "the %d ratios of exactly 1 are in the bin from 1: %r" % (ones, titles))
    # Whole counts, no "-0", every limit drawn; the wild distance is counted
    # beside the axis, not drawn to scale.
    for figure in ["hist-af", "hist-pdaf", "hist-colour"]:
        labels = [t.text for t in p.els("#%s svg text" % figure)]
        check("-0" not in labels, "%s has no -0 tick" % figure)
        counts = [t.text for t in p.els("#%s svg text[text-anchor='end']" % figure)]
        check(all(re.fullmatch(r"\d+", c) for c in counts if c),
              "%s counts modules in whole numbers: %r" % (figure, counts))
    limits = [t.text for t in p.els("#hist-af svg text.bound")].count("limit")
    check(limits == 2, "both AF limits are drawn: %d" % limits)
    # Labels of lines close together do not overprint.
    boxes = p.js("""return Array.from(document.querySelectorAll('#hist-af svg text.bound'))
        .map(function (t) { var r = t.getBBox(); return [r.x, r.y, r.width, r.height]; });""")
    overlap = [(a, b) for i, a in enumerate(boxes) for b in boxes[i + 1:]
               if a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3]
               and b[1] < a[1] + a[3]]
    check(not overlap, "no two line labels overlap: %r" % overlap)


def capability(p, doc):
    rows = doc["total"]["capability"]
    shown = p.els("#capability-table tbody tr")
    check(len(shown) == len(rows) and len(rows) > 0,
          "a capability row per bounded metric: page %d, JSON %d" % (len(shown), len(rows)))
    for tr, want in zip(shown, rows):
        cells = [c.text for c in tr.find_elements(By.TAG_NAME, "td")]
        name = want["metric"] + (" (%s)" % want["plane"] if want["plane"] else "")

        def fig(v):
            return "n/a" if v is None else ("%d" % v if v == int(v) else repr(v))
        def interval(low, high):
            return "n/a" if low is None else "%s to %s" % (fig(low), fig(high))
        got = [cells[1].split(" ")[0], cells[2], cells[3], cells[4], cells[5], cells[6], cells[7],
               cells[9]]
        expect = [str(want["modules"]), fig(want["mean"]), fig(want["sd"]), fig(want["cp"]),
                  fig(want["cpk"]), interval(want["cp_low"], want["cp_high"]),
                  interval(want["cpk_low"], want["cpk_high"]), str(want["above"])]
        check(tr.find_element(By.TAG_NAME, "th").text == name and got == expect,
              "capability %s: page %r, JSON %r" % (name, got, expect))
    link = p.el("#capability-table tbody tr th a").get_attribute("href").split("#")[1]
    check(p.els("#" + link + " svg"), "a capability row links to its histogram (#%s)" % link)


def by_date(p, doc):
    days = {}
    for e in doc["images"]:
        date = e.get("calibration", {}).get("module_info", {}).get("date")
        if date:
            modules, ok = days.get(date, (0, 0))
            days[date] = (modules + 1, ok + (e["status"] == "ok"))
    titles = [t.get_attribute("textContent") for t in p.els("#by-date svg g title")]
    want = ["%s: %d modules, %d ok, yield %.1f %%" % (d, m, k, 100.0 * k / m)
            for d, (m, k) in sorted(days.items())]
    check(titles == want, "modules and yield by date: page %r, JSON %r" % (titles, want))


def table(p, doc, lot, needing_a_look):
    total = doc["total"]
    header = p.d.find_element(By.XPATH, "//table[@id='modules']//th[starts-with(.,'AF')]")
    column = [c.text for c in p.els("#modules thead th")].index(header.text)

    def distances():
        out = []
        for r in p.rows():
            v = r.find_elements(By.TAG_NAME, "td")[column].get_attribute("data-v")
            out.append(float(v) if v else None)
        return out

    def in_order(values, reverse):
        known = [v for v in values if v is not None]
        return (values == known + [None] * (len(values) - len(known))
                and known == sorted(known, reverse=reverse))

    header.click()
    check(in_order(distances(), False), "sorting by AF distance puts it in ascending order")
    # The heading stays a column header; its button sorts, from the keyboard too.
    check(header.get_attribute("role") in (None, "", "columnheader")
          and header.get_attribute("aria-sort") == "ascending",
          "a sorted heading is a column header with aria-sort (%r, %r)"
          % (header.get_attribute("role"), header.get_attribute("aria-sort")))
    header.find_element(By.TAG_NAME, "button").send_keys(" ")
    check(in_order(distances(), True), "sorting again puts it in descending order")
    check(p.js("return location.hash") == "#sort=%d-desc" % column,
          "the address keeps the sort: %s" % p.js("return location.hash"))
    # The same view from the address alone, in a fresh load.
    p.d.get(p.js("return location.href.split('#')[0]") + "#verdict=fail&sort=%d-desc" % column)
    check(Select(p.el("#verdict")).first_selected_option.get_attribute("value") == "fail"
          and all(r.get_attribute("data-verdict") == "fail" for r in p.rows())
          and len(p.rows()) == total["fail"] and in_order(distances(), True),
          "a page opened at #verdict=fail&sort=... shows the failing modules, sorted")
    p.d.get(p.js("return location.href.split('#')[0]"))

    select = Select(p.el("#verdict"))
    for verdict, count in [("fail", total["fail"]), ("unreadable", total["unreadable"]),
                           ("rejected", total["rejected"]), ("all", len(needing_a_look))]:
        select.select_by_value(verdict)
        visible = [r for r in p.rows() if r.is_displayed()]
        check(len(visible) == count and p.text("#shown") == str(count),
              "filtering by %s shows %d rows (%d expected)" % (verdict, len(visible), count))
    # The search looks in names, reasons and warnings.
    search = p.el("#search")
    search.send_keys("cut short")
    check(p.files() == [os.path.join(lot, "short.bin")], "searching 'cut short': %r" % p.files())
    check("q=cut+short" in p.js("return location.hash"), "the address keeps the search")
    search.clear()
    search.send_keys(Keys.BACKSPACE)
    p.js("arguments[0].value=''; arguments[0].dispatchEvent(new Event('input'))", search)
    check(len(p.rows()) == len(needing_a_look), "clearing the search shows every row")

    # The header stays in view while the table scrolls inside its area.
    p.js("document.querySelector('.table-wrap').scrollIntoView()")
    p.js("document.querySelector('.table-wrap').scrollTop = 400")
    top = p.js("""var w = document.querySelector('.table-wrap').getBoundingClientRect().top;
        return document.querySelector('#modules thead th').getBoundingClientRect().top - w;""")
    check(abs(top) < 1, "the header row sticks to the top of the table's area: %s px off" % top)
    p.shot("report-table.png")
    p.js("document.querySelector('.table-wrap').scrollTop = 0")


def against_median(p, lot):
    """module03_copy's R plane (module03's) is the lot's majority's but for
    its first cell, whose value is low among the 24 modules made alike
    (100 + i): its R deviation from the lot's median is 0 but there, below 0
    there; its PDAF maps, the sample's as most modules', deviate nowhere."""
    name = os.path.join(lot, "module03_copy.bin")
    row = [r for r in p.rows() if r.find_element(By.CSS_SELECTOR, "td.file").text == name][0]
    p.js("arguments[0].click()", row.find_element(By.CSS_SELECTOR, "details summary"))
    WebDriverWait(p.d, 5).until(
        lambda d: p.js("var n = arguments[0].nextElementSibling;"
                       "return !!n && n.classList.contains('hm') && !!n.querySelector('image')",
                       row))
    titles = p.js("return Array.from(arguments[0].nextElementSibling.querySelectorAll("
                  "'svg image title'), function (t) { return t.textContent; })", row)
    by = {t.split(":")[0]: t.split(": ", 1)[1] for t in titles}
    p.js("arguments[0].nextElementSibling.querySelectorAll('svg image')[8].scrollIntoView()", row)
    p.shot("report-against-median.png")
    r = re.fullmatch(r"(-?[\d.e+-]+) % to (-?[\d.e+-]+) %, centre (-?[\d.e+-]+) %",
                     by.get("Lens shading R against the lot's median", ""))
    check(r and float(r.group(1)) < 0 and float(r.group(2)) == 0 and float(r.group(3)) == 0,
          "module03_copy's R deviates from the lot's median in its low first cell alone: %r"
          % by.get("Lens shading R against the lot's median"))
    for m in ["PDAF left gain map", "PDAF right gain map", "Lens shading Gr"]:
        check(by.get(m + " against the lot's median") == "0 % to 0 %, centre 0 %",
              "and its %s not at all: %r" % (m, by.get(m + " against the lot's median")))
    p.js("arguments[0].click()", row.find_element(By.CSS_SELECTOR, "details summary"))


def details(p, lot):
    # A module's details open below its row: its sections, values, metrics,
    # warnings, and its heatmaps where the page holds them.
    row = [r for r in p.rows()
           if r.find_element(By.CSS_SELECTOR, "td.file").text == os.path.join(lot, "af_range.bin")][0]
    row.find_element(By.CSS_SELECTOR, "details summary").click()
    # The details' row is made on the element's toggle event, a task of its own.
    WebDriverWait(p.d, 5).until(lambda d: p.els("#modules tr.hm .detail"))
    detail = p.el("#modules tr.hm .detail")
    sections = [tr.find_element(By.TAG_NAME, "th").text
                for tr in p.els("table.d-sections > tbody > tr", detail)]
    check(sections == ["module_info", "awb", "lsc", "af", "pdaf"],
          "details list every section: %r" % sections)
    keys = [dt.text for dt in p.els("dt", detail)]
    check("af.distance" in keys and "lsc.falloff_pct (r)" in keys and "date" in keys,
          "details hold the values and metrics: %r" % keys[:8])
    check(len(p.els("#modules tr.hm svg image")) == 12,
          "and the module's heatmaps, each beside its deviation from the lot's median map")
    # The commands it gives tell the module again, as the page did.
    commands = [c.text for c in p.els(".d-commands code", detail)]
    check(len(commands) == 2 and commands[0].startswith("otptool check --log ")
          and commands[1].startswith("otptool diff "),
          "the details give the check and the diff that tell the module again: %r" % commands)
    again = subprocess.run(commands[0].replace("otptool", OTPTOOL, 1), shell=True,
                           capture_output=True, text=True, executable="/bin/bash")
    check(again.returncode == 1 and "fail (mask 0x10" in again.stdout,
          "run in a shell, the check judges it as the page says: %r" % again.stdout[:120])
    p.js("arguments[0].scrollIntoView()", detail)
    p.shot("report-details.png")
    against_median(p, lot)
    # A name that looks like markup stays text, in its row and its details.
    row = [r for r in p.rows() if r.find_element(By.CSS_SELECTOR, "td.file").text
           == os.path.join(lot, MARKUP_NAME)]
    check(len(row) == 1, "a name that looks like markup is shown as it is")
    p.js("arguments[0].click()", row[0].find_element(By.CSS_SELECTOR, "details summary"))
    WebDriverWait(p.d, 5).until(
        lambda d: p.js("var n = arguments[0].nextElementSibling;"
                       "return !!n && n.classList.contains('hm')", row[0]))
    check(p.els("#modules tr.hm .detail") and not p.els("img") and not p.console_errors(), "and runs nothing, its details opened")
    # Its command quotes the name for the shell, which reads the same file.
    command = p.js("return arguments[0].nextElementSibling.querySelector('.d-commands code')"
                   ".textContent", row[0])
    again = subprocess.run(command.replace("otptool", OTPTOOL, 1) + " --json", shell=True,
                           capture_output=True, text=True, executable="/bin/bash")
    check(json.loads(again.stdout)["images"][0]["file"] == os.path.join(lot, MARKUP_NAME),
          "a markup name's command names that very file: %r" % command)
    # An opened heatmap's style stays in its own drawing.
    note = p.el("p.note").value_of_css_property("font-size")
    check(note == "15px", "the page's notes keep their size with a heatmap open: %s" % note)
    # Sorting closes the opened module with its row of details.
    p.d.find_element(By.XPATH, "//table[@id='modules']//th[starts-with(.,'AF')]//button").send_keys(Keys.ENTER)
    check(not p.els("#modules tr.hm, #modules details[open]"),
          "after a sort no details row is left without its module")


def contrast_ok(p):
    white = [255, 255, 255]
    # In the light scheme and in the dark one the reader's system may ask
    # for: each text against the ground it is drawn on.
    for scheme in ("light", "dark"):
        p.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        for css in ["td.v-fail", "p.note", "figcaption", ".card.bad b", ".meta", "td.why",
                    "#capability-table td.weak", "h1", "details summary", "#modules td.file",
                    "nav.index a"]:
            found = p.els(css)
            if not found:
                check(False, "%s is on the page" % css)
                continue
            colour, ground = p.js("""var e = arguments[0], c = getComputedStyle(e).color;
                for (var g = e; g; g = g.parentElement) {
                  var b = getComputedStyle(g).backgroundColor;
                  if (b !== 'rgba(0, 0, 0, 0)' && b !== 'transparent') return [c, b];
                }
                return [c, 'rgb(255, 255, 255)'];""", found[0])
            ratio = contrast(rgb(colour), rgb(ground))
            check(ratio >= 4.5, "%s: %s meets 4.5:1 on its ground: %.2f" % (scheme, css, ratio))
        if scheme == "dark":
            p.shot("report-dark.png")
            dark = p.js("return getComputedStyle(document.querySelector('main')).backgroundColor")
            check(dark != "rgb(255, 255, 255)", "the dark scheme turns the page (%s)" % dark)
    p.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    for css, fill in [("#hist-af svg line[stroke='#B26B00']", "#B26B00")]:
        check(bool(p.els(css)), "limit lines are drawn in %s" % fill)
        ratio = contrast([0xB2, 0x6B, 0x00], white)
        check(ratio >= 3, "limit lines meet 3:1: %.2f" % ratio)


def widths_and_print(p, page):
    for width in [1400, 1000, 390]:
        p.d.set_window_size(width, 1000)
        p.d.get("file://" + page)
        wide = p.js("return [document.documentElement.scrollWidth, window.innerWidth]")
        check(wide[0] <= wide[1], "%d px: the page does not scroll sideways (%r)" % (width, wide))
        p.full_shot("report-%d.png" % width, width)
        # Every plot's text drawn at 9 px or more, whatever the width, and
        # no axis label over a tick's.
        small = p.js("""var worst = 99;
            document.querySelectorAll('svg.plot').forEach(function (svg) {
              var scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
              svg.querySelectorAll('text').forEach(function (t) {
                worst = Math.min(worst, parseFloat(getComputedStyle(t).fontSize) * scale);
              });
            });
            return worst;""")
        check(small >= 9, "%d px: the plots' smallest text is %.1f px" % (width, small))
        overlaps = p.js("""var n = [];
            document.querySelectorAll('svg.plot').forEach(function (svg) {
              var labels = svg.querySelectorAll('text.axis'), ticks = svg.querySelectorAll(
                  'text[text-anchor=end]');
              labels.forEach(function (l) {
                var a = l.getBoundingClientRect();
                ticks.forEach(function (t) {
                  var b = t.getBoundingClientRect();
                  if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                    n.push(l.textContent + ' / ' + t.textContent);
                });
              });
            });
            return n;""")
        check(not overlaps, "%d px: no axis label over a tick's: %r" % (width, overlaps[:3]))
    # At 1000 px the table's columns fit its area without a sideways scroll.
    p.d.set_window_size(1000, 1000)
    p.d.get("file://" + page)
    fit = p.js("""var w = document.querySelector('.table-wrap');
        return [w.scrollWidth, w.clientWidth];""")
    check(fit[0] <= fit[1] + 1, "1000 px: every column of the table is in view (%r)" % (fit,))
    # Printed (A4 landscape): no column of the table is cut, and no page
    # but the last is left half empty (its lowest ink above 60 % of it).
    path, text = p.print_pdf("report.pdf")
    used = [round(u, 2) for u in pages_used(path)]
    check(len(used) > 1 and all(u > 0.6 for u in used[:-1]),
          "every printed page but the last is used past 60 %% of its height: %r" % used)
    for heading in ["verdict", "errors", "why", "warnings", "PDAF", "colour"]:
        check(heading in text, "the PDF holds the table's %r column" % heading)
    p.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    p.d.set_window_size(1047, 1000)  # A4 landscape, less its margins, at 96 dpi
    fit = p.js("""var t = document.getElementById('modules');
        return [t.getBoundingClientRect().right, document.documentElement.clientWidth];""")
    check(fit[0] <= fit[1] + 1, "printed, the table fits the page's width (%r)" % (fit,))
    p.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    # A filtered view printed, one module's details opened: the filter and
    # the search are named above the table, the details are printed, and
    # every listed file's name is whole in the PDF (wrapped only after a
    # slash).
    p.d.set_window_size(1400, 1000)
    p.d.get("file://" + page + "#verdict=fail&q=empty")
    shown = p.files()
    p.el("#modules details summary").click()
    WebDriverWait(p.d, 5).until(lambda d: p.els("#modules tr.hm .detail"))
    path, text = p.print_pdf("report-filtered.pdf")
    flat = " ".join(text.split())
    check("Shown: %d of the" % len(shown) in flat and "verdict fail" in flat
          and "searched for \u201cempty\u201d" in flat,
          "the print names the view above the table: %r" % flat[flat.find("Shown"):][:120])
    check("awb.golden_gr_over_gb" in flat and "Lens shading R" in flat,
          "the opened module's details and heatmaps are printed")
    used = [round(u, 2) for u in pages_used(path)]
    check(all(u > 0.6 for u in used[:-1]),
          "its details follow its row, breaking where they must, no page left half empty: %r"
          % used)
    for name in shown:
        check(os.path.basename(name) in text, "printed whole: %s" % os.path.basename(name))
    first = subprocess.run(["pdftotext", "-f", "1", "-l", "1", path, "-"], capture_output=True,
                           text=True).stdout
    check("Verdict" in first and "Why modules need a look" in first,
          "the print's first page has the verdict strip and the summary")
    subprocess.run(["pdftoppm", "-r", "50", "-png", "-f", "1", "-l", "2", path,
                    os.path.join(SHOTS, "report-filtered")], check=False)


def pages_used(pdf):
    """Each page's share down to its lowest ink (pdftoppm's greyscale PGM,
    read by hand: a dark pixel below 200)."""
    shares = []
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["pdftoppm", "-r", "20", "-gray", pdf, os.path.join(d, "p")], check=True)
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                data = f.read()
            head = re.match(rb"P5\s+(\d+)\s+(\d+)\s+\d+\s", data)  # one space ends it
            width, height = int(head.group(1)), int(head.group(2))
            pixels = data[head.end():]
            rows = [r for r in range(height)
                    if min(pixels[r * width:(r + 1) * width]) < 200]
            shares.append((max(rows) + 1) / height if rows else 0.0)
    return shares


def verdict_strip(p, doc, lot):
    """The strip above the fold: the yield as the JSON gives it, the top
    reasons as shares of the lot, the limited metrics below Cpk 1.33, the
    worst date; each reason a filter of the table."""
    total = doc["total"]
    strip = p.el("#verdict-strip")
    check(strip.location["y"] + strip.size["height"] < 1000,
          "the verdict strip is above the fold at 1400 px")
    check(p.text("#verdict-yield b") == "%.1f %%" % total["yield_pct"]
          and "%d ok of %d entries" % (total["ok"], total["entries"]) in p.text("#verdict-yield"),
          "the strip's yield is the JSON's: %r" % p.text("#verdict-yield"))
    # The reasons, largest first, each count the failure summary's.
    summary = {b.get_attribute("data-why"): int(b.text.rsplit(": ", 1)[1])
               for b in p.els("#why-summary button")}
    top = p.els("#verdict-reasons li")
    counts = [int(re.search(r"\((\d+)\)", li.text).group(1)) for li in top]
    names = [li.find_element(By.TAG_NAME, "button").get_attribute("data-why") for li in top]
    check(len(top) == min(3, len(summary)) and counts == sorted(counts, reverse=True)
          and all(summary[n] == c for n, c in zip(names, counts))
          and counts[0] == max(summary.values()),
          "the top reasons are the summary's largest: %r %r" % (names, counts))
    share = "%.1f %%" % (100.0 * counts[0] / total["entries"])
    check(share in top[0].text, "the first reason's share of the lot: %r" % top[0].text)
    weak = [c for c in total["capability"] if c["cpk"] is not None and c["cpk"] < 1.33]
    check(p.text("#verdict-cpk b") == str(len(weak)),
          "the strip counts the metrics below Cpk 1.33: %r, JSON %d"
          % (p.text("#verdict-cpk"), len(weak)))
    check(re.search(r"95 % interval [\d.]+ to [\d.]+ %", p.text("#verdict-date")) is not None,
          "the worst date comes with its interval: %r" % p.text("#verdict-date"))
    top[0].find_element(By.TAG_NAME, "button").click()
    check(all(names[0] in r.get_attribute("data-why").split("|") for r in p.rows())
          and len(p.rows()) == counts[0],
          "a reason of the strip filters the table to its %d modules" % counts[0])
    p.el("#why-filter button").click()


def history_and_address(p, doc, lot, needing_a_look):
    """Every filter, sort and search is an entry of the history, Back undoes
    it and Forward redoes it; an address the page does not know shows the
    whole table and says so; the search reads every column and the dates."""
    base = p.js("return location.href.split('#')[0]")
    p.d.get(base)
    reason = p.els("#why-summary button")[0]
    why = reason.get_attribute("data-why")
    reason.click()
    Select(p.el("#verdict")).select_by_value("fail")
    after_both = len(p.rows())
    check(p.el("#verdict-chip").is_displayed() and p.el("#why-filter").is_displayed(),
          "each filter on shows as a chip")
    p.d.back()
    check(Select(p.el("#verdict")).first_selected_option.get_attribute("value") == "all"
          and "why=" in p.js("return location.hash") and not p.el("#verdict-chip").is_displayed(),
          "Back undoes the verdict's filter, the reason's stays: %s" % p.js("return location.hash"))
    p.d.back()
    check(len(p.rows()) == min(200, len(needing_a_look)) and p.js("return location.hash") == "",
          "Back again shows the whole table (%d rows)" % len(p.rows()))
    p.d.forward()
    p.d.forward()
    check(len(p.rows()) == after_both and "verdict=fail" in p.js("return location.hash"),
          "Forward twice redoes both (%d rows; %s)" % (len(p.rows()), p.js("return location.hash")))
    # Typing a search is one entry, however many keys.
    p.d.get(base)
    length = p.js("return history.length")
    p.el("#search").send_keys("corrupt")
    check(p.js("return history.length") == length + 1, "a search typed is one history entry")
    p.d.back()
    check(p.el("#search").get_attribute("value") == "", "Back clears it")
    # An address it does not understand: the whole table, and a word of it.
    p.d.get(base + "#verdict=%22&zz=1&why=no%20such%20reason")
    check(not p.console_errors() and len(p.rows()) == min(200, len(needing_a_look)),
          "an address with a quote and unknown keys shows the whole table")
    note = p.text("#address-note")
    check("zz" in note and "no such reason" in note, "and says what it left out: %r" % note)
    # The search reads the errors column and the dates too.
    p.d.get(base)
    bit = "OTP_ERR_AWB_LIMIT"
    with_bit = [e for e in doc["images"] if e.get("errors") and bit in e["errors"]]
    p.el("#search").send_keys(bit)
    check(len(p.rows()) == len(with_bit) > 0,
          "searching %s finds its %d modules (%d)" % (bit, len(with_bit), len(p.rows())))
    check("table shows %d of its" % len(with_bit) in p.text("#why-scope"),
          "the summary says its counts are the lot's while a search is on: %r"
          % p.text("#why-scope"))
    p.d.get(base)
    dated = {}
    for e in doc["images"]:
        mi = (e.get("calibration") or {}).get("module_info")
        if mi and e in needing_a_look:
            dated[mi["date"]] = dated.get(mi["date"], 0) + 1
    day = max(dated, key=dated.get)
    p.el("#search").send_keys(day)
    check(len(p.rows()) == dated[day], "searching the date %s finds its %d listed modules (%d)"
          % (day, dated[day], len(p.rows())))
    p.d.get(base)


def charts_filter(p, doc, needing_a_look):
    """A bar of the error bits and a bar of the dates each filter the
    table, the filter a chip and a history entry."""
    base = p.js("return location.href.split('#')[0]")
    p.d.get(base)
    bit = "OTP_ERR_PDAF"
    with_bit = [e for e in needing_a_look if e.get("errors") and bit in e["errors"]]
    p.el("#bits g[data-bit='%s']" % bit).click()
    check(len(p.rows()) == len(with_bit) > 0 and p.el("#bit-chip").is_displayed()
          and "bit=%s" % bit in p.js("return location.hash"),
          "the %s bar lists its %d modules (%d)" % (bit, len(with_bit), len(p.rows())))
    p.d.back()
    bar = p.els("#by-date g[data-date]")[0]
    day = bar.get_attribute("data-date")
    made = [e for e in needing_a_look
            if ((e.get("calibration") or {}).get("module_info") or {}).get("date", "")
            .startswith(day)]
    p.js("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", bar)
    check(len(p.rows()) == len(made) and p.el("#date-chip").is_displayed(),
          "the date bar %s lists its %d modules (%d)" % (day, len(made), len(p.rows())))
    # A bar of the R fall-off's histogram lists the table's modules in its
    # bin, each value put in its bin as the drawing does (single precision,
    # four decimals, a lower edge in its bin).
    p.d.get(base)
    svg = p.el("#hist-falloff-r svg")
    lo, width = float(svg.get_attribute("data-lo")), float(svg.get_attribute("data-bin"))

    def bin_of(v):
        x = struct.unpack("f", struct.pack("f", v))[0] * 1e4
        x = math.copysign(math.floor(abs(x) + 0.5), x) / 1e4
        return math.floor((x - lo) / width + 1e-4)

    g = p.els("#hist-falloff-r g[data-bin]")[0]
    i = int(g.get_attribute("data-bin"))
    inside = [e for e in needing_a_look
              if ((e.get("metrics") or {}).get("lsc") or {}).get("r", {}).get("falloff_pct")
              is not None and bin_of(e["metrics"]["lsc"]["r"]["falloff_pct"]) == i]
    p.js("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", g)
    check(len(p.rows()) == len(inside) > 0 and p.el("#bin-chip").is_displayed()
          and "bin=hist-falloff-r" in p.js("return location.hash"),
          "a fall-off bin lists the table's %d modules in it (%d)" % (len(inside), len(p.rows())))
    p.d.get(base)
    # A histogram whose metric the table has no column for filters too:
    # every bar of the Gb plane's fall-off lists the modules of its bin.
    svg = p.el("#hist-falloff-gb svg")
    lo, width = float(svg.get_attribute("data-lo")), float(svg.get_attribute("data-bin"))
    listed = 0
    for g in p.els("#hist-falloff-gb g[data-bin]"):
        i = int(g.get_attribute("data-bin"))
        inside = [e for e in needing_a_look
                  if ((e.get("metrics") or {}).get("lsc") or {}).get("gb", {}).get("falloff_pct")
                  is not None and bin_of(e["metrics"]["lsc"]["gb"]["falloff_pct"]) == i]
        p.js("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", g)
        check(len(p.rows()) == len(inside), "the Gb fall-off's bin %d lists its %d listed modules "
              "(%d)" % (i, len(inside), len(p.rows())))
        listed += len(p.rows())
        p.d.back()
    check(listed == sum(1 for e in needing_a_look if ((e.get("metrics") or {}).get("lsc") or {})
                        .get("gb", {}).get("falloff_pct") is not None),
          "its bins together list every listed module with a Gb fall-off (%d)" % listed)
    scatter_region(p, needing_a_look)
    p.d.get(base)


def plain(names):
    """The names that the table shows as they are (no quoting), sorted."""
    return sorted(n for n in names if re.fullmatch(r"[\w./-]+", n))


def scatter_region(p, needing_a_look):
    """Dragged across the scatter with the mouse, from one corner of the
    plug-in's tolerance box (+-15 %) to the other, a region lists the
    table's modules inside it, as a chip, in the address and in the
    history."""
    rect = p.el("#scatter svg rect[stroke-dasharray='6 3']")
    p.js("arguments[0].scrollIntoView({block: 'center'})", rect)
    w, h = rect.size["width"], rect.size["height"]
    ActionChains(p.d).move_to_element_with_offset(rect, -w / 2, h / 2).click_and_hold() \
        .move_by_offset(w / 2, -h / 2).move_by_offset(w / 2, -h / 2).release().perform()
    p.js("document.getElementById('scatter').scrollIntoView()")
    p.shot("report-region.png")
    box = p.js("return new URLSearchParams(location.hash.slice(1)).get('box')")
    bounds = [float(v) for v in (box or ",,,").split(",") if v] if box else []
    check(len(bounds) == 4 and all(abs(abs(v) - 15) < 0.6 for v in bounds),
          "the region dragged is the tolerance box's, +-15 %%: %r" % box)
    if len(bounds) != 4:
        return

    def inside(e):
        a = (e.get("metrics") or {}).get("awb") or {}
        x, y = a.get("r_over_g_deviation_pct"), a.get("b_over_g_deviation_pct")
        return (x is not None and y is not None and bounds[0] <= x <= bounds[1]
                and bounds[2] <= y <= bounds[3])
    want = [e["file"] for e in needing_a_look if inside(e)]
    check(plain(p.files()) == plain(want) and len(p.rows()) == len(want) > 0
          and p.el("#box-chip").is_displayed(),
          "the region lists the table's %d modules inside it (%d)" % (len(want), len(p.rows())))
    typed = [p.el("#region-form input[name='%s']" % n).get_attribute("value")
             for n in ("x0", "x1", "y0", "y1")]
    check([float(v) for v in typed] == bounds, "the typed region's fields show the one dragged: "
          "%r" % typed)
    named = p.js("return document.getElementById('print-view').textContent")
    check(p.els("#scatter svg rect.region") and "with white balance r/g" in named,
          "the region stays drawn, and a print names it: %r" % named)
    p.d.back()
    check(not p.js("return location.hash") and not p.el("#box-chip").is_displayed(),
          "Back removes the region")
    # A region typed, from the keyboard alone: a bound left empty is open,
    # and the modules beyond the axes are in.
    base = p.js("return location.href.split('#')[0]")
    p.d.get(base)
    field = p.el("#region-form input[name='x0']")
    p.js("arguments[0].focus()", field)
    field.send_keys("15", Keys.ENTER)
    check(p.js("return decodeURIComponent(location.hash)") == "#box=15,,,",
          "typed, the region is in the address: %r" % p.js("return location.hash"))
    want = [e["file"] for e in needing_a_look
            if (((e.get("metrics") or {}).get("awb") or {}).get("r_over_g_deviation_pct")
                or -1e9) >= 15 and (e.get("metrics") or {}).get("awb", {})
            .get("b_over_g_deviation_pct") is not None]
    check(plain(p.files()) == plain(want) and len(p.rows()) == len(want) > 0,
          "r/g from 15, the rest open, lists the %d modules with r/g at least 15 %% (%d), the "
          "one beyond the axes too" % (len(want), len(p.rows())))
    p.d.get(base + "#box=15,,,")
    check(len(p.rows()) == len(want), "and so does the address #box=15,,, opened (%d)"
          % len(p.rows()))


def accessible(p):
    """A skip link to the table, "N shown" in a live region, the scatter's
    points no tab stops (the table's rows hold the same links)."""
    skip = p.el("a.skip")
    check(skip.get_attribute("href").endswith("#table"), "a skip link leads to the table")
    check(p.js("return !!document.getElementById('shown').closest('[role=status]')"),
          "the count shown is in a live region")
    stops = p.js("""return Array.prototype.filter.call(
        document.querySelectorAll('#scatter a, #scatter [tabindex]'),
        function (e) { return e.tabIndex >= 0; }).length""")
    check(stops == 0, "the scatter's points are no tab stops (%d)" % stops)
    # Every listed module is under an entry of the summary.
    lost = [r.get_attribute("data-why") for r in p.rows() if not r.get_attribute("data-why")]
    check(not lost, "every module the table lists counts under a summary entry")


def named_and_indexed(p, lot):
    """The page says what it is of (its title and heading name the lot), an
    index of its sections leads to each, every data table has a name, and
    no two of the region's bounds share one."""
    title = p.js("return document.title")
    check(title.startswith("OTP lot report: " + lot + ": ") and " entries, " in title,
          "the title names the lot (%r)" % title)
    check(p.text("h1") == "OTP calibration lot: " + lot, "the heading names it (%r)" % p.text("h1"))
    links = p.js("""var nav = document.querySelector('nav[aria-label]');
        return nav ? [...nav.querySelectorAll('a')].map(a => [a.textContent,
            !!document.getElementById(a.getAttribute('href').slice(1))]) : []""")
    check(len(links) >= 6 and all(ok for _, ok in links),
          "an index leads to each section (%r)" % links)
    unnamed = p.js("""return [...document.querySelectorAll('table')].filter(t =>
        !t.closest('template') && !t.getAttribute('aria-label') &&
        !t.getAttribute('aria-labelledby') && !t.querySelector('caption')).map(t => t.id)""")
    check(not unnamed, "every data table has a name (%r)" % unnamed)
    names = p.js("""return [...document.querySelectorAll('#region-form input')].map(i =>
        i.getAttribute('aria-label'))""")
    check(len(names) == 4 and len(set(names)) == 4 and None not in names,
          "the region's four bounds have four names (%r)" % names)


def keyboard(p):
    """A reason of the strip, chosen by key, takes the focus to the first
    module it lists, so that the next Tab goes on from there; every chart
    element that filters is a tab stop with a role and a name; the focus is
    always seen."""
    stops = p.js("""return [...document.querySelectorAll('g.filter')].map(g =>
        [g.tabIndex, g.getAttribute('role'), g.getAttribute('aria-label') || '',
         g.hasAttribute('data-bit') ? 'bit' : g.hasAttribute('data-date') ? 'date' : 'bin'])""")
    kinds = {k for _, _, _, k in stops}
    check(kinds == {"bit", "date", "bin"}, "error bits, dates and bins filter (%r)" % kinds)
    check(all(t == 0 and r == "button" and n.startswith("list the modules") for t, r, n, _ in stops),
          "each is a tab stop with a role and a name (%r)" % [x for x in stops if x[0] != 0][:3])
    hidden = p.js("""return [...document.querySelectorAll('g.filter')].filter(g =>
        g.closest('[role=img]')).length""")
    check(hidden == 0, "none is hidden inside an image's role (%d)" % hidden)
    button = p.el("#verdict-reasons button")
    p.js("arguments[0].focus()", button)
    button.send_keys(Keys.ENTER)
    focused = p.js("""var a = document.activeElement;
        return [a.tagName, !!a.closest('#modules tbody'),
                getComputedStyle(a).outlineStyle]""")
    check(focused[:2] == ["SUMMARY", True],
          "a reason chosen by key takes the focus to the first module it lists (%r)" % focused)
    check(focused[2] != "none", "the focus is seen (%r)" % focused[2])
    p.js("history.back()")


def nothing_read(p, tmp):
    """A lot with no image read says so where a yield would be."""
    lot = os.path.join(tmp, "unread")
    os.makedirs(lot)
    with open(os.path.join(lot, "huge.bin"), "wb") as f:
        f.write(b"\0" * (1 << 21))
    page = os.path.join(SHOTS, "report-unread.html")
    subprocess.run([OTPTOOL, "report", lot, "-o", page], capture_output=True)
    p.d.get("file://" + page)
    check(p.text("#verdict-yield b") == "no image read" and p.text("#yield b") == "no image read",
          "no image read: the strip and the card say so (%r, %r)"
          % (p.text("#verdict-yield b"), p.text("#yield b")))
    check("bad" not in p.el("#yield").get_attribute("class"), "and not in the failure colour")


def against_baseline(p, tmp, lot, limits):
    """A lot against a baseline of 20 good modules: the yield's drop (25 of
    38 against 20 of 20, p about 0.003) is marked larger than chance; the
    reasons are listed with their shares."""
    base = os.path.join(tmp, "baseline")
    os.makedirs(base)
    for i in range(20):
        shutil.copy(os.path.join(lot, "module01.bin"), os.path.join(base, "%02d.bin" % i))
    page = os.path.join(SHOTS, "report-baseline.html")
    subprocess.run([OTPTOOL, "report", lot, "-o", page, "--limits", limits, "--baseline", base],
                   capture_output=True)
    p.d.get("file://" + page)
    rows = {r.find_element(By.TAG_NAME, "th").text: r for r in p.els("#baseline-table tbody tr")}
    yield_row = rows.get("yield")
    check(yield_row is not None and "changed" in yield_row.get_attribute("class")
          and "100 %" in yield_row.text,
          "the yield's fall from 100 %% is marked larger than chance: %r"
          % (yield_row.text if yield_row else None))
    check("lsc corrupt" in rows and "changed" not in (rows["lsc corrupt"].get_attribute("class") or ""),
          "one module's reason against none is listed, not marked")
    # The baseline as check --jsonl and --json wrote it: the same table.
    judged = p.text("#baseline-table")
    for form in ("--jsonl", "--json"):
        saved = os.path.join(tmp, "baseline" + form.replace("-", ".").rstrip("."))
        with open(saved, "w") as f:
            subprocess.run([OTPTOOL, "check", form, "--limits", limits, base], stdout=f)
        again = os.path.join(SHOTS, "report-baseline-saved.html")
        subprocess.run([OTPTOOL, "report", lot, "-o", again, "--limits", limits, "--baseline",
                        saved], capture_output=True)
        p.d.get("file://" + again)
        check(p.text("#baseline-table") == judged,
              "a baseline saved by check %s gives the judged one's table" % form)
    # One cut short (no total) is refused in one line naming it.
    with open(saved) as f:
        head = f.read()[:3000]
    cut = os.path.join(tmp, "cut.json")
    with open(cut, "w") as f:
        f.write(head.rsplit("\n", 1)[0] + "\n")
    r = subprocess.run([OTPTOOL, "report", lot, "-o", os.path.join(tmp, "x.html"), "--baseline",
                        cut], capture_output=True, text=True)
    last = r.stderr.splitlines()[-1] if r.stderr else ""
    check(r.returncode == 2 and last.startswith("otptool: --baseline: ") and "cut.json" in last
          and "no total" in last, "a baseline cut short is refused in one line: %r" % r.stderr)


def section_checksum(image, first, last, at):
    """The checksum a data area keeps: (sum of its bytes mod 65535) + 1."""
    image[at:at + 2] = (sum(image[first:last + 1]) % 65535 + 1).to_bytes(2, "big")


def sized_lot(directory, count):
    """`count` modules of their own from the sample (white-balance codes
    and the first lens-shading value differ); one in 16 with its r/g beyond
    the plug-in's tolerance, one in 50 with its PDAF flag 0."""
    os.makedirs(directory)
    sample = os.path.join(directory, "sample")
    subprocess.run([OTPTOOL, "sample", "-o", sample], check=True)
    with open(sample, "rb") as f:
        base = bytearray(f.read())
    os.remove(sample)
    for i in range(count):
        image = bytearray(base)
        r_over_g = 700 if i % 16 == 5 else 540 + i % 41
        for offset, code in zip((56, 58), (r_over_g, 600 + i // 41 % 41)):
            image[offset:offset + 2] = code.to_bytes(2, "big")
        section_checksum(image, 44, 79, 80)
        image[106:108] = (900 + i % 200).to_bytes(2, "big")
        section_checksum(image, 106, 1873, 1874)
        if i % 50 == 7:
            image[1876] = 0
        with open(os.path.join(directory, "%05d.bin" % i), "wb") as f:
            f.write(image)


def lot_sizes(p, tmp):
    """Lots of 64 and 2,000 modules: the page opens without an error, its
    strip and cards tell the JSON's totals, the table lists every module
    that needs a look (a page of 200 at a time), and a sort, a reason and
    a search still work."""
    for count in (64, 2000):
        lot = os.path.join(tmp, "size%d" % count)
        sized_lot(lot, count)
        page = os.path.join(SHOTS, "report-%d.html" % count)
        subprocess.run([OTPTOOL, "report", lot, "-o", page, "-j", "2"], capture_output=True)
        lines = [json.loads(l) for l in subprocess.run(
            [OTPTOOL, "check", "--jsonl", "-j", "2", lot], capture_output=True,
            text=True).stdout.splitlines()]
        total = lines[-1]["total"]
        listed = sum(1 for e in lines[:-1] if e["status"] != "ok" or e["warnings"])
        p.d.set_window_size(1400, 1000)
        p.d.get("file://" + page)
        check(not p.console_errors() and p.text("#count-entries b") == str(count)
              and p.text("#verdict-yield b") == "%.1f %%" % total["yield_pct"]
              and p.text("#shown") == str(listed) and len(p.rows()) == min(200, listed),
              "%d modules: the page tells the JSON's totals (%s shown, %d rows)"
              % (count, p.text("#shown"), len(p.rows())))
        p.el("#verdict-reasons button").click()
        why = p.el("#verdict-reasons button").get_attribute("data-why")
        check(all(why in r.get_attribute("data-why").split("|") for r in p.rows()),
              "%d modules: the strip's first reason filters the table" % count)
        p.d.get("file://" + page)
        p.el("#search").send_keys("%05d" % (count - 1))
        check(len(p.rows()) <= 1, "%d modules: a search finds one module" % count)
        p.full_shot("report-size-%d.png" % count, 1400)


def one_image(p, tmp):
    lot = os.path.join(tmp, "one")
    os.makedirs(lot)
    make(lot, "only.bin", {})
    page = os.path.join(SHOTS, "report-one.html")
    subprocess.run([OTPTOOL, "report", lot, "-o", page], check=True, capture_output=True)
    p.d.set_window_size(1400, 1000)
    p.d.get("file://" + page)
    check(not p.console_errors(), "a one-image page opens without an error")
    ticks = [t.text for t in p.els("#hist-af svg text[text-anchor='middle']")
             if re.fullmatch(r"-?[\d.]+", t.text)]
    check(ticks and all(re.fullmatch(r"\d+", t) for t in ticks),
          "one image: the AF distance axis has whole codes only: %r" % ticks)
    check(p.text("#capability p").startswith("No limits were given"),
          "without limits the page says why it shows no capability")
    # One image's page is its card: the module listed though ok, its
    # details open with their sections, heatmaps and the check that tells
    # it again.
    WebDriverWait(p.d, 5).until(lambda d: p.els("#modules tr.hm .detail"))
    check(len(p.rows()) == 1 and p.els("#modules tr.hm svg image")
          and p.text("#modules tr.hm .d-commands code").startswith("otptool check --log "),
          "one image: its card, details open (%d rows)" % len(p.rows()))
    p.full_shot("report-one.png", 1400)


def paging(p, tmp, lot):
    # A lot of more than 200 rows is shown a page at a time, the page kept in
    # the address: 220 copies of one module, 219 of them warned as identical
    # to the first.
    many = os.path.join(tmp, "many")
    os.makedirs(many)
    for i in range(220):
        shutil.copy(os.path.join(lot, "module01.bin"), os.path.join(many, "%03d.bin" % i))
    page = os.path.join(SHOTS, "report-many.html")
    subprocess.run([OTPTOOL, "report", many, "-o", page], capture_output=True)
    p.d.get("file://" + page)
    check(len(p.rows()) == 200 and p.text("#paging") == "Rows 1\u2013200 of 219.",
          "219 rows: the first 200 shown (%d; %r)" % (len(p.rows()), p.text("#paging")))
    # The rows not shown are held as data, not as elements (a template's
    # content counted): a large lot's page stays light.
    held = p.js("var n = document.querySelectorAll('tr[data-verdict]').length;"
                "document.querySelectorAll('template').forEach(function (t) {"
                "  n += t.content.querySelectorAll('tr').length; });"
                "return n;")
    check(held == 200, "the page holds the rows it shows, not all 219 (%d)" % held)
    p.el("#page-next").click()
    check(len(p.rows()) == 19 and p.js("return location.hash") == "#page=2",
          "the next page shows the last 19, and the address says so (%s)"
          % p.js("return location.hash"))
    p.d.refresh()
    check(len(p.rows()) == 19, "opened again at #page=2, the page shows them again")
    # Printed, the view holds every listed row, not the screen's page of
    # them, and says so above the table.
    p.d.get("file://" + page)
    path, text = p.print_pdf("report-many.pdf")
    # Each listed file's row: its name, then its verdict.
    printed = len(set(re.findall(r"many/(\d{3})\.bin\s+ok\s", text)))
    check(printed == 219, "the print holds all 219 listed rows (%d printed)" % printed)
    check("every one of them printed here (on the screen, 2 pages of 200 rows)"
          in " ".join(text.split()), "the print says it holds them all")
    check(len(p.rows()) == 200, "after the print the screen shows its page of 200 again (%d)"
          % len(p.rows()))
    # The view taken from the page: every listed row, across its pages, in
    # the view's order, each column under its heading.
    p.d.get("file://" + page + "#sort=0-desc")
    shown = []
    while True:
        shown += [[c.text for c in r.find_elements(By.CSS_SELECTOR, "td")] for r in p.rows()]
        if not p.el("#page-next").is_displayed():
            break
        p.el("#page-next").click()
    for link, kind in (("#view-csv", "csv"), ("#view-json", "json")):
        a = p.el(link)
        p.js("arguments[0].addEventListener('click', e => e.preventDefault())", a)
        a.click()
        data = urllib.parse.unquote(a.get_attribute("href").split(",", 1)[1])
        heads = [h.text for h in p.els("#modules thead th")][:-1]
        if kind == "csv":
            got = list(csv.reader(io.StringIO(data, newline="")))
            check(got[0] == heads and len(got) == 220,
                  "the view's CSV has its headings and its 219 rows (%d)" % len(got))
            check([r[0] for r in got[1:]] == [r[0] for r in shown],
                  "in the view's order, across its pages")
        else:
            got = json.loads(data)
            check(len(got) == 219 and list(got[0]) == heads and
                  [r["file"] for r in got] == [r[0] for r in shown],
                  "the view's JSON: its 219 rows, each column under its heading")


def main():
    os.makedirs(SHOTS, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        lot = os.path.join(tmp, "lot")
        make_lot(lot)
        limits = os.path.join(tmp, "limits.json")
        with open(limits, "w") as f:
            json.dump({"af": {"distance": [150, 900]}, "awb": {"r_over_g_deviation_pct": 10},
                       "lsc": {"colour_shading_pct": 80}}, f)
        page = os.path.join(SHOTS, "report.html")
        r = subprocess.run([OTPTOOL, "report", lot, "-o", page, "--limits", limits, "-j", "2"],
                           capture_output=True, text=True)
        check(r.returncode == 2, "report exits 2 (one unreadable entry): %d" % r.returncode)
        doc = json.loads(subprocess.run([OTPTOOL, "check", "--json", "--limits", limits, lot],
                                        capture_output=True, text=True).stdout)
        text_out = subprocess.run([OTPTOOL, "check", lot], capture_output=True, text=True).stdout
        with open(page, encoding="utf-8") as f:
            html = f.read()
        check("http://" not in html.replace('xmlns="http://www.w3.org/2000/svg"', "")
              and "https://" not in html and not fetching_tags(html),
              "the page fetches nothing from elsewhere: %r" % fetching_tags(html))

        # Its profile in the test's own directory, gone with it.
        driver = chromium(os.path.join(tmp, "chromium"), 1400, 1000, hide_scrollbars=True,
                          console=True)
        p = Page(driver)
        try:
            driver.get("file://" + page)
            p.shot("report-top.png")
            check(not p.console_errors(), "no error on the console")
            the_lot(p, doc, lot, text_out)
            needing_a_look = why_and_order(p, doc, lot)
            scatter(p, doc)
            histograms(p, doc)
            capability(p, doc)
            by_date(p, doc)
            verdict_strip(p, doc, lot)
            table(p, doc, lot, needing_a_look)
            history_and_address(p, doc, lot, needing_a_look)
            charts_filter(p, doc, needing_a_look)
            accessible(p)
            named_and_indexed(p, lot)
            keyboard(p)
            details(p, lot)
            contrast_ok(p)
            check(not p.console_errors(), "still no error on the console")
            widths_and_print(p, page)
            one_image(p, tmp)
            nothing_read(p, tmp)
            against_baseline(p, tmp, lot, limits)
            lot_sizes(p, tmp)
            paging(p, tmp, lot)
        finally:
            driver.quit()
    print("screenshots in " + SHOTS)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
