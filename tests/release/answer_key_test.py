"""Test of the teacher's answer key (answer-key.csv) that scripts/variants writes (CTest:
release.variants_answer_key).

Reads the session's class of two copies (conftest.py's two_copies, one run: two draws of the key,
other digits, other dial slots, another layout) and checks every row of each copy's key against
that copy's own bytes, with a disassembly of the whole copy by the cross toolchain's objdump,
independently of the linker map the key was made from:

  every row          the offset is where the address lies in the file, and the file holds the
                     row's bytes there; code rows start on an instruction
  TForm1::image      a function start (a call target, or in the 64-bit unwind table); the check
                     call lies in its body
  TForm1::image3d    a function start; the digits read lies in its body, and its body calls a
                     MakeToken of the key, itself or through the function it calls
  MakeToken...       a function start
  check call         a call, in image's body, of the function that holds the token comparison;
                     image hands it the dial slots' address before the call
  jump after the     a conditional jump in image's body after the check call, the first there
  check              (the place of the patch exercise)
  token comparison   a call of msvcrt.dll!memcmp (through its slot in the copy's import table)
  digits read        uses the stored digits' address (or a pointer to it, in 64-bit code)
  stored digits      with the dial slots, the digits give this copy's row of answers.csv
  dial slots         a shuffle of the four stored digits, never the plain order
  digits at run time in .data or .bss; image3d's first store there, after the digits read,
                     writes the stored digits' first word (loaded from their address, or through
                     the pointer to it that 64-bit code loads); its offset is where the file holds
                     it, or empty, with no bytes, where the file does not (.bss)
  check, compare,    the rows a submission is graded by: the same places as check call, token
  MakeToken, digits  comparison, the MakeToken that image3d calls, stored digits
  end                of a code row: an instruction boundary after a ret, a jmp or a call that
                     does not return (and nops), past the row's address, and the same for every
                     row in one function; empty for data

Then each copy's key is laid on the other copy: every row differs, and every row is false there
(the digits at run time too: each layout moves padlock::Lock). And what a solver could carry
from one copy to the other differs too, read from the code alone: the place of memcmp's import
thunk (the target of the token comparison, a jump through memcmp's slot in the import table), the
distance from each function's start to its graded instruction (TForm1::image to the check call,
CombinationMatches to the token comparison, TForm1::image3d to the digits read) and from the
digits read to image3d's call of MakeToken, the 16 bytes before and the 8 after each of those
instructions, and the 16 bytes before MakeToken's start (its lead-in). The fills that make the
distances are harmless: the two copies' filled functions, without their no-operation
instructions, are the same instructions (addresses aside).
Last, two copies made with --one-layout share every address and all those distances, the thunk
and the bytes around the places, but the data's contents; each carries a value of its own drawn
from the key, so that the first, given the second's digits, slots and PE checksum, is still not
the second (another SHA-256 than SHA256SUMS gives).
"""
import dataclasses
import hashlib
import os
import re
import struct
import subprocess
import sys
from typing import Dict, Iterator, List, Optional, Set, Tuple

import pytest

from conftest import Release, scratch
from testkit import Made, Rows, answers_of, key_rows, make_copies

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.keys import draw_copy_values  # noqa: E402 (the checkout's kit/ package)
from kit.keys import read_key as read_teacher_key  # noqa: E402
from kit.pe import DIR_EXCEPTION, PeImage  # noqa: E402


def references(text: str) -> Set[int]:
    """The addresses an instruction names, objdump's computed targets (after '#') included."""
    found = re.findall(r"0x([0-9a-f]+)|#\s*([0-9a-f]+)\b", text)
    return {int(hex_digits or after_hash, 16) for hex_digits, after_hash in found}


def words(data: bytes) -> List[int]:
    return list(struct.unpack("<4i", data))


DATA_ROWS = {"stored digits", "dial slots", "digits", "digits at run time"}


def operands(text: str) -> List[str]:
    """The operands of an instruction, source first (AT&T), without objdump's comment."""
    found = re.match(r"^\S+\s+([^#<]*)", text)
    return [o.strip() for o in re.split(r",(?![^(]*\))", found.group(1))] if found else []


def register(operand: str) -> Optional[str]:
    """The register an operand names, as one name for all its widths (%eax, %rax, %al: a)."""
    found = re.fullmatch(r"%(?:[re]?([abcd])[xlh]|[re]?(si|di|bp|sp)l?|(r\d+)[dwb]?|(xmm\d+))",
                         operand)
    return next(g for g in found.groups() if g) if found else None


def destination(text: str) -> Optional[int]:
    """The address a mov writes to, where it names one (absolute, or objdump's target after '#'
    for an instruction-relative one)."""
    parts = operands(text)
    if not text.startswith("mov") or len(parts) != 2:
        return None
    if parts[1].endswith("(%rip)"):
        found = re.search(r"#\s*(?:0x)?([0-9a-f]+)", text)
        return int(found.group(1), 16) if found else None
    found = re.fullmatch(r"(?:%ds:)?0x([0-9a-f]+)", parts[1])
    return int(found.group(1), 16) if found else None


class Copy:
    """A copy as the test reads it: its bytes, its code (objdump) and its row of answers.csv."""

    def __init__(self, path: str, arch: str, answer: Optional[List[int]]) -> None:
        self.name = os.path.basename(path)
        self.answer = answer
        with open(path, "rb") as f:
            self.data = f.read()
        self.pe = PeImage(self.data)
        self.base = self.pe.base
        listing = subprocess.run([arch + "-w64-mingw32-objdump", "-d", "--no-show-raw-insn",
                                  path], capture_output=True, text=True, check=True).stdout
        self.code = {}
        for line in listing.splitlines():
            found = re.match(r"^\s*([0-9a-f]+):\t(.*)$", line)
            if found:
                self.code[int(found.group(1), 16)] = found.group(2).strip()
        self.order = sorted(self.code)
        self.index = {address: i for i, address in enumerate(self.order)}
        # Where functions start: the targets of calls, and for 64-bit code (which often enters a
        # function by a jump, as a tail call) the functions listed in the unwind table, .pdata.
        self.function_starts = {target for text in self.code.values() if text.startswith("call")
                                for target in references(text)}
        rva, size = self.pe.directory(DIR_EXCEPTION)
        for i in range(size // 12):
            (begin,) = struct.unpack_from("<I", self.data, self.pe.offset(rva) + 12 * i)
            self.function_starts.add(self.base + begin)
        self.import_slots = {(dll, name): slot for dll, name, slot in self.pe.import_slots()}

    def offset(self, va: int) -> Optional[int]:
        try:
            return self.pe.offset(va - self.base)
        except ValueError:
            return None

    def uses(self, text: str, target: int) -> bool:
        """Whether an instruction names target, itself or through a pointer to it (64-bit code
        takes the address of another object's data from such a pointer)."""
        size = 8 if self.pe.pe32_plus else 4
        for address in references(text):
            at = self.offset(address)
            if address == target or at is not None and int.from_bytes(
                    self.data[at:at + size], "little") == target:
                return True
        return False

    def body(self, start: int) -> List[Tuple[int, str]]:
        """The instructions of the function at start, up to its first return."""
        result = []
        for address in self.order[self.index.get(start, len(self.order)):]:
            result.append((address, self.code[address]))
            if self.code[address].startswith("ret"):
                break
        return result

    def last_before(self, stop: int) -> int:
        """The address of the last instruction before stop that is not an alignment nop."""
        at = self.index[stop] - 1
        while at > 0 and re.match(r"(nop|xchg\s+%ax,%ax|data16|cs nop)", self.code[self.order[at]]):
            at -= 1
        return self.order[at]

    def holds(self, body: List[Tuple[int, str]], at: int, name: Optional[str], target: int,
              word: bool) -> bool:
        """Whether register name holds, just before instruction at of body, the word at target
        (word true) or target's address (false), as the last instruction that wrote it left it:
        the word loaded from target's address, or through a register that held that address."""
        if name is None:
            return False
        for index in range(at - 1, -1, -1):
            text = body[index][1]
            if text.startswith("call"):
                return False  # which may leave anything in the registers it need not keep
            parts = operands(text)
            if not parts or register(parts[-1]) != name or text.startswith(("push", "cmp",
                                                                              "test")):
                continue
            if not text.startswith("mov") and not text.startswith("lea") or len(parts) != 2:
                return False
            source = parts[0]
            if not word:
                return self.uses(text, target)
            through = re.fullmatch(r"(?:0x0)?\((%\w+)\)", source)
            if through:
                return self.holds(body, index, register(through.group(1)), target, False)
            return (text.startswith("mov") and not source.startswith(("$", "%")) and
                    target in references(text))
        return False

    def section_of(self, va: int) -> Optional[str]:
        found = [name for name, rva, vsize, _, _ in self.pe.sections
                 if rva <= va - self.base < rva + vsize]
        return found[0] if found else None

    def called_from(self, start: int) -> Set[int]:
        return {t for _, text in self.body(start) if text.startswith("call")
                for t in references(text)}

    def calls_memcmp(self, text: str) -> bool:
        slot = self.import_slots.get(("msvcrt.dll", "memcmp"))
        targets = references(text)
        return text.startswith("call") and slot is not None and (
            slot in targets or any(self.code.get(t, "").startswith("jmp") and
                                   slot in references(self.code[t]) for t in targets))


def key_true_of(rows: Rows, copy: Copy) -> List[Tuple[bool, str]]:
    """[(holds, what)] for every claim of one copy's key (rows by item) about copy."""
    va = {item: int(row["va"], 16) for item, row in rows.items()}
    results = []
    for item, row in rows.items():
        at = va[item]
        if row["offset"]:
            offset = int(row["offset"], 16)
            held = copy.data[offset:offset + len(bytes.fromhex(row["bytes"]))].hex(" ")
            results.append((copy.offset(at) == offset and held == row["bytes"],
                            "%s at %s, offset %s, holds %s (%s)" % (
                                item, row["va"], row["offset"], row["bytes"], held)))
        else:
            results.append((item == "digits at run time" and copy.offset(at) is None and
                            not row["bytes"],
                            "%s at %s lies where the file holds nothing: no offset, no bytes" % (
                                item, row["va"])))
        if item not in DATA_ROWS:
            results.append((at in copy.code, "%s starts on an instruction" % item))
    tokens = {va[item] for item in rows if item.startswith("MakeToken(")}
    image_body = dict(copy.body(va["TForm1::image"]))
    image3d_body = dict(copy.body(va["TForm1::image3d"]))
    check_text = copy.code.get(va["check call"], "")
    check_targets = references(check_text) if check_text.startswith("call") else set()
    slots_handed = any(copy.uses(text, va["dial slots"])
                       for address, text in image_body.items() if address < va["check call"])
    reached = copy.called_from(va["TForm1::image3d"])
    reached |= {t for callee in reached for t in copy.called_from(callee)}
    digits = words(copy.data[int(rows["stored digits"]["offset"], 16):][:16])
    image3d_code = copy.body(va["TForm1::image3d"])
    stores = [i for i, (address, text) in enumerate(image3d_code)
              if address > va["digits read"] and destination(text) is not None and
              copy.section_of(destination(text)) in (".data", ".bss")]
    store = image3d_code[stores[0]][1] if stores else ""
    slots = words(copy.data[int(rows["dial slots"]["offset"], 16):][:16])
    end = {item: int(row["end"], 16) for item, row in rows.items() if row["end"]}
    claims = [
        (all(va[i] in copy.function_starts for i in ["TForm1::image", "TForm1::image3d"] +
             [i for i in rows if i.startswith("MakeToken")]),
         "TForm1::image, TForm1::image3d and MakeToken start functions (called, or in .pdata)"),
        (va["check call"] in image_body and any(
            va["token comparison"] in dict(copy.body(t)) for t in check_targets),
         "the check call (%s) lies in TForm1::image and calls the function holding the token "
         "comparison" % check_text),
        (va["CombinationMatches"] in check_targets and
         end["CombinationMatches"] == end["token comparison"],
         "the row CombinationMatches is the function the check call calls, which holds the "
         "token comparison"),
        (slots_handed, "TForm1::image hands the dial slots' address to the check"),
        (va["jump after the check"] in image_body and re.match(
            r"j(?!mp)[a-z]+\s", image_body[va["jump after the check"]]) is not None and not any(
                re.match(r"j(?!mp)[a-z]+\s", text) for address, text in image_body.items()
                if va["check call"] < address < va["jump after the check"]),
         "the jump after the check (%s) is the first conditional jump after the check call in "
         "TForm1::image" % image_body.get(va["jump after the check"], "")),
        (copy.calls_memcmp(copy.code.get(va["token comparison"], "")),
         "the token comparison calls msvcrt.dll!memcmp (%s)" % copy.code.get(
             va["token comparison"])),
        (va["digits read"] in image3d_body and copy.uses(copy.code.get(va["digits read"], ""),
                                                         va["stored digits"]),
         "TForm1::image3d reads the stored digits (%s)" % copy.code.get(va["digits read"])),
        (bool(tokens & reached), "TForm1::image3d reaches MakeToken"),
        (copy.section_of(va["digits at run time"]) in (".data", ".bss") and
         destination(store) == va["digits at run time"] and copy.holds(
             image3d_code, stores[0], register((operands(store) or [""])[0]),
             va["stored digits"], True),
         "digits at run time at %s: TForm1::image3d's first store into .data or .bss after the "
         "digits read (%s) writes the stored digits' first word there" % (
             rows["digits at run time"]["va"], store)),
        (sorted(slots) == [0, 1, 2, 3] and slots != [0, 1, 2, 3] and all(
            0 <= d <= 9 for d in digits) and [digits[s] for s in slots] == copy.answer,
         "stored digits %s through dial slots %s give %s's answer %s" % (
             digits, slots, copy.name, copy.answer)),
    ]
    end = {item: int(row["end"], 16) for item, row in rows.items() if row["end"]}
    before_end = {item: copy.last_before(stop) for item, stop in end.items()
                  if stop in copy.index}
    function_of = {"check call": "TForm1::image", "check": "TForm1::image",
                   "jump after the check": "TForm1::image",
                   "digits read": "TForm1::image3d"}
    claims += [
        (set(end) == set(rows) - DATA_ROWS,
         "every code row has an end, no data row has one"),
        (all(item in before_end and va[item] < end[item] and re.match(
            r"(ret|jmp|call)", copy.code[before_end[item]]) for item in end),
         "every end lies past its row, on an instruction after a ret, a jmp or a call that "
         "does not return (and the alignment's nops)"),
        (all(end[item] == end[function] for item, function in function_of.items()) and
         end["compare"] == end["token comparison"] and any(
             t <= va["token comparison"] < end["compare"] for t in check_targets),
         "the rows inside a function end where that function does"),
        (all(rows[a][k] == rows[b][k] for a, b in [("check", "check call"), (
            "compare", "token comparison"), ("digits", "stored digits")]
            for k in ("va", "offset", "bytes")) and va["MakeToken"] in tokens and
         va["MakeToken"] in reached, "check, compare, digits are the check call, the token "
         "comparison, the stored digits; MakeToken is a MakeToken that image3d calls"),
    ]
    return results + claims


def start_of(function: str, rows: Rows) -> int:
    """Where a function of the key starts: its row (CombinationMatches has one of its own, which
    must be the target of the check call: its row's bytes, E8 and a displacement)."""
    if function == "CombinationMatches":
        code = bytes.fromhex(rows["check call"]["bytes"])
        assert code[:1] == b"\xe8" and len(code) == 5, rows["check call"]
        target = int(rows["check call"]["va"], 16) + 5 + int.from_bytes(code[1:], "little",
                                                                         signed=True)
        assert int(rows[function]["va"], 16) == target, rows[function]
    return int(rows[function]["va"], 16)


def carried_over(rows: Rows, copy: Copy) -> Dict[str, object]:
    """{what: value} of what a solver written from one copy would carry to another: the import
    thunk the token comparison calls, the distances from each function's start to its graded
    instruction, the bytes around those instructions and before MakeToken's start."""
    va = {item: int(row["va"], 16) for item, row in rows.items()}
    image3d = copy.body(va["TForm1::image3d"])
    token_calls = [address for address, text in image3d
                   if address > va["digits read"] and text.startswith("call") and
                   va["MakeToken"] in references(text)]
    result = {
        "memcmp's import thunk": "%#x" % min(references(copy.code[va["token comparison"]])),
        "TForm1::image to the check call": "+%#x" % (va["check call"] - va["TForm1::image"]),
        "CombinationMatches to the token comparison":
            "+%#x" % (va["token comparison"] - start_of("CombinationMatches", rows)),
        "TForm1::image3d to the digits read":
            "+%#x" % (va["digits read"] - va["TForm1::image3d"]),
        "the digits read to image3d's call of MakeToken":
            "+%#x" % (token_calls[0] - va["digits read"]) if token_calls else None,
    }
    # 32-bit code stores a call's arguments between the fill and the call: up to 11 bytes, the
    # same in every copy, but no place of the code alone (the stores of three registers before a
    # call are everywhere).
    for item in ("check call", "token comparison", "digits read", "MakeToken"):
        at = copy.offset(va[item])
        result["the 16 bytes before %s" % item] = copy.data[at - 16:at].hex(" ")
        if item != "MakeToken":  # a function's own opening is no copy's own (TEACHERS.md)
            at += len(bytes.fromhex(rows[item]["bytes"]))
            result["the 8 bytes after %s" % item] = copy.data[at:at + 8].hex(" ")
    return result


def without_nops(copy: Copy, start: int) -> List[str]:
    """The instructions of the function at start, up to its first return, without its
    no-operation instructions, each with its numbers left out (addresses, displacements)."""
    return [re.sub(r"0x[0-9a-f]+|<[^>]*>|#.*", "", text).strip() for _, text in copy.body(start)
            if not re.match(r"nop", text)]



@dataclasses.dataclass(frozen=True)
class Copies:
    """The two copies of a class as the test reads them, and their keys."""
    made: Made
    names: Tuple[str, str]
    keys: Dict[str, Rows]
    copies: Dict[str, Copy]


def read_copies(made: Made, answers: bool = True) -> Copies:
    rows = answers_of(made.folder)
    one, two = sorted(rows)
    return Copies(made, (one, two), key_rows(made.folder), {
        name: Copy(os.path.join(made.folder, name), made.arch,
                   [int(rows[name][d]) for d in "abcd"] if answers else None)
        for name in (one, two)})


@pytest.fixture(scope="module")
def copies(two_copies: Made) -> Copies:
    return read_copies(two_copies)


@pytest.fixture(scope="module")
def one_layout(release: Release) -> Iterator[Copies]:
    """Two copies made with --one-layout."""
    with scratch("one-layout") as work:
        yield read_copies(make_copies(release, work, "one-layout", "2", "--one-layout",
                                      label="answer key"), answers=False)


def test_the_header(two_copies: Made) -> None:
    with open(os.path.join(two_copies.folder, "answer-key.csv")) as f:
        assert f.readline() == "file,item,va,offset,bytes,what,end,student\n"


NEEDED = {"TForm1::image", "TForm1::image3d", "check call", "token comparison", "digits read",
          "stored digits", "dial slots", "check", "compare", "MakeToken", "digits",
          "digits at run time", "jump after the check"}


def test_every_item_for_every_copy_of_answers_csv(copies: Copies) -> None:
    assert sorted(copies.keys) == sorted(answers_of(copies.made.folder))
    for rows in copies.keys.values():
        assert NEEDED - set(rows) == set()
        assert any(i.startswith("MakeToken(") for i in rows), sorted(rows)


@pytest.mark.parametrize("which", [0, 1], ids=["first", "second"])
def test_each_copys_key_is_true_of_it(copies: Copies, which: int) -> None:
    name = copies.names[which]
    claims = key_true_of(copies.keys[name], copies.copies[name])
    assert len(claims) > len(NEEDED)
    assert [what for holds, what in claims if not holds] == []


@pytest.mark.parametrize("which", [0, 1], ids=["first on the second", "second on the first"])
def test_each_copys_key_is_false_of_the_other_in_every_row(copies: Copies, which: int) -> None:
    mine, other = copies.names[which], copies.names[1 - which]
    assert set(copies.keys[mine]) == set(copies.keys[other])
    assert [item for item, row in copies.keys[mine].items()
            if row["va"] == copies.keys[other][item]["va"]] == []
    claims = key_true_of(copies.keys[mine], copies.copies[other])
    true_there = [item for item in copies.keys[mine] if not any(
        not holds and what.startswith(item + " at ") for holds, what in claims)]
    assert true_there == []


CARRIED = ["memcmp's import thunk", "TForm1::image to the check call",
           "CombinationMatches to the token comparison", "TForm1::image3d to the digits read",
           "the digits read to image3d's call of MakeToken"] + [
    "the 16 bytes before %s" % item for item in ("check call", "token comparison",
                                                  "digits read", "MakeToken")] + [
    "the 8 bytes after %s" % item for item in ("check call", "token comparison", "digits read")]


@pytest.fixture(scope="module")
def carried(copies: Copies) -> List[Dict[str, object]]:
    """What a solver written from each copy would carry to the other, read from its code."""
    found = [carried_over(copies.keys[name], copies.copies[name]) for name in copies.names]
    assert [sorted(f) for f in found] == [sorted(CARRIED)] * 2
    return found


@pytest.mark.parametrize("what", CARRIED)
def test_what_a_solver_could_carry_differs_from_copy_to_copy(carried: List[Dict[str, object]],
                                                             what: str) -> None:
    assert None not in (carried[0][what], carried[1][what])
    assert carried[0][what] != carried[1][what]


@pytest.mark.parametrize("function", ["TForm1::image", "CombinationMatches", "TForm1::image3d"])
def test_the_fills_are_a_functions_only_difference_from_copy_to_copy(copies: Copies,
                                                                    function: str) -> None:
    """Without its no-operation instructions, the same instructions in both copies."""
    bodies = [without_nops(copies.copies[name], start_of(function, copies.keys[name]))
              for name in copies.names]
    assert len(bodies[0]) > 5
    assert bodies[0] == bodies[1]


def test_one_layout_gives_every_address_alike_but_not_the_digits_and_slots(one_layout: Copies
                                                                         ) -> None:
    one, two = (one_layout.keys[name] for name in one_layout.names)
    assert [item for item in one if one[item]["va"] != two[item]["va"]] == []
    assert {"stored digits", "dial slots"} <= {item for item in one
                                               if one[item]["bytes"] != two[item]["bytes"]}


def test_one_layout_gives_the_thunk_distances_and_bytes_around_alike(one_layout: Copies
                                                                     ) -> None:
    carried = [carried_over(one_layout.keys[name], one_layout.copies[name])
               for name in one_layout.names]
    assert sorted(carried[0]) == sorted(CARRIED)
    assert [what for what in CARRIED if carried[0][what] != carried[1][what]] == []


def test_one_layout_each_copy_carries_its_own_value_once(one_layout: Copies) -> None:
    """Each copy carries its own value, drawn from the key, and not another copy's."""
    names = list(one_layout.names)
    whos = ["number " + name[len("padlock-"):-len(".exe")] for name in names]
    values = draw_copy_values(read_teacher_key(one_layout.made.key), one_layout.made.label, whos)
    for name, value in zip(names, values):
        found = [one_layout.copies[name].data.count(v) for v in values]
        assert found == [1 if v == value else 0 for v in values], name


def test_one_layout_a_copy_given_anothers_digits_slots_and_checksum_is_still_not_it(
        one_layout: Copies) -> None:
    """The first copy with the second's stored digits, dial slots and PE checksum written over
    its own is still not the second: the two copies share every address and the second's
    SHA-256 is in SHA256SUMS, but without the key the rest cannot be made."""
    one, two = one_layout.names
    patched = bytearray(one_layout.copies[one].data)
    other = one_layout.copies[two].data
    for item in ("stored digits", "dial slots"):
        at = int(one_layout.keys[one][item]["offset"], 16)
        assert at == int(one_layout.keys[two][item]["offset"], 16)
        patched[at:at + 16] = other[at:at + 16]
    checksum_at = PeImage(other).checksum_at
    patched[checksum_at:checksum_at + 4] = other[checksum_at:checksum_at + 4]
    with open(os.path.join(one_layout.made.folder, "SHA256SUMS")) as f:
        sums = {name: digest for digest, name in (line.split() for line in f)}
    assert hashlib.sha256(other).hexdigest() == sums[two]
    assert len(patched) == len(other)
    assert hashlib.sha256(patched).hexdigest() != sums[two]
    assert 0 < sum(a != b for a, b in zip(patched, other)) <= 32  # its own value
