#!/usr/bin/python3
"""Writes the board font: the first face of a TrueType collection (CJK, Hangul, Latin, Cyrillic)
with the letters it lacks taken from further TrueType faces (Arabic with its presentation forms
for shaped text, Hebrew, Vietnamese, and the bullet that hides a typed pass phrase), then checks
that it covers every script of the language table and the bullet.

    make_board_font.py COLLECTION.ttc OUT.ttf [EXTRA.ttf ...]
"""
import os
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont

# One letter of each script the screens show, the sign the weather uses and the bullet a text
# area shows for each hidden character.
REQUIRED = ("AZaz09éüß" + "АЯаяЁё" + "中文设置语言" + "한국어설정" + "℃" + "العربية" + "فارسیپچژگک" +
            "עברית" + "Tiếng Việt" + "\ufe8d\ufe91\ufee0\ufb58\ufbfe" + "\u2022")

# Blocks taken from the further faces where the collection's face has no letter.
BLOCKS = [
    (0x0100, 0x024F),  # Latin Extended-A and -B
    (0x0300, 0x036F),  # combining marks
    (0x0590, 0x05FF),  # Hebrew
    (0x0600, 0x06FF),  # Arabic, Persian letters included
    (0x1E00, 0x1EFF),  # Latin Extended Additional (Vietnamese)
    (0x2022, 0x2022),  # bullet (hidden pass phrases)
    (0xFB1D, 0xFB4F),  # Hebrew presentation forms
    (0xFB50, 0xFDFF),  # Arabic presentation forms A
    (0xFE70, 0xFEFF),  # Arabic presentation forms B
]


def unicode_cmaps(font):
    return [t for t in font["cmap"].tables if t.isUnicode()]


def copy_glyph(base, extra, src_name, cp):
    """Adds extra's glyph src_name to base as a simple glyph in base's units, mapped from cp."""
    scale = base["head"].unitsPerEm / extra["head"].unitsPerEm
    rec = DecomposingRecordingPen(extra.getGlyphSet())
    extra.getGlyphSet()[src_name].draw(rec)
    pen = TTGlyphPen(None)
    rec.replay(TransformPen(pen, (scale, 0, 0, scale, 0, 0)))
    glyph = pen.glyph()
    name = "uni%04X" % cp
    glyf = base["glyf"]
    glyf[name] = glyph
    glyph.recalcBounds(glyf)
    adv, _ = extra["hmtx"][src_name]
    base["hmtx"][name] = (round(adv * scale), getattr(glyph, "xMin", 0))
    if "vmtx" in base:
        height = base["head"].unitsPerEm
        base["vmtx"][name] = (height, height - getattr(glyph, "yMax", 0))
    for table in unicode_cmaps(base):
        table.cmap[cp] = name


def merge(base, extra):
    have = set(base.getBestCmap())
    theirs = extra.getBestCmap()
    for lo, hi in BLOCKS:
        for cp in range(lo, hi + 1):
            if cp not in have and cp in theirs:
                copy_glyph(base, extra, theirs[cp], cp)
                have.add(cp)


def main():
    src, out, extras = sys.argv[1], sys.argv[2], sys.argv[3:]
    face = TTCollection(src).fonts[0]
    if "glyf" not in face:
        raise SystemExit("board font: %s has no TrueType outlines" % src)
    for path in extras:
        extra = TTFont(path)
        if "glyf" not in extra:
            raise SystemExit("board font: %s has no TrueType outlines" % path)
        merge(face, extra)
    cmap = face.getBestCmap()
    missing = [c for c in REQUIRED if ord(c) not in cmap]
    if missing:
        raise SystemExit("board font: %s lacks %s" % (src, "".join(missing)))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    face.save(out + ".tmp")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
