#!/usr/bin/env python3
"""Makes the board image's language table (/app/app/language.xls).

Column 0 is the monitor's built-in English table (read from its source, so the two never
differ); column 1 is German; the other 15 language columns name their language in row 0 and
carry the English texts until they are translated."""
import argparse
import re
import sys

import xlwt

COLUMNS = 17
ROWS = 213
OTHER_LANGUAGES = ["Français", "Español", "Italiano", "Português", "Nederlands", "Polski", "Русский",
                   "Türkçe", "العربية", "فارسی", "עברית", "中文", "한국어", "日本語", "Tiếng Việt"]
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def english_texts(path):
    texts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = LITERAL.search(line)
            if m:
                texts.append(m.group(1))
    return texts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--english", required=True, help="the monitor's built-in table (.inc)")
    p.add_argument("--german", required=True, help="one text per line, in row order")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    en = english_texts(a.english)
    with open(a.german, encoding="utf-8") as f:
        de = f.read().split("\n")[:ROWS]
    if len(en) != ROWS or len(de) != ROWS or any(not t for t in de):
        sys.exit("language table: %d English and %d German texts, want %d each" % (len(en), len(de), ROWS))
    assert len(OTHER_LANGUAGES) == COLUMNS - 2
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("language")
    for r in range(ROWS):
        sheet.write(r, 0, en[r])
        sheet.write(r, 1, de[r])
        for c, name in enumerate(OTHER_LANGUAGES, start=2):
            sheet.write(r, c, name if r == 0 else en[r])
    book.save(a.out)


if __name__ == "__main__":
    main()
