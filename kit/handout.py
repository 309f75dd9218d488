"""Makes the archive that hands each student of a class their own copy through a Moodle
assignment: upload it to the assignment with "Upload multiple feedback files in a zip" and each
student finds, as their feedback files, the copy scripts/variants --roster made for them and,
beside it, their own page of hints (hints-<copy>.html), where the class has them.

The archive is matched to the class by the assignment's grading worksheet (Moodle: View all
submissions > Download grading worksheet): each row's participant number (its Identifier,
"Participant 480213") goes with the class student whose id is the row's ID number, Email address
or Username (compared without case, blanks around or width differences; --match-by COLUMN
names the worksheet column to compare instead). A worksheet row or a class student that does not
match exactly one of the other side is refused, naming each; so is a copy whose SHA-256 is not
the one answers.csv gives it, and a hint page whose SHA-256 is not the one made-by.json records
for it (a page missing, or not the kit's). Nothing is written then. The archive (readable by its owner only)
is the same bytes for the same inputs.
"""
# Conventions: the archive is made in handout_zip; the class is read by kit.classfolder, the
# worksheet by kit.lms (as kit.sheets reads every table of a teacher's).
import argparse
import collections
import hashlib
import os
import re
import unicodedata
import zipfile
from typing import Dict, List, NamedTuple, Optional, Tuple

from kit.classfolder import COPY_FILE, Copy, read_copies
from kit.errors import DONE, REFUSED, run
from kit.files import Refused, printable, read_record, staged
from kit.hints.page import page_name
from kit.lms import WORKSHEET_MATCH, Participant, listed, participants, read_worksheet
from kit.options import command_parser
from kit.roster import id_key

# A copy is at most 1 MiB, a page of hints about 60 KiB; a larger file in the class folder is no
# copy or page of the kit's.
MAX_COPY_MIB = 4
MAX_PAGE_MIB = 1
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
ENTRY_MODE = 0o600


def participant_folder(full_name: str, participant: str) -> str:
    """The archive's folder of a participant (its number, digits) named full_name."""
    name = unicodedata.normalize("NFC", full_name).replace("_", " ")
    name = "".join(" " if unicodedata.category(c)[0] in "CZ" else c for c in name)
    name = " ".join(UNSAFE_IN_NAME.sub("", name).split())[:MAX_FOLDER_NAME].strip(" .")
    return "%s_%s_%s_" % (name or "Participant", participant, PLUGIN)


def match(path: str, header: List[str], found: List[Participant], copies: List[Copy],
          match_by: Optional[List[str]]) -> Dict[str, Copy]:
    """{participant number: the class copy (a row of answers.csv)} of the worksheet's rows,
    refusing every row and every student that is not matched exactly once."""
    columns = [c for c in (match_by or WORKSHEET_MATCH) if c in header]
    if not columns:
        raise Refused("the grading worksheet %s has no column %s to find the class's students "
                      "by (its columns: %s); name one with --match-by COLUMN" % (
                          path, " or ".join(match_by or WORKSHEET_MATCH),
                          ", ".join(printable(h) for h in header)))
    by_id = {id_key(c.student): c for c in copies}
    matched: Dict[str, Copy] = {}
    faults: List[str] = []
    rows_of: Dict[str, List[str]] = collections.defaultdict(list)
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


class Entry(NamedTuple):
    """A file of the archive: its path there, the student it goes to, the file in the class
    folder, the SHA-256 it must have, the most bytes it may have and what it is to a refusal."""
    entry: str
    student: str
    file: str
    sha256: str
    limit: int
    what: str


def class_pages(folder: str, copies: List[Copy]) -> Dict[str, Tuple[str, Optional[str]]]:
    """{copy's file: (its page's name, the SHA-256 made-by.json records for it, or None)} of a
    class that has pages of hints (any page recorded, or on disk); {} for one without."""
    record = read_record(folder)
    recorded = record.files if record is not None else {}
    pages = {c.file: page_name(c.file) for c in copies}
    if not any(p in recorded or os.path.lexists(os.path.join(folder, p))
               for p in pages.values()):
        return {}
    return {f: (p, recorded.get(p)) for f, p in pages.items()}


def handout_zip(class_folder: str, worksheet_path: str, out_path: str,
                match_by: Optional[List[str]] = None) -> List[Tuple[str, str]]:
    """Writes the archive of the class's copies and their pages of hints for a Moodle
    assignment's feedback upload (the file out_path, readable by its owner only, replacing any
    earlier one) and returns [(entry, the student's id)] in the archive's order. match_by: the
    worksheet's columns to find students by (default WORKSHEET_MATCH)."""
    copies = read_copies(class_folder)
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
    pages = class_pages(class_folder, copies)
    entries: List[Entry] = []
    for number, name, _, _ in found:
        copy, where = copy_of[number], participant_folder(name, number) + "/"
        entries.append(Entry(where + copy.file, copy.student, copy.file, copy.sha256,
                             MAX_COPY_MIB << 20, "the answer sheet gives"))
        if copy.file in pages:
            page, digest = pages[copy.file]
            entries.append(Entry(where + page, copy.student, page, digest or "",
                                 MAX_PAGE_MIB << 20, "made-by.json records"))
    entries.sort()
    faults = []
    with staged(out_path) as f:
        with zipfile.ZipFile(f, "w") as archive:
            for entry in entries:
                data, fault = read_checked(class_folder, entry)
                if data is None:
                    faults.append(fault or entry.file)
                elif not faults:
                    info = zipfile.ZipInfo(entry.entry, date_time=ZIP_TIME)
                    info.create_system = 3  # Unix, so that the mode below is kept
                    info.external_attr = (0o100000 | ENTRY_MODE) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    archive.writestr(info, data, compresslevel=9)
        if faults:
            raise Refused("copies or pages of hints that are not those the class folder "
                          "records, nothing written:%s" % listed(faults))
    return [(entry.entry, entry.student) for entry in entries]


def read_copy(folder: str, copy: Copy) -> Tuple[Optional[bytes], Optional[str]]:
    """(the bytes of a class's copy, None), or (None, what is wrong): missing, not a plain
    file, too large, or not the SHA-256 of the answer sheet."""
    return read_checked(folder, Entry(copy.file, copy.student, copy.file, copy.sha256,
                                      MAX_COPY_MIB << 20, "the answer sheet gives"))


def read_checked(folder: str, entry: Entry) -> Tuple[Optional[bytes], Optional[str]]:
    """(the bytes of an entry's file in the class folder, None), or (None, what is wrong):
    missing, not a plain file, too large, or not the SHA-256 the class records for it."""
    path = os.path.join(folder, entry.file)
    try:
        if not os.path.isfile(path) or os.path.islink(path):
            return None, "%s: missing or not a plain file" % entry.file
        with open(path, "rb") as f:
            data = f.read(entry.limit + 1)
    except OSError as error:
        return None, "%s: cannot be read: %s" % (entry.file, error.strerror)
    if len(data) > entry.limit:
        return None, "%s: larger than %d MiB" % (entry.file, entry.limit >> 20)
    digest = hashlib.sha256(data).hexdigest()
    if not entry.sha256:
        return None, "%s: not in made-by.json, so not a page the kit wrote for the class (write " \
                     "the pages with scripts/hints make)" % entry.file
    if digest != entry.sha256:
        return None, "%s: SHA-256 %s, %s %s" % (entry.file, digest, entry.what, entry.sha256)
    return data, None


def parser() -> argparse.ArgumentParser:
    result = command_parser(
        "handout", __doc__ or "", usage="%(prog)s DIR --worksheet FILE --out FILE.zip "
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


def main(argv: Optional[List[str]] = None) -> int:
    """The command scripts/handout."""
    args = parser().parse_args(argv)
    return run("handout", lambda: handed_out(args))


def handed_out(args: argparse.Namespace) -> int:
    """Writes the archive the arguments ask for and says what it holds; the exit code."""
    written = handout_zip(args.folder, args.worksheet, args.out, args.match_by)
    pages = sum(1 for entry, _ in written if entry.endswith(".html"))
    print("handout: %d copies%s in %s, for Moodle's \"Upload multiple feedback files in a "
          "zip\"" % (len(written) - pages, " and their %d pages of hints" % pages if pages else
                     " (the class has no pages of hints)", printable(os.path.abspath(args.out))))
    for entry, student in written:
        print("  %s: %s" % (printable(student), printable(entry)))
    return DONE
