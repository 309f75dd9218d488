"""grade SUBMISSIONS DIR [--out FILE] [--column ITEM=HEADER ...] [--export KIND ...]
grade --whose FILE|SHA256|DIGITS DIR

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
and per student not handed in: student, copy, each item right, wrong or not given, the score
(items right, less what hints cost) out of 5, the student's hints, flags, notes (what each wrong
answer is, each cell that could not be read), status. Where DIR holds the ledger of hints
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
--export moodle|canvas|blackboard also writes the grades as that platform imports them (see
docs/TEACHERS.md, "Grades back into the course"). --whose says whose copy a file (by its
SHA-256), a checksum or a four-digit answer is.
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
import os
import re
import sys
import textwrap
from typing import TYPE_CHECKING

from kit.addresses import preferred_base, read_address
from kit.answerkey import ADDRESS_RULE, KEY_FILE, SUBMITTED, TEMPLATE_FILE, read_answer_key
from kit.errors import DONE, FAILED, REFUSED, run
from kit.exports import DEFAULT_ASSIGNMENT, FORMATS, LmsRoster, Result, export_text
from kit.files import (ANSWERS_FILE, RECORD_FILE, RESULTS_FILE, SUMS_FILE, Refused,
                       add_to_record, cell_value, csv_text, number_text, printable, read_answers,
                       read_record, sha256, write_new)
from kit.hints import (DEFAULT_COSTS, LEDGER_FILE, costs_argument, hints_cell, item_costs,
                       read_ledger, release_counts)
from kit.mistakes import (EVIDENCE_KINDS, FLAG_RULE, OwnCopy, counts_for, flag_sources,
                          wrong_address, wrong_combination)
from kit.options import command_parser
from kit.roster import id_key, read_roster_sheet, student_id
from kit.sheets import read_sheet, roster_rows

if TYPE_CHECKING:  # the page's module is imported where a page is made
    from kit.report import ClassSummary

GRADEBOOK = "gradebook.csv"
REPORT_SUFFIX = ".html"
COLUMNS = list(SUBMITTED)  # the address columns, by the template's names
ITEMS = ["combination"] + COLUMNS
RIGHT, WRONG, NOT_GIVEN = "right", "wrong", "not given"
# A row's status in the gradebook; only GRADED rows count (summary, class page, exports).
GRADED, SUPERSEDED, NOT_READ, NOT_HANDED_IN = "graded", "superseded", "not read", "not handed in"
GRADEBOOK_HEADER = ["student", "copy"] + ITEMS + ["score", "out_of", "hints", "flags", "notes",
                                                 "status"]

# The limits of a submissions file: far above a class's (1000 copies at most), low enough that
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


class GradedCopy:
    """A copy of the class as the grader knows it: its answer, its student and the addresses that
    count for each column (places), and its answer key (own) for what a wrong answer is."""
    __slots__ = ("file", "sha256", "answer", "student", "key", "name", "places", "own")

    def __init__(self, file, sha256, answer, student, name):
        self.file, self.sha256, self.answer = file, sha256.lower(), answer
        self.student, self.key, self.name = student, id_key(student), name
        self.places = {column: set() for column in COLUMNS}
        self.own = None

    def who(self):
        if not self.student:
            return self.file
        return "%s (student %s%s)" % (self.file, self.student,
                                       ", " + self.name if self.name else "")


class Answers:
    """The copies of DIR with their answers and the addresses that count for each, indexed."""

    def __init__(self, folder):
        self.copies = []
        for row in read_answers(folder):
            self.copies.append(GradedCopy(row.file, row.sha256, row.answer,
                                          student_id(row.student), row.name))
        self.by_name, self.by_student, self.by_answer = {}, {}, {}
        for c in self.copies:
            for name in (c.file, os.path.splitext(c.file)[0], c.sha256):
                if name:
                    self.by_name.setdefault(name.lower(), c)
            if c.key:
                self.by_student.setdefault(c.key, []).append(c)
            self.by_answer.setdefault(c.answer, []).append(c)
        by_file = {c.file: c for c in self.copies}
        self.index = {column: {} for column in COLUMNS}  # address: the copies it counts for
        key = read_answer_key(folder)
        addresses = []
        for file, rows in key.items():
            copy = by_file.get(file)
            if copy is None:
                continue
            for row in rows.values():
                columns = [c for c in COLUMNS if counts_for(c, row.get("item") or "")]
                if not columns:
                    continue
                try:
                    address = int(row["va"], 16)
                except (KeyError, TypeError, ValueError):
                    raise Refused("%s: a row without an address: %s" % (
                        os.path.join(folder, "answer-key.csv"), row))
                addresses.append(address)
                for column in columns:
                    copy.places[column].add(address)
                    found = self.index[column].setdefault(address, [])
                    if copy not in found:
                        found.append(copy)
        self.base = preferred_base(addresses)
        for copy in self.copies:
            copy.own = OwnCopy(key.get(copy.file, {}), self.base, copy.answer)

    def find(self, text):
        """The copy a file name (with or without .exe, in any case) or a SHA-256 names."""
        return self.by_name.get(text.strip().lower())

    def of_student(self, student):
        found = self.by_student.get(id_key(student), [])
        return found[0] if len(found) == 1 else None

    def with_answer(self, digits):
        return self.by_answer.get(digits, [])

    def reading(self, column, readings):
        """The address a text means, of its readings (read_address): the first, unless only a
        later one is an address of the class in this column."""
        known = self.index[column]
        if readings[0] in known:
            return readings[0]
        return next((r for r in readings[1:] if r in known), readings[0])


DIGIT = frozenset("0123456789")


def read_combination(text):
    """The four digits of a combination cell ("4092", "4 0 9 2", "4-0-9-2"), or None."""
    digits = re.sub(r"[\s,;.\-/]", "", text)
    return digits if len(digits) == 4 and all(c in DIGIT for c in digits) else None


class _Nothing(list):
    """The one empty list that grades share until something is added to theirs (Grade.add);
    it equals [] and cannot be changed."""
    __slots__ = ()

    def _refused(self, *_):
        raise TypeError("a grade's shared empty list: add to it with Grade.add")

    append = insert = extend = __setitem__ = __iadd__ = _refused


NONE = _Nothing()


class Grade:
    __slots__ = ("line", "student", "copy", "items", "flags", "notes", "problems", "pairs",
                 "wrongs", "status", "time", "costs", "hints")

    # flags, notes, problems, pairs and wrongs stay the shared empty NONE until something is
    # added (add): a grading of 100,000 lines keeps 100,000 grades.
    def __init__(self, line, student):
        self.line, self.student = line, student
        self.copy = None
        self.items = [NOT_GIVEN] * len(ITEMS)
        self.flags = self.notes = self.problems = NONE
        self.pairs = NONE  # (kind, what fits, the other copy it fits); kind: digits, addresses
        self.wrongs = {}  # item: its kind (kit.mistakes), for each wrong item
        self.status = GRADED
        self.time = None
        self.costs = {}  # item: what its hints cost (kit.hints.item_costs)
        self.hints = ""  # the student's hints, as the gradebook shows them

    def add(self, what, value, first=False):
        """Adds value to the list what (flags, notes, problems, pairs), first or last."""
        values = getattr(self, what)
        if values is NONE:
            setattr(self, what, [value])
        elif first:
            values.insert(0, value)
        else:
            values.append(value)

    def item(self, name):
        return self.items[ITEMS.index(name)]

    def right(self):
        return self.items.count(RIGHT)

    def score(self):
        """The items right less what their hints cost: an int, or a decimal.Decimal where a hint
        cost something."""
        return self.right() - sum(self.costs.values())


def find_copy(answers, grade, student, given):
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


def grade_row(answers, row, line):
    """The grade of one submission, row a dict by field of its cells (None: no such cell)."""
    for field, value in list(row.items()):
        if value is not None and len(value) > MAX_FIELD:
            row[field] = None if field != "student" else value[:SHOWN_FIELD] + "\u2026"
            row.setdefault("unread", []).append(field)
    unread = row.pop("unread", [])
    grade = Grade(line, student_id(row.get("student") or ""))
    for field in unread:
        grade.add("problems", "the %s cell is longer than %d characters: not read" % (
            field, MAX_FIELD))
    copy = grade.copy = find_copy(answers, grade, "" if "student" in unread else grade.student,
                                  (row.get("file") or "").strip())
    if copy is None:
        return grade

    evidence = collections.defaultdict(list)  # another copy: the items that are its answers
    digits = combination_of(row, grade)
    if digits is not None:
        if digits == copy.answer:
            grade.items[0] = RIGHT
        else:
            grade.items[0] = WRONG
            others = [c for c in answers.with_answer(digits) if c is not copy]
            wrong = wrong_combination(copy.own, digits, bool(others))
            grade.wrongs["combination"] = wrong.kind
            grade.add("notes", "combination %s: wrong, %s" % (digits, wrong.text))
            if wrong.kind in EVIDENCE_KINDS:
                for other in others:
                    evidence[other].append("combination")
    for index, column in enumerate(COLUMNS, 1):
        text = (row.get(column) or "").strip()
        if not text:
            continue
        readings, problem = read_address(text, answers.base)
        if problem:
            grade.add("problems", "%s: %s" % (column, problem))
            continue
        address = answers.reading(column, readings)
        if address in copy.places[column]:
            grade.items[index] = RIGHT
            continue
        grade.items[index] = WRONG
        others = [c for c in answers.index[column].get(address, ()) if c is not copy]
        wrong = wrong_address(copy.own, column, address, bool(others))
        grade.wrongs[column] = wrong.kind
        grade.add("notes", "%s %#x: wrong, %s" % (column, address, wrong.text))
        if wrong.kind in EVIDENCE_KINDS:
            for other in others:
                evidence[other].append(column)
    named, alone = flag_sources(evidence)
    for other, items in named:
        grade.add("flags", "%s fit %s, not the student's own copy: %d of %d answers are "
                           "that copy's" % (" and ".join(items), other.who(), len(items),
                                            len(ITEMS)))
        grade.add("pairs", ("addresses" if "combination" not in items else "digits",
                            " and ".join(items), other))
    for item in alone:
        grade.add("notes", "%s: another copy's answer, alone: no flag" % item)
    return grade


def combination_of(row, grade):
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


def map_header(header, mapping, answers, rows):
    """{position: field} of a submissions header, and the notes on it. mapping: {field: header
    name} given by the teacher (--column). For the student's id, of the columns that may hold it,
    the one whose cells find the most students of the class."""
    folded = {}
    for position, name in enumerate(header):
        folded.setdefault(cell_value(name).strip().casefold(), position)
    positions, notes = {}, []
    for field, name in mapping.items():
        position = folded.get(name.strip().casefold())
        if position is None:
            raise Refused("--column %s=%s: the submissions have no column %r (they have: %s)" % (
                field, name, name, ", ".join(repr(cell_value(h)) for h in header[:20])))
        positions[field] = position
    for field, names in HEADER_NAMES.items():
        if field in positions:
            continue
        found = [folded[n] for n in names if n in folded]
        if not found:
            continue
        if field == "student" and len(found) > 1 and answers.by_student:
            def matches(position):
                return sum(1 for _, cells in rows if position < len(cells) and
                           id_key(cell_value(cells[position])) in answers.by_student)
            best = max(found, key=lambda p: (matches(p), -found.index(p)))
            if best != found[0]:
                notes.append("student ids read from the column %r, whose ids are the class's" %
                             cell_value(header[best]))
            found = [best]
        positions[field] = found[0]
    return {position: field for field, position in positions.items()}, notes


def described(sheet, fields):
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


def read_times(grades_cells):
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


def grade(answers, submissions_path, mapping=None):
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
    grades, time_cells = [], []
    for line, cells in sheet.rows:
        row = {field: None for field in fields.values()}
        for position, field in fields.items():
            if position < len(cells):
                row[field] = cell_value(cells[position])
                if row[field].strip() == NO_ANSWER and field in ANSWERED:
                    row[field] = ""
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
    grades += not_handed_in(answers, grades)
    for g in grades:
        if g.problems and g.status == GRADED and g.copy is None:
            g.status = NOT_READ
        if g.problems:
            g.add("notes", "line %d: %s" % (g.line, "; ".join(g.problems)), first=True)
    return grades, notes


def supersede(grades):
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


def listed(lines):
    if len(lines) <= MAX_LISTED:
        return ", ".join(map(str, lines))
    return "%s and %d more" % (", ".join(map(str, lines[:MAX_LISTED])), len(lines) - MAX_LISTED)


def not_handed_in(answers, grades):
    """A Grade for every student of the class whose copy no counted row was graded against."""
    handed = {g.copy.file for g in grades if g.copy is not None and g.status == GRADED}
    missing = []
    for copy in answers.copies:
        if copy.student and copy.file not in handed:
            g = Grade(0, copy.student)
            g.copy, g.status = copy, NOT_HANDED_IN
            g.add("notes", "not handed in")
            missing.append(g)
    return missing


def counted(grades):
    return [g for g in grades if g.status == GRADED]


def results(answers, grades):
    """The score of every student of the class, for a platform's import file (kit.exports)."""
    if not answers.by_student:
        raise Refused("the class was made without a roster: its copies have no students whose "
                      "grades a platform could import")
    score = {g.copy.file: g.score() for g in counted(grades)}
    return [Result(c.student, c.name, score.get(c.file, 0), len(ITEMS), c.file in score)
            for c in answers.copies if c.student]


def lms_roster(path):
    """What a platform's own export of the students (--roster) says of each, by id_key; None
    without one."""
    if path is None:
        return None
    _, shape, sheet = read_roster_sheet(path)
    return LmsRoster(shape.source, shape.id_header, {
        id_key(student): cells for _, student, _, cells in roster_rows(sheet, shape)})


def charge_hints(grades, folder, costs=None):
    """Takes what each counted grade's hints cost from its items (kit.hints.item_costs), from the
    ledger of the class folder, and gives every student's grade their hints; a note to print, or
    None when the folder has no ledger."""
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


def hint_summary(grades, folder):
    """What the class page shows of the hints (kit.report.ClassSummary.hints), or None without a
    ledger."""
    ledger = read_ledger(folder)
    if not ledger:
        return None
    return release_counts(ledger, {g.copy.file for g in grades if g.copy is not None})


def write_gradebook(path, grades, bom=False):
    write_new(path, ("\ufeff" if bom else "") + csv_text(GRADEBOOK_HEADER, (
        [g.student, g.copy.file if g.copy else ""] + g.items
        + [number_text(g.score()), len(ITEMS), g.hints, "; ".join(g.flags), "; ".join(g.notes),
           g.status]
        for g in grades)))


def item_counts(grades):
    counts = {item: [0, 0, 0] for item in ITEMS}
    slot = {RIGHT: 0, WRONG: 1, NOT_GIVEN: 2}
    for g in grades:
        for item, value in zip(ITEMS, g.items):
            counts[item][slot[value]] += 1
    return {item: tuple(c) for item, c in counts.items()}


def summary(grades, path, notes=()):
    graded = counted(grades)
    missing = [g for g in grades if g.status == NOT_HANDED_IN]
    lines = ["grade: %d submission(s) graded into %s" % (len(graded), printable(path))]
    lines += ["  %s" % printable(n) for n in notes]
    if graded:
        mean = sum(g.score() for g in graded) / len(graded)
        lines.append("  mean score %.2f of %d" % (mean, len(ITEMS)))
        for item, counts in item_counts(graded).items():
            lines.append("  %-12s right %d, wrong %d, not given %d" % (item, *counts))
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


def class_summary(grades: list[Grade], answers_folder: str, submissions_path: str,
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
            found = pairs.setdefault((who, other.who()), ({}, {}, []))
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
        flag_rule=FLAG_RULE,
        wrong_kinds=list(KIND_NAMES.items()),
        wrongs={item: dict(c) for item, c in wrongs.items()},
        students=[StudentRow(g.student, g.copy.file if g.copy else "", number_text(g.score())
                             if g.status == GRADED else None, list(g.items), list(g.flags),
                             list(g.notes), g.status, g.hints) for g in students],
        not_handed_in=sum(1 for g in grades if g.status == NOT_HANDED_IN),
        hints=hint_summary(grades, answers_folder))


def whose(answers, what):
    """The copies a file, a SHA-256 or four digits belong to, as text lines."""
    if os.path.isfile(what):
        digest = sha256(what)
        found = [c for c in answers.copies if c.sha256 == digest]
        label = "%s (SHA-256 %s)" % (what, digest)
    elif answers.find(what) is not None and not re.fullmatch(r"[0-9]{4}", what):
        found = [answers.find(what)]
        label = what
    elif re.fullmatch(r"[0-9a-fA-F]{64}", what):
        found = [c for c in answers.copies if c.sha256 == what.lower()]
        label = "SHA-256 %s" % what.lower()
    elif re.fullmatch(r"[0-9]{4}", what):
        found = answers.with_answer(what)
        label = "the answer %s" % what
    else:
        raise Refused("--whose takes a file, a SHA-256 (64 hex digits) or four digits 0-9, "
                      "not %r" % what)
    if not found:
        return False, "%s: no copy of this class" % label
    return True, "%s: %s" % (label, "; ".join(c.who() for c in found))


def parser() -> argparse.ArgumentParser:
    text = __doc__ % {"rule": textwrap.fill(ADDRESS_RULE, 96), "field": MAX_FIELD,
                      "flag": textwrap.fill(FLAG_RULE, 96),
                      "rows": format(MAX_LINES, ","), "mib": MAX_FILE_MIB}
    result = command_parser(
        "grade", text.split("\n\n", 1)[1],
        usage="%(prog)s SUBMISSIONS DIR [--out FILE] [--column ITEM=HEADER ...]\n"
              "                   [--export moodle|canvas|blackboard ...]\n"
              "       %(prog)s --whose FILE|SHA256|DIGITS DIR",
        codes={DONE: "every cell was read; with --whose, the copy is the class's",
               FAILED: "some cells could not be read (the rest of their lines is graded); "
                       "with --whose, the copy is not the class's",
               REFUSED: "nothing could be graded (a missing or unreadable file, one too large) "
                        "or a file could not be written (the message names it)"})
    result.add_argument("args", nargs="*", metavar="SUBMISSIONS DIR", help="the submissions and "
                        "the folder of the copies (only the folder with --whose)")
    result.add_argument("--whose", metavar="FILE|SHA256|DIGITS",
                        help="say whose copy a file, a checksum or an answer is")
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
    exports.add_argument("--export", choices=FORMATS, help="the platform")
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


def parse_arguments(argv):
    """The command's arguments; a usage error (SystemExit 2) names what is missing."""
    commands = parser()
    args = commands.parse_args(argv)
    if args.whose and len(args.args) != 1:
        commands.error("--whose takes the folder of the copies, as in: grade --whose %s "
                       "~/class-2b" % printable(args.whose) if not args.args else
                       "--whose takes only the folder of the copies")
    if not args.whose and len(args.args) != 2:
        commands.error("expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b")
    unused = [o for o, v in (("--roster", args.roster), ("--assignment", args.assignment),
                             ("--column-id", args.column_id),
                             ("--missing-as-zero", args.missing_as_zero)) if v]
    if unused and not args.export:
        commands.error("%s go%s with --export moodle|canvas|blackboard" % (
            ", ".join(unused), "" if len(unused) > 1 else "es"))
    args.mapping = {}
    for given in args.column:
        field, _, name = given.partition("=")
        fields = {f.casefold(): f for f in FIELDS}
        if field.strip().casefold() not in fields or not name.strip():
            commands.error("--column takes ITEM=HEADER, ITEM one of %s, not %r" % (
                ", ".join(FIELDS), given))
        args.mapping[fields[field.strip().casefold()]] = name
    return args


def write_report(grades, answers_folder, submissions_path, gradebook_path):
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
               TEMPLATE_FILE: "the class's submissions template", SUMS_FILE: "the copies' "
               "checksums", RECORD_FILE: "the class folder's record", RESULTS_FILE: "the "
               "result of scripts/verify"}


def outputs(gradebook, export=None):
    """The files a grading into gradebook writes: the gradebook, the class page, the import
    file of export (a platform, or None)."""
    stem = os.path.splitext(gradebook)[0]
    return [gradebook, stem + REPORT_SUFFIX] + ([stem + "-%s.csv" % export] if export else [])


def in_folder(path, folder):
    """True when path names a file right in folder (links and .. resolved)."""
    return os.path.realpath(os.path.dirname(path)) == os.path.realpath(folder)


def why_not(path, folder, answers, inputs):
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
        if (any(name.lower() == c.file.lower() for c in answers.copies)
                or (record and name in record.files)):
            return "%s is one of the class's own files" % path
    if os.path.lexists(path):
        return "%s is there already (an earlier grading, or another file): writing here would " \
               "lose it" % path
    return None


def record(folder, path):
    """Records a file the grading wrote in the class folder as the term's work in its record."""
    if in_folder(path, folder):
        add_to_record(folder, os.path.basename(path), work=True)


def choose_gradebook(args, answers, inputs):
    """The gradebook's path: --out, refused when it or a file written beside it may not be
    written (why_not); else the first free name DIR/gradebook.csv, gradebook-2.csv, ...
    Returns (the path, the earlier gradebook kept, or None)."""
    folder = args.args[-1]
    if args.out:
        path = os.path.abspath(args.out)
        faults = [why for why in [why_not(p, folder, answers, inputs)
                                      for p in outputs(path, args.export)] if why]
        if faults:
            raise Refused("nothing written: %s; choose another --out, or none: the gradebook "
                          "then takes a free name in %s" % ("; ".join(faults), folder))
        return path, None
    first = os.path.abspath(os.path.join(folder, GRADEBOOK))
    stem, suffix = os.path.splitext(first)
    for number in range(1, 10000):
        path = first if number == 1 else "%s-%d%s" % (stem, number, suffix)
        if not any(why_not(p, folder, answers, inputs) for p in outputs(path, args.export)):
            return path, (first if number > 1 else None)
    raise Refused("nothing written: %s holds 9999 gradebooks; name one with --out" % folder)


def main(argv: list[str] | None = None) -> int:
    """The command scripts/grade."""
    args = parse_arguments(argv)
    return run("grade", lambda: graded(args))


def graded(args):
    """Grades (or answers --whose) as the arguments ask, writes every file, then says what it
    did; the exit code."""
    answers = Answers(args.args[-1])
    if args.whose:
        known, text = whose(answers, args.whose)
        print(printable(text))
        return DONE if known else FAILED
    inputs = [("the submissions", args.args[0]), ("the platform's roster", args.roster)]
    path, kept = choose_gradebook(args, answers, inputs)
    grades, notes = grade(answers, args.args[0], args.mapping)
    notes += list(filter(None, [charge_hints(grades, args.args[-1], args.hint_cost)]))
    export = None
    if args.export:  # made before anything is written: a refused export writes nothing
        export = (outputs(path, args.export)[2], export_text(
            args.export, results(answers, grades), lms_roster(args.roster), args.assignment,
            args.column_id, args.bom, args.missing_as_zero))
    write_gradebook(path, grades, args.bom)
    record(args.args[-1], path)
    if export:
        write_new(*export)
        record(args.args[-1], export[0])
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
    unread = [g for g in grades if g.problems]
    for g in unread[:MAX_PRINTED]:
        print("grade: %s line %d: %s; not read, the rest of the line is graded" % (
            printable(args.args[0]), g.line, printable("; ".join(g.problems))), file=sys.stderr)
    if len(unread) > MAX_PRINTED:
        print("grade: ... and %d more lines with cells not read, in the gradebook's notes" % (
            len(unread) - MAX_PRINTED), file=sys.stderr)
    return FAILED if unread else DONE
