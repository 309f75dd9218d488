"""A teacher's table read once, for rosters and submissions alike; and the exports of learning
platforms recognised as rosters.

What is read:
- Encodings: UTF-8 with or without a byte order mark; UTF-16, little- or big-endian, with its byte
  order mark (Excel's "Unicode Text", Blackboard's tab-delimited download); any other file as
  Windows-1252, what a Western Excel saves as "CSV", with a note for the teacher
  (WINDOWS_1252_NOTE). Decoding is strict, no character is ever replaced: a byte that
  Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) in a file that is not UTF-8, text
  that breaks the encoding its byte order mark names, a NUL byte in a file without UTF-16's byte
  order mark (NULs between the characters: UTF-16 without its mark; a workbook's own file) are
  refused, naming the line.
- Separators: `,`, `;` or tab, recognised from the header line: the one of the three that splits
  the header line (outside quotes) into the most cells; a tie goes to tab, then `;`, then `,`.
  A header of one cell is thus read as tab-separated: no cell of such a table is cut at a `,` or
  a `;` it holds.
- Line ends LF, CR LF or a lone CR (older Mac spreadsheets), mixed or not; a quoted cell may hold
  line ends. A row is numbered as an editor shows it: by its first line.
- The first row is the header; a row whose cells are all blank is left out. Cells are given as
  read: no blanks stripped, no leading quote dropped (kit.files.cell_value is the caller's).
- Limits: read_sheet's max_bytes and max_lines (by default those of a submissions file, far above
  a class's: MAX_BYTES, MAX_LINES); a file past either is refused, naming the line.

The exports read as rosters are in one table, EXPORTS, tried in its order; each names the columns
that tell it, where the student's id and name come from, and the rows it leaves out. Headers are
compared without the blanks around them and in any case (Sheet.column).
"""
import codecs
import csv
import re
import unicodedata
from typing import Callable, Collection, Iterator, NamedTuple, Sequence

from kit.files import Refused, printable

MAX_BYTES = 32 << 20
MAX_LINES = 200_000
SEPARATORS = ("\t", ";", ",")  # in the order a tie goes
SHOWN_SEPARATOR = {"\t": "tab", ";": ";", ",": ","}
WINDOWS_1252_NOTE = ("read as Windows-1252: the file is not UTF-8; save it as CSV UTF-8 to be "
                     "sure of accents")
# The byte order marks read, and what the teacher is told of each.
MARKS = ((codecs.BOM_UTF8, "utf-8", "UTF-8 with BOM"),
         (codecs.BOM_UTF16_LE, "utf-16-le", "UTF-16"),
         (codecs.BOM_UTF16_BE, "utf-16-be", "UTF-16"))
# Where a workbook's own file begins: an .xlsx or .ods (a zip archive), an .xls of Excel 97-2003.
WORKBOOKS = ((b"PK\x03\x04", "a zip archive (an .xlsx or .ods workbook?)"),
             (b"\xd0\xcf\x11\xe0", "an Excel 97-2003 workbook"))
UTF16_SAMPLE = 4096  # bytes looked at for NULs between the characters
# A line with its end (LF, CR LF or a lone CR), as the csv module reads them: taken from the text
# one at a time, not copied whole into a file-like buffer (four bytes a character) first.
LINE = re.compile(r"[^\r\n]*(?:\r\n?|\n)|[^\r\n]+\Z")


# A row of a table: its line, and its cells. Plain tuples, not a named tuple: a file may have
# 200,000 of them, and the garbage collector leaves plain tuples of strings alone.
Row = tuple[int, tuple[str, ...]]


class Sheet:
    """A table as read: path, encoding (a name to print: "UTF-8", "UTF-8 with BOM", "UTF-16",
    "Windows-1252"), separator, header (a list of its cells as given), rows (blank rows left
    out) and notes (texts for the teacher)."""
    __slots__ = ("path", "encoding", "separator", "header", "rows", "notes")

    def __init__(self, path: str, encoding: str, separator: str, header: list[str],
                 rows: list[Row], notes: list[str]) -> None:
        self.path, self.encoding, self.separator = path, encoding, separator
        self.header, self.rows, self.notes = header, rows, notes

    def column(self, *names: str) -> int | None:
        """The index of the first header cell that is one of names (compared without the blanks
        around them, in any case), or None."""
        wanted = {name.strip().casefold() for name in names}
        return next((i for i, cell in enumerate(self.header)
                     if cell.strip().casefold() in wanted), None)


def line_ends(text: str) -> int:
    """How many line ends text holds: LF, CR LF and lone CR each count once."""
    return text.count("\n") + text.count("\r") - text.count("\r\n")


def line_at(data: bytes, offset: int, codec: str) -> int:
    """The line (from 1) of the byte at offset in data, text in codec."""
    return line_ends(data[:offset].decode(codec, "ignore")) + 1


def shown_size(size: int) -> str:
    return "%d MiB" % (size >> 20) if size % (1 << 20) == 0 else "%d bytes" % size


def refused(what: str, path: str, line: int, text: str) -> Refused:
    return Refused("%s %s, line %d: %s" % (what, path, line, text))


def read_sheet(path: str, what: str, max_bytes: int = MAX_BYTES,
               max_lines: int = MAX_LINES) -> Sheet:
    """The Sheet of a file. what names the table in a refusal ("the roster", "the
    submissions")."""
    try:
        with open(path, "rb") as f:
            data = f.read(max_bytes + 1)
    except OSError as error:
        raise Refused("cannot read %s %s: %s" % (what, path, error.strerror))
    mark, codec, encoding = next(((len(m), c, e) for m, c, e in MARKS if data.startswith(m)),
                                 (0, "", ""))
    if len(data) > max_bytes:
        raise Refused("%s %s: the file is larger than %s, from line %d on: at most %s may be "
                      "read at once; split the file" % (
                          what, path, shown_size(max_bytes),
                          line_at(data[mark:], max_bytes - mark, codec or "latin-1"),
                          shown_size(max_bytes)))
    notes: list[str] = []
    if codec:
        try:
            text = data[mark:].decode(codec)
        except UnicodeDecodeError as error:
            raise refused(what, path, line_at(data[mark:], error.start, codec),
                          "not %s text, though the file begins with the byte order mark of %s "
                          "(%s)" % (encoding.split()[0], encoding.split()[0], error.reason))
    else:
        utf_8 = without_mark(data, path, what)
        if utf_8 is not None:
            text, encoding = utf_8, "UTF-8"
        else:
            text, encoding = windows_1252(data, path, what), "Windows-1252"
            notes.append(WINDOWS_1252_NOTE)
    lines = line_ends(text) + (not text.endswith(("\n", "\r")))
    if lines > max_lines:
        raise Refused("%s %s: its lines go past line %d: they have %d lines, at most %d may be "
                      "read at once; split the file" % (what, path, max_lines, lines, max_lines))
    return parse_text(text, path, what, encoding, notes)


def without_mark(data: bytes, path: str, what: str) -> str | None:
    """The text of a file without a byte order mark if it is UTF-8, None if it is not; refuses a
    file with NUL bytes, naming what it looks like."""
    for start, kind in WORKBOOKS:
        if data.startswith(start):
            raise refused(what, path, 1, "the file is %s, not a table of text: save it as CSV "
                          "UTF-8" % kind)
    nul = data.find(b"\0")
    if nul >= 0:
        sample = data[:UTF16_SAMPLE]
        even, odd = sample[0::2].count(0), sample[1::2].count(0)
        if (not even or not odd) and 4 * (even + odd) >= len(sample):
            raise refused(what, path, line_at(data, nul, "utf-16-le" if odd else "utf-16-be"),
                          "NUL bytes between the characters: the file looks like UTF-16 "
                          "without a byte order mark; save it as CSV UTF-8, or as Unicode Text")
        raise refused(what, path, line_at(data, nul, "latin-1"),
                      "a NUL byte, which no table of text holds: save the file as CSV UTF-8")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def windows_1252(data: bytes, path: str, what: str) -> str:
    """The text of a file in Windows-1252; refuses a byte that Windows-1252 leaves undefined."""
    try:
        return data.decode("cp1252")
    except UnicodeDecodeError as error:
        raise refused(what, path, line_at(data, error.start, "latin-1"),
                      "byte 0x%02X is text neither in UTF-8 nor in Windows-1252: the file is in "
                      "another encoding; save it as CSV UTF-8" % data[error.start])


def parse_text(text: str, path: str, what: str, encoding: str = "UTF-8",
               notes: Sequence[str] = ()) -> Sheet:
    """The Sheet of a table's text (a byte order mark at its start is dropped)."""
    if text.startswith("\ufeff"):
        text = text[1:]
    nul = text.find("\0")
    if nul >= 0:
        raise refused(what, path, line_ends(text[:nul]) + 1,
                      "a NUL character, which no table of text holds")
    limit = csv.field_size_limit(len(text) + 1)  # a cell's own limit is the caller's
    try:
        separator = separator_of(text)
        reader = csv.reader(lines_of(text), delimiter=separator)
        rows, line = [], 1
        try:
            for cells in reader:
                rows.append((line, tuple(cells)))  # tuples: no work for the garbage collector
                line = reader.line_num + 1
        except csv.Error as error:
            raise refused(what, path, line, str(error))
    finally:
        csv.field_size_limit(limit)
    header = list(rows[0][1]) if rows else []
    rows = [(line, cells) for line, cells in rows[1:] if any(cell.strip() for cell in cells)]
    return Sheet(path, encoding, separator, header, rows, list(notes))


def lines_of(text: str) -> Iterator[str]:
    """The lines of text with their ends, one at a time."""
    return (found.group() for found in LINE.finditer(text))


def separator_of(text: str) -> str:
    """The separator of SEPARATORS that splits the header line into the most cells (the first of
    them in a tie)."""
    def cells(separator: str) -> int:
        try:
            return len(next(csv.reader(lines_of(text), delimiter=separator), []))
        except csv.Error:
            return 0
    return max(SEPARATORS, key=cells)


# Rosters -----------------------------------------------------------------------------------------

# The kit's own roster: an id column by one of these names (the first found, in this order), a
# name column optional.
KIT_ID_COLUMNS = ("student", "id", "student_id")
KIT_NAME_COLUMN = "name"
# The id columns the teachers' guide names for any other table, the first found in this order
# that is filled on every row (else the first found).
OTHER_ID_COLUMNS = ("Student ID", "ID number", "SIS User ID", "Username", "Email address")
OTHER_NAME_COLUMNS = (("Name",), ("Full name",), ("First name", "Last name"))
SHOWN_REASON = 40  # characters of a left-out row's own text in its reason

class RosterShape(NamedTuple):
    """What a roster is."""
    source: str  # the export it is (Export.source)
    id_header: str  # the id column's header as in the file
    described: str  # one line for the teacher
    skipped: list[tuple[int, str]]  # the rows left out: (line, why)
    id_column: int  # the id column's index
    name_columns: tuple[int, ...]  # the indexes joined into the name, with a blank


class RosterRow(NamedTuple):
    """A student's row of a roster: the id and name without the blanks around them (a name of
    several columns joined with a blank), and the row's cells by the header's cells (the first of
    a header given twice; "" where the row is short)."""
    line: int
    student: str
    name: str
    cells: dict[str, str]


def has(sheet: Sheet, *names: str) -> bool:
    return sheet.column(*names) is not None


def cell(cells: Sequence[str], index: int | None) -> str:
    return cells[index] if index is not None and index < len(cells) else ""


def canvas_left_out(sheet: Sheet, cells: Sequence[str]) -> str | None:
    """Why a row of a Canvas gradebook export is no student's, or None: its Points Possible row
    (the name cell "    Points Possible"), a row of the assignments' posting ("Manual Posting",
    formerly "Muted") with neither name nor id, the test student ("Student, Test")."""
    name = cell(cells, sheet.column("Student")).strip()
    canvas_id = cell(cells, sheet.column("ID")).strip()
    if not canvas_id and name == "Points Possible":
        return "Points Possible"
    if not canvas_id and not name:
        text = next((c.strip() for c in cells if c.strip()), "")
        return text[:SHOWN_REASON] + ("\u2026" if len(text) > SHOWN_REASON else "")
    if name == "Student, Test":
        return "the test student"
    return None


# The exports recognised, tried in this order: (source, whether a sheet is one, the id columns
# (the first there that is filled on every row kept, else the first there), the name columns (the
# first group all there), why a row is left out (None: every row is a student's)). Each as the
# platform writes it:
#
# Canvas, Grades > Export (lib/gradebook_exporter.rb; UTF-8, a BOM only if the teacher's
# setting asks, "," or ";" by the same, LF; SIS User ID only for those who may see it):
#   Student,ID,SIS User ID,SIS Login ID,Section,Padlock (4321),...
#   ,,,,,Manual Posting,...
#       Points Possible,,,,,5.00,...
#   "Hopper, Grace",1021,s2026-001,grace.hopper@uni.example,Class 2B,4.00,...
#   "Student, Test",1099,,5c1f...,Class 2B,,...
# Moodle, Grades > Export > Plain text file (csv_export_writer: PHP's fputcsv, no BOM, LF, a cell
# with a blank quoted; the separator as chosen, "," by default):
#   "First name","Last name","ID number",Institution,Department,"Email address",...,"Last
#   downloaded from this course"
# Moodle, Participants > With selected users > Download table data as CSV (Spout: UTF-8 with
# BOM, ",", LF, fputcsv's quoting); the identity fields the site shows (Email address by default,
# ID number, Username ...):
#   "First name","Last name","ID number","Email address",Groups
# Blackboard Learn, Grade Center > Work Offline > Download (tab: UTF-16 LE with BOM, named .xls;
# comma: UTF-8, .csv; every cell quoted):
#   "Last Name"<tab>"First Name"<tab>"Username"<tab>"Student ID"<tab>"Last Access"<tab>
#   "Availability"<tab>"Padlock [Total Pts: 5 Score] |1200302"
class Export(NamedTuple):
    source: str
    recognised: Callable[[Sheet], bool]
    ids: tuple[str, ...]
    names: tuple[tuple[str, ...], ...]
    left_out: Callable[[Sheet, Sequence[str]], str | None] | None



EXPORTS = (
    Export("Canvas gradebook",
           lambda s: has(s, "Student") and has(s, "ID") and has(s, "SIS Login ID"),
           ("SIS User ID", "SIS Login ID", "ID"), (("Student",),), canvas_left_out),
    Export("Blackboard Grade Center",
           lambda s: has(s, "Last Name") and has(s, "First Name") and has(s, "Username") and (
               has(s, "Availability", "Last Access", "Student ID")
               or any("[Total Pts:" in h for h in s.header)),
           ("Username",), (("First Name", "Last Name"),), None),
    Export("Moodle gradebook",
           lambda s: has(s, "First name") and has(s, "Last name") and (
               has(s, "Last downloaded from this course")
               or has(s, "Institution") and has(s, "Department") and has(s, "Email address")),
           ("ID number", "Email address", "Username"), (("First name", "Last name"),), None),
    Export("Moodle participants",
           lambda s: has(s, "First name") and has(s, "Last name") and has(
               s, "ID number", "Email address", "Username"),
           ("ID number", "Email address", "Username"), (("First name", "Last name"),), None),
    Export("kit", lambda s: has(s, *KIT_ID_COLUMNS), KIT_ID_COLUMNS, ((KIT_NAME_COLUMN,),),
           None),
    Export("form/other", lambda s: has(s, *OTHER_ID_COLUMNS), OTHER_ID_COLUMNS,
           OTHER_NAME_COLUMNS, None),
)
DESCRIBED = {"kit": "the kit's own roster", "form/other": "a form's or another table"}


# A platform's column that says what each person of the course is (Moodle participants' "Roles":
# "Student", "Teacher, Non-editing teacher"...; Canvas's and Blackboard's people lists, "Role"): a
# row whose roles name no student is left out, its roles named.
ROLE_COLUMNS = ("Roles", "Role")
STUDENT_ROLES = ("student", "learner")  # a role that names one of these, in any case


def not_a_student(roles: str) -> str | None:
    """Why a row with these roles (a role column's cell) is left out, or None for a student's."""
    named = [role.strip() for role in re.split(r"[,;]", roles) if role.strip()]
    if any(word in role.casefold() for role in named for word in STUDENT_ROLES):
        return None
    shown = ", ".join(named) or "none given"
    return "not a student: role %s" % shown[:SHOWN_REASON]


def roster_shape(sheet: Sheet, id_column: str | None = None,
                 exclude: Sequence[str] = (), known: Collection[str] = ()) -> RosterShape:
    """The RosterShape of a sheet read as a roster; refuses a sheet with no id column, naming what
    its header reads. id_column: the id column the teacher chose (a header of the sheet, in any
    case), else the first of the export's id columns that every student's row fills (else the
    first there). Left out, each named: the rows the export marks as no student's (its own rule,
    or a role column of a platform's export that names no student's role), and the rows of
    exclude (ids, compared as kit.roster.id_key does, found in any of the export's id columns or
    the chosen one); an excluded id that no row holds is refused. known: the ids (by fold) of a
    class folder's students that the roster is read for (grade --roster, variants on the
    folder): without id_column, an export's id column that every student's row fills and that
    holds more of them than the one the rule above gives is taken instead, so that a folder made from an export whose id column an
    earlier kit chose otherwise (a teacher's row with an empty id, before role columns were read,
    switched the class to e-mail addresses) is matched by the ids it has."""
    export = next((e for e in EXPORTS if e.recognised(sheet)), None)
    chosen_by_name = sheet.column(id_column) if id_column is not None else None
    if id_column is not None and chosen_by_name is None:
        raise Refused("roster %s, line 1: no column %s (--id-column); %s" % (
            sheet.path, printable(id_column), header_seen(sheet.header)))
    if export is None and chosen_by_name is None:
        raise Refused("roster %s, line 1: no student id column (one of: %s), nor a column a "
                      "platform's export names (%s); %s" % (
                          sheet.path, ", ".join(KIT_ID_COLUMNS), ", ".join(OTHER_ID_COLUMNS),
                          header_seen(sheet.header)))
    if export is None:
        export = EXPORTS[-1]  # a table of the teacher's, its id column named
    skipped: list[tuple[int, str]] = []
    roles = sheet.column(*ROLE_COLUMNS) if export.source not in ("kit", "form/other") else None
    there = [index for index in map(sheet.column, export.ids) if index is not None]
    id_columns = there + ([chosen_by_name] if chosen_by_name is not None else [])
    excluded = {fold(text): text for text in exclude}
    found: set[str] = set()
    for line, cells in sheet.rows:
        why = export.left_out(sheet, cells) if export.left_out else None
        if why is None and roles is not None:
            why = not_a_student(cell(cells, roles))
        if why is None:
            held = [fold(cell(cells, i)) for i in id_columns if fold(cell(cells, i)) in excluded]
            if held:
                found.update(held)
                why = "excluded (--exclude %s)" % excluded[held[0]]
        if why is not None:
            skipped.append((line, why))
    missing = [text for folded, text in excluded.items() if folded not in found]
    if missing:
        raise Refused("roster %s: no row has the id %s that --exclude gives: nothing left out "
                      "for it (a typing error?)" % (sheet.path, ", ".join(
                          printable(text) for text in missing)))
    left = {line for line, _ in skipped}
    kept = [(line, cells) for line, cells in sheet.rows if line not in left]
    empty = {index: next((line for line, cells in kept if not cell(cells, index).strip()), None)
             for index in set(id_columns)}
    if chosen_by_name is not None:
        chosen, how, after = chosen_by_name, " (--id-column)", ""
    else:
        # The kit's own roster takes its id column by name alone, as it always has: an empty id
        # there is refused, not read from another column.
        chosen = there[0] if export.source == "kit" else next(
            (index for index in there if empty[index] is None), there[0])
        passed = there[:there.index(chosen)]
        how = " (%s)" % ", ".join("%s is empty on line %s" % (sheet.header[i].strip(), empty[i])
                                  for i in passed) if passed else ""
        after = ("; the first id column every student's row fills: --id-column NAME chooses "
                 "another" if passed else "")
        holding = {index: sum(fold(cell(cells, index)) in known for _, cells in kept)
                for index in there if empty[index] is None} if known and export.source != "kit" \
            else {}
        best = max(holding.values(), default=0)
        if best and holding.get(chosen, 0) < best:
            chosen = next(index for index in there if holding.get(index) == best)
            how, after = " (the id column of the class folder's students)", ""
    names = next((group for group in export.names if all(has(sheet, n) for n in group)), ())
    name_columns = tuple(index for index in map(sheet.column, names) if index is not None)
    described = "roster read as %s: id from %s%s, %s%s" % (
        DESCRIBED.get(export.source, "a %s export" % export.source),
        sheet.header[chosen].strip(), how,
        "name from %s" % " + ".join(sheet.header[i].strip() for i in name_columns)
        if name_columns else "no name column", after)
    return RosterShape(export.source, sheet.header[chosen], described, skipped, chosen,
                       name_columns)


def fold(text: str) -> str:
    """An id as ids are compared (kit.roster.id_key: NFKC, case-folded, blanks around dropped)."""
    return unicodedata.normalize("NFKC", text).casefold().strip()


def header_seen(header: list[str]) -> str:
    """What a refusal says of a header without an id column."""
    if not header or not any(cell.strip() for cell in header):
        return "the header line is empty"
    if len(header) == 1:
        inside = [s for s in SEPARATORS if s in header[0]]
        if inside:
            return "the header reads as one column: the file looks %s-separated" % (
                SHOWN_SEPARATOR[inside[0]])
    return "the header reads: %s" % ", ".join(printable(cell.strip()) for cell in header)


def roster_rows(sheet: Sheet, shape: RosterShape) -> list[RosterRow]:
    """The rows of the roster's students."""
    left = {line for line, _ in shape.skipped}
    students = []
    for line, cells in sheet.rows:
        if line in left:
            continue
        name = " ".join(piece for piece in (cell(cells, i).strip() for i in shape.name_columns)
                        if piece)
        by_header: dict[str, str] = {}
        for index, header in enumerate(sheet.header):
            by_header.setdefault(header, cell(cells, index))
        students.append(RosterRow(line, cell(cells, shape.id_column).strip(), name, by_header))
    return students
