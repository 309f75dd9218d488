"""A recipe passed around: a static solver written from one solved copy, run on the copies of
another class.

(CTest: release.recipe)

Makes two classes of 3 copies (two labels, one key) and writes, from the first copy of the
first class and its row of the answer key (what a student knows who has solved that copy), the
recipe a student could hand on; it reads nothing but the other copy's bytes and its disassembly:

  constants    the addresses of the digits' and the reference tokens' run-time copy in
               padlock::Lock and of the import thunk the token comparison calls (memcmp's);
               the distances from TForm1::image to the check call, from CombinationMatches to
               the token comparison, from TForm1::image3d to the digits read, and from the digits
               read to the store of the first digit, to the use of the tokens' address and to the
               call of MakeToken. It finds the digits read from the store into the run-time copy
               (or the use of the tokens' address) less its distance, the digits from the
               address that instruction names, MakeToken from the call at its distance, the
               comparison from a call of the thunk whose function, its distance back, is called,
               the check from the calls of that function, the dial slots from the address the
               handler hands to the check just before the call.
  signatures   the bytes around the check call, the token comparison, the digits read and
               MakeToken's start, with every address and every call's or jump's displacement a
               wildcard (a student knows that the layouts move every function and datum): 8 bytes
               either side, more until the pattern fits one place only of the solved copy. Every
               place of the other copy that the pattern fits is a finding.

Every finding of either kind is an answer the recipe gives (a combination from every pair of
digits and slots it finds): for no copy of the second class is any of them right, neither the
combination nor any of the four addresses. The same recipe written from a copy of a class made
with --one-layout solves every copy of another such class, by its constants alone and by its
signatures alone: the combination and all four addresses, each right.
Every temporary folder is removed at the end.
"""
import os
import re
import struct
import subprocess
import sys
from typing import Dict, Iterator, List, Optional, Set, Tuple

import pytest

from conftest import Release, scratch
from testkit import Rows, answer, answers_of, key_rows, make_copies

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.pe import PeImage  # noqa: E402 (the checkout's kit/ package)

ITEMS = ["combination", "check", "compare", "MakeToken", "digits"]
GRADED = {"check": "check call", "compare": "token comparison", "MakeToken": "MakeToken",
          "digits": "stored digits"}
WINDOWS = [8, 12, 16, 24, 32, 48, 64]  # bytes either side of a signature's instruction


def references(text: str) -> Set[int]:
    """The addresses an instruction names, objdump's computed targets (after '#') included."""
    found = re.findall(r"0x([0-9a-f]+)|#\s*([0-9a-f]+)\b", text)
    return {int(hex_digits or after_hash, 16) for hex_digits, after_hash in found}


class Copy:
    """A copy as the recipe reads it: its bytes, its code section and its disassembly."""

    def __init__(self, path: str, arch: str) -> None:
        with open(path, "rb") as f:
            self.data = f.read()
        self.pe = PeImage(self.data)
        self.text_va, size, at, _ = self.pe.section(".text")
        self.text = self.data[at:at + size]
        listing = subprocess.run([arch + "-w64-mingw32-objdump", "-d", "--insn-width=16", path],
                                 capture_output=True, text=True, check=True).stdout
        self.code = {}  # address: (bytes, text)
        for line in listing.splitlines():
            found = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", line)
            if found:
                self.code[int(found.group(1), 16)] = (bytes.fromhex(found.group(2)),
                                                      found.group(3).strip())
        self.calls = {address: references(text) for address, (_, text) in self.code.items()
                      if text.startswith("call")}
        self.called = {target for targets in self.calls.values() for target in targets}

    def words(self, va: int) -> Optional[List[int]]:
        """The four 32-bit words at va, or None where the file does not hold them."""
        try:
            return list(struct.unpack("<4i", self.pe.read(va, 16)))
        except (ValueError, struct.error):
            return None

    def named(self, address: int) -> Set[int]:
        """The addresses an instruction names, and those that the pointers there hold (64-bit
        code takes the address of another object's data from such a pointer)."""
        named = references(self.code.get(address, (b"", ""))[1])
        return named | {self.pe.pointer_at(r) for r in named} - {None}

    def in_data(self, va: int) -> bool:
        return self.pe.section_of(va) in (".data", ".bss")

    def before(self, address: int, span: int) -> List[int]:
        """The instructions that start within span bytes before address."""
        return [a for a in range(address - span, address) if a in self.code]

    def fits(self, pattern: List[Optional[int]]) -> List[int]:
        """Every address of the code section where the pattern of bytes (None: any byte) fits."""
        expression = re.compile(b"".join(b"." if b is None else re.escape(bytes([b]))
                                         for b in pattern), re.DOTALL)
        return [self.text_va + m.start() for m in expression.finditer(self.text)]


def overlapping(copy: Copy, start: int, stop: int) -> List[int]:
    """The instructions of copy that overlap the bytes from start to stop."""
    return [a for a in range(start - 16, stop) if a in copy.code and
            a + len(copy.code[a][0]) > start]


def signature(copy: Copy, at: int, size: int, window: int) -> Optional[List[Optional[int]]]:
    """The pattern of the bytes from window before at to window after its size bytes, with a
    wildcard for every address an instruction there names in four bytes, absolute or relative to
    the next instruction (a call's or a long jump's displacement)."""
    start, stop = at - window, at + size + window
    pattern: List[Optional[int]] = list(copy.text[start - copy.text_va:stop - copy.text_va])
    if len(pattern) != stop - start:
        return None
    low, high = copy.pe.base, copy.pe.base + copy.pe.sections[-1][1] + copy.pe.sections[-1][2]
    for address in overlapping(copy, start, stop):
        code, text = copy.code[address]
        fields = set()
        for target in references(text):
            if low <= target < high:
                fields |= {struct.pack("<I", target & 0xFFFFFFFF),
                           struct.pack("<I", (target - address - len(code)) & 0xFFFFFFFF)}
        for i in range(len(code) - 3):
            if code[i:i + 4] in fields:
                for j in range(address + i, address + i + 4):
                    if start <= j < stop:
                        pattern[j - start] = None
    return pattern


class Recipe:
    """What a student who solved one copy writes down for another: constants and signatures."""

    def __init__(self, copy: Copy, rows: Rows) -> None:
        va = {item: int(row["va"], 16) for item, row in rows.items()}
        read, image3d = va["digits read"], va["TForm1::image3d"]
        body = [a for a in sorted(copy.code) if image3d <= a < int(rows["digits read"]["end"], 16)]
        self.run_time_digits = va["digits at run time"]
        store = next(a for a in body if a > read and self.run_time_digits in copy.named(a))
        tokens_use = next(a for a in body if any(
            copy.in_data(r) and not 0 <= r - self.run_time_digits < 16 for r in copy.named(a)))
        self.tokens = next(r for r in copy.named(tokens_use) if copy.in_data(r))
        self.thunk = min(references(copy.code[va["token comparison"]][1]))
        check_target = min(copy.calls[va["check call"]])
        token_call = next(a for a in body if a > read and va["MakeToken"] in copy.calls.get(a, ()))
        self.distance = {
            "store": store - read, "tokens": tokens_use - read, "MakeToken": token_call - read,
            "check": va["check call"] - va["TForm1::image"],
            "compare": va["token comparison"] - check_target,
            "digits read": read - image3d,
        }
        # Each signature: (item, pattern, where the place lies in it).
        self.signatures = []
        for item, place in [("check", "check call"), ("compare", "token comparison"),
                            ("digits read", "digits read"), ("MakeToken", "MakeToken")]:
            at = va[place]
            size = 0 if place == "MakeToken" else len(copy.code[at][0])
            for window in WINDOWS:
                pattern = signature(copy, at, size, window)
                if pattern and copy.fits(pattern) == [at - window]:
                    self.signatures.append((item, pattern, window))
                    break

    def by_constants(self, copy: Copy) -> Dict[str, Set[int]]:
        """{item: set of places} that the constants give in copy."""
        found: Dict[str, Set[int]] = {"digits read": set(), "check": set(), "compare": set(),
                                      "MakeToken": set()}
        for address in copy.code:
            named = copy.named(address)
            if self.run_time_digits in named:
                found["digits read"].add(address - self.distance["store"])
            if self.tokens in named:
                found["digits read"].add(address - self.distance["tokens"])
        for read in found["digits read"]:
            found["MakeToken"] |= copy.calls.get(read + self.distance["MakeToken"], set())
        for address, targets in copy.calls.items():
            if self.thunk in targets and address - self.distance["compare"] in copy.called:
                found["compare"].add(address)
                found["check"] |= {call for call, called in copy.calls.items()
                                   if address - self.distance["compare"] in called}
        return found

    def by_signatures(self, copy: Copy) -> Dict[str, Set[int]]:
        """{item: set of places} where the signatures fit in copy."""
        found: Dict[str, Set[int]] = {"digits read": set(), "check": set(), "compare": set(),
                                      "MakeToken": set()}
        for item, pattern, window in self.signatures:
            found[item] |= {place + window for place in copy.fits(pattern)}
        return found

    def answers(self, copy: Copy, found: Dict[str, Set[int]]) -> Dict[str, set]:
        """{item: set of answers} from the places found: the addresses, the digits the digits
        reads name, the combinations of those with the slots handed to the checks found."""
        digits = {p for read in found["digits read"] for p in copy.named(read)
                  if all(0 <= d <= 9 for d in copy.words(p) or [-1])}
        slots = {p for check in found["check"] for before in copy.before(check, 32)
                 for p in copy.named(before) if sorted(copy.words(p) or []) == [0, 1, 2, 3]}
        return {"check": found["check"], "compare": found["compare"],
                "MakeToken": found["MakeToken"], "digits": digits,
                "combination": {"".join(str(copy.words(d)[s]) for s in copy.words(p))
                                for d in digits for p in slots}}


Class = Dict[str, Tuple[Copy, Rows, str]]  # {file: (the copy, its key's rows, its answer)}


def build_class(release: Release, work: str, label: str, *more: str) -> Class:
    """A class of 3 copies made by scripts/variants."""
    made = make_copies(release, work, label.replace(" ", "-"), "3", *more, label=label)
    keys, answers = key_rows(made.folder), answers_of(made.folder)
    return {name: (Copy(os.path.join(made.folder, name), release.arch), keys[name],
                   answer(answers[name])) for name in sorted(keys)}


def right_answers(rows: Rows, answer: str) -> Dict[str, object]:
    return {"combination": answer, **{column: int(rows[item]["va"], 16)
                                      for column, item in GRADED.items()}}


LAYOUTS = ["a layout each", "one layout"]


@pytest.fixture(scope="module")
def classes(release: Release) -> Iterator[Dict[str, List[Class]]]:
    """{layout: [the solved class, the other]}: two classes of one key, for each layout."""
    with scratch("recipe") as work:
        yield {"a layout each": [build_class(release, work, label)
                                 for label in ("recipe A", "recipe B")],
               "one layout": [build_class(release, work, label, "--one-layout")
                              for label in ("recipe A one layout", "recipe B one layout")]}


@pytest.fixture(scope="module")
def recipes(classes: Dict[str, List[Class]]) -> Dict[str, Recipe]:
    """{layout: the recipe written from the first copy of the solved class}."""
    return {layout: Recipe(*solved[sorted(solved)[0]][:2])
            for layout, (solved, _) in classes.items()}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_recipe_has_a_signature_for_each_place_that_fits_it_alone(
        recipes: Dict[str, Recipe], layout: str) -> None:
    assert [s[0] for s in recipes[layout].signatures] == ["check", "compare", "digits read",
                                                          "MakeToken"]


def given(recipe: Recipe, copy: Copy) -> Dict[str, Dict[str, set]]:
    """{way: {item: the answers given}} of the recipe on a copy, by its constants and by its
    signatures."""
    return {way: recipe.answers(copy, find(copy)) for way, find in [
        ("constants", recipe.by_constants), ("signatures", recipe.by_signatures)]}


def hits(recipe: Recipe, target: Tuple[Copy, Rows, str]) -> Dict[str, List[str]]:
    """{way: the items it gets right} of the recipe on a copy."""
    copy, rows, answer = target
    right = right_answers(rows, answer)
    return {way: sorted(item for item in ITEMS if right[item] in found[item])
            for way, found in given(recipe, copy).items()}


@pytest.mark.parametrize("target", [1, 2, 3])
def test_with_a_layout_each_the_recipe_gives_no_answer_right_in_another_class(
        classes: Dict[str, List[Class]], recipes: Dict[str, Recipe], target: int) -> None:
    _, other = classes["a layout each"]
    copy = other["padlock-%d.exe" % target]
    assert hits(recipes["a layout each"], copy) == {"constants": [], "signatures": []}


@pytest.mark.parametrize("target", [1, 2, 3])
def test_with_one_layout_the_recipe_gives_every_answer_right_in_another_class(
        classes: Dict[str, List[Class]], recipes: Dict[str, Recipe], target: int) -> None:
    """By its constants and by its signatures alike."""
    _, other = classes["one layout"]
    assert hits(recipes["one layout"], other["padlock-%d.exe" % target]) == {
        "constants": sorted(ITEMS), "signatures": sorted(ITEMS)}
