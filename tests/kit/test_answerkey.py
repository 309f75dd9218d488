"""The check that scripts/variants makes of a class's answer key before it writes anything
(kit.classfolder.check_layouts_apart): no two copies share the address of any row, and the places
of an item a submission gives lie a unit apart (32 bytes for code, 16 for the digits).
"""
import pytest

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
