#!/usr/bin/python3
"""Writes the first face of a TrueType collection as a plain TrueType file, after checking
that it covers every script of the language table.

    make_board_font.py COLLECTION.ttc OUT.ttf
"""
import os
import sys

from fontTools.ttLib import TTCollection

# One letter of each script the screens show, and the sign the weather uses.
REQUIRED = "AZaz09éüß" + "АЯаяЁё" + "中文设置语言" + "한국어설정" + "℃"


def main():
    src, out = sys.argv[1], sys.argv[2]
    face = TTCollection(src).fonts[0]
    if "glyf" not in face:
        raise SystemExit("board font: %s has no TrueType outlines" % src)
    cmap = face.getBestCmap()
    missing = [c for c in REQUIRED if ord(c) not in cmap]
    if missing:
        raise SystemExit("board font: %s lacks %s" % (src, "".join(missing)))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    face.save(out + ".tmp")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
