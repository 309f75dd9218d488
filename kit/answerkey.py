"""The teacher's answer key: where each item lies in a copy, read from the map of that copy's own
link and from its code (the cross toolchain's objdump); the copies themselves stay stripped.

Conventions: the items' names are defined here, once; the grader and the tests read them from
here. A row gives the address as a debugger shows it (va, at the image's preferred base), the
file offset, the bytes found there (neither where the file does not hold the place: .bss) and, for
code, where the function holding it ends.
"""
import os
import re
import subprocess

from typing import Any

from kit.build import CODE_UNIT, DATA_UNIT
from kit.files import Refused, read_table, write_private
from kit.keys import fill_start
from kit.pe import PeImage
from kit.processes import finish, spawn

KEY_FILE = "answer-key.csv"
KEY_HEADER = ["file", "item", "va", "offset", "bytes", "what", "end", "student"]

# The items of the answer key.
IMAGE = "TForm1::image"  # the keyhole's click handler
IMAGE3D = "TForm1::image3d"  # start-up: keeps the stored digits, makes their reference tokens
MAKE_TOKEN = "MakeToken"  # a row per form of the function: "MakeToken(<its parameters>)"
CHECK_CALL = "check call"  # in TForm1::image, the call of CombinationMatches
TOKEN_COMPARISON = "token comparison"  # in CombinationMatches, the memcmp of two tokens
DIGITS_READ = "digits read"  # in TForm1::image3d, the first use of the stored digits
STORED_DIGITS = "stored digits"  # padlock_settings::kSecretDigits
RUNTIME_DIGITS = "digits at run time"  # padlock::Lock's SecretDigits: image3d's copy, not graded
DIAL_SLOTS = "dial slots"  # padlock_settings::kDialSlot
# The places a submission gives, by the submissions template's column names: each is also a row
# of its own, the same place as the item it names (for MakeToken, the form that makes the
# reference tokens).
SUBMITTED = {"check": CHECK_CALL, "compare": TOKEN_COMPARISON, "MakeToken": MAKE_TOKEN,
             "digits": STORED_DIGITS}
# How an address a submission gives is graded, the one rule for every place: the grader applies it,
# the rows above carry it in their `what`, the teacher's guide quotes it word for word.
ADDRESS_RULE = ("Only the exact address counts: a function is answered by its first instruction, "
                "the check and the comparison by that instruction's address, the digits by "
                "their first byte.")

# The submissions template: a row per copy, for the students' answers.
TEMPLATE_FILE = "submissions-template.csv"
TEMPLATE_HEADER = ["student", "file", "a", "b", "c", "d"] + list(SUBMITTED)


class LinkMap:
    """What a linker map says: the symbols (names as ld prints them, demangled) with their
    addresses, the image base, the output sections' start addresses and the input sections of
    code (every function has one of its own) and of writable data (every variable has one) with
    their extents."""

    def __init__(self, path):
        self.symbols, self.sections, self.code, self.data, self.base = [], {}, [], [], None
        pending = None  # an input section's name, when its address is on the next line
        with open(path, encoding="latin-1") as f:
            for line in f:
                found = re.match(r"^(\.\w+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+$", line)
                if found:
                    self.sections[found.group(1)] = int(found.group(2), 16)
                    continue
                found = re.match(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S.*)?$", line)
                if found:
                    pending = found.group(1) if found.group(2) is None else None
                    if found.group(2) is not None:
                        self.input_section(found.group(1), found.group(2), found.group(3))
                    continue
                found = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S.*$", line)
                if found and pending:
                    self.input_section(pending, found.group(1), found.group(2))
                    pending = None
                    continue
                pending = None
                found = re.match(r"^\s+0x([0-9a-f]+)\s+(\S.*?)\s*$", line)
                if not found:
                    continue
                if found.group(2).startswith("__image_base__ = "):
                    self.base = int(found.group(1), 16)
                elif " = " not in found.group(2) and not found.group(2).startswith("PROVIDE"):
                    self.symbols.append((int(found.group(1), 16), found.group(2)))

    def input_section(self, name, address, size):
        start, size = int(address, 16), int(size, 16)
        if not (start and size):
            return
        if name.startswith(".text"):
            self.code.append((start, start + size))
        elif name.startswith((".data", ".bss")):
            self.data.append((start, start + size))

    def named(self, name):
        """[(address, full name)] of the symbols called name, whatever their parameters."""
        return sorted((address, full) for address, full in self.symbols
                      if re.sub(r"\[abi:\w+\]", "", full.split("(")[0]) == name)

    def end(self, address):
        """One past the end of the function that holds address: the end of its input section."""
        for start, stop in self.code:
            if start <= address < stop:
                return stop
        raise Refused("no input section of code holds %#x in the linker map" % address)

    def data_end(self, address):
        """One past the end of the variable at address: the end of its input section."""
        for start, stop in self.data:
            if start <= address < stop:
                return stop
        raise Refused("no input section of data holds %#x in the linker map" % address)


def disassemble(objdump, path, start, stop):
    """[(address, bytes, instruction text)] of the copy's code from start up to stop. The range
    goes to objdump in a file of options (@FILE, as binutils read one) beside the copy, in the
    run's private work folder, never on its command line: command lines are readable by every
    account, and the range of a copy's function leads to its answers."""
    options = path + ".objdump-options"
    if os.path.lexists(options):
        os.remove(options)
    write_private(options, "-d --insn-width=16 --start-address=%#x --stop-address=%#x\n" % (
        start, stop))
    try:
        try:
            process = spawn([objdump, "@" + options, path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
        except FileNotFoundError:
            raise Refused("%s, which reads the copies for the answer key, is not installed: run "
                          "scripts/setup" % objdump)
        try:
            listing, errors = process.communicate()
        finally:
            finish(process)
    finally:
        os.remove(options)
    if process.returncode != 0:
        raise Refused("%s failed on %s: %s" % (objdump, path, errors.strip()))
    code = []
    for line in listing.splitlines():
        found = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", line)
        if found:
            code.append((int(found.group(1), 16), bytes.fromhex(found.group(2)),
                         found.group(3).strip()))
    return code


def references(text):
    """The addresses an instruction names: immediates, absolute operands, call targets and the
    targets objdump computes for instruction-relative operands (after '#')."""
    found = re.findall(r"0x([0-9a-f]+)|#\s*([0-9a-f]+)\b", text)
    return {int(hex_digits or after_hash, 16) for hex_digits, after_hash in found}


def store_target(text):
    """The address a mov writes to, where it names one: absolute, or relative to the instruction
    (objdump's target after '#'); None for any other instruction."""
    found = re.match(r"^mov\w*\s+([^#]*?)\s*(?:#\s*(?:0x)?([0-9a-f]+)\b.*)?$", text)
    if not found:
        return None
    operands = re.split(r",(?![^(]*\))", found.group(1))
    if len(operands) != 2:
        return None
    if operands[1].endswith("(%rip)") and found.group(2):
        return int(found.group(2), 16)
    absolute = re.fullmatch(r"(?:%ds:)?0x([0-9a-f]+)", operands[1])
    return int(absolute.group(1), 16) if absolute else None


def short_name(full):
    """A symbol's name as the key shows it: without namespace padlock and ABI tags, std::string
    for the string type."""
    full = re.sub(r"\[abi:\w+\]", "", full).replace("padlock::", "")
    return re.sub(r"std::(__cxx11::)?basic_string<char, std::char_traits<char>, "
                  r"std::allocator<char> ?>", "std::string", full)


def answer_key(name, path, arch, settings, student):
    """The rows of the answer key for one copy, read from the map of its own link and from the
    copy's own code."""
    image = PeImage.of_file(path + ".exe")
    link = LinkMap(path + ".map")
    if link.base != image.base or any(link.sections.get(s) != image.section(s)[0]
                                      for s in (".text", ".rdata")):
        raise Refused("the linker map %s.map does not describe %s.exe: build again" % (path, path))
    objdump = arch + "-w64-mingw32-objdump"
    width = 16 if image.base > 0xFFFFFFFF else 8

    def va(address):
        return "0x%0*x" % (width, address)

    def offset(address):
        try:
            return image.va_offset(address)
        except ValueError as error:
            raise Refused("%s: %s" % (name, error))

    def symbol(wanted):
        found = link.named(wanted)
        if len(found) != 1:
            raise Refused("%s: %s is %s in the linker map %s.map" % (
                name, wanted, "ambiguous" if found else "missing", path))
        return found[0][0]

    def first(start, wanted, what):
        """The first instruction of the function at start for which wanted(text) holds."""
        for address, code, text in disassemble(objdump, path + ".exe", start, link.end(start)):
            if wanted(text):
                return address, code, text
        raise Refused("%s: found no %s in its code" % (name, what))

    def calls(target):
        return lambda text: text.startswith("call") and bool(target & references(text))

    image_at = symbol("padlock::TForm1::image")
    image3d_at = symbol("padlock::TForm1::image3d")
    check_at = symbol("padlock::CombinationMatches")
    secret_at = symbol("padlock_settings::kSecretDigits")
    slots_at = symbol("padlock_settings::kDialSlot")
    tokens = link.named("padlock::MakeToken")
    if not tokens:
        raise Refused("%s: padlock::MakeToken is missing in the linker map %s.map" % (name, path))
    # memcmp: its stub in the code, or its slot in the import table for an indirect call.
    memcmp = {a for s in ("memcmp", "_imp__memcmp", "__imp_memcmp") for a, _ in link.named(s)}
    check_call, check_code, _ = first(image_at, calls({check_at}), "call of CombinationMatches")
    compare, compare_code, _ = first(check_at, calls(memcmp), "call of memcmp")
    # 64-bit code takes the address of data in another object from a pointer beside it (.refptr).
    read_at, read_code, _ = first(image3d_at, lambda text: any(
        secret_at in (r, image.pointer_at(r)) for r in references(text)),
        "use of the stored digits")
    # The form of MakeToken that image3d calls for the reference tokens: the recipe itself.
    _, _, token_call = first(image3d_at, calls({a for a, _ in tokens}), "call of MakeToken")
    token_at = min(references(token_call) & {a for a, _ in tokens})
    # The copy of the digits that image3d makes at start-up, in the program-wide LockState (which
    # each copy's layout moves): the first store into padlock::Lock after the digits read writes
    # the first digit, so it gives the field's address however the compiler lays LockState out.
    lock_at = symbol("padlock::Lock")
    lock_end = link.data_end(lock_at)
    store_at, _, store_text = first(read_at, lambda text: lock_at <= (
        store_target(text) or 0) < lock_end, "store of the digits into padlock::Lock")
    runtime_at = store_target(store_text)
    if runtime_at + 16 > lock_end:
        raise Refused("%s: the digits stored at %s do not fit in padlock::Lock (%s to %s)" % (
            name, va(runtime_at), va(lock_at), va(lock_end)))
    secret, slots, answer = settings

    # The places a submission names, one row each, by the template's column names.
    places = {
        "check": (check_call, check_code, "the check call, as a submission gives it: the call "
                  "of CombinationMatches in TForm1::image. " + ADDRESS_RULE),
        "compare": (compare, compare_code, "the token comparison, as a submission gives it: "
                    "the call of memcmp in CombinationMatches. " + ADDRESS_RULE),
        "MakeToken": (token_at, 8, "MakeToken as a submission gives it: the form that makes "
                      "the reference tokens. " + ADDRESS_RULE),
        "digits": (secret_at, 16, "the stored digits, as a submission gives it: "
                   "padlock_settings::kSecretDigits. " + ADDRESS_RULE, False),
    }

    def row(item, address, size_or_code, what, code=True):
        data = (size_or_code if isinstance(size_or_code, bytes)
                else image.data[offset(address):offset(address) + size_or_code])
        return [name + ".exe", item, va(address), "0x%08x" % offset(address),
                data.hex(" "), what, va(link.end(address)) if code else "", student]

    def runtime_row():
        """The row of the run-time copy of the digits: no offset nor bytes where the file does
        not hold it (.bss, zeros the loader makes)."""
        section = image.section_of(runtime_at)
        try:
            held = image.va_offset(runtime_at)
            if image.va_offset(runtime_at + 15) != held + 15:
                held = None
        except ValueError:
            held = None
        where = ("in %s, which the file does not hold: no offset" % section if held is None
                 else "in %s: the file holds its bytes, zeros until start-up" % section)
        return [name + ".exe", RUNTIME_DIGITS, va(runtime_at),
                "" if held is None else "0x%08x" % held,
                "" if held is None else image.data[held:held + 16].hex(" "),
                "padlock::Lock's SecretDigits, %s. The copy of the stored digits that "
                "TForm1::image3d makes at start-up (%s writes the first) and makes the reference "
                "tokens from: a search of memory finds the digits here too. Not graded: only "
                "the stored digits are" % (where, va(store_at)), "", student]

    return [
        row(IMAGE, image_at, 8, "the keyhole's click handler: runs the check (%s) and "
            "opens the padlock when it passes" % va(check_call)),
        row(IMAGE3D, image3d_at, 8, "start-up, from FormCreate: keeps the stored digits "
            "(read at %s) and makes their reference tokens with MakeToken" % va(read_at)),
    ] + [
        row(short_name(full), address, 8, "the token of a value: MD5 of its decimal text, byte "
            "pairs reordered; made for each stored digit and every dial change")
        for address, full in tokens
    ] + [
        row(CHECK_CALL, check_call, check_code, "in TForm1::image: calls CombinationMatches "
            "(%s); the padlock opens only if it returns true (the test and jump after the call)"
            % va(check_at)),
        row(TOKEN_COMPARISON, compare, compare_code, "in CombinationMatches: memcmp of a dial's "
            "token with the reference token of its slot, dials a to d, after comparing their "
            "lengths; the first difference fails the check"),
        row(DIGITS_READ, read_at, read_code, "in TForm1::image3d: the first instruction that "
            "uses the stored digits' address (%s), itself or from a pointer to it" % va(secret_at)),
        row(STORED_DIGITS, secret_at, 16, "padlock_settings::kSecretDigits, four 32-bit "
            "integers, first to fourth: %s" % " ".join(secret), code=False),
        runtime_row(),
        row(DIAL_SLOTS, slots_at, 16, "padlock_settings::kDialSlot: the stored digit (0-3) that "
            "dials a, b, c, d are compared with: %s, so a b c d = %s" % (
                " ".join(str(int(s) - 1) for s in slots), " ".join(answer)), code=False),
    ] + [row(column, *places[column]) for column in SUBMITTED]


# What fixes each item's place in a layout (kit.keys): the level of a thing, or for a filled
# function's start, its start (kit.keys.fill_start). Two copies of a class share an item's address
# only where the draws give them one (version 2's places shared in a class larger than the
# levels); anywhere else their layouts collide.
PLACED_BY = {IMAGE: ("start", "padlock::TForm1::image"),
             IMAGE3D: ("start", "padlock::TForm1::image3d"),
             MAKE_TOKEN: ("level", "padlock::MakeToken"),
             CHECK_CALL: ("level", "padlock::TForm1::image"),
             TOKEN_COMPARISON: ("level", "padlock::CombinationMatches"),
             DIGITS_READ: ("level", "padlock::TForm1::image3d"),
             STORED_DIGITS: ("level", "padlock_settings::kSecretDigits"),
             RUNTIME_DIGITS: ("level", "padlock::Lock"),
             DIAL_SLOTS: ("level", "padlock_settings::kDialSlot")}


def drawn_place(layout: dict[str, Any], item: str, arch: str) -> tuple[str, int] | None:
    """What fixes an answer key item's place in a copy of this Layout: (the thing, its level or
    start), or None for an item no draw places."""
    item = SUBMITTED.get(item, item)
    if item.startswith(MAKE_TOKEN + "("):
        item = MAKE_TOKEN
    if item not in PLACED_BY:
        return None
    how, thing = PLACED_BY[item]
    return thing, fill_start(layout, thing, arch) if how == "start" else int(layout[thing])


def check_layouts_apart(key: list[list[str]], arch: str,
                        layouts: dict[str, dict[str, Any]] | None = None) -> None:
    """Refuses copies that share the address of any row of the answer key (the layouts move
    every one of them), or whose places of an item a submission gives lie less than a unit
    apart (kit.build: the places a layout gives lie whole units apart, the filled instructions
    among them as long as a fill keeps its function's size, which is the compiler's doing).
    layouts ({file: Layout} of the rows' copies): two copies may share an item's address where
    their draws share its place (drawn_place), and only there; without them, never."""
    seen: dict[tuple[str, str], list[str]] = {}
    places: dict[str, list[tuple[int, str]]] = {}
    for row in key:
        there = seen.setdefault((row[1], row[2]), [])
        for earlier in there:
            own = drawn_place(layouts[row[0]], row[1], arch) if layouts else None
            if not own or not layouts or own != drawn_place(layouts[earlier], row[1], arch):
                raise Refused("%s and %s both have %s at %s: their layouts collide" % (
                    earlier, row[0], row[1], row[2]))
        if there and row[1] in SUBMITTED:
            there.append(row[0])
            continue  # one place, drawn for both: checked for its distance once
        there.append(row[0])
        if row[1] in SUBMITTED:
            places.setdefault(row[1], []).append((int(row[2], 16), row[0]))
    for column, found in places.items():
        unit = (DATA_UNIT if SUBMITTED[column] == STORED_DIGITS else CODE_UNIT)[arch]
        found.sort()
        for (low, one), (high, other) in zip(found, found[1:]):
            if high - low < unit:
                raise Refused("%s has %s at %#x, %s at %#x: less than %d bytes apart, so a slip "
                              "of a few bytes could land on a classmate's place" % (
                                  one, column, low, other, high, unit))


def read_answer_key(folder):
    """{file: {item: row}} from a folder's answer key, rows as dicts by column (KEY_HEADER)."""
    key = {}
    for row in read_table(os.path.join(folder, KEY_FILE), KEY_HEADER, "the answer key"):
        key.setdefault(row["file"], {})[row["item"]] = row
    return key
