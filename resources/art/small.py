"""Dial knobs (32 x 32) and title-bar beads (15 x 16)."""

import math

import numpy as np

from common import (Grid, Layer, bevel_height, cover, lambert, mix, normals, rgb, sd_circle,
                    sd_ellipse, sd_segment, shadow_from, smoothstep, specular)

SS = 8

KNOB = 32
KNOB_C = 16.0
KNOB_R = 13.0  # 26 pixels across
NOTCHES = 24


def knob_angle(n):
    """Pointer angle of knob picture n, degrees clockwise from straight up."""
    return 225.0 + 27.0 * n


def knob(n):
    g = Grid(KNOB, KNOB, SS)
    layer = Layer(g)
    c, r = KNOB_C, KNOB_R
    dx, dy = g.x - c, g.y - c
    rad = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)
    # Knurled rim: shallow rounded notches cut into the outer edge.
    wave = 0.5 + 0.5 * np.cos(theta * NOTCHES)
    notch = smoothstep(0.55, 1.0, wave)
    outer = rad - (r - 0.9 * notch)
    cov = cover(g, outer)

    layer.over(rgb(0, 0, 0), 0.45 * shadow_from(cov, g, 1.2, 0.7, 1.0))

    # The rim: dark, rounded, lit from the top left.
    n_rim = normals(g, bevel_height(outer, 2.6) * 0.9)
    rim = rgb(58, 60, 64) * (0.45 + 0.75 * lambert(n_rim))[..., None]
    rim = rim + rgb(255, 255, 255) * (0.35 * specular(n_rim, 16))[..., None]
    layer.over(np.clip(rim, 0, 1), cov)

    # Face: light grey, very slightly dished, with a fine groove where it meets the rim.
    face_r = r - 2.6
    face = rad - face_r
    fcov = cover(g, face)
    shade = 1.0 + 0.035 * (-(dx + dy) / face_r) * np.clip(rad / face_r, 0, 1)
    fcol = rgb(220, 220, 216) * shade[..., None]
    layer.over(np.clip(fcol, 0, 1), fcov)
    groove = np.abs(face) - 0.45
    n_g = normals(g, -bevel_height(face, 1.2))
    lit = np.clip(np.tensordot(np.array([-0.55, -0.65, 0.0]), n_g, axes=1), -1, 1)
    layer.over(np.where(lit[..., None] > 0, rgb(250, 250, 248), rgb(120, 120, 118)),
               cover(g, groove) * 0.6)

    # Pointer: a dark line from the centre to the rim, with a small hub.
    a = math.radians(knob_angle(n))
    ex, ey = c + math.sin(a) * (face_r - 1.0), c - math.cos(a) * (face_r - 1.0)
    line = sd_segment(g, c, c, ex, ey, 1.15)
    hub = sd_circle(g, c, c, 2.1)
    p = np.minimum(line, hub)
    layer.over(rgb(255, 255, 255), cover(g, p + 0.0) * 0.0)
    # Engraved: a light lip on the lower right of the cut.
    lip = shadow_from(cover(g, p), g, 0.4, 0.5, 0.5) * (1 - cover(g, p))
    layer.over(rgb(255, 255, 255), lip * 0.6 * fcov)
    layer.over(rgb(36, 36, 40), cover(g, p))
    return layer.to_rgba8()


BEAD_W, BEAD_H = 15, 16
BEAD_C = (7.5, 8.0)
BEAD_R = 6.9


def bead(kind):
    g = Grid(BEAD_W, BEAD_H, SS)
    layer = Layer(g)
    cx, cy = BEAD_C
    d = sd_circle(g, cx, cy, BEAD_R)
    cov = cover(g, d)
    t = np.clip((g.y - (cy - BEAD_R)) / (2 * BEAD_R), 0, 1)
    n = normals(g, bevel_height(d, BEAD_R) * 0.9)
    hl = sd_ellipse(g, cx, cy - 3.6, 4.4, 2.5)
    hl_a = cover(g, hl) * (0.95 - 0.75 * smoothstep(cy - 6.0, cy - 1.5, g.y))

    if kind == "glass":
        # A faint outer glow so that, like glass, no pixel but the corners is fully clear.
        glow = np.exp(-np.clip(d, 0, None) / 1.15) * 0.08
        layer.over(rgb(235, 240, 245), glow * (1 - cov))
        rim_w = smoothstep(-2.0, 0.0, d)
        body = mix(rgb(250, 252, 255), rgb(226, 232, 238), t)
        alpha = 0.30 + 0.25 * t
        layer.over(body, cov * alpha)
        layer.over(rgb(120, 126, 134), cov * rim_w * 0.75)
        layer.over(rgb(255, 255, 255), hl_a * 0.9)
        out = layer.to_rgba8()
        a = out[..., 3]
        a[...] = np.clip(a, 1, 254)
        for yy in (0, BEAD_H - 1):
            for xx in (0, BEAD_W - 1):
                a[yy, xx] = 0
        return out

    if kind == "red":
        top, bottom, rimc = rgb(150, 8, 8), rgb(250, 96, 80), rgb(70, 0, 0)
    else:
        top, bottom, rimc = rgb(236, 118, 8), rgb(255, 242, 150), rgb(130, 62, 0)
    layer.over(rgb(0, 0, 0), 0.30 * shadow_from(cov, g, 0.8, 0.4, 0.6) * (1 - cov))
    body = mix(top, bottom, smoothstep(0.15, 1.0, t))
    body = body * (0.75 + 0.35 * lambert(n))[..., None]
    layer.over(np.clip(body, 0, 1), cov)
    layer.over(rimc, cov * smoothstep(-1.8, 0.0, d) * 0.9)
    layer.over(rgb(255, 255, 255), hl_a)
    # A small warm glint low on the right, where light leaves the bead.
    glint = sd_circle(g, cx + 2.6, cy + 3.4, 1.3)
    layer.over(mix(bottom, rgb(255, 255, 255), 0.6), cover(g, glint) * 0.5)
    return layer.to_rgba8()
