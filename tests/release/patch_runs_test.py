"""What scripts/patches finds when it runs the patched copies: a class of three made by
scripts/variants, real patches made here on its copies by editing their bytes, all handed in
at once (several run at the same time), each run in the sandbox with the class's driver and
graded with the kind it should get: the jump after the check inverted or removed, the check made
to return true and memcmp's result forced open it with any combination (bypass); the stored
digits rewritten open it with the new combination alone (rekey, which the grade names); the
reference tokens rewritten (they are made again from the digits at start-up) change nothing it
does; a crash planted at start-up never shows the window (broken); the untouched copy is no
change and is not run. Then a program that forges the driver's report (tests/release/hostile/
forge.c): it finds the driver, cannot open its memory, writes a bypass's report under the nonces
it makes up, and is graded for what it did (its window never showed).
"""
import csv
import os
import re
import sys
from typing import Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple

import pytest

from conftest import Release, scratch
from testkit import ROOT, Made, make_copies, run

sys.path.insert(0, ROOT)
from kit import patches, runner  # noqa: E402 (the checkout's kit/ package)

PATCHES = os.path.join(ROOT, "scripts", "patches")
Rows = Dict[str, Dict[str, str]]
Patch = Callable[[bytearray, "Image", Rows, str], None]


class Image(NamedTuple):
    """What a patch needs of a copy's PE image: file offsets of addresses, the entry point."""
    base: int
    sections: List[Tuple[int, int, int]]  # (rva, size, file offset)
    entry: int  # its va

    def offset(self, va: int) -> int:
        rva = va - self.base
        for start, size, at in self.sections:
            if start <= rva < start + size:
                return at + rva - start
        raise ValueError("no section holds %#x" % va)


def image_of(data: bytes) -> Image:
    import struct
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    entry = struct.unpack_from("<I", data, pe + 24 + 16)[0]
    base = (struct.unpack_from("<Q", data, pe + 24 + 24)[0] if magic == 0x20B else
            struct.unpack_from("<I", data, pe + 24 + 28)[0])
    table = pe + 24 + optional
    sections = []
    for k in range(count):
        size, rva, _, at = struct.unpack_from("<IIII", data, table + 40 * k + 8)
        sections.append((rva, size, at))
    return Image(base, sections, base + entry)


def code(path: str, arch: str, start: int, stop: int) -> List[Tuple[int, bytes, str]]:
    """[(va, bytes, text)] of a copy's code, by objdump (the real tool)."""
    listing = run([arch + "-w64-mingw32-objdump", "-d", "--insn-width=16",
                   "--start-address=%#x" % start, "--stop-address=%#x" % stop, path],
                  check=True).stdout
    return [(int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3).strip())
            for m in re.finditer(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", listing, re.M)]


def first_after(rows: Rows, item: str, pattern: str) -> Tuple[int, bytes, str]:
    """The first instruction after the call of an answer key's item that pattern matches."""
    call = int(rows[item]["va"], 16)
    return next(i for i in code(rows["path"]["path"], rows["path"]["arch"], call + 5,
                                int(rows[item]["end"], 16)) if re.match(pattern, i[2]))


# The patches: each edits a copy's bytes (data), given its image and its answer key's rows.
def invert_jump(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    va, instruction, _ = first_after(rows, "check call", r"j(?!mp)")
    data[image.offset(va) + (1 if instruction[0] == 0x0F else 0)] ^= 1  # je <-> jne


def nop_jump(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    va, instruction, _ = first_after(rows, "check call", r"j(?!mp)")
    at = image.offset(va)
    data[at:at + len(instruction)] = b"\x90" * len(instruction)


def return_true(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    call = bytes.fromhex(rows["check call"]["bytes"])
    target = int(rows["check call"]["va"], 16) + 5 + int.from_bytes(call[1:5], "little",
                                                                   signed=True)
    at = image.offset(target)
    data[at:at + 3] = b"\xb0\x01\xc3"  # mov al, 1; ret


def force_memcmp(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    va, instruction, _ = first_after(rows, "token comparison", r"test\s")
    assert instruction[:1] == b"\x85"
    data[image.offset(va)] = 0x31  # test eax, eax -> xor eax, eax: read as equal


NEW_DIGITS = (7, 1, 3, 5)  # the digits the rekey writes, in the stored digits' slots


def rewrite_digits(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    at = int(rows["stored digits"]["offset"], 16)
    data[at:at + 16] = b"".join(d.to_bytes(4, "little") for d in NEW_DIGITS)


def rekeyed(rows: Rows, data: bytes) -> str:
    """The combination the rewritten digits make: the digit of each dial's slot."""
    at = int(rows["dial slots"]["offset"], 16)
    slots = [int.from_bytes(data[at + 4 * k:at + 4 * k + 4], "little") for k in range(4)]
    return "".join(str(NEW_DIGITS[s]) for s in slots)


def rewrite_tokens(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    # The lock state ends in its reference tokens (four std::string), four pointers and the
    # digits at run time (main/logic/LockState.h): the first token's first bytes.
    strings, pointers = (24, 4) if arch == "i686" else (32, 8)
    at = int(rows["digits at run time"]["offset"], 16) - 4 * pointers - 4 * strings
    data[at:at + 4] = b"\x41\x41\x41\x41"


def crash_at_start(data: bytearray, image: Image, rows: Rows, arch: str) -> None:
    at = image.offset(image.entry)
    data[at:at + 2] = b"\x0f\x0b"  # ud2: an illegal instruction, the first one run


class Case(NamedTuple):
    name: str
    patch: Optional[Patch]
    kind: str
    opens: str  # a pattern of "opens with (wrong / right)"
    works: str  # a pattern of "still works"
    score: str


OFF_OPEN, OFF_CLOSED = ", every dial off: open$", ", every dial off: closed$"
TABLE = [
    # The jump inverted opens with every wrong combination and no longer with its own.
    Case("jump inverted", invert_jump, "bypass", r"^(\d+) of \1 / no" + OFF_OPEN, "^yes$", "5"),
    Case("jump removed", nop_jump, "bypass", r"^(\d+) of \1 / yes" + OFF_OPEN, "^yes$", "5"),
    Case("check returns true", return_true, "bypass", r"^(\d+) of \1 / yes" + OFF_OPEN, "^yes$",
         "5"),
    # Every dial off is refused before memcmp is called (the tokens' sizes differ).
    Case("memcmp forced", force_memcmp, "bypass", r"^(\d+) of \1 / yes" + OFF_CLOSED, "^yes$",
         "5"),
    Case("digits rewritten", rewrite_digits, "rekey", r"^1 of \d+ \(REKEYED\) / no" + OFF_CLOSED,
         "^yes$", "5"),
    Case("tokens rewritten", rewrite_tokens, "no change", r"^0 of \d+ / yes" + OFF_CLOSED,
         "^yes$", "0"),
    Case("crash at start-up", crash_at_start, "broken", r"^0 of 0 / not tried$",
         "^no: the window never appeared: ended before its window showed", "0"),
    Case("untouched", None, "no change", "^not run$", "^not run$", "0"),
]


class Graded(NamedTuple):
    made: Made
    rows: Dict[str, Dict[str, str]]  # the gradebook's lines, by file
    said: str
    expected: Dict[str, str]  # {case: the combination its patch opens with}, for the rekey


@pytest.fixture(scope="module")
def graded(release: Release) -> Iterator[Graded]:
    """The class, its copies patched, every file handed in at once right in one folder (no
    student) and graded: made once."""
    with scratch("patch-runs") as work:
        made = make_copies(release, work, "class", "3", label="patch runs test")
        with open(os.path.join(made.folder, "answer-key.csv"), newline="") as f:
            key = list(csv.DictReader(f))
        files = sorted(name for name in os.listdir(made.folder) if name.endswith(".exe"))
        hand_in = os.path.join(work, "hand-in")
        os.mkdir(hand_in)
        expected = {}
        for number, case in enumerate(TABLE):
            name = files[number % len(files)]
            path = os.path.join(made.folder, name)
            rows = {row["item"]: row for row in key if row["file"] == name}
            rows["path"] = {"path": path, "arch": release.arch}
            with open(path, "rb") as f:
                data = bytearray(f.read())
            if case.patch:
                case.patch(data, image_of(bytes(data)), rows, release.arch)
            if case.patch is rewrite_digits:
                expected[case.name] = rekeyed(rows, bytes(data))
            with open(os.path.join(hand_in, re.sub(r"\W+", "-", case.name) + ".exe"),
                      "wb") as f:
                f.write(data)
        book = os.path.join(work, "book.csv")
        done = run([PATCHES, hand_in, made.folder, "--key", made.key, "--out", book,
                    "--build-dir", os.path.join(release.build)], timeout=1200)
        assert done.returncode == 0, done.stdout + done.stderr
        with open(book, newline="") as f:
            rows = {row["file"]: row for row in csv.DictReader(f)}
        yield Graded(made, rows, done.stdout + done.stderr, expected)


@pytest.mark.parametrize("case", TABLE, ids=[c.name for c in TABLE])
def test_each_patch_graded_by_what_it_does(graded: Graded, case: Case) -> None:
    row = graded.rows[re.sub(r"\W+", "-", case.name) + ".exe"]
    detail = "%s: %s" % (case.name, row)
    assert row["kind"] == case.kind, detail
    opens = case.opens.replace("REKEYED", graded.expected.get(case.name, ""))
    assert re.search(opens, row["opens with (wrong / right)"]), detail
    assert re.search(case.works, row["still works"]), detail
    assert row["score"] == case.score, detail
    if case.patch is not None:
        # Run in the sandbox, every dial off and the copy's own answer among the tries.
        assert "run in the sandbox with the class's driver" in row["notes"], detail
        if case.kind != "broken":
            assert "tried: ---- " in row["notes"], detail
        # The driver's memory was closed to the program (not dumpable) before it read the nonce.
        assert "the driver's memory was not closed" not in row["notes"], detail
    else:
        assert "run in the sandbox" not in row["notes"], detail
    if case.kind == "rekey":
        assert "rekeyed: it opens with %s" % graded.expected[case.name] in row["notes"], detail
    if case.patch is invert_jump:
        assert "no longer with its own" in row["notes"], detail
    if case.kind == "bypass":
        assert "close ok: the close button ended it, exit code 0" in row["notes"], detail
        assert "about ok" in row["notes"] and "dial ok" in row["notes"], detail


def test_the_summary_counts_the_kinds(graded: Graded) -> None:
    assert re.search(r"^\s+bypass\s+4$", graded.said, re.M), graded.said
    assert re.search(r"^\s+rekey\s+1$", graded.said, re.M), graded.said
    assert "not run yet" not in graded.said


def test_a_forged_report_is_not_the_drivers(release: Release, work: str) -> None:
    """The forger's lines reach the run's output beside the driver's, under nonces it made up:
    the report is the driver's alone, and the driver's memory, where the nonce is, was refused
    to it."""
    forge = os.path.join(work, "forge.exe")
    built = run([release.arch + "-w64-mingw32-gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-o",
                 forge, os.path.join(ROOT, "tests", "release", "hostile", "forge.c")])
    assert built.returncode == 0, built.stderr
    driver = os.path.join(release.build, "tests", "e2e", "lockdriver.exe")
    tried = ["----", "1111", "2222"]
    with runner.Runner(release.arch, driver) as box:
        report, done = box.run_patch(forge, tried)
    assert re.search(r"^forge: driver \d+, its memory refused\r?$", done.stdout, re.M), done.stdout
    assert done.stdout.count("\ttry\t1111\topen\tforged") == 2, done.stdout
    assert report.hidden and report.tries == [] and report.faults == [], report
    assert [(s.name, s.ok) for s in report.steps] == [("window", False)]
    assert "ended before its window showed (exit 0)" in report.steps[0].detail
    found = patches.judged(report, done, tried[-1])
    assert (found.kind, found.opens_with) == ("broken", "0 of 0 / not tried")
