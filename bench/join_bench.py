#!/usr/bin/env python3
"""What a late joiner costs: scripts/variants taking one student into a class's own folder,
against making the class and against making one copy, as a teacher runs them.

  bench/join_bench.py [--students N] [--arch i686|x86_64] [--build-dir DIR]

Makes a class of N students (default 1000) under a throw-away key and label, after a class of
one copy that pays for the program's own build in the build folder (default
build/variants-<arch>); then takes one student more into the class's folder, and runs the same
roster again (nothing to add). Prints each run's time and the ratio of the joiner's run to the
one-copy class: about 1 when adding a student costs one copy's build, not the class's. Checks
on the way that no file of the class changed but its tables and record (it must: a joiner
changes no copy). Figures only: nothing here passes or fails.
"""
import argparse
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LABEL = "join-bench"
GROWING = {"answers.csv", "answer-key.csv", "submissions-template.csv", "SHA256SUMS",
           "made-by.json"}


def timed(command: list[str]) -> float:
    """Runs a command to its end; its wall-clock seconds (exits, saying why, if it fails)."""
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("join_bench: %s failed (exit %d):\n%s" % (" ".join(command), done.returncode,
                                                          done.stderr[-3000:]))
    return time.monotonic() - started


def roster(path: str, students: list[str]) -> str:
    with open(path, "w") as f:
        f.write("student\n" + "".join(s + "\n" for s in students))
    return path


def files_of(folder: str) -> dict[str, bytes]:
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            result[name] = f.read()
    return result


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--students", type=int, default=1000)
    parser.add_argument("--arch", choices=["i686", "x86_64"], default="i686")
    parser.add_argument("--build-dir", default=None)
    args = parser.parse_args(argv)
    work = tempfile.mkdtemp(prefix="join-bench-")
    try:
        key = os.path.join(work, "teacher.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(secrets.token_hex(32) + "\n")
        base = [os.path.join(ROOT, "scripts", "variants"), "--key", key, "--label", LABEL,
                "--arch", args.arch] + (["--build-dir", args.build_dir] if args.build_dir
                                        else [])
        students = ["s%05d" % i for i in range(args.students)]
        timed(base + ["--roster", roster(os.path.join(work, "warm.csv"), ["warm"]), "--out",
                      os.path.join(work, "warm")])  # the program's own build, paid here
        one = timed(base + ["--roster", roster(os.path.join(work, "one.csv"), ["alone"]),
                            "--out", os.path.join(work, "one")])
        folder = os.path.join(work, "class")
        whole = timed(base + ["--roster", roster(os.path.join(work, "class.csv"), students),
                              "--out", folder])
        before = files_of(folder)
        joined = timed(base + ["--roster", roster(os.path.join(work, "joined.csv"),
                                                  ["late"] + students), "--out", folder])
        after = files_of(folder)
        changed = [n for n, data in before.items() if n not in GROWING and after[n] != data]
        again = timed(base + ["--roster", os.path.join(work, "joined.csv"), "--out", folder])
        print("a class of %d students (%s): %.1f s (%.2f s a copy)" % (
            args.students, args.arch, whole, whole / args.students))
        print("a class of one copy: %.1f s" % one)
        print("one late joiner into the class's folder: %.1f s (%.2f x one copy, %.3f x the "
              "class)" % (joined, joined / one, joined / whole))
        print("the same roster again (nothing to add): %.1f s" % again)
        print("files of the class changed by the joiner, its tables and record aside: %s" % (
            ", ".join(changed) if changed else "none"))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
