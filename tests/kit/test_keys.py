"""The keyed draws (kit.keys) and the layout source and fill header made from them (kit.build),
without building.

A class of 30 under one key and label: the same inputs give the same draws; one bit of the key
flipped, wherever it is, or another label gives every student another answer and layout; within
a class no two copies share an answer, nor the level of any moved function or datum, of the lock
state or of the import thunks, nor a fill level, nor the start of a filled function; the layout
source moves each thing by its level alone (a filled function's instruction, where the function
starts as its fill level says), in pads aligned to a multiple of what they move, and keeps the
total size; the fills are no-operation instructions of the drawn length, keyed right at both
ends, and the fill header says each in its place; an address a few bytes from a copy's own
place is no classmate's place, even where the data of some copies lie a page further, in classes
of up to 256 (the lock state: 128).
"""
import re

import pytest

from kit import keys
from kit.build import (CODE_UNIT, DATA_UNIT, STATE_UNIT, THUNKS_REST, fill_header,
                       layout_source)

KEY = bytes(range(32))
LABEL = "2026 autumn 2b"
WHOS = ["student s%02d" % i for i in range(30)]
THINGS = keys.LAYOUT_CODE + keys.LAYOUT_DATA + keys.LAYOUT_STATE
ARCHES = ["i686", "x86_64"]


@pytest.fixture(scope="module")
def combinations():
    return keys.draw_combinations(KEY, LABEL, WHOS)


@pytest.fixture(scope="module", params=ARCHES)
def arch(request):
    return request.param


@pytest.fixture(scope="module")
def layouts(arch):
    return keys.draw_layouts(KEY, LABEL, WHOS, arch)


def answers_of(combinations):
    return [answer for _, _, answer in combinations]


def flip(key, bit):
    data = bytearray(key)
    data[bit // 8] ^= 1 << (bit % 8)
    return bytes(data)


def test_the_same_inputs_give_the_same_draws(combinations, layouts, arch):
    assert keys.draw_combinations(bytes(range(32)), LABEL, list(WHOS)) == combinations
    assert keys.draw_layouts(bytes(range(32)), LABEL, list(WHOS), arch) == layouts


def test_a_class_shares_no_answer_and_slots_are_a_shuffle(combinations):
    assert len(set(answers_of(combinations))) == 30
    for secret, slots, answer in combinations:
        assert slots != "1234" and sorted(slots) == list("1234")
        assert "".join(secret[int(s) - 1] for s in slots) == answer


@pytest.mark.parametrize("thing", THINGS + [keys.THUNKS])
def test_a_class_shares_no_level(layouts, thing):
    levels = [layout[thing] for layout in layouts]
    assert len(set(levels)) == 30
    assert all(0 <= level < keys.layout_levels(30) for level in levels)


@pytest.mark.parametrize("count", [30, 32, 64])
@pytest.mark.parametrize("function", list(keys.FILLED))
def test_a_class_shares_no_fill_level_nor_a_filled_functions_start(arch, count, function):
    # In a full class too (32 copies, 32 levels): a free fill level is always left.
    layouts = keys.draw_layouts(KEY, LABEL, ["number %03d" % i for i in range(count)], arch)
    fill_levels = [layout["fills"][function].level for layout in layouts]
    starts = [places(layout, arch, keys.layout_levels(count))[function][0]
              for layout in layouts]
    assert len(set(fill_levels)) == len(set(starts)) == count
    assert all(0 <= k < keys.fill_levels(keys.layout_levels(count)) for k in fill_levels)


@pytest.mark.parametrize("bit", [0, 7, 8, 100, 127, 128, 255])
def test_one_key_bit_flipped_changes_every_copy(combinations, layouts, arch, bit):
    other = flip(KEY, bit)
    other_answers = answers_of(keys.draw_combinations(other, LABEL, WHOS))
    assert [who for who, a, b in zip(WHOS, answers_of(combinations), other_answers)
            if a == b] == []
    other_layouts = keys.draw_layouts(other, LABEL, WHOS, arch)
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
    """{section: (flags, alignment, bytes of fill, the fill, the bytes after it)} of a layout
    source's pads."""
    source = layout_source("padlock-x", layout, levels, arch)
    pads = re.findall(r'asm\("\.section \\"([^"\\]+)\\",\\"([a-z]+)\\"\\n\\t\.balign (\d+)'
                      r'\\n\\t\.fill (\d+),1,(0|0xcc)(?:\\n\\t\.byte ((?:0x[0-9a-f]{2},?)+))?"\);',
                      source)
    assert len(pads) == len(source.splitlines()) - 1
    return {section: (flags, int(align), int(size), fill, bytes.fromhex(
        (tail or "").replace("0x", "").replace(",", ""))) for section, flags, align, size, fill,
        tail in pads}


def unit_of(thing, arch):
    if thing in keys.FILLED:
        return keys.FILL_UNIT[thing]
    return (CODE_UNIT if thing in keys.LAYOUT_CODE else DATA_UNIT if thing in keys.LAYOUT_DATA
            else STATE_UNIT)[arch]


def section_of(thing):
    return {"code": ".text$", "data": ".rdata$", "state": ".data$"}[kind_of(thing)] + \
        keys.mangled_prefix(thing)


def kind_of(thing):
    return ("code" if thing in keys.LAYOUT_CODE else "data" if thing in keys.LAYOUT_DATA
            else "state")


# A moved function's own code without its fills, for the sums below: its size, a whole number of
# 16 bytes; its filled instruction taken to lie right after its fill before (what lies between is
# the same in every copy).
SIZE = 0x60


def places(layout, arch, levels=32):
    """{thing: (where it starts, where its graded place is, where its pad after ends)}, in bytes
    from the start of its pad before; the import thunks as THUNKS."""
    pads, result = padding(layout, arch, levels), {}
    for thing in THINGS:
        _, _, before, _, lead = pads[section_of(thing) + "$"]
        _, align, after, _, _ = pads[section_of(thing) + "~"]
        start = before + len(lead)
        fill = layout["fills"].get(thing, keys.Fill(0, (), ()))
        inside = len(b"".join(fill.before))
        size = SIZE + inside + len(b"".join(fill.after))
        end = -(-(start + size) // align) * align + after
        result[thing] = (start, start + inside, end)
    before, after = pads[".text"][2], pads[THUNKS_REST][2]
    result[keys.THUNKS] = (before, before, before + after)
    return result


def test_layout_source_moves_each_thing_by_its_level(layouts, arch):
    levels = keys.layout_levels(30)
    pads = padding(layouts[0], arch, levels)
    for thing in THINGS:
        unit, section = unit_of(thing, arch), section_of(thing)
        (flags, align_before, _, fill, _), (_, align_after, _, _, _) = (
            pads[section + "$"], pads[section + "~"])
        # Aligned to what they move, so that a thing lies right where its pad ends.
        assert (flags, fill) == {"code": ("xr", "0xcc"), "data": ("dr", "0"),
                                 "state": ("dw", "0")}[kind_of(thing)], thing
        step = keys.FILL_STEP[arch]
        assert align_before == (step if thing in keys.LAYOUT_CODE else unit), thing
        assert align_after == (step if thing in keys.FILLED else unit), thing
    for layout in layouts:
        found = places(layout, arch, levels)
        for thing in THINGS + [keys.THUNKS]:
            unit = CODE_UNIT[arch] if thing == keys.THUNKS else unit_of(thing, arch)
            at_level_0 = places(dict(layout, **{thing: 0}), arch, levels)[thing]
            lead = keys.LEAD_BYTES if thing in keys.LAYOUT_CODE else 0
            fill = keys.FILL_EDGE.get(thing, 0) + (
                keys.fill_levels(levels) - 1) * keys.FILL_STEP[arch]
            # The graded place moves by the level's units alone, whatever the fill level; the pad
            # after ends where it ends at level 0, so what follows does not move.
            assert found[thing][1] - layout[thing] * unit == (
                lead + (fill if thing in keys.FILLED else 0)), thing
            assert found[thing][2] == at_level_0[2], thing
    assert pads[".text"][:2] == pads[THUNKS_REST][:2] == ("xr", CODE_UNIT[arch])
    assert THUNKS_REST < ".text$A" < ".text$_Z"  # before every function's section


def test_a_filled_functions_unit_is_whole_fill_steps_and_code_units():
    assert all(unit % keys.FILL_STEP[arch] == unit % CODE_UNIT[arch] == 0
               for unit in keys.FILL_UNIT.values() for arch in CODE_UNIT)
    # The lead-in ends a pad before a function: whole steps too.
    assert all(keys.LEAD_BYTES % step == 0 for step in keys.FILL_STEP.values())


def is_nop(instruction):
    """Whether an instruction is one of the no-operation forms of the fills: 90; 0F 1F with a
    ModRM of mod 00 (no SIB, no address), or of mod 01 with a displacement byte (and a SIB byte
    for r/m 4); those with a 66 prefix."""
    if instruction == b"\x90":
        return True
    if instruction[:1] == b"\x66":
        instruction = instruction[1:]
    if instruction[:2] != b"\x0f\x1f" or len(instruction) < 3 or instruction[2] & 0x38:
        return False
    mod, rm = instruction[2] >> 6, instruction[2] & 7
    return len(instruction) == {(0, False): 3, (1, False): 4, (1, True): 5}.get(
        (mod, rm == 4), 0) and not (mod == 0 and rm == 5)


@pytest.mark.parametrize("instruction, nop", [
    (b"\x90", True), (b"\x0f\x1f\x00", True), (b"\x0f\x1f\x40\x7f", True),
    (b"\x0f\x1f\x44\x25\x80", True), (b"\x66\x0f\x1f\x44\x00\x00", True),
    (b"\x0f\x1f\x05\x00\x00\x00\x00", False),  # an address (RIP-relative in 64-bit code)
    (b"\x0f\x1f\xc0", False),  # a register as the operand
    (b"\x0f\x1f\x48\x00", False),  # 0F 1F /1, not a NOP
    (b"\x66\x90", False),  # xchg %ax,%ax
])
def test_is_nop(instruction, nop):
    assert is_nop(instruction) == nop


def test_fills_and_lead_ins_are_no_operations_of_their_lengths_keyed_at_both_ends(layouts,
                                                                                   arch):
    count, step = keys.fill_levels(keys.layout_levels(30)), keys.FILL_STEP[arch]
    for layout in layouts:
        codes = [layout["leads"][f] for f in keys.LAYOUT_CODE]
        assert all(len(b"".join(code)) == keys.LEAD_BYTES for code in codes)
        for function, fill in layout["fills"].items():
            edge = keys.FILL_EDGE[function]
            assert len(b"".join(fill.before)) == edge + fill.level * step
            assert len(b"".join(fill.after)) == edge + (count - 1 - fill.level) * step
            assert 0 <= fill.level < count
            codes += [fill.before, fill.after]
        for code in codes:
            assert all(is_nop(i) for i in code), code
            assert len(code[0]) in keys.KEYED_SIZES and len(code[-1]) in keys.KEYED_SIZES
    # What lies right next to a function, and right before and after its filled instruction,
    # is every copy's own.
    for edge in [lambda l: l["leads"]["padlock::MakeToken"][-1]] + [
            lambda l, f=f: l["fills"][f].before[-1] for f in keys.FILLED] + [
            lambda l, f=f: l["fills"][f].after[0] for f in keys.FILLED]:
        assert len({edge(layout) for layout in layouts}) >= 25


def test_the_fill_header_gives_every_place_its_fill(layouts):
    header = fill_header("padlock-x", layouts[0])
    defined = dict(re.findall(r'^#define PADLOCK_FILL_(k\w+) "(.*)"$', header, re.MULTILINE))
    assert sorted(defined) == sorted("k%s%s" % (place, side) for place in keys.FILLED.values()
                                     for side in ("Before", "After"))
    for function, place in keys.FILLED.items():
        fill = layouts[0]["fills"][function]
        for side, code in (("Before", fill.before), ("After", fill.after)):
            lines = defined["k" + place + side].split("\\n\\t")
            assert [bytes.fromhex(line[len(".byte "):].replace("0x", "").replace(",", ""))
                    for line in lines] == list(code)


# How far from their own place an honest student may slip: for code, the next instruction or a
# call's return address, up to 31 bytes on or back; for data, the second to fourth digit (4 to 12
# bytes on) or a byte into one, up to 15. Such an address must be no classmate's place: the
# grader would flag it as copied.
SLIP = {"code": 31, "data": 15}
# Where a PE image's sections start in memory: the copies' data may lie a page further in one
# copy than in another (kit.keys).
PAGE = 4096


@pytest.mark.parametrize("thing", THINGS)
def test_a_slip_from_ones_own_place_is_no_classmates_place(layouts, arch, thing):
    graded = [places(layout, arch)[thing][1] for layout in layouts]
    slip = SLIP["code" if thing in keys.LAYOUT_CODE else "data"]
    for i, own in enumerate(graded):
        others = set(graded[:i] + graded[i + 1:])
        assert not [d for d in range(-slip, slip + 1) if own + d in others], (thing, i)


@pytest.mark.parametrize("count", [30, 128, 129, 256, 257])
def test_data_a_page_further_stay_apart_in_classes_of_up_to_256(arch, count):
    # Data a page further keep a slip off every classmate's place; they land on one (which
    # scripts/variants refuses) only where the levels times the unit exceed a page: for the lock
    # state, with its 32-byte units, above 128.
    layouts = keys.draw_layouts(KEY, LABEL, ["number %03d" % i for i in range(count)], arch)
    for thing in keys.LAYOUT_DATA + keys.LAYOUT_STATE:
        unit = unit_of(thing, arch)
        own = [layout[thing] * unit for layout in layouts]
        further = [place + PAGE for place in own]
        near = [(p, q) for p in further for q in own if 0 < abs(p - q) <= SLIP["data"]]
        same = set(further) & set(own)
        assert not near and bool(same) == (keys.layout_levels(count) * unit > PAGE), thing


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


KNOWN_RUN_TIME = (23, 18)  # the lock state's level, the import thunks'
KNOWN_FILL_LEVEL = 43  # TForm1::image's
KNOWN_FIRST_NOP = "660f1f449c1a"  # of its fill before the check call


def test_known_draws():
    # The draws of a key and label never change from one version of the kit to the next: a
    # teacher rebuilds a lost answer sheet, or a colleague checks one, from the key and label.
    assert keys.draw_combinations(KEY, LABEL, WHOS[:3]) == [
        ("6209", "3412", "0962"), ("6673", "4123", "3667"), ("0556", "3124", "5056")]
    layout = keys.draw_layouts(KEY, LABEL, WHOS[:1])[0]
    assert layout["padlock::MakeToken"] == 11
    assert layout["decoys"][0] == ("_ZNKSs8JUVT", "_ZNSs5Vdvo", 28)
    assert (layout["padlock::Lock"], layout[keys.THUNKS]) == KNOWN_RUN_TIME
    assert layout["fills"]["padlock::TForm1::image"].level == KNOWN_FILL_LEVEL
    assert layout["fills"]["padlock::TForm1::image"].before[0].hex() == KNOWN_FIRST_NOP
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
