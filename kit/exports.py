"""Grades back into the course: the import files of Moodle, Canvas and Blackboard made from a
grading (export_text, called by scripts/grade), a plain table of the scores (table_text), and the
hand-out archive of a Moodle assignment: each student's own copy of DIR placed where Moodle's
"Upload multiple feedback files in a zip" gives it to that student (handout_zip, the command
scripts/handout, whose --help is HANDOUT).
"""
HANDOUT = """Makes the archive that hands each student of a class their own copy through a Moodle
assignment: upload it to the assignment with "Upload multiple feedback files in a zip" and each
student finds, as their feedback file, the copy scripts/variants --roster made for them.

The archive is matched to the class by the assignment's grading worksheet (Moodle: View all
submissions > Download grading worksheet): each row's participant number (its Identifier,
"Participant 480213") goes with the class student whose id is the row's ID number, Email address
or Username (compared without case, blanks around or width differences; --match-by COLUMN
names the worksheet column to compare instead). A worksheet row or a class student that does not
match exactly one of the other side is refused, naming each; so is a copy whose SHA-256 is not
the one answers.csv gives it. Nothing is written then. The archive (readable by its owner only)
is the same bytes for the same inputs.
"""
# Conventions:
# - The grader fills one Result per student of the class and an LmsRoster (what the platform's
#   own export says of each student, by id_key of the student's id); export_text gives the text
#   of one platform's import file, which the caller writes as UTF-8 ("\ufeff" first is the byte
#   order mark). Each format is defined by its function below, with an example of the whole file.
# - Ids, names and sections come from the platform's own export and are written as they stand,
#   not through kit.files.safe_cell: a leading quote would join the id, and the platform
#   would find no such student. A cell from outside that starts like a formula (FORMULA_STARTS)
#   or holds a line end is never written: the export is refused, naming the student and the
#   cell. No platform gives an id that starts so; a name that does is corrected in the platform.
# - A student of the class with nothing handed in gets the platform's "no grade", never 0,
#   unless the teacher asks for 0 (missing_as_zero).
# - Students are compared by id_key: NFKC, case-folded, without the blanks around (kit.roster
#   compares class ids the same way).
import argparse
import collections
import csv
import hashlib
import io
import os
import re
import unicodedata
import zipfile

from kit.errors import DONE, REFUSED, run
from kit.files import FORMULA_STARTS, Refused, csv_text, number_text, printable, read_answers
from kit.options import command_parser
from kit.roster import id_key  # noqa: F401 (the grader and the tests compare ids by it too)

FORMATS = ("moodle", "canvas", "blackboard")
SOURCES = ("Moodle participants", "Moodle gradebook", "Canvas gradebook",
           "Blackboard Grade Center", "kit")
DEFAULT_ASSIGNMENT = "Padlock"
BOM = "\ufeff"

# One student of the graded class. student: the id as the class knows it (the roster's id
# column); name: as the roster gives it; score: items right less what hints cost, 0..out_of (an
# int, or a decimal.Decimal: written exact, with a dot, 4.75, as every platform reads a number);
# handed_in: False for a student of the roster with no submission.
Result = collections.namedtuple("Result", "student name score out_of handed_in")
# What a platform's own export says of each student. source: one of SOURCES; id_header: the
# header of the id column in that export ("ID number", "SIS User ID", "Username"); rows:
# {id_key(student id): {header: cell}}, each student's row of that export.
LmsRoster = collections.namedtuple("LmsRoster", "source id_header rows")


def export_text(kind, results, lms_roster, assignment, column_id=None, bom=False,
                missing_as_zero=False):
    """The text of the import file of a platform (kind, one of FORMATS) for the results, one row
    per student in their order. Refuses (kit.files.Refused), naming what is missing or wrong,
    nothing being written."""
    if kind not in FORMATS:
        raise Refused("no export to %r: one of %s" % (kind, ", ".join(FORMATS)))
    out_of = checked_results(results)
    assignment = DEFAULT_ASSIGNMENT if assignment is None else assignment
    checked_cell("the assignment name", assignment)
    if not assignment.strip():
        raise Refused("the assignment has no name: give one with --assignment NAME")
    writer = {"moodle": moodle_text, "canvas": canvas_text, "blackboard": blackboard_text}[kind]
    return writer(results, lms_roster, assignment.strip(), column_id, out_of, bom,
                  missing_as_zero)


def table_text(results, bom, missing_as_zero=False):
    """The scores as a plain table (student, name, score, out_of), the kit's CSV (csv_text, no
    cell read as a formula), after a byte order mark when bom: a table Excel opens with its
    accents right. A student with nothing handed in has an empty score."""
    rows = [[r.student, r.name, grade_cell(r, missing_as_zero, ""), r.out_of] for r in results]
    return (BOM if bom else "") + csv_text(["student", "name", "score", "out_of"], rows)


# The platforms' files --------------------------------------------------------------------------

# Moodle identifies a user of an import by one of these (Grades > Import > CSV file, "Identify
# user by"; its own exports name the columns so).
MOODLE_IDS = ("ID number", "Email address", "Username")
# Moodle's "no grade" in an import: an empty cell is read as 0 when the column is mapped to a new
# grade item (the database layer stores '' as 0 in a number column); "-" leaves the student
# without a grade both in a new item and in an existing one, and is what Moodle's own export
# writes for no grade. A lone "-" opens in a spreadsheet as text, not as a formula.
MOODLE_NO_GRADE = "-"


def moodle_text(results, lms_roster, assignment, column_id, out_of, bom, missing_as_zero):
    """Moodle, Grades > Import > CSV file (comma, UTF-8), with the column of ids named after
    the roster's id column, and the grade column after the assignment:

        ID number,Padlock 2b
        s2026-014,5
        s2026-015,3
        s2026-016,-

    The grade column is mapped, on Moodle's import page, to the assignment's grade item or to a
    new one; the id column to the user field of its name. Moodle stops the whole import at one
    row whose user it does not find, and a row with an empty id takes the grades of the row
    before it: every row has a student's id. Line ends "\\n" and no byte order mark unless bom,
    as Moodle writes its own CSV files; its reader drops a byte order mark. column_id is not
    used (Moodle maps the column on its page)."""
    header = moodle_id_header(lms_roster)
    rows = [[r.student.strip(), grade_cell(r, missing_as_zero, MOODLE_NO_GRADE)]
            for r in results]
    check_cells([(r, header, row[0]) for r, row in zip(results, rows)])
    return table([[header, assignment]] + rows, bom)


def moodle_id_header(lms_roster):
    """The header of the id column of a Moodle import: the roster's own, for a roster whose ids
    Moodle can identify a user by; "ID number" for the kit's own roster."""
    if lms_roster is None or lms_roster.source == "kit":
        return "ID number"
    for name in MOODLE_IDS:
        if lms_roster.id_header.strip().casefold() == name.casefold():
            return name
    raise Refused("the roster's ids are its %r column (%s): Moodle identifies the students of "
                  "an import only by %s; give a roster whose ids are one of those" % (
                      printable(lms_roster.id_header), lms_roster.source,
                      ", ".join(MOODLE_IDS)))


CANVAS_STUDENT = ["Student", "ID", "SIS User ID", "SIS Login ID", "Section"]
CANVAS_POINTS = "    Points Possible"  # the first cell of Canvas's own second row


def canvas_text(results, lms_roster, assignment, column_id, out_of, bom, missing_as_zero):
    """Canvas, Grades > Import, with the student columns copied from the course's own gradebook
    export (the roster) and the assignment's points possible in the second row, as Canvas
    exports it:

        Student,ID,SIS User ID,SIS Login ID,Section,Padlock 2b (9001)
            Points Possible,,,,,5
        "Lovelace, Ada",4711,s2026-014,ada@school.example,Class 2B,5
        "Müller, José",4712,s2026-015,jose@school.example,Class 2B,3
        "Hopper, Grace",4713,s2026-016,grace@school.example,Class 2B,

    Canvas finds each student by ID (its own user id), else by SIS User ID or SIS Login ID, else
    by name, and the assignment by the number in parentheses: with column_id the column goes to
    that existing assignment; without it the header is the name alone and Canvas makes a new
    assignment of the points possible (so a name that ends in a number in parentheses is
    refused without column_id: Canvas would read it as an id). A student with nothing handed in
    has an empty cell: no score (Canvas shows any change it makes on its review page before
    saving). Comma, UTF-8, "\\n" line ends as Canvas's export; a byte order mark only when bom
    (Canvas finds its header after one)."""
    if lms_roster is None or lms_roster.source != "Canvas gradebook":
        raise Refused("a Canvas import needs the course's own Canvas gradebook export as the "
                      "roster (Canvas: Grades > Export > Export Entire Gradebook; give it with "
                      "--roster): its ID and Section columns are what Canvas matches students "
                      "by%s" % ("" if lms_roster is None else
                                ", and the roster given is the kit's own" if
                                lms_roster.source == "kit" else
                                ", and the roster given is a %s export" % lms_roster.source))
    if column_id is not None and not re.fullmatch(r"[0-9]+", str(column_id)):
        raise Refused("the Canvas assignment id %r is not a number: it is the number at the end "
                      "of the assignment's address (.../assignments/9001)" % printable(
                          str(column_id)))
    if column_id is None and re.search(r"\([0-9]+\)\s*$", assignment):
        raise Refused("the assignment name %r ends in a number in parentheses, which Canvas "
                      "reads as an assignment id: give --column-id, or another name" %
                      printable(assignment))
    missing, rows, cells = [], [], []
    for r in results:
        found = lms_roster.rows.get(id_key(r.student))
        if not found or not (found.get("ID") or "").strip():
            missing.append(r)
            continue
        student = found.get("Student") or ", ".join(
            name for name in (found.get("LastName"), found.get("FirstName")) if name)
        row = [student] + [found.get(column) or "" for column in CANVAS_STUDENT[1:]]
        cells += [(r, column, cell) for column, cell in zip(CANVAS_STUDENT, row)]
        rows.append(row + [grade_cell(r, missing_as_zero, "")])
    if missing:
        raise Refused("%d student%s of the class %s not in the Canvas export, or without an ID "
                      "there: %s; export the gradebook again from the course they are in "
                      "(concluded or inactive students are exported only when the gradebook "
                      "shows them)" % (len(missing), "" if len(missing) == 1 else "s",
                                       "is" if len(missing) == 1 else "are", who(missing)))
    check_cells(cells)
    title = assignment if column_id is None else "%s (%s)" % (assignment, column_id)
    points = [CANVAS_POINTS] + [""] * (len(CANVAS_STUDENT) - 1) + [out_of]
    return table([CANVAS_STUDENT + [title], points] + rows, bom)


BLACKBOARD_NAMES = ["Last Name", "First Name", "Username"]


def blackboard_text(results, lms_roster, assignment, column_id, out_of, bom, missing_as_zero):
    """Blackboard Learn, Grade Center > Work Offline > Upload (delimiter Comma or Auto), to the
    existing column whose id is column_id, as Blackboard's own comma download writes a Grade
    Center: a byte order mark, every cell in quotes, "\\n" line ends:

        "Last Name","First Name","Username","Padlock 2b [Total Pts: 5 Score] |123456"
        "Lovelace","Ada","s2026-014","5"
        "Müller","José","s2026-015","3"
        "Hopper","Grace","s2026-016",""

    Blackboard matches students by Username and the column by the number after "|"; a column
    without one would become a new text column of 0 points, so column_id is required. The names
    are the roster's Last Name and First Name where it has them, else the name split at its
    comma ("Müller, José") or its last blank ("Ada Lovelace"); Blackboard does not read them.
    Username is the roster's, or the student's id for a roster that has none (the kit's own, or
    a Blackboard export whose ids are usernames). Blackboard also reads its tab-delimited UTF-16
    download (.xls); the comma form is written because the caller writes every format as UTF-8
    text, and Blackboard's help asks of a comma file exactly what this one does: every cell
    quoted. The byte order mark is always written (bom changes nothing): Blackboard's download
    has one. An empty cell is what its download has for no grade."""
    if column_id is None or not str(column_id).strip():
        raise Refused("a Blackboard upload needs the id of the Grade Center column it goes to "
                      "(--column-id ID): create the column (Points Possible %d), then Grade "
                      "Center > Work Offline > Download shows it after the | in the column's "
                      "header: \"%s [Total Pts: %d Score] |123456\"" % (
                          out_of, printable(assignment), out_of))
    if not re.fullmatch(r"[0-9]+", str(column_id).strip()):
        raise Refused("the Blackboard column id %r is not a number (the digits after | in the "
                      "column's header of a Grade Center download)" % printable(str(column_id)))
    if "|" in assignment:
        raise Refused("a Blackboard column name cannot hold |: it marks the column id")
    rows, cells, missing = [], [], []
    for r in results:
        found = (lms_roster.rows.get(id_key(r.student)) if lms_roster is not None else None) or {}
        if found.get("Username"):
            username = found["Username"]
        elif lms_roster is None or lms_roster.source == "kit" or (
                lms_roster.id_header.strip().casefold() == "username"):
            username = r.student.strip()
        else:
            missing.append(r)
            continue
        if found.get("Last Name") or found.get("First Name"):
            last, first = found.get("Last Name") or "", found.get("First Name") or ""
        else:
            last, first = split_name(r.name)
        row = [last, first, username]
        cells += [(r, column, cell) for column, cell in zip(BLACKBOARD_NAMES, row)]
        rows.append(row + [grade_cell(r, missing_as_zero, "")])
    if missing:
        raise Refused("the roster (%s, ids in %r) gives no Username for %s: Blackboard matches "
                      "students by Username; give its Grade Center download as the roster" % (
                          lms_roster.source, printable(lms_roster.id_header), who(missing)))
    check_cells(cells)
    title = "%s [Total Pts: %d Score] |%s" % (assignment, out_of, str(column_id).strip())
    return table([BLACKBOARD_NAMES + [title]] + rows, True, quote_all=True)


def split_name(name):
    """(last name, first name) of a full name: at its comma ("Müller, José"), else at its last
    blank ("Ada Lovelace"); a single word is the last name."""
    name = " ".join(name.split())
    if "," in name:
        last, first = name.split(",", 1)
        return last.strip(), first.strip()
    first, _, last = name.rpartition(" ")
    return last, first


def checked_results(results):
    """The out_of of the results, having refused a class without students, mixed out_of, a
    score out of range, an empty id or two ids that compare the same."""
    if not results:
        raise Refused("no student to export")
    out_of = {r.out_of for r in results}
    if len(out_of) != 1:
        raise Refused("the results are out of %s: one assignment has one maximum" % ", ".join(
            map(str, sorted(out_of))))
    out_of = out_of.pop()
    wrong = [r for r in results if r.handed_in and not 0 <= r.score <= out_of]
    if wrong:
        raise Refused("scores out of 0..%d: %s" % (out_of, who(wrong)))
    blank = [r for r in results if not id_key(r.student)]
    if blank:
        raise Refused("students without an id: %s; a platform finds students by id" % ", ".join(
            repr(printable(r.name)) for r in blank))
    seen, twice = {}, []
    for r in results:
        earlier = seen.setdefault(id_key(r.student), r)
        if earlier is not r:
            twice.append("%r and %r" % (printable(earlier.student), printable(r.student)))
    if twice:
        raise Refused("ids given twice (compared without case and blanks around): %s" %
                      "; ".join(twice))
    return out_of


def checked_cell(what, text):
    """Refuses a cell from outside (what names it) that would open as a formula or break its
    row."""
    if text.startswith(FORMULA_STARTS) or "\n" in text or "\r" in text:
        raise Refused("%s %r %s; no platform writes one so: correct it where it came from, "
                      "nothing was written" % (
                          what, printable(text),
                          "starts like a formula (=, +, -, @, a tab or a line end)"
                          if text.startswith(FORMULA_STARTS) else "holds a line end"))


def check_cells(cells):
    """Refuses the first of [(result, column, text)] that checked_cell refuses."""
    for r, column, text in cells:
        checked_cell("student %s: the %s cell" % (printable(r.student.strip()), column), text)


def grade_cell(result, missing_as_zero, no_grade):
    """The grade of a result as a cell: its score, or no_grade (0 with missing_as_zero) when the
    student handed nothing in."""
    if result.handed_in:
        return number_text(result.score)
    return "0" if missing_as_zero else no_grade


def who(results):
    """Students as a refusal names them."""
    return ", ".join("%s (%s)" % (printable(r.student), printable(r.name)) if r.name else
                     printable(r.student) for r in results)


def table(rows, bom, quote_all=False):
    """The text of a platform's CSV file: comma, "\\n" line ends, after a byte order mark when
    bom; cells quoted where they must be, or all of them."""
    text = io.StringIO()
    csv.writer(text, lineterminator="\n",
               quoting=csv.QUOTE_ALL if quote_all else csv.QUOTE_MINIMAL).writerows(rows)
    return (BOM if bom else "") + text.getvalue()


# The hand-out archive for Moodle ---------------------------------------------------------------

# The grading worksheet of a Moodle assignment, as Moodle writes it (its CSV data format: a byte
# order mark, comma, "\n" line ends, fields with a blank quoted), English headers:
#   Identifier,"Full name","ID number","Email address",Status,Grade,"Maximum grade",...
#   "Participant 480213","Ada Lovelace",s2026-014,ada@school.example,"No submission",,5.00,...
# The Identifier column is found by its header, else it is the first column (as in every
# language); a participant number is the digits that end its cell.
WORKSHEET_ID = "Identifier"
WORKSHEET_NAME = "Full name"
WORKSHEET_MATCH = ("ID number", "Email address", "Username")
# Limits of a worksheet: far above a class (1000 copies at most), low enough to read at once.
MAX_WORKSHEET_MIB = 4
MAX_WORKSHEET_ROWS = 5000
# A copy is at most 1 MiB; a larger file in the class folder is no copy of the kit's.
MAX_COPY_MIB = 4
COPY_FILE = re.compile(r"padlock-[A-Za-z0-9_-]{1,48}\.exe")
# Where Moodle's feedback upload puts a file: under a folder named
#   <full name>_<participant number>_assignsubmission_file_
# as its "Download all submissions" names a student's folder. Moodle reads only the number (the
# second field between "_"), so the name loses every "_" (Moodle's own replaces them so too) and
# every character a file name may not hold. The trailing "_" is the form of Moodle 3.1 to 4.0,
# which those read and so do the later ones (they write the folder without it).
PLUGIN = "assignsubmission_file"
MAX_FOLDER_NAME = 64  # characters of the name before the number
UNSAFE_IN_NAME = re.compile(r"[\\/:*?\"<>|&'`~]")
ZIP_TIME = (1980, 1, 1, 0, 0, 0)  # every entry's time stamp: the archive is the same bytes
MAX_LISTED = 50  # faults a refusal names, and how many more there are
ENTRY_MODE = 0o600


def participant_folder(full_name, participant):
    """The archive's folder of a participant (its number, digits) named full_name."""
    name = unicodedata.normalize("NFC", full_name).replace("_", " ")
    name = "".join(" " if unicodedata.category(c)[0] in "CZ" else c for c in name)
    name = " ".join(UNSAFE_IN_NAME.sub("", name).split())[:MAX_FOLDER_NAME].strip(" .")
    return "%s_%s_%s_" % (name or "Participant", participant, PLUGIN)


def read_worksheet(path):
    """(header, [(line, {header: cell})]) of a Moodle grading worksheet."""
    limit = MAX_WORKSHEET_MIB << 20
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as error:
        raise Refused("cannot read the grading worksheet %s: %s" % (path, error.strerror))
    if len(data) > limit:
        raise Refused("the grading worksheet %s is larger than %d MiB: no worksheet of a class "
                      "is" % (path, MAX_WORKSHEET_MIB))
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise Refused("the grading worksheet %s is not UTF-8, as Moodle writes it: %s" % (
            path, error))
    reader = csv.reader(io.StringIO(text, newline=""))
    rows = []
    try:
        header = [cell.strip() for cell in next(reader, [])]
        for cells in reader:
            if not any(cell.strip() for cell in cells):
                continue
            if len(rows) == MAX_WORKSHEET_ROWS:
                raise Refused("the grading worksheet %s has more than %d rows" % (
                    path, MAX_WORKSHEET_ROWS))
            rows.append((reader.line_num, dict(zip(header, cells))))
    except csv.Error as error:
        raise Refused("the grading worksheet %s, line %d: %s" % (path, reader.line_num, error))
    if not header or not rows:
        raise Refused("the grading worksheet %s has no participant" % path)
    return header, rows


def participants(path, header, rows):
    """[(participant number, full name, line, row)] of the worksheet's rows, refusing a row
    without a participant number or with one given before."""
    id_column = WORKSHEET_ID if WORKSHEET_ID in header else header[0]
    found, faults, lines = [], [], {}
    for line, row in rows:
        number = re.fullmatch(r"\D*?([0-9]{1,10})", (row.get(id_column) or "").strip())
        if not number:
            faults.append("line %d: %r is no participant (%s)" % (
                line, printable(row.get(id_column) or ""), id_column))
            continue
        number = str(int(number.group(1)))
        if number in lines:
            faults.append("line %d: participant %s already on line %d" % (
                line, number, lines[number]))
            continue
        lines[number] = line
        found.append((number, (row.get(WORKSHEET_NAME) or "").strip(), line, row))
    if faults:
        raise Refused("the grading worksheet %s:%s" % (path, listed(faults)))
    return found


def match(path, header, found, copies, match_by):
    """{participant number: the class copy (a row of answers.csv)} of the worksheet's rows,
    refusing every row and every student that is not matched exactly once."""
    columns = [c for c in (match_by or WORKSHEET_MATCH) if c in header]
    if not columns:
        raise Refused("the grading worksheet %s has no column %s to find the class's students "
                      "by (its columns: %s); name one with --match-by COLUMN" % (
                          path, " or ".join(match_by or WORKSHEET_MATCH),
                          ", ".join(printable(h) for h in header)))
    by_id = {id_key(c.student): c for c in copies}
    matched, faults, rows_of = {}, [], collections.defaultdict(list)
    for number, name, line, row in found:
        mates = {by_id[k].file: by_id[k] for k in (id_key(row.get(c) or "") for c in columns)
                 if k and k in by_id}
        shown = "line %d, participant %s (%s)" % (line, number, printable(name) or "no name")
        if len(mates) != 1:
            faults.append("%s: %s" % (shown, "matches no student of the class by %s" % (
                " or ".join(columns)) if not mates else "matches several students: %s" % (
                ", ".join(printable(c.student) for c in mates.values()))))
            continue
        (copy,) = mates.values()
        matched[number] = copy
        rows_of[copy.file].append(shown)
    for copy in copies:
        shown = printable(copy.student) + (" (%s)" % printable(copy.name)
                                              if copy.name else "")
        if not rows_of[copy.file]:
            faults.append("student %s: in no row of the worksheet" % shown)
        elif len(rows_of[copy.file]) > 1:
            faults.append("student %s: in several rows: %s" % (
                shown, "; ".join(rows_of[copy.file])))
    if faults:
        raise Refused("the grading worksheet %s does not fit the class, nothing written:%s" % (
            path, listed(faults)))
    return matched


def handout_zip(class_folder, worksheet_path, out_path, match_by=None):
    """Writes the archive of the class's copies for a Moodle assignment's feedback upload (the
    file out_path, readable by its owner only, replacing any earlier one) and returns [(entry,
    the student's id)] in the archive's order. match_by: the worksheet's columns to find
    students by (default WORKSHEET_MATCH)."""
    copies = read_answers(class_folder)
    numbered = [c.file for c in copies if not c.student]
    if numbered:
        raise Refused("%s: copies without a student (%s): the archive gives each student their "
                      "own copy, so the class must be made for a roster" % (
                          class_folder, ", ".join(printable(f) for f in numbered[:5])))
    bad = [c.file for c in copies if not COPY_FILE.fullmatch(c.file)]
    if bad:
        raise Refused("%s: the answer sheet names files that are no copies of the kit: %s" % (
            class_folder, ", ".join(repr(printable(f)) for f in bad)))
    header, rows = read_worksheet(worksheet_path)
    found = participants(worksheet_path, header, rows)
    copy_of = match(worksheet_path, header, found, copies, match_by)
    entries = sorted((participant_folder(name, number) + "/" + copy_of[number].file,
                      copy_of[number]) for number, name, _, _ in found)
    staged = out_path + ".new"
    if os.path.lexists(staged):
        os.remove(staged)
    descriptor = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    faults = []
    try:
        try:
            with os.fdopen(descriptor, "wb") as f, zipfile.ZipFile(f, "w") as archive:
                for entry, copy in entries:
                    data, fault = read_copy(class_folder, copy)
                    if fault:
                        faults.append(fault)
                    elif not faults:
                        info = zipfile.ZipInfo(entry, date_time=ZIP_TIME)
                        info.create_system = 3  # Unix, so that the mode below is kept
                        info.external_attr = (0o100000 | ENTRY_MODE) << 16
                        info.compress_type = zipfile.ZIP_DEFLATED
                        archive.writestr(info, data, compresslevel=9)
        except OSError as error:  # a write's (a full disk): the archive as the teacher named it
            raise OSError(error.errno, error.strerror, out_path) from error
        if faults:
            raise Refused("copies that are not those of the answer sheet, nothing written:%s" %
                          listed(faults))
        os.replace(staged, out_path)
    finally:
        if os.path.lexists(staged):
            os.remove(staged)
    return [(entry, copy.student) for entry, copy in entries]


def listed(faults):
    """Faults as a refusal lists them, a line each: the first MAX_LISTED, and how many more."""
    more = ["... and %d more" % (len(faults) - MAX_LISTED)] if len(faults) > MAX_LISTED else []
    return "".join("\n  " + fault for fault in faults[:MAX_LISTED] + more)


def read_copy(folder, copy):
    """(the bytes of a class's copy, None), or (None, what is wrong): missing, not a plain
    file, too large, or not the SHA-256 of the answer sheet."""
    path = os.path.join(folder, copy.file)
    try:
        if not os.path.isfile(path) or os.path.islink(path):
            return None, "%s: missing or not a plain file" % copy.file
        with open(path, "rb") as f:
            data = f.read((MAX_COPY_MIB << 20) + 1)
    except OSError as error:
        return None, "%s: cannot be read: %s" % (copy.file, error.strerror)
    if len(data) > MAX_COPY_MIB << 20:
        return None, "%s: larger than %d MiB" % (copy.file, MAX_COPY_MIB)
    digest = hashlib.sha256(data).hexdigest()
    if digest != copy.sha256:
        return None, "%s: SHA-256 %s, the answer sheet gives %s" % (
            copy.file, digest, copy.sha256)
    return data, None


def parser() -> argparse.ArgumentParser:
    result = command_parser(
        "handout", HANDOUT, usage="%(prog)s DIR --worksheet FILE --out FILE.zip "
        "[--match-by COLUMN]", codes={
            DONE: "done: the archive is written",
            REFUSED: "refused, or the archive cannot be written (the message says why): "
                     "nothing is written"})
    result.add_argument("folder", metavar="DIR", help="the class's copies and answers.csv "
                        "(scripts/variants --roster)")
    result.add_argument("--worksheet", required=True, metavar="FILE",
                        help="the Moodle assignment's grading worksheet (CSV)")
    result.add_argument("--out", required=True, metavar="FILE.zip", help="the archive to write")
    result.add_argument("--match-by", action="append", metavar="COLUMN",
                        help="the worksheet column holding the class's student ids (default: "
                        "%s); may be given more than once" % ", ".join(WORKSHEET_MATCH))
    return result


def main(argv: list[str] | None = None) -> int:
    """The command scripts/handout."""
    args = parser().parse_args(argv)
    return run("handout", lambda: handed_out(args))


def handed_out(args):
    """Writes the archive the arguments ask for and says what it holds; the exit code."""
    written = handout_zip(args.folder, args.worksheet, args.out, args.match_by)
    print("handout: %d copies in %s, for Moodle's \"Upload multiple feedback files in a zip\"" % (
        len(written), printable(os.path.abspath(args.out))))
    for entry, student in written:
        print("  %s: %s" % (printable(student), printable(entry)))
    return DONE
