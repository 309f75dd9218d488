"""A class folder read once into one model: its record (made-by.json), its copies (the answer
sheet, answers.csv) and where each item lies in each copy (the answer key, answer-key.csv), every
value typed. grade, verify, hints, handout and variants read a folder through here only.

Conventions:
- A copy's file is COPY_PREFIX + its name + COPY_SUFFIX: padlock-<the student's id made safe>.exe
  with a roster, else padlock-<nn>.exe numbered with as many digits as the class has copies
  (copy_file). File names are compared regardless of case, as on Windows (file_key).
- A copy's who, what its keyed draws and its hint codes come from (kit.keys), is "student <id>"
  with a roster, else "number <nn>" (student_who, number_who). It is what the folder records:
  made-by.json's "who" ({file: who}, written by scripts/variants). A folder made before that has
  none; there a roster's copy is the student's of its answer-sheet row, and a numbered copy is the
  row's number (the sheet lists the copies in order) with as many digits as the sheet has rows,
  refused unless its file is that number's name and the record lists that file with the sheet's
  SHA-256: a renamed file never gets another who.
- The answer key gives each fact in a column of its own. The start of the check function,
  CombinationMatches, is its own row (CHECK_FUNCTION); a key written before that row has it only
  in the prose of the check call's `what` ("calls CombinationMatches (0x...)"), read here and
  nowhere else, the function's end being the token comparison's (the same function's).
"""
import dataclasses
import os
import re
from typing import Dict, List, Mapping, Optional, Tuple

from kit.answerkey import (CHECK_CALL, CHECK_FUNCTION, DIAL_SLOTS, DIGITS_READ, IMAGE, IMAGE3D,
                           KEY_FILE, KEY_HEADER, MAKE_TOKEN, RUNTIME_DIGITS, STORED_DIGITS,
                           SUBMITTED, TOKEN_COMPARISON)
from kit.build import CODE_UNIT, DATA_UNIT
from kit.files import (ANSWERS_FILE, ANSWERS_HEADER, Record, Refused, plain_name, printable,
                       read_record, read_table)
from kit.keys import Layout, fill_start

COPY_PREFIX, COPY_SUFFIX = "padlock-", ".exe"
# A copy's file as the kit names it: the prefix, 1 to 48 letters, digits, "-" or "_", .exe.
COPY_FILE = re.compile(r"padlock-[A-Za-z0-9_-]{1,48}\.exe")
DIGITS = frozenset("0123456789")


def copy_file(name: str) -> str:
    """The file of a copy of this name (the student's id made safe, or its number)."""
    return COPY_PREFIX + name + COPY_SUFFIX


def copy_stem(file: str) -> str:
    """A copy's file without COPY_SUFFIX (or whatever extension it has)."""
    return os.path.splitext(file)[0]


def file_key(name: str) -> str:
    """A file name as file names are compared: regardless of case, as on Windows."""
    return name.lower()


def student_who(student: str) -> str:
    return "student " + student


def number_text(number: int, count: int) -> str:
    """A numbered copy's number (from 1) in a class of count: as many digits as count has."""
    return "%0*d" % (len(str(count)), number)


def number_who(number: int, count: int) -> str:
    return "number " + number_text(number, count)


@dataclasses.dataclass(frozen=True)
class CopyName:
    """What a copy is made for: its file, the student's id and name (both empty for a numbered
    copy) and who its draws are made for."""
    file: str
    student: str
    name: str
    who: str

    @property
    def stem(self) -> str:
        return copy_stem(self.file)

    def shown(self) -> str:
        """The copy as a note names it: "padlock-s01.exe (student s01, Ann Lee)"."""
        if not self.student:
            return self.file
        return "%s (student %s%s)" % (self.file, self.student,
                                       ", " + self.name if self.name else "")


@dataclasses.dataclass(frozen=True)
class Copy(CopyName):
    """A copy of the answer sheet: line, its line there; sha256, lower case; answer, the digits
    of dials a, b, c, d."""
    line: int
    sha256: str
    answer: str


@dataclasses.dataclass(frozen=True)
class Place:
    """A row of the answer key: where an item lies in a copy. va: the address at the image's
    preferred base; offset: in the file (None where the file does not hold it); data: the bytes
    there (b"" where none are given); end: one past the end of the function holding it (None for
    data); width: the hexadecimal digits the key writes an address with (8, or 16 for 64-bit)."""
    item: str
    va: int
    offset: Optional[int]
    data: bytes
    end: Optional[int]
    what: str
    width: int

    def address(self, value: Optional[int] = None) -> str:
        """An address (by default va) as the key writes it: "0x004318c7"."""
        return "0x%0*x" % (self.width, self.va if value is None else value)


def digits_of(data: bytes) -> Optional[str]:
    """The four digits of 16 bytes of four little-endian 32-bit integers, first to fourth, or
    None when they are not that."""
    if len(data) != 16:
        return None
    values = [int.from_bytes(data[i:i + 4], "little") for i in range(0, 16, 4)]
    return "".join(map(str, values)) if all(v < 10 for v in values) else None


def read_copies(folder: str) -> List[Copy]:
    """The copies of a folder's answer sheet with their who (the conventions at the top), the one
    reader of the sheet. Refuses, naming the line, a row whose file is not a plain file name or is
    given twice, whose SHA-256 is not 64 hexadecimal digits or whose dials are not one digit each;
    and a sheet that names no copy."""
    path = os.path.join(folder, ANSWERS_FILE)
    rows = read_table(path, ANSWERS_HEADER, "the answer sheet")
    record = read_record(folder)
    copies: List[Copy] = []
    seen: Dict[str, int] = {}
    for line, row in enumerate(rows, start=2):
        cells = {column: (row.get(column) or "").strip() for column in ANSWERS_HEADER}
        dials = [cells[c] for c in "abcd"]
        digest = cells["sha256"].lower()
        file = cells["file"]
        fault = ("no copy's file name" if not plain_name(file) else
                 "the SHA-256 is not 64 hexadecimal digits" if len(digest) != 64 or
                 digest.strip("0123456789abcdef") else
                 "the dials are not four digits 0-9" if not all(
                     len(d) == 1 and d in DIGITS for d in dials) else
                 "%s is given on line %d too" % (file, seen[file_key(file)])
                 if file_key(file) in seen else None)
        if fault:
            raise Refused("the answer sheet %s line %d: %s" % (path, line, printable(fault)))
        seen[file_key(file)] = line
        who = copy_who(line, file, cells["student"], digest, len(rows), record)
        copies.append(Copy(file, cells["student"], cells["name"], who, line, digest,
                           "".join(dials)))
    if not copies:
        raise Refused("the answer sheet %s names no copy" % path)
    return copies


def copy_who(line: int, file: str, student: str, digest: str, count: int,
             record: Optional[Record]) -> str:
    """The who of the copy on a line of the answer sheet (count rows): the record's, or
    in a folder made before the record gave it, the student's or the line's number. "" where the
    folder does not say: a copy the record does not name, a numbered copy's file that is not its
    number's name, or one its record does not list with this SHA-256 (renamed or replaced
    since)."""
    if record is not None and record.who:
        who = record.who.get(file)
        return who if isinstance(who, str) else ""
    if student:
        return student_who(student)
    number = line - 1
    if file != copy_file(number_text(number, count)):
        return ""
    if record is not None and record.files.get(file) != digest:
        return ""
    return number_who(number, count)


def read_key(folder: str) -> Dict[str, Dict[str, Place]]:
    """{file: {item: Place}} of a folder's answer key, each copy's check function among its
    places (the conventions at the top). Refuses a row whose address, offset or end is not a
    hexadecimal number, or whose bytes are not bytes."""
    path = os.path.join(folder, KEY_FILE)
    key: Dict[str, Dict[str, Place]] = {}
    for line, row in enumerate(read_table(path, KEY_HEADER, "the answer key"), start=2):
        key.setdefault(row["file"] or "", {})[row["item"] or ""] = place(path, line, row)
    for file, places in key.items():
        if CHECK_FUNCTION not in places and CHECK_CALL in places:
            found = re.search(r"CombinationMatches \((0x[0-9a-fA-F]+)\)", places[CHECK_CALL].what)
            comparison = places.get(TOKEN_COMPARISON)
            if found:
                places[CHECK_FUNCTION] = Place(CHECK_FUNCTION, int(found.group(1), 16), None, b"",
                                               comparison.end if comparison else None, "",
                                               places[CHECK_CALL].width)
    return key


def place(path: str, line: int, row: Mapping[str, Optional[str]]) -> Place:
    """The Place of a row of the answer key at path."""
    def number(column: str) -> Optional[int]:
        text = (row.get(column) or "").strip()
        if not text:
            return None
        try:
            return int(text, 16)
        except ValueError:
            raise Refused("the answer key %s line %d: its %s %r is no address" % (
                path, line, column, printable(text)))

    va = number("va")
    if va is None:
        raise Refused("the answer key %s line %d: a row without an address" % (path, line))
    try:
        data = bytes.fromhex(row.get("bytes") or "")
    except ValueError:
        raise Refused("the answer key %s line %d: its bytes %r are not bytes" % (
            path, line, printable(row.get("bytes") or "")))
    text = (row.get("va") or "").strip()
    width = len(text) - 2 if text.lower().startswith("0x") else 8
    return Place(row.get("item") or "", va, number("offset"), data, number("end"),
                 row.get("what") or "", width)


# What fixes each item's place in a layout (kit.keys): the level of a thing, or for a filled
# function's start, its start (kit.keys.fill_start). Two copies of a class share an item's address
# only where the draws give them one (version 2's places shared in a class larger than the
# levels); anywhere else their layouts collide.
PLACED_BY = {IMAGE: ("start", "padlock::TForm1::image"),
             IMAGE3D: ("start", "padlock::TForm1::image3d"),
             MAKE_TOKEN: ("level", "padlock::MakeToken"),
             CHECK_CALL: ("level", "padlock::TForm1::image"),
             TOKEN_COMPARISON: ("level", "padlock::CombinationMatches"),
             DIGITS_READ: ("level", "padlock::TForm1::image3d"),
             STORED_DIGITS: ("level", "padlock_settings::kSecretDigits"),
             RUNTIME_DIGITS: ("level", "padlock::Lock"),
             DIAL_SLOTS: ("level", "padlock_settings::kDialSlot")}


def drawn_place(layout: Layout, item: str, arch: str) -> Optional[Tuple[str, int]]:
    """What fixes an answer key item's place in a copy of this Layout: (the thing, its level or
    start), or None for an item no draw places."""
    item = SUBMITTED.get(item, item)
    if item.startswith(MAKE_TOKEN + "("):
        item = MAKE_TOKEN
    if item not in PLACED_BY:
        return None
    how, thing = PLACED_BY[item]
    return thing, fill_start(layout, thing, arch) if how == "start" else int(layout[thing])


def check_layouts_apart(key: Dict[str, Dict[str, Place]], arch: str,
                        layouts: Optional[Mapping[str, Layout]] = None) -> None:
    """Refuses copies of an answer key ({file: {item: Place}}, read_key) that share the address
    of any row (the layouts move every one of them), or whose places of an item a submission
    gives lie less than a unit apart (kit.build: the places a layout gives lie whole units apart,
    the filled instructions among them as long as a fill keeps its function's size, which is the
    compiler's doing). layouts ({file: Layout} of the key's copies): two copies may share an
    item's address where their draws share its place (drawn_place), and only there; without
    them, never."""
    seen: Dict[Tuple[str, int], List[str]] = {}
    places: Dict[str, List[Tuple[int, str]]] = {}
    for file, rows in key.items():
        for item, place in rows.items():
            there = seen.setdefault((item, place.va), [])
            for earlier in there:
                own = drawn_place(layouts[file], item, arch) if layouts else None
                if (not own or not layouts
                        or own != drawn_place(layouts[earlier], item, arch)):
                    raise Refused("%s and %s both have %s at %s: their layouts collide" % (
                        earlier, file, item, place.address()))
            shared = bool(there)
            there.append(file)
            if item in SUBMITTED and not shared:  # a place drawn for several: checked once
                places.setdefault(item, []).append((place.va, file))
    for column, found in places.items():
        unit = (DATA_UNIT if SUBMITTED[column] == STORED_DIGITS else CODE_UNIT)[arch]
        found.sort()
        for (low, one), (high, other) in zip(found, found[1:]):
            if high - low < unit:
                raise Refused("%s has %s at %#x, %s at %#x: less than %d bytes apart, so a slip "
                              "of a few bytes could land on a classmate's place" % (
                                  one, column, low, other, high, unit))


class ClassFolder:
    """A class folder as read: path, record (None for a folder without made-by.json), copies (in
    the answer sheet's order), and each copy's places (places(), the answer key read once, when
    first asked for)."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.record = read_record(path)
        self.copies = read_copies(path)
        self._key: Optional[Dict[str, Dict[str, Place]]] = None
        self._by_file = {file_key(c.file): c for c in self.copies}

    @property
    def label(self) -> Optional[str]:
        label = self.record.made.get("label") if self.record else None
        return label if isinstance(label, str) else None

    @staticmethod
    def key_of(folder: str) -> Dict[str, Dict[str, Place]]:
        """The answer key of a folder whose answer sheet is not read (scripts/variants, before
        the folder is complete)."""
        return read_key(folder)

    def key(self) -> Dict[str, Dict[str, Place]]:
        """{file: {item: Place}} of the answer key (read_key), read once."""
        if self._key is None:
            self._key = read_key(self.path)
        return self._key

    def places(self, copy: CopyName) -> Dict[str, Place]:
        """{item: Place} of a copy; {} where the answer key has no row for it."""
        return self.key().get(copy.file, {})

    def by_file(self, name: str) -> Optional[Copy]:
        """The copy of a file name, in any case."""
        return self._by_file.get(file_key(name))

    def drawn(self) -> List[Copy]:
        """The copies, refusing a folder that does not say who one of them is (the conventions
        at the top): their draws and hint codes could not be told."""
        unknown = [c.file for c in self.copies if not c.who]
        if unknown:
            raise Refused("%s: %s %s no copy the kit made under %s name (renamed since?): its "
                          "hint codes cannot be told" % (
                              self.path, ", ".join(printable(f) for f in unknown[:5]),
                              "is" if len(unknown) == 1 else "are",
                              "that" if len(unknown) == 1 else "those"))
        return self.copies
