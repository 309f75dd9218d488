"""Grades and feedback back into the course: the import files of Moodle, Canvas and Blackboard
made from a grading (export_text, called by scripts/grade), a filled copy of a Moodle
assignment's grading worksheet, and a plain table of the scores (table_text).

What each platform's import takes of the feedback (FEEDBACK_TAKEN says it in a line each):
- Moodle, the assignment's grading worksheet (Upload a file of grades): the column "Feedback
  comments", which the student reads as the assignment's feedback (moodle-worksheet).
- Moodle, Grades > Import > CSV file (the quiz path): a column mapped, on the import's page, to
  "Feedback: <the grade item>" (the column "Feedback" of moodle).
- Blackboard Learn, Grade Center > Work Offline > Upload, to one column: the comments of that
  column, "Grading Notes" (the teacher's) and "Feedback to User" (the student's), after it.
- Canvas, Grades > Import: scores only; every column it does not know becomes an assignment, so
  no feedback is written (comments go through SpeedGrader).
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
import decimal
import html
import re
from typing import Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple, Union

from kit.files import FORMULA_STARTS, Cell, Refused, csv_text, number_text, printable, safe_cell
from kit.roster import id_key
from kit.sheets import read_sheet

FORMATS = ("moodle", "moodle-worksheet", "canvas", "blackboard")
FEEDBACK_TAKEN = {
    "moodle": "a column Feedback, to map to the grade item's feedback on Moodle's import page",
    "moodle-worksheet": "the worksheet's Feedback comments, the assignment's feedback",
    "canvas": "no feedback: Canvas's import takes scores only (comments go through SpeedGrader)",
    "blackboard": "the column's Grading Notes (the teacher's) and Feedback to User (the "
                  "student's)",
}
DEFAULT_ASSIGNMENT = "Padlock"
BOM = "\ufeff"

# One student of the graded class. student: the id as the class knows it (the roster's id
# column); name: as the roster gives it; score: items right less what hints cost, 0..out_of (an
# int, or a decimal.Decimal: written exact, with a dot, 4.75, as every platform reads a number);
# handed_in: False for a student of the roster with no submission; feedback: what the student
# is told, a text each (what each wrong answer is, a hint's cost, an override); grading_notes:
# what the teacher alone reads (flags), where a platform keeps such notes apart.
class Result(NamedTuple):
    student: str
    name: str
    score: Union[int, decimal.Decimal]
    out_of: int
    handed_in: bool
    feedback: Tuple[str, ...] = ()
    grading_notes: Tuple[str, ...] = ()


# What a platform's own export says of each student. source: the export it is (a source of
# kit.sheets.EXPORTS, or "kit"); id_header: the header of the id column in that export ("ID
# number", "SIS User ID", "Username"); rows: {id_key(student id): {header: cell}}, each student's
# row of that export.
class LmsRoster(NamedTuple):
    source: str
    id_header: str
    rows: Dict[str, Dict[str, str]]


def export_text(kind: str, results: Sequence[Result], lms_roster: Optional[LmsRoster],
                assignment: Optional[str], column_id: Optional[str] = None, bom: bool = False,
                missing_as_zero: bool = False, worksheet: Optional[str] = None) -> str:
    """The text of the import file of a platform (kind, one of FORMATS) for the results, one row
    per student in their order (for moodle-worksheet: the worksheet's rows, filled). Refuses
    (kit.files.Refused), naming what is missing or wrong, nothing being written."""
    if kind not in FORMATS:
        raise Refused("no export to %r: one of %s" % (kind, ", ".join(FORMATS)))
    out_of = checked_results(results)
    if kind == "moodle-worksheet":
        if worksheet is None:
            raise Refused("a filled grading worksheet needs the one Moodle gave (Moodle: the "
                          "assignment's View all submissions > Download grading worksheet); "
                          "give it with --worksheet FILE")
        return worksheet_text(results, worksheet, out_of, missing_as_zero)
    assignment = DEFAULT_ASSIGNMENT if assignment is None else assignment
    checked_cell("the assignment name", assignment)
    if not assignment.strip():
        raise Refused("the assignment has no name: give one with --assignment NAME")
    writer = {"moodle": moodle_text, "canvas": canvas_text, "blackboard": blackboard_text}[kind]
    return writer(results, lms_roster, assignment.strip(), column_id, out_of, bom,
                  missing_as_zero)


def table_text(results: Sequence[Result], bom: bool, missing_as_zero: bool = False) -> str:
    """The scores as a plain table (student, name, score, out_of), the kit's CSV (csv_text, no
    cell read as a formula), after a byte order mark when bom: a table Excel opens with its
    accents right. A student with nothing handed in has an empty score."""
    rows: List[List[Cell]] = [[r.student, r.name, grade_cell(r, missing_as_zero, ""), r.out_of]
                              for r in results]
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
MOODLE_FEEDBACK = "Feedback"


def moodle_text(results: Sequence[Result], lms_roster: Optional[LmsRoster], assignment: str,
                column_id: Optional[str], out_of: int, bom: bool, missing_as_zero: bool) -> str:
    """Moodle, Grades > Import > CSV file (comma, UTF-8), with the column of ids named after
    the roster's id column, the grade column after the assignment, and the feedback:

        ID number,Padlock 2b,Feedback
        s2026-014,5,every answer right
        s2026-015,3,"check 0x431d84: wrong, 1 byte after the right address; digits: not given"
        s2026-016,-,not handed in

    The grade column is mapped, on Moodle's import page, to the assignment's grade item or to a
    new one; the id column to the user field of its name; the feedback column to "Feedback:
    <that grade item>" (left unmapped, it is ignored). Moodle stops the whole import at one
    row whose user it does not find, and a row with an empty id takes the grades of the row
    before it: every row has a student's id. Line ends "\\n" and no byte order mark unless bom,
    as Moodle writes its own CSV files; its reader drops a byte order mark. column_id is not
    used (Moodle maps the column on its page)."""
    header = moodle_id_header(lms_roster)
    rows = [[r.student.strip(), grade_cell(r, missing_as_zero, MOODLE_NO_GRADE),
             feedback_text(r, html_text=True)] for r in results]
    check_cells([(r, header, row[0]) for r, row in zip(results, rows)])
    return table([[header, assignment, MOODLE_FEEDBACK]] + rows, bom)


def moodle_id_header(lms_roster: Optional[LmsRoster]) -> str:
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


def canvas_text(results: Sequence[Result], lms_roster: Optional[LmsRoster], assignment: str,
                column_id: Optional[str], out_of: int, bom: bool, missing_as_zero: bool) -> str:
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
    points: List[Cell] = [CANVAS_POINTS]
    points += [""] * (len(CANVAS_STUDENT) - 1) + [out_of]
    head: List[Cell] = [*CANVAS_STUDENT, title]
    table_rows: List[Sequence[Cell]] = [head, points, *rows]
    return table(table_rows, bom)


BLACKBOARD_NAMES = ["Last Name", "First Name", "Username"]
BLACKBOARD_COMMENTS = ["Grading Notes", "Feedback to User"]


def blackboard_text(results: Sequence[Result], lms_roster: Optional[LmsRoster], assignment: str,
                    column_id: Optional[str], out_of: int, bom: bool, missing_as_zero: bool
                    ) -> str:
    """Blackboard Learn, Grade Center > Work Offline > Upload (delimiter Comma or Auto), to the
    existing column whose id is column_id, as Blackboard's own comma download writes a Grade
    Center: a byte order mark, every cell in quotes, "\\n" line ends:

        "Last Name","First Name","Username","Padlock 2b [Total Pts: 5 Score] |123456",\
        "Grading Notes","Feedback to User"
        "Lovelace","Ada","s2026-014","5","","every answer right"
        "Müller","José","s2026-015","3","","check 0x431d84: wrong, 1 byte after the right..."
        "Hopper","Grace","s2026-016","","","not handed in"

    (the header one line). The two columns after the grade are that column's comments, as a
    download of the one column with its comments gives them: Grading Notes, which the teacher
    alone reads (the flags), and Feedback to User, which the student reads.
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
        rows.append(row + [grade_cell(r, missing_as_zero, ""), notes_text(r),
                           feedback_text(r)])
    if missing and lms_roster is not None:
        raise Refused("the roster (%s, ids in %r) gives no Username for %s: Blackboard matches "
                      "students by Username; give its Grade Center download as the roster" % (
                          lms_roster.source, printable(lms_roster.id_header), who(missing)))
    check_cells(cells)
    title = "%s [Total Pts: %d Score] |%s" % (assignment, out_of, str(column_id).strip())
    return table([BLACKBOARD_NAMES + [title] + BLACKBOARD_COMMENTS] + rows, True, quote_all=True)


# The grading worksheet of a Moodle assignment, as Moodle writes it (its CSV data format: a byte
# order mark, comma, "\n" line ends, fields with a blank quoted), English headers:
#   Identifier,"Full name","ID number","Email address",Status,Grade,"Maximum grade",...
#   "Participant 480213","Ada Lovelace",s2026-014,ada@school.example,"No submission",,5.00,...
# The Identifier column is found by its header, else it is the first column (as in every
# language); a participant number is the digits that end its cell.
WORKSHEET_ID = "Identifier"
WORKSHEET_NAME = "Full name"
WORKSHEET_MATCH = ("ID number", "Email address", "Username")
# Limits of a worksheet: above a class (kit.roster.MAX_COPIES, 10,000 copies at most), low enough
# to read at once.
MAX_WORKSHEET_MIB = 8
MAX_WORKSHEET_ROWS = 20_000
MAX_LISTED = 50  # faults a refusal names, and how many more there are

class Participant(NamedTuple):
    """A row of the worksheet: its participant number (digits), full name, line and cells."""
    number: str
    name: str
    line: int
    row: Dict[str, str]


def read_worksheet(path: str) -> Tuple[List[str], List[Tuple[int, Dict[str, str]]]]:
    """(header, [(line, {header: cell})]) of a Moodle grading worksheet, read as every teacher's
    table is (kit.sheets)."""
    sheet = read_sheet(path, "the grading worksheet", max_bytes=MAX_WORKSHEET_MIB << 20,
                       max_lines=MAX_WORKSHEET_ROWS + 1)
    header = [cell.strip() for cell in sheet.header]
    rows = [(line, dict(zip(header, cells))) for line, cells in sheet.rows]
    if not header or not rows:
        raise Refused("the grading worksheet %s has no participant" % path)
    return header, rows


def participants(path: str, header: List[str], rows: List[Tuple[int, Dict[str, str]]]
                 ) -> List[Participant]:
    """[(participant number, full name, line, row)] of the worksheet's rows, refusing a row
    without a participant number or with one given before."""
    id_column = WORKSHEET_ID if WORKSHEET_ID in header else header[0]
    found: List[Participant] = []
    faults: List[str] = []
    lines: Dict[str, int] = {}
    for line, row in rows:
        given = re.fullmatch(r"\D*?([0-9]{1,10})", (row.get(id_column) or "").strip())
        if not given:
            faults.append("line %d: %r is no participant (%s)" % (
                line, printable(row.get(id_column) or ""), id_column))
            continue
        number = str(int(given.group(1)))
        if number in lines:
            faults.append("line %d: participant %s already on line %d" % (
                line, number, lines[number]))
            continue
        lines[number] = line
        found.append(Participant(number, (row.get(WORKSHEET_NAME) or "").strip(), line, row))
    if faults:
        raise Refused("the grading worksheet %s:%s" % (path, listed(faults)))
    return found


def listed(faults: List[str]) -> str:
    """Faults as a refusal lists them, a line each: the first MAX_LISTED, and how many more."""
    more = ["... and %d more" % (len(faults) - MAX_LISTED)] if len(faults) > MAX_LISTED else []
    return "".join("\n  " + fault for fault in faults[:MAX_LISTED] + more)




# Moodle's offline grading worksheet: the columns its upload reads (Moodle compares the headers
# exactly, in the language the worksheet was downloaded in: English here), and how Moodle's CSV
# writer (PHP's fputcsv) quotes a cell: when it holds a comma, a quote, a backslash, a blank, a
# tab or a line end. "Last modified (grade)" is kept as Moodle wrote it: a grade changed in
# Moodle after the download is not replaced unless the upload's page allows it.
WORKSHEET_GRADE = "Grade"
WORKSHEET_FEEDBACK = "Feedback comments"
WORKSHEET_MAXIMUM = "Maximum grade"
WORKSHEET_NEEDED = (WORKSHEET_ID, WORKSHEET_GRADE, "Last modified (grade)")
MOODLE_QUOTED = re.compile(r'[,"\\ \t\r\n]')


def moodle_cell(text: str) -> str:
    """A cell as Moodle's CSV writer writes it."""
    return '"%s"' % text.replace('"', '""') if MOODLE_QUOTED.search(text) else text


def worksheet_text(results: Sequence[Result], path: str, out_of: int,
                   missing_as_zero: bool) -> str:
    """The grading worksheet of a Moodle assignment (path, as Moodle gave it), each class
    student's row with their grade and their feedback (in Feedback comments), every other cell
    and row as they stand, in Moodle's own format (a byte order mark, comma, "\\n", cells quoted
    as moodle_cell): for the assignment's "Upload a file of grades". A student with nothing
    handed in keeps an empty grade (Moodle leaves their grade alone) unless missing_as_zero.
    Refuses a worksheet without the columns Moodle's upload reads, one whose maximum grade is
    not out_of, and a class student in no row or in several."""
    sheet = read_sheet(path, "the grading worksheet", max_bytes=MAX_WORKSHEET_MIB << 20,
                       max_lines=MAX_WORKSHEET_ROWS + 1)
    header = [cell.strip() for cell in sheet.header]
    lacking = [c for c in WORKSHEET_NEEDED + (WORKSHEET_FEEDBACK,) if c not in header]
    if lacking:
        raise Refused("the grading worksheet %s has no column %s, which Moodle's upload "
                      "reads%s; download it again from the assignment, with Moodle in English "
                      "(its headers are the language's)" % (
                          path, ", ".join(lacking),
                          " (Feedback comments: turn on \"Feedback comments\" in the "
                          "assignment's Feedback types first)" if WORKSHEET_FEEDBACK in lacking
                          else ""))
    rows = [(line, dict(zip(header, cells))) for line, cells in sheet.rows]
    found = participants(path, header, rows)
    by_id = {id_key(r.student): r for r in results}
    columns = [c for c in WORKSHEET_MATCH if c in header]
    row_of: Dict[str, List[Participant]] = {}
    for participant in found:
        mates = {id_key(participant.row.get(c) or "") for c in columns} & set(by_id)
        for mate in mates:
            row_of.setdefault(mate, []).append(participant)
    faults = ["student %s: in no row of the worksheet (by %s)" % (
        who([r]), " or ".join(columns) or "no column") for r in results
        if id_key(r.student) not in row_of]
    faults += ["student %s: in several rows: lines %s" % (
        who([by_id[k]]), ", ".join(str(p.line) for p in ps)) for k, ps in row_of.items()
        if len(ps) > 1]
    faults += ["line %d: several students of the class" % p.line for p in found if len(
        {id_key(p.row.get(c) or "") for c in columns} & set(by_id)) > 1]
    for participant in found:
        maximum = (participant.row.get(WORKSHEET_MAXIMUM) or "").strip()
        try:
            wrong = bool(maximum) and decimal.Decimal(maximum.replace(",", ".")) != out_of
        except decimal.InvalidOperation:
            wrong = False
        if wrong and any(participant in ps for ps in row_of.values()):
            faults.append("line %d: the assignment's maximum grade is %s, the grades are out "
                          "of %d: set the assignment's Maximum grade to %d, then download the "
                          "worksheet again" % (participant.line, printable(maximum), out_of,
                                               out_of))
            break
    if faults:
        raise Refused("the grading worksheet %s does not fit the class, nothing written:%s" % (
            path, listed(faults)))
    filled = {p.line: r for k, ps in row_of.items() for p in ps for r in [by_id[k]]}
    grade_at, feedback_at = header.index(WORKSHEET_GRADE), header.index(WORKSHEET_FEEDBACK)
    lines = [",".join(moodle_cell(c) for c in sheet.header)]
    for line, given in sheet.rows:
        cells = list(given) + [""] * (len(header) - len(given))
        if line in filled:
            r = filled[line]
            cells[grade_at] = grade_cell(r, missing_as_zero, "")
            cells[feedback_at] = feedback_text(r, html_text=True)
        lines.append(",".join(moodle_cell(c) for c in cells))
    return BOM + "".join(line + "\n" for line in lines)


def feedback_text(result: Result, html_text: bool = False) -> str:
    """What a student is told, as one cell: the feedback's texts joined by "; ", on one line, no
    cell a spreadsheet reads as a formula; with html_text, "<", ">" and "&" written as HTML
    does (Moodle shows feedback as HTML)."""
    text = " ".join("; ".join(result.feedback).split())
    return safe_cell(html.escape(text, quote=False) if html_text else text)


def notes_text(result: Result) -> str:
    """The teacher's notes of a student (grading_notes) as one cell, as feedback_text."""
    return safe_cell(" ".join("; ".join(result.grading_notes).split()))


def split_name(name: str) -> Tuple[str, str]:
    """(last name, first name) of a full name: at its comma ("Müller, José"), else at its last
    blank ("Ada Lovelace"); a single word is the last name."""
    name = " ".join(name.split())
    if "," in name:
        last, first = name.split(",", 1)
        return last.strip(), first.strip()
    first, _, last = name.rpartition(" ")
    return last, first


def checked_results(results: Sequence[Result]) -> int:
    """The out_of of the results, having refused a class without students, mixed out_of, a
    score out of range, an empty id or two ids that compare the same."""
    if not results:
        raise Refused("no student to export")
    maxima = {r.out_of for r in results}
    if len(maxima) != 1:
        raise Refused("the results are out of %s: one assignment has one maximum" % ", ".join(
            map(str, sorted(maxima))))
    out_of = maxima.pop()
    wrong = [r for r in results if r.handed_in and not 0 <= r.score <= out_of]
    if wrong:
        raise Refused("scores out of 0..%d: %s" % (out_of, who(wrong)))
    blank = [r for r in results if not id_key(r.student)]
    if blank:
        raise Refused("students without an id: %s; a platform finds students by id" % ", ".join(
            repr(printable(r.name)) for r in blank))
    seen: Dict[str, Result] = {}
    twice: List[str] = []
    for r in results:
        earlier = seen.setdefault(id_key(r.student), r)
        if earlier is not r:
            twice.append("%r and %r" % (printable(earlier.student), printable(r.student)))
    if twice:
        raise Refused("ids given twice (compared without case and blanks around): %s" %
                      "; ".join(twice))
    return out_of


def checked_cell(what: str, text: str) -> None:
    """Refuses a cell from outside (what names it) that would open as a formula or break its
    row."""
    if text.startswith(FORMULA_STARTS) or "\n" in text or "\r" in text:
        raise Refused("%s %r %s; no platform writes one so: correct it where it came from, "
                      "nothing was written" % (
                          what, printable(text),
                          "starts like a formula (=, +, -, @, a tab or a line end)"
                          if text.startswith(FORMULA_STARTS) else "holds a line end"))


def check_cells(cells: Iterable[Tuple[Result, str, str]]) -> None:
    """Refuses the first of [(result, column, text)] that checked_cell refuses."""
    for r, column, text in cells:
        checked_cell("student %s: the %s cell" % (printable(r.student.strip()), column), text)


def grade_cell(result: Result, missing_as_zero: bool, no_grade: str) -> str:
    """The grade of a result as a cell: its score, or no_grade (0 with missing_as_zero) when the
    student handed nothing in."""
    if result.handed_in:
        return number_text(result.score)
    return "0" if missing_as_zero else no_grade


def who(results: Iterable[Result]) -> str:
    """Students as a refusal names them."""
    return ", ".join("%s (%s)" % (printable(r.student), printable(r.name)) if r.name else
                     printable(r.student) for r in results)


def table(rows: Iterable[Sequence[Cell]], bom: bool, quote_all: bool = False) -> str:
    """The text of a platform's CSV file: comma, "\\n" line ends, after a byte order mark when
    bom; cells as they stand (checked: check_cells), quoted where they must be, or all of
    them."""
    return (BOM if bom else "") + csv_text(None, rows, safe=False, quote_all=quote_all)
