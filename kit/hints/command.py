"""hints make DIR [--key FILE]
hints release DIR (--student ID | --all) --item ITEM --level N [--key FILE] [--link-base URL]

Hints a stuck student can take: for each graded item of a class made by scripts/variants (the
combination, check, compare, MakeToken, digits) and for the patch exercise (patch: the jump that
the check decides, graded by scripts/patches), three hints from general to specific, in English
and French. Level 1 says where to look and is the same in every copy; levels 2 and 3 are facts
about the student's own copy, read from its answer key: true of that copy, false of every other
copy of the class. No hint gives an answer outright; level 3 comes close. A class made before
the answer key gave the jump after the check has patch level 1 only; its pages, made before the
patch hints, get it when made again (hints make DIR: every other code stays the same).

Each student gets one page, DIR/hints-<copy>.html (hints-padlock-s2026-014.html), that opens from
disk in any browser with no network. Its hints are sealed: each opens only with its own code, for
that student, that item and that level, which the teacher releases. A code is typed into the
page, or given in its address: hints-padlock-s2026-014.html#code=K7QM-2XHD-9RTA.

  make      writes the pages of a class made before hints came with the copies (scripts/variants
            writes them with the copies), or before the patch hints; the copies are not touched
  release   releases a level of an item to one student (--student ID: the student's id, or the
            copy's name in a class of numbered copies) or to the whole class (--all): prints the
            code with its link, writes them to DIR/hints-codes-<item>-<level>-<student|class>.csv
            (student, name, item, level, code, link: for a mail merge) and adds the release to
            the ledger DIR/hints-ledger.csv (when, to, student, copy, item, level). Releasing what
            was released already prints the same codes and adds no row.

A release to the whole class gives one code for the class, which opens that hint in every
student's own page (post it once, in the course's announcements); a student's own code still
opens nothing in a classmate's page. Pages made by the kit before class codes do not hold the
class's seals: a release to the whole class of such a folder gives each student their own code,
as it always did (the same codes), and says so. To have one code for the class there, write the
pages again (hints make DIR: the same codes still open them) and hand the new pages out: a page
already handed out opens only with each student's own codes.

The teacher's key (--key FILE, default $XDG_CONFIG_HOME/padlock/teacher.key) must be the one
that made the class (made-by.json gives its fingerprint); it never leaves this machine, and no
code is written into a page. scripts/grade reads the ledger: a hint released to a student alone
costs (--hint-cost) on the item it helps, and only when that item is right; a release to the
whole class costs nobody anything.
"""
# Conventions:
# - The codes of a release go to a table of their own (CODES_HEADER), for a mail merge, replaced
#   when the same release is made again:
#       student,name,item,level,code,link
#       s2026-014,Ada Lovelace,compare,2,K7QM-2XHD-9RTA,hints-padlock-s2026-014.html#code=K7QM-...
#   student: the id, or the copy's name (padlock-07) in a class of numbered copies.
import argparse
import datetime
import os
from typing import List, Optional

from kit.answerkey import JUMP_AFTER_CHECK
from kit.classfolder import CopyName
from kit.errors import DONE, run
from kit.files import Refused, add_to_record, csv_text, printable, replace_private, sha256
from kit.hints.ledger import LEDGER_FILE, add_release, item_name, read_ledger, released
from kit.hints.page import page_name, read_page, read_seals
from kit.hints.pages import ONE_LAYOUT, KeyedClass, write_pages
from kit.hints.texts import HINT_ITEMS, LEVELS, PATCH
from kit.keys import default_key_path, read_key
from kit.options import add_key, command_parser
from kit.roster import safe_name

DOC = __doc__ or ""
CODES_HEADER = ["student", "name", "item", "level", "code", "link"]


def make(folder: str, key: bytes) -> List[str]:
    """Writes the pages of a class made before (hints make); returns what to print. A page the
    kit wrote is written again (the same bytes, unless it was made before the patch hints, which
    it then gains); one it did not write, or one changed since, is refused."""
    group = KeyedClass(folder, key)
    if group.layout == "one layout":
        raise Refused("%s: %s" % (folder, ONE_LAYOUT))
    foreign = []
    for copy in group.copies:
        path = os.path.join(folder, page_name(copy.file))
        if os.path.lexists(path) and (not os.path.isfile(path) or os.path.islink(path) or
                                      group.recorded.get(page_name(copy.file)) != sha256(path)):
            foreign.append(page_name(copy.file))
    if foreign:
        raise Refused("%s holds %s, which the kit did not write or which changed since: move "
                      "%s away first; nothing written" % (folder, ", ".join(foreign[:5]),
                                                          "it" if len(foreign) == 1 else "them"))
    names = write_pages(folder, key, group.label, group.copies)
    add_to_record(folder, *names)
    size = max(os.path.getsize(os.path.join(folder, n)) for n in names)
    return ["hints: %d page%s in %s (%s ... %s, at most %d bytes each): hand each student their "
            "own, with their copy" % (len(names), "" if len(names) == 1 else "s", folder,
                                      names[0], names[-1], size)]


def link(copy: CopyName, code: str, base: Optional[str] = None) -> str:
    """The address that opens a copy's page on a code: the page's name (or base + the name,
    where the teacher put the pages), #code=..."""
    return "%s%s#code=%s" % (base or "", page_name(copy.file), code)


def codes_name(item: str, level: int, copy: Optional[CopyName] = None) -> str:
    """The codes' table of a release to a copy's student (None: the whole class)."""
    return "hints-codes-%s-%d-%s.csv" % (item, level, safe_name(copy.student or copy.stem)
                                         if copy else "class")


def without_class_seal(folder: str, copies: List[CopyName], item: str, level: int) -> List[str]:
    """The pages of the copies that hold no seal of the hint under the class's code (pages made
    before class codes), by name."""
    lacking = []
    for copy in copies:
        page = read_seals(os.path.join(folder, page_name(copy.file)))
        if page is None or (item, level) not in page.class_sealed:
            lacking.append(page_name(copy.file))
    return lacking


def release(folder: str, key: bytes, item: str, level: int, student: Optional[str] = None,
            now: Optional[datetime.datetime] = None, link_base: Optional[str] = None) -> List[str]:
    """Releases a level of an item to the student (their id, or a copy's name) or, without one,
    to the whole class: appends it to the ledger unless it was released already, writes the codes'
    table; returns what to print. A release to the whole class gives the class's one code where
    every page holds the class's seals; else each student's own, saying why."""
    group = KeyedClass(folder, key)
    item = item_name(item)
    if level not in LEVELS:
        raise Refused("no level %r: 1, 2 or 3" % level)
    targets: List[CopyName] = ([group.find(student)] if student is not None
                               else list(group.copies))
    missing = [page_name(c.file) for c in targets
               if not os.path.isfile(os.path.join(folder, page_name(c.file)))]
    if missing:
        raise Refused("%s has no hint page %s: make them first (scripts/hints make %s)" % (
            folder, ", ".join(missing[:3]) + (" ..." if len(missing) > 3 else ""), folder))
    if item == PATCH:
        patch_refusal(folder, group, targets, level)
    ledger = read_ledger(folder)
    copy = targets[0] if student is not None else None
    again = released(ledger, item, level, copy)
    if not again:
        add_release(folder, ledger, item, level, copy, now)
    lacking = without_class_seal(folder, targets, item, level) if copy is None else []
    one = group.class_code(item, level) if copy is None and not lacking else None
    rows = [[c.student or c.stem, c.name, item, str(level), one or group.code(c, item, level),
             link(c, one or group.code(c, item, level), link_base)] for c in targets]
    table = codes_name(item, level, copy)
    replace_private(os.path.join(folder, table), csv_text(CODES_HEADER, rows))
    add_to_record(folder, LEDGER_FILE, table, work=True)  # the term's, as a gradebook
    said = ["hints: %s level %d %s %s%s" % (
        item, level, "released to" if not again else "was released already to",
        printable(copy.student or copy.file) if copy else "the whole class (%d students)" % len(
            targets), "" if not again else ": %s, no new row in the ledger" % (
            "the class's one code" if one else "the same codes"))]
    if one:
        said.append("  one code for the whole class: %s; it opens %s level %d in every student's "
                    "own page (%s)" % (one, item, level, printable(rows[0][5])))
    else:
        said += ["  %s%s: %s  %s" % (printable(row[0]), " (%s)" % printable(row[1])
                                     if row[1] else "", row[4], printable(row[5]))
                 for row in rows]
    if lacking:
        which = ("the pages were" if len(lacking) == len(targets) else "%s was" % lacking[0]
                 if len(lacking) == 1 else "%d pages (%s, ...) were" % (len(lacking), lacking[0]))
        said.append("  each student has their own code: %s made before class codes, without a "
                    "seal for one code of the class; for one code, write the pages again "
                    "(scripts/hints make %s: the codes above still open them) and hand the new "
                    "pages out: a page already handed out opens only with its student's own "
                    "codes" % (which, folder))
    said.append("  codes for a mail merge in %s; the ledger is %s" % (
        os.path.join(folder, table), os.path.join(folder, LEDGER_FILE)))
    return said


def patch_refusal(folder: str, group: KeyedClass, targets: List[CopyName], level: int) -> None:
    """Refuses a release of the patch's level that a target's copy or page does not have: levels
    2 and 3 where the answer key gives no jump after the check (made before it), any level where
    the page was made before the patch hints."""
    if level > 1 and any(JUMP_AFTER_CHECK not in group.folder.places(c) for c in targets):
        raise Refused("%s level %d is not offered in %s: its answer key was made before it gave "
                      "the jump after the check (level 1 is offered; a class made again with "
                      "scripts/variants has all three)" % (PATCH, level, folder))
    before = [page_name(c.file) for c in targets if (PATCH, level) not in (
        read_page(os.path.join(folder, page_name(c.file))) or (b"", {}))[1]]
    if before:
        raise Refused("%s in %s, made before the patch hints, %s no %s level %d: make the pages "
                      "again (scripts/hints make %s; every other code stays the same) and hand "
                      "them out" % (", ".join(before[:3]) + (" ..." if len(before) > 3 else ""),
                                    folder, "has" if len(before) == 1 else "have", PATCH, level,
                                    folder))


# The command -------------------------------------------------------------------------------

def parser() -> argparse.ArgumentParser:
    result = command_parser(
        "hints", DOC.split("\n\n", 1)[1],
        usage="%(prog)s make DIR [--key FILE]\n"
              "       %(prog)s release DIR (--student ID | --all) --item ITEM --level N "
              "[--key FILE] [--link-base URL]",
        codes={DONE: "done: the pages are written, or the codes released, written and printed"})
    result.add_argument("command", choices=["make", "release"])
    result.add_argument("folder", metavar="DIR", help="the class's folder (scripts/variants)")
    add_key(result, "the one that made the class")
    who = result.add_mutually_exclusive_group()
    who.add_argument("--student", metavar="ID", help="release to this student (their id, or "
                     "the copy's name for numbered copies)")
    who.add_argument("--all", action="store_true", help="release to the whole class at once")
    result.add_argument("--item", help="the item: %s" % ", ".join(HINT_ITEMS))
    result.add_argument("--level", type=int, choices=LEVELS, help="the level: 1, 2 or 3")
    result.add_argument("--link-base", metavar="URL", help="where the students' pages are, "
                        "written before each link (default: the page's name alone)")
    return result


def main(argv: Optional[List[str]] = None) -> int:
    """The command scripts/hints."""
    commands = parser()
    args = commands.parse_args(argv)
    if args.command == "release":
        if not (args.student or args.all) or args.item is None or args.level is None:
            commands.error("release takes --student ID or --all, --item ITEM and --level N, as "
                           "in: hints release ~/class-2b --student s2026-014 --item compare "
                           "--level 2")
    elif args.student or args.all or args.item or args.level or args.link_base:
        commands.error("make takes only DIR and --key")
    return run("hints", lambda: hinted(args))


def hinted(args: argparse.Namespace) -> int:
    """Makes the pages or releases the hints the arguments ask for, then says what it did (every
    file written first); the exit code."""
    key = read_key(os.path.abspath(args.key or default_key_path()))
    folder = os.path.abspath(args.folder)
    if args.command == "make":
        said = make(folder, key)
    else:
        said = release(folder, key, args.item, args.level, None if args.all else args.student,
                       link_base=args.link_base)
    print("\n".join(said))
    return DONE
