#!/usr/bin/env python3
"""Reads otptool's CSV back with the csv module and checks it against the
JSON document of the same lot: one row per entry, in order, the fixed
columns, and every value equal to the JSON's.

usage: csv_matches_json.py LOT.csv LOT.json   (exit status 0 when they agree)
"""
import csv
import json
import sys

SECTIONS = ["module_info", "awb", "lsc", "af", "pdaf"]
COLUMNS = [
    "file", "file_bytes", "bytes", "status", "error_mask", "errors", "error",
] + [s + suffix for s in SECTIONS for suffix in ("_state", "_reason")] + [
    "module_id", "date",
    "awb_r_over_g", "awb_b_over_g", "awb_gr_over_gb", "awb_golden_r_over_g",
    "awb_golden_b_over_g", "awb_golden_gr_over_gb", "awb_r_over_g_deviation_pct",
    "awb_b_over_g_deviation_pct", "awb_gr_over_gb_deviation_pct", "af_macro", "af_infinity",
    "af_start", "af_distance", "af_record_macro", "af_record_infinity", "af_record_start",
    "lsc_r_falloff_pct", "lsc_gr_falloff_pct", "lsc_gb_falloff_pct", "lsc_b_falloff_pct",
    "lsc_r_corner_spread_pct", "lsc_gr_corner_spread_pct", "lsc_gb_corner_spread_pct",
    "lsc_b_corner_spread_pct", "lsc_colour_shading_r_pct", "lsc_colour_shading_b_pct",
    "lsc_colour_shading_pct", "pdaf_centre_ratio", "pdaf_min_ratio", "pdaf_max_ratio",
    "warnings",
]


def get(d, *keys):
    for k in keys:
        if not isinstance(d, dict) or k not in d:
            return None
        d = d[k]
    return d


def expected(e):
    """The CSV row an entry's JSON stands for, as (column, value or None)."""
    cal, m = e.get("calibration", {}), e.get("metrics", {})
    row = {
        "file": e["file"], "bytes": e["bytes"], "status": e["status"],
        "error_mask": e["error_mask"],
        "errors": "; ".join(e["errors"]) if e["errors"] is not None else None,
        "error": e.get("error"),
        "file_bytes": e.get("file_bytes"),
        "module_id": get(cal, "module_info", "module_id"),
        "date": get(cal, "module_info", "date"),
        "warnings": "; ".join(e["warnings"]) or None,
    }
    for s in SECTIONS:
        row[s + "_state"] = get(e, "sections", s)
        row[s + "_reason"] = get(e, "reasons", s)
    for k in ["r_over_g", "b_over_g", "gr_over_gb", "golden_r_over_g", "golden_b_over_g",
              "golden_gr_over_gb"]:
        row["awb_" + k] = get(cal, "awb", k)
    for k in ["r_over_g", "b_over_g", "gr_over_gb"]:
        row["awb_%s_deviation_pct" % k] = get(m, "awb", k + "_deviation_pct")
    for k in ["macro", "infinity", "start", "distance", "record_macro", "record_infinity",
              "record_start"]:
        row["af_" + k] = get(m, "af", k)
    for p in ["r", "gr", "gb", "b"]:
        row["lsc_%s_falloff_pct" % p] = get(m, "lsc", p, "falloff_pct")
        row["lsc_%s_corner_spread_pct" % p] = get(m, "lsc", p, "corner_spread_pct")
    for k in ["colour_shading_r_pct", "colour_shading_b_pct", "colour_shading_pct"]:
        row["lsc_" + k] = get(m, "lsc", k)
    for k in ["centre_ratio", "min_ratio", "max_ratio"]:
        row["pdaf_" + k] = get(m, "pdaf", k)
    return row


def same(text, value):
    if value is None:
        return text == ""
    if isinstance(value, str):
        # A text cell that a spreadsheet would run as a formula is made inert.
        return text == ("'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value)
    if isinstance(value, bool):
        return text == str(value)
    return text != "" and float(text) == float(value)


def main():
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(sys.argv[2], encoding="utf-8") as f:
        entries = json.load(f)["images"]
    failures = []
    if rows[0] != COLUMNS:
        failures.append("header %r" % rows[0])
    if len(rows) - 1 != len(entries):
        failures.append("%d rows for %d entries" % (len(rows) - 1, len(entries)))
    for row, e in zip(rows[1:], entries):
        if len(row) != len(COLUMNS):
            failures.append("%s: %d fields" % (e["file"], len(row)))
            continue
        want = expected(e)
        for column, text in zip(COLUMNS, row):
            if not same(text, want[column]):
                failures.append("%r %s: CSV %r, JSON %r" % (e["file"], column, text, want[column]))
    for f in failures:
        print(f)
    print("%d rows checked, %d disagreements" % (len(rows) - 1, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
