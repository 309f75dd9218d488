"""Reading an address as a student copies it out of a tool (kit.addresses), and which reading of
a number of digits 0-9 alone the grader takes (Answers.reading)."""
import pytest

import gradeclass
from kit import grade
from kit.addresses import SPELLINGS, read_address

BASE = 0x400000


@pytest.mark.parametrize("tool, text, address, how", SPELLINGS)
def test_every_spelling_of_the_table_reads_to_its_address(tool, text, address, how):
    readings, problem = read_address(text, BASE)
    assert problem is None and readings[0] == address, (tool, text, how)


@pytest.mark.parametrize("text, address", [
    # IDA and Ghidra names in either case, other sections and address spaces.
    ("SUB_431f2c", 0x431f2c), ("locret_4318D0", 0x4318d0), ("byte_456CC3", 0x456cc3),
    ("off_4502E4", 0x4502e4), ("thunk_FUN_004180f8", 0x4180f8), ("PTR_00456cc0", 0x456cc0),
    (".rdata:00456CC0", 0x456cc0), ("CODE:004318C7", 0x4318c7),
    # Module and offset, whatever the module is called; the offset with or without 0x or h.
    ("padlock-s2026-014.exe+0x318c7", 0x4318c7), ("PADLOCK+318C7h", 0x4318c7),
    ("my copy.exe+0x56cc0", 0x456cc0), ("padlock + 0x318c7", 0x4318c7),
    # An objdump line with its bytes and instruction.
    ("  4318c7:\te8 64 05 00 00       \tcall   0x431e30", 0x4318c7),
])
def test_more_of_what_tools_print(text, address):
    assert read_address(text, BASE) == ((address,), None)


def test_module_and_offset_take_the_copys_own_base():
    assert read_address("padlock+0x1000", 0x140000000) == ((0x140001000,), None)


@pytest.mark.parametrize("text, readings", [
    ("0x0043A1B0", (0x43a1b0,)),
    ("0X43a1b0", (0x43a1b0,)),
    ("  0x00000000004312a0 ", (0x4312a0,)),
    ("43a1b0h", (0x43a1b0,)),
    ("0043A1B0H", (0x43a1b0,)),
    ("4312a0", (0x4312a0,)),
    ("004312A0", (0x4312a0,)),
    ("00000001`40001000", (0x140001000,)),  # WinDbg, 64-bit
    ("0x00000001`40001000", (0x140001000,)),
    ("ffffffffffffffff", (0xffffffffffffffff,)),
    # Digits 0-9 alone: hexadecimal first, then decimal.
    ("00401120", (0x401120, 401120)),
    ("4202816", (0x4202816, 4202816)),
    ("0", (0, 0)),
])
def test_the_usual_spellings(text, readings):
    assert read_address(text, BASE) == (readings, None)


@pytest.mark.parametrize("text, problem", [
    ("0xZZ", "'0xZZ' is not an address"),
    ("12.5", "'12.5' is not an address"),
    ("0x", "'0x' is not an address"),
    ("h", "'h' is not an address"),
    ("-0x44e370", "'-0x44e370' is not an address"),
    ("+401120", "is not an address"),
    ("0x43a1b0h", "is not an address"),
    ("0x 43a1b0", "is not an address"),
    ("0x43a1b0 0x43a1b4", "is not an address"),
    ("1`2`3", "is not an address"),
    ("`401000", "is not an address"),
    ("０x401000", "is not an address"),  # full-width digits are no address
    ("٤٠١٠٠٠", "is not an address"),
    ("1" + "0" * 16, "too large for an address"),
    ("0x401000+5", "is not an address"),  # no module: an address plus a number
    ("sub_", "is not an address"),
    ("FUN_xyz", "is not an address"),
    (".text:", "is not an address"),
    ("0x" + "4" * 300, "too long for an address"),
])
def test_what_is_not_an_address(text, problem):
    readings, said = read_address(text, BASE)
    assert readings is None and problem in said


@pytest.fixture(scope="module")
def answers(tmp_path_factory):
    folder = tmp_path_factory.mktemp("class")
    gradeclass.make_class(str(folder))
    return grade.Answers(str(folder))


@pytest.mark.parametrize("column, text, address", [
    # The hexadecimal reading is an address of the class: hexadecimal.
    ("check", "00401120", 0x401120),
    ("check", "401320", 0x401320),
    # Only the decimal reading is: decimal (0x402140 is copy 1's token comparison).
    ("compare", "4202816", 0x402140),
    # Neither: hexadecimal, as debuggers write addresses.
    ("check", "401121", 0x401121),
    ("compare", "4202817", 0x4202817),
    # In another column only: the column's own addresses decide.
    ("check", "4202816", 0x4202816),
    # Written as hexadecimal: never decimal.
    ("compare", "0x4202816", 0x4202816),
])
def test_a_number_of_digits_alone_is_read_the_way_it_is_an_address(answers, column, text,
                                                                   address):
    readings, _ = read_address(text, BASE)
    assert answers.reading(column, readings) == address


@pytest.mark.parametrize("guide", ["docs/TEACHERS.md", "docs/PLAYER.md"])
def test_the_guides_show_every_spelling_read(guide):
    import os
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, guide), encoding="utf-8") as f:
        text = f.read()
    for _, example, _, _ in SPELLINGS:
        assert ("`%s`" % example if "`" not in example else "``%s``" % example) in text, example
