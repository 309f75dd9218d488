"""The two wave cues: a dial click and the three clicks of the lock opening.

PCM 16-bit, stereo, 44 100 Hz. Each click is a short burst of filtered noise plus a few decaying
metal partials; fixed seeds make the output identical on every run.
"""

import io
import struct

import numpy as np

RATE = 44100
CLICK_FRAMES = 8820
OK_FRAMES = 8819
PEAK = 0.70  # of full scale


def click_burst(rng, length, pitch):
    """One mechanical click of `length` samples: sharp attack, fast exponential decay."""
    t = np.arange(length) / RATE
    noise = rng.standard_normal(length)
    # Crude high-pass: difference of neighbours keeps the snap and drops the rumble.
    noise = np.diff(noise, prepend=0.0)
    env_noise = np.exp(-t / 0.0016)
    partials = [(pitch, 1.0, 0.006), (pitch * 2.37, 0.6, 0.004), (pitch * 4.11, 0.35, 0.0025),
                (pitch * 0.53, 0.45, 0.009)]
    ring = np.zeros(length)
    for f, amp, tau in partials:
        phase = rng.uniform(0, 2 * np.pi)
        ring += amp * np.sin(2 * np.pi * f * t + phase) * np.exp(-t / tau)
    attack = np.clip(t / 0.0002, 0.0, 1.0)
    # The last third fades to exact silence, so the tail never ends in a step.
    fade = np.clip((length - np.arange(length)) / (length / 3.0), 0.0, 1.0)
    return attack * fade * (0.55 * noise * env_noise + 0.5 * ring)


def place(frames, events, seed):
    """Mixes clicks (start second, pitch, gain, pan) into a stereo buffer, normalised to PEAK."""
    rng = np.random.default_rng(seed)
    out = np.zeros((frames, 2))
    for start, pitch, gain, pan in events:
        s = int(round(start * RATE))
        n = min(int(0.045 * RATE), frames - s)
        b = click_burst(rng, n, pitch) * gain
        # A hint of width: the right channel a few samples late and slightly different in level.
        out[s:s + n, 0] += b * (1.0 - pan)
        out[s + 3:s + n, 1] += b[:n - 3] * (1.0 + pan)
    out *= PEAK / np.max(np.abs(out))
    return out


def to_wav(samples):
    """RIFF WAVE bytes (PCM 16-bit) of a (frames, 2) buffer in -1..1."""
    pcm = np.clip(np.rint(samples * 32767.0), -32767, 32767).astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(pcm)) + pcm
    buf = io.BytesIO()
    buf.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    return buf.getvalue()


def click():
    """Silence, then one short sharp click at 0.14 s that has died away by 0.19 s."""
    return to_wav(place(CLICK_FRAMES, [(0.140, 3100.0, 1.0, 0.04)], seed=7))


def ok():
    """Three lock clicks at 0.04, 0.11 and 0.17 s, the last the heaviest."""
    events = [(0.040, 2600.0, 0.75, -0.05), (0.110, 2900.0, 0.85, 0.03), (0.170, 2100.0, 1.0, 0.0)]
    return to_wav(place(OK_FRAMES, events, seed=11))
