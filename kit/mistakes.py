"""What a wrong answer is, read from the student's own copy's answer key, and the rule that says
when wrong answers are evidence that the work came from another copy.

Conventions:
- A wrong answer gets one kind (ADDRESS_KINDS, COMBINATION_KINDS), the first that fits in the
  order listed: the gradebook's notes give its text, the class page counts the kinds per item.
- Every kind but "another copy" and "elsewhere" is a slip on the student's own copy: an honest
  near miss. A slip is never evidence against anyone, even where it happens to be another copy's
  answer too.
- FLAG_RULE is the one statement of when a line is flagged; the grader applies it, the class page
  and the teacher's guide quote it. FLAGGED_ANSWER_RULE says how a flagged line's answers count in
  the class's summary of wrong answers; the grader applies it, the page and the guide quote it.
- A flag's evidence sheet (Evidence) gives, answer by answer, what FLAG_RULE made of it
  (evidence_row): the one place that says why an answer counts for a flag or not.
"""
from typing import Dict, Hashable, List, Mapping, NamedTuple, Optional, Sequence, Tuple, TypeVar

from kit.answerkey import (CHECK_FUNCTION, IMAGE, IMAGE3D, MAKE_TOKEN, RUNTIME_DIGITS,
                           STORED_DIGITS, SUBMITTED)
from kit.classfolder import Place, digits_of

# A few bytes either side: less than the smallest distance between two copies' places of one
# item (kit/build.py: 32 bytes for code, 16 for data), and more than the longest x86 instruction.
NEAR = 32
ASLR_STEP = 0x10000  # Windows moves an image by multiples of 64 KiB
Source = TypeVar("Source", bound=Hashable)  # another copy, as a line's evidence names it
FLAG_EVIDENCE = 2  # answers that must fit one other copy, none of them a slip, for a flag

FLAG_RULE = ("A line is flagged only when at least %d of its answers (the combination and the "
             "four addresses) are exactly another copy's, the same copy for all of them, and "
             "none of them is a slip on the student's own copy: a few bytes off, the next "
             "instruction, an address inside its own functions, another of its own items or "
             "digits, its RVA, file offset or an address rebased by ASLR, its own digits in "
             "another order or with one dial wrong. One answer alone never flags. Where copies "
             "share a place (a class larger than the places its copies have), a copy whose "
             "fitting answers all fit a copy that fits more of them is not named." % FLAG_EVIDENCE)

FLAGGED_ANSWER_RULE = ("An answer of a flagged line that is exactly the value of the copy its "
                       "flag names is counted in the class's summary of wrong answers as that "
                       "copy's, not as a slip, even where it is also a slip on the student's own "
                       "copy (an address inside its own TForm1::image, say); the flag rule still "
                       "leaves such an answer out of the flag's evidence.")

# (kind, what the class page calls it). Texts in the notes say more, with the numbers.
ADDRESS_KINDS = [
    ("rva", "the RVA (base not added)"),
    ("file offset", "the file offset"),
    ("rebased", "rebased by ASLR"),
    ("run-time copy", "the digits' run-time copy"),
    ("other digit", "another of the digits"),
    ("other item", "another item of the own copy"),
    ("next instruction", "the next instruction"),
    ("near", "a few bytes off"),
    ("inside function", "inside the right function"),
    ("other function", "inside another function of the own copy"),
    ("another copy", "another copy's place"),
    ("elsewhere", "elsewhere"),
]
COMBINATION_KINDS = [
    ("stored order", "the stored digits in stored order"),
    ("rearranged", "the right digits in another order"),
    ("one dial off", "one dial wrong"),
    ("another copy", "another copy's answer"),
    ("elsewhere", "other digits"),
]
# Every kind once, as the class page's table heads it, combination's first.
KIND_NAMES = dict(COMBINATION_KINDS[:-2] + ADDRESS_KINDS[:-2] + [
    ("another copy", "another copy's answer or place"), ("elsewhere", "elsewhere")])
EVIDENCE_KINDS = frozenset(["another copy"])


class Wrong(NamedTuple):
    kind: str  # one of ADDRESS_KINDS or COMBINATION_KINDS
    text: str  # what the notes say of it


def counts_for(column: str, item: str) -> bool:
    """Whether the answer key's item gives an address that counts for the column: the item the
    column names, any form of a function ("MakeToken(int)") or the row named after the column."""
    wanted = SUBMITTED[column]
    return item in (wanted, column) or (wanted == MAKE_TOKEN and item.startswith(wanted + "("))


class OwnCopy:
    """What a copy's answer key says of the places near its answers: each column's right
    addresses, their file offsets and instruction lengths, its functions' extents, its other
    items, its stored digits."""

    def __init__(self, places: Dict[str, Place], base: int, answer: str) -> None:
        """places: {item: Place} of one copy's answer key (kit.classfolder); base: its
        preferred base; answer: the four digits for dials a..d."""
        self.base, self.answer = base, answer
        # column: [(va, offset, length)]
        self.right: Dict[str, List[Tuple[int, Optional[int], int]]] = {
            column: [] for column in SUBMITTED}
        self.items: Dict[int, str] = {}  # va: item, of every row
        self.functions: List[Tuple[int, int, str]] = []  # (start, end, name)
        self.secret: Optional[str] = None  # the stored digits, first to fourth
        self.run_time_digits: Optional[int] = None
        for item, place in places.items():
            self.items.setdefault(place.va, item)
            for column in SUBMITTED:
                if counts_for(column, item) and place.va not in [r[0] for r in self.right[column]]:
                    self.right[column].append((place.va, place.offset, len(place.data)))
            if (item in (IMAGE, IMAGE3D, CHECK_FUNCTION) or item.startswith(MAKE_TOKEN + "(")) and (
                    place.end):
                self.functions.append((place.va, place.end, item))
            if item == STORED_DIGITS:
                self.secret = digits_of(place.data)
            if item == RUNTIME_DIGITS:
                self.run_time_digits = place.va

    def function_of(self, address: int) -> Optional[Tuple[int, int, str]]:
        return next((f for f in self.functions if f[0] <= address < f[1]), None)


def wrong_address(own: OwnCopy, column: str, address: int, fits_another: bool) -> Wrong:
    """The Wrong of an address that is not the column's answer for the student's own copy.
    fits_another: whether it is another copy's place for the column."""
    base = own.base
    rights = own.right[column]
    for va, offset, length in rights:
        if address == va - base:
            return Wrong("rva", "the RVA %#x of the right address: add the image base %#x "
                         "(the answer is the address at the preferred base)" % (address, base))
        if offset is not None and address == offset:
            return Wrong("file offset", "the file offset %#x of the right address, as a hex "
                         "editor shows it; a debugger shows it at the preferred base" % address)
        if (address - va) % ASLR_STEP == 0 and address != va and abs(address - va) < 1 << 40:
            return Wrong("rebased", "the right address with the image loaded elsewhere (ASLR): "
                         "subtract the base the debugger shows and add %#x" % base)
    if column == "digits":
        if own.run_time_digits is not None and address == own.run_time_digits:
            return Wrong("run-time copy", "the copy of the digits made at start-up; the stored "
                         "digits count")
        for va, _, _ in rights:
            if address - va in (4, 8, 12):
                return Wrong("other digit", "the %s stored digit; the first byte of the "
                             "digits counts" % ("second", "third", "fourth")[
                                 (address - va) // 4 - 1])
    item = own.items.get(address)
    if item is not None:
        return Wrong("other item", "the address of %s in the student's own copy, not of %s" % (
            item, SUBMITTED[column]))
    for va, _, length in rights:
        if length and address == va + length and column != "digits":
            return Wrong("next instruction", "the instruction after the right one")
    for va, _, _ in rights:
        if 0 < abs(address - va) < NEAR:
            return Wrong("near", "%d byte%s %s the right address" % (
                abs(address - va), "" if abs(address - va) == 1 else "s",
                "after" if address > va else "before"))
    inside = own.function_of(address)
    if inside is not None:
        holds_right = any(inside[0] <= va < inside[1] for va, _, _ in rights)
        if holds_right:
            return Wrong("inside function", "inside %s, the right function, not at the right "
                         "%s" % (inside[2], "instruction" if column in ("check", "compare")
                                 else "place: its first instruction counts"))
        return Wrong("other function", "inside %s of the student's own copy" % inside[2])
    if fits_another:
        return Wrong("another copy", "another copy's place for %s" % column)
    return Wrong("elsewhere", "no place of the student's copy")


def wrong_combination(own: OwnCopy, digits: str, fits_another: bool) -> Wrong:
    """The Wrong of four digits that are not the student's own answer."""
    if own.secret and digits == own.secret:
        return Wrong("stored order", "the stored digits in the order they are stored; the "
                     "dials take them in the order of the dial slots")
    if sorted(digits) == sorted(own.answer):
        return Wrong("rearranged", "the right digits in another order")
    off = [i for i in range(4) if digits[i] != own.answer[i]]
    if len(off) == 1:
        return Wrong("one dial off", "dial %s wrong" % "abcd"[off[0]])
    if fits_another:
        return Wrong("another copy", "another copy's answer")
    return Wrong("elsewhere", "other digits")


# What an answer of a flagged line was graded, for its row of the evidence (evidence_row).
GIVEN_RIGHT, GIVEN_WRONG, GIVEN_NONE, GIVEN_UNREAD = "right", "wrong", "not given", "not read"


class EvidenceRow(NamedTuple):
    """An answer of a flagged line as its evidence sheet gives it: the item, the cell as handed
    in ("" where none), the student's own right value, the value of the copy the flag names (each
    as the answer key writes it; several forms of MakeToken joined by " or "), whether FLAG_RULE
    counts it for the flag, and why."""
    item: str
    given: str
    own: str
    other: str
    counts: bool
    why: str


def evidence_row(item: str, given: str, graded: str, own: str, other: str, is_other: bool,
                 wrong: Optional[Wrong], other_name: str) -> EvidenceRow:
    """The EvidenceRow of an answer. graded: GIVEN_RIGHT, GIVEN_WRONG, GIVEN_NONE or
    GIVEN_UNREAD; is_other: whether the answer read is exactly the other copy's value; wrong: its
    Wrong where it is wrong; other_name: the other copy as the sheet names it."""
    if graded == GIVEN_NONE:
        why = "not given: no evidence"
    elif graded == GIVEN_UNREAD:
        why = "could not be read: no evidence"
    elif graded == GIVEN_RIGHT:
        why = "the student's own right answer: no evidence"
    elif wrong is not None and wrong.kind in EVIDENCE_KINDS and is_other:
        return EvidenceRow(item, given, own, other, True, "exactly %s's, and no slip on the "
                           "student's own copy: counts for the flag" % other_name)
    elif is_other and wrong is not None:
        why = ("exactly %s's, but also a slip on the student's own copy (%s): a slip is never "
               "evidence, not counted; the class's summary counts it as %s's, not as a slip"
               % (other_name, wrong.text, other_name))
    elif wrong is not None and wrong.kind in EVIDENCE_KINDS:
        why = "another copy's, not %s's: not counted for this flag" % other_name
    elif wrong is not None and wrong.kind == "elsewhere":
        why = "wrong, and neither copy's (%s): no evidence" % wrong.text
    else:
        why = "a slip on the student's own copy (%s): no evidence" % (
            wrong.text if wrong is not None else "wrong")
    return EvidenceRow(item, given, own, other, False, why)


class SameCells(NamedTuple):
    """Another line of the submissions whose cells of some items are, character for character,
    those of a flagged line: its line, student, status and those items."""
    line: int
    student: str
    status: str
    items: Sequence[str]


class Evidence(NamedTuple):
    """The evidence sheet of a flag: the flagged line (its number, student and their name, the
    copy graded), the copy the work fits (as a note names it), an EvidenceRow per item, how many
    of them count, the rule, and the other lines with the same cells (SameCells, most first).
    file: the plain file the grading writes it to ("" until it is named)."""
    line: int
    student: str
    name: str
    copy: str
    other: str
    rows: Sequence[EvidenceRow]
    counted: int
    rule: str
    same: Sequence[SameCells]
    file: str = ""


def flag_sources(evidence: Mapping[Source, List[str]]
                 ) -> Tuple[List[Tuple[Source, List[str]]], List[str]]:
    """What a line's evidence ({other copy: the items whose wrong answers are exactly its}, in
    the order found) flags, by FLAG_RULE: the copies a flag names, each with its items, and the
    items that fit another copy and flag nothing (each once, in the order found). A copy is
    named when at least FLAG_EVIDENCE answers fit it and not all of them fit a copy that fits
    more: where copies share places, the copies that share the source's places fit some of
    its answers by their draws alone, never more of them than the source. Copies that fit the
    very same answers are named together: nothing tells them apart."""
    sets = {other: frozenset(items) for other, items in evidence.items()}
    larger = [found for found in sets.values() if len(found) > FLAG_EVIDENCE - 1]
    named = [(other, items) for other, items in evidence.items()
             if len(items) >= FLAG_EVIDENCE and not any(sets[other] < found for found in larger)]
    covered = {item for _, items in named for item in items}
    alone: list[str] = []
    for other, items in evidence.items():
        if len(items) < FLAG_EVIDENCE:
            alone += [item for item in items if item not in covered and item not in alone]
    return named, alone
