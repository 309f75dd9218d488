"""The ledger of a class's hints: a row per release, appended, never changed or removed.

Conventions:
- The ledger, DIR/hints-ledger.csv (LEDGER_HEADER), is one of the kit's tables (kit.files):
      when,to,student,copy,item,level
      2026-03-02T14:06:10+01:00,student,s2026-014,padlock-s2026-014.exe,compare,2
      2026-03-09T08:00:00+01:00,class,,,check,1
  when: the local time with its offset, to the second; to: TO_STUDENT (the student's id, empty
  in a class of numbered copies, and the copy's file) or TO_CLASS (neither); item: one of
  kit.hints.texts.HINT_ITEMS (the graded items and patch); level: 1 to 3.
"""
import datetime
import os
from typing import Collection, Dict, List, Optional, Tuple

from kit.classfolder import CopyName
from kit.files import Refused, csv_text, printable, read_table, replace_private
from kit.hints.texts import HINT_ITEMS, LEVELS

LEDGER_FILE = "hints-ledger.csv"
LEDGER_HEADER = ["when", "to", "student", "copy", "item", "level"]
TO_STUDENT, TO_CLASS = "student", "class"
Release = Dict[str, str]  # a row of the ledger, by LEDGER_HEADER


def read_ledger(folder: str) -> List[Release]:
    """The rows of a class's ledger (LEDGER_HEADER); [] without one."""
    path = os.path.join(folder, LEDGER_FILE)
    if not os.path.exists(path):
        return []
    rows = [{column: row.get(column) or "" for column in LEDGER_HEADER}
            for row in read_table(path, LEDGER_HEADER, "the ledger of hints")]
    for number, row in enumerate(rows, start=2):
        if (row["to"] not in (TO_STUDENT, TO_CLASS) or row["item"] not in HINT_ITEMS
                or row["level"] not in [str(level) for level in LEVELS]
                or (row["to"] == TO_STUDENT) != bool(row["copy"])):
            raise Refused("the ledger of hints %s, line %d: not a release the kit wrote" % (
                path, number))
    return rows


def item_name(text: str) -> str:
    """The item a teacher names, in any case."""
    for item in HINT_ITEMS:
        if text.strip().casefold() == item.casefold():
            return item
    raise Refused("no item %r: one of %s" % (printable(text), ", ".join(HINT_ITEMS)))


def released(ledger: List[Release], item: str, level: int, copy: Optional[CopyName] = None
             ) -> bool:
    """Whether the ledger holds that release: to the whole class, or to the copy's student."""
    return any(row["item"] == item and row["level"] == str(level) and (
        row["to"] == TO_CLASS or (copy is not None and row["copy"] == copy.file))
        for row in ledger)


def add_release(folder: str, ledger: List[Release], item: str, level: int,
                copy: Optional[CopyName], now: Optional[datetime.datetime] = None) -> None:
    """Appends a release to the copy's student (None: the whole class) to the folder's ledger
    (ledger: its rows as read), writing it whole."""
    now = now or datetime.datetime.now().astimezone()
    ledger.append({"when": now.isoformat(timespec="seconds"),
                   "to": TO_STUDENT if copy else TO_CLASS,
                   "student": copy.student if copy else "", "copy": copy.file if copy else "",
                   "item": item, "level": str(level)})
    replace_private(os.path.join(folder, LEDGER_FILE), csv_text(
        LEDGER_HEADER, ([row[c] for c in LEDGER_HEADER] for row in ledger)))


def release_counts(ledger: List[Release], files: Collection[str]
                   ) -> Dict[str, Tuple[List[int], List[int]]]:
    """{item: ([students who got level 1, 2, 3 alone], [levels released to the whole class])} of
    a ledger, for the copies whose files are given."""
    counts: Dict[str, Tuple[List[int], List[int]]] = {
        item: ([0] * len(LEVELS), []) for item in HINT_ITEMS}
    for row in ledger:
        if row["to"] == TO_CLASS:
            counts[row["item"]][1].append(int(row["level"]))
        elif row["copy"] in files:
            counts[row["item"]][0][int(row["level"]) - 1] += 1
    return counts
