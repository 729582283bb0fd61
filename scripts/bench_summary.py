#!/usr/bin/env python3
"""Prints the summary table of a Google Benchmark JSON report of nx_bench:
each path, ours, reference, ratio, goal and whether the goal is met.

    scripts/bench_summary.py REPORT.json
"""
import json
import sys

# (benchmark name prefix, label, ours counter, reference counter,
#  ratio counter or None, goal, "le" or "ge", invert)
# invert: the ratio counter is a time ratio while the goal is a rate ratio.
PATHS = [
    ("BM_FetchDirectVsVendor", "Direct API fetch, CPU/row", "ours_cpu_ns_per_row",
     "vendor_cpu_ns_per_row", "cpu_ratio", 0.7, "le", False),
    ("BM_FetchDirectVsVendor", "Direct API fetch, wall", "ours_rows_per_s",
     "vendor_rows_per_s", "wall_ratio", 1.02, "le", False),
    ("BM_FetchDirectBinaryVsVendor", "Direct API binary fetch, CPU/row", "ours_cpu_ns_per_row",
     "vendor_cpu_ns_per_row", "cpu_ratio", 0.7, "le", False),
    ("BM_RecordSetFetch", "record set fetch, CPU/row", "ours_cpu_ns_per_row",
     "vendor_typed_cpu_ns_per_row", "ratio_typed", 0.8, "le", False),
    ("BM_DbxCursorVsVendor", "cursor getters, CPU/row", "ours_cpu_ns_per_row",
     "vendor_cpu_ns_per_row", "cpu_ratio", 1.0, "le", False),
    ("BM_FlatFetchVsVendor", "flat C interface, CPU/row", "flat_cpu_ns_per_row",
     "vendor_cpu_ns_per_row", "ratio_cpu", 1.2, "le", False),
    ("BM_ConnectWithSetNames", "connect + character set, median wall", "ours_us", "vendor_us",
     "ratio", 1.0, "le", False),
    ("BM_ConnectTls", "connect over TLS (CA and host verified), median wall", "ours_us",
     "vendor_us", "ratio", 1.0, "le", False),
    ("BM_OneRowSelect", "one-row SELECT", None, None, "ratio", 0.9, "le", False),
    ("BM_InsertBatch100000", "batch INSERT 100k", None, None, "ratio", 0.9, "le", False),
    ("BM_LoaderInsert100k", "loader vs multi-row INSERT, rows/s", "rows_per_s_ours",
     "rows_per_s_insert", "ratio_vs_insert", 1.0, "ge", True),
    ("BM_LoaderInsert100k", "loader vs LOAD DATA INFILE, rows/s", "rows_per_s_ours",
     "rows_per_s_infile", "ratio_vs_infile", 0.9, "ge", True),
    ("BM_SortCachedRecordsByText", "sort 1M cached records by text, CPU s", "cpu_s", None,
     None, 2.0, "le", False),
    # Independent of the record count: well under the 3 ms of a walk of 40,000 blocks.
    ("BM_BookmarkOps", "bookmark operation at 1M records, s", "per_op", None, None, 1e-6,
     "le", False),
]


def fmt(v):
    if v is None:
        return "-"
    if abs(v) >= 1000 or (v != 0 and abs(v) < 0.001):
        return "%.3g" % v
    return "%.3f" % v


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        report = json.load(f)
    runs = [b for b in report.get("benchmarks", [])
            if b.get("run_type", "iteration") == "iteration"]
    rows = []
    for prefix, label, ours_c, ref_c, ratio_c, goal, way, invert in PATHS:
        for b in runs:
            name = b.get("name", "")
            if not (name == prefix or name.startswith(prefix + "/")):
                continue
            ours = b.get(ours_c) if ours_c else None
            ref = b.get(ref_c) if ref_c else None
            if ratio_c:
                ratio = b.get(ratio_c)
                if ratio is not None and invert and ratio > 0:
                    ratio = 1.0 / ratio
                measured = ratio
            else:
                ratio = None
                measured = ours
            if goal is None or measured is None:
                met = "-"
            else:
                met = "yes" if (measured <= goal if way == "le" else measured >= goal) else "NO"
            goal_text = "-" if goal is None else ("<= " if way == "le" else ">= ") + fmt(goal)
            rows.append((label + " [" + name + "]", fmt(ours), fmt(ref), fmt(ratio), goal_text, met))
    head = ("path", "ours", "reference", "ratio", "goal", "met")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths))
    print()
    print("Summary")
    print(line(head))
    print(line(tuple("-" * w for w in widths)))
    for r in rows:
        print(line(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
