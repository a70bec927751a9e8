#!/usr/bin/env python3
"""Makes the board image's language table (/app/app/language.xls).

Column 0 is the monitor's built-in English table (read from its source, so the two never
differ); the German column holds the German texts; the other language columns name their
language in row 0 and carry the English texts until they are translated.

The screens pick date formats by column index (home date line, calendar month label), so each
language sits at an index whose formats suit it: 1 year-month-day with 년월일, 2 the Russian
units, 3 day-month-year with dashes, 4 year-month-day with 年月日, 5 day month year then the
weekday, 6 and 7 weekday, day month year; 8 to 16 take the English order."""
import argparse
import re
import sys

import xlwt

COLUMNS = 17
ROWS = 213
ENGLISH = "English"
GERMAN = "Deutsch"
LANGUAGES = [ENGLISH, "한국어", "Русский", "Nederlands", "中文", "Français", GERMAN, "Español",
             "Italiano", "Português", "Polski", "Türkçe", "العربية", "فارسی", "עברית", "日本語", "Tiếng Việt"]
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
    assert len(LANGUAGES) == COLUMNS and LANGUAGES[0] == ENGLISH == en[0] and de[0] == GERMAN
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("language")
    for c, name in enumerate(LANGUAGES):
        texts = de if name == GERMAN else en
        for r in range(ROWS):
            sheet.write(r, c, name if r == 0 else texts[r])
    book.save(a.out)


if __name__ == "__main__":
    main()
