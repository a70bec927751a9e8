#!/usr/bin/python3
"""Builds the resource pack "/app/app/rom.bin" of the board image and the descriptor table the
screens use, from the artwork table (artwork.py).

Pictures are drawn here (Pillow, Debian's Material Icons font) and stored as small palette
PNGs. An item with a fixed place is padded to its exact length with a private ancillary chunk,
which PNG readers skip; the other items follow in the free space, each on a 4-byte boundary.

The wallpaper (a JPEG of its own, not in the pack) is drawn here too.

    make_rom_pack.py --placeholder FRAME.h264 --out rom.bin --header rom_res.h --wallpaper bg.jpg
"""
import argparse
import math
import os
import random
import re
import struct
import sys
import zlib

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artwork  # noqa: E402

ICON_FONT = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
ICON_CODES = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"
SUPERSAMPLE = 4
PAD_CHUNK = b"paDd"  # ancillary, private, safe to copy
CHUNK_OVERHEAD = 12
ALIGN = 4


def codepoints():
    text = open(ICON_CODES, encoding="utf-8").read()
    return {name: int(code, 16) for name, code in re.findall(r'"([a-z0-9_]+)":\s*([0-9a-f]+)', text)}


class Painter:
    def __init__(self):
        self.codes = codepoints()

    def glyph(self, canvas, name, colour, box, scale=0.86):
        """Draws an icon glyph centred in box (x0, y0, x1, y1) of the canvas."""
        if name not in self.codes:
            raise SystemExit("artwork: no icon named %r in the icon font" % name)
        x0, y0, x1, y1 = box
        size = int(min(x1 - x0, y1 - y0) * scale)
        font = ImageFont.truetype(ICON_FONT, size)
        ch = chr(self.codes[name])
        draw = ImageDraw.Draw(canvas)
        l, t, r, b = draw.textbbox((0, 0), ch, font=font)
        if r <= l or b <= t:
            raise SystemExit("artwork: the icon %r draws nothing" % name)
        x = x0 + ((x1 - x0) - (r - l)) / 2 - l
        y = y0 + ((y1 - y0) - (b - t)) / 2 - t
        draw.text((x, y), ch, font=font, fill=colour)

    def paint(self, size, drawing):
        w, h = size
        S = SUPERSAMPLE
        canvas = Image.new("RGBA", (w * S, h * S), (0, 0, 0, 0))
        draw = ImageDraw.Draw(canvas)
        kind = drawing[0]
        full = (0, 0, w * S, h * S)
        if kind == "glyph":
            self.glyph(canvas, drawing[1], drawing[2], full)
        elif kind == "plate":
            draw.ellipse((S, S, w * S - S - 1, h * S - S - 1), fill=drawing[3])
            m = w * S // 5
            self.glyph(canvas, drawing[1], drawing[2], (m, m, w * S - m, h * S - m), 1.0)
        elif kind == "locked":
            self.glyph(canvas, drawing[1], drawing[2], full)
            q = w * S * 9 // 20
            draw.ellipse((w * S - q, h * S - q, w * S - 1, h * S - 1), fill=(0, 0, 0, 255))
            self.glyph(canvas, "lock", drawing[2], (w * S - q, h * S - q, w * S, h * S), 0.8)
        elif kind == "disc":
            draw.ellipse((0, 0, w * S - 1, h * S - 1), fill=drawing[1])
        elif kind == "still":
            self.still(canvas, draw, w * S, h * S)
        elif kind == "frame":
            # The middle third is the roller's one visible row: a line above it and below it.
            for y in (h * S // 3, h * S * 2 // 3):
                draw.rectangle((0, y - S, w * S - 1, y + S), fill=drawing[1])
        else:
            raise SystemExit("artwork: unknown drawing %r" % (kind,))
        return canvas.resize((w, h), Image.Resampling.LANCZOS)

    def still(self, canvas, draw, W, H):
        """The phone-app view: a phone with a camera on its screen, in the theme's colours."""
        pw, ph = W * 30 // 100, H * 88 // 100
        px, py = (W - pw) // 2, (H - ph) // 2
        r = pw // 8
        draw.rounded_rectangle((px, py, px + pw, py + ph), radius=r, fill=artwork.GREY)
        inset = pw // 14
        draw.rounded_rectangle((px + inset, py + inset * 2, px + pw - inset, py + ph - inset * 2),
                               radius=r // 2, fill=artwork.DARK)
        self.glyph(canvas, "videocam", artwork.WHITE, (px, py, px + pw, py + ph), 0.7)
        # Waves on both sides: the picture travels to the phone.
        for k in (1, 2, 3):
            rad = pw // 2 + k * W // 22
            cx, cy = W // 2, H // 2
            for start in (-40, 140):
                draw.arc((cx - rad, cy - rad, cx + rad, cy + rad), start, start + 80, fill=artwork.SKY,
                         width=max(2, W // 90))


class Wallpaper:
    """The wallpaper's drawing (artwork.WALLPAPER): a sky of colour stops, a glow on the
    horizon, stars, a crescent moon with its halo, hills in front of each other, and a grain."""

    def __init__(self, scene):
        self.scene = scene
        self.w, self.h = scene["size"]

    @staticmethod
    def mix(a, b, t):
        return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))

    def sky(self):
        column = Image.new("RGB", (1, self.h))
        px = column.load()
        stops = self.scene["sky"]
        for y in range(self.h):
            t = y / (self.h - 1)
            for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
                if t0 <= t <= t1:
                    px[0, y] = self.mix(c0, c1, (t - t0) / (t1 - t0))
                    break
        return column.resize((self.w, self.h))

    def glow(self, img, centre, radius, colour, strength):
        layer = Image.new("RGB", (self.w, self.h), (0, 0, 0))
        cx, cy = centre
        ImageDraw.Draw(layer).ellipse((cx - radius, cy - radius * 0.55, cx + radius, cy + radius * 0.55), fill=colour)
        layer = layer.filter(ImageFilter.GaussianBlur(radius * 0.45))
        return ImageChops.add(img, Image.eval(layer, lambda v: int(v * strength)))

    def stars(self, img, rnd):
        draw = ImageDraw.Draw(img)
        for _ in range(self.scene["stars"]):
            x, y = rnd.uniform(0, self.w), rnd.uniform(0, self.h * 0.5)
            r = rnd.choice((0.8, 1.0, 1.2, 1.6))
            v = rnd.randint(150, 240)
            # Fainter towards the horizon.
            c = self.mix(img.getpixel((int(x), int(y))), (v, v, min(255, v + 15)), 1 - y / (self.h * 0.55))
            draw.ellipse((x - r, y - r, x + r, y + r), fill=c)

    def moon(self, img):
        (mx, my), mr, colour = self.scene["moon"]
        side = 2 * mr * SUPERSAMPLE
        cut = 16 * SUPERSAMPLE, 8 * SUPERSAMPLE  # the shadow disc's offset: right and up
        mask = Image.new("L", (side, side), 0)
        draw = ImageDraw.Draw(mask)
        draw.ellipse((0, 0, side - 1, side - 1), fill=255)
        draw.ellipse((cut[0], -cut[1], side + cut[0], side - cut[1]), fill=0)
        mask = mask.resize((2 * mr, 2 * mr), Image.Resampling.LANCZOS)
        img.paste(Image.new("RGB", mask.size, colour), (mx - mr, my - mr), mask)

    def hills(self, img, rnd):
        for colour, base, height, waves in self.scene["hills"]:
            parts = [(rnd.uniform(0.6, 1.0) * height / (k + 1), rnd.uniform(1.0, 2.2) * (k + 1),
                      rnd.uniform(0, 2 * math.pi)) for k in range(waves)]
            line = [(x, base + sum(a * math.sin(2 * math.pi * f * x / self.w + p) for a, f, p in parts))
                    for x in range(0, self.w + 8, 8)]
            mask = Image.new("L", (self.w, self.h), 0)
            ImageDraw.Draw(mask).polygon(line + [(self.w, self.h), (0, self.h)], fill=255)
            img.paste(Image.new("RGB", (self.w, self.h), colour), (0, 0), mask.filter(ImageFilter.GaussianBlur(1.2)))

    def draw(self):
        rnd = random.Random(self.scene["seed"])
        img = self.glow(self.sky(), *self.scene["glow"])
        self.stars(img, rnd)
        halo_r, halo_colour, halo_strength = self.scene["halo"]
        img = self.glow(img, self.scene["moon"][0], halo_r, halo_colour, halo_strength)
        self.moon(img)
        self.hills(img, rnd)
        grain = Image.effect_noise((self.w, self.h), self.scene["grain"])  # grey around 128
        return ImageChops.add(img, Image.merge("RGB", (grain, grain, grain)), 1.0, -128)

    def save(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.draw().save(path + ".tmp", "JPEG", quality=self.scene["quality"])
        os.replace(path + ".tmp", path)


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def png_palette(img, colours, level):
    """A palette PNG (colour type 3) with per-entry alpha."""
    q = img.quantize(colors=colours, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    pal = q.getpalette()[: 3 * colours]
    used = max(q.getdata()) + 1 if q.getdata() else 1
    # The alpha of each palette entry: the mean alpha of the pixels that took it.
    alpha_sum = [0] * used
    count = [0] * used
    for idx, (_, _, _, a) in zip(q.getdata(), img.getdata()):
        alpha_sum[idx] += a
        count[idx] += 1
    trns = bytes(alpha_sum[i] // count[i] if count[i] else 0 for i in range(used))
    plte = bytes(pal[: 3 * used]).ljust(3 * used, b"\0")
    depth = 8 if used > 16 else 4 if used > 4 else 2 if used > 2 else 1
    w, h = img.size
    rows = bytearray()
    data = list(q.getdata())
    per_byte = 8 // depth
    for y in range(h):
        rows.append(0)
        row = data[y * w:(y + 1) * w]
        for x in range(0, w, per_byte):
            b = 0
            for k in range(per_byte):
                v = row[x + k] if x + k < w else 0
                b |= v << (8 - depth * (k + 1))
            rows.append(b)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", plte) + chunk(b"tRNS", trns) +
            chunk(b"IDAT", zlib.compress(bytes(rows), level)), b"IEND")


def finish(body, pad):
    """Closes a PNG body, with an optional padding chunk of pad data bytes before IEND."""
    png, _ = body
    if pad is not None:
        png += chunk(PAD_CHUNK, b"\0" * pad)
    return png + chunk(b"IEND", b"")


def encode(img, length=None):
    """The picture as PNG; with a length, exactly that long (or an error)."""
    best = None
    for colours in (256, 64, 32, 16, 8, 4):
        for level in (9, 6, 1):
            body = png_palette(img, colours, level)
            natural = len(finish(body, None))
            if length is None:
                if best is None or natural < len(best):
                    best = finish(body, None)
                continue
            if natural == length:
                return finish(body, None)
            if natural + CHUNK_OVERHEAD <= length:
                return finish(body, length - natural - CHUNK_OVERHEAD)
        if length is None and best is not None:
            return best
    raise SystemExit("artwork: a picture does not fit in its %s bytes" % length)


def keytone(tone):
    rate, n = tone["rate"], tone["place"][1] // 2
    attack = tone["attack_ms"] * rate // 1000
    release = tone["release_ms"] * rate // 1000
    out = bytearray()
    for i in range(n):
        env = min(1.0, i / attack if attack else 1.0, (n - 1 - i) / release if release else 1.0)
        v = int(32767 * tone["level"] * env * math.sin(2 * math.pi * tone["freq"] * i / rate))
        out += struct.pack("<h", v)
    return bytes(out).ljust(tone["place"][1], b"\0")


class Layout:
    def __init__(self):
        self.items = []  # (offset, data, name, kind)

    def place(self, offset, data, name):
        for o, d, n in self.items:
            if offset < o + len(d) and o < offset + len(data):
                raise SystemExit("artwork: %s overlaps %s" % (name, n))
        self.items.append((offset, data, name))

    def free_place(self, size):
        """The first 4-byte aligned gap after the first item offset that holds size bytes."""
        taken = sorted((o, o + len(d)) for o, d, _ in self.items)
        pos = artwork.PACK_FIRST_ITEM
        for start, end in taken:
            if pos + size <= start:
                return pos
            pos = max(pos, (end + ALIGN - 1) // ALIGN * ALIGN)
        return pos

    def image(self):
        end = max([artwork.PACK_MIN_SIZE] + [o + len(d) for o, d, _ in self.items])
        pack = bytearray(end)
        pack[0:4] = b"ROM1"
        for o, d, _ in self.items:
            pack[o:o + len(d)] = d
        return bytes(pack)


HEADER_HEAD = """// The resource pack's descriptor table, made by tools/rom_pack/make_rom_pack.py from
// tools/rom_pack/artwork.py at build time: edit those, not this file.
#pragma once

#include "lvgl/src/lv_draw/lv_img_rom.h"

"""


def header(entries, raw):
    out = [HEADER_HEAD, "// Pictures: PNG items of the pack.\n"]
    for name, off, length, size in entries:
        out.append("inline constexpr rom_img_dsc_t rom_img_%s = {'L', ROM_IMG_KIND_PNG, 0, %d, %d}; // %dx%d\n"
                   % (name, off, length, size[0], size[1]))
    out.append("\n// Other items of the pack, by offset and length.\n")
    for name, off, length in raw:
        out.append("inline constexpr rom_img_dsc_t rom_item_%s = {'L', ROM_IMG_KIND_PNG, 0, %d, %d};\n"
                   % (name, off, length))
    out.append("\n// Every picture of the table, for code that walks them all.\n")
    out.append("inline constexpr unsigned ROM_IMG_COUNT = %d;\n" % len(entries))
    out.append("inline constexpr const rom_img_dsc_t *rom_img_all[ROM_IMG_COUNT] = {\n")
    for name, _, _, _ in entries:
        out.append("    &rom_img_%s,\n" % name)
    out.append("};\n")
    out.append("inline constexpr const char *rom_img_names[ROM_IMG_COUNT] = {\n")
    for name, _, _, _ in entries:
        out.append("    \"%s\",\n" % name)
    out.append("};\n")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--placeholder", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--wallpaper", required=True)
    args = ap.parse_args()

    painter = Painter()
    layout = Layout()
    entries = []
    fixed = [i for i in artwork.ICONS if i[3]]
    free = [i for i in artwork.ICONS if not i[3]]
    pngs = {}
    for name, size, drawing, place in fixed + free:
        img = painter.paint(size, drawing)
        pngs[name] = encode(img, place[1] if place else None)

    frame = open(args.placeholder, "rb").read()
    ph = artwork.PLACEHOLDER
    if len(frame) != ph["place"][1]:
        raise SystemExit("artwork: the placeholder frame is %d bytes, not %d" % (len(frame), ph["place"][1]))
    layout.place(ph["place"][0], frame, ph["name"])
    kt = artwork.KEYTONE
    layout.place(kt["place"][0], keytone(kt), kt["name"])
    for name, size, _, place in fixed:
        layout.place(place[0], pngs[name], name)
        entries.append((name, place[0], place[1], size))
    for name, size, _, _ in free:
        off = layout.free_place(len(pngs[name]))
        layout.place(off, pngs[name], name)
        entries.append((name, off, len(pngs[name]), size))

    pack = layout.image()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    os.makedirs(os.path.dirname(os.path.abspath(args.header)), exist_ok=True)
    with open(args.out + ".tmp", "wb") as f:
        f.write(pack)
    os.replace(args.out + ".tmp", args.out)
    text = header(sorted(entries, key=lambda e: e[0]),
                  [(kt["name"], kt["place"][0], kt["place"][1]), (ph["name"], ph["place"][0], ph["place"][1])])
    with open(args.header + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(args.header + ".tmp", args.header)
    Wallpaper(artwork.WALLPAPER).save(args.wallpaper)


if __name__ == "__main__":
    main()
