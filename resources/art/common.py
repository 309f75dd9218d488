"""Drawing helpers shared by the picture generators.

Everything is rendered on a supersampled grid and box-filtered down, so shape edges come out
anti-aliased. Shapes are signed distance fields (negative inside, units = output pixels); shading
derives surface normals from height fields and lights them from one top-left light.
"""

import numpy as np

# One light for every picture: from the top left, slightly in front of the picture plane.
LIGHT = np.array([-0.55, -0.65, 1.0])
LIGHT = LIGHT / np.linalg.norm(LIGHT)
VIEW = np.array([0.0, 0.0, 1.0])
HALF = (LIGHT + VIEW) / np.linalg.norm(LIGHT + VIEW)


class Grid:
    """Sample-centre coordinates of a w x h picture rendered at s samples per pixel and axis."""

    def __init__(self, w, h, s):
        self.w, self.h, self.s = w, h, s
        xs = (np.arange(w * s) + 0.5) / s
        ys = (np.arange(h * s) + 0.5) / s
        self.x, self.y = np.meshgrid(xs, ys)

    def down(self, a):
        """Box-filters a supersampled array (h*s, w*s[, c]) to the output size."""
        s = self.s
        if a.ndim == 2:
            return a.reshape(self.h, s, self.w, s).mean(axis=(1, 3))
        return a.reshape(self.h, s, self.w, s, a.shape[2]).mean(axis=(1, 3))

    def up(self, a):
        """Repeats an output-size array onto the supersampled grid."""
        return np.repeat(np.repeat(a, self.s, axis=0), self.s, axis=1)


def cover(g, d):
    """Coverage of the inside of distance field d: one sample wide ramp at the edge."""
    return np.clip(0.5 - d * g.s, 0.0, 1.0)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


# ---- signed distance fields -------------------------------------------------------------------


def sd_circle(g, cx, cy, r):
    return np.hypot(g.x - cx, g.y - cy) - r


def sd_box(g, x0, y0, x1, y1, r=0.0):
    """Rounded rectangle spanning x0..x1, y0..y1 with corner radius r."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    qx = np.abs(g.x - cx) - ((x1 - x0) / 2 - r)
    qy = np.abs(g.y - cy) - ((y1 - y0) / 2 - r)
    out = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return out + np.minimum(np.maximum(qx, qy), 0) - r


def sd_ellipse(g, cx, cy, rx, ry):
    """Close approximation of the distance to an ellipse (exact on the axes)."""
    px, py = (g.x - cx), (g.y - cy)
    k0 = np.hypot(px / rx, py / ry)
    k1 = np.hypot(px / (rx * rx), py / (ry * ry))
    return k0 * (k0 - 1.0) / np.maximum(k1, 1e-9)


def sd_segment(g, ax, ay, bx, by, r):
    """Capsule of radius r around the segment a-b."""
    px, py = g.x - ax, g.y - ay
    vx, vy = bx - ax, by - ay
    t = np.clip((px * vx + py * vy) / (vx * vx + vy * vy), 0.0, 1.0)
    return np.hypot(px - t * vx, py - t * vy) - r


# ---- shading ------------------------------------------------------------------------------------


def normals(g, h):
    """Unit normals (3, H, W) of a height field given in output pixels."""
    dy, dx = np.gradient(h, 1.0 / g.s)
    n = np.stack([-dx, -dy, np.ones_like(h)])
    return n / np.linalg.norm(n, axis=0)


def lambert(n):
    return np.clip(np.tensordot(LIGHT, n, axes=1), 0.0, 1.0)


def specular(n, power):
    return np.clip(np.tensordot(HALF, n, axes=1), 0.0, 1.0) ** power


def bevel_height(d, width):
    """Height profile rising over `width` pixels inside the edge of distance field d."""
    t = np.clip(-d / width, 0.0, 1.0)
    return width * (1.0 - (1.0 - t) ** 2)


def tube_height(dc, r):
    """Round cross-section of radius r around a centre line at distance dc."""
    return np.sqrt(np.clip(r * r - dc * dc, 0.0, None))


def rgb(*c):
    return np.array(c, dtype=float) / 255.0


def mix(a, b, t):
    """Blends colours a and b by t (array), giving (H, W, 3)."""
    t = np.asarray(t)[..., None]
    return a * (1.0 - t) + b * t


# ---- layers -------------------------------------------------------------------------------------


class Layer:
    """Premultiplied RGBA accumulation buffer on a supersampled grid."""

    def __init__(self, g, base=None):
        self.g = g
        shape = g.x.shape
        if base is None:
            self.rgb = np.zeros(shape + (3,))
            self.a = np.zeros(shape)
        else:
            self.rgb = base.copy()
            self.a = np.ones(shape)

    def over(self, colour, alpha):
        """Composites straight colour (H, W, 3 or 3) with coverage alpha over the layer."""
        alpha = np.clip(alpha, 0.0, 1.0)
        colour = np.broadcast_to(colour, self.rgb.shape)
        self.rgb = colour * alpha[..., None] + self.rgb * (1.0 - alpha[..., None])
        self.a = alpha + self.a * (1.0 - alpha)

    def darken(self, amount):
        """Multiplies the colour by (1 - amount): shadows cast on what is already drawn."""
        self.rgb = self.rgb * (1.0 - np.clip(amount, 0.0, 1.0))[..., None]

    def to_rgba8(self):
        """Downsamples and returns straight-alpha 8-bit RGBA (h, w, 4)."""
        g = self.g
        prgb = g.down(self.rgb)
        a = g.down(self.a)
        safe = np.where(a > 1e-6, a, 1.0)
        col = np.clip(prgb / safe[..., None], 0.0, 1.0)
        out = np.concatenate([col, a[..., None]], axis=2)
        return np.clip(np.rint(out * 255.0), 0, 255).astype(np.uint8)


def blur(a, radius):
    """Separable box blur, three passes (close to a Gaussian), edges clamped."""
    r = int(radius)
    if r < 1:
        return a
    out = a
    for axis in (0, 1):
        for _ in range(3):
            pad = [(0, 0)] * out.ndim
            pad[axis] = (r + 1, r)
            c = np.cumsum(np.pad(out, pad, mode="edge"), axis=axis)
            hi = np.take(c, np.arange(2 * r + 1, c.shape[axis]), axis=axis)
            lo = np.take(c, np.arange(0, c.shape[axis] - 2 * r - 1), axis=axis)
            out = (hi - lo) / (2 * r + 1)
    return out


def shadow_from(cov, g, radius, dx, dy):
    """Soft shadow of a coverage mask, offset by (dx, dy) output pixels."""
    sx, sy = int(round(dx * g.s)), int(round(dy * g.s))
    m = np.roll(np.roll(cov, sy, axis=0), sx, axis=1)
    if sy > 0:
        m[:sy, :] = 0
    if sx > 0:
        m[:, :sx] = 0
    return blur(m, radius * g.s / 2)
