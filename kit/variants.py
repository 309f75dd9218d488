"""variants (N | --roster FILE | --reissue FILE) --label TEXT [--key FILE] [--one-layout]
         [--out DIR] [--move-aside] [--arch i686|x86_64] [--build-dir DIR] [--verify]
         [--id-column NAME] [--exclude ID]...

Builds keyed copies of the release program for a class, N numbered ones or one per student of a
roster, each with its own combination, dial assignment and layout of its code, drawn from the
teacher's key and the class label, and writes them with the teacher's files:

  DIR/padlock-01.exe ...   the copies: numbered with as many digits as N has, or named after the
                           students' ids (padlock-<id>.exe, the id made safe for a file name)
  DIR/answers.csv          file, sha256, a, b, c, d (the digit to set on each dial), student, name
  DIR/answer-key.csv       for each copy, where things are: file, item, va, offset, bytes, what,
                           end (where the function holding it ends), student
  DIR/submissions-template.csv   one row per copy for the students' answers, to be graded
  DIR/SHA256SUMS           checksums of the copies (sha256sum -c SHA256SUMS)
  DIR/hints-padlock-01.html ...   each student's hints, sealed until released (scripts/hints):
                           one page per copy, to hand out with it; none with --one-layout
  DIR/made-by.json         what made the folder (label, the key's fingerprint, the roster's
                           digest, N, width, layout) and every file written, with its SHA-256

The key (a file of 64 hexadecimal digits, 256 bits, readable by its owner only) is read from --key
FILE, by default $XDG_CONFIG_HOME/padlock/teacher.key (~/.config/...); if the file does not exist, a
new key is drawn and written there, once. Every draw of a copy is HMAC-SHA-256 under that key of the
label (--label, required: the class and term, e.g. 2026-autumn-2b), so one key serves many classes.
The same key, label and roster (or N) give the same files, byte for byte. No two copies of a run
share an answer, nor the address of anything the answer key lists, nor the place of the import
thunks, nor how far the check, the token comparison and the read of the digits lie from their
functions' starts (each copy puts no-operation instructions of its own around them);
--one-layout keeps the program's own layout and code for all. Every copy also carries a value of
its own drawn from the key, so that no copy can be made from another and the checksums. The key
is never written anywhere else, nor printed.

The answer key gives, for each copy, the functions TForm1::image, TForm1::image3d and MakeToken,
the call of the check and the comparison of the tokens in it, and where the stored digits (and the
dials' slots) live and are read, and where the program copies the digits when it starts (not
graded): as a debugger shows them (virtual addresses at the image's preferred base) and as file
offsets, with the bytes found there. It is read from the linker map of that copy's own link and
its disassembly (the cross toolchain's objdump); the copies themselves stay stripped.

The roster is the kit's own CSV (a student, id or student_id column, a name column optional) or a
learning platform's export of the course's students (Moodle, Canvas, Blackboard: see
docs/TEACHERS.md), in UTF-8, UTF-16 or Windows-1252, with ",", ";" or tab between the cells; how it
was read (the export, the id column, the rows left out) is told on the standard error.

A copy depends on the key, the label and its own student (its who), on nothing else of the
roster: the copies are drawn in an order of their own (kit.keys, draws version 2), so any order of
one roster gives the same files. With --roster into the class's own folder (one whose
made-by.json gives the same label, key, width and layout; without --move-aside) the run takes the roster's new students
into it, late joiners, and changes nothing of the copies there: it builds only theirs, adds their
rows after the others in the tables and their hint pages beside the others, and brings the
folder to that state in one step (kit.files.folder_replaced), the term's work kept as it is; it
names the students added and those missing from the roster, who keep their copies; the same run
again changes nothing. A folder made before the draws had versions (version 1) takes them after
its copies, as long as its places hold them, or is refused with the way out. --reissue FILE makes
the copy FILE of the folder --out names again, by the draws that made it, and writes it only when
its bytes are those of the folder's SHA256SUMS.

DIR defaults to build/variants in this checkout. A folder made by the same run (the same label, key,
roster or N, width and layout) and holding only what the kit wrote there is written again; any other
folder that is not empty is refused, naming how it was made otherwise and what it holds that would
be lost (a gradebook, the students' submissions...). --move-aside then moves it to DIR.moved-<n>
first, when the kit made it (it has made-by.json) and the key is not in it; nothing in it is ever
deleted. A DIR that is a link to a folder is written through, the link kept. The copies are made in
a temporary folder beside DIR and moved into place only when all are done, so a failed or
interrupted run leaves nothing behind. DIR and the teacher's files in it are readable by their owner
only.

With --verify every copy is then started under Wine and tried with its own answer and a wrong
one, and its hint page opened with its own codes and none of another copy's (scripts/verify); the
results go to DIR/verify.csv and the exit code is verify's. A folder that holds the term's hints
(hints-ledger.csv, the codes' tables of scripts/hints release) is never written again: it is
refused, or moved aside with --move-aside.

The program is built once in a release build folder (default build/variants-<arch>, readable by
its owner only) and reused: each copy only compiles its own settings and layout and the two
sources of the functions it fills, and links, in a private folder of the run that is removed with
the copies' objects when the run ends. The build runs as many steps at once, and the copies'
answer keys are read and their hints sealed as many copies at once, as PADLOCK_JOBS says
(default: the cores this process may use); the files are the same, byte for byte, with any
number. --arch
x86_64 makes copies of the same program for 64-bit Windows (for machines that can only run
64-bit Wine); the default, i686, is the program we hand out.

On a terminal the run shows its stages as they go, with n of N and the time left; elsewhere a
line for each stage.
"""
import argparse
import os
import shutil
import sys
import tempfile
from typing import Any, Collection, NamedTuple, Sequence

from kit.answerkey import KEY_FILE, KEY_HEADER, TEMPLATE_FILE, TEMPLATE_HEADER, answer_key
from kit.build import ROOT, Setting, copies_built, default_build_dir
from kit.classfolder import COPY_PREFIX, ClassFolder, CopyName, check_layouts_apart
from kit.errors import DONE, FAILED, INTERRUPTED, run
from kit.files import (ANSWERS_FILE, ANSWERS_HEADER, PRIVATE_FOLDER, RECORD_FILE, SUMS_FILE,
                       Record, Refused, aside_name, check_folder, csv_text, folder_replaced, printable, read_record, record_text, remove_recorded,
                       sha256, staged, write_private)
from kit.hints.pages import ONE_LAYOUT, write_pages
from kit.keys import (DRAWS_V1, DRAWS_VERSION, RECORD_FIELD, ClassDraws, Layout,
                      default_key_path, draw_class, draws_version, key_fingerprint, new_key,
                      read_key, write_key)
from kit.options import add_build_dir, add_key, command_parser, reading
from kit.parallel import each
from kit.processes import SignalsHeld, stop_children
from kit.progress import Progress
from kit.roster import (MAX_COPIES, Student, id_key, numbered_copies, read_roster_sheet,
                        roster_copies, roster_digest)
from kit.verify import main as verify_main

DEFAULT_OUT = os.path.join(ROOT, "build", "variants")
LABEL_EXAMPLE = ("name the class and term the copies are for, e.g. --label 2026-autumn-2b: the "
                 "same key and label make the same copies, so use a new label for every class "
                 "and term")


def count(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= MAX_COPIES:
        raise argparse.ArgumentTypeError(
            "N must be a whole number from 1 to %d, not %r" % (MAX_COPIES, text))
    return int(text)


def output_folder(given: str) -> str:
    """The output folder a --out names, links resolved: a link to a folder is written through to
    that folder, which keeps its place (and the link its target)."""
    return os.path.realpath(given)


def check_output(out: str, made: dict[str, Any], move_aside: bool,
                 key_path: str) -> str | None:
    """Refuses an output that cannot be used. Returns what to do with what is there: None
    (nothing there), "replace" (the same run's files) or "move aside". Only a folder the kit made
    (with its record) is moved aside, and never one that holds the teacher's key."""
    if os.path.lexists(out) and not os.path.isdir(out):
        raise Refused("output %s exists and is not a folder" % out)
    parent = os.path.dirname(out)
    if not os.path.isdir(parent):
        raise Refused("the folder %s, where the output would go, does not exist" % parent)
    try:
        return "replace" if check_folder(out, made) else None
    except Refused as refusal:
        if not move_aside:
            raise
        if read_record(out) is None:
            raise Refused("%s\n--move-aside moves only a folder that scripts/variants made "
                          "(one with its %s): not this one" % (refusal, RECORD_FILE))
        key = os.path.realpath(key_path)
        if key.startswith(os.path.join(out, "")):
            raise Refused("%s\n--move-aside would move the teacher's key %s with the folder: "
                          "keep the key outside it" % (refusal, key))
        return "move aside"


class CopyMade(NamedTuple):
    """A copy written into the output: its SHA-256 and the rows of its answer key."""
    sha256: str
    key_rows: list[list[str]]


def copy_made(staging: str, copy: CopyName, program: str, setting: Setting,
              arch: str) -> CopyMade:
    """Writes a copy into staging and reads its answer key (kit.answerkey: its link map and
    code)."""
    path = os.path.join(staging, copy.file)
    shutil.copyfile(program + ".exe", path)
    os.chmod(path, 0o755)
    return CopyMade(sha256(program + ".exe"),
                    answer_key(copy.stem, program, arch, setting, copy.student))


def write_copies(staging: str, copies: list[CopyName], programs: list[str],
                 settings: Sequence[Setting], arch: str, progress: Progress) -> list[list[str]]:
    """Writes the copies and the teacher's files into staging, the copies' own work done at once
    (kit.parallel); returns the answer key's rows."""
    progress.stage("reading the answer key of each copy", len(copies))
    made = each(lambda i: copy_made(staging, copies[i], programs[i], settings[i], arch),
                range(len(copies)), done=progress.count)
    progress.end()
    sums = [m.sha256 for m in made]
    key = [row for m in made for row in m.key_rows]
    write_private(os.path.join(staging, ANSWERS_FILE), csv_text(ANSWERS_HEADER, [
        [copy.file, digest] + list(answer) + [copy.student, copy.name]
        for copy, digest, (_, _, answer) in zip(copies, sums, settings)]))
    write_private(os.path.join(staging, KEY_FILE), csv_text(KEY_HEADER, key))
    write_private(os.path.join(staging, TEMPLATE_FILE), csv_text(TEMPLATE_HEADER, [
        [copy.student, copy.file] + [""] * (len(TEMPLATE_HEADER) - 2) for copy in copies]))
    write_private(os.path.join(staging, SUMS_FILE), "".join(
        "%s  %s\n" % (digest, copy.file) for copy, digest in zip(copies, sums)))
    return key


def record(staging: str, made: dict[str, Any], copies: Sequence[CopyName]) -> None:
    """Writes the folder's record: what made it, every file in it with its SHA-256, and who each
    copy's draws were made for (kit.classfolder reads it)."""
    files = {name: sha256(os.path.join(staging, name)) for name in sorted(os.listdir(staging))}
    write_private(os.path.join(staging, RECORD_FILE), record_text(
        made, files, who={copy.file: copy.who for copy in copies}))


def read_roster(path: str, id_column: str | None = None, exclude: Sequence[str] = (),
                known: Collection[str] = ()) -> list[Student]:
    """The students of a roster, having told on the standard error how it was read: the export
    it is and where the ids come from, its encoding if it is not UTF-8, the rows left out.
    id_column and exclude: --id-column and --exclude; known: the ids of a class folder's
    students that the roster is read for (kit.sheets.roster_shape)."""
    students, shape, sheet = read_roster_sheet(path, id_column, exclude, known)
    for note in sheet.notes:
        print("variants: roster %s: %s" % (printable(path), printable(note)), file=sys.stderr)
    print("variants: %s" % printable(shape.described), file=sys.stderr)
    for line, why in shape.skipped:
        print("variants: roster line %d left out: %s" % (line, printable(why)), file=sys.stderr)
    return students



# What makes a folder the class's own, whatever its roster: the fields of its record a run must
# share to take late joiners into it or to make a lost copy again (kit.files.MADE_BY).
CLASS_FIELDS = ("label", "key", "arch", "layout")


def same_class(was: dict[str, Any], made: dict[str, Any]) -> bool:
    """Whether a folder made by was is of the class a run made by made is for."""
    return all(was.get(field) == made[field] for field in CLASS_FIELDS)


class Drawn(NamedTuple):
    """What the build takes of a class's draws, copy by copy in the order given."""
    settings: list[Setting]
    values: list[bytes]
    layouts: list[Layout] | None


def drawn_for(drawn: ClassDraws, copies: Sequence[CopyName]) -> Drawn:
    """The draws of copies (each one's who) in their order."""
    draws = [drawn.copies[copy.who] for copy in copies]
    layouts = [d.layout for d in draws if d.layout is not None]
    return Drawn([(d.combination.secret, d.combination.slots, d.combination.answer)
                  for d in draws], [d.value for d in draws],
                 layouts if len(layouts) == len(draws) and draws else None)


# The tables a late joiner's rows are added to.
GROWING = [ANSWERS_FILE, KEY_FILE, TEMPLATE_FILE, SUMS_FILE]


def class_copies(out: str, record: Record) -> ClassFolder:
    """The class folder at out, refused where a copy is missing (the way out named: --reissue),
    one of the tables that grow is changed since the kit wrote it, or a copy's who is not known.
    The copies themselves are not read: nothing of them changes."""
    folder = ClassFolder(out)
    folder.drawn()
    changed = [name for name in GROWING if name in record.files and os.path.exists(
        os.path.join(out, name)) and sha256(os.path.join(out, name)) != record.files[name]]
    missing = [c.file for c in folder.copies if not os.path.exists(os.path.join(out, c.file))]
    if changed or missing:
        raise Refused("%s: %s; nothing written. A lost copy is made again, the very bytes its "
                      "SHA256SUMS gives, with variants --reissue FILE --out %s" % (
                          out, "; ".join(
                              (["changed since the kit wrote them: " + ", ".join(changed)]
                               if changed else []) +
                              (["missing: " + ", ".join(missing)] if missing else [])), out))
    return folder


def extended(path: str, header: str, rows: str) -> str:
    """The text of the table at path with rows after its own (their text, csv_text's); header
    and rows where the folder has none (made before the kit wrote that table)."""
    if not os.path.exists(path):
        return header + rows
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    return text + ("" if not text or text.endswith("\n") else "\n") + rows


def joined(args: argparse.Namespace, out: str, key: bytes, key_path: str, record: Record,
           build_dir: str, progress: Progress) -> int:
    """Takes the roster's students that the class folder at out has no copy for into it (late
    joiners), every copy it has kept as it is, its students missing from the roster included;
    the folder's tables, record and hint pages brought up to date in one step (kit.files.
    folder_replaced), the term's work untouched. The exit code."""
    if record.made.get("roster") is None:
        raise Refused("%s holds numbered copies: a roster's students do not join them; make "
                      "their copies in a folder of their own (another --out)" % out)
    version = draws_version(record.made)
    folder = class_copies(out, record)
    present = folder.copies
    students = read_roster(args.roster, args.id_column, args.exclude,
                           known={id_key(c.student) for c in present if c.student})
    had = {id_key(c.student) for c in present}
    listed = {id_key(s.student) for s in students}
    new = [s for s in students if id_key(s.student) not in had]
    gone = [c for c in present if id_key(c.student) not in listed]
    given = [c.stem[len(COPY_PREFIX):] for c in present]
    copies = roster_copies(new, version, given)
    taken = [c for c in copies if folder.by_file(c.file) is not None
             or os.path.lexists(os.path.join(out, c.file))]
    if taken:
        raise Refused("%s: the copy of student %s would be %s, which the folder holds already: "
                      "nothing written" % (out, printable(taken[0].student), taken[0].file))
    drawn = draw_class(key, args.label, [c.who for c in copies], version, args.arch,
                       recorded=[c.who for c in present], layouts=not args.one_layout,
                       recorded_answers={c.who: c.answer for c in present})
    by_who = {c.who: c for c in copies}
    added = [by_who[who] for who in drawn.added]
    if gone:
        print("variants: %d student%s not on the roster keep%s their cop%s and answers: %s" % (
            len(gone), "" if len(gone) == 1 else "s", "s" if len(gone) == 1 else "",
            "y" if len(gone) == 1 else "ies",
            ", ".join(printable(c.student) for c in gone)))
    if not added:
        print("variants: no student added: %d copies unchanged in %s" % (len(present), out))
        return verify_main([out, "--build-dir", build_dir, "--key", key_path]) \
            if args.verify else DONE
    staging = tempfile.mkdtemp(prefix=".variants-", dir=os.path.dirname(out))
    try:
        settings, values, layouts = drawn_for(drawn, added)
        with copies_built([c.stem for c in added], settings, values, layouts, args.arch,
                          build_dir, progress, levels=drawn.levels) as programs:
            progress.stage("reading the answer key of each copy", len(added))
            made = each(lambda i: copy_made(staging, added[i], programs[i], settings[i],
                                            args.arch),
                        range(len(added)), done=progress.count)
            progress.end()
        tables = {
            ANSWERS_FILE: csv_text(None, [[c.file, m.sha256] + list(setting[2]) +
                                          [c.student, c.name]
                                          for c, m, setting in zip(added, made, settings)]),
            KEY_FILE: csv_text(None, [row for m in made for row in m.key_rows]),
            TEMPLATE_FILE: csv_text(None, [[c.student, c.file] + [""] * (
                len(TEMPLATE_HEADER) - 2) for c in added]),
            SUMS_FILE: "".join("%s  %s\n" % (m.sha256, c.file) for c, m in zip(added, made))}
        headers = {ANSWERS_FILE: csv_text(ANSWERS_HEADER, []), KEY_FILE: csv_text(KEY_HEADER, []),
                   TEMPLATE_FILE: csv_text(TEMPLATE_HEADER, []), SUMS_FILE: ""}
        for name, rows in tables.items():
            write_private(os.path.join(staging, name),
                          extended(os.path.join(out, name), headers[name], rows))
        written = [c.file for c in added] + list(tables)
        whole = list(present) + added
        if layouts:
            check_layouts_apart(ClassFolder.key_of(staging), args.arch, {
                c.file: layout for c in whole
                for layout in [drawn.copies[c.who].layout] if layout is not None})
            written += write_pages(staging, key, args.label, whole, progress, only=added)
        files = dict(record.files)
        files.update({name: sha256(os.path.join(staging, name)) for name in written})
        who = dict(record.who) or {c.file: c.who for c in present}
        who.update({c.file: c.who for c in added})
        write_private(os.path.join(staging, RECORD_FILE), record_text(
            dict(record.made, roster=roster_digest(students), copies=len(whole)),
            {name: files[name] for name in sorted(files)}, record.work, who))
        with SignalsHeld():  # the folder's new state lands whole, or not at all
            now = read_record(out)
            if now is None or now != record:
                raise Refused("%s changed while the copies were made: nothing written; run "
                              "again" % out)
            folder_replaced(out, {name: os.path.join(staging, name)
                                  for name in written + [RECORD_FILE]})
    finally:
        stop_children()
        shutil.rmtree(staging, ignore_errors=True)
    print("variants: %d student%s added: %s; %d copies unchanged, in %s" % (
        len(added), "" if len(added) == 1 else "s",
        ", ".join(printable(c.student) for c in added), len(present), out))
    if args.verify:
        sys.stdout.flush()
        return verify_main([out, "--build-dir", build_dir, "--key", key_path])
    return DONE


def reissued(args: argparse.Namespace, out: str, key: bytes, record: Record | None,
             build_dir: str, progress: Progress) -> int:
    """Makes a copy of the class folder at out again (--reissue FILE): by the draws that made
    it, the very bytes the folder's answer sheet and SHA256SUMS give, written in place of the
    file (lost, or changed since). Refuses a copy whose bytes come out otherwise."""
    if record is None:
        raise Refused("%s is no class folder made by this key, label, width and layout: "
                      "nothing to make again" % out)
    folder = ClassFolder(out)
    copy = folder.by_file(args.reissue)
    if copy is None:
        raise Refused("%s has no copy %s" % (out, printable(args.reissue)))
    present = folder.drawn()
    drawn = draw_class(key, args.label, [], draws_version(record.made), args.arch,
                       recorded=[c.who for c in present], layouts=not args.one_layout,
                       recorded_answers={c.who: c.answer for c in present})
    settings, values, layouts = drawn_for(drawn, [copy])
    with copies_built([copy.stem], settings, values, layouts, args.arch, build_dir, progress,
                      levels=drawn.levels) as programs:
        digest = sha256(programs[0] + ".exe")
        if digest != copy.sha256:
            raise Refused("%s made again is not the copy handed out (SHA-256 %s, not %s): "
                          "nothing written" % (copy.file, digest[:16], copy.sha256[:16]))
        with staged(os.path.join(out, copy.file)) as f, open(programs[0] + ".exe", "rb") as built:
            shutil.copyfileobj(built, f)
        os.chmod(os.path.join(out, copy.file), 0o755)
    print("variants: %s made again in %s: the very bytes its SHA256SUMS gives (%s)" % (
        copy.file, out, digest))
    return DONE

def parser() -> argparse.ArgumentParser:
    result = command_parser("variants", __doc__.split("\n\n")[1], codes={
        DONE: "done: the copies are made (with --verify, and every copy passed)",
        FAILED: "with --verify only: the copies are made, and a copy did not pass (each is "
                "named)",
        INTERRUPTED: "interrupted: nothing written"})
    result.add_argument("n", type=count, nargs="?", metavar="N",
                        help="how many numbered copies (1-%d), without a roster" % MAX_COPIES)
    result.add_argument("--roster", metavar="FILE", help="the class list: a CSV file with a "
                        "student id column (student, id or student_id) and optionally a name "
                        "column, or a Moodle, Canvas or Blackboard export of the course's "
                        "students (docs/TEACHERS.md): one copy per student")
    result.add_argument("--label", metavar="TEXT", help="required: the class and term the "
                        "copies are for, e.g. 2026-autumn-2b; another label, other copies")
    result.add_argument("--id-column", metavar="NAME", help="the roster's column that gives "
                        "each student's id (its header, in any case); by default the kit's id "
                        "column, or the first of the export's id columns that every student's "
                        "row fills (the run says which)")
    result.add_argument("--exclude", metavar="ID", action="append", default=[],
                        help="leave out the roster's row with this id (in any of its id "
                        "columns), e.g. the teacher's own row; may be given again")
    add_key(result, missing="made, readable by you only, if missing")
    result.add_argument("--one-layout", action="store_true",
                        help="keep the program's own layout and code in every copy")
    result.add_argument("--out", default=DEFAULT_OUT,
                        help="output folder (default: build/variants)")
    result.add_argument("--move-aside", action="store_true", help="move an output folder that "
                        "another run made, or that holds what the kit did not write, to "
                        "DIR.moved-<n> first (nothing in it is deleted); only a folder the kit "
                        "made (with its made-by.json), never one holding the key")
    result.add_argument("--reissue", metavar="FILE", help="make the copy FILE of the class "
                        "folder --out names again, a lost one, the very bytes its SHA256SUMS "
                        "gives (the folder's --label and --key; nothing else of it changes)")
    result.add_argument("--arch", choices=["i686", "x86_64"], default="i686",
                        help="i686 (default, the program we hand out) or x86_64")
    add_build_dir(result, "to reuse")
    reading(result.add_argument(
        "--verify", action="store_true", help="then start every copy and check that it stays "
        "closed with one wrong combination (another copy's answer) and opens with its own "
        "(scripts/verify)"), "PADLOCK_VM_CPUS")
    return result


def main(argv: list[str] | None = None) -> int:
    """The command scripts/variants (its process set up by the launcher: kit.commands)."""
    commands = parser()
    args = commands.parse_args(argv)
    if args.reissue and (args.n is not None or args.roster):
        commands.error("--reissue FILE makes one copy of the folder --out names again: no N, "
                       "no --roster")
    if not args.reissue and (args.n is None) == (args.roster is None):
        commands.error("give N or --roster FILE, not %s" % ("both" if args.n else "neither"))
    if args.label is None or not args.label.strip():
        commands.error("%s: %s" % ("no --label" if args.label is None else "an empty --label",
                                 LABEL_EXAMPLE))
    progress = Progress("variants")
    code: int = run("variants", lambda: make(args, progress), progress.abandon,
                    "interrupted; nothing written")
    return code


def make(args: argparse.Namespace, progress: Progress) -> int:
    """Makes the copies the arguments ask for; the exit code (kit.errors)."""
    out = output_folder(args.out)
    key_path = os.path.abspath(args.key or default_key_path())
    build_dir = os.path.abspath(args.build_dir or default_build_dir(args.arch))
    staging = old = aside = None
    made_key = key_written = False
    try:
        if os.path.lexists(key_path):
            key = read_key(key_path)
        else:
            key, made_key = new_key(), True
        layout = "one layout" if args.one_layout else "a layout each"
        made = {"label": args.label, "key": key_fingerprint(key), "arch": args.arch,
                "layout": layout}
        was = read_record(out) if os.path.isdir(out) else None
        if was is not None and not same_class(was.made, made):
            was = None
        if args.reissue:
            return reissued(args, out, key, was, build_dir, progress)
        if was is not None and args.roster and not args.move_aside:  # late joiners
            return joined(args, out, key, key_path, was, build_dir, progress)
        # A folder's copies are made again by the draws that made them; a new one's by today's.
        version = draws_version(was.made) if was is not None else DRAWS_VERSION
        students = (read_roster(args.roster, args.id_column, args.exclude) if args.roster
                    else None)
        copies = (roster_copies(students, version) if students
                  else numbered_copies(args.n))
        drawn = draw_class(key, args.label, [copy.who for copy in copies], version, args.arch,
                           layouts=not args.one_layout)
        by_who = {copy.who: copy for copy in copies}
        copies = [by_who[who] for who in drawn.copies]  # as drawn: a later run extends them so
        made = {"label": args.label, "key": made["key"],
                "roster": roster_digest(students) if students else None, "copies": len(copies),
                "arch": args.arch, "layout": layout}
        if version != DRAWS_V1:  # a folder made before versions says none: version 1
            made[RECORD_FIELD] = version
        if args.out == DEFAULT_OUT:
            os.makedirs(os.path.dirname(out), exist_ok=True)
        there = check_output(out, made, args.move_aside, key_path)
        try:
            with SignalsHeld():  # made and known as ours at once
                staging = tempfile.mkdtemp(prefix=".variants-", dir=os.path.dirname(out))
        except OSError as error:
            raise Refused("cannot write in %s: %s" % (os.path.dirname(out), error.strerror))
        if there == "replace" and not os.access(out, os.W_OK | os.X_OK):
            raise Refused("cannot replace the files in %s: not writable" % out)
        settings, values, layouts = drawn_for(drawn, copies)
        with copies_built([copy.stem for copy in copies], settings, values, layouts, args.arch,
                          build_dir, progress, levels=drawn.levels) as programs:
            write_copies(staging, copies, programs, settings, args.arch, progress)
        if layouts:
            check_layouts_apart(ClassFolder.key_of(staging), args.arch,
                                {copy.file: layout for copy, layout in zip(copies, layouts)})
            write_pages(staging, key, args.label, copies, progress)
        else:
            print("variants: no hint pages: %s" % ONE_LAYOUT, file=sys.stderr)
        record(staging, made, copies)
        os.chmod(staging, PRIVATE_FOLDER)
        # The folder may have changed while the copies were made (a gradebook written meanwhile).
        there = check_output(out, made, args.move_aside, key_path)
        with SignalsHeld():  # the key and the copies land together, or neither
            if made_key:
                write_key(key_path, key)
                key_written = True
            if there == "move aside":
                aside = aside_name(out)
                os.rename(out, aside)
            elif there == "replace":
                old = tempfile.mkdtemp(prefix=".variants-old-", dir=os.path.dirname(out))
                os.rename(out, os.path.join(old, "previous"))
            try:
                os.rename(staging, out)
            except BaseException:
                if aside:
                    os.rename(aside, out)
                elif old:
                    os.rename(os.path.join(old, "previous"), out)
                aside = None
                raise
            staging = None
    finally:
        stop_children()
        if staging and key_written:
            os.remove(key_path)  # written, but the copies did not land
        if staging:
            shutil.rmtree(staging, ignore_errors=True)
        if old:  # the same run's files, replaced: only what its record lists is removed
            previous = os.path.join(old, "previous")
            left = remove_recorded(previous) if os.path.isdir(previous) else []
            if left:
                print("variants: %s holds what the kit did not write, left there: %s" % (
                    previous, ", ".join(left)), file=sys.stderr)
            else:
                os.rmdir(old)
    if made_key:
        print("variants: a new teacher's key is in %s: keep it, and a copy of it in a safe "
              "place; with the same label and roster it makes these copies again" % key_path)
    if aside:
        print("variants: what was in %s is now in %s, untouched" % (out, aside))
    print("variants: %d copies (%s, label %r, %s) in %s; answers in %s, answer key in %s, "
          "submissions template in %s" % (
              len(copies), args.arch, args.label,
              "one layout" if args.one_layout else "a layout each", out,
              os.path.join(out, ANSWERS_FILE), os.path.join(out, KEY_FILE),
              os.path.join(out, TEMPLATE_FILE)))
    if args.verify:
        sys.stdout.flush()
        return verify_main([out, "--build-dir", build_dir, "--key", key_path])
    return DONE
