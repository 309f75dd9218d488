#!/usr/bin/env python3
"""What the sandbox (kit.sandbox) costs: one sandboxed start of a Windows program against a plain
one under scripts/wine-run.

  bench/sandbox_bench.py [--runs N] [--prefix DIR]
                         [--driver LOCKDRIVER.EXE --copy COPY.EXE --answer ABCD]

Builds bench/sandbox_hello.c (i686-w64-mingw32-gcc), then times, N times each (default 5):
  - the Sandbox's template prefix, made once;
  - a sandboxed run of hello (a fresh home and prefix, its own Xvfb, Wine up and down);
  - a plain run of hello in a win32 prefix (--prefix, else one made here first), on the display
    of DISPLAY, the Wine server ended before each run (cold) and left running (warm).
With --driver, --copy and --answer: a class copy tried by the driver, sandboxed and plain (the
plain one as verify tries copies today). Prints the medians. Figures only: nothing passes or fails.
Needs an X display for the plain runs (source scripts/xdisplay; xdisplay_start).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from kit.sandbox import Limits, Sandbox, windows_path  # noqa: E402


def timed(action: Callable[[], object]) -> float:
    began = time.monotonic()
    action()
    return time.monotonic() - began


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--prefix", help="the win32 prefix of the plain runs")
    parser.add_argument("--driver")
    parser.add_argument("--copy")
    parser.add_argument("--answer")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("sandbox_bench: the plain runs need an X display (scripts/xdisplay)")
    with tempfile.TemporaryDirectory(prefix="padlock-sandbox-bench-") as work:
        hello = os.path.join(work, "hello.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-o", hello,
                        os.path.join(ROOT, "bench", "sandbox_hello.c")], check=True)
        env = dict(os.environ, WINEPREFIX=os.path.abspath(args.prefix) if args.prefix else
                   os.path.join(work, "prefix"))
        wine_run = os.path.join(ROOT, "scripts", "wine-run")

        def plain(*command: str) -> None:
            # Output to nowhere: Wine's server, which outlives the program by seconds, would
            # hold a pipe open and the run would seem to last until it ends.
            subprocess.run([wine_run, "win32", *command], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        def cold(*command: str) -> float:
            """A plain run's seconds with no Wine server running before it."""
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
            return timed(lambda: plain(*command))

        plain(hello)  # the plain prefix, made once
        listing = os.path.join(work, "copies.txt")
        figures = {}
        began = time.monotonic()
        with Sandbox("i686") as box:
            figures["template prefix (once)"] = [time.monotonic() - began]
            figures["sandboxed hello"] = [timed(lambda: box.run(hello)) for _ in range(args.runs)]
            figures["plain hello, cold"] = [cold(hello) for _ in range(args.runs)]
            plain(hello)
            figures["plain hello, warm"] = [timed(lambda: plain(hello)) for _ in range(args.runs)]
            if args.driver and args.copy and args.answer:
                wrong = "".join(str((int(d) + 1) % 10) for d in args.answer)
                with open(listing, "w") as f:
                    f.write("%s\t%s\t%s\n" % (windows_path("copy.exe"), args.answer, wrong))
                files = {"copy.exe": args.copy, "copies.txt": listing}
                figures["sandboxed copy, driven"] = [timed(lambda: box.run(
                    args.driver, [windows_path("copies.txt")], files, Limits(seconds=240)))
                    for _ in range(args.runs)]
                with open(listing, "w") as f:
                    f.write("Z:%s\t%s\t%s\n" % (os.path.abspath(args.copy).replace("/", "\\"),
                                                args.answer, wrong))
                figures["plain copy, driven, cold"] = [
                    cold(args.driver, "Z:" + listing.replace("/", "\\"))
                    for _ in range(args.runs)]
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        for what, seconds in figures.items():
            print("%-28s median %6.2f s  (%s)" % (what, statistics.median(seconds),
                                                 " ".join("%.2f" % s for s in seconds)))


if __name__ == "__main__":
    main()
