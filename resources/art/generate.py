"""Writes every embedded picture, sound and icon into an output directory.

    generate.py OUT_DIR

creates OUT_DIR/pictures/*.png, OUT_DIR/sounds/*.wav and OUT_DIR/icons/*.ico. The output depends
only on these sources: fixed seeds, no time stamps, PNGs recompressed losslessly by optipng with
their RGBA layout kept.
"""

import os
import subprocess
import sys

import numpy as np
from PIL import Image

import backgrounds
import icons
import small
import sounds

OLIVE = (128, 128, 0)


def write_png(path, rgba):
    assert rgba.dtype == np.uint8 and rgba.shape[2] == 4
    Image.fromarray(rgba, "RGBA").save(path, format="PNG", optimize=False)
    subprocess.run(["optipng", "-quiet", "-o7", "-strip", "all", "-nb", "-nc", "-np", "-i", "0",
                    path], check=True)


def background(rgba):
    """Backgrounds are opaque and must never hold the window's see-through colour key."""
    rgba[..., 3] = 255
    olive = np.all(rgba[..., :3] == OLIVE, axis=2)
    rgba[olive, 2] = 1
    return rgba


def main(out):
    pictures = os.path.join(out, "pictures")
    snd = os.path.join(out, "sounds")
    ico = os.path.join(out, "icons")
    for d in (pictures, snd, ico):
        os.makedirs(d, exist_ok=True)

    for n in range(11):
        write_png(os.path.join(pictures, f"knob{n:02d}.png"), small.knob(n))
    for kind in ("red", "amber", "glass"):
        write_png(os.path.join(pictures, f"bead-{kind}.png"), small.bead(kind))
    write_png(os.path.join(pictures, "closed.png"), background(backgrounds.closed()))
    write_png(os.path.join(pictures, "open.png"), background(backgrounds.open_()))

    with open(os.path.join(snd, "click.wav"), "wb") as f:
        f.write(sounds.click())
    with open(os.path.join(snd, "ok.wav"), "wb") as f:
        f.write(sounds.ok())

    with open(os.path.join(ico, "cursor.ico"), "wb") as f:
        f.write(icons.ico_bytes(icons.cursor_key()))
    with open(os.path.join(ico, "mainicon.ico"), "wb") as f:
        f.write(icons.ico_bytes(icons.main_icon()))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: generate.py OUT_DIR")
    main(sys.argv[1])
