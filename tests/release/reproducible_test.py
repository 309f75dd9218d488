"""Two clean builds of the release program give the same bytes (CTest: release.reproducible).

Copies the checkout's source tree (without build/ and .git/) twice, into two folders of different names and
depths, and builds the program from scratch in each with the release preset, one build after the
other: the second copy gets fresh file times, another umask and another time zone. The two
executables must be identical; if not, the first difference is reported with the section it falls
in. Both copies are removed at the end. Slow: two full builds of the program, one at a time.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import time
from typing import Dict, List, Set

from conftest import Release, configured_arch, scratch
from testkit import ROOT

SKIPPED = {"build", ".git", "out"}


def copy_source(source: str, target: str, keep_times: bool) -> None:
    def ignore(folder: str, names: List[str]) -> Set[str]:
        return SKIPPED & set(names) if os.path.samefile(folder, source) else set()
    shutil.copytree(source, target, ignore=ignore,
                    copy_function=shutil.copy2 if keep_times else shutil.copy)


def build(source: str, arch: str, environment: Dict[str, str]) -> bytes:
    """The release program built from scratch in a copy of the source."""
    log = os.path.join(source, "build-log.txt")
    with open(log, "w") as out:
        for command in (["cmake", "--preset", "release", "-DPADLOCK_WINDOWS_CPU=" + arch],
                        ["cmake", "--build", "--preset", "release", "-j",
                         os.environ.get("PADLOCK_JOBS", "2")]):
            if subprocess.run(command, cwd=source, stdout=out, stderr=subprocess.STDOUT,
                              env=environment).returncode != 0:
                with open(log) as f:
                    said = f.read()[-4000:]
                raise AssertionError("the build in %s failed: %s\n%s" % (
                    source, " ".join(command), said))
    program = os.path.join(source, "build", "release", "main", "window", "padlock.exe")
    with open(program, "rb") as f:
        return f.read()


def section_of(data: bytes, offset: int) -> str:
    """The name of the section that holds a file offset, or "headers"."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    for i in range(count):
        at = pe + 24 + optional_size + 40 * i
        raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
        if raw_at <= offset < raw_at + raw_size:
            return data[at:at + 8].rstrip(b"\0").decode("latin-1")
    return "headers"


def test_two_clean_builds_give_the_same_bytes(release: Release) -> None:
    arch = str(configured_arch(release.build))
    with scratch("reproducible") as work:
        first = os.path.join(work, "a")
        second = os.path.join(work, "second-place", "padlock-src")
        copy_source(ROOT, first, keep_times=True)
        started = time.time()
        one = build(first, arch, dict(os.environ, TZ="UTC"))
        print("first build: %.0f s in %s" % (time.time() - started, first))
        copy_source(ROOT, second, keep_times=False)
        old_umask = os.umask(0o027)
        try:
            started = time.time()
            two = build(second, arch, dict(os.environ, TZ="Pacific/Kiritimati"))
        finally:
            os.umask(old_umask)
        print("second build: %.0f s in %s" % (time.time() - started, second))
    for name, data in (("first", one), ("second", two)):
        print("%s: %d bytes, sha256 %s" % (name, len(data), hashlib.sha256(data).hexdigest()))
    assert len(one) == len(two), "sizes differ"
    at = next((i for i, (x, y) in enumerate(zip(one, two)) if x != y), None)
    assert at is None, "first difference at offset %#x, in %s" % (at, section_of(one, at))
