"""grade SUBMISSIONS DIR [--out FILE]
grade --whose FILE|SHA256|DIGITS DIR

Grades the students' submissions against the answers of a set of keyed copies (the folder DIR
that scripts/variants wrote: answers.csv and answer-key.csv), offline, and writes a gradebook and
a class page.

SUBMISSIONS is a CSV file (UTF-8, UTF-16 with its byte order mark, else Windows-1252; cells
separated by ",", ";" or tab) with the header of submissions-template.csv:
  student,file,a,b,c,d,check,compare,MakeToken,digits
one row per student. The copy is found by the `file` column (its file name, with or without
.exe, in any case, or its SHA-256) or, when that is empty, by the student's id in answers.csv
(in any case and Unicode form).
a..d are the digits the student sets on dials a, b, c, d. The four address columns are optional:
  check      where TForm1::image calls the check (the key's `check call`)
  compare    the comparison of the tokens (`token comparison`)
  MakeToken  the function that makes a token (any form of it, where a copy has several)
  digits     where the stored digits are (`stored digits`)
%(rule)s
An address is read in hexadecimal, written as debuggers and disassemblers show it, in any case,
with leading zeros or not: 0x0043a1b0, 43a1b0h, 0043A1B0 (and 64-bit 00000001`40001000). A
number of digits 0-9 alone is read as hexadecimal too, unless only its decimal reading is an
address of the class (4202816 is 0x402140): no copy lies where both readings could fall, so
none is read both ways.

The gradebook (default DIR/gradebook.csv, readable by its owner only) has one row per
submission: student, copy, each item right, wrong or not given, the score (items right) out of
the items graded, flags and notes. A submission whose digits are another copy's answer, or whose
addresses fit another copy's layout and not the student's own, is flagged with the copy and
student it came from. A malformed line (a missing column, an unknown copy, digits that are not
four digits 0-9, an address that is not one, a cell over %(field)d characters) is reported
with its line number and scored as not given. Beside the gradebook, the class page (the same
name ending in .html) shows the scores, the items and the flags; it needs matplotlib
(python3-matplotlib), and without it is skipped, saying so. A short summary goes to the standard
output, the malformed lines to the standard error. The submissions file may hold at most
%(rows)s lines and %(mib)d MiB.

--whose says whose copy a file (by its SHA-256), a checksum or a four-digit answer is.

Exit code: 0 when every line was graded, 1 when some lines were malformed (they are still in the
gradebook), 2 when nothing could be graded (a missing or unreadable file, one too large).
"""
# Conventions:
# - The submissions are read by kit.sheets (UTF-8, UTF-16 with its byte order mark, else
#   Windows-1252; ",", ";" or tab); a line is numbered as an editor shows it: a row's number is
#   that of its first line (a quoted cell may hold line ends).
# - Student ids are compared as the roster compares them (kit.roster.id_key: regardless of case
#   and Unicode form, the blanks around them not counted); copies' file names regardless of case,
#   as on Windows; every cell is read through kit.files.cell_value.
# - Every address is graded by kit.answerkey.ADDRESS_RULE: for each copy and column, the set of
#   addresses that count; an index from each address to the copies it counts for finds the copy
#   a wrong address fits, so grading is linear in the submissions.
import argparse
import os
import re
import sys
import textwrap

from kit.answerkey import ADDRESS_RULE, MAKE_TOKEN, SUBMITTED, TEMPLATE_HEADER, read_answer_key
from kit.files import (Refused, cell_value, csv_text, printable, read_answers, replace_private,
                       sha256)
from kit.roster import id_key, student_id
from kit.sheets import read_sheet

GRADEBOOK = "gradebook.csv"
REPORT_SUFFIX = ".html"
COLUMNS = list(SUBMITTED)  # the address columns, by the template's names
ITEMS = ["combination"] + COLUMNS
REQUIRED = TEMPLATE_HEADER[:TEMPLATE_HEADER.index("d") + 1]
RIGHT, WRONG, NOT_GIVEN = "right", "wrong", "not given"

# The limits of a submissions file: far above a class's (1000 copies at most), low enough that
# grading stays within seconds and a few hundred MB.
MAX_FILE_MIB = 32
MAX_LINES = 200_000
MAX_FIELD = 1024  # characters of a cell
SHOWN_FIELD = 40  # characters of an over-long cell kept in the gradebook
MAX_LISTED = 5  # line numbers a flag names of a copy handed in on several lines
MAX_PRINTED = 50  # flagged and malformed lines printed; the gradebook has them all
MAX_ADDRESS = 1 << 64


class Copy:
    __slots__ = ("file", "sha256", "answer", "student", "key", "name", "places")

    def __init__(self, file, sha256, answer, student, name):
        self.file, self.sha256, self.answer = file, sha256.lower(), answer
        self.student, self.key, self.name = student, id_key(student), name
        self.places = {column: set() for column in COLUMNS}  # the addresses that count

    def who(self):
        if not self.student:
            return self.file
        return "%s (student %s%s)" % (self.file, self.student,
                                       ", " + self.name if self.name else "")


def counts_for(column, item):
    """Whether the answer key's item gives an address that counts for the column: the item the
    column names, any form of a function ("MakeToken(int)") or the row named after the column."""
    wanted = SUBMITTED[column]
    return item in (wanted, column) or (wanted == MAKE_TOKEN and item.startswith(wanted + "("))


class Answers:
    """The copies of DIR with their answers and the addresses that count for each, indexed."""

    def __init__(self, folder):
        self.copies = []
        for row in read_answers(folder):
            answer = "".join((row.get(c) or "").strip() for c in "abcd")
            if not row.get("file") or not re.fullmatch(r"[0-9]{4}", answer):
                raise Refused("%s: not an answer sheet of scripts/variants" %
                              os.path.join(folder, "answers.csv"))
            self.copies.append(Copy(row["file"], row.get("sha256") or "", answer,
                                    student_id(row.get("student") or ""),
                                    (row.get("name") or "").strip()))
        self.by_name, self.by_student, self.by_answer = {}, {}, {}
        for c in self.copies:
            for name in (c.file, os.path.splitext(c.file)[0], c.sha256):
                if name:
                    self.by_name.setdefault(name.lower(), c)
            if c.student:
                self.by_student.setdefault(c.key, []).append(c)
            self.by_answer.setdefault(c.answer, []).append(c)
        by_file = {c.file: c for c in self.copies}
        self.index = {column: {} for column in COLUMNS}  # address: the copies it counts for
        for file, rows in read_answer_key(folder).items():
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
                for column in columns:
                    copy.places[column].add(address)
                    found = self.index[column].setdefault(address, [])
                    if copy not in found:
                        found.append(copy)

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


# The spellings of an address: 0x0043a1b0, 43a1b0h, 0043a1b0; WinDbg's 00000001`40001000.
ADDRESS = re.compile(r"0[xX]([0-9a-fA-F]+(?:`[0-9a-fA-F]+)?)|([0-9a-fA-F]+)[hH]|"
                     r"([0-9a-fA-F]+(?:`[0-9a-fA-F]+)?)")
DIGIT = frozenset("0123456789")


def read_address(text):
    """(readings, None) or (None, what is wrong with the text). The readings of a hexadecimal
    address are one; of a number of digits 0-9 alone, its hexadecimal and its decimal value."""
    text = text.strip()
    found = ADDRESS.fullmatch(text)
    if not found:
        return None, ("%r is not an address: write it in hexadecimal, as 0x0043a1b0, 43a1b0h "
                      "or 0043a1b0" % text)
    digits = found.group(1) or found.group(2) or found.group(3)
    readings = (int(digits.replace("`", ""), 16),)
    if found.group(3) and all(c in DIGIT for c in digits):
        readings += (int(digits, 10),)
    if readings[0] >= MAX_ADDRESS:
        return None, "%r is too large for an address" % text
    return readings, None


class Grade:
    __slots__ = ("line", "student", "copy", "items", "flags", "notes", "problems", "pairs")

    def __init__(self, line, student):
        self.line, self.student = line, student
        self.copy = None
        self.items = [NOT_GIVEN] * len(ITEMS)
        self.flags, self.notes, self.problems = [], [], []
        self.pairs = []  # (kind, what fits, the other copy it fits); kind: copy, digits, addresses

    def item(self, name):
        return self.items[ITEMS.index(name)]

    def score(self):
        return self.items.count(RIGHT)


def grade_row(answers, row, line):
    """The grade of one submission, row a dict by column of its cells (None: no such cell)."""
    problems = []
    for column, value in row.items():
        if value is not None and len(value) > MAX_FIELD:
            problems.append("the %s cell is %d characters long, at most %d" % (
                column, len(value), MAX_FIELD))
            row[column] = value[:SHOWN_FIELD] + "\u2026"
    grade = Grade(line, student_id(row.get("student") or ""))
    if problems:  # a line with a cell no student writes is not read further
        grade.problems = problems
        return malformed(grade)
    missing = [c for c in REQUIRED if c in row and row[c] is None]
    if missing:
        grade.problems.append("missing column %s" % ", ".join(missing))
    # The copy: by its file name or checksum, else by the student's id.
    given = (row.get("file") or "").strip()
    if given:
        grade.copy = answers.find(given)
        if grade.copy is None:
            grade.problems.append("unknown copy %r" % given)
    elif grade.student:
        grade.copy = answers.of_student(grade.student)
        if grade.copy is None:
            grade.problems.append("unknown copy: no file given and no copy of student %r"
                                  % grade.student)
    else:
        grade.problems.append("unknown copy: neither file nor student given")
    copy = grade.copy
    if copy is not None and grade.student and copy.student and copy.key != id_key(grade.student):
        grade.flags.append("handed in for %s, a copy of another student" % copy.who())
        grade.pairs.append(("copy", "the copy handed in", copy))

    digits = [(row.get(c) or "").strip() for c in "abcd"]
    if any(digits):
        if all(len(d) == 1 and d in DIGIT for d in digits):
            answer = "".join(digits)
            if copy is not None:
                grade.items[0] = RIGHT if answer == copy.answer else WRONG
            if copy is None or answer != copy.answer:
                for other in answers.with_answer(answer):
                    grade.flags.append("the digits %s are the answer of %s" % (
                        answer, other.who()))
                    grade.pairs.append(("digits", "the digits", other))
        else:
            grade.problems.append("the digits %s are not four digits 0-9" % " ".join(
                repr(d) for d in digits))

    fitting = {}  # another copy: the columns whose address fits it and not the student's copy
    for index, column in enumerate(COLUMNS, 1):
        text = (row.get(column) or "").strip()
        if not text:
            continue
        readings, problem = read_address(text)
        if problem:
            grade.problems.append("%s: %s" % (column, problem))
            continue
        if copy is None:
            continue
        address = answers.reading(column, readings)
        if address in copy.places[column]:
            grade.items[index] = RIGHT
            continue
        grade.items[index] = WRONG
        for other in answers.index[column].get(address, ()):
            if other is not copy:
                fitting.setdefault(other.file, (other, []))[1].append(column)
    for other, columns in fitting.values():
        grade.flags.append("the %s address%s fit%s %s, not the student's own copy" % (
            ", ".join(columns), "es" if len(columns) > 1 else "",
            "" if len(columns) > 1 else "s", other.who()))
        grade.pairs.append(("addresses", "the %s address%s" % (
            ", ".join(columns), "es" if len(columns) > 1 else ""), other))
    return malformed(grade) if grade.problems else grade


def malformed(grade):
    """A malformed line counts for nothing: every item not given, no flag, said so in the notes."""
    grade.items = [NOT_GIVEN] * len(ITEMS)
    grade.flags, grade.pairs = [], []
    grade.notes = ["malformed line %d: %s" % (grade.line, "; ".join(grade.problems))]
    return grade


def read_submissions(path):
    """The Sheet of a submissions file (kit.sheets.read_sheet), refused past MAX_FILE_MIB or
    MAX_LINES."""
    return read_sheet(path, "the submissions", MAX_FILE_MIB << 20, MAX_LINES)


def grade(answers, submissions_path, notes=None):
    """The grades of every line of the submissions, and the columns the header lacks; what the
    teacher should know of how the file was read is added to notes (a list) if given."""
    sheet = read_submissions(submissions_path)
    if notes is not None:
        notes.extend(sheet.notes)
    # The header's names, in any case, as the template's; other columns are ignored.
    names = {name.lower(): name for name in TEMPLATE_HEADER}
    header = [names.get(cell_value(h).strip().lower()) for h in sheet.header]
    header_problems = [c for c in REQUIRED if c not in header]
    grades = []
    for line, cells in sheet.rows:  # blank lines are left out
        row = {name: None for name in TEMPLATE_HEADER if name in header}
        for position, cell in enumerate(cells):
            name = header[position] if position < len(header) else None
            if name is not None:
                row[name] = cell_value(cell)
            elif len(cell) > MAX_FIELD:  # another column's cell: only its length matters
                row["column %d" % (position + 1)] = cell
        g = grade_row(answers, row, line)
        if header_problems:
            g.problems.insert(0, "missing column %s" % ", ".join(header_problems))
            malformed(g)
        grades.append(g)
    # The same copy handed in on several well-formed lines: each names the first few lines.
    seen = {}
    for g in grades:
        if g.copy is not None and not g.problems:
            lines = seen.setdefault(g.copy.file, [0, []])
            lines[0] += 1
            if len(lines[1]) < MAX_LISTED:
                lines[1].append(g.line)
    for g in grades:
        if g.copy is not None and not g.problems and seen[g.copy.file][0] > 1:
            count, first = seen[g.copy.file]
            g.flags.append("%s is handed in on %s" % (g.copy.file, (
                "lines " + ", ".join(map(str, first)) if count <= MAX_LISTED else
                "%d lines: %s and %d more" % (count, ", ".join(map(str, first)),
                                              count - MAX_LISTED))))
    return grades, header_problems


def write_gradebook(path, grades):
    replace_private(path, csv_text(
        ["student", "copy"] + ITEMS + ["score", "out_of", "flags", "notes"],
        ([g.student, g.copy.file if g.copy else ""] + g.items
         + [g.score(), len(ITEMS), "; ".join(g.flags), "; ".join(g.notes)] for g in grades)))


def item_counts(grades):
    counts = {item: [0, 0, 0] for item in ITEMS}
    slot = {RIGHT: 0, WRONG: 1, NOT_GIVEN: 2}
    for g in grades:
        for item, value in zip(ITEMS, g.items):
            counts[item][slot[value]] += 1
    return {item: tuple(c) for item, c in counts.items()}


def summary(grades, path):
    lines = ["grade: %d submission(s) graded into %s" % (len(grades), printable(path))]
    if grades:
        mean = sum(g.score() for g in grades) / len(grades)
        lines.append("  mean score %.2f of %d" % (mean, len(ITEMS)))
        for item, counts in item_counts(grades).items():
            lines.append("  %-12s right %d, wrong %d, not given %d" % (item, *counts))
    flagged = [g for g in grades if g.flags]
    lines.append("  flagged: %d" % len(flagged))
    for g in flagged[:MAX_PRINTED]:
        lines.append("    line %d, %s: %s" % (g.line, printable(g.student) or "(no student)",
                                               printable("; ".join(g.flags))))
    if len(flagged) > MAX_PRINTED:
        lines.append("    ... and %d more, in the gradebook's flags" % (
            len(flagged) - MAX_PRINTED))
    return "\n".join(lines)


def class_summary(grades, answers_folder, submissions_path, gradebook_path):
    """What the class page shows of a grading (kit.report.ClassSummary)."""
    from kit.report import KINDS, MAX_TABLE, ClassSummary
    scores = [0] * (len(ITEMS) + 1)
    for g in grades:
        scores[g.score()] += 1
    pairs = {}  # (who, whose copy): the kinds and what fits, the first lines
    for g in grades:
        who = g.student or "line %d" % g.line
        for kind, what, other in g.pairs:
            found = pairs.setdefault((who, other.who()), ({}, {}, []))
            found[0][kind] = True
            found[1][what] = True
            if g.line not in found[2] and len(found[2]) < MAX_LISTED:
                found[2].append(g.line)
    malformed_lines = [g for g in grades if g.problems]
    return ClassSummary(
        title=os.path.basename(os.path.abspath(answers_folder)),
        sources=[("Submissions:", os.path.abspath(submissions_path)),
                 ("Copies:", os.path.abspath(answers_folder)),
                 ("Gradebook:", gradebook_path)],
        items=ITEMS, counts=item_counts(grades), score_counts=scores, out_of=len(ITEMS),
        submissions=len(grades), flagged=sum(1 for g in grades if g.flags),
        # A pair's kinds in one order, however its lines came: the chart gives each mix one colour.
        pairs=[(who, whose, ", ".join(sorted(kinds, key=list(KINDS).index)), "; ".join(what),
                ", ".join(map(str, lines)))
               for (who, whose), (kinds, what, lines) in pairs.items()],
        pair_total=len(pairs),
        malformed=[(g.line, g.student, "; ".join(g.problems))
                   for g in malformed_lines[:MAX_TABLE]],
        malformed_total=len(malformed_lines))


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


def parser():
    text = __doc__ % {"rule": textwrap.fill(ADDRESS_RULE, 96), "field": MAX_FIELD,
                      "rows": format(MAX_LINES, ","), "mib": MAX_FILE_MIB}
    result = argparse.ArgumentParser(
        prog="grade", allow_abbrev=False, description=text.split("\n\n", 1)[1],
        usage="%(prog)s SUBMISSIONS DIR [--out FILE]\n"
              "       %(prog)s --whose FILE|SHA256|DIGITS DIR",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    result.add_argument("args", nargs="*", metavar="SUBMISSIONS DIR", help="the submissions and "
                        "the folder of the copies (only the folder with --whose)")
    result.add_argument("--whose", metavar="FILE|SHA256|DIGITS",
                        help="say whose copy a file, a checksum or an answer is")
    result.add_argument("--out", help="the gradebook (default DIR/%s); the class page is "
                        "written beside it, ending in %s" % (GRADEBOOK, REPORT_SUFFIX))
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
    replace_private(path, page)
    return path


def main(argv=None):
    args = parse_arguments(argv)
    try:
        answers = Answers(args.args[-1])
        if args.whose:
            known, text = whose(answers, args.whose)
            print(printable(text))
            return 0 if known else 1
        notes = []
        grades, _ = grade(answers, args.args[0], notes)
        for note in notes:
            print("grade: the submissions %s: %s" % (printable(args.args[0]), note),
                  file=sys.stderr)
        path = os.path.abspath(args.out or os.path.join(args.args[-1], GRADEBOOK))
        write_gradebook(path, grades)
    except (Refused, OSError) as error:
        print("grade: %s" % printable(str(error)), file=sys.stderr)
        return 2
    print(summary(grades, path))
    report = write_report(grades, args.args[-1], args.args[0], path)
    if report:
        print("  class page: %s" % printable(report))
    malformed_lines = [g for g in grades if g.problems]
    for g in malformed_lines[:MAX_PRINTED]:
        print("grade: %s line %d: %s; scored as not given" % (
            printable(args.args[0]), g.line, printable("; ".join(g.problems))), file=sys.stderr)
    if len(malformed_lines) > MAX_PRINTED:
        print("grade: ... and %d more malformed lines, in the gradebook's notes" % (
            len(malformed_lines) - MAX_PRINTED), file=sys.stderr)
    return 1 if malformed_lines else 0
