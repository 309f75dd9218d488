"""Reading an address as a student copies it out of a tool: the spellings debuggers and
disassemblers print, each read to the address a debugger shows at the image's preferred base.

Convention: SPELLINGS is the one table of what is read; the grader's help, the teacher's guide and
the student's guide quote it, and tests/kit/test_addresses.py reads every example in it. A
spelling that names a module and an offset means the preferred base of the student's own copy plus
the offset, whatever the module is called (a student may have renamed the file).
"""
import re
from typing import Iterable, NamedTuple

MAX_ADDRESS = 1 << 64
MAX_TEXT = 200  # characters of an address cell read; a longer one is not an address

# (tool, an example as it prints it, the address it means for a 32-bit copy, how it is read).
SPELLINGS = [
    ("x64dbg, OllyDbg, most tools", "0x004318C7", 0x4318C7, "hexadecimal, 0x before it"),
    ("x64dbg, Ghidra listing", "004318c7", 0x4318C7, "hexadecimal digits alone"),
    ("IDA, assembler habit", "4318C7h", 0x4318C7, "hexadecimal, h after it"),
    ("IDA", ".text:004318C7", 0x4318C7, "a section's name, a colon, the address"),
    ("IDA", "sub_431F2C", 0x431F2C, "IDA's name of a function: sub_ and its address"),
    ("IDA", "loc_4318C7", 0x4318C7, "IDA's name of a place in code: loc_ (locret_)"),
    ("IDA", "dword_456CC0", 0x456CC0, "IDA's name of data: dword_ (byte_, word_, qword_, "
     "off_, unk_, stru_, asc_)"),
    ("Ghidra", "FUN_00431f2c", 0x431F2C, "Ghidra's name of a function: FUN_ and its address"),
    ("Ghidra", "LAB_004318c7", 0x4318C7, "Ghidra's name of a place in code"),
    ("Ghidra", "DAT_00456cc0", 0x456CC0, "Ghidra's name of data (PTR_ too)"),
    ("Ghidra", "ram:004318c7", 0x4318C7, "an address space's name, a colon, the address"),
    ("winedbg", "padlock-2+0x318c7", 0x4318C7, "module + offset: the copy's preferred base "
     "(0x00400000) plus the offset"),
    ("x64dbg", "padlock-2.exe+318C7", 0x4318C7, "module + offset, the offset in hexadecimal"),
    ("WinDbg", "padlock_2+0x318c7", 0x4318C7, "module + offset, as WinDbg names the module"),
    ("WinDbg, 64-bit copies", "00000001`40001000", 0x140001000, "WinDbg's 64-bit address"),
    ("objdump -d", "4318c7:", 0x4318C7, "a line of objdump's listing, from its address to "
     "the colon (the bytes and instruction after it may stay)"),
]

_HEX = r"[0-9a-fA-F]+(?:`[0-9a-fA-F]+)?"
# The names IDA and Ghidra give to places: a prefix, an underscore, the address in hexadecimal.
NAME_PREFIXES = ("sub", "loc", "locret", "off", "byte", "word", "dword", "qword", "unk", "stru",
                 "asc", "flt", "dbl", "fun", "lab", "dat", "ptr", "thunk_fun")
_NAMED = re.compile(r"(?i:(?:%s))_([0-9a-fA-F]{4,16})" % "|".join(NAME_PREFIXES))
_PREFIXED = re.compile(r"\.?[A-Za-z_][\w$]*:(%s)" % _HEX)  # .text:004318C7, ram:004318c7
# A module's name holds a character that is no hexadecimal digit (0x0040 + 5 is no module).
_MODULE = re.compile(r"(?!0[xX][0-9a-fA-F]*\s*\+)([^+:]*[^\s+:0-9a-fA-F][^+:]*?)"
                     r"\s*\+\s*(?:0[xX])?([0-9a-fA-F]+)h?")
_OBJDUMP = re.compile(r"([0-9a-fA-F]+):(?:\s.*)?", re.S)
_PLAIN = re.compile(r"0[xX](%s)|([0-9a-fA-F]+)[hH]|(%s)" % (_HEX, _HEX))
DIGIT = frozenset("0123456789")

NOT_AN_ADDRESS = ("%r is not an address: write it as the tool shows it, for example 0x004318c7, "
                  "4318c7h, .text:004318C7, sub_431F2C, FUN_00431f2c or padlock+0x318c7")


class AddressReading(NamedTuple):
    """What a text reads as: its readings and no fault, or no readings and what is wrong."""
    readings: tuple[int, ...] | None
    fault: str | None


def read_address(text: str, base: int) -> AddressReading:
    """The AddressReading of a text. base is the preferred base of the student's copy, for the
    spellings that give an offset from a module. A text has one reading, except a number of
    digits 0-9 alone: its hexadecimal, then its decimal value."""
    text = text.strip()
    if len(text) > MAX_TEXT:
        return AddressReading(None, "%r... is too long for an address" % text[:40])
    readings: tuple[int, ...] | None = None
    found = _PLAIN.fullmatch(text)
    if found:
        digits = found.group(1) or found.group(2) or found.group(3)
        readings = (int(digits.replace("`", ""), 16),)
        if found.group(3) and all(c in DIGIT for c in digits):
            readings += (int(digits, 10),)
    else:
        for pattern in (_NAMED, _PREFIXED, _OBJDUMP):
            found = pattern.fullmatch(text)
            if found:
                readings = (int(found.group(1).replace("`", ""), 16),)
                break
        else:
            found = _MODULE.fullmatch(text)
            if found:
                readings = (base + int(found.group(2), 16),)
    if readings is None:
        return AddressReading(None, NOT_AN_ADDRESS % text)
    if readings[0] >= MAX_ADDRESS:
        return AddressReading(None, "%r is too large for an address" % text)
    return AddressReading(readings, None)


def preferred_base(addresses: Iterable[int]) -> int:
    """The preferred base of the copies whose answer-key addresses these are: 0x140000000 for
    64-bit copies (above 4 GiB), else 0x00400000."""
    return 0x140000000 if any(a > 0xFFFFFFFF for a in addresses) else 0x400000
