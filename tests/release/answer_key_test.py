"""Test of the teacher's answer key (answer-key.csv) that scripts/variants writes.

  pytest-3 answer_key_test.py --script PATH --build-root DIR --arch ARCH

Makes two copies in one run (two draws of the key: other digits, other dial slots, another
layout) and checks every row of each copy's key against that copy's own bytes, with a disassembly
of the whole copy by the cross toolchain's objdump, independently of the linker map the key was
made from:

  every row          the offset is where the address lies in the file, and the file holds the
                     row's bytes there; code rows start on an instruction
  TForm1::image      a function start (a call target, or in the 64-bit unwind table); the check
                     call lies in its body
  TForm1::image3d    a function start; the digits read lies in its body, and its body calls a
                     MakeToken of the key, itself or through the function it calls
  MakeToken...       a function start
  check call         a call, in image's body, of the function that holds the token comparison;
                     image hands it the dial slots' address before the call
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
import csv
import hashlib
import os
import re
import struct
import subprocess
import sys

from testkit import expect, failures, teacher_key

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.keys import draw_copy_values  # noqa: E402 (the checkout's kit/ package)
from kit.keys import read_key as read_teacher_key  # noqa: E402
from kit.pe import DIR_EXCEPTION, PeImage  # noqa: E402


def references(text):
    """The addresses an instruction names, objdump's computed targets (after '#') included."""
    found = re.findall(r"0x([0-9a-f]+)|#\s*([0-9a-f]+)\b", text)
    return {int(hex_digits or after_hash, 16) for hex_digits, after_hash in found}


def words(data):
    return list(struct.unpack("<4i", data))


DATA_ROWS = {"stored digits", "dial slots", "digits", "digits at run time"}


def operands(text):
    """The operands of an instruction, source first (AT&T), without objdump's comment."""
    found = re.match(r"^\S+\s+([^#<]*)", text)
    return [o.strip() for o in re.split(r",(?![^(]*\))", found.group(1))] if found else []


def register(operand):
    """The register an operand names, as one name for all its widths (%eax, %rax, %al: a)."""
    found = re.fullmatch(r"%(?:[re]?([abcd])[xlh]|[re]?(si|di|bp|sp)l?|(r\d+)[dwb]?|(xmm\d+))",
                         operand)
    return next(g for g in found.groups() if g) if found else None


def destination(text):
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

    def __init__(self, path, arch, answer):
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

    def offset(self, va):
        try:
            return self.pe.offset(va - self.base)
        except ValueError:
            return None

    def uses(self, text, target):
        """Whether an instruction names target, itself or through a pointer to it (64-bit code
        takes the address of another object's data from such a pointer)."""
        size = 8 if self.pe.pe32_plus else 4
        for address in references(text):
            at = self.offset(address)
            if address == target or at is not None and int.from_bytes(
                    self.data[at:at + size], "little") == target:
                return True
        return False

    def body(self, start):
        """The instructions of the function at start, up to its first return."""
        result = []
        for address in self.order[self.index.get(start, len(self.order)):]:
            result.append((address, self.code[address]))
            if self.code[address].startswith("ret"):
                break
        return result

    def last_before(self, stop):
        """The address of the last instruction before stop that is not an alignment nop."""
        at = self.index[stop] - 1
        while at > 0 and re.match(r"(nop|xchg\s+%ax,%ax|data16|cs nop)", self.code[self.order[at]]):
            at -= 1
        return self.order[at]

    def holds(self, body, at, name, target, word):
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

    def section_of(self, va):
        found = [name for name, rva, vsize, _, _ in self.pe.sections
                 if rva <= va - self.base < rva + vsize]
        return found[0] if found else None

    def called_from(self, start):
        return {t for _, text in self.body(start) if text.startswith("call")
                for t in references(text)}

    def calls_memcmp(self, text):
        slot = self.import_slots.get(("msvcrt.dll", "memcmp"))
        targets = references(text)
        return text.startswith("call") and slot is not None and (
            slot in targets or any(self.code.get(t, "").startswith("jmp") and
                                   slot in references(self.code[t]) for t in targets))


def key_true_of(rows, copy):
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


def start_of(function, rows):
    """Where a function of the key starts: its row (CombinationMatches has one of its own)."""
    return int(rows[function]["va"], 16)


def carried_over(rows, copy):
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


def without_nops(copy, start):
    """The instructions of the function at start, up to its first return, without its
    no-operation instructions, each with its numbers left out (addresses, displacements)."""
    return [re.sub(r"0x[0-9a-f]+|<[^>]*>|#.*", "", text).strip() for _, text in copy.body(start)
            if not re.match(r"nop", text)]


def make_copies(args, folder, key, *more):
    result = subprocess.run([args.script, "2", "--key", key, "--label", "answer key", *more,
                             "--out", folder, "--arch", args.arch, "--build-dir",
                             os.path.join(args.build_root, "variants-" + args.arch)],
                            capture_output=True, text=True)
    expect(result.returncode == 0, "variants 2 %s --arch %s: exit %d %s" % (
        " ".join(more), args.arch, result.returncode, result.stderr.strip()))
    return result.returncode == 0


def read_key(folder):
    with open(os.path.join(folder, "answer-key.csv"), newline="") as f:
        reader = csv.DictReader(f)
        keys = {}
        for row in reader:
            keys.setdefault(row["file"], {})[row["item"]] = row
        return reader.fieldnames, keys


def test_answer_key(args, work):
    key = teacher_key(work)
    folder = os.path.join(work, "copies")
    if not make_copies(args, folder, key):
        return
    with open(os.path.join(folder, "answers.csv"), newline="") as f:
        answers = {row["file"]: [int(row[d]) for d in "abcd"] for row in csv.DictReader(f)}
    header, keys = read_key(folder)
    expect(header == ["file", "item", "va", "offset", "bytes", "what", "end", "student"],
           "answer-key.csv header %s" % header)
    needed = {"TForm1::image", "TForm1::image3d", "check call", "token comparison",
              "digits read", "stored digits", "dial slots", "check", "compare", "MakeToken",
              "digits", "digits at run time"}
    expect(sorted(keys) == sorted(answers) and all(
        needed <= set(rows) and any(i.startswith("MakeToken") for i in rows)
        for rows in keys.values()),
        "the key has every item for every copy of answers.csv: %s" % {
            name: sorted(rows) for name, rows in keys.items()})
    if failures:
        return
    one, two = sorted(answers)
    copies = {name: Copy(os.path.join(folder, name), args.arch, answers[name])
              for name in (one, two)}
    for name, copy in copies.items():
        for holds, what in key_true_of(keys[name], copy):
            expect(holds, "key of %s, true of %s: %s" % (name, name, what))

    # Each key laid on the other copy: every row differs, and is false there.
    for mine, other in [(one, two), (two, one)]:
        same = [item for item, row in keys[mine].items()
                if row["va"] == keys[other].get(item, {}).get("va")]
        expect(not same and set(keys[mine]) == set(keys[other]),
               "the keys of %s and %s differ in the address of every row %s" % (
                   mine, other, same or sorted(keys[mine])))
        claims = key_true_of(keys[mine], copies[other])
        for item in keys[mine]:
            false_of_other = [what for holds, what in claims
                              if not holds and what.startswith(item + " at ")]
            expect(false_of_other, "key of %s, false of %s: %s" % (
                mine, other, false_of_other or item))
    # What a solver could carry from one copy to the other, read from the code alone.
    carried = {name: carried_over(keys[name], copies[name]) for name in (one, two)}
    for what in carried[one]:
        expect(carried[one][what] != carried[two][what], "%s: %s in %s, %s in %s" % (
            what, carried[one][what], one, carried[two][what], two))
    for function in ("TForm1::image", "CombinationMatches", "TForm1::image3d"):
        bodies = [without_nops(copies[name], start_of(function, keys[name])) for name in (one, two)]
        expect(bodies[0] == bodies[1] and len(bodies[0]) > 5,
               "%s: the fills are its only difference from copy to copy: without its "
               "no-operation instructions, the same %d instructions in both" % (
                   function, len(bodies[0])))

    # One layout for all: the same addresses in both copies, other digits and slots.
    folder = os.path.join(work, "one-layout")
    if make_copies(args, folder, key, "--one-layout"):
        _, keys = read_key(folder)
        one, two = sorted(keys)
        moved = [item for item in keys[one] if keys[one][item]["va"] != keys[two][item]["va"]]
        differ = sorted(item for item in keys[one]
                        if keys[one][item]["bytes"] != keys[two][item]["bytes"])
        expect(not moved and {"stored digits", "dial slots"} <= set(differ),
               "--one-layout: every address the same in both copies %s, the digits and "
               "slots not (%s)" % (moved or "", differ))
        carried = [carried_over(keys[name], Copy(os.path.join(folder, name), args.arch, None))
                   for name in (one, two)]
        expect(carried[0] == carried[1], "--one-layout: the thunk, the distances and the bytes "
               "around the places the same in both copies %s" % sorted(
                   what for what in carried[0] if carried[0][what] != carried[1][what]))
        own_values(folder, key, [one, two])
        not_made_from_the_other(folder, keys, one, two)


def own_values(folder, key, names):
    """Each copy carries its own value, drawn from the key, and not another copy's."""
    whos = ["number " + name[len("padlock-"):-len(".exe")] for name in names]
    values = draw_copy_values(read_teacher_key(key), "answer key", whos)
    for name, value in zip(names, values):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        found = [data.count(v) for v in values]
        expect(found == [1 if v == value else 0 for v in values],
               "%s carries its own value (%d bytes) once, and no other copy's: %s" % (
                   name, len(value), found))


def not_made_from_the_other(folder, keys, one, two):
    """The first copy with the second's stored digits, dial slots and PE checksum written over
    its own is still not the second: the two copies share every address and the second's
    SHA-256 is in SHA256SUMS, but without the key the rest cannot be made."""
    with open(os.path.join(folder, one), "rb") as f:
        patched = bytearray(f.read())
    with open(os.path.join(folder, two), "rb") as f:
        other = f.read()
    for item in ("stored digits", "dial slots"):
        at = int(keys[one][item]["offset"], 16)
        assert at == int(keys[two][item]["offset"], 16)
        patched[at:at + 16] = other[at:at + 16]
    checksum_at = PeImage(other).checksum_at
    patched[checksum_at:checksum_at + 4] = other[checksum_at:checksum_at + 4]
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        sums = dict(reversed(line.split()) for line in f)
    differing = sum(a != b for a, b in zip(patched, other))
    expect(len(patched) == len(other) and hashlib.sha256(patched).hexdigest() != sums[two] and
           0 < differing <= 32,
           "%s given %s's digits, slots and checksum is not %s: another SHA-256, %d bytes apart "
           "(its own value)" % (one, two, two, differing))
