"""The files the kit writes and reads.

Conventions:
- Every file the kit writes for the teacher (key, tables, checksums, results, gradebook) is
  created readable and writable by its owner only (mode 0600), every folder it makes for them
  0700. A file is written whole: made new (write_private), or staged beside its place and moved
  there in one step (replace_private).
- Every table is CSV with a header line and "\n" line ends, written by csv_text and read by
  read_table, which refuses a table whose header is not the kit's.
"""
import csv
import hashlib
import io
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


def csv_text(header, rows):
    """The text of a table: the header line, then the rows."""
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return table.getvalue()


def read_table(path, header, what):
    """The rows of one of the kit's tables, as dicts by column. what names the table in a
    refusal ("the answer sheet")."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            if reader.fieldnames != header:
                raise Refused("%s %s: header %s, expected %s" % (
                    what, path, reader.fieldnames, header))
            return list(reader)
    except OSError as error:
        raise Refused("cannot read %s %s: %s" % (what, path, error.strerror))
    except (UnicodeDecodeError, csv.Error) as error:
        raise Refused("%s %s is not a table of the kit: %s" % (what, path, error))


def read_answers(folder):
    """The rows of a folder's answer sheet, as dicts by column (ANSWERS_HEADER)."""
    return read_table(os.path.join(folder, ANSWERS_FILE), ANSWERS_HEADER, "the answer sheet")
