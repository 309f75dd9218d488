"""grade SUBMISSIONS DIR [--out FILE] [--column ITEM=HEADER ...] [--export KIND ...]
grade --whose FILE|SHA256|DIGITS|ADDRESS DIR
grade --override STUDENT ITEM=right|wrong --why TEXT DIR

Grades the students' submissions against the answers of a set of keyed copies (the folder DIR
that scripts/variants wrote: answers.csv and answer-key.csv), offline, and writes a gradebook and
a class page.

SUBMISSIONS is a table (CSV or tab-separated text, UTF-8, UTF-16 or Windows-1252, separated by
",", ";" or tabs: as spreadsheets, forms and learning platforms write them) with one row per
submission and a header naming its columns, in any case:
  student    the student's id (or Email Address, Email, Username, ID number, Student ID,
             SIS User ID, SIS Login ID, sis_id: of these, the column whose ids are the class's)
  file       the copy: its file name, with or without .exe, or its SHA-256 (optional where the
             class was made for a roster: the student's id finds the copy)
  a b c d    the digits the student sets on dials a, b, c, d; or one cell combination (4092)
  check      where TForm1::image calls the check (the key's `check call`)
  compare    the comparison of the tokens (`token comparison`)
  MakeToken  the function that makes a token (any form of it, where a copy has several)
  digits     where the stored digits are (`stored digits`)
  Timestamp  (or Completion time, Completed, Submitted): when a form took the row
Other columns are ignored; --column ITEM=HEADER reads an item from a column of another name
(--column check="Response 1"). Every item is optional; each cell is graded on its own; an
answer "-" (a Moodle quiz's unanswered question) is no answer.
%(rule)s
Only the stored digits count for `digits`: the copy the program makes of them at start-up is
what it makes of them, not where they are kept, and is a slip. An address is read as debuggers and disassemblers
print it: 0x004318c7, 4318c7h, .text:004318C7, sub_431F2C, loc_, dword_, FUN_00431f2c, LAB_,
DAT_, ram:004318c7, padlock+0x318c7 (module + offset: the preferred base plus the offset),
an objdump line 4318c7:, WinDbg's 00000001`40001000. A number of digits 0-9 alone is read as
hexadecimal too, unless only its decimal reading is an address of the class.

%(flag)s

A student who handed in several rows (a form taking every try) is graded on the latest, by the
time column where there is one, else the last row; the others stay in the gradebook, marked
superseded. Every student of the class with no row is in the gradebook as not handed in.

The gradebook (default DIR/gradebook.csv, readable by its owner only) has one row per submission
and per student not handed in: student, name (as the class's answers.csv gives it), copy, each
item right, wrong or not given, the score (items right, less what hints cost; - for a student
who handed nothing in, as the platforms write no grade) out of 5, the student's hints, flags,
notes (an override first, what each wrong answer is, each cell that could not be read), status.
Each flagged line gets an evidence sheet beside the gradebook (<gradebook>-evidence-<copy>.txt,
readable by its owner only, a section of the class page too): each answer as handed in, the
student's own right value, the other copy's, whether the flag rule counts it and why, and the
other lines with the same cells, character for character. Where DIR holds the ledger of hints
(scripts/hints release), a level released to a student alone costs what --hint-cost says on the
item it helps, only when that item is right, at most the item's point; a release to the whole
class costs nobody anything. Beside it, the class page (the same name ending in .html): scores,
items, where the class went wrong, the hints released, each student, the flags; it needs
matplotlib (python3-matplotlib), and without it is skipped, saying so. The submissions file may
hold at most %(rows)s lines and %(mib)d MiB; a cell over %(field)d characters is not read.

Nothing is written over: not the submissions, not a file of the class (its copies, answers.csv,
answer-key.csv, made-by.json, verify.csv...), not an earlier gradebook. Where DIR/gradebook.csv
is there already (another assignment, an earlier grading) the new one is DIR/gradebook-2.csv (-3,
...), said so; an --out, class page or import file that is there already is refused, nothing
written. What grade writes in DIR is recorded in DIR/made-by.json, as the term's work, which
scripts/variants never removes nor writes over.

--hint-cost LEVEL=COST,... sets what a hint of each level costs (default 1=0,2=0.25,3=0.5).
--export moodle|moodle-worksheet|canvas|blackboard also writes the grades, and the feedback the
platform takes (what each wrong answer is, the hints and their cost), as that platform imports
them; moodle-worksheet fills the assignment's grading worksheet given with --worksheet FILE (see
docs/TEACHERS.md, "Grades back into the course"). --whose says whose copy a file (by its
SHA-256), a checksum or a four-digit answer is, or what an address (in the spellings above) is
in each copy: "0x00401120: the check call of padlock-s07.exe; inside TForm1::image of
padlock-s12.exe".

--override STUDENT ITEM=right|wrong --why TEXT records a contested grade in DIR/%(overrides)s
(when, student, item, verdict, why, who: the account), a row appended, none ever written over,
recorded as the term's work; every later grading applies the latest of a student's item and
shows it, with who, when and why (the gradebook's notes, the class page, the platforms'
feedback). A student or an item the class does not have is refused.
"""
# Conventions:
# - A line of the submissions is numbered as an editor shows it: a row's number is that of its
#   first line (a quoted cell may hold line ends).
# - Student ids are compared as the roster compares them (kit.roster.id_key: case and Unicode
#   form do not count); copies' file names regardless of case, as on Windows; every cell is read
#   through kit.files.cell_value.
# - Every address is graded by kit.answerkey.ADDRESS_RULE; what a wrong answer is, and when wrong
#   answers flag a line, by kit.mistakes. An index from each address to the copies it counts for
#   finds the copies a wrong address fits, so grading is linear in the submissions.
import argparse
import collections
import datetime
import decimal
import os
import pwd
import re
import sys
import textwrap
from typing import (TYPE_CHECKING, Any, Dict, List, NamedTuple, NoReturn, Optional, Sequence, Set,
                    Tuple, Union)

from kit.addresses import preferred_base, read_address
from kit.answerkey import ADDRESS_RULE, ITEMS, KEY_FILE, SUBMITTED, TEMPLATE_FILE
from kit.classfolder import ClassFolder, Copy, file_key
from kit.errors import DONE, FAILED, REFUSED, run
from kit.lms import DEFAULT_ASSIGNMENT, FEEDBACK_TAKEN, FORMATS, LmsRoster, Result, export_text
from kit.files import (ANSWERS_FILE, QUOTE, RECORD_FILE, RESULTS_FILE, SUMS_FILE, Refused,
                       add_to_record, cell_value, csv_text, number_text, printable, read_record,
                       read_table, safe_cell, sha256, write_new)
from kit.hints.costs import DEFAULT_COSTS, Costs, costs_argument, hints_cell, item_costs
from kit.hints.ledger import LEDGER_FILE, read_ledger, release_counts
from kit.mistakes import (EVIDENCE_KINDS, FLAG_RULE, FLAGGED_ANSWER_RULE,
                          GIVEN_NONE, GIVEN_RIGHT, GIVEN_UNREAD, GIVEN_WRONG, Evidence, OwnCopy,
                          SameCells, Wrong, counts_for, evidence_row, flag_sources, wrong_address,
                          wrong_combination)
from kit.options import command_parser
from kit.roster import id_key, read_roster_sheet, student_id
from kit.sheets import Sheet, read_sheet, roster_rows

if TYPE_CHECKING:  # the page's module is imported where a page is made
    from kit.report import ClassSummary

GRADEBOOK = "gradebook.csv"
REPORT_SUFFIX = ".html"
COLUMNS = list(SUBMITTED)  # the address columns, by the template's names
RIGHT, WRONG, NOT_GIVEN = "right", "wrong", "not given"
# A row's status in the gradebook; only GRADED rows count (summary, class page, exports).
GRADED, SUPERSEDED, NOT_READ, NOT_HANDED_IN = "graded", "superseded", "not read", "not handed in"
GRADEBOOK_HEADER = ["student", "name", "copy"] + ITEMS + ["score", "out_of", "hints", "flags",
                                                         "notes", "status"]
# The score of a student who handed nothing in, in the gradebook: the platforms' "no grade"
# (kit.lms writes Moodle's "-" too), never 0; the class page shows no score.
NO_SCORE = "-"

# The limits of a submissions file: far above a class's (10,000 copies at most), low enough that
# grading stays within seconds and a few hundred MB.
MAX_FILE_MIB = 32
MAX_LINES = 200_000
MAX_FIELD = 1024  # characters of a cell
SHOWN_FIELD = 40  # characters of an over-long cell kept in the gradebook
MAX_LISTED = 5  # line numbers a note names of a copy handed in on several lines
MAX_PRINTED = 50  # flagged and unread lines printed; the gradebook has them all

# The columns a submissions header may have, by the names forms and platforms give them, compared
# case-folded; for the student's id the first of these that matches the class's ids best. sis_id
# is the SIS id in Canvas's Student Analysis of a quiz, whose id is Canvas's own user number.
HEADER_NAMES = {
    "student": ["student", "student_id", "id", "id number", "student id", "sis user id",
                "sis login id", "sis_id", "username", "email address", "email", "e-mail"],
    "file": ["file"],
    "a": ["a"], "b": ["b"], "c": ["c"], "d": ["d"],
    "combination": ["combination"],
    "check": ["check"], "compare": ["compare"], "MakeToken": ["maketoken"], "digits": ["digits"],
    "time": ["timestamp", "completion time", "completed", "submitted", "submitted at",
             "date submitted", "end time"],
}
FIELDS = list(HEADER_NAMES)
# An answer cell holding "-" alone is no answer: Moodle writes it for a question left unanswered.
NO_ANSWER = "-"
ANSWERED = frozenset(["a", "b", "c", "d", "combination", "check", "compare", "MakeToken",
                      "digits"])
# The times forms write, tried in this order; the first that reads every cell of the column is
# used for all of them (a column is never read half one way, half another).
TIME_FORMATS = ["%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S",
                "%Y/%m/%d %I:%M:%S %p", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %I:%M:%S %p",
                "%d/%m/%Y %H:%M:%S", "%m/%d/%y %H:%M:%S", "%d.%m.%Y %H:%M:%S", "%d.%m.%Y %H:%M",
                "%d %B %Y %I:%M %p", "%d %B %Y, %I:%M %p", "%d %B %Y %H:%M"]


class Answers:
    """The copies of DIR (kit.classfolder) with their answers and the addresses that count for
    each, indexed: places, {file: {column: the addresses that count}}; own, {file: its OwnCopy}
    (kit.mistakes), for what a wrong answer is."""

    def __init__(self, folder: str) -> None:
        self.folder = ClassFolder(folder)
        self.copies = self.folder.copies
        self.by_name: Dict[str, Copy] = {}
        self.by_student: Dict[str, List[Copy]] = {}
        self.by_answer: Dict[str, List[Copy]] = {}
        for c in self.copies:
            for name in (c.file, c.stem, c.sha256):
                if name:
                    self.by_name.setdefault(file_key(name), c)
            if id_key(c.student):
                self.by_student.setdefault(id_key(c.student), []).append(c)
            self.by_answer.setdefault(c.answer, []).append(c)
        self.places: Dict[str, Dict[str, Set[int]]] = {
            c.file: {column: set() for column in COLUMNS} for c in self.copies}
        # column: {address: the copies it counts for}
        self.index: Dict[str, Dict[int, List[Copy]]] = {column: {} for column in COLUMNS}
        key = self.folder.key()
        addresses: List[int] = []
        for c in self.copies:
            for place in key.get(c.file, {}).values():
                columns = [column for column in COLUMNS if counts_for(column, place.item)]
                if not columns:
                    continue
                addresses.append(place.va)
                for column in columns:
                    self.places[c.file][column].add(place.va)
                    found = self.index[column].setdefault(place.va, [])
                    if c not in found:
                        found.append(c)
        self.base = preferred_base(addresses)
        self.own = {c.file: OwnCopy(key.get(c.file, {}), self.base, c.answer)
                    for c in self.copies}

    def find(self, text: str) -> Optional[Copy]:
        """The copy a file name (with or without .exe, in any case) or a SHA-256 names."""
        return self.by_name.get(file_key(text.strip()))

    def of_student(self, student: str) -> Optional[Copy]:
        found = self.by_student.get(id_key(student), [])
        return found[0] if len(found) == 1 else None

    def with_answer(self, digits: str) -> List[Copy]:
        return self.by_answer.get(digits, [])

    def reading(self, column: str, readings: Sequence[int]) -> int:
        """The address a text means, of its readings (read_address): the first, unless only a
        later one is an address of the class in this column."""
        known = self.index[column]
        if readings[0] in known:
            return readings[0]
        return next((r for r in readings[1:] if r in known), readings[0])


DIGIT = frozenset("0123456789")
Row = Dict[str, Optional[str]]  # a submission's cells by field (None: no such cell)


def read_combination(text: str) -> Optional[str]:
    """The four digits of a combination cell ("4092", "4 0 9 2", "4-0-9-2"), or None."""
    digits = re.sub(r"[\s,;.\-/]", "", text)
    return digits if len(digits) == 4 and all(c in DIGIT for c in digits) else None


class _Nothing(List[Any]):
    """The one empty list that grades share until something is added to theirs (Grade.add);
    it equals [] and cannot be changed."""
    __slots__ = ()

    def _refused(self, *_: Any) -> NoReturn:
        raise TypeError("a grade's shared empty list: add to it with Grade.add")

    append = insert = extend = __setitem__ = __iadd__ = _refused  # type: ignore[assignment]


NONE = _Nothing()


class Grade:
    __slots__ = ("line", "student", "name", "copy", "items", "flags", "notes", "problems",
                 "pairs", "wrongs", "status", "time", "costs", "hints", "evidence", "overrides")

    # flags, notes, problems, pairs and wrongs stay the shared empty NONE until something is
    # added (add): a grading of 100,000 lines keeps 100,000 grades.
    def __init__(self, line: int, student: str) -> None:
        self.line, self.student = line, student
        self.name = ""  # the student's name, as the class's answer sheet gives it
        self.copy: Optional[Copy] = None
        self.items = [NOT_GIVEN] * len(ITEMS)
        self.flags: List[str] = NONE
        self.notes: List[str] = NONE
        self.problems: List[str] = NONE
        # (kind, what fits, the other copy it fits); kind: digits, addresses
        self.pairs: List[Tuple[str, str, Copy]] = NONE
        self.wrongs: Dict[str, str] = {}  # item: its kind (kit.mistakes), for each wrong item
        self.status = GRADED
        self.time: Optional[datetime.datetime] = None
        # item: what its hints cost (kit.hints.costs.item_costs)
        self.costs: Dict[str, decimal.Decimal] = {}
        self.hints = ""  # the student's hints, as the gradebook shows them
        # a flag's evidence sheet each (kit.mistakes.Evidence); the overrides applied (texts)
        self.evidence: List[Evidence] = NONE
        self.overrides: List[str] = NONE

    def add(self, what: str, value: Any, first: bool = False) -> None:
        """Adds value to the list what (flags, notes, problems, pairs, evidence, overrides),
        first or last."""
        values = getattr(self, what)
        if values is NONE:
            setattr(self, what, [value])
        elif first:
            values.insert(0, value)
        else:
            values.append(value)

    def item(self, name: str) -> str:
        return self.items[ITEMS.index(name)]

    def right(self) -> int:
        return self.items.count(RIGHT)

    def score(self) -> Union[int, decimal.Decimal]:
        """The items right less what their hints cost: an int, or a decimal.Decimal where a hint
        cost something."""
        return self.right() - sum(self.costs.values())


def find_copy(answers: Answers, grade: "Grade", student: str, given: str) -> Optional[Copy]:
    """The copy a line is graded against: the student's own, where the class has one for the id;
    else the one the file cell names. A file cell that names another copy is noted, never
    graded in place of the student's own."""
    own = answers.of_student(student) if student else None
    named = answers.find(given) if given else None
    if own is not None:
        if given and named is not own:
            grade.add("notes", "the file cell names %s, not the student's own copy: graded "
                               "against %s" % ("no copy of the class (%r)" % given if named is None
                                               else named.file, own.file))
        return own
    if named is not None:
        if student and named.student and answers.by_student:
            grade.add("notes", "student %r is not in the class: graded against %s, the copy "
                               "the file cell names" % (student, named.file))
        return named
    if given:
        grade.add("problems", "unknown copy %r" % given)
    elif student:
        grade.add("problems", "unknown copy: no file given and no copy of student %r" % student)
    else:
        grade.add("problems", "unknown copy: neither file nor student given")
    return None


class Answered(NamedTuple):
    """What grade_row made of one item of a line, kept for a flag's evidence: the cell as handed
    in, how it was graded (kit.mistakes.GIVEN_*), the value read (the four digits, or the
    address), its Wrong where it is wrong."""
    given: str
    graded: str
    value: Optional[Union[str, int]]
    wrong: Optional[Wrong]


def given_cell(row: Row, item: str) -> str:
    """The cell of an item as handed in, character for character ("" where none): the
    combination's cell, else the four dials' cells joined by blanks; an address's cell."""
    if item != "combination":
        return row.get(item) or ""
    cell = row.get("combination") or ""
    if cell.strip():
        return cell
    dials = [row.get(c) or "" for c in "abcd"]
    return " ".join(dials) if any(d.strip() for d in dials) else ""


def address_text(answers: Answers, address: int) -> str:
    """An address as the answer key writes it: 0x004318c7 (16 digits for 64-bit copies)."""
    return "0x%0*x" % (16 if answers.base > 0xFFFFFFFF else 8, address)


def values_text(answers: Answers, copy: Copy, item: str) -> str:
    """A copy's right value of an item: its four digits, or its addresses joined by " or "."""
    if item == "combination":
        return copy.answer
    return " or ".join(address_text(answers, va) for va, _, _ in answers.own[copy.file].right[item])


def is_value_of(answers: Answers, copy: Copy, item: str, value: Union[str, int, None]) -> bool:
    """Whether a value read is exactly a copy's right value of the item."""
    if value is None:
        return False
    if item == "combination":
        return value == copy.answer
    return value in answers.places[copy.file][item]


def grade_row(answers: Answers, row: Row, line: int, sheets: bool = False) -> Grade:
    """The grade of one submission, row a dict by field of its cells (None: no such cell); with
    sheets, each flag's evidence too (flag_evidence: grade makes them of the counted lines
    only)."""
    unread: List[str] = []
    for field, value in list(row.items()):
        if value is not None and len(value) > MAX_FIELD:
            row[field] = None if field != "student" else value[:SHOWN_FIELD] + "\u2026"
            unread.append(field)
    grade = Grade(line, student_id(row.get("student") or ""))
    for field in unread:
        grade.add("problems", "the %s cell is longer than %d characters: not read" % (
            field, MAX_FIELD))
    copy = grade.copy = find_copy(answers, grade, "" if "student" in unread else grade.student,
                                  (row.get("file") or "").strip())
    if copy is None:
        return grade
    if copy.name and (copy.student == grade.student or id_key(copy.student) ==
                      id_key(grade.student)):
        grade.name = copy.name

    evidence = collections.defaultdict(list)  # another copy: the items that are its answers
    answered: Dict[str, Answered] = {}  # with sheets only
    given = given_cell(row, "combination") if sheets else ""
    digits = combination_of(row, grade)
    if digits is not None:
        if digits == copy.answer:
            grade.items[0] = RIGHT
            if sheets:
                answered["combination"] = Answered(given, GIVEN_RIGHT, digits, None)
        else:
            grade.items[0] = WRONG
            others = [c for c in answers.with_answer(digits) if c is not copy]
            wrong = wrong_combination(answers.own[copy.file], digits, bool(others))
            if sheets:
                answered["combination"] = Answered(given, GIVEN_WRONG, digits, wrong)
            grade.wrongs["combination"] = wrong.kind
            grade.add("notes", "combination %s: wrong, %s" % (digits, wrong.text))
            if wrong.kind in EVIDENCE_KINDS:
                for other in others:
                    evidence[other].append("combination")
    elif sheets:
        answered["combination"] = Answered(given, GIVEN_UNREAD if given.strip() else GIVEN_NONE,
                                           None, None)
    for index, column in enumerate(COLUMNS, 1):
        given = row.get(column) or ""
        text = given.strip()
        if not text:
            if sheets:
                answered[column] = Answered(given, GIVEN_NONE, None, None)
            continue
        readings, problem = read_address(text, answers.base)
        if readings is None:  # not an address: the problem says why
            grade.add("problems", "%s: %s" % (column, problem))
            if sheets:
                answered[column] = Answered(given, GIVEN_UNREAD, None, None)
            continue
        address = answers.reading(column, readings)
        if address in answers.places[copy.file][column]:
            grade.items[index] = RIGHT
            if sheets:
                answered[column] = Answered(given, GIVEN_RIGHT, address, None)
            continue
        grade.items[index] = WRONG
        others = [c for c in answers.index[column].get(address, ()) if c is not copy]
        wrong = wrong_address(answers.own[copy.file], column, address, bool(others))
        if sheets:
            answered[column] = Answered(given, GIVEN_WRONG, address, wrong)
        grade.wrongs[column] = wrong.kind
        grade.add("notes", "%s %#x: wrong, %s" % (column, address, wrong.text))
        if wrong.kind in EVIDENCE_KINDS:
            for other in others:
                evidence[other].append(column)
    named, alone = flag_sources(evidence)
    for other, items in named:
        grade.add("flags", "%s fit %s, not the student's own copy: %d of %d answers are "
                           "that copy's" % (" and ".join(items), other.shown(), len(items),
                                            len(ITEMS)))
        grade.add("pairs", ("addresses" if "combination" not in items else "digits",
                            " and ".join(items), other))
        if sheets:
            grade.add("evidence", flag_evidence(answers, grade, copy, other, answered))
    for item in alone:
        grade.add("notes", "%s: another copy's answer, alone: no flag" % item)
    return grade


def flag_evidence(answers: Answers, grade: Grade, copy: Copy, other: Copy,
                  answered: Dict[str, Answered]) -> Evidence:
    """The evidence sheet of the flag of a line graded against copy whose work fits other, from
    what grade_row made of each item (answered); the lines with the same cells are found later
    (same_cells). An answer exactly other's that is also a slip is counted in the class's summary
    as other's (kit.mistakes.FLAGGED_ANSWER_RULE), and the notes say so."""
    rows = []
    for item in ITEMS:
        found = answered[item]
        is_other = is_value_of(answers, other, item, found.value)
        rows.append(evidence_row(item, found.given, found.graded, values_text(answers, copy, item),
                                 values_text(answers, other, item), is_other, found.wrong,
                                 other.file))
        if is_other and found.wrong is not None and found.wrong.kind not in EVIDENCE_KINDS:
            grade.wrongs[item] = "another copy"
            grade.add("notes", "%s: exactly %s's too, the copy the flag names: counted as that "
                               "copy's in the class's summary, not as a slip (a slip is never "
                               "evidence: the flag leaves it out)" % (item, other.file))
    return Evidence(grade.line, grade.student, grade.name, copy.file, other.shown(), rows,
                    sum(1 for r in rows if r.counts), FLAG_RULE, [])


def combination_of(row: Row, grade: Grade) -> Optional[str]:
    """The four digits a row gives for dials a..d (its a..d cells or its combination cell), or
    None when it gives none or they cannot be read (a problem, then)."""
    dials = [row.get(c) for c in "abcd"]
    cell = (row.get("combination") or "").strip()
    given = [(d or "").strip() for d in dials]
    from_dials = None
    if any(given):
        if all(len(d) == 1 and d in DIGIT for d in given):
            from_dials = "".join(given)
        else:
            grade.add("problems", "the digits %s are not four digits 0-9" % " ".join(
                repr(d) for d in given))
            return None
    if cell:
        digits = read_combination(cell)
        if digits is None:
            grade.add("problems", "the combination %r is not four digits 0-9" % cell)
            return None
        if from_dials is not None and digits != from_dials:
            grade.add("problems", "the combination %s and the dials %s disagree" % (
                digits, from_dials))
            return None
        return digits
    return from_dials


def map_header(header: Sequence[str], mapping: Dict[str, str], answers: Answers,
               rows: Sequence[Tuple[int, Sequence[str]]]) -> Tuple[Dict[int, str], List[str]]:
    """{position: field} of a submissions header, and the notes on it. mapping: {field: header
    name} given by the teacher (--column). For the student's id, of the columns that may hold it,
    the one whose cells find the most students of the class."""
    folded: Dict[str, int] = {}
    for position, name in enumerate(header):
        folded.setdefault(cell_value(name).strip().casefold(), position)
    positions: Dict[str, int] = {}
    notes: List[str] = []
    for field, name in mapping.items():
        found_at = folded.get(name.strip().casefold())
        if found_at is None:
            raise Refused("--column %s=%s: the submissions have no column %r (they have: %s)" % (
                field, name, name, ", ".join(repr(cell_value(h)) for h in header[:20])))
        positions[field] = found_at
    for field, names in HEADER_NAMES.items():
        if field in positions:
            continue
        found = [folded[n] for n in names if n in folded]
        if not found:
            continue
        if field == "student" and len(found) > 1 and answers.by_student:
            def matches(position: int) -> int:
                return sum(1 for _, cells in rows if position < len(cells) and
                           id_key(cell_value(cells[position])) in answers.by_student)
            best = max(found, key=lambda p: (matches(p), -found.index(p)))
            if best != found[0]:
                notes.append("student ids read from the column %r, whose ids are the class's" %
                             cell_value(header[best]))
            found = [best]
        positions[field] = found[0]
    return {position: field for field, position in positions.items()}, notes


def described(sheet: Sheet, fields: Dict[int, str]) -> str:
    """One line for the teacher: how the submissions were read, column by column."""
    named = {field: cell_value(sheet.header[position]).strip() for position, field in
             fields.items()}
    other = ["%s from %r" % (field, named[field]) for field in FIELDS
             if field in named and named[field].casefold() != field.casefold()]
    return "submissions read as %s, %s-separated, %s" % (
        sheet.encoding, {",": "comma", ";": "semicolon", "\t": "tab"}.get(sheet.separator, "?"),
        "columns named as the template's" + (", but " + ", ".join(other) if other else ""))


# What ends a time and is left out before it is read: an offset (GMT+1, UTC-05:00, -0700: Google
# Forms, Canvas) or a zone's abbreviation (UTC, EST, CEST: Google Forms names the form's zone so
# where the zone has one). The times of one column are compared as written, in their zone: an
# hour may be misordered where a column spans the end of summer time. Z alone is UTC.
TIME_ZONE = re.compile(r"\s+(?:GMT|UTC)?[+-]\d{1,2}(?::?\d\d)?$|\s+(?:[A-Z]{3,5}|Z)$")
# What a time cell holds when there is no time: Moodle writes "-" for an attempt not finished.
NO_TIME = {"", "-"}


def read_times(grades_cells: Sequence[Tuple[int, str]]) -> Dict[int, datetime.datetime]:
    """{line: datetime} of the time column's cells, read in the first of TIME_FORMATS that reads
    every one of them (those without a time, NO_TIME, left out); {} when none does."""
    texts = {line: TIME_ZONE.sub("", " ".join(text.split())) for line, text in grades_cells
             if text.strip() not in NO_TIME}
    if not texts:
        return {}
    for form in TIME_FORMATS:
        try:
            return {line: datetime.datetime.strptime(text, form) for line, text in texts.items()}
        except ValueError:
            continue
    return {}


def grade(answers: Answers, submissions_path: str, mapping: Optional[Dict[str, str]] = None
          ) -> Tuple[List[Grade], List[str]]:
    """(grades, header notes): a Grade per line of the submissions, then one per student of the
    class who handed nothing in."""
    sheet = read_sheet(submissions_path, "the submissions", MAX_FILE_MIB << 20, MAX_LINES)
    fields, notes = map_header(sheet.header, mapping or {}, answers, sheet.rows)
    notes = list(sheet.notes) + notes + [described(sheet, fields)]
    if "student" not in fields.values() and "file" not in fields.values():
        raise Refused("the submissions %s have no column of the student's id nor of the file "
                      "(the header reads: %s); name one with --column student=HEADER" % (
                          submissions_path, ", ".join(repr(cell_value(h))
                                                      for h in sheet.header[:20])))
    if not set(fields.values()) & set(ITEMS + ["a"]):
        raise Refused("the submissions %s have no column of an answer (combination, a..d, "
                      "check, compare, MakeToken, digits); name one with --column ITEM=HEADER" %
                      submissions_path)
    # Some of the dials' columns only: the combination of every line is not read from them.
    missing = [f for f in "abcd" if f not in fields.values()]
    if len(missing) < 4 and missing:
        fields = {p: f for p, f in fields.items() if f not in "abcd"}
    else:
        missing = []
    grades: List[Grade] = []
    time_cells: List[Tuple[int, str]] = []
    for line, cells in sheet.rows:
        row = read_row(cells, fields)
        if "time" in row:
            time_cells.append((line, row.pop("time") or ""))
        graded = grade_row(answers, row, line)
        if missing:
            graded.add("problems", "missing column %s: the combination is not read" %
                       ", ".join(missing), first=True)
        grades.append(graded)
    times = read_times(time_cells)
    if time_cells and not times and any(text.strip() for _, text in time_cells):
        notes.append("the time column could not be read as times: of several rows of one "
                     "student, the last in the file counts")
    for g in grades:
        g.time = times.get(g.line)
    supersede(grades)
    # The counted flagged lines graded again, with their evidence (few: at most one a student).
    for g, (line, cells) in zip(grades, sheet.rows):
        if g.flags and g.status == GRADED:
            again = grade_row(answers, read_row(cells, fields), line, sheets=True)
            g.evidence, g.wrongs = again.evidence, again.wrongs
            for note in again.notes:
                if note not in g.notes:
                    g.add("notes", note)
    same_cells(grades, sheet, fields)
    grades += not_handed_in(answers, grades)
    for g in grades:
        if g.problems and g.status == GRADED and g.copy is None:
            g.status = NOT_READ
        if g.problems:
            g.add("notes", "line %d: %s" % (g.line, "; ".join(g.problems)), first=True)
    return grades, notes


def read_row(cells: Sequence[str], fields: Dict[int, str]) -> Row:
    """A line's cells by field ({position: field}, map_header), each through cell_value; an
    answer "-" alone is no answer ("")."""
    row: Row = {field: None for field in fields.values()}
    for position, field in fields.items():
        if position < len(cells):
            value = row[field] = cell_value(cells[position])
            if value.strip() == NO_ANSWER and field in ANSWERED:
                row[field] = ""
    return row


MAX_SAME = 20  # other lines with the same cells an evidence sheet lists, most cells first
# Lines kept of each flagged cell's text, in the file's order: a cell shared by thousands of lines
# (a write-up passed round a whole course) costs a flagged line at most this many, per item.
MAX_SHARING = 10 * MAX_SAME


def same_cells(grades: Sequence[Grade], sheet: Sheet, fields: Dict[int, str]) -> None:
    """Gives each counted flagged line's evidence the other lines of the submissions whose cells
    of some items are its own, character for character (right or wrong; blank cells and the
    student's own other lines left out): the one place where submissions are compared with each
    other. grades: one per line of sheet, in its order. Linear in the lines: each flagged cell's
    text is looked up once per line, and keeps at most MAX_SHARING lines."""
    flagged = [g for g in grades if g.evidence and g.status == GRADED]
    sharing: Dict[Tuple[str, str], List[int]] = {
        (answer.item, answer.given): [] for g in flagged for answer in g.evidence[0].rows
        if answer.given.strip()}
    if not sharing:
        return
    # Each text also as a spreadsheet user may type it, after a quote (cell_value): the cells are
    # compared as they stand, without reading each line's row whole.
    raw = dict(sharing)
    raw.update({(item, QUOTE + text): lines for (item, text), lines in sharing.items()})
    at = {field: position for position, field in fields.items()}
    dials = [at[c] for c in "abcd"] if all(c in at for c in "abcd") else None
    wanted = [(item, at.get(item)) for item in ITEMS if any(i == item for i, _ in sharing)]
    open_ = len(sharing)  # texts whose lines are not all found yet
    for line, cells in sheet.rows:
        for item, position in wanted:
            cell = cells[position] if position is not None and position < len(cells) else ""
            if item == "combination" and not cell.strip() and dials is not None:
                cell = " ".join(cell_value(cells[p]) if p < len(cells) else "" for p in dials)
            lines = raw.get((item, cell))
            if lines is not None and len(lines) < MAX_SHARING:
                lines.append(line)
                open_ -= len(lines) == MAX_SHARING
        if not open_:
            break
    by_line = {g.line: g for g in grades}
    for g in flagged:
        found: Dict[int, List[str]] = {}
        for answer in g.evidence[0].rows:
            for line in sharing.get((answer.item, answer.given), []) if answer.given.strip() \
                    else []:
                other = by_line[line]
                if line != g.line and not (g.student and id_key(other.student) ==
                                           id_key(g.student)):
                    found.setdefault(line, []).append(answer.item)
        same = sorted(found.items(), key=lambda f: (-len(f[1]), f[0]))[:MAX_SAME]
        listed_ = [SameCells(line, by_line[line].student, by_line[line].status, items)
                   for line, items in same]
        g.evidence = [e._replace(same=listed_) for e in g.evidence]


def supersede(grades: List[Grade]) -> None:
    """Of a student's several rows for one copy, the latest (by time where every row has one,
    else the last) counts; the others are SUPERSEDED. Rows of one copy by different students
    each count, and each names the others' lines."""
    groups = collections.defaultdict(list)
    for g in grades:
        if g.copy is not None:
            groups[(g.copy.file, id_key(g.student))].append(g)
    by_copy = collections.defaultdict(list)
    for (file, _), rows in groups.items():
        timed = all(g.time is not None for g in rows)
        latest = max(rows, key=lambda g: (g.time, g.line)) if timed else rows[-1]
        for g in rows:
            if g is not latest:
                g.status = SUPERSEDED
                g.add("notes", "superseded by line %d, %s" % (
                    latest.line, "handed in later" if timed else "further down"), first=True)
        if len(rows) > 1:
            earlier = [g.line for g in rows if g is not latest]
            latest.add("notes", "also handed in on line%s %s: this one counts" % (
                "s" if len(earlier) > 1 else "", listed(earlier)))
        by_copy[file].append(latest)
    for file, rows in by_copy.items():
        if len(rows) > 1:
            for g in rows:
                lines = [o.line for o in rows if o is not g]
                g.add("notes", "%s is also handed in on line%s %s, by another student" % (
                    file, "s" if len(lines) > 1 else "", listed(lines)))


def listed(lines: Sequence[int]) -> str:
    if len(lines) <= MAX_LISTED:
        return ", ".join(map(str, lines))
    return "%s and %d more" % (", ".join(map(str, lines[:MAX_LISTED])), len(lines) - MAX_LISTED)


def not_handed_in(answers: Answers, grades: List[Grade]) -> List[Grade]:
    """A Grade for every student of the class whose copy no counted row was graded against."""
    handed = {g.copy.file for g in grades if g.copy is not None and g.status == GRADED}
    missing = []
    for copy in answers.copies:
        if copy.student and copy.file not in handed:
            g = Grade(0, copy.student)
            g.copy, g.status, g.name = copy, NOT_HANDED_IN, copy.name
            g.add("notes", "not handed in")
            missing.append(g)
    return missing


def counted(grades: Sequence[Grade]) -> List[Grade]:
    return [g for g in grades if g.status == GRADED]


def results(answers: Answers, grades: Sequence[Grade]) -> List[Result]:
    """The score of every student of the class, for a platform's import file (kit.lms)."""
    if not answers.by_student:
        raise Refused("the class was made without a roster: its copies have no students whose "
                      "grades a platform could import")
    graded = {g.copy.file: g for g in counted(grades) if g.copy is not None}
    return [Result(c.student, c.name, graded[c.file].score() if c.file in graded else 0,
                   len(ITEMS), c.file in graded, *told(graded.get(c.file)))
            for c in answers.copies if c.student]


def told(g: Optional[Grade]) -> Tuple[Tuple[str, ...], Tuple[str, ...]]:
    """(what the student is told, what the teacher alone reads) of a student's counted grade
    (None: nothing handed in), for a platform's feedback (kit.lms.Result): each wrong answer
    and what it is (an answer that is another copy's only as wrong: whether it flags is the
    teacher's to say), each item not given or not read, the hints and what they cost; the
    flags and every other note for the teacher."""
    if g is None:
        return ("not handed in",), ()
    student: List[str] = []
    used: Set[str] = set()
    for item, value in zip(ITEMS, g.items):
        if value == WRONG:
            note = next((n for n in g.notes if n.startswith(item + " ")
                         and ": wrong, " in n and n not in used), None)
            if note is not None:
                used.add(note)
                kind = g.wrongs.get(item)
                student.append(note.split(", ", 1)[0] if kind in EVIDENCE_KINDS else note)
        elif value == NOT_GIVEN:
            student.append("%s: no answer" % item)
    student += ["not read: %s" % problem for problem in g.problems]
    if g.hints:
        student.append("hints: %s" % g.hints)
    if g.right() == len(ITEMS):
        student.insert(0, "every answer right")
    student = list(g.overrides) + student  # a contested grade: the teacher's verdict, and why
    return tuple(student), tuple(g.flags) + tuple(n for n in g.notes if n not in used)


def lms_roster(path: Optional[str], answers: Answers) -> Optional[LmsRoster]:
    """What a platform's own export of the students (--roster) says of each, by id_key; None
    without one. Its id column is the one that holds the class's students (kit.sheets.roster_shape:
    a folder made from an export an earlier kit read otherwise keeps being matched)."""
    if path is None:
        return None
    _, shape, sheet = read_roster_sheet(
        path, known={id_key(c.student) for c in answers.copies if c.student})
    return LmsRoster(shape.source, shape.id_header, {
        id_key(student): cells for _, student, _, cells in roster_rows(sheet, shape)})


def charge_hints(grades: Sequence[Grade], folder: str, costs: Optional[Costs] = None
                 ) -> Optional[str]:
    """Takes what each counted grade's hints cost from its items (kit.hints.costs.item_costs),
    from the ledger of the class folder, and gives every student's grade their hints; a note to
    print, or None when the folder has no ledger."""
    ledger = read_ledger(folder)
    if not ledger:
        return None
    for g in grades:
        if g.copy is None or g.status not in (GRADED, NOT_HANDED_IN):
            continue
        if g.status == GRADED:
            g.costs = item_costs(ledger, g.copy.file, {
                item for item, value in zip(ITEMS, g.items) if value == RIGHT}, costs)
        g.hints = hints_cell(ledger, g.copy.file, g.costs)
    taken = sum(sum(g.costs.values()) for g in grades)
    return "hints: %d release%s in %s; %s point%s taken from items right" % (
        len(ledger), "" if len(ledger) == 1 else "s", LEDGER_FILE, number_text(taken),
        "" if taken == 1 else "s")


def hint_summary(grades: Sequence[Grade], folder: str
                 ) -> Optional[Dict[str, Tuple[List[int], List[int]]]]:
    """What the class page shows of the hints (kit.report.ClassSummary.hints), or None without a
    ledger."""
    ledger = read_ledger(folder)
    if not ledger:
        return None
    return release_counts(ledger, {g.copy.file for g in grades if g.copy is not None})


def gradebook_rows(grades: Sequence[Grade]) -> List[List[str]]:
    """The gradebook's rows, in GRADEBOOK_HEADER's order, each cell as written: through
    safe_cell, but for the score NO_SCORE of a student who handed nothing in, which no
    spreadsheet reads as a formula."""
    def safe(cells: Sequence[Union[str, int]]) -> List[str]:
        return [safe_cell(c) for c in cells]
    return [safe([g.student, g.name, g.copy.file if g.copy else ""] + g.items)
            + [NO_SCORE if g.status == NOT_HANDED_IN else number_text(g.score())]
            + safe([len(ITEMS), g.hints, "; ".join(g.flags), "; ".join(g.notes), g.status])
            for g in grades]


def write_gradebook(path: str, grades: Sequence[Grade], bom: bool = False) -> None:
    """Writes the gradebook (a new file, private) of the grades."""
    write_new(path, ("\ufeff" if bom else "") + csv_text(
        [safe_cell(h) for h in GRADEBOOK_HEADER], gradebook_rows(grades), safe=False))


def item_counts(grades: Sequence[Grade]) -> Dict[str, Tuple[int, ...]]:
    counts = {item: [0, 0, 0] for item in ITEMS}
    slot = {RIGHT: 0, WRONG: 1, NOT_GIVEN: 2}
    for g in grades:
        for item, value in zip(ITEMS, g.items):
            counts[item][slot[value]] += 1
    return {item: tuple(c) for item, c in counts.items()}


def summary(grades: Sequence[Grade], path: str, notes: Sequence[str] = ()) -> str:
    graded = counted(grades)
    missing = [g for g in grades if g.status == NOT_HANDED_IN]
    lines = ["grade: %d submission(s) graded into %s" % (len(graded), printable(path))]
    lines += ["  %s" % printable(n) for n in notes]
    if graded:
        mean = sum(g.score() for g in graded) / len(graded)
        lines.append("  mean score %.2f of %d" % (mean, len(ITEMS)))
        for item, counts in item_counts(graded).items():
            right, wrong, not_given = counts
            lines.append("  %-12s right %d, wrong %d, not given %d" % (item, right, wrong,
                                                                          not_given))
    superseded = sum(1 for g in grades if g.status == SUPERSEDED)
    if superseded:
        lines.append("  superseded by a later row of the same student: %d" % superseded)
    if missing:
        lines.append("  not handed in: %d (%s)" % (len(missing), printable(", ".join(
            g.student for g in missing[:MAX_PRINTED])) + (", ..." if len(missing) > MAX_PRINTED
                                                         else "")))
    flagged = [g for g in graded if g.flags]
    lines.append("  flagged: %d" % len(flagged))
    for g in flagged[:MAX_PRINTED]:
        lines.append("    line %d, %s: %s" % (g.line, printable(g.student) or "(no student)",
                                               printable("; ".join(g.flags))))
    if len(flagged) > MAX_PRINTED:
        lines.append("    ... and %d more, in the gradebook's flags" % (
            len(flagged) - MAX_PRINTED))
    return "\n".join(lines)


def class_label(folder: str) -> str:
    """The class's label, as its record gives it (scripts/variants --label); the folder's name
    for a folder without one."""
    record = read_record(folder)
    label = record.made.get("label") if record else None
    if isinstance(label, str) and label.strip():
        return label
    return os.path.basename(os.path.abspath(folder))


def class_summary(grades: Sequence[Grade], answers_folder: str, submissions_path: str,
                  gradebook_path: str) -> "ClassSummary":
    """What the class page shows of a grading (kit.report.ClassSummary)."""
    from kit.mistakes import KIND_NAMES
    from kit.report import KINDS, MAX_TABLE, ClassSummary, StudentRow
    graded = counted(grades)
    scores = [0] * (len(ITEMS) + 1)
    for g in graded:
        scores[g.right()] += 1
    # (who, whose copy): the kinds and what fits, the first lines
    pairs: dict[tuple[str, str], tuple[dict[str, bool], dict[str, bool], list[int]]] = {}
    for g in graded:
        who = g.student or "line %d" % g.line
        for kind, what, other in g.pairs:
            found = pairs.setdefault((who, other.shown()), ({}, {}, []))
            found[0][kind] = True
            found[1][what] = True
            if g.line not in found[2] and len(found[2]) < MAX_LISTED:
                found[2].append(g.line)
    wrongs: dict[str, collections.Counter[str]] = {item: collections.Counter() for item in ITEMS}
    for g in graded:
        for item, kind in g.wrongs.items():
            wrongs[item][kind] += 1
    unread = [g for g in grades if g.problems]
    students = sorted((g for g in grades if g.status in (GRADED, NOT_HANDED_IN)),
                      key=lambda g: (id_key(g.student), g.line))
    return ClassSummary(
        title=class_label(answers_folder),
        sources=[("Submissions:", os.path.abspath(submissions_path)),
                 ("Copies:", os.path.abspath(answers_folder)),
                 ("Gradebook:", gradebook_path)],
        items=ITEMS, counts=item_counts(graded), score_counts=scores, out_of=len(ITEMS),
        submissions=len(graded), flagged=sum(1 for g in graded if g.flags),
        # A pair's kinds in one order, however its lines came: the chart gives each mix one colour.
        pairs=[(who, whose, ", ".join(sorted(kinds_, key=list(KINDS).index)), "; ".join(what),
                ", ".join(map(str, lines)))
               for (who, whose), (kinds_, what, lines) in pairs.items()],
        pair_total=len(pairs),
        malformed=[(g.line, g.student, "; ".join(g.problems)) for g in unread[:MAX_TABLE]],
        malformed_total=len(unread),
        flag_rule=FLAG_RULE, flagged_answer_rule=FLAGGED_ANSWER_RULE,
        wrong_kinds=list(KIND_NAMES.items()),
        wrongs={item: dict(c) for item, c in wrongs.items()},
        students=[StudentRow(g.student, g.copy.file if g.copy else "", number_text(g.score())
                             if g.status == GRADED else None, list(g.items), list(g.flags),
                             list(g.notes), g.status, g.hints, g.name,
                             list(g.evidence) if g.status == GRADED else [], list(g.overrides))
                  for g in students],
        not_handed_in=sum(1 for g in grades if g.status == NOT_HANDED_IN),
        hints=hint_summary(grades, answers_folder))


def whose(answers: Answers, what: str) -> Tuple[bool, str]:
    """The copies a file, a SHA-256 or four digits belong to, as text lines."""
    if os.path.isfile(what):
        digest = sha256(what)
        found = [c for c in answers.copies if c.sha256 == digest]
        label = "%s (SHA-256 %s)" % (what, digest)
    elif answers.find(what) is not None and not re.fullmatch(r"[0-9]{4}", what):
        found = [c for c in [answers.find(what)] if c is not None]
        label = what
    elif re.fullmatch(r"[0-9a-fA-F]{64}", what):
        found = [c for c in answers.copies if c.sha256 == what.lower()]
        label = "SHA-256 %s" % what.lower()
    elif re.fullmatch(r"[0-9]{4}", what):
        found = answers.with_answer(what)
        label = "the answer %s" % what
    else:
        readings, _ = read_address(what, answers.base)
        if readings is None:
            raise Refused("--whose takes a file, a SHA-256 (64 hex digits), four digits 0-9 or "
                          "an address (0x004318c7, .text:004318C7, sub_431F2C, ...), not %r" %
                          what)
        return whose_address(answers, readings)
    if not found:
        return False, "%s: no copy of this class" % label
    return True, "%s: %s" % (label, "; ".join(c.shown() for c in found))


# Contested grades: a teacher's verdict on one item of one student, kept in the class folder
# (OVERRIDES_FILE, the term's work), a row appended per override and none ever changed, and
# applied by every later grading, the latest row of a student's item counting.
OVERRIDES_FILE = "overrides.csv"
OVERRIDES_HEADER = ["when", "student", "item", "verdict", "why", "who"]
MAX_WHY = 500  # characters of an override's reason


class Override(NamedTuple):
    """A row of OVERRIDES_FILE: when (UTC, 2027-01-03T06:30:12Z), the student (their id, or a
    numbered copy's file), the item, the verdict (RIGHT or WRONG), why, and who recorded it (the
    account's name)."""
    when: str
    student: str
    item: str
    verdict: str
    why: str
    who: str

    def text(self) -> str:
        """The override as a note gives it."""
        return "override: %s %s, by %s on %s: %s" % (
            self.item, self.verdict, self.who, self.when.replace("T", " ").replace("Z", " UTC"),
            self.why)


def read_overrides(folder: str) -> List[Override]:
    """The overrides recorded in a class folder, in the order they were recorded; [] without
    the file."""
    path = os.path.join(folder, OVERRIDES_FILE)
    if not os.path.lexists(path):
        return []
    return [Override(*[(row.get(c) or "") for c in OVERRIDES_HEADER])
            for row in read_table(path, OVERRIDES_HEADER, "the overrides")]


def account() -> str:
    """The name of the account the command runs as."""
    try:
        return pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        return str(os.geteuid())


def new_override(answers: Answers, student: str, given: str, why: str) -> Override:
    """The Override a teacher asks for (--override STUDENT ITEM=right|wrong --why TEXT), now,
    by this account. Refuses a student the class does not have, an item that is not one of ITEMS,
    a verdict other than right or wrong, and an empty or over-long reason."""
    item, _, verdict = given.partition("=")
    items = {i.casefold(): i for i in ITEMS}
    if item.strip().casefold() not in items:
        raise Refused("--override: no item %r: ITEM=right|wrong, ITEM one of %s" % (
            item.strip(), ", ".join(ITEMS)))
    if verdict.strip().casefold() not in (RIGHT, WRONG):
        raise Refused("--override %s: the verdict is right or wrong, not %r" % (
            given, verdict.strip()))
    copy = answers.of_student(student) or (None if answers.by_student else answers.find(student))
    if copy is None:
        raise Refused("--override: %r is no student of this class%s" % (
            student, "" if answers.by_student else " (name a copy's file: the class was made "
            "without a roster)"))
    why = " ".join(why.split())
    if not why:
        raise Refused("--override needs --why TEXT: why the grade changes, which the gradebook "
                      "and the class page show")
    if len(why) > MAX_WHY:
        raise Refused("--why is longer than %d characters" % MAX_WHY)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return Override(when, copy.student or copy.file, items[item.strip().casefold()],
                    verdict.strip().casefold(), why, account())


def record_override(folder: str, override: Override) -> str:
    """Appends an override to the class folder's OVERRIDES_FILE (made, private, where there is
    none; never written over: a file that is not the kit's table of overrides is refused) and
    records the file as the term's work; its path."""
    path = os.path.join(folder, OVERRIDES_FILE)
    read_overrides(folder)  # refuses a file that is not the kit's table
    row = csv_text(None, [list(override)])
    flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0)
    try:
        if os.path.lexists(path):
            with open(path, "rb") as f:
                f.seek(max(0, os.path.getsize(path) - 1))
                if f.read(1) not in (b"\n", b""):
                    raise Refused("the overrides %s do not end with a line end: not the kit's "
                                  "table (nothing written)" % path)
        else:
            row = csv_text(OVERRIDES_HEADER, []) + row
        descriptor = os.open(path, flags, 0o600)
        with os.fdopen(descriptor, "ab") as f:
            f.write(row.encode("utf-8"))
    except OSError as error:
        raise Refused("cannot add to the overrides %s: %s" % (path, error.strerror))
    add_to_record(folder, OVERRIDES_FILE, work=True)
    return path


def apply_overrides(answers: Answers, grades: Sequence[Grade], overrides: Sequence[Override]
                    ) -> Optional[str]:
    """Applies the overrides to the grades: the latest of each student's item sets that item of
    their counted lines, noted first (gradebook, class page, the platforms' feedback); a student
    with no counted line gets the note that it was not applied. A note to print, or None without
    overrides."""
    if not overrides:
        return None
    latest: Dict[Tuple[str, str], Override] = {}
    for o in overrides:
        latest[(id_key(o.student), o.item)] = o
    applied = 0
    for g in grades:
        if g.status not in (GRADED, NOT_HANDED_IN) or g.copy is None:
            continue
        whose_ = {id_key(g.copy.student or g.copy.file), id_key(g.student)} - {""}
        for (student, item), o in latest.items():
            if student not in whose_ or item not in ITEMS:
                continue
            if g.status == NOT_HANDED_IN:
                g.add("notes", o.text() + " (not applied: nothing handed in)", first=True)
                continue
            index = ITEMS.index(item)
            was = g.items[index]
            g.items[index] = o.verdict
            if o.verdict == RIGHT:
                g.wrongs.pop(item, None)
            text = o.text() + ("" if was == o.verdict else " (graded %s)" % was)
            g.add("overrides", text)
            g.add("notes", text, first=True)
            applied += 1
    return "overrides: %d recorded in %s, %d applied" % (len(overrides), OVERRIDES_FILE, applied)


def whose_address(answers: Answers, readings: Sequence[int]) -> Tuple[bool, str]:
    """What an address is in each copy of the class, as text: the items of the answer key it is
    the address of, the functions (and stored digits) it lies inside. Of an address's readings
    (read_address), the first that is something in some copy."""
    key = answers.folder.key()
    for address in readings:
        said, inside = [], []  # the places it is, then those it lies inside
        for c in answers.copies:
            places = key.get(c.file, {})
            exact = ["the %s of %s" % (item, c.shown()) for item, place in places.items()
                     if place.va == address]
            said += exact
            if exact:  # what holds it in the same copy goes without saying
                continue
            names = [name for start, end, name in answers.own[c.file].functions
                     if start < address < end]
            names += [item for item, p in places.items()
                      if p.end is None and p.data and p.va < address < p.va + len(p.data)]
            inside += ["inside %s of %s" % (name, c.shown()) for name in names]
        said += inside
        if said:
            return True, "%s: %s" % (address_text(answers, address), "; ".join(said))
    return False, "%s: no place of a copy of this class" % address_text(answers, readings[0])


def parser() -> argparse.ArgumentParser:
    text = __doc__ % {"rule": textwrap.fill(ADDRESS_RULE, 96), "field": MAX_FIELD,
                      "overrides": OVERRIDES_FILE,
                      "flag": textwrap.fill(FLAG_RULE, 96),
                      "rows": format(MAX_LINES, ","), "mib": MAX_FILE_MIB}
    result = command_parser(
        "grade", text.split("\n\n", 1)[1],
        usage="%(prog)s SUBMISSIONS DIR [--out FILE] [--column ITEM=HEADER ...]\n"
              "                   [--export moodle|moodle-worksheet|canvas|blackboard ...]\n"
              "       %(prog)s --whose FILE|SHA256|DIGITS|ADDRESS DIR\n"
              "       %(prog)s --override STUDENT ITEM=right|wrong --why TEXT DIR",
        codes={DONE: "every cell was read; with --whose, the copy is the class's (an address "
                     "is a place of one); with --override, it is recorded",
               FAILED: "some cells could not be read (the rest of their lines is graded); "
                       "with --whose, the copy is not the class's (an address no place of one)",
               REFUSED: "nothing could be graded (a missing or unreadable file, one too large) "
                        "or a file could not be written (the message names it); an override "
                        "of a student or item the class does not have, nothing recorded"})
    result.add_argument("args", nargs="*", metavar="SUBMISSIONS DIR", help="the submissions and "
                        "the folder of the copies (only the folder with --whose)")
    result.add_argument("--whose", metavar="FILE|SHA256|DIGITS|ADDRESS",
                        help="say whose copy a file, a checksum or an answer is, or what an "
                        "address is in each copy")
    result.add_argument("--override", nargs=2, metavar=("STUDENT", "ITEM=right|wrong"),
                        help="record a contested grade in DIR/%s (with --why): every later "
                        "grading applies it and shows it" % OVERRIDES_FILE)
    result.add_argument("--why", metavar="TEXT", help="why the grade changes (with --override)")
    result.add_argument("--out", help="the gradebook (default DIR/%s); the class page is "
                        "written beside it, ending in %s" % (GRADEBOOK, REPORT_SUFFIX))
    result.add_argument("--column", action="append", default=[], metavar="ITEM=HEADER",
                        help="read ITEM (%s) from the column named HEADER" % ", ".join(FIELDS))
    result.add_argument("--hint-cost", type=costs_argument, default=DEFAULT_COSTS,
                        metavar="LEVEL=COST,...", help="what a hint released to a student alone "
                        "costs on the item it helps, when that item is right (default "
                        "1=0,2=0.25,3=0.5)")
    exports = result.add_argument_group(
        "grades back into the course", "also write the grades as a platform imports them, "
        "beside the gradebook (<gradebook>-<platform>.csv); see docs/TEACHERS.md")
    exports.add_argument("--export", choices=FORMATS, help="the platform's import; with the "
                         "grades, each takes of the feedback (what each wrong answer is, the "
                         "hints and their cost): %s" % "; ".join(
                             "%s, %s" % (k, v) for k, v in FEEDBACK_TAKEN.items()))
    exports.add_argument("--worksheet", metavar="FILE", help="with --export moodle-worksheet: "
                         "the assignment's grading worksheet as Moodle gave it (View all "
                         "submissions > Download grading worksheet), written filled beside the "
                         "gradebook, for Moodle's \"Upload a file of grades\"")
    exports.add_argument("--roster", metavar="LMS-EXPORT", help="the platform's own export of "
                         "the course's students, whose ids and names the import file copies "
                         "(Canvas needs it)")
    exports.add_argument("--assignment", metavar="NAME", help="the grade column's name "
                         "(default %s)" % DEFAULT_ASSIGNMENT)
    exports.add_argument("--column-id", metavar="ID", help="the platform's id of an existing "
                         "column: Canvas's assignment id, Blackboard's column id (required)")
    exports.add_argument("--bom", action="store_true", help="a byte order mark first in the "
                         "import file and the gradebook, so that Excel shows their accents right")
    exports.add_argument("--missing-as-zero", action="store_true", help="a student who handed "
                         "nothing in gets 0 in the import file, not the platform's no grade")
    return result


def parse_arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    """The command's arguments; a usage error (SystemExit 2) names what is missing."""
    commands = parser()
    args = commands.parse_args(argv)
    if args.whose and len(args.args) != 1:
        commands.error("--whose takes the folder of the copies, as in: grade --whose %s "
                       "~/class-2b" % printable(args.whose) if not args.args else
                       "--whose takes only the folder of the copies")
    if args.override and (args.whose or len(args.args) != 1 or args.why is None):
        commands.error("--override goes alone, with --why and the folder of the copies, as in: "
                       "grade --override s2026-014 check=right --why \"...\" ~/class-2b")
    if args.why is not None and not args.override:
        commands.error("--why goes with --override STUDENT ITEM=right|wrong")
    if not args.whose and not args.override and len(args.args) != 2:
        commands.error("expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b")
    unused = [o for o, v in (("--roster", args.roster), ("--assignment", args.assignment),
                             ("--column-id", args.column_id),
                             ("--missing-as-zero", args.missing_as_zero),
                             ("--worksheet", args.worksheet)) if v]
    if unused and not args.export:
        commands.error("%s go%s with --export %s" % (
            ", ".join(unused), "" if len(unused) > 1 else "es", "|".join(FORMATS)))
    if args.worksheet and args.export != "moodle-worksheet":
        commands.error("--worksheet goes with --export moodle-worksheet")
    args.mapping = {}
    for given in args.column:
        field, _, name = given.partition("=")
        fields = {f.casefold(): f for f in FIELDS}
        if field.strip().casefold() not in fields or not name.strip():
            commands.error("--column takes ITEM=HEADER, ITEM one of %s, not %r" % (
                ", ".join(FIELDS), given))
        args.mapping[fields[field.strip().casefold()]] = name
    return args


def write_report(grades: Sequence[Grade], answers_folder: str, submissions_path: str,
                 gradebook_path: str) -> Optional[str]:
    """Writes the class page beside the gradebook; returns its path, or None when matplotlib is
    missing, having said so."""
    from kit.report import PlottingMissing, class_page
    path = os.path.splitext(gradebook_path)[0] + REPORT_SUFFIX
    try:
        page = class_page(class_summary(grades, answers_folder, submissions_path,
                                        gradebook_path))
    except PlottingMissing as error:
        print("grade: the class page was skipped, the gradebook is complete: %s" % error,
              file=sys.stderr)
        return None
    write_new(path, page)
    return path


# What a grading writes: the gradebook, the class page beside it and an import file per
# platform. None is ever written over anything: not the submissions, not the class's own files,
# not a gradebook of another run. A gradebook of the default name that is there already is kept,
# the new one taking the first free name gradebook-2.csv, gradebook-3.csv, ...
CLASS_FILES = {ANSWERS_FILE: "the class's answer sheet", KEY_FILE: "the class's answer key",
               OVERRIDES_FILE: "the class's overrides", LEDGER_FILE: "the class's ledger of hints",
               TEMPLATE_FILE: "the class's submissions template", SUMS_FILE: "the copies' "
               "checksums", RECORD_FILE: "the class folder's record", RESULTS_FILE: "the "
               "result of scripts/verify"}


def outputs(gradebook: str, export: Optional[str] = None, grades: Sequence[Grade] = ()
            ) -> List[str]:
    """The files a grading into gradebook writes: the gradebook, the class page, the import
    file of export (a platform, or None), then the evidence sheet of each flagged line of the
    grades (evidence_files)."""
    stem = os.path.splitext(gradebook)[0]
    return [gradebook, stem + REPORT_SUFFIX] + ([stem + "-%s.csv" % export] if export else []) \
        + [path for path, _ in evidence_files(gradebook, grades)]


EVIDENCE_SUFFIX = ".txt"
MAX_SHEETS = 10_000  # evidence sheets a grading writes as files; the page and gradebook have all


def evidence_files(gradebook: str, grades: Sequence[Grade]) -> List[Tuple[str, Grade]]:
    """(path, grade) of the evidence sheet of each counted flagged line: beside the gradebook,
    named after it and the copy graded (gradebook-evidence-padlock-s12.txt), the line's number
    added where two lines of one copy are flagged."""
    stem = os.path.splitext(gradebook)[0]
    named: List[Tuple[str, Grade]] = []
    seen: Set[str] = set()
    for g in counted(grades):
        if g.evidence and g.copy is not None and len(named) < MAX_SHEETS:
            path = "%s-evidence-%s%s" % (stem, g.copy.stem, EVIDENCE_SUFFIX)
            if file_key(path) in seen:
                path = "%s-evidence-%s-line-%d%s" % (stem, g.copy.stem, g.line, EVIDENCE_SUFFIX)
            seen.add(file_key(path))
            named.append((path, g))
    return named


def in_folder(path: str, folder: str) -> bool:
    """True when path names a file right in folder (links and .. resolved)."""
    return os.path.realpath(os.path.dirname(path)) == os.path.realpath(folder)


def why_not(path: str, folder: str, answers: Answers,
            inputs: Sequence[Tuple[str, Optional[str]]]) -> Optional[str]:
    """Why a grading may not write path (text), or None when it may."""
    real = os.path.realpath(path)
    for what, given in inputs:
        if given and real == os.path.realpath(given):
            return "%s is %s, which grade reads" % (path, what)
    if in_folder(path, folder):
        name = os.path.basename(path)
        record = read_record(folder)
        if name in CLASS_FILES:
            return "%s is %s" % (path, CLASS_FILES[name])
        if (answers.folder.by_file(name) is not None
                or (record and name in record.files)):
            return "%s is one of the class's own files" % path
    if os.path.lexists(path):
        return "%s is there already (an earlier grading, or another file): writing here would " \
               "lose it" % path
    return None


def record(folder: str, path: str) -> None:
    """Records a file the grading wrote in the class folder as the term's work in its record."""
    if in_folder(path, folder):
        add_to_record(folder, os.path.basename(path), work=True)


def choose_gradebook(args: argparse.Namespace, answers: Answers,
                     inputs: Sequence[Tuple[str, Optional[str]]], grades: Sequence[Grade] = ()
                     ) -> Tuple[str, Optional[str]]:
    """The gradebook's path: --out, refused when it or a file written beside it may not be
    written (why_not); else the first free name DIR/gradebook.csv, gradebook-2.csv, ...
    Returns (the path, the earlier gradebook kept, or None)."""
    folder = args.args[-1]
    if args.out:
        path = os.path.abspath(args.out)
        faults = [why for why in [why_not(p, folder, answers, inputs)
                                      for p in outputs(path, args.export, grades)] if why]
        if faults:
            raise Refused("nothing written: %s; choose another --out, or none: the gradebook "
                          "then takes a free name in %s" % ("; ".join(faults), folder))
        return path, None
    first = os.path.abspath(os.path.join(folder, GRADEBOOK))
    stem, suffix = os.path.splitext(first)
    for number in range(1, 10000):
        path = first if number == 1 else "%s-%d%s" % (stem, number, suffix)
        if not any(why_not(p, folder, answers, inputs)
                   for p in outputs(path, args.export, grades)):
            return path, (first if number > 1 else None)
    raise Refused("nothing written: %s holds 9999 gradebooks; name one with --out" % folder)


def main(argv: list[str] | None = None) -> int:
    """The command scripts/grade."""
    args = parse_arguments(argv)
    return int(run("grade", lambda: graded(args)))


def graded(args: argparse.Namespace) -> int:
    """Grades (or answers --whose) as the arguments ask, writes every file, then says what it
    did; the exit code."""
    answers = Answers(args.args[-1])
    if args.whose:
        known, text = whose(answers, args.whose)
        print(printable(text))
        return DONE if known else FAILED
    if args.override:
        override = new_override(answers, args.override[0], args.override[1], args.why)
        path = record_override(args.args[-1], override)
        print("grade: recorded in %s: %s; every later grading applies it" % (
            printable(path), printable(override.text())))
        return DONE
    inputs = [("the submissions", args.args[0]), ("the platform's roster", args.roster),
              ("the grading worksheet", args.worksheet)]
    if args.out:  # refused before the grading where it is so whatever the grades
        choose_gradebook(args, answers, inputs)
    grades, notes = grade(answers, args.args[0], args.mapping)
    path, kept = choose_gradebook(args, answers, inputs, grades)
    notes += list(filter(None, [apply_overrides(answers, grades, read_overrides(args.args[-1])),
                                charge_hints(grades, args.args[-1], args.hint_cost)]))
    sheets = evidence_files(path, grades)
    for sheet, g in sheets:
        g.evidence = [e._replace(file=os.path.basename(sheet)) for e in g.evidence]
    export = None
    if args.export:  # made before anything is written: a refused export writes nothing
        export = (outputs(path, args.export)[2], export_text(
            args.export, results(answers, grades), lms_roster(args.roster, answers),
            args.assignment, args.column_id, args.bom, args.missing_as_zero, args.worksheet))
    write_gradebook(path, grades, args.bom)
    record(args.args[-1], path)
    if export:
        write_new(*export)
        record(args.args[-1], export[0])
    from kit.report import evidence_text
    for sheet, g in sheets:
        write_new(sheet, evidence_text(g.evidence))
        record(args.args[-1], sheet)
    report = write_report(grades, args.args[-1], args.args[0], path)
    if report:
        record(args.args[-1], report)
    # Everything is written before anything is said: a reader that stops early (| head) loses
    # nothing but lines.
    if kept:
        notes = ["%s, an earlier grading, is kept: this one is %s" % (kept, path)] + notes
    print(summary(grades, path, notes))
    if report:
        print("  class page: %s" % printable(report))
    if export:
        print("  %s import file: %s" % (args.export.capitalize(), printable(export[0])))
    for sheet, _ in sheets[:MAX_PRINTED]:
        print("  evidence of a flag: %s" % printable(sheet))
    if len(sheets) > MAX_PRINTED:
        print("  ... and %d more evidence sheets beside the gradebook" % (
            len(sheets) - MAX_PRINTED))
    unread = [g for g in grades if g.problems]
    for g in unread[:MAX_PRINTED]:
        print("grade: %s line %d: %s; not read, the rest of the line is graded" % (
            printable(args.args[0]), g.line, printable("; ".join(g.problems))), file=sys.stderr)
    if len(unread) > MAX_PRINTED:
        print("grade: ... and %d more lines with cells not read, in the gradebook's notes" % (
            len(unread) - MAX_PRINTED), file=sys.stderr)
    return FAILED if unread else DONE
