#!/usr/bin/env python3
"""How long the hints of a class take to make and to check, and how large a student's page is:
kit.hints (pages, checks, seal) on a simulated class, in-process.

  bench/hints_bench.py [--copies N] [--repeat R]

Lays out a class of N copies (default 30) as bench/flag_bench.py does (each copy's levels drawn by
kit.keys.draw_layouts, its digits and slots by kit.keys.draw_combinations, under a throw-away key),
its answer key as scripts/variants writes it, then times, R times (default 3): checking and
sealing every copy's hints into its page (kit.hints.pages.write_pages, what scripts/variants and
`scripts/hints make` do), and opening every page with its own codes and the next copy's
(kit.hints.checks.check_pages, what scripts/verify does). Prints the best and worst of the R runs, a
page's size, and the cost of one key derivation (kit.hints.seal.ITERATIONS). Figures only: nothing here
passes or fails.
"""
import argparse
import hashlib
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import flag_bench  # noqa: E402 (the class layout of the flag benchmark)
from kit import keys  # noqa: E402 (the checkout's kit/)
from kit.answerkey import JUMP_AFTER_CHECK  # noqa: E402
from kit.hints import checks, page, pages, seal  # noqa: E402
from kit.hints.texts import HINT_ITEMS, LEVELS  # noqa: E402
from kit.answerkey import KEY_FILE, KEY_HEADER  # noqa: E402
from kit.build import CODE_UNIT, DATA_UNIT  # noqa: E402
from kit.files import (ANSWERS_FILE, ANSWERS_HEADER, RECORD_FILE, csv_text,  # noqa: E402
                       record_text)

KEY = hashlib.sha256(b"hints bench").digest()
LABEL = "hints-bench"


def make_class(folder, count):
    """A class of count numbered copies: the answer sheet, the answer key (the flag benchmark's
    rows, with the dial slots' real bytes) and the record; returns the copies (kit.classfolder)."""
    whos = ["number %02d" % (k + 1) for k in range(count)]
    layouts = keys.draw_layouts(KEY, LABEL, whos)
    combos = keys.draw_combinations(KEY, LABEL, whos)
    answers, key = [], []
    for k, (layout, (secret, slots, answer)) in enumerate(zip(layouts, combos)):
        name = "padlock-%02d.exe" % (k + 1)
        layout["secret"] = [int(c) for c in secret]
        answers.append([name, "%064x" % k] + list(answer) + ["", ""])
        for row in flag_bench.key_rows(name, layout, (CODE_UNIT["i686"], DATA_UNIT["i686"]),
                                       keys.layout_levels(count), filled=True):
            if row[1] == "dial slots":
                row[4] = " ".join("%02x 00 00 00" % (int(s) - 1) for s in slots)
            row[7] = ""
            key.append(row)
            if row[1] == "check call":  # the jump after it, as a real copy has it: a near je
                jump = int(row[2], 16) + len(row[4].split()) + 2
                key.append([name, JUMP_AFTER_CHECK, "0x%08x" % jump, "0x%08x" % (
                    jump - int(row[2], 16) + int(row[3], 16)), "0f 84 8a 00 00 00",
                    "the jump after the check", row[6], ""])
    with open(os.path.join(folder, ANSWERS_FILE), "w") as f:
        f.write(csv_text(ANSWERS_HEADER, answers))
    with open(os.path.join(folder, KEY_FILE), "w") as f:
        f.write(csv_text(KEY_HEADER, key))
    made = {"label": LABEL, "key": keys.key_fingerprint(KEY), "roster": None,
            "copies": count, "arch": "i686", "layout": "a layout each"}
    with open(os.path.join(folder, RECORD_FILE), "w") as f:
        f.write(record_text(made, {}, who={"padlock-%02d.exe" % (k + 1): who
                                           for k, who in enumerate(whos)}))
    return pages.KeyedClass(folder, KEY).copies


def timed(work, repeat):
    """(best, worst) seconds of repeat runs of work()."""
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return min(times), max(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=30)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as folder:
        copies = make_class(folder, args.copies)
        made = timed(lambda: pages.write_pages(folder, KEY, LABEL, copies), args.repeat)
        faults = {}
        checked = timed(lambda: faults.update(checks.check_pages(folder, KEY)), args.repeat)
        sizes = [os.path.getsize(os.path.join(folder, page.page_name(c.file))) for c in copies]
    derive = timed(lambda: seal.seal("K7QM2XHD9RTA", b"s" * 24, b"{}"), 20)
    print("a class of %d copies, %d hints each, %d iterations of PBKDF2 a hint" % (
        len(copies), len(HINT_ITEMS) * len(LEVELS), seal.ITERATIONS))
    print("| what | best | worst |\n|---|---|---|")
    print("| check and seal every copy's hints into its page | %.2f s | %.2f s |" % made)
    print("| open every page with its own codes and the next copy's | %.2f s | %.2f s |"
          % checked)
    print("| one hint sealed (its key derived, its text sealed) | %.1f ms | %.1f ms |" % (
        derive[0] * 1000, derive[1] * 1000))
    print("a page: %d bytes (all %s)" % (max(sizes), "the same size" if len(set(sizes)) == 1
                                         else "sizes %d to %d" % (min(sizes), max(sizes))))
    print("pages that failed their check: %d" % sum(1 for f in faults.values() if f))


if __name__ == "__main__":
    sys.exit(main())
