"""The class: a roster read from a teacher's table (kit.sheets: the kit's own CSV, or a learning
platform's export), or numbered copies, and the copies it gives.

Conventions:
- Each copy has a file name and a `who` that its draws are made for, by the rules of
  kit.classfolder (copy_file, student_who, number_who). A copy's file name
  never spreads an e-mail address (folders of draws version 2, kit.keys): an id with an @ gives
  the part before it, and where two students' parts fold to one name (safe_name, letters in any
  case) each gets a digest of its id after it: padlock-ada_lovelace-1f3c9a.exe. A folder of
  version 1 keeps the names it has (the whole id made safe).
- A student's id is the cell without the blanks around it, letters in the case given
  (student_id): so it feeds the copy's draws, and so it is written in the class's tables. Ids are
  compared by id_key, regardless of case and Unicode form, here and wherever the kit matches a
  student: "Grace.Hopper@uni.example" and "grace.hopper@uni.example" are one student.
"""
import hashlib
import json
import re
import unicodedata
from typing import Collection, Iterable, NamedTuple, Sequence

from kit.classfolder import CopyName, copy_file, file_key, number_text, number_who, student_who
from kit.files import Refused
from kit.keys import ANSWERS, DRAWS_V1
from kit.sheets import RosterShape, Sheet, read_sheet, roster_rows, roster_shape

# The most copies of a run. Version 2's draws (kit.keys.draw_class) hold as many as there are
# answers (kit.keys.ANSWERS, four digits: no two copies share one), their layouts sharing places
# beyond kit.keys.LEVELS as evenly as the class allows (a folder of version 1 is refused late
# joiners beyond its own levels, kit.keys.draw_class).
MAX_COPIES = ANSWERS
NAME_DIGEST = 6  # hexadecimal digits of an id's digest that tell two like names apart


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


def read_roster(path: str, id_column: str | None = None,
                exclude: Sequence[str] = ()) -> list[Student]:
    """The students of a roster file (read_roster_sheet)."""
    return read_roster_sheet(path, id_column, exclude).students


def read_roster_sheet(path: str, id_column: str | None = None,
                      exclude: Sequence[str] = (), known: Collection[str] = ()) -> RosterRead:
    """A roster file read: its students, its kit.sheets.RosterShape and kit.sheets.Sheet;
    id_column, exclude and known as kit.sheets.roster_shape takes them (--id-column, --exclude,
    the ids of the class folder's students, by id_key).
    Refuses the roster, naming every faulty line, if no id column is found, an id is empty or
    given twice, two ids give the same file name (letters compared regardless of case, as on
    Windows) or are the same id by id_key."""
    sheet = read_sheet(path, "the roster")
    shape = roster_shape(sheet, id_column, exclude, known)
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


def roster_copies(students: Iterable[tuple[str, str]], version: int = DRAWS_V1,
                  given: Sequence[str] = ()) -> list[CopyName]:
    """The copies of a roster's students, (id, name) as read_roster gives them, named for a
    folder of draws version (kit.keys): version 1, the whole id made safe; later, copy_names
    (given: the names, without padlock- and .exe, of the copies a folder has already, which
    late joiners are named beside)."""
    students = list(students)
    names = ([safe_name(student) for student, _ in students] if version == DRAWS_V1
             else copy_names([student for student, _ in students], given))
    return [CopyName(copy_file(file_name), student, name, student_who(student))
            for file_name, (student, name) in zip(names, students)]


def copy_names(students: Sequence[str], given: Sequence[str] = ()) -> list[str]:
    """The part of each student's file name made from their id, that spreads no e-mail address:
    an id with an @ gives the part before the last @; where two students' parts fold to one
    name (safe_name, letters in any case), each of them gets "-" and NAME_DIGEST hexadecimal
    digits of its id's digest after it. The same id gives the same name in any roster that gives
    it none like it. given: the names a folder has given already (late joiners are named beside
    the recorded copies, which keep theirs): a part like one of them gets the digest too.
    Refuses names that stay alike (a digest shared: no roster of a class)."""
    parts = [safe_name(student.rsplit("@", 1)[0] if "@" in student else student)
             for student in students]
    alike: dict[str, int] = {name.lower(): 2 for name in given}
    for part in parts:
        alike[part.lower()] = alike.get(part.lower(), 0) + 1
    names = [part if alike[part.lower()] == 1 and part else
             (part[:MAX_NAME - NAME_DIGEST - 1] + "-" if part else "") + hashlib.sha256(
                 id_key(student).encode("utf-8")).hexdigest()[:NAME_DIGEST]
             for part, student in zip(parts, students)]
    seen: dict[str, str] = {name.lower(): "" for name in given}
    for name, student in zip(names, students):
        if seen.setdefault(name.lower(), student) != student:
            raise Refused("student %r would have the file name padlock-%s.exe of %s" % (
                student, name, repr(seen[name.lower()]) if seen[name.lower()] else
                "a copy of the folder"))
    return names


def numbered_copies(count: int) -> list[CopyName]:
    """count numbered copies: padlock-01 ... with as many digits as count has."""
    return [CopyName(copy_file(number_text(i, count)), "", "", number_who(i, count))
            for i in range(1, count + 1)]


def roster_digest(students: Sequence[tuple[str, str]]) -> str:
    """A digest of a roster as read (its students): the same for the same students and names,
    whatever the file's layout (column order, blank lines, line ends)."""
    return hashlib.sha256(json.dumps(students, ensure_ascii=False).encode("utf-8")).hexdigest()
