"""The files the kit writes and reads.

Conventions:
- Every file the kit writes for the teacher (key, tables, checksums, results, gradebook) is
  created readable and writable by its owner only (mode 0600), every folder it makes for them
  0700. A file is written whole: made new (write_private), or staged beside its place and moved
  there in one step (staged: in place of any earlier one, replace_private; or where none is,
  write_new).
- Every table is CSV with a header line and "\n" line ends, written by csv_text (the one CSV
  writer, the learning platforms' import files too) and read by read_table, which refuses a
  table whose header is not the kit's.
- An output folder of the kit holds its record (RECORD_FILE): what made it (the label, the key's
  fingerprint, the roster's digest, the number of copies, the width, the layout mode, the draws'
  version: given by folders of version 2 on, a record without it is of version 1) and every
  file the kit wrote there, with its SHA-256, and who each copy's draws were made for (kit.keys;
  kit.classfolder reads it): the run's files (the copies, the tables,
  verify.csv) and, apart, the term's work (what scripts/grade wrote: gradebooks, class pages,
  import files). A run writes into such a folder only when it is made with the same inputs and
  holds nothing but the run's files; the term's work and a file the kit did not write are never
  removed nor written over. A folder that takes late joiners is brought to its new state in one
  step (folder_replaced): its own files kept as they are, hard-linked into the new state.
- No cell opens as a formula: csv_text writes a cell that starts with one of FORMULA_STARTS (or
  with the quote itself) after a leading quote ', as spreadsheets take it, and the kit's readers
  drop one leading quote (cell_value), so every text reads back as it was given.
- Text from outside (a roster, a submission) is printed through printable(): a character that is
  not printable (control characters, an escape sequence's ESC) is shown escaped, \\x1b, and does
  nothing to the terminal.
- A number the kit writes (a score less what hints cost, a cost) is exact: number_text writes it
  with a dot and no trailing zero (4.75, 5, 0.5), as every learning platform reads a number.
"""
import contextlib
import csv
import ctypes
import decimal
import errno
import hashlib
import io
import itertools
import json
import os
import shutil
import stat
import tempfile
from typing import (IO, Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence,
                    Tuple, Union)

from kit.errors import Refused, printable  # noqa: F401 (the kit's modules take them from here)

OWNER_ONLY = 0o600
PRIVATE_FOLDER = 0o700

# The answer sheet: a row per copy, the digit to set on each dial a, b, c, d (kit.classfolder
# reads it).
ANSWERS_FILE = "answers.csv"
ANSWERS_HEADER = ["file", "sha256", "a", "b", "c", "d", "student", "name"]
# The copies' checksums, as sha256sum writes them.
SUMS_FILE = "SHA256SUMS"
# The result of trying each copy (scripts/verify).
RESULTS_FILE = "verify.csv"
# What made an output folder, and the files the kit wrote there.
RECORD_FILE = "made-by.json"
RECORD_KIND = "padlock classroom kit, output folder 1"
# What made a folder, as the record names it, and as a refusal names it.
MADE_BY = [("label", "label"), ("key", "teacher's key (its fingerprint)"),
           ("roster", "roster (its digest)"), ("copies", "number of copies"),
           ("arch", "width"), ("layout", "layout"), ("draws", "draws' version")]
# What a field of MADE_BY is where a record (or a run) does not give it: a folder made before the
# draws had versions is of version 1 (kit.keys.draws_version), and only later folders say theirs.
MADE_BY_DEFAULTS = {"draws": 1}


def sha256(path: str) -> str:
    """The SHA-256 of a file, in lower-case hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write_private(path: str, text: str) -> None:
    """Writes a new file readable and writable by its owner only; never replaces one."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, OWNER_ONLY)
    try:
        with os.fdopen(descriptor, "w", newline="") as f:
            f.write(text)
    except OSError as error:  # a full disk, a file too large: named as the teacher knows it
        raise OSError(error.errno, error.strerror, path) from error


@contextlib.contextmanager
def staged(path: str, replace: bool = True) -> Iterator[IO[bytes]]:
    """A file readable and writable by its owner only, written whole: the caller writes its bytes
    into the file given, staged beside path, which then goes into place in one step, so that a
    reader finds the old file or the new, never a part. replace: in place of any earlier one;
    else linked where none is, which fails rather than replace a file that is there (a file made
    meanwhile too), refused naming the path. A stage that fails (a full disk, a folder in the
    way) leaves nothing behind."""
    descriptor, stage = tempfile.mkstemp(prefix=".new-", dir=os.path.dirname(path) or ".")
    try:
        try:
            with os.fdopen(descriptor, "wb") as f:
                yield f
        except OSError as error:  # a full disk, a file too large: named as the teacher knows it
            raise OSError(error.errno, error.strerror, path) from error
        if replace:
            try:
                os.replace(stage, path)
            except OSError as error:  # a folder in the way: named as the teacher knows it
                raise OSError(error.errno, error.strerror, path) from error
        else:
            try:
                os.link(stage, path)
            except FileExistsError:
                raise Refused("%s is there already: nothing is written over it" % path)
    finally:
        if os.path.lexists(stage):
            os.remove(stage)


def write_new(path: str, text: str) -> None:
    """Writes a file readable and writable by its owner only where none is, whole (staged).
    Refuses, naming the path, when something is there."""
    with staged(path, replace=False) as f:
        f.write(text.encode("utf-8"))


def replace_private(path: str, text: str) -> None:
    """Writes a file readable and writable by its owner only, in place of any earlier one, whole
    (staged)."""
    with staged(path) as f:
        f.write(text.encode("utf-8"))


# What a spreadsheet reads as the start of a formula (or of a command, on some).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")
QUOTE = "'"
QUOTED_STARTS = frozenset(FORMULA_STARTS + (QUOTE,))

Cell = Union[str, int, decimal.Decimal, None]


def safe_cell(value: Cell) -> str:
    """A cell's text that no spreadsheet opens as a formula: a leading quote before a text that
    starts like one (or with the quote itself, so that cell_value gives the text back)."""
    text = value if isinstance(value, str) else "" if value is None else str(value)
    return QUOTE + text if text[:1] in QUOTED_STARTS else text


def cell_value(cell: str) -> str:
    """The text of a cell as safe_cell wrote it, or as a spreadsheet user typed it: without one
    leading quote."""
    return cell[1:] if cell.startswith(QUOTE) else cell


def csv_text(header: Optional[Sequence[Cell]], rows: Iterable[Sequence[Cell]], safe: bool = True,
             quote_all: bool = False) -> str:
    """The text of a table: the header line (none for None), then the rows. safe: every cell
    through safe_cell (a table of the kit's); else cells as they stand, for a platform's import
    file whose cells were checked (kit.lms). quote_all: every cell quoted. A row with a CR in a
    cell is written with every cell quoted: the csv module quotes only the line end it writes
    ("\n"), and a bare CR would end the row for a reader."""
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n",
                        quoting=csv.QUOTE_ALL if quote_all else csv.QUOTE_MINIMAL)
    quoting = csv.writer(table, lineterminator="\n", quoting=csv.QUOTE_ALL)
    for row in itertools.chain([header] if header is not None else [], rows):
        cells = [safe_cell(cell) if safe else "" if cell is None else str(cell) for cell in row]
        (quoting if any("\r" in cell for cell in cells) else writer).writerow(cells)
    return table.getvalue()


def number_text(value: Union[int, decimal.Decimal]) -> str:
    """A number as the kit writes it: an int as it is, a decimal.Decimal exact, with a dot and
    without trailing zeros ("4.75", "5", "0.5")."""
    if isinstance(value, int):
        return str(value)
    return format(decimal.Decimal(value).normalize(), "f")


def read_table(path: str, header: List[str], what: str) -> List[Dict[str, Optional[str]]]:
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


# The record of an output folder ----------------------------------------------------------------

# A folder's record: made, what made it ({field of MADE_BY: value}); files, the run's files
# ({name: SHA-256}); work, the term's work the kit wrote there ({name: SHA-256}); who, who each
# copy's draws were made for ({file: who}; {} in a folder made before the record gave it).
class Record(NamedTuple):
    made: Dict[str, Any]
    files: Dict[str, str]
    work: Dict[str, str]
    who: Dict[str, str] = {}


def record_text(made: Dict[str, Any], files: Dict[str, str],
                work: Optional[Dict[str, str]] = None,
                who: Optional[Dict[str, str]] = None) -> str:
    """The record of a folder made by made ({field of MADE_BY: value}) holding files ({name:
    SHA-256}), the term's work ({name: SHA-256}) and copies made for who ({file: who}), each of
    the last two written only when there is some."""
    record: Dict[str, Any] = {"kind": RECORD_KIND, "made": made, "files": files}
    if work:
        record["work"] = work
    if who:
        record["who"] = who
    return json.dumps(record, indent=1, sort_keys=True) + "\n"


def read_record(folder: str) -> Optional[Record]:
    """The folder's Record, or None when it has none."""
    path = os.path.join(folder, RECORD_FILE)
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise Refused("cannot read %s: %s" % (path, error.strerror))
    except ValueError as error:
        raise Refused("%s is not a record of the kit: %s" % (path, error))
    if (not isinstance(record, dict) or record.get("kind") != RECORD_KIND
            or not isinstance(record.get("made"), dict)
            or not isinstance(record.get("files"), dict)
            or not isinstance(record.get("work", {}), dict)
            or not isinstance(record.get("who", {}), dict)
            or not all(isinstance(w, str) for w in record.get("who", {}).values())):
        raise Refused("%s is not a record of the kit" % path)
    # The kit records plain names of files in the folder: anything else (a path, .., the record
    # itself) is a record changed by hand or corrupted, and never steers a removal.
    for name, digest in itertools.chain(record["files"].items(), record.get("work", {}).items()):
        if not plain_name(name) or not (isinstance(digest, str) and len(digest) == 64):
            raise Refused("%s is not a record of the kit: it names %r, not a file of the folder "
                          "with its SHA-256" % (path, printable(str(name))))
    return Record(record["made"], record["files"], record.get("work", {}), record.get("who", {}))


def plain_name(name: object) -> bool:
    """True for the name of a file right in a folder: no path, not . or .., not the record."""
    return (isinstance(name, str) and name not in ("", ".", "..", RECORD_FILE)
            and not any(c in name for c in "/\\\0") and len(name.encode("utf-8", "replace"))
            <= 255)


def add_to_record(folder: str, *names: str, work: bool = False) -> None:
    """Records files the kit has just written in the folder: the run's files, or with work=True
    the term's work (a folder without a record is left without one)."""
    record = read_record(folder)
    if record is not None:
        for name in names:
            (record.work if work else record.files)[name] = sha256(os.path.join(folder, name))
        replace_private(os.path.join(folder, RECORD_FILE), record_text(*record))


def folder_contents(folder: str) -> Dict[str, Optional[str]]:
    """{name: SHA-256, or None for what is not a plain file} of everything in the folder."""
    contents: Dict[str, Optional[str]] = {}
    for entry in os.scandir(folder):
        if entry.name == RECORD_FILE:
            continue
        plain = entry.is_file(follow_symlinks=False)
        contents[entry.name] = sha256(entry.path) if plain else None
    return contents


def differences(record: Optional[Record], made: Dict[str, Any],
                contents: Dict[str, Optional[str]]) -> Tuple[List[str], List[str]]:
    """What stands between a run made by made and a folder with this record (None: none) and
    contents (folder_contents): ([texts] how the folder was made otherwise, [texts] what it holds
    that the kit did not write there, or changed since). Both empty: the run may replace the
    folder's files with its own."""
    if record is None:
        return [], ["%s%s" % (name, "/" if digest is None else "")
                    for name, digest in sorted(contents.items())]
    was, files, work = record.made, record.files, record.work
    otherwise = ["%s %s, not %s" % (what, shown(field, made_field(was, field)),
                                    shown(field, made_field(made, field)))
                 for field, what in MADE_BY if made_field(was, field) != made_field(made, field)]
    foreign = []
    for name, digest in sorted(contents.items()):
        if name in work and name not in files:
            foreign.append("%s (the term's work)" % name)
        elif name not in files:
            foreign.append("%s%s" % (name, "/" if digest is None else ""))
        elif digest != files[name]:
            foreign.append("%s (changed since the kit wrote it)" % name)
    return otherwise, foreign


def made_field(made: Dict[str, Any], field: str) -> Any:
    """A field of what made a folder (or a run), MADE_BY_DEFAULTS where it is not given."""
    return made.get(field, MADE_BY_DEFAULTS.get(field))


def shown(field: str, value: Any) -> str:
    """A value of MADE_BY as a refusal shows it: digests cut short, texts quoted."""
    if field in ("key", "roster"):
        return str(value)[:16] if value else "none"
    return repr(value) if isinstance(value, str) else str(value)


def check_folder(folder: str, made: Dict[str, Any]) -> bool:
    """Refuses to write a run made by made into folder when the folder was made otherwise or holds
    what the kit did not write there, naming each difference and what would be lost. Returns True
    when the folder holds the same run's files, to be replaced; False when it is empty or
    missing."""
    if not os.path.isdir(folder):
        return False
    record = read_record(folder)
    contents = folder_contents(folder)
    if record is None and not contents:
        return False
    otherwise, foreign = differences(record, made, contents)
    if not otherwise and not foreign:
        return True
    if record is None:
        lines = ["output folder %s has no record of what made it (%s): it holds %s" % (
            folder, RECORD_FILE, ", ".join(foreign)), "writing here would lose all of it"]
    else:
        lines = ["output folder %s:" % folder]
        if otherwise:
            lines.append("it was made by another run: %s" % "; ".join(otherwise))
        if foreign:
            lines.append("it holds what the kit did not write there: %s" % ", ".join(foreign))
        lost = foreign + (["what that run wrote (%s)" % files_summary(record.files)]
                          if otherwise else [])
        lines.append("writing here would lose %s" % "; ".join(lost))
    raise Refused("\n  ".join(lines) + "\nnothing written: choose another --out, or give "
                  "--move-aside to move the folder aside first (nothing in it is deleted)")


def remove_recorded(folder: str) -> List[str]:
    """Removes the files the folder's record lists, the record and then the folder if nothing
    else is left in it; returns the names of what is left."""
    record = read_record(folder)
    for name in (sorted(record.files) if record else []) + [RECORD_FILE]:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            os.remove(path)
    left = sorted(os.listdir(folder))
    if not left:
        os.rmdir(folder)
    return left


def files_summary(names: Iterable[str]) -> str:
    """Names of files as a refusal lists them: the copies counted, the rest named."""
    copies = [name for name in names if name.endswith(".exe")]
    rest = sorted(name for name in names if not name.endswith(".exe"))
    return ", ".join((["%d cop%s" % (len(copies), "y" if len(copies) == 1 else "ies")]
                      if copies else []) + rest)


def aside_name(folder: str) -> str:
    """A free name beside folder to move it to: <folder>.moved-1, .moved-2, ..."""
    number = 1
    while os.path.lexists("%s.moved-%d" % (folder, number)):
        number += 1
    return "%s.moved-%d" % (folder, number)


RENAME_EXCHANGE = 2  # renameat2's flag (Linux): the two paths swap places in one step
AT_FDCWD = -100


def exchange(one: str, other: str) -> bool:
    """Swaps two folders' places in one step (renameat2 RENAME_EXCHANGE); False, nothing done,
    where the system or its file system cannot."""
    try:
        renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
    except (OSError, AttributeError):
        return False
    if renameat2(AT_FDCWD, os.fsencode(one), AT_FDCWD, os.fsencode(other), RENAME_EXCHANGE) == 0:
        return True
    error = ctypes.get_errno()
    if error in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
        return False
    raise OSError(error, os.strerror(error), one)


def folder_replaced(folder: str, new: Dict[str, str]) -> None:
    """Brings folder to a new state in one step: every entry it holds stays as it is, but those
    that new names ({name: a file staged on folder's file system}), which come in their place.
    The new state is made as a folder beside (the entries kept hard-linked, a folder within moved
    there last), then swaps places with folder (exchange; where the system cannot, two renames,
    the first undone if the second fails), so that a reader or an interruption finds the old
    state or the new, whole. What is left of the old state is then removed: its kept entries are
    links of the new state's. The caller holds the stop signals (kit.processes.SignalsHeld)."""
    beside = tempfile.mkdtemp(prefix=".new-state-", dir=os.path.dirname(folder))
    moved: List[str] = []
    try:
        os.chmod(beside, stat.S_IMODE(os.stat(folder).st_mode))
        inner = []
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name in new:
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                inner.append(name)
            else:
                os.link(path, os.path.join(beside, name), follow_symlinks=False)
        for name, path in new.items():
            os.link(path, os.path.join(beside, name))
        for name in inner:
            os.rename(os.path.join(folder, name), os.path.join(beside, name))
            moved.append(name)
        if exchange(beside, folder):
            moved = []
        else:
            old = tempfile.mkdtemp(prefix=".old-state-", dir=os.path.dirname(folder))
            os.rename(folder, os.path.join(old, "state"))
            try:
                os.rename(beside, folder)
            except BaseException:
                os.rename(os.path.join(old, "state"), folder)
                os.rmdir(old)
                raise
            moved = []
            os.rename(os.path.join(old, "state"), beside)
            os.rmdir(old)
    except BaseException:
        for name in moved:
            os.rename(os.path.join(beside, name), os.path.join(folder, name))
        raise
    finally:
        shutil.rmtree(beside, ignore_errors=True)
