#!/usr/bin/env python3
"""Two clean builds of the release program give the same bytes.

  reproducible.py SOURCE --arch i686|x86_64

Copies the source tree (without build/ and .git/) twice, into two folders of different names and
depths, and builds the program from scratch in each with the release preset, one build after the
other: the second copy gets fresh file times, another umask and another time zone. The two
executables must be identical; if not, the first difference is reported with the section it falls
in. Both copies are removed at the end.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = {"build", ".git", "out"}


def copy_source(source, target, keep_times):
    def ignore(folder, names):
        return SKIPPED & set(names) if os.path.samefile(folder, source) else set()
    shutil.copytree(source, target, ignore=ignore,
                    copy_function=shutil.copy2 if keep_times else shutil.copy)


def build(source, arch, environment):
    log = os.path.join(source, "build-log.txt")
    with open(log, "w") as out:
        for command in (["cmake", "--preset", "release", "-DPADLOCK_WINDOWS_CPU=" + arch],
                        ["cmake", "--build", "--preset", "release", "-j",
                         os.environ.get("PADLOCK_JOBS", "2")]):
            if subprocess.run(command, cwd=source, stdout=out, stderr=subprocess.STDOUT,
                              env=environment).returncode != 0:
                with open(log) as f:
                    sys.stdout.write(f.read()[-4000:])
                raise SystemExit("FAIL build in %s: %s" % (source, " ".join(command)))
    program = os.path.join(source, "build", "release", "main", "window", "padlock.exe")
    with open(program, "rb") as f:
        return f.read()


def section_of(data, offset):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    for i in range(count):
        at = pe + 24 + optional_size + 40 * i
        raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
        if raw_at <= offset < raw_at + raw_size:
            return data[at:at + 8].rstrip(b"\0").decode("latin-1")
    return "headers"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("--arch", choices=["i686", "x86_64"], required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="padlock-reproducible-")
    try:
        first = os.path.join(work, "a")
        second = os.path.join(work, "second-place", "padlock-src")
        copy_source(args.source, first, keep_times=True)
        started = time.time()
        one = build(first, args.arch, dict(os.environ, TZ="UTC"))
        print("first build: %.0f s in %s" % (time.time() - started, first))
        copy_source(args.source, second, keep_times=False)
        old_umask = os.umask(0o027)
        try:
            started = time.time()
            two = build(second, args.arch, dict(os.environ, TZ="Pacific/Kiritimati"))
        finally:
            os.umask(old_umask)
        print("second build: %.0f s in %s" % (time.time() - started, second))
    finally:
        shutil.rmtree(work)
    for name, data in (("first", one), ("second", two)):
        print("%s: %d bytes, sha256 %s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    if one == two:
        print("ok   the two builds are identical")
        return 0
    if len(one) != len(two):
        print("FAIL sizes differ: %d and %d bytes" % (len(one), len(two)))
    at = next((i for i, (x, y) in enumerate(zip(one, two)) if x != y), min(len(one), len(two)))
    print("FAIL first difference at offset %#x, in %s" % (at, section_of(one, at)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
