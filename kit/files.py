"""The files the kit writes and reads.

Conventions:
- Every file the kit writes for the teacher (key, tables, checksums, results, gradebook) is
  created readable and writable by its owner only (mode 0600), every folder it makes for them
  0700. A file is written whole: made new (write_private), or staged beside its place and moved
  there in one step (replace_private).
- Every table is CSV with a header line and "\n" line ends, written by csv_text and read by
  read_table, which refuses a table whose header is not the kit's.
- No cell opens as a formula: csv_text writes a cell that starts with one of FORMULA_STARTS (or
  with the quote itself) after a leading quote ', as spreadsheets take it, and the kit's readers
  drop one leading quote (cell_value), so every text reads back as it was given.
- Text from outside (a roster, a submission) is printed through printable(): a character that is
  not printable (control characters, an escape sequence's ESC) is shown escaped, \\x1b, and does
  nothing to the terminal.
"""
import csv
import hashlib
import io
import itertools
import os

OWNER_ONLY = 0o600
PRIVATE_FOLDER = 0o700

# The answer sheet: a row per copy, the digit to set on each dial a, b, c, d.
ANSWERS_FILE = "answers.csv"
ANSWERS_HEADER = ["file", "sha256", "a", "b", "c", "d", "student", "name"]
# The copies' checksums, as sha256sum writes them.
SUMS_FILE = "SHA256SUMS"


class Refused(Exception):
    """A request that cannot be carried out; the message says why."""


def sha256(path):
    """The SHA-256 of a file, in lower-case hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_private(path, text):
    """Writes a new file readable and writable by its owner only; never replaces one."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, OWNER_ONLY)
    with os.fdopen(descriptor, "w", newline="") as f:
        f.write(text)


def replace_private(path, text):
    """Writes a file readable and writable by its owner only, in place of any earlier one: staged
    beside it and moved there at once, so a reader finds the old file or the new, never a part."""
    staged = path + ".new"
    if os.path.lexists(staged):
        os.remove(staged)
    write_private(staged, text)
    os.replace(staged, path)


# What a spreadsheet reads as the start of a formula (or of a command, on some).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
QUOTE = "'"
QUOTED_STARTS = frozenset(FORMULA_STARTS + (QUOTE,))


def safe_cell(value):
    """A cell's text that no spreadsheet opens as a formula: a leading quote before a text that
    starts like one (or with the quote itself, so that cell_value gives the text back)."""
    text = value if isinstance(value, str) else "" if value is None else str(value)
    return QUOTE + text if text[:1] in QUOTED_STARTS else text


def cell_value(cell):
    """The text of a cell as safe_cell wrote it, or as a spreadsheet user typed it: without one
    leading quote."""
    return cell[1:] if cell.startswith(QUOTE) else cell


def csv_text(header, rows):
    """The text of a table: the header line, then the rows, every cell through safe_cell. A row
    with a CR in a cell is written with every cell quoted: the csv module quotes only the line
    end it writes ("\n"), and a bare CR would end the row for a reader."""
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n")
    quoting = csv.writer(table, lineterminator="\n", quoting=csv.QUOTE_ALL)
    for row in itertools.chain([header], rows):
        cells = [safe_cell(cell) for cell in row]
        (quoting if any("\r" in cell for cell in cells) else writer).writerow(cells)
    return table.getvalue()


def printable(text):
    """text as it may be printed: every character that is not printable escaped (\\x1b,
    \\u202e)."""
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() else (
        "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c) if ord(c) < 0x10000
        else "\\U%08x" % ord(c)) for c in text)


def read_table(path, header, what):
    """The rows of one of the kit's tables, as dicts by column. what names the table in a
    refusal ("the answer sheet")."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            if reader.fieldnames != header:
                raise Refused("%s %s: header %s, expected %s" % (
                    what, path, reader.fieldnames, header))
            return [{column: cell_value(cell) if isinstance(cell, str) else cell
                     for column, cell in row.items()} for row in reader]
    except OSError as error:
        raise Refused("cannot read %s %s: %s" % (what, path, error.strerror))
    except (UnicodeDecodeError, csv.Error) as error:
        raise Refused("%s %s is not a table of the kit: %s" % (what, path, error))


def read_answers(folder):
    """The rows of a folder's answer sheet, as dicts by column (ANSWERS_HEADER)."""
    return read_table(os.path.join(folder, ANSWERS_FILE), ANSWERS_HEADER, "the answer sheet")
