"""scripts/patches end to end, on real copies: a class of three made by scripts/variants (and one
copy of another class), then real patches made here on those copies by editing their bytes, each
handed in and graded with the origin, kind, size and place it should get. The table's files are
graded from their bytes alone (--no-run: the kinds that need a run are "not run yet"); what
patches do when run in the sandbox is patch_runs_test.py's, and test_one_layout's rekey here.

  pytest-3 tests/release/patches_test.py  (CTest: release.patches)

The copies are of the release build's width (conftest.py's `release`), disassembled by its
MinGW-w64 objdump.
"""
import csv
import dataclasses
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from typing import Callable, Dict, Iterator, List, Optional, Tuple

import pytest

from conftest import Release, scratch
from testkit import PATCHES, make_copies, write

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)
from kit.pe import PeImage  # noqa: E402 (the checkout's kit/ package)

ROSTER = "student,name\ns01,Ann Lee\ns02,Bob Roy\ns03,Cy Dee\n"


@dataclasses.dataclass(frozen=True)
class School:
    """The classes the tests hand in from, made once: the class of three (a roster), one copy of
    another class, and two classes of one layout for all (one of two copies, one of one)."""
    work: str  # the folder of them all, and of what the tests hand in
    folder: str  # the class of three: padlock-s01.exe .. padlock-s03.exe
    other: str  # the other class
    key: str  # the teacher's key of them all
    arch: str  # their width


@pytest.fixture(scope="module")
def school(release: Release) -> Iterator[School]:
    """The classes, made by scripts/variants in a folder removed at the end."""
    assert shutil.which(objdump(release.arch)), (
        "needs %s (MinGW-w64, as the release build does)" % objdump(release.arch))
    with scratch("patches") as work:
        roster = write(os.path.join(work, "roster.csv"), ROSTER)
        made = make_copies(release, work, "class", "--roster", roster, label="patches test")
        other = make_copies(release, work, "other", "1", label="patches test, another class")
        # One layout for all: the copies differ in their digits, slots and own values alone.
        for name, count in (("one", 2), ("one-other", 1)):
            make_copies(release, work, name, "--one-layout", str(count),
                        label="patches test, " + name)
        yield School(work, made.folder, other.folder, made.key, release.arch)


def objdump(arch: str) -> str:
    return arch + "-w64-mingw32-objdump"


@dataclasses.dataclass(frozen=True)
class Copy:
    """A class copy as a patch reads it: its file, width and rows of the answer key."""
    path: str
    arch: str
    rows: Dict[str, Dict[str, str]]  # its rows of the answer key, by item


def copy_of(school: School, folder: str, name: str) -> Copy:
    return Copy(os.path.join(folder, name), school.arch,
                {item: row for (file, item), row in answer_key(folder).items() if file == name})


def answer_key(folder: str) -> Dict[Tuple[str, str], Dict[str, str]]:
    with open(os.path.join(folder, "answer-key.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    return {(row["file"], row["item"]): row for row in rows}


def read(path: str) -> bytearray:
    with open(path, "rb") as f:
        return bytearray(f.read())


Instruction = Tuple[int, bytes, str]  # (va, bytes, text)


def code(copy: Copy, start: int, stop: int) -> List[Instruction]:
    """[(va, bytes, text)] of a copy's code, by objdump (the real tool)."""
    listing = subprocess.run([objdump(copy.arch), "-d", "--insn-width=16",
                              "--start-address=%#x" % start, "--stop-address=%#x" % stop,
                              copy.path], capture_output=True, text=True, check=True).stdout
    return [(int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3).strip())
            for m in re.finditer(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", listing, re.M)]


def first_after(copy: Copy, start: int, stop: int, wanted: str) -> Instruction:
    """The first instruction from start to stop whose text wanted matches."""
    return next(i for i in code(copy, start, stop) if re.match(wanted, i[2]))


# The patches: each edits the bytes of a copy (data, its image, the copy with its answer key's
# rows) and returns (how many bytes it changed, the place the grade must name).
def invert_jump(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    key = copy.rows
    call = int(key["check call"]["va"], 16)
    va, instruction, _ = first_after(copy, call + 5, int(key["check call"]["end"], 16),
                                     r"j(?!mp)")
    at = image.va_offset(va) + (1 if instruction[0] == 0x0F else 0)
    data[at] ^= 1  # je <-> jne, the short and the near form alike
    return 1, "the jump after the check call in TForm1::image"


def nop_jump(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    key = copy.rows
    call = int(key["check call"]["va"], 16)
    va, instruction, _ = first_after(copy, call + 5, int(key["check call"]["end"], 16),
                                     r"j(?!mp)")
    at = image.va_offset(va)
    changed = sum(1 for b in instruction if b != 0x90)
    data[at:at + len(instruction)] = b"\x90" * len(instruction)
    return changed, "the jump after the check call in TForm1::image"


def return_true(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    key = copy.rows
    call = bytes.fromhex(key["check call"]["bytes"])
    target = int(key["check call"]["va"], 16) + 5 + int.from_bytes(call[1:5], "little",
                                                                  signed=True)
    at = image.va_offset(target)
    patch = b"\xb0\x01\xc3"  # mov al, 1; ret
    changed = sum(1 for a, b in zip(data[at:at + 3], patch) if a != b)
    data[at:at + 3] = patch
    return changed, "the result of CombinationMatches"


def force_memcmp(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    key = copy.rows
    call = int(key["token comparison"]["va"], 16)
    va, instruction, _ = first_after(copy, call + 5,
                                     int(key["token comparison"]["end"], 16), r"test\s")
    at = image.va_offset(va)
    assert instruction[:1] == b"\x85"
    data[at] = 0x31  # test eax, eax -> xor eax, eax: memcmp's result read as equal
    return 1, "the result of memcmp in CombinationMatches"


def rewrite_digits(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    at = int(copy.rows["stored digits"]["offset"], 16)
    new = bytes([9, 0, 0, 0] * 4)
    changed = sum(1 for a, b in zip(data[at:at + 16], new) if a != b)
    data[at:at + 16] = new
    return changed, "the stored digits"


def rewrite_tokens(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    # The lock state ends in its reference tokens (four std::string), four pointers and the digits
    # at run time (main/logic/LockState.h): the first reference token's first bytes.
    strings, pointers = (24, 4) if copy.arch == "i686" else (32, 8)
    at = int(copy.rows["digits at run time"]["offset"], 16) - 4 * pointers - 4 * strings
    data[at:at + 4] = b"\x41\x41\x41\x41"
    return 4, "a reference token in the lock state"


def rename_import(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    at = data.index(b"memcmp\0", image.section(".idata").offset)
    data[at + 5] = ord("q")
    return 1, "the import table"


def loop_imports(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    """The import table's first descriptor written over every later one, to the end of its
    section: a table that never ends where it should (the reader stops at its limit)."""
    rva, _ = image.directory(1)
    at = image.offset(rva)
    section = image.section(".idata")
    first = bytes(data[at:at + 20])
    before = bytes(data)
    for place in range(at + 20, section.offset + section.file_size - 19, 20):
        data[place:place + 20] = first
    return sum(a != b for a, b in zip(before, data)), "the import table"


def stamp_and_checksum(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    """The header's time stamp and the PE checksum set, as a tool that rewrites the headers
    does."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    before = bytes(data)
    data[pe + 8:pe + 12] = b"\x01\x02\x03\x04"
    data[image.checksum_at:image.checksum_at + 4] = b"\x11\x22\x33\x44"
    return sum(a != b for a, b in zip(before, data)), "the PE headers"


def change_resources(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    section = image.section(".rsrc")
    at = section.offset + section.file_size // 2
    data[at] ^= 0x55
    return 1, "the resources"


def append_data(data: bytearray, image: PeImage, copy: Copy) -> Tuple[int, str]:
    data.extend(b"\xcc" * 100)
    return 100, "data appended"


# What each case changed beyond code and data, as the notes say it.
BEYOND = {
    "import renamed": r"the imports: added \S+!memcmq; gone \S+!memcmp",
    "data appended": r"the size: \d+ bytes, the copy's \d+",
    "import table looping": r"the import table cannot be read|the imports: ",
    "headers rewritten": r"the PE checksum; the PE headers",
    "resources changed": r"the resources: 1 byte",
}
Patch = Callable[[bytearray, PeImage, Copy], Tuple[int, str]]
TABLE: List[Tuple[str, str, str, Optional[Patch], str, str]] = [
    # (case, who hands it in, whose copy, the patch, origin, kind)
    ("jump inverted", "s01", "s01", invert_jump, "padlock-s01.exe", "not run yet"),
    ("jump removed", "s01", "s01", nop_jump, "padlock-s01.exe", "not run yet"),
    ("check returns true", "s02", "s02", return_true, "padlock-s02.exe", "not run yet"),
    ("memcmp forced", "s03", "s03", force_memcmp, "padlock-s03.exe", "not run yet"),
    ("digits rewritten", "s01", "s01", rewrite_digits, "padlock-s01.exe", "not run yet"),
    ("tokens rewritten", "s02", "s02", rewrite_tokens, "padlock-s02.exe", "not run yet"),
    ("import renamed", "s03", "s03", rename_import, "padlock-s03.exe", "not run yet"),
    ("data appended", "s01", "s01", append_data, "padlock-s01.exe", "not run yet"),
    ("import table looping", "s02", "s02", loop_imports, "padlock-s02.exe", "not run yet"),
    ("headers rewritten", "s03", "s03", stamp_and_checksum, "padlock-s03.exe", "not run yet"),
    ("resources changed", "s01", "s01", change_resources, "padlock-s01.exe", "not run yet"),
    ("a classmate's copy patched", "s02", "s03", invert_jump, "padlock-s03.exe",
     "another student's copy"),
    ("untouched", "s03", "s03", None, "padlock-s03.exe", "no change"),
]


Book = Dict[str, Dict[str, str]]  # a gradebook's rows, by file (or student)


def grade(work: str, case: str, files: Dict[str, bytes], *options: str
          ) -> Tuple[Book, "subprocess.CompletedProcess[str]"]:
    """Hands in files ({student: bytes}) as a folder of a folder per student; the gradebook's
    rows by file, and the run."""
    folder = os.path.join(work, re.sub(r"\W+", "-", case))
    for student, data in files.items():
        os.makedirs(os.path.join(folder, "hand-in", student))
        with open(os.path.join(folder, "hand-in", student, "padlock.exe"), "wb") as f:
            f.write(data)
    book = os.path.join(folder, "book.csv")
    # From the bytes alone here: what each patch does when run, patch_runs_test.py.
    done = subprocess.run([PATCHES, os.path.join(folder, "hand-in"), *options, "--no-run",
                           "--out", book],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with open(book, newline="") as f:
        return {row["file"] or row["student"]: row for row in csv.DictReader(f)}, done


@pytest.mark.parametrize("case,student,whose,patch,origin,kind", TABLE,
                         ids=[row[0] for row in TABLE])
def test_patch(school: School, case: str, student: str, whose: str, patch: Optional[Patch],
               origin: str, kind: str) -> None:
    work, folder, key = school.work, school.folder, school.key
    copy = copy_of(school, folder, "padlock-%s.exe" % whose)
    data = read(copy.path)
    changed, where = patch(data, PeImage(bytes(data)), copy) if patch else (0, "")
    book, done = grade(work, case, {student: bytes(data)}, folder, "--key", key)
    row = book["%s/padlock.exe" % student]
    assert (row["origin"], row["kind"], row["bytes changed"]) == (origin, kind, str(changed))
    assert where in row["where"] if where else row["where"] == ""
    assert row["status"] == "graded" and row["student"] == student
    if case in BEYOND:
        assert re.search("beyond code and data: [^;]*(%s)" % BEYOND[case], row["notes"])
    else:
        assert "beyond code and data" not in row["notes"]
    if case == "headers rewritten":
        assert "the PE checksum (4 bytes" in row["where"]
    if kind == "not run yet":
        assert row["opens with (wrong / right)"] == "not run" and row["score"] == ""
        assert "what it does is not known: not run (--no-run)" in row["notes"]
    if kind == "another student's copy":
        assert ("the file is %s (student %s" % (origin, whose) in row["flags"] and
                "not the student's own padlock-%s.exe" % student in row["flags"])
        assert re.search(r"copy value found at offset 0x[0-9a-f]+ equals padlock-%s's" % whose,
                         row["flags"])
        assert re.search(r"the file has padlock-%s's at (\d+) and padlock-%s's at 0" % (
            whose, student), row["flags"])
    else:
        assert row["flags"] == ""
    # Every student of the class is in the gradebook, the others as not handed in.
    assert sorted(r["status"] for r in book.values()) == ["graded"] + ["not handed in"] * 2


def test_a_change_at_either_end_of_the_code_is_graded(school: School) -> None:
    """A byte changed at the first and at the last place of .text, outside every function the
    answer key names: its code is shown from what lies inside the section, and the run goes on
    (a handed-in file may change any byte)."""
    copy = copy_of(school, school.folder, "padlock-s01.exe")
    data = read(copy.path)
    text = PeImage(bytes(data)).section(".text")
    data[text.offset] ^= 0xFF
    data[text.offset + min(text.virtual_size, text.file_size) - 1] ^= 0xFF
    book, _ = grade(school.work, "ends of the code", {"s01": bytes(data)}, school.folder,
                    "--key", school.key)
    row = book["s01/padlock.exe"]
    assert (row["origin"], row["bytes changed"], row["status"]) == ("padlock-s01.exe", "2",
                                                                   "graded")


def test_code_disassembled(school: School) -> None:
    """An inverted jump shows the instruction before and after, as objdump reads them."""
    work, folder, key = school.work, school.folder, school.key
    copy = copy_of(school, folder, "padlock-s01.exe")
    data = read(copy.path)
    invert_jump(data, PeImage(bytes(data)), copy)
    book, _ = grade(work, "disassembled", {"s01": bytes(data)}, folder, "--key", key)
    notes = book["s01/padlock.exe"]["notes"]
    assert re.search(r"before \[[^]]*\bje\s+0x[0-9a-f]+[^]]*\], after \[[^]]*\bjne\s+0x", notes)


def test_not_of_the_class(school: School) -> None:
    """A copy of another class and a file that is no program: no copy of this class."""
    work, folder, other, key = school.work, school.folder, school.other, school.key
    foreign = read(os.path.join(other, "padlock-1.exe"))
    book, _ = grade(work, "not of the class", {"s01": bytes(foreign), "s02": b"hello\n"},
                    folder, "--key", key)
    for student, why in (("s01", "the nearest copy"), ("s02", "not a program")):
        row = book["%s/padlock.exe" % student]
        assert (row["origin"], row["kind"], row["flags"]) == ("none", "no copy of this class", "")
        assert why in row["notes"]


def test_moodle_and_canvas_archives(school: School) -> None:
    """The class's three copies handed in through Moodle and Canvas archives, as they write them,
    mapped by the participant or user number: s02 hands in s03's copy."""
    work, folder, key = school.work, school.folder, school.key
    copies = {s: bytes(read(os.path.join(folder, "padlock-%s.exe" % s)))
              for s in ("s01", "s02", "s03")}
    moodle = os.path.join(work, "moodle.zip")
    with zipfile.ZipFile(moodle, "w") as z:
        for name, number, copy in (("Ann Lee", 11, "s01"), ("Bob Roy", 12, "s03"),
                                   ("Cy Dee", 13, "s03")):
            z.writestr("%s_%d_assignsubmission_file_/padlock.exe" % (name, number),
                       copies[copy])
    worksheet = os.path.join(work, "worksheet.csv")
    with open(worksheet, "w", encoding="utf-8-sig", newline="") as f:
        f.write('Identifier,"Full name","ID number","Email address",Status\n' + "".join(
            '"Participant %d","%s",%s,%s@school.example,"Submitted for grading"\n' % (
                n, name, s, s) for n, name, s in ((11, "Ann Lee", "s01"), (12, "Bob Roy", "s02"),
                                                  (13, "Cy Dee", "s03"))))
    canvas = os.path.join(work, "canvas.zip")
    with zipfile.ZipFile(canvas, "w") as z:
        for entry, copy in (("leeann_4711_900_padlock.exe", "s01"),
                            ("roybob_late_4712_901_padlock-s03.exe", "s03"),
                            ("deecy_4713_902_padlock.exe", "s03")):
            z.writestr(entry, copies[copy])
    export = os.path.join(work, "canvas-export.csv")
    with open(export, "w", newline="") as f:
        f.write("Student,ID,SIS User ID,SIS Login ID,Section,Padlock\n"
                "    Points Possible,,,,,5.00\n"
                '"Lee, Ann",4711,s01,ann,2B,\n"Roy, Bob",4712,s02,bob,2B,\n'
                '"Dee, Cy",4713,s03,cy,2B,\n')
    for archive, roster, late in ((moodle, worksheet, False), (canvas, export, True)):
        out = archive + ".csv"
        done = subprocess.run([PATCHES, archive, folder, "--roster", roster, "--key", key,
                               "--out", out], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        with open(out, newline="") as f:
            rows = {row["student"]: row for row in csv.DictReader(f)}
        assert {s: rows[s]["kind"] for s in rows} == {
            "s01": "no change", "s02": "another student's copy", "s03": "no change"}
        assert "the file is padlock-s03.exe (student s03" in rows["s02"]["flags"]
        assert ("handed in late" in rows["s02"]["notes"]) == late


def test_one_layout(school: School) -> None:
    """Copies of one layout for all differ in a few dozen bytes: a patch of one is still told
    from its classmate's (the digits rewritten to the classmate's own among them), and a copy of
    another class of the same layout is no copy of this class."""
    work, key = school.work, school.key
    folder = os.path.join(work, "one")
    first, second = (read(os.path.join(folder, "padlock-%d.exe" % n)) for n in (1, 2))
    keys = answer_key(folder)
    at = int(keys[("padlock-1.exe", "stored digits")]["offset"], 16)
    assert at == int(keys[("padlock-2.exe", "stored digits")]["offset"], 16)
    rekeyed = bytearray(first)
    rekeyed[at:at + 16] = second[at:at + 16]
    foreign = read(os.path.join(work, "one-other", "padlock-1.exe"))
    hand_in = os.path.join(work, "one-hand-in")
    for name, data in (("rekeyed.exe", rekeyed), ("foreign.exe", foreign),
                       ("classmate.exe", second)):
        os.makedirs(hand_in, exist_ok=True)
        with open(os.path.join(hand_in, name), "wb") as f:
            f.write(data)
    book = os.path.join(work, "one-book.csv")
    done = subprocess.run([PATCHES, hand_in, folder, "--key", key, "--out", book],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with open(book, newline="") as f:
        rows = {row["file"]: row for row in csv.DictReader(f)}
    apart = sum(a != b for a, b in zip(first[at:at + 16], second[at:at + 16]))
    assert [(rows[n]["origin"], rows[n]["kind"], rows[n]["bytes changed"]) for n in
            ("rekeyed.exe", "foreign.exe", "classmate.exe")] == [
        ("padlock-1.exe", "rekey", str(apart)), ("none", "no copy of this class", ""),
        ("padlock-2.exe", "no change", "0")]
    assert "the stored digits" in rows["rekeyed.exe"]["where"]
    assert re.search(r"origin padlock-1.exe: %d bytes? differs? from padlock-1, [^;]*; of the "
                     r"\d+ bytes where padlock-1 and padlock-2 differ, the file has padlock-1's "
                     r"at \d+ and padlock-2's at %d; the copy value found at offset 0x[0-9a-f]+ "
                     r"equals padlock-1's" % (apart, apart), rows["rekeyed.exe"]["notes"])
    assert "no copy is nearest" in rows["foreign.exe"]["notes"]


def test_gradebook_files(school: School) -> None:
    """The gradebook goes to DIR/patches.csv, then patches-2.csv, recorded as the term's work;
    an --out that is there already is refused, nothing written over."""
    work, folder, key = school.work, school.folder, school.key
    hand_in = os.path.join(work, "book-hand-in", "s01")
    os.makedirs(hand_in)
    shutil.copyfile(os.path.join(folder, "padlock-s01.exe"), os.path.join(hand_in, "p.exe"))
    runs = [subprocess.run([PATCHES, os.path.dirname(hand_in), folder, "--key", key],
                           capture_output=True, text=True, timeout=300) for _ in range(2)]
    assert [r.returncode for r in runs] == [0, 0]
    with open(os.path.join(folder, "made-by.json")) as f:
        work_files = json.load(f)["work"]
    assert {"patches.csv", "patches-2.csv"} <= set(work_files)
    assert os.stat(os.path.join(folder, "patches.csv")).st_mode & 0o777 == 0o600
    kept = os.path.join(folder, "answers.csv")
    before = read(kept)
    refused = subprocess.run([PATCHES, os.path.dirname(hand_in), folder, "--out", kept],
                             capture_output=True, text=True, timeout=300)
    assert refused.returncode == 2 and "is there already" in refused.stderr
    assert read(kept) == before
    too_much = subprocess.run([PATCHES, os.path.dirname(hand_in), folder, "--rubric",
                               "bypass=9", "--out", os.path.join(work, "too-much.csv")],
                              capture_output=True, text=True, timeout=300)
    assert too_much.returncode == 2 and "more than --out-of 5" in too_much.stderr
    assert not os.path.exists(os.path.join(work, "too-much.csv"))


def test_unread_entries(school: School) -> None:
    """A link in the hand-in folder is not followed and is said not read (exit 1); a Moodle text
    submission beside a file is left out without failing the run (exit 0)."""
    work, folder, key = school.work, school.folder, school.key
    hand_in = os.path.join(work, "unread-hand-in")
    os.makedirs(os.path.join(hand_in, "s01"))
    os.symlink(os.path.join(folder, "answers.csv"), os.path.join(hand_in, "s01", "answers.exe"))
    book = os.path.join(work, "unread.csv")
    done = subprocess.run([PATCHES, hand_in, folder, "--key", key, "--out", book],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1 and "s01/answers.exe: not read: it is a link" in done.stderr
    with open(book, newline="") as f:
        rows = {row["file"]: row for row in csv.DictReader(f)}
    assert rows["s01/answers.exe"]["status"] == "not read"
    moodle = os.path.join(work, "text.zip")
    with zipfile.ZipFile(moodle, "w") as z:
        z.writestr("Ann Lee_11_assignsubmission_file_/padlock.exe",
                   bytes(read(os.path.join(folder, "padlock-s01.exe"))))
        z.writestr("Ann Lee_11_assignsubmission_onlinetext_/onlinetext.html", "<p>done</p>")
    done = subprocess.run([PATCHES, moodle, folder, "--key", key, "--out", moodle + ".csv"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "not a file submission (onlinetext)" in done.stderr
