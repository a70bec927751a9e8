#!/usr/bin/env python3
"""Makes the board image's language table (/app/app/language.xls).

Column 0 is the monitor's built-in English table (read from its source, so the two never
differ); every other column comes from a text file of this folder named after its language
(ko.txt, ru.txt, ...): one text per line in row order, row 0 the language's own name.

The first sheet holds the table's 213 rows, the second the monitor's own rows after them (texts
of its own the table has no row for, from app/device/language_own_en.inc in English): each
language's file carries them on its lines after the 213th. A "%u" in an English own text is a
number the screen puts in; each translation keeps it (and no other '%').

The screens pick date formats by column index (home date line, calendar month label), so each
language sits at an index whose formats suit it: 1 year-month-day with 년월일, 2 the Russian
units, 3 day-month-year with dashes, 4 year-month-day with 年月日, 5 day month year then the
weekday, 6 and 7 weekday, day month year; 8 to 16 take the English order."""
import argparse
import os
import re
import sys

import xlwt

ROWS = 213
# Column by column: the language's own name and the file of its texts (None: the English table).
LANGUAGES = [("English", None), ("한국어", "ko"), ("Русский", "ru"), ("Nederlands", "nl"), ("中文", "zh"),
             ("Français", "fr"), ("Deutsch", "de"), ("Español", "es"), ("Italiano", "it"),
             ("Português", "pt"), ("Polski", "pl"), ("Türkçe", "tr"), ("العربية", "ar"), ("فارسی", "fa"),
             ("עברית", "he"), ("日本語", "ja"), ("Tiếng Việt", "vi")]
COLUMNS = 17
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def english_texts(path):
    texts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.lstrip().startswith("//"):
                continue
            m = LITERAL.search(line)
            if m:
                texts.append(m.group(1))
    return texts


def number_places(text):
    """The "%u" places of a text, or -1 when a '%' stands for anything else."""
    rest = text.replace("%u", "")
    return -1 if "%" in rest else text.count("%u")


def language_texts(folder, code, name, own_en):
    """The texts of one language, the table's rows and then the own rows; stops the build when
    a row is missing or empty, row 0 is not the language's own name (the language page lists
    row 0), or an own text does not keep its English text's number places."""
    path = os.path.join(folder, code + ".txt")
    total = ROWS + len(own_en)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    texts = lines[:total]
    extra = [t for t in lines[total:] if t]
    if len(texts) != total or any(not t.strip() for t in texts) or extra:
        sys.exit("language table: %s needs %d texts, one a line, none empty" % (path, total))
    if texts[0] != name:
        sys.exit("language table: %s starts with %r, want %r" % (path, texts[0], name))
    for r, (text, en) in enumerate(zip(texts[ROWS:], own_en)):
        if number_places(text) != number_places(en):
            sys.exit("language table: %s line %d must keep the number places of %r" % (path, ROWS + r + 1, en))
    return texts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--english", required=True, help="the monitor's built-in table (.inc)")
    p.add_argument("--english-own", required=True, help="the monitor's built-in own rows (.inc)")
    p.add_argument("--texts", required=True, help="the folder of the other languages' texts")
    p.add_argument("--out", required=True)
    a = p.parse_args()
    en = english_texts(a.english)
    if len(en) != ROWS or en[0] != LANGUAGES[0][0]:
        sys.exit("language table: %d English texts, want %d" % (len(en), ROWS))
    own_en = english_texts(a.english_own)
    assert len(LANGUAGES) == COLUMNS
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("language")
    own = book.add_sheet("monitor")
    for c, (name, code) in enumerate(LANGUAGES):
        texts = en + own_en if code is None else language_texts(a.texts, code, name, own_en)
        for r in range(ROWS):
            sheet.write(r, c, texts[r])
        for r in range(len(own_en)):
            own.write(r, c, texts[ROWS + r])
    book.save(a.out)


if __name__ == "__main__":
    main()
