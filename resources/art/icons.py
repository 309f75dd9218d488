"""The key cursor icon (100 x 100) and the application icon (48 x 48), with an .ico writer."""

import struct

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from common import (Grid, Layer, bevel_height, blur, cover, lambert, mix, normals, rgb, sd_box,
                    sd_circle, shadow_from, smoothstep, specular)

SS = 4
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def key_distance(g):
    """Upright key: bit at the top, round bow with a hole at the bottom."""
    cx = 50.0
    bow = sd_circle(g, cx, 77.0, 17.0)
    hole = sd_circle(g, cx, 77.0, 7.0)
    shaft = sd_box(g, cx - 4.5, 9.0, cx + 4.5, 62.0, 2.0)
    collar = sd_box(g, cx - 8.0, 55.0, cx + 8.0, 60.5, 2.0)
    bit = sd_box(g, cx + 2.0, 12.0, cx + 19.0, 36.0, 1.6)
    # Teeth: slots cut into the bit from its outer edge.
    cuts = np.minimum(sd_box(g, cx + 12.0, 17.5, cx + 21.0, 21.5, 1.0),
                      sd_box(g, cx + 15.0, 27.0, cx + 21.0, 31.0, 1.0))
    k = np.minimum(np.minimum(bow, shaft), np.minimum(collar, bit))
    return np.maximum(np.maximum(k, -hole), -cuts)


def cursor_key():
    g = Grid(100, 100, SS)
    layer = Layer(g)
    d = key_distance(g)
    cov = cover(g, d)
    layer.over(rgb(0, 0, 0), 0.40 * shadow_from(cov, g, 3, 2.5, 3.5) * (1 - cov))
    n = normals(g, bevel_height(d, 3.5))
    t = np.clip(g.y / 100.0, 0, 1)
    brass = mix(rgb(236, 196, 92), rgb(178, 128, 40), t)
    col = brass * (0.45 + 0.7 * lambert(n))[..., None]
    col = col + rgb(255, 248, 214) * (0.9 * specular(n, 36))[..., None]
    layer.over(np.clip(col, 0, 1), cov)
    # A groove down the shaft, as on a cut key blank.
    groove = sd_box(g, 49.0, 14.0, 51.0, 53.0, 1.0)
    layer.over(rgb(120, 80, 20), cover(g, groove) * 0.6)
    return layer.to_rgba8()


def main_icon():
    g = Grid(48, 48, SS)
    layer = Layer(g)
    d = sd_box(g, 2.0, 2.0, 46.0, 46.0, 8.0)
    cov = cover(g, d)
    layer.over(rgb(0, 0, 0), 0.35 * shadow_from(cov, g, 1.5, 1.0, 1.5) * (1 - cov))
    rng = np.random.default_rng(4801)
    grain = blur_rows(rng.standard_normal((48, 48 + 40)), 12)[:, 20:68]
    grain = grain / grain.std()
    n = normals(g, bevel_height(d, 3.0))
    metal = rgb(178, 182, 188) + (0.035 * g.up(grain))[..., None]
    metal = metal * (1.06 - 0.14 * (g.y / 48.0))[..., None]
    metal = metal * (0.6 + 0.5 * lambert(n))[..., None]
    metal = metal + rgb(255, 255, 255) * (0.35 * specular(n, 20))[..., None]
    layer.over(np.clip(metal, 0, 1), cov)

    # Monogram in red capitals, with a dark engraved shadow and a bright lip.
    mask = text_mask(g, "VT", 26)
    layer.over(rgb(40, 10, 10), shift(mask, g, 0.8) * 0.55)
    tn = normals(g, blur(mask, g.s * 0.6) * 1.5)
    red = mix(rgb(226, 36, 30), rgb(150, 8, 8), smoothstep(12.0, 36.0, g.y))
    red = red * (0.7 + 0.45 * lambert(tn))[..., None]
    red = red + rgb(255, 220, 220) * (0.5 * specular(tn, 24))[..., None]
    layer.over(np.clip(red, 0, 1), mask)
    return layer.to_rgba8()


def blur_rows(a, r):
    c = np.cumsum(np.pad(a, ((0, 0), (r + 1, r)), mode="edge"), axis=1)
    return (c[:, 2 * r + 1:] - c[:, :-2 * r - 1]) / (2 * r + 1)


def shift(a, g, px):
    k = int(round(px * g.s))
    out = np.roll(np.roll(a, k, axis=0), k, axis=1)
    out[:k, :] = 0
    out[:, :k] = 0
    return out


def text_mask(g, text, size):
    """Coverage of `text` centred in the picture, drawn directly on the supersampled grid."""
    s = g.s
    font = ImageFont.truetype(BOLD, size * s)
    im = Image.new("L", (g.w * s, g.h * s), 0)
    d = ImageDraw.Draw(im)
    x0, y0, x1, y1 = d.textbbox((0, 0), text, font=font)
    d.text(((g.w * s - (x1 - x0)) / 2 - x0, (g.h * s - (y1 - y0)) / 2 - y0), text, font=font,
           fill=255)
    return np.asarray(im, dtype=float) / 255.0


def ico_bytes(rgba):
    """A one-image .ico: 32-bit BGRA DIB with its AND mask (the classic layout every loader reads)."""
    h, w, _ = rgba.shape
    bgra = rgba[::-1, :, [2, 1, 0, 3]].tobytes()
    row = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        bits = bytearray(row)
        for x in range(w):
            if rgba[y, x, 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    image = header + bgra + bytes(mask)
    dirent = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + dirent + image
