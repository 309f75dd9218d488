"""grade SUBMISSIONS DIR [--out FILE]
grade --whose FILE|SHA256|DIGITS DIR

Grades the students' submissions against the answers of a set of keyed copies (the folder DIR
that scripts/variants wrote: answers.csv and answer-key.csv), offline, and writes a gradebook.

SUBMISSIONS is a CSV file with the header of submissions-template.csv:
  student,file,a,b,c,d,check,compare,MakeToken,digits
one row per student. The copy is found by the `file` column (its file name or its SHA-256) or,
when that is empty, by the student's id in answers.csv. a..d are the digits the student sets on
dials a, b, c, d. The four address columns are optional; an address is written in hex as 0x...
(or with a trailing h), or in decimal:
  check      where TForm1::image calls the check (the key's `check call`)
  compare    the comparison of the tokens (`token comparison`)
  MakeToken  the function that makes a token: any address inside it counts
  digits     where the stored digits are (`stored digits`)
An address counts where it is the key's address or, for a function, any address inside that
function in the student's own copy.

The gradebook (default DIR/gradebook.csv, readable by its owner only) has one row per
submission: student, copy, each item right, wrong or not given, the score (items right) out of
the items graded, flags and notes. A submission whose digits are another copy's answer, or whose
addresses fit another copy's layout and not the student's own, is flagged with the copy and
student it came from. A malformed line (a missing column, an unknown copy, digits that are not
four digits 0-9, an address that is not a number) is reported with its line number and scored as
not given. A short summary goes to the standard output, the malformed lines to the standard error.

--whose says whose copy a file (by its SHA-256), a checksum or a four-digit answer is.

Exit code: 0 when every line was graded, 1 when some lines were malformed (they are still in the
gradebook), 2 when nothing could be graded (a missing or unreadable file).
"""
import argparse
import csv
import io
import os
import re
import sys

from kit.answerkey import MAKE_TOKEN, SUBMITTED, TEMPLATE_HEADER, read_answer_key
from kit.files import Refused, csv_text, read_answers, replace_private, sha256

GRADEBOOK = "gradebook.csv"
# The items a submission can give: its column, the answer key's item it is graded against, and
# whether any address inside the function counts (else only the key's address itself).
ADDRESS_ITEMS = [(column, item, item == MAKE_TOKEN) for column, item in SUBMITTED.items()]
ITEMS = ["combination"] + [column for column, _, _ in ADDRESS_ITEMS]
REQUIRED = TEMPLATE_HEADER[:TEMPLATE_HEADER.index("d") + 1]
RIGHT, WRONG, NOT_GIVEN = "right", "wrong", "not given"


def read_csv(path, what):
    try:
        with open(path, newline="", encoding="utf-8-sig", errors="replace") as f:
            text = f.read()
    except OSError as error:
        raise Refused("cannot read %s %s: %s" % (what, path, error.strerror))
    return text


class Copy:
    def __init__(self, file, sha256, answer, student, name):
        self.file, self.sha256, self.answer = file, sha256.lower(), answer
        self.student, self.name = student, name
        # For each key item: [(start, end)] of the addresses that count for it.
        self.places = {}

    def who(self):
        if not self.student:
            return self.file
        return "%s (student %s%s)" % (self.file, self.student,
                                       ", " + self.name if self.name else "")


class Answers:
    """The copies of DIR with their answers and their places from the answer key."""

    def __init__(self, folder):
        self.copies = []
        for row in read_answers(folder):
            answer = "".join((row.get(c) or "").strip() for c in "abcd")
            if not row.get("file") or not re.fullmatch(r"[0-9]{4}", answer):
                raise Refused("%s: not an answer sheet of scripts/variants" %
                              os.path.join(folder, "answers.csv"))
            self.copies.append(Copy(row["file"], row.get("sha256") or "", answer,
                                    (row.get("student") or "").strip(),
                                    (row.get("name") or "").strip()))
        by_file = {c.file: c for c in self.copies}
        for file, rows in read_answer_key(folder).items():
            copy = by_file.get(file)
            if copy is None:
                continue
            for row in rows.values():
                try:
                    start = int(row["va"], 16)
                except (KeyError, TypeError, ValueError):
                    raise Refused("%s: a row without an address: %s" % (
                        os.path.join(folder, "answer-key.csv"), row))
                end = row.get("end") or ""
                for column, item, whole_function in ADDRESS_ITEMS:
                    if row.get("item") == item or (whole_function and (
                            row.get("item") or "").startswith(item + "(")):
                        stop = int(end, 16) if whole_function and end else start + 1
                        copy.places.setdefault(column, []).append((start, stop))

    def find(self, text):
        """The copy a file name (with or without .exe), a SHA-256 or a student's id names."""
        text = text.strip()
        for c in self.copies:
            if text in (c.file, os.path.splitext(c.file)[0]) or text.lower() == c.sha256:
                return c
        return None

    def of_student(self, student):
        found = [c for c in self.copies if c.student and c.student == student.strip()]
        return found[0] if len(found) == 1 else None

    def with_answer(self, digits):
        return [c for c in self.copies if c.answer == digits]

    def fits(self, copy, column, address):
        return any(start <= address < end for start, end in copy.places.get(column, []))


def parse_address(text):
    """(address, None) or (None, what is wrong with the text)."""
    text = text.strip()
    try:
        if re.fullmatch(r"0[xX][0-9a-fA-F]+", text):
            return int(text, 16), None
        if re.fullmatch(r"[0-9a-fA-F]+[hH]", text):
            return int(text[:-1], 16), None
        if re.fullmatch(r"[0-9]+", text):
            return int(text, 10), None
    except ValueError:
        pass
    return None, "%r is not a number (hex as 0x..., or decimal)" % text


class Grade:
    def __init__(self, line, student):
        self.line, self.student = line, student
        self.copy = None
        self.items = {item: NOT_GIVEN for item in ITEMS}
        self.flags, self.notes, self.problems = [], [], []

    def score(self):
        return sum(1 for v in self.items.values() if v == RIGHT)


def grade_row(answers, row, line, header):
    grade = Grade(line, (row.get("student") or "").strip())
    missing = [c for c in REQUIRED if c in header and row.get(c) is None]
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
    if copy is not None and grade.student and copy.student and copy.student != grade.student:
        grade.flags.append("handed in for %s, a copy of another student" % copy.who())

    digits = [(row.get(c) or "").strip() for c in "abcd"]
    if any(digits):
        if all(re.fullmatch(r"[0-9]", d) for d in digits):
            answer = "".join(digits)
            if copy is not None:
                grade.items["combination"] = RIGHT if answer == copy.answer else WRONG
            if copy is None or answer != copy.answer:
                for other in answers.with_answer(answer):
                    grade.flags.append("the digits %s are the answer of %s" % (
                        answer, other.who()))
        else:
            grade.problems.append("the digits %s are not four digits 0-9" % " ".join(
                repr(d) for d in digits))

    fitting = {}  # another copy: the items whose address fits it and not the student's copy
    for column, _, _ in ADDRESS_ITEMS:
        text = (row.get(column) or "").strip()
        if not text:
            continue
        address, problem = parse_address(text)
        if problem:
            grade.problems.append("%s: %s" % (column, problem))
            continue
        if copy is None:
            continue
        if answers.fits(copy, column, address):
            grade.items[column] = RIGHT
            continue
        grade.items[column] = WRONG
        if re.fullmatch(r"[0-9]+", text):
            as_hex = int(text, 16)
            if answers.fits(copy, column, as_hex):
                grade.notes.append("%s: %s read as decimal; read as hex it would be right"
                                   % (column, text))
        for other in answers.copies:
            if other is not copy and answers.fits(other, column, address):
                fitting.setdefault(other.file, (other, []))[1].append(column)
    for other, columns in fitting.values():
        grade.flags.append("the %s address%s fit%s %s, not the student's own copy" % (
            ", ".join(columns), "es" if len(columns) > 1 else "",
            "" if len(columns) > 1 else "s", other.who()))
    if grade.problems:
        # A malformed line counts for nothing: every item not given, said so in the notes.
        grade.items = {item: NOT_GIVEN for item in ITEMS}
        grade.notes = ["malformed line %d: %s" % (line, "; ".join(grade.problems))] + grade.notes
    return grade


def grade(answers, submissions_path):
    """The grades of every line of the submissions, and the header's own problems."""
    text = read_csv(submissions_path, "the submissions")
    reader = csv.DictReader(io.StringIO(text))
    header = [h.strip() for h in (reader.fieldnames or [])]
    reader.fieldnames = header
    header_problems = [c for c in REQUIRED if c not in header]
    grades = []
    for row in reader:
        line = reader.line_num
        if not any((v or "").strip() for k, v in row.items() if k is not None):
            continue  # an empty line
        if None in row:
            row.pop(None)
        g = grade_row(answers, row, line, header)
        if header_problems:
            g.problems.insert(0, "missing column %s" % ", ".join(header_problems))
            g.items = {item: NOT_GIVEN for item in ITEMS}
            g.notes = ["malformed line %d: %s" % (line, "; ".join(g.problems))]
        grades.append(g)
    # The same copy handed in on two well-formed lines.
    seen = {}
    graded = [g for g in grades if g.copy is not None and not g.problems]
    for g in graded:
        seen.setdefault(g.copy.file, []).append(g.line)
    for g in graded:
        if len(seen[g.copy.file]) > 1:
            g.flags.append("%s is handed in on lines %s" % (
                g.copy.file, ", ".join(map(str, seen[g.copy.file]))))
    return grades, header_problems


def write_gradebook(path, grades):
    replace_private(path, csv_text(
        ["student", "copy"] + ITEMS + ["score", "out_of", "flags", "notes"],
        [[g.student, g.copy.file if g.copy else ""] + [g.items[i] for i in ITEMS]
         + [g.score(), len(ITEMS), "; ".join(g.flags), "; ".join(g.notes)] for g in grades]))


def summary(grades, path):
    lines = ["grade: %d submission(s) graded into %s" % (len(grades), path)]
    if grades:
        mean = sum(g.score() for g in grades) / len(grades)
        lines.append("  mean score %.2f of %d" % (mean, len(ITEMS)))
        for item in ITEMS:
            counts = [sum(1 for g in grades if g.items[item] == v)
                      for v in (RIGHT, WRONG, NOT_GIVEN)]
            lines.append("  %-12s right %d, wrong %d, not given %d" % (item, *counts))
    flagged = [g for g in grades if g.flags]
    lines.append("  flagged: %d" % len(flagged))
    for g in flagged:
        lines.append("    line %d, %s: %s" % (g.line, g.student or "(no student)",
                                               "; ".join(g.flags)))
    return "\n".join(lines)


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


def main():
    parser = argparse.ArgumentParser(
        prog="grade", allow_abbrev=False, description=__doc__.split("\n\n")[1],
        usage="%(prog)s SUBMISSIONS DIR [--out FILE]\n"
              "       %(prog)s --whose FILE|SHA256|DIGITS DIR",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("args", nargs="+", metavar="SUBMISSIONS DIR", help="the submissions and "
                        "the folder of the copies (only the folder with --whose)")
    parser.add_argument("--whose", metavar="FILE|SHA256|DIGITS",
                        help="say whose copy a file, a checksum or an answer is")
    parser.add_argument("--out", help="the gradebook (default DIR/%s)" % GRADEBOOK)
    args = parser.parse_args()
    if len(args.args) != (1 if args.whose else 2):
        parser.error("expected %s" % ("DIR after --whose" if args.whose else "SUBMISSIONS DIR"))
    try:
        answers = Answers(args.args[-1])
        if args.whose:
            known, text = whose(answers, args.whose)
            print(text)
            return 0 if known else 1
        grades, _ = grade(answers, args.args[0])
        path = os.path.abspath(args.out or os.path.join(args.args[-1], GRADEBOOK))
        write_gradebook(path, grades)
    except Refused as error:
        print("grade: %s" % error, file=sys.stderr)
        return 2
    except OSError as error:
        print("grade: %s" % error, file=sys.stderr)
        return 2
    print(summary(grades, path))
    malformed = [g for g in grades if g.problems]
    for g in malformed:
        print("grade: %s line %d: %s; scored as not given" % (
            args.args[0], g.line, "; ".join(g.problems)), file=sys.stderr)
    return 1 if malformed else 0
