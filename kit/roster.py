"""The class: a roster read from a CSV file, or numbered copies, and the copies it gives.

Convention: each copy has a file name (padlock-<id>.exe, or padlock-<nn>.exe numbered with as
many digits as the class has) and a `who` that its draws are made for (see kit.keys).
"""
import collections
import csv
import hashlib
import json
import re

from kit.files import Refused

MAX_COPIES = 1000

# One copy of a class: its name (the file's, without .exe), the student's id and name (empty
# without a roster) and who its draws are made for.
ClassCopy = collections.namedtuple("ClassCopy", "name student full_name who")


ID_COLUMNS = ("student", "id", "student_id")
NAME_COLUMN = "name"
MAX_NAME = 48


def student_id(cell):
    """A student's id as the class compares ids, in the roster and in what students hand in: the
    cell without the blanks around it, letters in the case given."""
    return cell.strip()


def safe_name(student):
    """The part of a file name made from a student's id: letters, digits, '-' and '_', every
    other character '_', at most MAX_NAME characters."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", student)[:MAX_NAME]


def read_roster(path):
    """[(student id, name)] from a CSV file with a header line naming a student id column
    (student, id or student_id) and optionally a name column. Refuses the roster, naming every
    faulty line, if a column is missing, an id is empty or given twice, or two ids give the same
    file name (letters compared regardless of case, as on Windows)."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            rows = [(reader.line_num, row) for row in reader]
    except OSError as error:
        raise Refused("cannot read the roster %s: %s" % (path, error.strerror))
    except (UnicodeDecodeError, csv.Error) as error:
        raise Refused("the roster %s is not a UTF-8 CSV file: %s" % (path, error))
    header = [column.strip().lower() for column in rows[0][1]] if rows else []
    id_column = next((header.index(c) for c in ID_COLUMNS if c in header), None)
    if id_column is None:
        raise Refused("roster %s, line 1: no student id column (one of: %s)" % (
            path, ", ".join(ID_COLUMNS)))
    name_column = header.index(NAME_COLUMN) if NAME_COLUMN in header else None
    faults, students, seen_ids, seen_files = [], [], {}, {}
    for line, row in rows[1:]:
        if not any(cell.strip() for cell in row):
            continue  # a blank line
        student = student_id(row[id_column]) if id_column < len(row) else ""
        name = row[name_column].strip() if name_column is not None and name_column < len(
            row) else ""
        if not student:
            faults.append("line %d: empty student id" % line)
            continue
        if student in seen_ids:
            faults.append("line %d: student id %r already on line %d" % (
                line, student, seen_ids[student]))
            continue
        seen_ids[student] = line
        file_name = "padlock-%s.exe" % safe_name(student)
        earlier = seen_files.get(file_name.lower())
        if earlier:
            faults.append("line %d: student id %r gives the file name %s, as %r on line %d" % (
                line, student, file_name, earlier[0], earlier[1]))
            continue
        seen_files[file_name.lower()] = (student, line)
        students.append((student, name))
    if not faults and not students:
        faults.append("no student")
    if not faults and len(students) > MAX_COPIES:
        faults.append("%d students: at most %d" % (len(students), MAX_COPIES))
    if faults:
        raise Refused("roster %s refused, nothing written:\n  %s" % (path, "\n  ".join(faults)))
    return students


def roster_copies(students):
    """The copies of a roster's students, [(id, name)] as read_roster gives them."""
    return [ClassCopy("padlock-" + safe_name(student), student, name, "student " + student)
            for student, name in students]


def numbered_copies(count):
    """count numbered copies: padlock-01 ... with as many digits as count has."""
    width = len(str(count))
    return [ClassCopy("padlock-%0*d" % (width, i + 1), "", "", "number %0*d" % (width, i + 1))
            for i in range(count)]


def roster_digest(students):
    """A digest of a roster as read ([(id, name)]): the same for the same students and names,
    whatever the file's layout (column order, blank lines, line ends)."""
    return hashlib.sha256(json.dumps(students, ensure_ascii=False).encode("utf-8")).hexdigest()
