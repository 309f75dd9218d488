"""Grades the patched copies students hand in (the exercise "make it open without the
combination") against the class's copies (the folder DIR that scripts/variants wrote): where each
comes from and what it changed, from its bytes; what a patch of a class copy does, from a run in
the sandbox (docs/SANDBOX.md: no network, a private home, Wine prefix and display, none of the
teacher's files, limits; never as root) with the class's driver.

SUBMISSIONS is one of:
  a Moodle assignment's "Download all submissions" archive (or that archive unpacked): a folder
      per participant, "Ada Lovelace_480213_assignsubmission_file_/padlock.exe" (Moodle 3.1 to
      4.0; 4.1 and later write the folder without the last "_"), or the files without folders,
      "Ada Lovelace_480213_assignsubmission_file_padlock.exe". The participant number is the
      student: --roster is the assignment's grading worksheet (View all submissions > Download
      grading worksheet), whose "Participant 480213" row gives the ID number, Email address or
      Username of a student of the class.
  a Canvas assignment's "Download Submissions" archive (or it unpacked): a file per upload,
      named <sortable name>[_late]_<user id>_<file id>_<the file's own name>, the name in lower
      case without blanks or punctuation, as Canvas writes them:
      lovelaceada_late_4711_90210_padlock-s03.exe (the file id is the upload's own number).
      The user id is the student: --roster is the course's Canvas gradebook export (Grades >
      Export), whose ID column is that number and whose SIS User ID (or SIS Login ID) the
      class's student id.
  a plain folder of a folder per student, named by the student's id as the class knows it
      (s2026-014/padlock.exe); a file right in it is graded for where it comes from, with no
      student.
A student is known by where the file came from (the participant, the user, the folder), never by
the file's own name. An archive is read in memory and never unpacked: at most %(entries)d
entries, %(entry_mib)d MiB each, %(total_mib)d MiB in all, whatever its headers claim; an entry
whose path leaves the archive (/, .., a drive), a link, or one that is encrypted is not read,
said so. In a folder, links are not followed.

Each file is compared, byte for byte, with the copies of the class (the copy's own value, drawn
from the teacher's key, and its layout make every copy's bytes its own): its origin is the copy
it differs least from, when of the bytes where that copy and the next nearest differ the file
has the first's at least %(nearer)d times as often as the other's (and at least %(split)d), and it
differs from it in at most %(share)d%% of its bytes. With the teacher's key (--key, by default
the one variants uses; it must be the one that made DIR) each copy's own value is found too, and
named as evidence. Then:
  no change                 the origin copy itself, unchanged
  another student's copy    the origin is a classmate's copy: flagged, naming both, with the
                            evidence (the copy value found where that copy has it; the bytes
                            where the two copies differ and which of them the file has)
  no copy of this class     no copy of the class is nearest (another class's copy, another
                            program, a file that is no program)
  not run yet               a patch whose run could not be made (--no-run, or no sandbox
                            here: the notes say why), never graded as a pass
Each changed range of bytes is listed with its size, where it lies (named from the copy's
answer key: "the jump after the check call in TForm1::image", "the result of
CombinationMatches", "the stored digits", "a reference token in the lock state", "the import
table", the PE checksum, the headers, a section, the resources, data appended...) and, in code,
the instructions before and after, disassembled (the cross toolchain's objdump). The bytes
changed are compared with the smallest patch handed in for the class.

A patch of a class copy is run, as copy.exe (never its own name), beside the class's driver
(lockdriver --patch: --driver EXE, else built as verify builds it, in the release build folder of
the copies' width, --build-dir), several at once: it is tried with every dial off, the
classmates' answers nearest its own in clicks, the combination its stored digits make where it
rewrote them, three drawn from its own bytes, then its own answer, the program started again after
each that opens it; then a dial is turned (its picture must change), the about panel opened (the
dials must hide and come back), and the close button pressed (it must end with exit code 0),
within %(seconds)d s and %(per_try)d s a combination. Its kind, by the wrong combinations of four
digits it opened with (every dial off is told beside them):
  bypass     every one tried (its own opening or not)
  rekey      exactly one, its own no longer: the grade names it
  partial    some (or every dial off alone)
  no change  none, its own yes: it does what the copy does
  broken     the window never appears, it crashes or hangs, a step fails, it does not end with 0
             at the close button, or it opens with none, its own included
What a hostile file could still fake: the driver shares the program's sandbox and user (it must
share its Wine session). Its report counts only in lines that begin with a nonce drawn for the
run and given to the driver on its standard input (read before the program starts; in no file),
in the driver's order, each once; a report out of order is graded broken; the driver closes its
memory to the program first (not dumpable). A program written to defeat this could still have
its code run inside the driver by Windows' own means (a global window hook, a remote thread)
and write the report from there, or draw what the driver looks for (a dial panel that moves)
without the check; it reaches nothing outside the sandbox, and its changed bytes are listed as
every file's.

The rubric gives each kind its points (--rubric
bypass=5,rekey=4,partial=2,broken=0; default: bypass and rekey the full --out-of, default
%(full)s, partial half of it; broken, no change, another student's copy and no copy of this class
0); --smallest-share POINTS keeps that many of a kind's points for the patches as small
as the smallest of that kind in the class (default 0). A kind not yet known has no score.

Several files of one student: the latest counts (the archive's time of the file, else the
Canvas file number, else the order in the archive), the others stay in the gradebook, marked
superseded; a file that is no program counts only where the student handed in no program. A
Canvas hand-in marked late is noted late. Every student of the class with no file is in the
gradebook as not handed in.

The gradebook (default DIR/patches.csv, or the first free DIR/patches-2.csv ...; readable by its
owner only; nothing written over; recorded in DIR/made-by.json as the term's work) has a line
per file and per student not handed in, in the columns:
%(columns)s
"""
# Conventions:
# - An offset is a place in a file, a va an address at the image's preferred base (kit.pe).
# - The class folder is read in one place, read_class(); every other function takes its
#   ClassFolder.
# - A handed-in file is run only in the sandbox (kit.runner), under a name of the kit's own
#   (copy.exe), and opened by no other program but objdump, which reads it as data, from the
#   private work folder under a name of the kit's own (hand-in-0001.exe).
from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import datetime
import decimal
import hashlib
import os
import random
import re
import shutil
import stat
import struct
import sys
import tempfile
import textwrap
import zipfile
from typing import Iterable, Mapping, NamedTuple, Sequence

from kit.answerkey import (CHECK_CALL, CHECK_FUNCTION, DIAL_SLOTS, IMAGE, KEY_FILE, STORED_DIGITS,
                           TOKEN_COMPARISON, disassemble)
from kit.classfolder import ClassFolder as Folder, Copy, Place as KeyPlace
from kit.errors import DONE, FAILED, REFUSED, run
from kit.files import (ANSWERS_FILE, PRIVATE_FOLDER, RECORD_FILE, RESULTS_FILE, SUMS_FILE,
                       Refused, add_to_record, csv_text, number_text, printable, read_record,
                       write_new)
from kit.handout import participants, read_worksheet
from kit.keys import (COPY_VALUE_BYTES, default_key_path, draw_copy_values, key_fingerprint,
                      read_key)
from kit.build import default_build_dir
from kit.lms import FORMATS, MOODLE_IDS, LmsRoster, Result, export_text
from kit.options import add_build_dir, add_key, command_parser
from kit.pe import DIR_IMPORT, DIR_RESOURCE, PeImage
from kit.report import PatchRow, PatchSize, PatchSummary, PlottingMissing, patches_page
from kit.roster import id_key, read_roster_sheet
from kit.runner import OFF, PATCH_BASE_SECONDS, PATCH_SECONDS_PER_TRY, STEPS, Report, Runner
from kit.pe import arch_of
from kit.processes import stop_children
from kit.progress import Progress
from kit.sandbox import RunResult, Sandbox
from kit.verify import build_driver
from kit.sheets import roster_rows

GRADEBOOK = "patches.csv"
HEADER = ["student", "name", "file", "origin", "kind", "bytes changed", "where",
          "opens with (wrong / right)", "still works", "score", "flags", "notes", "status"]

# The kinds. Known from the bytes alone:
NO_CHANGE = "no change"
OTHERS_COPY = "another student's copy"
NOT_OF_CLASS = "no copy of this class"
# Known only from a run of the file (the sandbox runner, behaviour() below):
NOT_RUN_YET = "not run yet"
BYPASS, REKEY, PARTIAL, BROKEN = "bypass", "rekey", "partial", "broken"
RUN_KINDS = (BYPASS, REKEY, PARTIAL, BROKEN)
KINDS = RUN_KINDS + (NO_CHANGE, OTHERS_COPY, NOT_OF_CLASS)
PATCH_KINDS = RUN_KINDS + (NOT_RUN_YET,)  # the kinds a patch's size is compared within
NOT_RUN = "not run"

# A line's status in the gradebook, as grade writes it.
GRADED, SUPERSEDED, NOT_HANDED_IN, NOT_READ = "graded", "superseded", "not handed in", "not read"

FULL = 5
DEFAULT_RUBRIC: dict[str, decimal.Decimal] = {
    BYPASS: decimal.Decimal(FULL), REKEY: decimal.Decimal(FULL),
    PARTIAL: decimal.Decimal(FULL) / 2,
    BROKEN: decimal.Decimal(0), NO_CHANGE: decimal.Decimal(0), OTHERS_COPY: decimal.Decimal(0),
    NOT_OF_CLASS: decimal.Decimal(0)}

# The limits of what is handed in: far above a class's (a copy is about 1 MiB), low enough that
# a hostile archive cannot fill the disk or the memory.
MAX_ENTRIES = 5000
MAX_ENTRY_MIB = 16
MAX_TOTAL_MIB = 1024
MAX_DEPTH = 8  # folders inside a hand-in's folder
# The origin (origin_of): the nearest copy, told apart from the next nearest by the bytes where
# the two differ; a file that differs from it in more than MAX_CHANGED_SHARE of its bytes is no
# patch of it (two copies of a class with a layout each differ in about a fifth of theirs).
NEARER = 4
MIN_SPLIT = 8
# The copies compared byte for byte with a file: those its sample (every SAMPLE_STEP-th byte)
# finds near, within SAMPLE_MARGIN of the sample's bytes.
SAMPLE_STEP = 61
SAMPLE_MARGIN = 0.02
MAX_CHANGED_SHARE = 0.05
# Changed bytes closer than this are one range, when they lie in one place.
JOIN_GAP = 16
MAX_RANGES = 40  # ranges the gradebook names per file; the count says how many there are
CONTEXT = 1  # instructions shown before and after a change
MAX_PRINTED = 50
GRADERS = os.cpu_count() or 1  # files graded (and run, each in its sandbox) at once

# The lock state (padlock::Lock, main/logic/LockState.h) ends in its four reference tokens
# (std::string), four pointers and the digits at run time, which the answer key gives: the tokens
# lie before the pointers. A std::string of libstdc++ is 24 bytes in 32-bit code, 32 in 64-bit.
STRING_BYTES = {"i686": 24, "x86_64": 32}
POINTER_BYTES = {"i686": 4, "x86_64": 8}
DIALS = 4

# The names of what the platforms hand over (see the command's help): Moodle's participant folder
# (or file) <full name>_<participant number>_assignsubmission_<plugin>, where Moodle has put a
# blank for every "_" of the name; Canvas's <name>[_late]_<user id>_<file id>_<file's name>,
# whose name Canvas makes of the sortable name's word characters, lower case, and whose file id
# is the id of the uploaded file (its content zipper: [name, "LATE", user id] joined with "_",
# then every character but a word character removed and the rest lower-cased, then "_<id of
# the file>_<the file's display name>").
MOODLE_ENTRY = re.compile(
    r"^([^_/]*)_([0-9]{1,10})_assignsubmission_([a-z]+)(?:_?/(.+)|_([^/]+))$")
CANVAS_ENTRY = re.compile(r"^(?:([^/]*?)_)?(?:(late)_)?([0-9]{1,20})_([0-9]{1,20})_([^/]+)$")


# What is handed in ------------------------------------------------------------------------------

class HandIn(NamedTuple):
    """A file handed in, as read from the archive or folder."""
    source: str  # "moodle", "canvas", "folder"
    entry: str  # its path in the archive or folder, as given there
    who: str  # where it came from: the participant number, the Canvas user id, the folder name
    shown: str  # the platform's name for the student ("" where it gives none)
    late: bool
    order: tuple[str, int, int]  # sorts a student's files, the latest last
    data: bytes


class Unread(NamedTuple):
    """An entry that was not read, and why; fault: False for what is no file submission (a
    Moodle text submission), which leaves nothing ungraded."""
    entry: str
    why: str
    fault: bool = True


def safe_entry(name: str) -> str | None:
    """Why an archive entry's path may not be read (None: it may): one that leaves the archive
    (absolute, .., a drive), holds a NUL or a backslash (a Windows path), or is nested too
    deep."""
    if "\0" in name or "\\" in name:
        return "its path holds a NUL or a backslash"
    if name.startswith("/") or re.match(r"^[A-Za-z]:", name):
        return "its path is absolute"
    parts = name.split("/")
    if ".." in parts:
        return "its path leaves the archive (..)"
    if len(parts) > MAX_DEPTH + 1:
        return "its path is more than %d folders deep" % MAX_DEPTH
    return None


def read_zip(path: str) -> tuple[list[tuple[str, tuple[int, ...], bytes]], list[Unread]]:
    """[(entry, its time, its bytes)] of the files of an archive, and the entries not read. The
    bytes are read into memory, at most the limits, whatever the archive claims of its sizes."""
    found: list[tuple[str, tuple[int, ...], bytes]] = []
    unread: list[Unread] = []
    total = 0
    try:
        archive = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as error:
        raise Refused("cannot read the archive %s: %s" % (path, error))
    with archive:
        infos = archive.infolist()
        if len(infos) > MAX_ENTRIES:
            raise Refused("the archive %s has %d entries: at most %d are read" % (
                path, len(infos), MAX_ENTRIES))
        for info in infos:
            name = info.filename
            if name.endswith("/"):
                continue
            mode = info.external_attr >> 16
            why = safe_entry(name)
            if why is None and info.create_system == 3 and stat.S_ISLNK(mode):
                why = "it is a link"
            if why is None and info.flag_bits & 0x1:
                why = "it is encrypted"
            if why is None and info.file_size > MAX_ENTRY_MIB << 20:
                why = "it is larger than %d MiB" % MAX_ENTRY_MIB
            if why is not None:
                unread.append(Unread(name, why))
                continue
            try:
                with archive.open(info) as f:
                    data = f.read((MAX_ENTRY_MIB << 20) + 1)
            except (zipfile.BadZipFile, NotImplementedError, RuntimeError, OSError, EOFError,
                    ValueError) as error:
                unread.append(Unread(name, "it cannot be read: %s" % error))
                continue
            if len(data) > MAX_ENTRY_MIB << 20:
                unread.append(Unread(name, "it unpacks to more than %d MiB" % MAX_ENTRY_MIB))
                continue
            total += len(data)
            if total > MAX_TOTAL_MIB << 20:
                raise Refused("the archive %s unpacks to more than %d MiB: no class hands in so "
                              "much" % (path, MAX_TOTAL_MIB))
            found.append((name, tuple(info.date_time), data))
    return found, unread


def read_folder(path: str) -> tuple[list[tuple[str, tuple[int, ...], bytes]], list[Unread]]:
    """What read_zip gives, for a folder: its files (links not followed, not read)."""
    found: list[tuple[str, tuple[int, ...], bytes]] = []
    unread: list[Unread] = []
    total = 0
    for base, dirs, files in os.walk(path, followlinks=False):
        depth = os.path.relpath(base, path).count(os.sep)
        for name in sorted(dirs):
            if os.path.islink(os.path.join(base, name)):
                unread.append(Unread(os.path.relpath(os.path.join(base, name), path),
                                     "it is a link"))
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(base, d))
                         and depth < MAX_DEPTH)
        for name in sorted(files):
            full = os.path.join(base, name)
            entry = os.path.relpath(full, path).replace(os.sep, "/")
            info = os.lstat(full)
            if not stat.S_ISREG(info.st_mode):
                unread.append(Unread(entry, "it is a link" if stat.S_ISLNK(info.st_mode)
                                     else "it is not a plain file"))
                continue
            if info.st_size > MAX_ENTRY_MIB << 20:
                unread.append(Unread(entry, "it is larger than %d MiB" % MAX_ENTRY_MIB))
                continue
            if len(found) == MAX_ENTRIES:
                raise Refused("%s holds more than %d files: at most %d are read" % (
                    path, MAX_ENTRIES, MAX_ENTRIES))
            with open(full, "rb") as f:
                data = f.read((MAX_ENTRY_MIB << 20) + 1)
            total += len(data)
            if total > MAX_TOTAL_MIB << 20:
                raise Refused("%s holds more than %d MiB" % (path, MAX_TOTAL_MIB))
            found.append((entry, datetime.datetime.fromtimestamp(info.st_mtime).timetuple()[:6],
                          data))
    return found, unread


def source_of(entries: Sequence[str]) -> str:
    """Which platform wrote the entries: moodle when any is in a participant's folder (or named
    as one), canvas when every one right in the archive is named as Canvas names them, else a
    plain folder."""
    if any(MOODLE_ENTRY.match(e) for e in entries):
        return "moodle"
    top = [e for e in entries if "/" not in e]
    if top and all(CANVAS_ENTRY.match(e) for e in top) and len(top) == len(entries):
        return "canvas"
    return "folder"


def hand_ins(path: str) -> tuple[list[HandIn], list[Unread]]:
    """The files handed in at path (an archive or a folder), each with where it came from."""
    if os.path.isdir(path):
        found, unread = read_folder(path)
    elif os.path.isfile(path):
        found, unread = read_zip(path)
    else:
        raise Refused("cannot read the submissions %s: no such file or folder" % path)
    source = source_of([entry for entry, _, _ in found])
    result: list[HandIn] = []
    for position, (entry, when, data) in enumerate(found):
        stamp = "%04d%02d%02d%02d%02d%02d" % tuple(when[:6])
        if source == "moodle":
            moodle = MOODLE_ENTRY.match(entry)
            if not moodle:
                unread.append(Unread(entry, "not in a participant's folder"))
                continue
            if moodle.group(3) != "file":
                unread.append(Unread(entry, "not a file submission (%s)" % moodle.group(3),
                                     False))
                continue
            result.append(HandIn(source, entry, str(int(moodle.group(2))), moodle.group(1), False,
                                 (stamp, 0, position), data))
        elif source == "canvas":
            canvas = CANVAS_ENTRY.match(entry)
            assert canvas is not None  # source_of saw every entry so named
            result.append(HandIn(source, entry, str(int(canvas.group(3))), canvas.group(1) or "",
                                 bool(canvas.group(2)), (stamp, int(canvas.group(4)), position),
                                 data))
        else:
            folder = entry.split("/")[0] if "/" in entry else ""
            result.append(HandIn(source, entry, folder, "", False, (stamp, 0, position), data))
    return result, unread


# The class -----------------------------------------------------------------------------------

class ClassCopy(NamedTuple):
    """A copy of the class: its row of the answer sheet, its places ({item: Place} of the answer
    key), its bytes and where its own value lies (None without the teacher's key)."""
    row: Copy
    key: dict[str, KeyPlace]
    data: bytes
    value_at: int | None


class ClassFolder(NamedTuple):
    folder: str
    copies: list[ClassCopy]
    values: bool  # whether the copies' own values were found (the teacher's key)
    notes: list[str]


def read_class(folder: str, key_path: str | None) -> ClassFolder:
    """The class folder: its copies with their answers, answer keys and bytes; with the teacher's
    key that made the folder, where each copy's own value lies. The one reader of the folder."""
    school = Folder(folder)
    rows = school.copies
    copies: list[tuple[Copy, bytes]] = []
    for r in rows:
        path = os.path.join(folder, r.file)
        try:
            with open(path, "rb") as f:
                data = f.read((MAX_ENTRY_MIB << 20) + 1)
        except OSError as error:
            raise Refused("cannot read the class's copy %s: %s" % (path, error.strerror))
        if hashlib.sha256(data).hexdigest() != r.sha256:
            raise Refused("the class's copy %s is not the one the answer sheet gives (its SHA-256 "
                          "differs): every file is compared with the copies as handed out" % path)
        copies.append((r, data))
    notes: list[str] = []
    values: list[int | None] = [None] * len(copies)
    record = school.record
    key_file = key_path or default_key_path()
    if record is None or "label" not in record.made:
        notes.append("the copies' own values were not looked for: %s has no record of its label "
                     "(%s)" % (folder, RECORD_FILE))
    elif not os.path.exists(key_file):
        notes.append("the copies' own values were not looked for: no teacher's key at %s "
                     "(--key)" % key_file)
    else:
        try:
            key: bytes | None = read_key(key_file)
        except Refused as error:
            key = None
            notes.append("the copies' own values were not looked for: %s" % error)
        if key is None:
            pass
        elif key_fingerprint(key) != record.made.get("key"):
            notes.append("the copies' own values were not looked for: the key %s did not make "
                         "%s" % (key_file, folder))
        else:
            drawn = draw_copy_values(key, str(record.made["label"]),
                                     [c.who for c in school.drawn()])
            for i, ((_, data), value) in enumerate(zip(copies, drawn)):
                at = data.find(value)
                if at >= 0 and data.find(value, at + 1) < 0:
                    values[i] = at
    return ClassFolder(folder, [ClassCopy(r, school.places(r), data, at)
                                for (r, data), at in zip(copies, values)],
                       any(v is not None for v in values), notes)


# Where a file comes from ---------------------------------------------------------------------

def xor(one: bytes, other: bytes, size: int) -> bytes:
    """The bytes of one and other, each pair XORed, over their first size bytes: zero where they
    are the same."""
    return (int.from_bytes(one[:size], "little") ^ int.from_bytes(other[:size], "little")
            ).to_bytes(size, "little")


# Bytes mapped to 1 where a byte is not zero (NONZERO) or is zero (ZERO), else to 0.
NONZERO = bytes([0] + [1] * 255)
ZERO = bytes([1] + [0] * 255)


def differing(one: bytes, other: bytes) -> int:
    """How many bytes two files differ in: over the length they share, plus the difference of
    their lengths."""
    size = min(len(one), len(other))
    return size - xor(one, other, size).count(0) + abs(len(one) - len(other))


class Split(NamedTuple):
    """Of the bytes where two copies differ (apart), how many a file has of the one and of the
    other."""
    apart: int
    one: int
    other: int


def split(data: bytes, one: bytes, other: bytes) -> Split:
    size = min(len(data), len(one), len(other))
    where = xor(one, other, size).translate(NONZERO)
    places = int.from_bytes(where, "little")
    return Split(where.count(1),
                 (int.from_bytes(xor(data, one, size).translate(ZERO), "little") & places
                  ).bit_count(),
                 (int.from_bytes(xor(data, other, size).translate(ZERO), "little") & places
                  ).bit_count())


class Origin(NamedTuple):
    """Where a file comes from: the copy (None: no copy of the class), how many bytes it differs
    from it, and the evidence, a text per fact."""
    copy: ClassCopy | None
    changed: int
    evidence: list[str]


def copy_name(copy: ClassCopy) -> str:
    file = str(copy.row.file)
    return file[:-len(".exe")] if file.endswith(".exe") else file


def split_text(found: Split, one: ClassCopy, other: ClassCopy) -> str:
    return "of the %d bytes where %s and %s differ, the file has %s's at %d and %s's at %d" % (
        found.apart, copy_name(one), copy_name(other), copy_name(one), found.one,
        copy_name(other), found.other)


class Compared:
    """The class's copies made ready to compare many files with: as whole numbers (their bytes
    little-endian), and sampled (every SAMPLE_STEP-th byte)."""

    def __init__(self, school: ClassFolder) -> None:
        self.copies = school.copies
        self.numbers = [int.from_bytes(c.data, "little") for c in school.copies]
        self.samples = [c.data[::SAMPLE_STEP] for c in school.copies]

    def distances(self, data: bytes) -> list[tuple[int, int]]:
        """[(bytes differing, index of the copy)], nearest first, of the copies that may be
        nearest: the two nearest by their samples and every one whose sample is as near as
        theirs give or take SAMPLE_MARGIN of the sample (the others, far by their sample, are left
        out: the copies of a class with a layout each differ in a fifth of their bytes)."""
        sample = data[::SAMPLE_STEP]
        rough = sorted((differing(sample, s), i) for i, s in enumerate(self.samples))
        margin = max(MIN_SPLIT, int(SAMPLE_MARGIN * len(sample)))
        chosen = {i for _, i in rough[:2]} | {i for d, i in rough if d <= rough[0][0] + margin}
        number = int.from_bytes(data, "little")
        found = []
        for i in chosen:
            copy = self.copies[i].data
            if len(copy) == len(data):
                found.append((len(data) - (number ^ self.numbers[i]).to_bytes(
                    len(data), "little").count(0), i))
            else:
                found.append((differing(data, copy), i))
        return sorted(found)


def origin_of(data: bytes, school: ClassFolder, compared: Compared | None = None) -> Origin:
    """The copy of the class a file was made from, with the evidence: the copy it differs least
    from, when that copy holds no more than MAX_CHANGED_SHARE of changed bytes and, of the bytes
    where it and the next nearest copy differ, the file has its own NEARER times as often as the
    other's (and at least MIN_SPLIT); where the copies' own values are known, a file that
    carries its nearest copy's value, or that is told apart from the next copy without it."""
    if data[:4] == b"PK\x03\x04":
        return Origin(None, len(data), ["an archive (zip), not a program: nothing in it is read; "
                                        "the student hands in the program itself"])
    if data[:2] != b"MZ":
        return Origin(None, len(data), ["not a program: no PE image (%d bytes)" % len(data)])
    if not school.copies:
        return Origin(None, len(data), ["the class has no copy"])
    distances = (compared or Compared(school)).distances(data)
    nearest, copy = distances[0][0], school.copies[distances[0][1]]
    second = school.copies[distances[1][1]] if len(distances) > 1 else None
    if nearest == 0:
        return Origin(copy, 0, ["the same bytes as %s" % copy.row.file] + value_evidence(
            data, copy))
    reasons = []
    if nearest - abs(len(data) - len(copy.data)) > MAX_CHANGED_SHARE * len(copy.data):
        reasons.append("the nearest copy, %s, differs in %d of its %d bytes" % (
            copy_name(copy), nearest, len(copy.data)))
    found = split(data, copy.data, second.data) if second is not None else None
    if found is not None and second is not None and not reasons and not (
            found.one >= MIN_SPLIT and found.one >= NEARER * found.other):
        reasons.append("no copy is nearest: %d bytes differ from %s, %d from %s; %s" % (
            nearest, copy_name(copy), distances[1][0], copy_name(second),
            split_text(found, copy, second)))
    carried = value_evidence(data, copy)
    if not reasons and found is None and copy.value_at is not None and not carried:
        reasons.append("the class's one copy, %s, differs in %d bytes, and its own value is "
                       "not in the file" % (copy_name(copy), nearest))
    if reasons:
        return Origin(None, nearest, reasons + (
            ["it carries none of the class's own copy values"]
            if school.values and not any(value_evidence(data, c) for c in school.copies)
            else []))
    evidence = ["%d byte%s from %s%s" % (
        nearest, " differs" if nearest == 1 else "s differ", copy_name(copy),
        "" if second is None else ", %d from %s, the next nearest copy" % (
            distances[1][0], copy_name(second)))]
    if found is not None and second is not None:
        evidence.append(split_text(found, copy, second))
    if copy.value_at is not None:
        evidence += carried or ["the copy value of %s at offset %#x is changed" % (
            copy_name(copy), copy.value_at)]
    return Origin(copy, nearest, evidence)


def value_evidence(data: bytes, copy: ClassCopy) -> list[str]:
    """["the copy value found at offset X equals the copy's"] where the file carries the copy's
    own value at its place, else []."""
    at = copy.value_at
    if at is None or data[at:at + COPY_VALUE_BYTES] != copy.data[at:at + COPY_VALUE_BYTES]:
        return []
    return ["the copy value found at offset %#x equals %s's" % (at, copy_name(copy))]


def against(data: bytes, copy: ClassCopy, own: ClassCopy) -> str:
    """The evidence that data is copy's, not the student's own: of the bytes where the two copies
    differ, how many the file has of each; and whether the student's own value is in it."""
    text = split_text(split(data, copy.data, own.data), copy, own)
    if own.value_at is not None and data.find(
            own.data[own.value_at:own.value_at + COPY_VALUE_BYTES]) < 0:
        text += "; %s's own value is nowhere in it" % copy_name(own)
    return text


# What was changed ----------------------------------------------------------------------------

class Place(NamedTuple):
    """A named place of a copy: file offsets [start, end), its name, and the function it lies in
    (its va range) where it is code."""
    start: int
    end: int
    name: str
    function: tuple[int, int] | None


class Change(NamedTuple):
    """A changed range of bytes against the origin copy: offsets [start, end), the bytes that
    differ in it, where it lies, and in code the instructions before and after."""
    start: int
    end: int
    changed: int
    where: str
    va: int | None
    before: list[str]
    after: list[str]


def offset_va(image: PeImage, offset: int) -> int | None:
    for section in image.sections:
        if section.offset <= offset < section.offset + section.file_size:
            return int(image.base) + section.rva + offset - section.offset
    return None


def named_places(copy: ClassCopy, image: PeImage, objdump: str, path: str) -> list[Place]:
    """The places a change is named by, from the copy's answer key and code, the most precise
    first."""
    places: list[Place] = []
    key = copy.key

    def at(item: str) -> tuple[int, int, int] | None:
        row = key.get(item)
        if row is None or row.offset is None:
            return None
        return row.va, row.offset, len(row.data)

    def span(item: str) -> tuple[int, int] | None:
        row = key.get(item)
        return None if row is None or row.end is None else (row.va, row.end)

    def function(item: str, name: str) -> tuple[int, int] | None:
        found = span(item)
        if found is None:
            return None
        start, end = found
        places.append(Place(image.va_offset(start), image.va_offset(start) + end - start, name,
                            (start, end)))
        return start, end

    def after_call(call: tuple[int, int, int] | None, span: tuple[int, int] | None,
                   name: str) -> None:
        """The test and conditional jump after a call: up to the end of the first conditional
        jump that follows it."""
        if call is None or span is None:
            return
        va, offset, size = call
        for address, code, text in disassemble(objdump, path, va + size, span[1]):
            if re.match(r"^j(?!mp)\w*\s", text):
                places.append(Place(offset + size, image.va_offset(address) + len(code), name,
                                    span))
                return

    image_span = span(IMAGE)
    check = at(CHECK_CALL)
    compare = at(TOKEN_COMPARISON)
    matches_span = span(CHECK_FUNCTION)  # a row of its own in the answer key
    compared = span(TOKEN_COMPARISON)
    if matches_span is None and check is not None and compared is not None:
        # an answer key written before the check function had its row: the call's target
        call = key[CHECK_CALL].data
        if call[:1] == b"\xe8" and len(call) == 5:
            target = check[0] + 5 + int.from_bytes(call[1:], "little", signed=True)
            matches_span = (target, compared[1])
    if check is not None:
        places.append(Place(check[1], check[1] + check[2], "the check call in TForm1::image",
                            image_span))
        after_call(check, image_span, "the jump after the check call in TForm1::image")
    if compare is not None:
        places.append(Place(compare[1], compare[1] + compare[2],
                            "the token comparison (the call of memcmp) in CombinationMatches",
                            matches_span))
        after_call(compare, matches_span, "the result of memcmp in CombinationMatches")
    if matches_span is not None:
        start = image.va_offset(matches_span[0])
        places.append(Place(start, start + 16, "the result of CombinationMatches (its first "
                            "instructions)", matches_span))
    read = at("digits read")
    if read is not None:
        places.append(Place(read[1], read[1] + read[2], "the read of the stored digits in "
                            "TForm1::image3d", None))
    for item, name in (("stored digits", "the stored digits"), ("dial slots", "the dial slots")):
        found = at(item)
        if found is not None:
            places.append(Place(found[1], found[1] + 16, name, None))
    if copy.value_at is not None:
        places.append(Place(copy.value_at, copy.value_at + COPY_VALUE_BYTES,
                            "the copy's own value", None))
    runtime = at("digits at run time")
    if runtime is not None:
        strings, pointers = STRING_BYTES[image.arch], POINTER_BYTES[image.arch]
        tokens_end = runtime[1] - DIALS * pointers
        tokens = tokens_end - DIALS * strings
        places.append(Place(tokens, tokens_end, "a reference token in the lock state", None))
        places.append(Place(tokens - DIALS * strings, tokens, "a dial's token in the lock state",
                            None))
        places.append(Place(runtime[1], runtime[1] + 16, "the digits at run time in the lock "
                            "state", None))
    if matches_span is not None:
        start = image.va_offset(matches_span[0])
        places.append(Place(start, start + matches_span[1] - matches_span[0],
                            "CombinationMatches", matches_span))
    function("TForm1::image", "TForm1::image")
    function("TForm1::image3d", "TForm1::image3d")
    for item in key:
        if item.startswith("MakeToken("):
            function(item, item)
    return places


def structure_place(image: PeImage, offset: int) -> str:
    """Where an offset lies in the PE image, by its structure alone."""
    pe = int.from_bytes(image.data[0x3C:0x40], "little")
    if image.checksum_at <= offset < image.checksum_at + 4:
        return "the PE checksum"
    first = min((s.offset for s in image.sections if s.file_size), default=len(image.data))
    optional = int.from_bytes(image.data[pe + 20:pe + 22], "little")
    table = pe + 24 + optional
    if table <= offset < table + 40 * len(image.sections):
        return "the section table"
    if offset < first:
        return "the PE headers"
    for directory, name in ((DIR_IMPORT, "the import table"), (DIR_RESOURCE, "the resources")):
        rva, size = image.directory(directory)
        try:
            start = image.offset(rva) if size else -1
        except ValueError:
            start = -1
        if start <= offset < start + size:
            return name
    for section in image.sections:
        if section.offset <= offset < section.offset + section.file_size:
            return {".idata": "the import table", ".rsrc": "the resources",
                    ".reloc": "the relocations"}.get(section.name, "section %s" % section.name)
    return "data after the last section"


def changed_runs(data: bytes, origin: bytes) -> list[tuple[int, int, int]]:
    """[(start, end, bytes changed)] of the runs of changed bytes over the length both share."""
    size = min(len(data), len(origin))
    if size == 0:
        return []
    mixed = (int.from_bytes(data[:size], "little") ^ int.from_bytes(origin[:size], "little")
             ).to_bytes(size, "little")
    return [(m.start(), m.end(), m.end() - m.start()) for m in re.finditer(rb"[^\x00]+", mixed)]


def place_of(places: Sequence[Place], image: PeImage, start: int, end: int) -> Place:
    """The first named place the range [start, end) lies in, or touches; else its place in the
    image's structure."""
    for place in places:
        if place.start < end and start < place.end:
            return place
    name = structure_place(image, start)
    section = next((s for s in image.sections if s.offset <= start < s.offset + s.file_size),
                   None)
    if section is not None and section.name == ".text":
        name = "elsewhere in the code (.text)"
    return Place(start, end, name, None)


def instructions(objdump: str, path: str, start: int, stop: int) -> list[tuple[int, bytes, str]]:
    try:
        return [(a, c, t) for a, c, t in disassemble(objdump, path, start, stop)]
    except Refused:
        return []


def shown_code(code: Sequence[tuple[int, bytes, str]], start: int, end: int) -> list[str]:
    """The instructions over the va range [start, end), and CONTEXT before and after."""
    inside = [i for i, (a, c, _) in enumerate(code) if a < end and start < a + len(c)]
    if not inside:
        return []
    low, high = max(inside[0] - CONTEXT, 0), min(inside[-1] + CONTEXT + 1, len(code))
    return ["%#x: %s  %s" % (a, c.hex(" "), t) for a, c, t in code[low:high]]


def private_file(path: str, data: bytes) -> str:
    """Writes data to a new file at path, readable by its owner only; returns the path."""
    if os.path.lexists(path):
        os.remove(path)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
        f.write(data)
    return path


def changes(data: bytes, origin: ClassCopy, work: str, objdump: str) -> tuple[list[Change],
                                                                               list[str]]:
    """The changed ranges of a file against its origin copy, named and disassembled, and what
    changed beyond code and data (texts). The file itself goes to no program: its code is
    disassembled from the origin copy with the file's bytes put over the function's (or the
    range's) own, so objdump reads the headers and sections of the class's copy alone."""
    base = os.path.join(work, "origin-%s.exe" % copy_name(origin))
    if not os.path.exists(base):
        private_file(base, origin.data)
    image = PeImage(origin.data)
    notes: list[str] = []
    try:
        places = named_places(origin, image, objdump, base)
    except (Refused, ValueError) as error:
        places = []
        notes.append("the places could not be named from the answer key: %s" % error)
    runs = changed_runs(data, origin.data)
    joined: list[tuple[int, int, int, Place]] = []
    for start, end, count in runs:
        place = place_of(places, image, start, end)
        if joined and start - joined[-1][1] < JOIN_GAP and joined[-1][3].name == place.name:
            first, _, total, _ = joined[-1]
            joined[-1] = (first, end, total + count, place)
        else:
            joined.append((start, end, count, place))
    result: list[Change] = []
    cache: dict[tuple[str, int, int], list[tuple[int, bytes, str]]] = {}
    for start, end, count, place in joined[:MAX_RANGES]:
        va = offset_va(image, start)
        before: list[str] = []
        after: list[str] = []
        section = image.section_of(va) if va is not None else None
        if va is not None and section == ".text":
            low, high = place.function or (va - 32, va + (end - start) + 32)
            # Within the bytes the file holds of .text: a change at either end of the section
            # (a handed-in file may make one anywhere) is shown with what lies inside it.
            text = next(s for s in image.sections if s.name == ".text")
            held = image.base + text.rva, image.base + text.rva + min(text.virtual_size,
                                                                        text.file_size)
            low, high = max(low, held[0]), min(high, held[1])
            for which, target in (("before", before), ("after", after)):
                code = cache.get((which, low, high))
                if code is None:
                    path = base
                    if which == "after":
                        at, stop = image.va_offset(low), image.va_offset(high - 1) + 1
                        piece = data[at:stop]
                        piece += origin.data[at + len(piece):stop]  # a file cut short
                        path = private_file(os.path.join(work, "hand-in-code.exe"),
                                            origin.data[:at] + piece + origin.data[stop:])
                    code = cache[(which, low, high)] = instructions(objdump, path, low, high)
                target.extend(shown_code(code, va, va + end - start))
        result.append(Change(start, end, count, place.name, va, before, after))
    for start, end, count, place in joined[MAX_RANGES:]:
        result.append(Change(start, end, count, place.name, offset_va(image, start), [], []))
    if len(data) > len(origin.data):
        result.append(Change(len(origin.data), len(data), len(data) - len(origin.data),
                             "data appended at the end of the file", None, [], []))
    elif len(data) < len(origin.data):
        result.append(Change(len(data), len(origin.data), len(origin.data) - len(data),
                             "the file cut short: bytes missing at its end", None, [], []))
    return result, notes + structure(data, origin.data)


MAX_IMPORTS = 4096  # functions read from a handed-in file's import table, at most


def import_names(image: PeImage) -> set[str] | None:
    """dll!function of every import of an image, read with limits (a handed-in file's table may
    be made to loop); None where it cannot be read within them."""
    rva, size = image.directory(DIR_IMPORT)
    names: set[str] = set()
    if not size:
        return names
    width, flag = (8, 1 << 63) if image.pe32_plus else (4, 1 << 31)
    read = 0  # descriptors and slots read: a table is refused past MAX_IMPORTS of them
    try:
        at = image.offset(rva)
        while read < MAX_IMPORTS:
            lookup, _, _, name_rva, first = struct.unpack_from("<IIIII", image.data, at)
            read += 1
            if name_rva == 0:
                return names
            dll = image.cstring(name_rva).lower()
            thunk = image.offset(lookup or first)
            while read < MAX_IMPORTS:
                (entry,) = struct.unpack_from("<Q" if image.pe32_plus else "<I", image.data,
                                              thunk)
                read += 1
                if entry == 0:
                    break
                names.add("%s!%s" % (dll, "#%d" % (entry & 0xFFFF) if entry & flag
                                     else image.cstring((entry & 0x7FFFFFFF) + 2)))
                thunk += width
            at += 20
    except (ValueError, struct.error, UnicodeDecodeError):
        return None
    return None


def structure(data: bytes, origin: bytes) -> list[str]:
    """What a file changed beyond code and data: its size, data appended, the headers, the
    checksum, the sections, the imports."""
    notes: list[str] = []
    if len(data) != len(origin):
        notes.append("the size: %d bytes, the copy's %d" % (len(data), len(origin)))
    try:
        mine, theirs = PeImage(data), PeImage(origin)
    except (ValueError, struct.error):
        return notes + ["the PE image cannot be read"]
    end = max((s.offset + s.file_size for s in mine.sections), default=len(data))
    copy_end = max((s.offset + s.file_size for s in theirs.sections), default=len(origin))
    if len(data) > end and (len(data) - end) != (len(origin) - copy_end):
        notes.append("data after the last section: %d bytes" % (len(data) - end))
    if mine.sections != theirs.sections:
        notes.append("the sections: %s, the copy's %s" % (
            " ".join(s.name for s in mine.sections), " ".join(s.name for s in theirs.sections))
            if [s.name for s in mine.sections] != [s.name for s in theirs.sections] else
            "the sections' sizes or places")
    if mine.directories != theirs.directories:
        notes.append("the data directories (where the imports, resources... lie)")
    imports, own = import_names(mine), import_names(theirs)
    if imports is None:
        notes.append("the import table cannot be read")
    elif imports != own:
        added, gone = sorted(imports - (own or set())), sorted((own or set()) - imports)
        notes.append("the imports: %s" % "; ".join(
            ([("added " + ", ".join(added[:5]))] if added else []) +
            ([("gone " + ", ".join(gone[:5]))] if gone else [])))
    checksum = data[mine.checksum_at:mine.checksum_at + 4]
    if checksum != origin[theirs.checksum_at:theirs.checksum_at + 4]:
        notes.append("the PE checksum")
    headers = min((s.offset for s in theirs.sections if s.file_size), default=0)
    at = theirs.checksum_at
    if (data[:at] + data[at + 4:headers]) != (origin[:at] + origin[at + 4:headers]):
        notes.append("the PE headers")
    for section in theirs.sections:
        if section.name == ".rsrc":
            low, high = section.offset, section.offset + section.file_size
            changed = differing(data[low:high], origin[low:high])
            if changed:
                notes.append("the resources: %d byte%s" % (changed, "" if changed == 1 else "s"))
    return notes


# What the file does ------------------------------------------------------------------------

class Behaviour(NamedTuple):
    """What a handed-in program did when run in the sandbox: its kind (one of RUN_KINDS or
    NO_CHANGE), what it opened with ("wrong / right"), whether the rest still works, and notes.
    run is False when it was not run."""
    run: bool
    kind: str | None
    opens_with: str
    still_works: str
    notes: list[str]


NOT_RUN_BEHAVIOUR = Behaviour(False, None, NOT_RUN, NOT_RUN, [])
NEAREST_MATES = 3  # the classmates' answers tried, the nearest in clicks
DRAWN = 3  # combinations drawn for a file (from its own bytes: the same at every grading)
YES = "yes"


def clicks(wrong: str, right: str) -> int:
    """How many clicks the driver makes on the dials to set right from wrong."""
    return sum(abs(int(w) - int(r)) for w, r in zip(wrong, right))


def stored_combination(data: bytes, copy: ClassCopy) -> str | None:
    """The combination a file's stored digits and dial slots make (digit of slot of each
    dial), where the file changed them and they still make one; else None."""
    digits, slots = copy.key.get(STORED_DIGITS), copy.key.get(DIAL_SLOTS)
    if digits is None or slots is None or digits.offset is None or slots.offset is None:
        return None
    try:
        values = struct.unpack_from("<4i", data, digits.offset)
        order = struct.unpack_from("<4i", data, slots.offset)
        before = (struct.unpack_from("<4i", copy.data, digits.offset),
                  struct.unpack_from("<4i", copy.data, slots.offset))
    except struct.error:
        return None
    if (values, order) == before or not all(0 <= v <= 9 for v in values) or not all(
            0 <= k < DIALS for k in order):
        return None
    return "".join(str(values[k]) for k in order)


def combinations_for(data: bytes, copy: ClassCopy, school: ClassFolder) -> list[str]:
    """The combinations a file is tried with, the copy's own answer last: every dial off; the
    classmates' answers nearest it in clicks; the one the file's stored digits make, where it
    changed them; a few drawn from the file's own bytes (the same at each grading, and no patch
    can know them: they follow from the patch)."""
    right = str(copy.row.answer)
    tried = [OFF]
    mates = sorted({str(c.row.answer) for c in school.copies} - {right},
                   key=lambda a: (clicks(a, right), a))
    tried += mates[:NEAREST_MATES]
    stored = stored_combination(data, copy)
    if stored and stored not in tried and stored != right:
        tried.append(stored)
    draw = random.Random(hashlib.sha256(data).digest())
    wanted = len(tried) + DRAWN
    while len(tried) < wanted:
        drawn = "%04d" % draw.randrange(10000)
        if drawn != right and drawn not in tried:
            tried.append(drawn)
    return tried + [right]


def judged(report: Report, done: RunResult, right: str) -> Behaviour:
    """The kind of a patched copy from what the driver reported and how its run ended:
    broken where the window never appeared, a try or a step failed, the copy crashed or hung,
    or the report is not whole; else by what it opened with of the wrong combinations of four
    digits (every dial off is told beside them: the copy's own check refuses it before it
    compares a digit, so a patch of the comparison leaves it closed): bypass (every one tried,
    its own opening or not), rekey (one, its own no longer: named), partial (some), no change
    (none, its own yes: as the copy), broken (none, its own neither)."""
    notes = ["run in the sandbox with the class's driver: %s" % done.describe()]
    if not report.hidden:
        notes.append("the driver's memory was not closed to the program (it did not say so): "
                     "the run's nonce was within its reach")
    wrong = [t for t in report.tries if t.combination not in (right, OFF)]
    opened = [t.combination for t in wrong if t.result == "open"]
    own = next((t for t in report.tries if t.combination == right), None)
    off = next((t for t in report.tries if t.combination == OFF), None)
    opens_with = "%d of %d%s / %s%s" % (
        len(opened), len(wrong), " (%s)" % ", ".join(opened) if opened and len(opened) < len(
            wrong) else "", "not tried" if own is None else YES if own.result == "open" else
        "no" if own.result == "closed" else "failed",
        "" if off is None else ", every dial off: %s" % off.result)
    if report.tries:
        notes.append("tried: " + ", ".join("%s %s" % (t.combination, t.result)
                                            for t in report.tries))
    problems: list[str] = []
    if report.faults:
        problems.append("the driver's report was not whole: " + "; ".join(report.faults))
    problems += ["%s: %s" % (t.combination, t.detail) for t in report.tries if
                 t.result == "failed"]
    problems += ["%s: %s" % (s.name, s.detail) for s in report.steps if not s.ok]
    if done.timed_out:
        problems.append("it did not end within the time limit (%.0f s)" % done.seconds)
    elif not report.ended and not report.faults:
        problems.append("the driver gave no whole report (%s)" % done.describe())
    elif report.ended and not problems and report.exit_code != 0:
        problems.append("it ended with exit code %s" % report.exit_code)
    names = [s.name for s in report.steps if s.ok]
    if not problems and names != list(STEPS):
        problems.append("steps missing: " + ", ".join(n for n in STEPS if n not in names))
    window = next((s for s in report.steps if s.name == "window"), None)
    if window is None or not window.ok:
        still = "no: the window never appeared" + (": " + window.detail if window else "")
    else:
        still = YES if not problems else "no: " + "; ".join(problems)
    notes += ["%s %s: %s" % (s.name, "ok" if s.ok else "failed", s.detail)
              for s in report.steps]
    if problems or own is None:
        return Behaviour(True, BROKEN, opens_with, still, notes + problems)
    if opened and len(opened) == len(wrong):
        kind = BYPASS
        if own.result != "open":
            notes.append("it opens with every wrong combination tried, and no longer with its "
                         "own %s" % right)
    elif len(opened) == 1 and own.result != "open":
        kind = REKEY
        notes.append("rekeyed: it opens with %s (its own %s no longer)" % (opened[0], right))
    elif opened or (off is not None and off.result == "open"):
        kind = PARTIAL
        notes.append("opens with some wrong combinations: " + ", ".join(
            opened + ([] if off is None or off.result != "open" else ["every dial off"])))
    elif own.result == "open":
        kind = NO_CHANGE
        notes.append("it opens with its own combination alone, as the copy does: the patch "
                     "changed nothing of what it does")
    else:
        kind = BROKEN
        notes.append("it opens with none of the combinations tried, its own among them")
    return Behaviour(True, kind, opens_with, still, notes)


def behaviour(path: str, answer: str, combinations: Sequence[str] | None = None,
              runner: Runner | None = None) -> Behaviour:
    """What the program at path (a handed-in file, in the run's private folder) does, run in the
    sandbox with the class's driver (runner): the combinations (wrong ones, all dials off among
    them, then its origin copy's own answer, last); then the window, a dial, the about panel,
    the close button. Without a runner, or where runs cannot be sandboxed here, nothing is run
    and the answer says why."""
    if runner is None:
        return NOT_RUN_BEHAVIOUR._replace(notes=["what it does is not known: not run (no "
                                                 "sandbox runner)"])
    tried = list(combinations or [OFF, answer])
    if tried[-1] != answer:
        tried.append(answer)
    try:
        report, done = runner.run_patch(path, tried)
    except Refused as error:
        return NOT_RUN_BEHAVIOUR._replace(notes=["what it does is not known: not run (%s)" %
                                                 error])
    return judged(report, done, answer)


# Grading -------------------------------------------------------------------------------------

@dataclasses.dataclass
class Line:
    """A line of the gradebook."""
    student: str = ""
    name: str = ""
    file: str = ""
    origin: str = ""
    kind: str = ""
    changed: int | None = None
    where: str = ""
    opens_with: str = ""
    still_works: str = ""
    score: decimal.Decimal | None = None
    flags: list[str] = dataclasses.field(default_factory=list)
    notes: list[str] = dataclasses.field(default_factory=list)
    status: str = GRADED
    order: tuple[str, int, int] = ("", 0, 0)
    program: bool = True
    copy: ClassCopy | None = None

    def cells(self) -> list[str]:
        return [self.student, self.name, self.file, self.origin, self.kind,
                "" if self.changed is None else str(self.changed), self.where, self.opens_with,
                self.still_works, "" if self.score is None else number_text(self.score),
                "; ".join(self.flags), "; ".join(self.notes), self.status]


class Students(NamedTuple):
    """Who the hand-ins' sources are: {(source, who): the class's copy of that student}, with
    notes on how the roster was read."""
    by_source: dict[tuple[str, str], ClassCopy]
    notes: list[str]


def students_of(school: ClassFolder, roster: str | None, source: str) -> Students:
    """The class's students by where their files come from: Moodle's participant numbers (the
    grading worksheet), Canvas's user ids (the Canvas gradebook export), a plain folder's names
    (the students' ids)."""
    by_id = {id_key(c.row.student): c for c in school.copies if c.row.student}
    found: dict[tuple[str, str], ClassCopy] = {}
    notes: list[str] = []
    if source == "folder":
        if roster is not None:
            notes.append("--roster is not read to find the students: a folder per student is "
                         "named by the student's id")
        return Students({("folder", key): copy for key, copy in by_id.items()}, notes)
    if roster is None:
        notes.append("no --roster: the %s hand-ins are graded with no student (give %s)" % (
            source.capitalize(), "the assignment's grading worksheet" if source == "moodle"
            else "the course's Canvas gradebook export"))
        return Students(found, notes)
    if source == "moodle":
        header, rows = read_worksheet(roster)
        columns = [c for c in ("ID number", "Email address", "Username") if c in header]
        for number, name, line, row in participants(roster, header, rows):
            mates = {by_id[k].row.file: by_id[k] for k in
                     (id_key(row.get(c) or "") for c in columns) if k in by_id}
            if len(mates) == 1:
                found[("moodle", number)] = next(iter(mates.values()))
            elif len(mates) > 1:
                notes.append("the worksheet's line %d (participant %s) matches several students: "
                             "not used" % (line, number))
        return Students(found, notes)
    read = read_roster_sheet(roster, known=set(by_id))
    if read.shape.source != "Canvas gradebook" or read.sheet.column("ID") is None:
        raise Refused("a Canvas archive's files are known by Canvas's user ids: give the course's "
                      "Canvas gradebook export (Grades > Export) as --roster, not %s" % (
                          read.shape.source))
    for entry in roster_rows(read.sheet, read.shape):
        user = (entry.cells.get("ID") or "").strip()
        copy = by_id.get(id_key(entry.student))
        if user and copy is not None:
            found[("canvas", str(int(user)) if user.isdigit() else user)] = copy
    return Students(found, notes)


def where_text(found: Sequence[Change]) -> str:
    shown = ["%s (%d byte%s at %s)" % (c.where, c.changed, "" if c.changed == 1 else "s",
                                       "%#010x" % c.va if c.va is not None else
                                       "offset %#x" % c.start) for c in found[:MAX_RANGES]]
    if len(found) > MAX_RANGES:
        shown.append("and %d more ranges" % (len(found) - MAX_RANGES))
    return "; ".join(shown)


def code_notes(found: Sequence[Change]) -> list[str]:
    return ["at %s: before [%s], after [%s]" % (
        "%#x" % c.va if c.va is not None else "offset %#x" % c.start,
        " | ".join(c.before), " | ".join(c.after)) for c in found[:MAX_RANGES] if c.before]


def grade_file(hand_in: HandIn, school: ClassFolder, students: Students, work: str,
               objdump: str, number: int, compared: Compared | None = None,
               runner: Runner | None = None) -> Line:
    """The gradebook line of one file handed in."""
    own = students.by_source.get((hand_in.source, id_key(hand_in.who) if hand_in.source ==
                                  "folder" else hand_in.who))
    line = Line(file=hand_in.entry, order=hand_in.order)
    if own is not None:
        line.student, line.name, line.copy = own.row.student, own.row.name, own
    elif hand_in.who:
        line.notes.append("%s %s%s: no student of the class" % (
            {"moodle": "participant", "canvas": "Canvas user", "folder": "folder"}[
                hand_in.source], hand_in.who, " (%s)" % hand_in.shown if hand_in.shown else ""))
    else:
        line.notes.append("no student: a file right in the submissions' folder")
    if hand_in.late:
        line.notes.append("handed in late (Canvas)")
    line.program = hand_in.data[:2] == b"MZ"
    origin = origin_of(hand_in.data, school, compared)
    line.opens_with = line.still_works = NOT_RUN
    if origin.copy is None:
        line.origin, line.kind = "none", NOT_OF_CLASS
        line.notes += origin.evidence
        return line
    copy = origin.copy
    line.origin = copy.row.file
    line.changed = origin.changed
    if own is not None and copy is not own:
        line.kind = OTHERS_COPY
        line.flags.append("%s%s: the file is %s (student %s%s), not the student's own %s: %s; %s"
                          % (own.row.student, " (%s)" % own.row.name if own.row.name else "",
                             copy.row.file, copy.row.student or "-",
                             ", " + copy.row.name if copy.row.name else "", own.row.file,
                             "; ".join(origin.evidence), against(hand_in.data, copy, own)))
    elif origin.changed == 0:
        line.kind = NO_CHANGE
    else:
        line.kind = NOT_RUN_YET
    if own is None and copy.row.student:
        line.notes.append("the file is %s, the copy of student %s" % (copy.row.file,
                                                                     copy.row.student))
    if line.kind != OTHERS_COPY:
        line.notes.append("origin %s: %s" % (copy.row.file, "; ".join(origin.evidence)))
    if origin.changed:
        found, beyond = changes(hand_in.data, copy, work, objdump)
        line.where = where_text(found)
        line.notes += ["%d changed range%s" % (len(found), "" if len(found) == 1 else "s")]
        line.notes += code_notes(found)
        if beyond:
            line.notes.append("beyond code and data: " + "; ".join(beyond))
    if line.kind == NOT_RUN_YET:
        path = os.path.join(work, "hand-in-%04d.exe" % number)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(hand_in.data)
        done = behaviour(path, str(copy.row.answer),
                         combinations_for(hand_in.data, copy, school), runner)
        if done.run and done.kind:
            line.kind, line.opens_with, line.still_works = (done.kind, done.opens_with,
                                                           done.still_works)
        line.notes += done.notes
    return line


def supersede(lines: list[Line]) -> None:
    """Of a student's several files, the latest program counts (a file that is no program only
    where the student handed in none); the others are superseded."""
    by_student: dict[str, list[Line]] = {}
    for line in lines:
        if line.student:
            by_student.setdefault(id_key(line.student), []).append(line)
    for rows in by_student.values():
        if len(rows) < 2:
            continue
        programs = [r for r in rows if r.program] or rows
        latest = max(programs, key=lambda r: r.order)
        for r in rows:
            if r is not latest:
                r.status = SUPERSEDED
                r.notes.insert(0, "superseded by %s, %s" % (
                    latest.file, "a program handed in later" if r.program
                    else "a program (this file is none)"))
        latest.notes.append("also handed in: %s; this one counts" % ", ".join(
            r.file for r in rows if r is not latest))
    by_copy: dict[str, set[str]] = {}
    for line in lines:
        if line.status == GRADED and line.origin not in ("", "none"):
            by_copy.setdefault(line.origin, set()).add(line.student)
    for line in lines:
        others = sorted(by_copy.get(line.origin, set()) - {line.student})
        if line.status == GRADED and line.origin != "none" and others:
            line.notes.append("%s is also handed in by %s" % (line.origin, ", ".join(
                s or "a file with no student" for s in others)))


def score(lines: Sequence[Line], rubric: dict[str, decimal.Decimal],
          smallest_share: decimal.Decimal) -> dict[str, int]:
    """Scores every counted line whose kind is known, by the rubric, and notes each patch's size
    beside the smallest of its kind in the class (of every patch, while the kinds wait for a
    run); returns the smallest patch of each kind ({kind: bytes changed})."""
    counted = [line for line in lines if line.status == GRADED]
    patched = [line for line in counted if line.changed and line.kind in PATCH_KINDS]
    smallest: dict[str, int] = {}
    for line in patched:
        assert line.changed is not None
        smallest[line.kind] = min(smallest.get(line.kind, line.changed), line.changed)
    for line in counted:
        if line.kind in rubric:
            points = rubric[line.kind]
            if (line.kind in RUN_KINDS and smallest_share and line.changed is not None and
                    line.changed > smallest.get(line.kind, line.changed)):
                points = max(points - smallest_share, decimal.Decimal(0))
            line.score = points
    for line in patched:
        least = min(smallest.values()) if line.kind == NOT_RUN_YET else smallest[line.kind]
        changed = line.changed or 0
        line.notes.append("%d byte%s changed; the smallest %s in the class: %d" % (
            changed, "" if changed == 1 else "s", "patch (kinds not known until run)"
            if line.kind == NOT_RUN_YET else "%s patch" % line.kind, least))
    return smallest


def not_handed_in(school: ClassFolder, lines: Sequence[Line]) -> list[Line]:
    handed = {id_key(line.student) for line in lines if line.student}
    return [Line(student=c.row.student, name=c.row.name, origin=c.row.file,
                 status=NOT_HANDED_IN, notes=["not handed in"])
            for c in school.copies if c.row.student and id_key(c.row.student) not in handed]


def grade_all(submissions: str, school: ClassFolder, roster: str | None,
              rubric: dict[str, decimal.Decimal], smallest_share: decimal.Decimal,
              work: str, objdump: str, runner: Runner | None = None
              ) -> tuple[list[Line], list[Unread], list[str]]:
    """(the gradebook's lines, the entries not read, notes for the teacher)."""
    found, unread = hand_ins(submissions)
    source = found[0].source if found else "folder"
    students = students_of(school, roster, source)
    notes = list(school.notes) + students.notes
    notes.append("read as %s: %d file%s" % (
        {"moodle": "a Moodle assignment's submissions", "canvas": "a Canvas assignment's "
         "submissions", "folder": "a folder of a folder per student"}[source], len(found),
        "" if len(found) == 1 else "s"))
    compared = Compared(school)

    def graded(number: int, hand_in: HandIn) -> Line:
        folder = os.path.join(work, "file-%04d" % number)
        os.mkdir(folder, PRIVATE_FOLDER)
        return grade_file(hand_in, school, students, folder, objdump, number, compared, runner)

    # The files one at a time each, several at once: objdump's runs are most of the time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=GRADERS) as pool:
        lines = list(pool.map(graded, range(1, len(found) + 1), found))
    supersede(lines)
    score(lines, rubric, smallest_share)
    return lines + not_handed_in(school, lines), unread, notes


# The class page and the platforms' import files ----------------------------------------------

PAGE_SUFFIX = ".html"  # the class page: the gradebook's name ending so (patches.html)
DEFAULT_PATCH_ASSIGNMENT = "Padlock patch"  # the import files' grade column: an item of its own


def outputs(gradebook: str, export: str | None = None) -> list[str]:
    """The files a grading into gradebook writes: the gradebook, its class page, the import
    file of export (a platform, or None): patches.csv, patches.html, patches-moodle.csv."""
    stem = os.path.splitext(gradebook)[0]
    return [gradebook, stem + PAGE_SUFFIX] + ([stem + "-%s.csv" % export] if export else [])


Row = Mapping[str, "str | None"]  # a line of the gradebook by HEADER, as read_table gives it


def cell(row: Row, column: str) -> str:
    return row.get(column) or ""


def page_rows(lines: Sequence[Line]) -> list[dict[str, str]]:
    """The gradebook's lines as rows by HEADER, as the gradebook writes them."""
    return [dict(zip(HEADER, line.cells())) for line in lines]


def patch_summary(rows: Sequence[Row], title: str, sources: Sequence[tuple[str, str]],
                  out_of: str, notes: Sequence[str] = ()) -> PatchSummary:
    """What the class page shows of a gradebook's rows (page_rows, or the gradebook read back):
    the kinds of the lines graded, and per kind of patch (PATCH_KINDS) the sizes of its patches
    with the students whose patch is the smallest."""
    graded = [row for row in rows if cell(row, "status") == GRADED]
    counts: dict[str, int] = {}
    for row in graded:
        kind = cell(row, "kind") or "no kind"
        counts[kind] = counts.get(kind, 0) + 1
    order = {kind: i for i, kind in enumerate(KINDS + (NOT_RUN_YET,))}
    kinds = sorted(counts.items(), key=lambda k: (-k[1], order.get(k[0], len(order)), k[0]))
    points = [(cell(row, "kind"), int(cell(row, "bytes changed"))) for row in graded
              if cell(row, "kind") in PATCH_KINDS and cell(row, "bytes changed").isdigit()
              and int(cell(row, "bytes changed")) > 0]
    sizes = []
    for kind in PATCH_KINDS:
        mine = sorted(changed for k, changed in points if k == kind)
        if not mine:
            continue
        least = mine[0]
        middle = len(mine) // 2
        median = (decimal.Decimal(mine[middle]) if len(mine) % 2 else
                  (decimal.Decimal(mine[middle - 1]) + mine[middle]) / 2)
        by = [cell(row, "student") or cell(row, "file") for row in graded
              if cell(row, "kind") == kind and cell(row, "bytes changed") == str(least)]
        sizes.append(PatchSize(kind, len(mine), least, median, mine[-1], by))
    shown_rows = [PatchRow(*(cell(row, column) for column in HEADER)) for row in rows]
    return PatchSummary(title, sources, kinds, sizes, points, shown_rows, out_of,
                        sum(1 for row in graded if cell(row, "flags")),
                        sum(1 for row in rows if cell(row, "status") == NOT_HANDED_IN), notes)


def hand_ins_source(lines: Sequence[Line]) -> str:
    """Which platform wrote the files of a grading's lines (source_of their entries)."""
    return source_of([line.file for line in lines if line.status in (GRADED, SUPERSEDED)])


def export_roster(path: str | None, school: ClassFolder, source: str) -> LmsRoster | None:
    """What the platform says of the students, for its import file: for a Moodle archive, the
    grading worksheet (--roster), whose identity column that holds the class's ids (ID number,
    Email address or Username) names the import's id column; else the platform's own export of
    the students (kit.sheets), read as grade --export reads it. None without a roster."""
    if path is None:
        return None
    if source != "moodle":  # as grade reads the platform's export of --roster
        read = read_roster_sheet(path)
        return LmsRoster(read.shape.source, read.shape.id_header, {
            id_key(entry.student): entry.cells for entry in roster_rows(read.sheet, read.shape)})
    header, rows = read_worksheet(path)
    ids = {id_key(c.row.student) for c in school.copies if c.row.student}
    for column in MOODLE_IDS:
        if column in header and any(id_key(row.get(column) or "") in ids for _, row in rows):
            return LmsRoster("Moodle grading worksheet", column, {})
    raise Refused("the grading worksheet %s has no column (%s) that holds the class's student "
                  "ids: Moodle would find no student of the import; download the worksheet "
                  "with the ID number, email address or username shown" % (
                      path, ", ".join(MOODLE_IDS)))


def told(row: Row) -> tuple[tuple[str, ...], tuple[str, ...]]:
    """(what the student is told, what the teacher alone reads) of a graded line, for a
    platform's feedback (kit.lms.Result): the kind, the bytes changed and where, what it opens
    with and whether it still works; a file that is another student's copy only as not the
    student's own (whose it is, and the evidence, are the teacher's: the flags and notes)."""
    kind = cell(row, "kind")
    teacher = tuple(filter(None, [cell(row, "flags"), cell(row, "notes")]))
    if kind == OTHERS_COPY:
        return ("not a patch of your own copy: not graded",), teacher
    student = ["kind: %s" % kind] if kind else []
    for column in ("bytes changed", "where", "opens with (wrong / right)", "still works"):
        if cell(row, column) not in ("", "0", "not run"):
            student.append("%s: %s" % (column, cell(row, column)))
    return tuple(student), teacher


def export_results(rows: Sequence[Row], out_of: decimal.Decimal) -> list[Result]:
    """A platform's results of a gradebook's rows: each student's line graded with its score,
    and each student who handed nothing in. Refused while a student's counted line has no score
    (its kind waits for a run: no grade is made up) and where out_of is not a whole number (the
    platforms' points possible)."""
    if out_of != out_of.to_integral_value():
        raise Refused("an import file needs --out-of a whole number of points, not %s" %
                      number_text(out_of))
    results: list[Result] = []
    waiting = []
    for row in rows:
        student, status = cell(row, "student"), cell(row, "status")
        if not student or status not in (GRADED, NOT_HANDED_IN):
            continue
        if status == NOT_HANDED_IN:
            results.append(Result(student, cell(row, "name"), 0, int(out_of), False,
                                  ("not handed in",)))
        elif not cell(row, "score"):
            waiting.append("%s (%s)" % (printable(student), cell(row, "kind") or "no kind"))
        else:
            results.append(Result(student, cell(row, "name"), decimal.Decimal(cell(
                row, "score")), int(out_of), True, *told(row)))
    if waiting:
        raise Refused("no import file: %d student%s ha%s no score yet: %s; their kind waits for "
                      "a run, and no grade is made up" % (
                          len(waiting), "" if len(waiting) == 1 else "s",
                          "s" if len(waiting) == 1 else "ve", ", ".join(waiting[:10]) + (
                              " ..." if len(waiting) > 10 else "")))
    if not results:
        raise Refused("no import file: no line of the gradebook is a student's (a class made "
                      "without a roster has none a platform could import)")
    return results


def write_page(path: str, rows: Sequence[Row], school: ClassFolder, submissions: str,
               gradebook: str, out_of: decimal.Decimal, notes: Sequence[str]) -> str | None:
    """Writes the class page beside the gradebook (path); returns it, or None when matplotlib is
    missing, having said so."""
    record = read_record(school.folder)
    label = record.made.get("label") if record else None
    title = str(label) if label else os.path.basename(os.path.abspath(school.folder))
    try:
        page = patches_page(patch_summary(
            rows, title, [("Handed in:", submissions), ("Class:", school.folder),
                          ("Gradebook:", gradebook)], number_text(out_of), notes))
    except PlottingMissing as error:
        print("patches: the class page was skipped, the gradebook is complete: %s" % error,
              file=sys.stderr)
        return None
    write_new(path, page)
    return path


# The command ---------------------------------------------------------------------------------

CLASS_FILES = {ANSWERS_FILE, KEY_FILE, SUMS_FILE, RECORD_FILE, RESULTS_FILE}


def rubric_argument(text: str) -> dict[str, decimal.Decimal]:
    """{kind: points} of --rubric KIND=POINTS,..."""
    result: dict[str, decimal.Decimal] = {}
    for part in text.split(","):
        kind, _, points = part.partition("=")
        kind = " ".join(kind.split()).lower()
        if kind not in KINDS:
            raise argparse.ArgumentTypeError("--rubric takes KIND=POINTS, KIND one of %s, not "
                                             "%r" % (", ".join(KINDS), part))
        try:
            value = decimal.Decimal(points.strip())
        except decimal.InvalidOperation:
            raise argparse.ArgumentTypeError("--rubric %s: %r is no number" % (kind, points))
        if not value.is_finite() or value < 0:
            raise argparse.ArgumentTypeError("--rubric %s: points from 0 up" % kind)
        result[kind] = value
    return result


def parser() -> argparse.ArgumentParser:
    text = __doc__ % {"entries": MAX_ENTRIES, "entry_mib": MAX_ENTRY_MIB,
                      "total_mib": MAX_TOTAL_MIB, "full": FULL,
                      "columns": textwrap.fill(", ".join(HEADER), 96, initial_indent="  ",
                                               subsequent_indent="  "),
                      "nearer": NEARER, "split": MIN_SPLIT,
                      "share": round(MAX_CHANGED_SHARE * 100),
                      "seconds": PATCH_BASE_SECONDS, "per_try": PATCH_SECONDS_PER_TRY}
    result = command_parser(
        "patches", text, usage="%(prog)s SUBMISSIONS DIR [--roster FILE] [--out FILE] "
        "[--rubric KIND=POINTS,...]\n       [--out-of N] [--smallest-share POINTS] [--key FILE] "
        "[--bom]\n       [--driver EXE] [--build-dir DIR] [--no-run]\n"
        "       [--export moodle|canvas|blackboard [--assignment NAME] [--column-id ID] "
        "[--missing-as-zero]]", codes={
            DONE: "done: every file was read and graded",
            FAILED: "done, but some files could not be read (named)",
            REFUSED: "nothing could be graded, or a file could not be written (the message "
                     "says why)"})
    result.add_argument("submissions", metavar="SUBMISSIONS", help="the archive or folder of "
                        "the files handed in")
    result.add_argument("folder", metavar="DIR", help="the class's copies (scripts/variants)")
    result.add_argument("--roster", metavar="FILE", help="Moodle: the grading worksheet; "
                        "Canvas: the course's gradebook export")
    result.add_argument("--out", help="the gradebook (default DIR/%s)" % GRADEBOOK)
    result.add_argument("--rubric", type=rubric_argument, action="append", default=[],
                        metavar="KIND=POINTS,...", help="the points of a kind")
    result.add_argument("--out-of", type=decimal.Decimal, default=decimal.Decimal(FULL),
                        metavar="N", help="the most points (default %d)" % FULL)
    result.add_argument("--smallest-share", type=decimal.Decimal, default=decimal.Decimal(0),
                        metavar="POINTS", help="points kept for the smallest patches of a kind")
    add_key(result, "the one that made DIR", "without it the copies' own values are not "
            "looked for")
    result.add_argument("--bom", action="store_true", help="a byte order mark first in the "
                        "gradebook and the import file, for Excel")
    exports = result.add_argument_group(
        "grades back into the course", "also write the scores as a platform imports them, as "
        "an item of their own, beside the gradebook (<gradebook>-<platform>.csv), as grade "
        "--export does; --roster is then the platform's own export of the students (for a "
        "Moodle archive, its grading worksheet); see docs/TEACHERS.md")
    exports.add_argument("--export", choices=FORMATS, help="the platform")
    exports.add_argument("--assignment", metavar="NAME", help="the grade column's name "
                         "(default %s)" % DEFAULT_PATCH_ASSIGNMENT)
    exports.add_argument("--column-id", metavar="ID", help="the platform's id of an existing "
                         "column: Canvas's assignment id, Blackboard's column id (required)")
    exports.add_argument("--missing-as-zero", action="store_true", help="a student who handed "
                         "nothing in gets 0 in the import file, not the platform's no grade")
    result.add_argument("--driver", metavar="EXE",
                        help="a built lockdriver.exe of the copies' width")
    add_build_dir(result, "for the driver")
    result.add_argument("--no-run", action="store_true", help="grade from the bytes alone: "
                        "run nothing (the patches' kinds stay not run yet)")
    return result


def choose_gradebook(out: str | None, folder: str, export: str | None = None) -> str:
    """The gradebook's path: --out, refused where it or a file written beside it (outputs)
    would write over anything; else the first free DIR/patches.csv, patches-2.csv ..."""
    if out:
        path = os.path.abspath(out)
        for written in outputs(path, export):
            if os.path.lexists(written):
                raise Refused("nothing written: %s is there already; choose another --out" %
                              written)
            if (os.path.realpath(os.path.dirname(written)) == os.path.realpath(folder) and
                    (os.path.basename(written) in CLASS_FILES or
                     written.lower().endswith(".exe"))):
                raise Refused("nothing written: %s is one of the class's own files" % written)
        return path
    stem, suffix = os.path.splitext(os.path.join(os.path.abspath(folder), GRADEBOOK))
    for number in range(1, 10000):
        path = stem + suffix if number == 1 else "%s-%d%s" % (stem, number, suffix)
        if not any(os.path.lexists(p) for p in outputs(path, export)):
            return path
    raise Refused("nothing written: %s holds 9999 gradebooks; name one with --out" % folder)


def main(argv: list[str] | None = None) -> int:
    """The command scripts/patches."""
    commands = parser()
    args = commands.parse_args(argv)
    unused = [o for o, v in (("--assignment", args.assignment), ("--column-id", args.column_id),
                             ("--missing-as-zero", args.missing_as_zero)) if v]
    if unused and not args.export:
        commands.error("%s go%s with --export moodle|canvas|blackboard" % (
            ", ".join(unused), "" if len(unused) > 1 else "es"))
    return run("patches", lambda: graded(args))


def arch_for(school: ClassFolder) -> str:
    return PeImage(school.copies[0].data).arch if school.copies else "i686"


def objdump_for(school: ClassFolder) -> str:
    return arch_for(school) + "-w64-mingw32-objdump"


class LazyRunner(Runner):
    """The runner of the command: the driver is found (--driver) or built (in the release build
    folder of the copies' width, as verify builds it) at the first run, as the sandbox is."""

    def __init__(self, arch: str, driver: str | None, build_dir: str | None) -> None:
        super().__init__(arch, driver or "")
        self.build_dir = build_dir
        self.built: str | None = None  # why the driver is not there, once looked for

    def sandbox(self) -> Sandbox:
        with self.lock:
            if not self.driver and self.built is None:
                try:
                    self.driver = build_driver(self.arch, os.path.abspath(
                        self.build_dir or default_build_dir(self.arch)), Progress("patches"))
                except Refused as error:
                    self.built = "the driver could not be built: %s" % error
            if not self.driver:
                raise Refused(self.built or "no driver")
            if arch_of(self.driver) != self.arch:
                raise Refused("the driver %s is not an %s program" % (self.driver, self.arch))
        return super().sandbox()


def runner_for(school: ClassFolder, args: argparse.Namespace) -> Runner:
    """The runner of the files handed in (--no-run: none)."""
    if args.no_run:
        return NoRunner(arch_for(school), "")
    return LazyRunner(arch_for(school), os.path.abspath(args.driver) if args.driver else None,
                      args.build_dir)


class NoRunner(Runner):
    """A runner that runs nothing (--no-run)."""

    def sandbox(self) -> Sandbox:
        raise Refused("--no-run")


def graded(args: argparse.Namespace) -> int:
    """Grades the files handed in, writes the gradebook and says what it did; the exit code."""
    rubric = dict(DEFAULT_RUBRIC)
    rubric[BYPASS] = rubric[REKEY] = args.out_of
    rubric[PARTIAL] = args.out_of / 2
    for given in args.rubric:
        rubric.update(given)
    too_many = [k for k, v in rubric.items() if v > args.out_of]
    if too_many:
        raise Refused("--rubric gives %s more than --out-of %s" % (
            ", ".join(too_many), number_text(args.out_of)))
    school = read_class(args.folder, args.key)
    path = choose_gradebook(args.out, args.folder, args.export)
    work = tempfile.mkdtemp(prefix="padlock-patches-")
    try:
        os.chmod(work, PRIVATE_FOLDER)
        with runner_for(school, args) as runner:
            lines, unread, notes = grade_all(args.submissions, school, args.roster, rubric,
                                             args.smallest_share, work, objdump_for(school),
                                             runner)
    finally:
        stop_children()  # the runs still going when the grading stops (an interrupt)
        shutil.rmtree(work, ignore_errors=True)
    for entry in unread:
        lines.append(Line(file=entry.entry, status=NOT_READ, notes=["not read: " + entry.why]))
    rows = page_rows(lines)
    export = None
    if args.export:  # made before anything is written: a refused export writes nothing
        export = (outputs(path, args.export)[2], export_text(
            args.export, export_results(rows, args.out_of), export_roster(
                args.roster, school, hand_ins_source(lines)),
            args.assignment or DEFAULT_PATCH_ASSIGNMENT, args.column_id, args.bom,
            args.missing_as_zero))
    write_new(path, ("\ufeff" if args.bom else "") +
              csv_text(HEADER, (line.cells() for line in lines)))
    written = [path]
    if export:
        write_new(*export)
        written.append(export[0])
    page = write_page(outputs(path)[1], rows, school, args.submissions, path, args.out_of, notes)
    if page:
        written.append(page)
    for name in written:
        if os.path.realpath(os.path.dirname(name)) == os.path.realpath(args.folder):
            add_to_record(args.folder, os.path.basename(name), work=True)
    print(summary(lines, path, notes))
    if page:
        print("  class page: %s" % printable(page))
    if export:
        print("  %s import file: %s" % (args.export.capitalize(), printable(export[0])))
    for entry in unread[:MAX_PRINTED]:
        print("patches: %s: not read: %s" % (printable(entry.entry), printable(entry.why)),
              file=sys.stderr)
    return FAILED if any(entry.fault for entry in unread) else DONE


def summary(lines: Sequence[Line], path: str, notes: Iterable[str]) -> str:
    counted = [line for line in lines if line.status == GRADED]
    out = ["patches: %d file(s) graded into %s" % (len(counted), printable(path))]
    out += ["  %s" % printable(n) for n in notes]
    kinds: dict[str, int] = {}
    for line in counted:
        kinds[line.kind] = kinds.get(line.kind, 0) + 1
    for kind, count in sorted(kinds.items()):
        out.append("  %-24s %d" % (kind, count))
    if any(line.kind == NOT_RUN_YET for line in counted):
        out.append("  what some patched programs do is not known: not run (the gradebook's "
                   "notes say why); their kind and score wait for a run")
    flagged = [line for line in counted if line.flags]
    out.append("  flagged: %d" % len(flagged))
    for line in flagged[:MAX_PRINTED]:
        out.append("    %s: %s" % (printable(line.student), printable("; ".join(line.flags))))
    missing = [line for line in lines if line.status == NOT_HANDED_IN]
    if missing:
        out.append("  not handed in: %d" % len(missing))
    out.append("  files (the gradebook has what each changed, instruction by instruction):")
    for line in counted[:MAX_PRINTED]:
        out.append("    %s: %s, %s%s%s" % (
            printable(line.student or "(no student)"), printable(line.file), line.kind,
            "" if line.changed is None else ", %d byte%s" % (
                line.changed, "" if line.changed == 1 else "s"),
            "" if not line.where else ", " + printable(line.where[:120]) + (
                "\u2026" if len(line.where) > 120 else "")))
    if len(counted) > MAX_PRINTED:
        out.append("    ... and %d more, in the gradebook" % (len(counted) - MAX_PRINTED))
    return "\n".join(out)

