"""The class: a roster read from a teacher's table (kit.sheets: the kit's own CSV, or a learning
platform's export), or numbered copies, and the copies it gives.

Conventions:
- Each copy has a file name and a `who` that its draws are made for, by the rules of
  kit.classfolder (copy_file, student_who, number_who).
- A student's id is the cell without the blanks around it, letters in the case given
  (student_id): so it feeds the copy's draws, and so it is written in the class's tables. Ids are
  compared by id_key, regardless of case and Unicode form, here and wherever the kit matches a
  student: "Grace.Hopper@uni.example" and "grace.hopper@uni.example" are one student.
"""
import hashlib
import json
import re
import unicodedata
from typing import Iterable, NamedTuple, Sequence

from kit.classfolder import CopyName, copy_file, file_key, number_text, number_who, student_who
from kit.files import Refused
from kit.sheets import RosterShape, Sheet, read_sheet, roster_rows, roster_shape

MAX_COPIES = 1000


class Student(NamedTuple):
    """A student of a roster as read: the id (student_id) and the name."""
    student: str
    name: str


class RosterRead(NamedTuple):
    """A roster file as read."""
    students: list[Student]
    shape: RosterShape  # which export it is, where the id comes from, the rows left out
    sheet: Sheet


MAX_NAME = 48


def student_id(cell: str) -> str:
    """A student's id as the class writes it and draws its copy for, in the roster and in what
    students hand in: the cell without the blanks around it, letters in the case given."""
    return cell.strip()


def id_key(text: str) -> str:
    """A student's id as ids are compared: NFKC-normalised, case-folded, without the blanks
    around it ("Straße" and " STRASSE" give "strasse")."""
    if text.isascii():  # the same, sooner: NFKC leaves ASCII as it is, casefold lowers it
        return text.lower().strip()
    return unicodedata.normalize("NFKC", text).casefold().strip()


def safe_name(student: str) -> str:
    """The part of a file name made from a student's id: letters, digits, '-' and '_', every
    other character '_', at most MAX_NAME characters."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", student)[:MAX_NAME]


def read_roster(path: str) -> list[Student]:
    """The students of a roster file (read_roster_sheet)."""
    return read_roster_sheet(path).students


def read_roster_sheet(path: str) -> RosterRead:
    """A roster file read: its students, its kit.sheets.RosterShape and kit.sheets.Sheet.
    Refuses the roster, naming every faulty line, if no id column is found, an id is empty or
    given twice, two ids give the same file name (letters compared regardless of case, as on
    Windows) or are the same id by id_key."""
    sheet = read_sheet(path, "the roster")
    shape = roster_shape(sheet)
    faults: list[str] = []
    students: list[Student] = []
    seen_ids: dict[str, int] = {}
    seen_files: dict[str, tuple[str, int]] = {}
    seen_keys: dict[str, tuple[str, int]] = {}
    for line, cell, name, _ in roster_rows(sheet, shape):
        student = student_id(cell)
        if not student:
            faults.append("line %d: empty student id" % line)
            continue
        if student in seen_ids:
            faults.append("line %d: student id %r already on line %d" % (
                line, student, seen_ids[student]))
            continue
        seen_ids[student] = line
        file_name = copy_file(safe_name(student))
        earlier = seen_files.get(file_key(file_name))
        if earlier:
            faults.append("line %d: student id %r gives the file name %s, as %r on line %d" % (
                line, student, file_name, earlier[0], earlier[1]))
            continue
        seen_files[file_key(file_name)] = (student, line)
        earlier = seen_keys.get(id_key(student))
        if earlier:
            faults.append("line %d: student id %r is %r of line %d in another case or Unicode "
                          "form: ids are compared regardless of both" % (
                              line, student, earlier[0], earlier[1]))
            continue
        seen_keys[id_key(student)] = (student, line)
        students.append(Student(student, name))
    if not faults and not students:
        faults.append("no student")
    if not faults and len(students) > MAX_COPIES:
        faults.append("%d students: at most %d" % (len(students), MAX_COPIES))
    if faults:
        raise Refused("roster %s refused, nothing written:\n  %s" % (path, "\n  ".join(faults)))
    return RosterRead(students, shape, sheet)


def roster_copies(students: Iterable[tuple[str, str]]) -> list[CopyName]:
    """The copies of a roster's students, (id, name) as read_roster gives them."""
    return [CopyName(copy_file(safe_name(student)), student, name, student_who(student))
            for student, name in students]


def numbered_copies(count: int) -> list[CopyName]:
    """count numbered copies: padlock-01 ... with as many digits as count has."""
    return [CopyName(copy_file(number_text(i, count)), "", "", number_who(i, count))
            for i in range(1, count + 1)]


def roster_digest(students: Sequence[tuple[str, str]]) -> str:
    """A digest of a roster as read (its students): the same for the same students and names,
    whatever the file's layout (column order, blank lines, line ends)."""
    return hashlib.sha256(json.dumps(students, ensure_ascii=False).encode("utf-8")).hexdigest()
