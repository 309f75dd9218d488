"""The two 500 x 400 window backgrounds: one brushed-metal skin, closed or open padlock on it."""

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from common import (Grid, Layer, blur, bevel_height, cover, lambert, mix, normals, rgb,
                    sd_box, sd_circle, sd_ellipse, sd_segment, shadow_from, smoothstep, specular,
                    tube_height)

W, H = 500, 400
SS = 3  # samples per pixel and axis

MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
MONO_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"

# Skin geometry (output pixels).
TOP_BAND = 21  # slate title band, rows 0..20
BOTTOM_BAND = 378  # dark band from this row down
FRAME = 20  # left and right frame width
BEAD_CENTRES = ((459.5, 11.0), (483.5, 11.0))  # where the minimise and close beads sit

# Padlock geometry. The body and the keyhole plate of the open lock sit lower than the closed.
LOCK_X = 247.0
BODY = (147.0, 347.0)
CLOSED = dict(body_top=153.0, shackle_top=80.0, plate=(248.5, 303.5, 24.5, 14.5), key="flat")
OPEN = dict(body_top=175.0, shackle_top=60.0, plate=(251.0, 327.0, 26.0, 14.0), key="upright")
BODY_HEIGHT = 178.0
BAND_FROM = 126.0  # the pale foot band starts this far below the body top
SHACKLE_RC = 52.0  # centre-line radius of the shackle bow
SHACKLE_R = 10.0  # half thickness of the shackle bar
SHORT_LEG = 28.0  # left leg length below the bow centre; the right leg is long

# Everything the padlock touches, shadows included: the two pictures agree outside it.
LOCK_AREA = (120, 50, 380, 372)


def brushed(rng, h, w, streak):
    """Horizontally brushed grain in about -1..1: long streaks plus fine scratches."""
    fine = rng.standard_normal((h, w + 2 * streak))
    long_ = blur_rows(fine, streak)[:, streak:streak + w]
    short = blur_rows(fine, 3)[:, streak:streak + w]
    rows = blur_rows(rng.standard_normal((1, h)), 1)[0][:, None]
    g = 0.55 * long_ / long_.std() + 0.25 * short / short.std() + 0.45 * rows / rows.std()
    return g / 1.2


def blur_rows(a, r):
    out = a
    for _ in range(2):
        c = np.cumsum(np.pad(out, ((0, 0), (r + 1, r)), mode="edge"), axis=1)
        out = (c[:, 2 * r + 1:] - c[:, :-2 * r - 1]) / (2 * r + 1)
    return out


def listing_lines(rng, rows):
    """A plausible disassembly: address, code bytes, instruction."""
    regs = ["eax", "ebx", "ecx", "edx", "esi", "edi"]
    code = {"eax": 0, "ecx": 1, "edx": 2, "ebx": 3, "esi": 6, "edi": 7}
    addr = 0x00401A3C
    out = []
    for _ in range(rows):
        kind = rng.integers(0, 10)
        a, b = rng.choice(regs, 2, replace=False)
        if kind == 0:
            bs, text = [0x50 + code[a]], f"push {a}"
        elif kind == 1:
            bs, text = [0x58 + code[a]], f"pop  {a}"
        elif kind == 2:
            bs = [0x8B, 0xC0 + code[a] * 8 + code[b]]
            text = f"mov  {a}, {b}"
        elif kind == 3:
            off = int(rng.integers(1, 16)) * 4
            bs = [0x8B, 0x45 + code[a] * 8, (-off) & 0xFF]
            text = f"mov  {a}, [ebp-{off:02X}h]"
        elif kind == 4:
            bs = [0x33, 0xC0 + code[a] * 9]
            text = f"xor  {a}, {a}"
        elif kind == 5:
            imm = int(rng.integers(1, 128))
            bs = [0x83, 0xF8 + code[a], imm]
            text = f"cmp  {a}, {imm:02X}h"
        elif kind == 6:
            rel = int(rng.integers(4, 120))
            bs = [0x75, rel]
            text = f"jnz  {addr + 2 + rel:08X}"
        elif kind == 7:
            rel = int(rng.integers(-0x4000, -0x100))
            bs = [0xE8] + list((rel & 0xFFFFFFFF).to_bytes(4, "little"))
            text = f"call {(addr + 5 + rel) & 0xFFFFFFFF:08X}"
        elif kind == 8:
            bs = [0x85, 0xC0 + code[b] * 8 + code[a]]
            text = f"test {a}, {b}"
        else:
            off = int(rng.integers(1, 8)) * 4
            bs = [0x89, 0x45 + code[a] * 8, (-off) & 0xFF]
            text = f"mov  [ebp-{off:02X}h], {a}"
        out.append((f"{addr:08X}", " ".join(f"{x:02X}" for x in bs), text))
        addr += len(bs)
    return out


def text_mask(lines, font_path, size):
    """Renders (x, y, text) items into a coverage mask at output size."""
    im = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(im)
    font = ImageFont.truetype(font_path, size)
    for x, y, t in lines:
        d.text((x, y), t, font=font, fill=255)
    return np.asarray(im, dtype=float) / 255.0


def skin(g):
    """The shared skin: frame, title band, bottom band, panel with its faint listing."""
    rng = np.random.default_rng(20240611)
    grain = brushed(rng, H, W, 60)
    panel_grain = brushed(rng, H, W, 90)
    y = g.up(np.tile(np.arange(H)[:, None] + 0.5, (1, W)))

    # Frame metal, a little darker toward the bottom.
    frame = rgb(132, 135, 139) + (0.022 * g.up(grain))[..., None]
    frame = frame * (1.02 - 0.05 * (y / H))[..., None]
    layer = Layer(g, frame)

    # Slate title band and dark bottom band, both brushed.
    top = sd_box(g, -10, -10, W + 10, TOP_BAND)
    slate = rgb(84, 94, 107) + (0.016 * g.up(grain))[..., None]
    slate = slate * (1.0 + 0.10 * (1 - y / TOP_BAND))[..., None]
    layer.over(slate, cover(g, top))
    bottom = sd_box(g, -10, BOTTOM_BAND, W + 10, H + 10)
    dark = rgb(88, 90, 95) + (0.016 * g.up(grain))[..., None]
    layer.over(dark, cover(g, bottom))
    # Seams under the title band and above the bottom band: dark groove, light lip.
    for yy, c, a in ((TOP_BAND - 0.5, rgb(40, 44, 52), 0.8), (TOP_BAND + 0.5, rgb(255, 255, 255), 0.18),
                     (BOTTOM_BAND - 0.5, rgb(255, 255, 255), 0.22), (BOTTOM_BAND + 0.5, rgb(30, 32, 36), 0.5)):
        layer.over(c, cover(g, np.abs(g.y - yy) - 0.5) * a)

    # Lighter brushed panel inside the frame, sunk in: shadow along the top and left inner edges.
    px0, py0, px1, py1 = FRAME, TOP_BAND + 3, W - FRAME, BOTTOM_BAND - 3
    pd = sd_box(g, px0, py0, px1, py1, 3)
    panel = rgb(184, 187, 191) + (0.020 * g.up(panel_grain))[..., None]
    gy = (g.y - py0) / (py1 - py0)
    gx = (g.x - px0) / (px1 - px0)
    panel = panel * (1.03 - 0.06 * gy - 0.03 * gx)[..., None]
    # Rim of the recess: light on the lower right, dark on the upper left.
    rim = sd_box(g, px0 - 2, py0 - 2, px1 + 2, py1 + 2, 5)
    nr = normals(g, -bevel_height(rim, 2.0))
    lit = np.tensordot(np.array([-0.55, -0.65, 0.0]), nr, axes=1)
    layer.over(np.where(lit[..., None] > 0, rgb(235, 238, 242), rgb(45, 48, 54)),
               cover(g, rim) * np.abs(lit) * 0.85)
    layer.over(panel, cover(g, pd))
    inside = cover(g, pd)
    edge_shadow = blur(1.0 - cover(g, pd + 0.0), 2.5 * g.s)
    shifted = np.roll(np.roll(edge_shadow, 2 * g.s, axis=0), 2 * g.s, axis=1)
    layer.darken(0.42 * shifted * inside)

    # The listing: hex columns on the left half, instructions on the right, faint light grey.
    lines = listing_lines(rng, 30)
    items_l, items_r = [], []
    for i, (addr, bs, text) in enumerate(lines):
        yy = py0 + 4 + 11.5 * i
        items_l.append((px0 + 8, yy, f"{addr}  {bs}"))
        items_r.append((356, yy, text))
    mask = text_mask(items_l + items_r, MONO, 9)
    # The panel is clipped to its recess so no letter runs into the frame.
    clip = g.down(cover(g, pd + 2.0))
    mask = mask * clip
    emboss = np.roll(np.roll(mask, 1, axis=0), 1, axis=1)
    layer.darken(g.up(emboss) * 0.10)
    layer.over(rgb(232, 234, 238), g.up(mask) * 0.62)

    # Screws in the side frames and recessed sockets for the two beads.
    for sx, sy in ((10, 44), (10, 356), (490, 44), (490, 356)):
        screw(g, layer, sx, sy)
    for bx, by in BEAD_CENTRES:
        sd = sd_circle(g, bx, by, 8.6)
        n = normals(g, -bevel_height(sd, 2.0))
        sh = np.tensordot(np.array([-0.55, -0.65, 0.0]), n, axes=1)
        layer.over(rgb(44, 50, 60), cover(g, sd) * 0.55)
        layer.over(np.where(sh[..., None] > 0, rgb(200, 208, 220), rgb(20, 22, 28)),
                   cover(g, sd + 0.2) * np.abs(sh) * 0.55)

    # Outer window edge: a thin light line top and left, dark bottom and right.
    layer.over(rgb(220, 224, 230), cover(g, np.minimum(g.x, g.y) - 1.0) * 0.5)
    layer.over(rgb(20, 22, 26), cover(g, np.minimum(W - g.x, H - g.y) - 1.0) * 0.6)
    return layer


def screw(g, layer, cx, cy, r=3.6):
    d = sd_circle(g, cx, cy, r)
    layer.darken(0.45 * shadow_from(cover(g, d), g, 1.5, 0.8, 1.0))
    n = normals(g, bevel_height(d, r) * 0.8)
    base = rgb(150, 152, 156) * (0.45 + 0.7 * lambert(n))[..., None]
    base = base + 0.55 * specular(n, 30)[..., None]
    layer.over(base, cover(g, d))
    slot = sd_segment(g, cx - r * 0.62, cy + r * 0.35, cx + r * 0.62, cy - r * 0.35, 0.45)
    layer.over(rgb(40, 42, 46), cover(g, slot) * cover(g, d))


# ---- padlock ------------------------------------------------------------------------------------


def shackle_centre_distance(g, top, free_left):
    """Distance to the shackle's centre line; legs go down far enough to disappear in the body."""
    cy = top + SHACKLE_RC + SHACKLE_R
    x0, x1 = LOCK_X - SHACKLE_RC, LOCK_X + SHACKLE_RC
    arc = np.abs(np.hypot(g.x - LOCK_X, g.y - cy) - SHACKLE_RC)
    arc = np.where(g.y <= cy, arc, np.inf)
    left_end = cy + SHORT_LEG if free_left else cy + 120
    left = sd_segment(g, x0, cy, x0, left_end, 0.0)
    right = sd_segment(g, x1, cy, x1, cy + 120, 0.0)
    return np.minimum(arc, np.minimum(left, right)), cy, left_end


def draw_shackle(g, layer, top, free_left):
    dc, cy, left_end = shackle_centre_distance(g, top, free_left)
    r = SHACKLE_R
    d = dc - r
    h = tube_height(np.clip(dc, 0, r), r)
    x0 = LOCK_X - SHACKLE_RC
    if free_left:
        # The free leg ends in a slightly rounded flat face.
        on_leg = (g.x < LOCK_X) & (g.y > cy)
        d = np.where(on_leg, np.maximum(d, g.y - left_end), d)
        cap = smoothstep(0.0, 1.0, np.clip((left_end - g.y) / 3.0, 0.0, 1.0))
        h = np.where(on_leg, h * (0.35 + 0.65 * cap), h)
    cov = cover(g, d)
    layer.darken(0.38 * shadow_from(cov, g, 4, 5, 6))
    n = normals(g, h)
    # Polished steel: dark core with bright reflections of the light and of the sky.
    diff = lambert(n)
    spec = specular(n, 60)
    sky = np.clip(-n[1] * 0.7 - n[0] * 0.5, 0.0, 1.0)
    col = rgb(138, 144, 154) * (0.35 + 0.85 * diff)[..., None]
    col = col + (rgb(205, 212, 222) * (0.55 * sky ** 1.5)[..., None])
    col = col + (rgb(255, 255, 255) * (0.95 * spec)[..., None])
    # Rim light on the far (lower right) edge.
    rim = np.clip(n[0] * 0.5 + n[1] * 0.6, 0.0, 1.0) ** 2
    col = col + rgb(150, 158, 170) * (0.35 * rim)[..., None]
    layer.over(np.clip(col, 0, 1), cov)
    if free_left:
        # Latch notch on the inner side of the free leg.
        notch = sd_circle(g, x0 + r + 0.8, left_end - 11, 3.6)
        nn = normals(g, -bevel_height(notch, 2.0))
        layer.over(rgb(40, 42, 48) * (0.7 + 0.6 * lambert(nn))[..., None],
                   cover(g, notch) * cov)


def body_colour(g, d, top):
    """Glossy gold: bevelled edge, sky reflection with a horizon, warm floor bounce."""
    n = normals(g, bevel_height(d, 7.0))
    t = (g.y - top) / BODY_HEIGHT
    u = (g.x - BODY[0]) / (BODY[1] - BODY[0])
    light = rgb(255, 238, 160)
    mid = rgb(226, 172, 52)
    dark = rgb(132, 84, 14)
    sky = 1.0 - smoothstep(0.0, 0.30, t)
    col = mix(mid, light, sky * 0.85)
    horizon = smoothstep(0.30, 0.36, t) * (1.0 - smoothstep(0.36, 0.75, t))
    col = mix(col, dark, horizon * 0.55)
    col = mix(col, rgb(244, 196, 84), smoothstep(0.55, 0.7, t) * 0.6)
    # Soft diagonal sheen from the upper left, darker toward the right side.
    col = col * (1.06 - 0.16 * u)[..., None]
    # Edges: lit along the top and left, shaded along the bottom and right.
    diff = lambert(n)
    flat = LIGHT_Z
    edge = np.clip(diff - flat, -1, 1)
    col = col * (1.0 + 0.9 * edge)[..., None]
    col = col + (rgb(255, 250, 225) * (0.9 * specular(n, 50) - 0.9 * HALF_Z50)[..., None]).clip(0)
    return np.clip(col, 0, 1)


LIGHT_Z = float(np.array([-0.55, -0.65, 1.0])[2] / np.linalg.norm([-0.55, -0.65, 1.0]))
_half = np.array([-0.55, -0.65, 1.0]) / np.linalg.norm([-0.55, -0.65, 1.0]) + np.array([0, 0, 1.0])
HALF_Z50 = float((_half / np.linalg.norm(_half))[2] ** 50)


def rivet(g, layer, cx, cy, r=3.4):
    d = sd_circle(g, cx, cy, r)
    layer.darken(0.35 * shadow_from(cover(g, d), g, 1.2, 0.8, 1.0))
    n = normals(g, bevel_height(d, r))
    col = rgb(214, 160, 48) * (0.45 + 0.75 * lambert(n))[..., None]
    col = col + rgb(255, 250, 220) * (0.9 * specular(n, 40))[..., None]
    layer.over(np.clip(col, 0, 1), cover(g, d))


def draw_body(g, layer, top):
    x0, x1 = BODY
    bottom = top + BODY_HEIGHT
    d = sd_box(g, x0, top, x1, bottom, 14.0)
    cov = cover(g, d)
    layer.darken(0.50 * shadow_from(cov, g, 7, 6, 7))
    # Contact shadow where the shackle legs go into the body.
    above = (1.0 - smoothstep(0.0, 5.0, top - g.y)) * (g.y < top + 1)
    layer.darken(0.35 * above * (np.abs(g.x - LOCK_X) < SHACKLE_RC + SHACKLE_R + 1))
    layer.over(body_colour(g, d, top), cov)

    # The pale foot band: satin steel, lower part of the body behind a seam.
    band_top = top + BAND_FROM
    band = np.maximum(d + 1.2, band_top - g.y)
    nb = normals(g, bevel_height(np.maximum(d, band_top - g.y), 4.0))
    tb = (g.y - band_top) / (bottom - band_top)
    bcol = mix(rgb(244, 238, 222), rgb(196, 188, 168), smoothstep(0.0, 1.0, tb))
    bcol = bcol * (0.62 + 0.48 * lambert(nb))[..., None]
    bcol = bcol + rgb(255, 255, 255) * (0.5 * specular(nb, 40))[..., None]
    layer.over(np.clip(bcol, 0, 1), cover(g, band))
    # Seam: dark groove with a light lip beneath it.
    inside = cover(g, d + 1.5)
    layer.over(rgb(90, 60, 10), cover(g, np.abs(g.y - (band_top - 0.5)) - 0.6) * inside * 0.9)
    layer.over(rgb(255, 255, 240), cover(g, np.abs(g.y - (band_top + 1.0)) - 0.5) * inside * 0.6)

    for rx in (x0 + 12, x1 - 12):
        rivet(g, layer, rx, top + 13)
        rivet(g, layer, rx, band_top + 26)
    engrave(g, layer, "V O R T E L", LOCK_X, top + 13)


def engrave(g, layer, text, cx, cy):
    """Small capitals cut into the gold: dark letters with a bright lip below them."""
    im = Image.new("L", (W * g.s, H * g.s), 0)
    d = ImageDraw.Draw(im)
    font = ImageFont.truetype(MONO_BOLD, 9 * g.s)
    x0, y0, x1, y1 = d.textbbox((0, 0), text, font=font)
    d.text((cx * g.s - (x1 - x0) / 2 - x0, cy * g.s - (y1 - y0) / 2 - y0), text, font=font, fill=255)
    mask = np.asarray(im, dtype=float) / 255.0
    k = g.s
    lip = np.roll(np.roll(mask, k, axis=0), k // 2, axis=1) * (1 - mask)
    layer.over(rgb(255, 244, 196), lip * 0.7)
    layer.over(rgb(112, 70, 8), mask * 0.9)


def draw_plate(g, layer, plate, key):
    cx, cy, rx, ry = plate
    d = sd_ellipse(g, cx, cy, rx, ry)
    cov = cover(g, d)
    layer.darken(0.45 * shadow_from(cov, g, 2, 1.5, 2))
    n = normals(g, bevel_height(d, 3.5))
    t = (g.y - (cy - ry)) / (2 * ry)
    col = mix(rgb(246, 214, 120), rgb(176, 120, 30), smoothstep(0.0, 1.0, t))
    col = col * (0.55 + 0.6 * lambert(n))[..., None]
    col = col + rgb(255, 252, 230) * (0.8 * specular(n, 40))[..., None]
    layer.over(np.clip(col, 0, 1), cov)
    # A fine engraved ring just inside the rim.
    ring = np.abs(sd_ellipse(g, cx, cy, rx - 4.2, ry - 4.2)) - 0.35
    layer.over(rgb(120, 80, 16), cover(g, ring) * 0.5)

    kd = key_shape(g, cx, cy, key)
    kcov = cover(g, kd)
    # The key lies in a recess: its upper left edge is shaded, the lower right lit.
    layer.over(rgb(255, 244, 200), cover(g, kd - 0.0) * 0.0)
    lip = shadow_from(kcov, g, 0.6, 0.8, 0.8) * (1 - kcov)
    layer.over(rgb(255, 246, 210), lip * 0.55 * cov)
    nk = normals(g, bevel_height(kd, 1.2) * 0.9)
    kcol = rgb(46, 36, 22) * (0.55 + 0.55 * lambert(nk))[..., None]
    kcol = kcol + rgb(255, 230, 170) * (0.35 * specular(nk, 20))[..., None]
    layer.over(np.clip(kcol, 0, 1), kcov)


def key_shape(g, cx, cy, key):
    """Distance field of the dark key in the plate: flat (head left) or upright (head up)."""
    if key == "flat":
        hx, hy = cx - 12.5, cy
        head = sd_circle(g, hx, hy, 6.0)
        hole = sd_circle(g, hx, hy, 2.2)
        shaft = sd_box(g, hx + 4, hy - 1.6, cx + 16.5, hy + 1.6, 0.8)
        bit = sd_box(g, cx + 7.5, hy, cx + 16.5, hy + 7.0, 0.8)
        notch = sd_box(g, cx + 10.5, hy + 4.0, cx + 12.8, hy + 8.0, 0.4)
        collar = sd_box(g, hx + 5.5, hy - 3.0, hx + 7.5, hy + 3.0, 0.6)
    else:
        hx, hy = cx, cy - 8.5
        head = sd_circle(g, hx, hy, 5.6)
        hole = sd_circle(g, hx, hy, 2.0)
        shaft = sd_box(g, hx - 1.6, hy + 4, hx + 1.6, cy + 11.5, 0.8)
        bit = sd_box(g, hx, cy + 4.0, hx + 6.5, cy + 11.5, 0.8)
        notch = sd_box(g, hx + 3.5, cy + 6.6, hx + 7.5, cy + 8.6, 0.4)
        collar = sd_box(g, hx - 3.0, hy + 5.0, hx + 3.0, hy + 7.0, 0.6)
    k = np.minimum(np.minimum(head, shaft), np.minimum(bit, collar))
    return np.maximum(np.maximum(k, -hole), -notch)


def padlock(g, layer, state):
    draw_shackle(g, layer, state["shackle_top"], free_left=state is OPEN)
    draw_body(g, layer, state["body_top"])
    draw_plate(g, layer, state["plate"], state["key"])


def render(state):
    g = Grid(W, H, SS)
    layer = skin(g)
    padlock(g, layer, state)
    out = layer.to_rgba8()
    out[..., 3] = 255
    return out


def closed():
    return render(CLOSED)


def open_():
    return render(OPEN)
