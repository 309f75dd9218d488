#!/usr/bin/env python3
"""How long a class takes to make and to verify, one copy at a time against as many at once as
the kit uses by default: scripts/variants and scripts/verify, as a teacher runs them.

  bench/class_bench.py [--copies N] [--arch i686|x86_64] [--build-dir DIR] [--no-verify]

Makes a class of N numbered copies (default 1000) under a throw-away key, twice: with
PADLOCK_JOBS=1 (every stage one copy at a time, the build one step at a time) and with the
default (the cores this process may use); then verifies each folder the same two ways. A class
of one copy is made and verified first, so that neither timed run pays for the program's own
build in the build folder (default build/variants-<arch>) or the making of the Wine prefix.
Prints, for each run, its time, the processor time of everything it started (and so how many
cores were busy on average), and each stage's time as the command told it; then the speed-ups,
and whether the two runs wrote the same files (they must: the same copies, answers, answer key,
checksums, hint pages and results, byte for byte). Figures only: nothing here passes or fails.
"""
import argparse
import filecmp
import os
import re
import resource
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LABEL = "class-bench"
# A stage's end as kit.progress writes it where the output is no terminal.
STAGE_END = re.compile(r"^(\w+): (.+): done \((?:\d+ of \d+, )?([^)]+)\)$")


class Run(NamedTuple):
    """One timed run of a command: wall-clock and processor seconds, the stages it told."""
    seconds: float
    cpu: float
    stages: list[tuple[str, str]]


def timed(command: list[str], jobs: str | None) -> Run:
    """Runs a command with PADLOCK_JOBS=jobs (None: the default); its time and stages."""
    env = {k: v for k, v in os.environ.items() if k != "PADLOCK_JOBS"}
    if jobs:
        env["PADLOCK_JOBS"] = jobs
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("class_bench: %s failed (exit %d):\n%s" % (" ".join(command), done.returncode,
                                                           done.stderr[-3000:]))
    stages = [(m.group(2), m.group(3)) for m in map(STAGE_END.match, done.stderr.splitlines())
              if m]
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return Run(seconds, cpu, stages)


def same_files(one: str, other: str) -> list[str]:
    """The files of two folders that differ or are in one only ([] when they are the same)."""
    names = sorted(set(os.listdir(one)) | set(os.listdir(other)))
    return [n for n in names if not (os.path.isfile(os.path.join(one, n)) and
                                     os.path.isfile(os.path.join(other, n)) and
                                     filecmp.cmp(os.path.join(one, n), os.path.join(other, n),
                                                 shallow=False))]


def show(name: str, run: Run) -> None:
    print("  %-22s %7.1f s   %7.1f s of processor time (%.1f cores busy)" % (
        name, run.seconds, run.cpu, run.cpu / run.seconds if run.seconds else 0))
    for stage, took in run.stages:
        print("      %-58s %s" % (stage, took))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--copies", type=int, default=1000)
    parser.add_argument("--arch", choices=["i686", "x86_64"], default="i686")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "variants-i686"))
    parser.add_argument("--no-verify", dest="verify", action="store_false")
    args = parser.parse_args()
    if args.arch == "x86_64" and args.build_dir.endswith("variants-i686"):
        args.build_dir = os.path.join(ROOT, "build", "variants-x86_64")
    cores = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="class-bench-")
    try:
        key = os.path.join(work, "teacher.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(secrets.token_hex(32) + "\n")

        def variants(n: int, out: str, jobs: str | None) -> Run:
            return timed([os.path.join(ROOT, "scripts", "variants"), str(n), "--label", LABEL,
                          "--key", key, "--out", out, "--arch", args.arch, "--build-dir",
                          args.build_dir], jobs)

        def verify(out: str, jobs: str | None) -> Run:
            return timed([os.path.join(ROOT, "scripts", "verify"), out, "--key", key,
                          "--build-dir", args.build_dir, "--direct"], jobs)

        print("class_bench: %d copies (%s) on a machine with %d cores this process may use "
              "(nproc %s)" % (args.copies, args.arch, cores,
                              subprocess.run(["nproc"], capture_output=True,
                                             text=True).stdout.strip()))
        warm = os.path.join(work, "warm")
        variants(1, warm, None)
        if args.verify:
            verify(warm, None)
        modes = [("one at a time (PADLOCK_JOBS=1)", "1"), ("default (%d at once)" % cores, None)]
        folders, runs = {}, {}
        for name, jobs in modes:
            folders[jobs] = os.path.join(work, "serial" if jobs else "default")
            runs["variants", jobs] = variants(args.copies, folders[jobs], jobs)
        if args.verify:
            for name, jobs in modes:
                runs["verify", jobs] = verify(folders[jobs], jobs)
        for command in ("variants", "verify") if args.verify else ("variants",):
            print("%s:" % command)
            for name, jobs in modes:
                show(name, runs[command, jobs])
            print("  speed-up: %.1fx" % (runs[command, "1"].seconds /
                                          runs[command, None].seconds))
        differ = same_files(folders["1"], folders[None])
        print("the same files, byte for byte: %s" % (
            "yes (%d files)" % len(os.listdir(folders[None])) if not differ else
            "NO: " + ", ".join(differ[:10])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
