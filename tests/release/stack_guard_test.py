"""The release build's stack protector at work (CTest: release.stack_guard): stack_guard_probe.c,
a console program of the build's own flags linked with the program's runtime
(main/runtime/stack_guard.c), built in the release build folder and run under Wine of the build's
width. Its guard is drawn anew at every start; an overrun of a local array and a checked memcpy
past its buffer end the process at once with STATUS_STACK_BUFFER_OVERRUN, nothing printed or
written after; the link took none of libssp's start-up code (its object ssp.o) and imports no
CryptoAPI function.
"""
import dataclasses
import os
import re
import subprocess
import sys
from typing import List, Tuple

import pytest

from conftest import Release, configured_arch
from testkit import ROOT

sys.path.insert(0, ROOT)
from kit.pe import PeImage  # noqa: E402 (the checkout's kit/ package)

STATUS_STACK_BUFFER_OVERRUN = 0xC0000409
# Wine ends its own process with the low byte of the Windows program's exit code.
ENDED_BY_CHECK = STATUS_STACK_BUFFER_OVERRUN & 0xFF
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
SOURCE = os.path.join(ROOT, "tests", "release", "stack_guard_probe.c")


@dataclasses.dataclass(frozen=True)
class Probe:
    """The probe built in the release build folder."""
    exe: str
    map: str  # the map of its link
    width: str  # the Wine that runs it: win32 or win64
    pointer: int  # the guard's size in bytes


@dataclasses.dataclass(frozen=True)
class Run:
    status: int  # the Unix exit status of Wine
    out: List[str]  # the lines on standard output
    err: str


def buffer_size() -> int:
    """The size of the probe's local arrays, as its source has it."""
    with open(SOURCE) as f:
        found = re.search(r"\benum \{ kBuffer = (\d+) \}", f.read())
    assert found, SOURCE
    return int(found.group(1))


@pytest.fixture(scope="module")
def probe(release: Release) -> Probe:
    """The probe of the release build (a target of the preset's build), or a failure saying what
    to build."""
    folder = os.path.join(release.build, "tests", "release")
    wide = configured_arch(release.build) == "x86_64"
    found = Probe(os.path.join(folder, "stack_guard_probe.exe"),
                  os.path.join(folder, "stack_guard_probe.map"),
                  "win64" if wide else "win32", 8 if wide else 4)
    if not (os.path.exists(found.exe) and os.path.exists(found.map)):
        pytest.fail("no %s: build the release preset (cmake --build --preset release) or its "
                    "target stack_guard_probe" % found.exe, pytrace=False)
    return found


def run(probe: Probe, *args: str) -> Run:
    done = subprocess.run([WINE_RUN, probe.width, probe.exe, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    return Run(done.returncode, done.stdout.replace("\r\n", "\n").splitlines(), done.stderr)


def test_the_guard_is_drawn_anew_at_every_start(probe: Probe) -> None:
    runs = [run(probe, "guard") for _ in range(2)]
    assert [(r.status, r.err) for r in runs] == [(0, "")] * 2, runs
    printed = [r.out[0] for r in runs]
    assert all(re.fullmatch("[0-9a-f]{%d}" % (2 * probe.pointer), p) for p in printed), printed
    guards = [int(p, 16) for p in printed]
    assert 0 not in guards and guards[0] != guards[1], guards


# (what the probe does, the size it writes, whether a check ends it). A write past the array must
# reach the guard beyond it, whatever padding lies between them; the checked memcpy is refused a
# single byte too many.
BUFFER = buffer_size()
CASES: List[Tuple[str, int, bool]] = [
    ("write", BUFFER, False),
    ("write", 2 * BUFFER, True),
    ("copy", BUFFER, False),
    ("copy", BUFFER + 1, True),
]


@pytest.mark.parametrize("mode, size, ended", CASES,
                         ids=["%s %d" % (mode, size) for mode, size, _ in CASES])
def test_an_overrun_ends_the_process_at_once(probe: Probe, mode: str, size: int,
                                             ended: bool) -> None:
    result = run(probe, mode, str(size))
    started = "writing %d bytes into %d" % (size, BUFFER)
    if ended:
        # Started (the line before the overrun is out), then ended by the check: nothing after
        # it, on either stream.
        assert (result.status, result.out, result.err) == (ENDED_BY_CHECK, [started], ""), result
    else:
        assert (result.status, result.out, result.err) == (0, [started, "returned"], ""), result


def test_the_link_takes_the_programs_runtime_and_no_cryptoapi(probe: Probe) -> None:
    """The guard and handlers are the program's (stack_guard.c); of libssp only the checked
    functions (memcpy-chk.o, which the copy uses), never ssp.o with its CryptoAPI draw."""
    with open(probe.map) as f:
        text = f.read()
    assert re.search(r"^LOAD \S*/stack_guard\.c\.obj$", text, re.M), probe.map
    linked = set(re.findall(r"\blibssp\.a\(([\w.-]+)\)", text))
    assert "ssp.o" not in linked and "memcpy-chk.o" in linked, linked
    with open(probe.exe, "rb") as f:
        imports = PeImage(f.read()).imports()
    assert "SystemFunction036" in imports.get("advapi32.dll", []), imports
    assert [n for names in imports.values() for n in names if n.startswith("Crypt")] == []
