#!/usr/bin/env python3
"""How often the grader's flag rule accuses an honest student, and how often it catches a
write-up copied from another copy: a simulated class, graded in-process by kit.grade.

  bench/flag_bench.py [--copies N] [--draws 1|2] [--old-spacing] [--seed TEXT]

Lays out a class of N copies (default 1000) as scripts/variants does: each copy's levels drawn
by kit.keys.draw_class under a throw-away key, by the draws of a new class folder (version 2:
kit.keys.LEVELS places for any class, shared as evenly as the class allows beyond them) or with
--draws 1 of a folder made before versions (as many places as the class), each moved function
and datum at a class-wide region start plus level x unit (kit.build's units; with --old-spacing
the 4-byte units copies were made with before), the graded instructions at this program's own
distances inside their functions. Then grades, for every copy:
  - honest students, one table row each: all right but one slip (or one systematic slip over
    every address), from the student's own answer key;
  - copied write-ups: another copy's answers, whole or in part.
Prints, per row, how many lines were flagged (a false flag for a slip, a catch for a copy), and
for copied answers how many of them the copier's own copy shares (its own right answers, which
are right, never evidence). Figures only: nothing here passes or fails.
"""
import argparse
import os
import random
import sys
import tempfile
import time
from typing import Any

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)
from kit import grade, keys  # noqa: E402 (the checkout's kit/)
from kit.answerkey import KEY_FILE, KEY_HEADER, RUNTIME_DIGITS  # noqa: E402
from kit.build import CODE_UNIT, DATA_UNIT, STATE_UNIT  # noqa: E402
from kit.keys import FILL_STEP, FILL_UNIT  # noqa: E402
from kit.files import ANSWERS_FILE, ANSWERS_HEADER, csv_text  # noqa: E402

# This program's i686 release layout at level 0: each moved thing's region start, its size, and
# the graded instructions' distances inside it (as an answer key of the program shows them).
BASE = 0x400000
FUNCTIONS = {  # thing: (start, size)
    "padlock::TForm1::image": (0x401a30, 0x70),
    "padlock::CombinationMatches": (0x402290, 0xa0),
    "padlock::TForm1::image3d": (0x402f40, 0x150),
    "padlock::MakeToken": (0x431f70, 0x120),
}
CHECK_AT, CHECK_LENGTH = 0x23, 5  # in TForm1::image
COMPARE_AT, COMPARE_LENGTH = 0x3b, 5  # in CombinationMatches
READ_AT = 0x3a  # in TForm1::image3d
DIGITS = 0x454c20  # the stored digits' region; the dial slots' follows it
TEXT_DELTA = 0x400000 - 0x400  # file offset = va - TEXT_DELTA (.text at RVA 0x1000, file 0x400)
RUN_TIME_DIGITS = 0x451354  # padlock::Lock's digits at level 0 (moved by STATE_UNIT a level)


def key_rows(name, layout, units, levels, filled):
    code, data = units
    fills = 2 * levels  # kit.keys.fill_levels

    def at(thing, graded_at):
        """(start, end, the graded instruction) of a function: a filled function (kit.keys.FILLED)
        has its graded instruction on its own grid (FILL_UNIT) and starts k fill steps before it,
        k its fill level, its fills making it the same size in every copy; another function
        starts on the grid of code units."""
        start, size = FUNCTIONS[thing]
        if filled and thing in FILL_UNIT:
            k = layout["fills"][thing].level
            graded = start + graded_at + layout[thing] * FILL_UNIT[thing]
            start = graded - graded_at - k * FILL_STEP["i686"]
            return start, start + size + (fills - 1) * FILL_STEP["i686"], graded
        start += layout[thing] * code
        return start, start + size, start + graded_at

    image, image_end, call = at("padlock::TForm1::image", CHECK_AT)
    check, check_end, comparison = at("padlock::CombinationMatches", COMPARE_AT)
    image3d, image3d_end, read = at("padlock::TForm1::image3d", READ_AT)
    token, token_end, _ = at("padlock::MakeToken", 0)
    digits = DIGITS + layout["padlock_settings::kSecretDigits"] * data
    slots = DIGITS + levels * data + 16 + layout["padlock_settings::kDialSlot"] * data
    secret = bytes(layout["secret"])
    run_time = RUN_TIME_DIGITS + (layout.get("padlock::Lock", 0) * STATE_UNIT["i686"]
                                  if filled else 0)

    def row(item, va, size, what, end=None):
        return [name, item, "0x%08x" % va, "0x%08x" % (va - TEXT_DELTA), " ".join(["90"] * size),
                what, "0x%08x" % end if end else "", name]

    return [
        row("TForm1::image", image, 8, "the handler", image_end),
        row("TForm1::image3d", image3d, 8, "start-up", image3d_end),
        row("MakeToken(int)", token, 8, "the token", token_end),
        row("check call", call, CHECK_LENGTH, "in TForm1::image: calls CombinationMatches "
            "(0x%08x)" % check, image_end),
        row("token comparison", comparison, COMPARE_LENGTH, "memcmp", check_end),
        row("digits read", read, 6, "reads the digits", image3d_end),
        [name, "stored digits", "0x%08x" % digits, "0x%08x" % (digits - TEXT_DELTA),
         " ".join("%02x 00 00 00" % d for d in secret), "the digits", "", name],
        row("dial slots", slots, 16, "the slots"),
        row(RUNTIME_DIGITS, run_time, 16, "the run-time copy"),
        row("check", call, CHECK_LENGTH, "the check call", image_end),
        row("compare", comparison, COMPARE_LENGTH, "the comparison", check_end),
        row("MakeToken", token, 8, "MakeToken", token_end),
        [name, "digits", "0x%08x" % digits, "0x%08x" % (digits - TEXT_DELTA),
         " ".join("%02x 00 00 00" % d for d in secret), "the digits", "", name],
    ]


def make_class(folder: str, count: int, units: tuple[int, int], seed: str, filled: bool = True,
               version: int = keys.DRAWS_VERSION) -> tuple[list[dict[str, Any]], int]:
    """Writes a class's answer sheet and answer key into folder; its copies (each {item: address}
    with its answer, secret and file name) and the levels of its layouts."""
    whos = ["student s%04d" % k for k in range(count)]
    drawn = keys.draw_class(seed.encode() * 4, "flag-bench", whos, version)
    answers, key, copies = [], [], []
    for k, who in enumerate(whos):
        (secret, _, answer), layout = drawn.copies[who].combination, drawn.copies[who].layout
        name = "padlock-s%04d.exe" % k
        layout["secret"] = [int(c) for c in secret]
        answers.append([name, "%064x" % k] + list(answer) + ["s%04d" % k, ""])
        rows = key_rows(name, layout, units, drawn.levels, filled)
        key += rows
        copies.append({r[1]: int(r[2], 16) for r in rows} | {"answer": answer,
                                                             "secret": secret, "name": name})
    with open(os.path.join(folder, ANSWERS_FILE), "w") as f:
        f.write(csv_text(ANSWERS_HEADER, answers))
    with open(os.path.join(folder, KEY_FILE), "w") as f:
        f.write(csv_text(KEY_HEADER, key))
    return copies, drawn.levels


def right(copy):
    return {"combination": copy["answer"], "check": copy["check"], "compare": copy["compare"],
            "MakeToken": copy["MakeToken"], "digits": copy["digits"]}


def rearranged(answer):
    return answer[1:] + answer[0] if answer[1:] + answer[0] != answer else answer[::-1]


def one_off(answer):
    return answer[:3] + str((int(answer[3]) + 1) % 10)


ADDRESSES = ["check", "compare", "MakeToken", "digits"]
# (what the student did, how the answers change): each a function of the own copy's answers.
SLIPS = [
    ("digits + 4 (the second digit)", {"digits": lambda c: c["digits"] + 4}),
    ("digits + 8, + 12", {"digits": lambda c: c["digits"] + 12}),
    ("digits - 4", {"digits": lambda c: c["digits"] - 4}),
    ("digits: the run-time copy", {"digits": lambda c: c[RUNTIME_DIGITS]}),
    ("digits: the dial slots", {"digits": lambda c: c["dial slots"]}),
    ("check: the next instruction", {"check": lambda c: c["check"] + CHECK_LENGTH}),
    ("check: the previous instruction (- 3)", {"check": lambda c: c["check"] - 3}),
    ("check: the start of TForm1::image", {"check": lambda c: c["TForm1::image"]}),
    ("check: the test after the call (+ 7)", {"check": lambda c: c["check"] + 7}),
    ("compare: + 4, - 4", {"compare": lambda c: c["compare"] + 4}),
    ("compare: the call of the check", {"compare": lambda c: c["check"]}),
    ("MakeToken: + 1 (inside)", {"MakeToken": lambda c: c["MakeToken"] + 1}),
    ("MakeToken: + 0x40 (inside)", {"MakeToken": lambda c: c["MakeToken"] + 0x40}),
    ("every address + 4", {a: (lambda a: lambda c: c[a] + 4)(a) for a in ADDRESSES}),
    ("every address - 4", {a: (lambda a: lambda c: c[a] - 4)(a) for a in ADDRESSES}),
    ("every address + 8", {a: (lambda a: lambda c: c[a] + 8)(a) for a in ADDRESSES}),
    ("every address + 16", {a: (lambda a: lambda c: c[a] + 16)(a) for a in ADDRESSES}),
    ("every address: its RVA", {a: (lambda a: lambda c: c[a] - BASE)(a) for a in ADDRESSES}),
    ("every address: its file offset",
     {a: (lambda a: lambda c: c[a] - TEXT_DELTA)(a) for a in ADDRESSES}),
    ("every address rebased (base 0x00e60000)",
     {a: (lambda a: lambda c: c[a] - BASE + 0xe60000)(a) for a in ADDRESSES}),
    ("combination: the stored order", {"combination": lambda c: c["secret"]}),
    ("combination: rearranged", {"combination": lambda c: rearranged(c["answer"])}),
    ("combination: one dial off", {"combination": lambda c: one_off(c["answer"])}),
    ("combination one dial off, digits + 4, check + 5",
     {"combination": lambda c: one_off(c["answer"]), "digits": lambda c: c["digits"] + 4,
      "check": lambda c: c["check"] + CHECK_LENGTH}),
]
COPIED = [  # (what was copied from another copy, the items taken from it)
    ("the whole write-up", ["combination"] + ADDRESSES),
    ("the four addresses", ADDRESSES),
    ("the combination and the check", ["combination", "check"]),
    ("two addresses (compare, digits)", ["compare", "digits"]),
    ("the combination alone", ["combination"]),
]


def line(student, answers):
    cells = [student, ""] + [answers["combination"]] + [
        "0x%08x" % answers[a] if a in answers else "" for a in ADDRESSES]
    return ",".join(cells)


def lands(copy: dict[str, Any], index: dict[str, dict[Any, set[int]]], k: int,
          answers: dict[str, Any]) -> bool:
    """Whether a changed answer of copy k's line is another copy's answer for that item: what
    flagged a line before answers needed corroboration (an answer left right is the student's
    own, whoever else's it is too)."""
    return any(bool(index[item].get(value, set()) - {k}) for item, value in answers.items()
               if value != right(copy)[item])


def run(folder: str, copies: list[dict[str, Any]], rows: list[str],
        sources: list[str] | None = None) -> tuple[int, int, int]:
    """Grades one line per copy (rows[k] the line of copy k): the number of lines flagged, of
    lines, and of flagged lines that name a copy other than sources[k] (the copy the line's
    answers came from) as the one they fit."""
    path = os.path.join(folder, "submissions.csv")
    with open(path, "w") as f:
        f.write("student,file,combination,check,compare,MakeToken,digits\n")
        f.write("\n".join(rows) + "\n")
    answers = grade.Answers(folder)
    grades, _ = grade.grade(answers, path)
    by_line = {g.student: g for g in grades}
    others = 0
    if sources:
        for k, source in enumerate(sources):
            g = by_line.get("s%04d" % k)
            others += bool(g and any(other.file != source for _, _, other in g.pairs))
    return sum(1 for g in grades if g.flags), len(copies), others


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=1000)
    parser.add_argument("--draws", type=int, choices=[keys.DRAWS_V1, keys.DRAWS_V2],
                        default=keys.DRAWS_VERSION)
    parser.add_argument("--old-spacing", action="store_true")
    parser.add_argument("--seed", default="flag bench")
    args = parser.parse_args(argv)
    units = (4, 4) if args.old_spacing else (CODE_UNIT["i686"], DATA_UNIT["i686"])
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as folder:
        copies, levels = make_class(folder, args.copies, units, args.seed, not args.old_spacing,
                                    args.draws)
        print("a class of %d copies, draws version %d, %d levels, places %s apart" % (
            len(copies), args.draws, levels, "4 bytes" if args.old_spacing else
            "%d bytes (check), %d (compare), %d (MakeToken), %d (digits)" % (
                FILL_UNIT["padlock::TForm1::image"], FILL_UNIT["padlock::CombinationMatches"],
                *units)))
        index: dict[str, dict[Any, set[int]]] = {item: {} for item in ["combination"] + ADDRESSES}
        for k, copy in enumerate(copies):
            for item, value in right(copy).items():
                index[item].setdefault(value, set()).add(k)
        print("\n| honest slip | lands on another copy's answer | lines flagged (false flags) |"
              "\n|---|---|---|")
        for what, changes in SLIPS:
            rows, landed = [], 0
            for k, copy in enumerate(copies):
                answers = right(copy)
                answers.update({item: change(copy) for item, change in changes.items()})
                rows.append(line("s%04d" % k, answers))
                landed += lands(copy, index, k, answers)
            flagged, total, _ = run(folder, copies, rows)
            print("| %s | %d | %d of %d |" % (what, landed, flagged, total))
        print("\n| copied from another copy | answers copied that the copier's own copy "
              "shares | lines flagged (caught) | flagged lines naming another copy too |"
              "\n|---|---|---|---|")
        shuffle = random.Random(args.seed)
        for what, items in COPIED:
            rows, own, sources = [], 0, []
            for k, copy in enumerate(copies):
                other = copies[(k + 1 + shuffle.randrange(len(copies) - 1)) % len(copies)]
                answers = right(copy)
                own += sum(right(other)[item] == answers[item] for item in items)
                answers.update({item: right(other)[item] for item in items})
                rows.append(line("s%04d" % k, answers))
                sources.append(other["name"])
            flagged, total, named = run(folder, copies, rows, sources)
            print("| %s | %d of %d | %d of %d (%.2f%%) | %d |" % (
                what, own, len(items) * total, flagged, total, 100.0 * flagged / total, named))
    print("\n%.1f s in all" % (time.monotonic() - started))


if __name__ == "__main__":
    sys.exit(main())
