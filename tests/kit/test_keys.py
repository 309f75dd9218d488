"""The keyed draws (kit.keys) and the layout source made from them (kit.build), without building.

A class of 30 under one key and label: the same inputs give the same draws; one bit of the key
flipped, wherever it is, or another label gives every student another answer and layout; within
a class no two copies share an answer nor the level of any moved function or datum; the layout
source moves each of them by its level alone, in pads aligned to the unit, and keeps the total
size; an address a few bytes from a copy's own place is no classmate's place, even where the data
of some copies lie a page further, in classes of up to 256.
"""
import re

import pytest

from kit import keys
from kit.build import CODE_UNIT, DATA_UNIT, layout_source

KEY = bytes(range(32))
LABEL = "2026 autumn 2b"
WHOS = ["student s%02d" % i for i in range(30)]
THINGS = keys.LAYOUT_CODE + keys.LAYOUT_DATA


@pytest.fixture(scope="module")
def combinations():
    return keys.draw_combinations(KEY, LABEL, WHOS)


@pytest.fixture(scope="module")
def layouts():
    return keys.draw_layouts(KEY, LABEL, WHOS)


def answers_of(combinations):
    return [answer for _, _, answer in combinations]


def flip(key, bit):
    data = bytearray(key)
    data[bit // 8] ^= 1 << (bit % 8)
    return bytes(data)


def test_the_same_inputs_give_the_same_draws(combinations, layouts):
    assert keys.draw_combinations(bytes(range(32)), LABEL, list(WHOS)) == combinations
    assert keys.draw_layouts(bytes(range(32)), LABEL, list(WHOS)) == layouts


def test_a_class_shares_no_answer_and_slots_are_a_shuffle(combinations):
    assert len(set(answers_of(combinations))) == 30
    for secret, slots, answer in combinations:
        assert slots != "1234" and sorted(slots) == list("1234")
        assert "".join(secret[int(s) - 1] for s in slots) == answer


@pytest.mark.parametrize("thing", THINGS)
def test_a_class_shares_no_level(layouts, thing):
    levels = [layout[thing] for layout in layouts]
    assert len(set(levels)) == 30
    assert all(0 <= level < keys.layout_levels(30) for level in levels)


@pytest.mark.parametrize("bit", [0, 7, 8, 100, 127, 128, 255])
def test_one_key_bit_flipped_changes_every_copy(combinations, layouts, bit):
    other = flip(KEY, bit)
    other_answers = answers_of(keys.draw_combinations(other, LABEL, WHOS))
    assert [who for who, a, b in zip(WHOS, answers_of(combinations), other_answers)
            if a == b] == []
    other_layouts = keys.draw_layouts(other, LABEL, WHOS)
    assert sum(a != b for a, b in zip(layouts, other_layouts)) == 30


@pytest.mark.parametrize("other_label", ["2026 autumn 2c", "2026 autumn 2b ", ""])
def test_another_label_changes_every_answer(combinations, other_label):
    other = answers_of(keys.draw_combinations(KEY, other_label, WHOS))
    assert sum(a != b for a, b in zip(answers_of(combinations), other)) == 30


def test_fields_are_kept_apart():
    # A who and a label cannot run into each other.
    assert (keys.Draws(KEY, "ab", "layout", "c").below(2**31) !=
            keys.Draws(KEY, "a", "layout", "bc").below(2**31))


def test_a_student_added_at_the_end_changes_no_other_copy(combinations):
    assert keys.draw_combinations(KEY, LABEL, WHOS + ["student late"])[:30] == combinations


def padding(layout, arch, levels=32):
    """{(mangled prefix, "$" before or "~" after): (alignment, bytes)} of a layout source's pads."""
    source = layout_source("padlock-x", layout, levels, arch)
    return {(prefix, mark): (int(align), int(size)) for prefix, mark, align, size in re.findall(
        r'asm\("\.section \\"\.(?:text|rdata)\$(\w+)([$~])\\",\\"[a-z]+\\"\\n\\t\.balign (\d+)'
        r'\\n\\t\.fill (\d+),1,0(?:xcc)?"\);', source)}


def unit_of(thing, arch):
    return (CODE_UNIT if thing in keys.LAYOUT_CODE else DATA_UNIT)[arch]


@pytest.mark.parametrize("arch", ["i686", "x86_64"])
def test_layout_source_moves_each_thing_by_its_level(layouts, arch):
    pads = padding(layouts[0], arch, keys.layout_levels(30))
    for thing in THINGS:
        unit, prefix = unit_of(thing, arch), keys.mangled_prefix(thing)
        (align_before, before), (align_after, after) = pads[(prefix, "$")], pads[(prefix, "~")]
        assert align_before == align_after == unit, thing
        assert before == layouts[0][thing] * unit, thing
        assert before + after == (keys.layout_levels(30) - 1) * unit, thing


# How far from their own place an honest student may slip: for code, the next instruction or a
# call's return address, up to 31 bytes on or back; for data, the second to fourth digit (4 to 12
# bytes on) or a byte into one, up to 15. Such an address must be no classmate's place: the
# grader would flag it as copied.
SLIP = {"code": 31, "data": 15}
# Where a PE image's sections start in memory: the copies' data may lie a page further in one
# copy than in another (kit.keys).
PAGE = 4096


@pytest.mark.parametrize("arch", ["i686", "x86_64"])
@pytest.mark.parametrize("thing", THINGS)
def test_a_slip_from_ones_own_place_is_no_classmates_place(layouts, arch, thing):
    prefix = keys.mangled_prefix(thing)
    places = [padding(layout, arch)[(prefix, "$")][1] for layout in layouts]
    slip = SLIP["code" if thing in keys.LAYOUT_CODE else "data"]
    for i, own in enumerate(places):
        others = set(places[:i] + places[i + 1:])
        assert not [d for d in range(-slip, slip + 1) if own + d in others], (thing, i)


@pytest.mark.parametrize("arch", ["i686", "x86_64"])
@pytest.mark.parametrize("count", [30, 256, 257])
def test_data_a_page_further_stay_apart_in_classes_of_up_to_256(arch, count):
    # Data a page further keep a slip off every classmate's place; they land on one (which
    # scripts/variants refuses) only where the levels times the unit exceed a page.
    layouts = keys.draw_layouts(KEY, LABEL, ["number %03d" % i for i in range(count)])
    for thing in keys.LAYOUT_DATA:
        places = [layout[thing] * DATA_UNIT[arch] for layout in layouts]
        further = [place + PAGE for place in places]
        near = [(p, q) for p in further for q in places if 0 < abs(p - q) <= SLIP["data"]]
        same = set(further) & set(places)
        assert not near and bool(same) == (keys.layout_levels(count) * DATA_UNIT[arch] > PAGE)


def test_decoys_lie_after_every_moved_function(layouts):
    last = max(keys.mangled_prefix(thing) for thing in keys.LAYOUT_CODE) + "~"
    decoys = [d for layout in layouts for d in layout["decoys"]]
    assert len(decoys) == 30 * keys.DECOYS
    assert all(last < first <= second and 0 <= shift < keys.DECOY_UNITS
               for first, second, shift in decoys)
    assert len({tuple(layout["decoys"]) for layout in layouts}) == 30


@pytest.mark.parametrize("qualified, prefix", [
    ("padlock::TForm1::image3d", "_ZN7padlock6TForm17image3d"),
    ("padlock_settings::kSecretDigits", "_ZN16padlock_settings13kSecretDigits"),
])
def test_mangled_prefix(qualified, prefix):
    assert keys.mangled_prefix(qualified) == prefix


@pytest.mark.parametrize("count, levels", [(1, 32), (32, 32), (33, 64), (1000, 1024)])
def test_levels_are_at_least_32_and_the_class(count, levels):
    assert keys.layout_levels(count) == levels


def test_known_draws():
    # The draws of a key and label never change from one version of the kit to the next: a
    # teacher rebuilds a lost answer sheet, or a colleague checks one, from the key and label.
    assert keys.draw_combinations(KEY, LABEL, WHOS[:3]) == [
        ("6209", "3412", "0962"), ("6673", "4123", "3667"), ("0556", "3124", "5056")]
    layout = keys.draw_layouts(KEY, LABEL, WHOS[:1])[0]
    assert layout["padlock::MakeToken"] == 11
    assert layout["decoys"][0] == ("_ZNKSs8JUVT", "_ZNSs5Vdvo", 28)
    assert keys.draw_copy_values(KEY, LABEL, WHOS[:1])[0].hex() == (
        "ac6849fe0f6d1e776d6a22920366c5537d718896ee5b2ad2689500980a680dae")
    assert keys.key_fingerprint(KEY) == "d345233c3d7a9dc2eb5cd81c2097d86f"


@pytest.mark.parametrize("bit", [0, 255])
def test_copy_values_and_fingerprint_change_with_any_key_bit(bit):
    values = keys.draw_copy_values(KEY, LABEL, WHOS)
    assert len(set(values)) == 30 and all(len(v) >= 16 for v in values)
    other = flip(KEY, bit)
    assert not set(values) & set(keys.draw_copy_values(other, LABEL, WHOS))
    assert keys.key_fingerprint(other) != keys.key_fingerprint(KEY)
