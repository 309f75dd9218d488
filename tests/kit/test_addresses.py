"""Reading an address as a student writes it (kit.grade.read_address), and which reading of a
number of digits 0-9 alone the grader takes (Answers.reading)."""
import pytest

import gradeclass
from kit import grade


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
    assert grade.read_address(text) == (readings, None)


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
])
def test_what_is_not_an_address(text, problem):
    readings, said = grade.read_address(text)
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
    readings, _ = grade.read_address(text)
    assert answers.reading(column, readings) == address
