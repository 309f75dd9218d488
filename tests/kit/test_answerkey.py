"""The check that scripts/variants makes of a class's answer key before it writes anything
(kit.classfolder.check_layouts_apart): no two copies share the address of any row, and the places
of an item a submission gives lie a unit apart (32 bytes for code, 16 for the digits); and the
jump after the check that the key finds in TForm1::image's code.
"""
import pytest

from kit.answerkey import conditional_jump
from kit.classfolder import Place, check_layouts_apart
from kit.files import Refused

# One copy's places in the key: only the item and the address are read.
PLACES = {"TForm1::image": 0x431000, "check call": 0x431040, "check": 0x431040,
          "token comparison": 0x430100, "compare": 0x430100, "MakeToken": 0x432000,
          "stored digits": 0x458000, "digits": 0x458000, "digits at run time": 0x452000}


def key(*moves):
    """The places of two copies ({file: {item: Place}}, as kit.classfolder reads the key): the
    second's are the first's, moved as moves says ({item: bytes}; every other item 0x1000
    further)."""
    second = {item: va + dict(moves).get(item, 0x1000) for item, va in PLACES.items()}
    return {name: {item: Place(item, va, None, b"", None, "a row", 8)
                   for item, va in places.items()}
            for name, places in (("padlock-1.exe", PLACES), ("padlock-2.exe", second))}


@pytest.mark.parametrize("moves, refused", [
    ([], None),
    # The same address for a row of two copies, graded or not.
    ([("digits at run time", 0)], "padlock-1.exe and padlock-2.exe both have digits at run time "
                                  "at 0x00452000: their layouts collide"),
    ([("TForm1::image", 0)], "both have TForm1::image at 0x00431000"),
    # A place a submission gives, closer than a unit to a classmate's.
    ([("check", 31)], "padlock-1.exe has check at 0x431040, padlock-2.exe at 0x43105f: less than "
                      "32 bytes apart"),
    ([("check", -31)], "less than 32 bytes apart"),
    ([("check", 32)], None),
    ([("compare", 4)], "less than 32 bytes apart"),
    ([("MakeToken", 16)], "less than 32 bytes apart"),
    ([("digits", 15)], "less than 16 bytes apart"),
    ([("digits", 16)], None),
    # Rows that no submission gives may lie near a classmate's: only the places of check,
    # compare, MakeToken and digits are graded.
    ([("digits at run time", 4), ("TForm1::image", 1)], None),
])
@pytest.mark.parametrize("arch", ["i686", "x86_64"])
def test_layouts_apart(moves, refused, arch):
    rows = key(*moves)
    if refused is None:
        check_layouts_apart(rows, arch)
    else:
        with pytest.raises(Refused) as error:
            check_layouts_apart(rows, arch)
        assert refused in str(error.value)


# (the instructions after a check call, as objdump writes them; the jump found, or None)
JUMPS = [
    ([(0x10, "84 c0", "test   %al,%al"), (0x12, "0f 84 8a 00 00 00", "je     0x433512")], 0x12),
    ([(0x10, "0f 1f 44 00 00", "nopl   0x0(%eax,%eax,1)"), (0x15, "84 c0", "test   %al,%al"),
      (0x17, "75 1c", "jne    0x35")], 0x17),
    # An unconditional jump is none; jecxz is one.
    ([(0x10, "eb 05", "jmp    0x17"), (0x17, "e3 02", "jecxz  0x1b")], 0x17),
    ([(0x10, "eb 05", "jmp    0x17"), (0x17, "c3", "ret")], None),
]


@pytest.mark.parametrize("code, found", JUMPS)
def test_the_jump_after_the_check_is_the_first_conditional_jump(code, found):
    listing = [(address, bytes.fromhex(data), text) for address, data, text in code]
    if found is None:
        with pytest.raises(Refused, match="found no conditional jump after the call of "
                                          "CombinationMatches"):
            conditional_jump(listing, "padlock-1")
    else:
        assert conditional_jump(listing, "padlock-1")[0] == found
