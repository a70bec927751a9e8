#!/usr/bin/env python3
"""Writes a test workbook: make_workbook.py OUT ROWS COLS [--empty R,C]... [--text R,C,TEXT]...
                                             [--own R,C,TEXT]...

Every cell holds "t<row>.<col>" unless it is left empty or given a text. --own writes a cell of
a second sheet (the monitor's own rows), which exists only then."""
import argparse

import xlwt

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("rows", type=int)
p.add_argument("cols", type=int)
p.add_argument("--empty", action="append", default=[])
p.add_argument("--text", action="append", default=[])
p.add_argument("--second-sheet", action="store_true")
p.add_argument("--own", action="append", default=[])
a = p.parse_args()

empty = {tuple(int(v) for v in e.split(",")) for e in a.empty}
texts = {}
for t in a.text:
    r, c, text = t.split(",", 2)
    texts[(int(r), int(c))] = text

book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("language")
for r in range(a.rows):
    for c in range(a.cols):
        if (r, c) in empty:
            continue
        sheet.write(r, c, texts.get((r, c), "t%d.%d" % (r, c)))
if a.second_sheet:
    book.add_sheet("other").write(0, 0, "other sheet")
if a.own:
    own = book.add_sheet("monitor")
    for t in a.own:
        r, c, text = t.split(",", 2)
        own.write(int(r), int(c), text)
book.save(a.out)
