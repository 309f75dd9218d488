"""A class through a term (kit.keys.draw_class): copies that never change under a student.

- Version 1, the draws of every folder made before versions: the same copies as the kit always
  drew (frozen here from the kit before versions), fresh and through draw_class.
- Version 2: any order of one roster gives the same draws; late joiners (both versions) leave
  every recorded copy's draws as they were, a student who left keeps theirs, and the class rules
  (no shared answer, level, fill level nor start of a filled function) hold among old and new
  copies as far as the places allow; version 1 refuses a class its levels cannot hold, with the
  way out.
- A class of 10,000 under one label, laid out: its places shared as evenly as the class allows,
  every copy within 1 MiB (the padding of its layout source and fills, and the measured copies).
- The answer key's check: version 2's intended sharing passes, any other shared address does not.
"""
import collections
import hashlib
import random
import re

import pytest

from kit import files, keys, mistakes
from kit.answerkey import SUBMITTED
from kit.classfolder import Place, check_layouts_apart
from kit.hints import texts as hints
from kit.build import fill_header, layout_source
from kit.files import Refused

KEY = bytes(range(32))
LABEL = "2026 autumn 2b"
ARCHES = ["i686", "x86_64"]
ROSTER = ["student s2026-%03d" % i for i in range(12)]
THINGS = keys.LAYOUT_CODE + keys.LAYOUT_DATA + keys.LAYOUT_STATE + [keys.THUNKS]


def digest(value):
    return hashlib.sha256(repr(value).encode()).hexdigest()


# The kit's draws before versions, for KEY, LABEL and the first n of "student s2026-000"...:
# digests of draw_combinations, draw_copy_values and draw_layouts (each width).
FROZEN = {
    12: {"combinations": "d76fc5ccdc27eb52b9ac78d30d417891e57ce65d110f9d476b5d60e1ee014d54",
         "values": "a24c7e5bd8ebda18035f79145c52787e81777b1fa1d62dc89c014f204baead3f",
         "i686": "525f8a66cfa03befe0de7df0051c226ad2105a875ba40d6b4ca4a54aabcf6a5a",
         "x86_64": "1db18a2d23d5a89b9a7d0d1e37b103581d65ec4e0c27d1289f8c8c336270ec31"},
    40: {"combinations": "f6f88bb3ff07bbbe2193d221efc0f4b80f8c862f4826589d9a5722b28eb4e116",
         "values": "4b7a407462aca43940be14d918c60fc4225ac6f097db3ca68f1fd2c41503f422",
         "i686": "04ad010924c55efb89589738cfa250a010f9ba9cf21f6996f71a4a6ffbf6831d",
         "x86_64": "04fe1d7c0b5797d65dca6aa6e28abe5fc5167700a6c6092cee69bf3c06419f5a"},
}
FROZEN_ANSWERS = ["3245", "6685", "9782", "8853", "2553", "8930", "5523", "7474", "6310", "7345",
                  "5289", "9556"]
FROZEN_MAKE_TOKEN = [29, 30, 17, 27, 16, 26, 4, 6, 20, 25, 0, 19]


def roster(n):
    return ["student s2026-%03d" % i for i in range(n)]


@pytest.mark.parametrize("n", sorted(FROZEN))
def test_version_1_draws_are_those_the_kit_always_drew(n):
    whos = roster(n)
    drawn = {"combinations": keys.draw_combinations(KEY, LABEL, whos),
             "values": keys.draw_copy_values(KEY, LABEL, whos)}
    drawn.update({arch: keys.draw_layouts(KEY, LABEL, whos, arch) for arch in ARCHES})
    assert {what: digest(value) for what, value in drawn.items()} == FROZEN[n]
    if n == 12:
        assert [c.answer for c in drawn["combinations"]] == FROZEN_ANSWERS
        assert [layout["padlock::MakeToken"] for layout in drawn["i686"]] == FROZEN_MAKE_TOKEN
    for arch in ARCHES:  # a folder of version 1, read back, re-issued, verified
        again = keys.draw_class(KEY, LABEL, whos, keys.DRAWS_V1, arch)
        assert list(again.copies) == whos and again.levels == keys.layout_levels(n)
        assert [c.combination for c in again.copies.values()] == drawn["combinations"]
        assert [c.value for c in again.copies.values()] == drawn["values"]
        assert [c.layout for c in again.copies.values()] == drawn[arch]


@pytest.mark.parametrize("made, version", [({}, 1), ({"draws": 1}, 1), ({"draws": 2}, 2)])
def test_the_version_of_a_folder(made, version):
    assert keys.draws_version(dict(made, label=LABEL)) == version


def test_a_version_the_kit_does_not_know_is_refused():
    with pytest.raises(Refused, match="version 3, which this kit does not know"):
        keys.draws_version({"draws": 3})


def shuffled(whos, seed):
    whos = list(whos)
    random.Random(seed).shuffle(whos)
    return whos


@pytest.mark.parametrize("arch", ARCHES)
@pytest.mark.parametrize("order", [ROSTER[::-1], shuffled(ROSTER, 1), shuffled(ROSTER, 2)])
def test_version_2_any_order_of_a_roster_gives_the_same_draws(order, arch):
    first = keys.draw_class(KEY, LABEL, ROSTER, keys.DRAWS_V2, arch)
    again = keys.draw_class(KEY, LABEL, order, keys.DRAWS_V2, arch)
    assert again == first and list(again.copies) == keys.rank_order(KEY, LABEL, ROSTER)
    assert list(first.copies) != ROSTER  # drawn in rank order, not the roster's


def late(n):
    return ["student late-%02d" % i for i in range(n)]


# (how the roster changes, the new roster from the old)
CHANGES = [
    ("reversed", lambda old: old[::-1]),
    ("shuffled", lambda old: shuffled(old, 3)),
    ("one inserted at the top", lambda old: late(1) + old),
    ("one inserted in the middle", lambda old: old[:6] + late(1) + old[6:]),
    ("one added at the end", lambda old: old + late(1)),
    ("one removed", lambda old: old[:4] + old[5:]),
    ("several added at once, one removed", lambda old: late(3)[:1] + old[1:] + late(3)[1:]),
    ("the old roster's students all gone, 5 new", lambda old: late(5)),
]


def check_class_rules(draws, arch):
    """No two copies share an answer, a level, a fill level or a filled function's start, as far
    as the places allow: where there are more copies than places, no place has more than one copy
    more than another."""
    copies = list(draws.copies.values())
    answers = collections.Counter(c.combination.answer for c in copies)
    assert max(answers.values()) == 1
    assert all(secret[int(slots[0]) - 1] + secret[int(slots[1]) - 1] + secret[int(slots[2]) - 1]
               + secret[int(slots[3]) - 1] == answer and sorted(slots) == list("1234") != list(
                   slots) for secret, slots, answer in (c.combination for c in copies))
    for thing in THINGS:
        uses = collections.Counter(c.layout[thing] for c in copies)
        assert set(uses) <= set(range(draws.levels))
        if len(copies) <= draws.levels:
            assert max(uses.values()) == 1, thing
        else:
            assert len(uses) == draws.levels and max(uses.values()) - min(uses.values()) <= 1
    for function in keys.FILLED:
        fills = collections.Counter(c.layout["fills"][function].level for c in copies)
        starts = collections.Counter(keys.fill_start(c.layout, function, arch) for c in copies)
        assert set(fills) <= set(range(keys.fill_levels(draws.levels))), function
        if len(copies) <= draws.levels:
            assert max(fills.values()) == max(starts.values()) == 1, function


@pytest.mark.parametrize("version", [keys.DRAWS_V1, keys.DRAWS_V2])
@pytest.mark.parametrize("arch", ARCHES)
@pytest.mark.parametrize("change", [c for _, c in CHANGES], ids=[n for n, _ in CHANGES])
def test_a_roster_change_leaves_every_recorded_copy_as_it_was(change, arch, version):
    before = keys.draw_class(KEY, LABEL, ROSTER, version, arch)
    new_roster = change(ROSTER)
    after = keys.draw_class(KEY, LABEL, new_roster, version, arch, recorded=list(before.copies))
    # Every recorded copy keeps its draws, in its place in the order; a student who left too.
    assert list(after.copies)[:len(before.copies)] == list(before.copies)
    assert {who: after.copies[who] for who in before.copies} == before.copies
    added = [who for who in new_roster if who not in before.copies]
    assert sorted(after.added) == sorted(added) and set(after.copies) == set(ROSTER) | set(added)
    assert after.levels == before.levels
    check_class_rules(after, arch)
    if version == keys.DRAWS_V2:  # the newcomers in their rank order, whatever the roster's
        assert after.added == keys.rank_order(KEY, LABEL, added)
    else:  # in the roster's order: the draws of the whole list, as the kit always drew them
        assert after.added == added
        whole = list(after.copies)
        assert [c.combination for c in after.copies.values()] == keys.draw_combinations(
            KEY, LABEL, whole)
        assert [c.layout for c in after.copies.values()] == keys.draw_layouts(
            KEY, LABEL, whole, arch, before.levels)
    # The same run again changes nothing.
    assert keys.draw_class(KEY, LABEL, new_roster, version, arch,
                           recorded=list(after.copies)) == after._replace(added=[])


@pytest.mark.parametrize("version", [keys.DRAWS_V1, keys.DRAWS_V2])
def test_late_joiners_in_several_runs_keep_every_earlier_copy(version):
    recorded = keys.draw_class(KEY, LABEL, roster(20), version)
    for run in range(3):  # 20 + 4 + 4 + 4 fill version 1's 32 levels
        whos = roster(20) + ["student run%d-%d" % (r, i) for r in range(run + 1) for i in range(4)]
        grown = keys.draw_class(KEY, LABEL, shuffled(whos, run), version,
                                recorded=list(recorded.copies))
        assert {who: grown.copies[who] for who in recorded.copies} == recorded.copies
        assert len(grown.added) == 4
        check_class_rules(grown, "i686")
        recorded = grown


def test_version_1_refuses_late_joiners_its_levels_cannot_hold_and_says_what_to_do():
    recorded = list(keys.draw_class(KEY, LABEL, roster(30), keys.DRAWS_V1).copies)
    assert len(keys.draw_class(KEY, LABEL, roster(32), keys.DRAWS_V1, recorded=recorded).added) == 2
    with pytest.raises(Refused, match=r"at most 32 copies; its 30 copies and 3 new ones make 33\. "
                                      r"Its copies stay as they are: .* --label 2026 autumn "
                                      r"2b-late"):
        keys.draw_class(KEY, LABEL, roster(33), keys.DRAWS_V1, recorded=recorded)


@pytest.mark.parametrize("arch", ARCHES)
def test_version_2_keeps_the_class_rules_up_to_its_levels(arch):
    draws = keys.draw_class(KEY, LABEL, roster(keys.LEVELS), keys.DRAWS_V2, arch)
    assert draws.levels == keys.LEVELS
    check_class_rules(draws, arch)


def test_places_are_shared_evenly_once_all_are_taken():
    places, drawn = keys.Places(3), iter([0, 0, 0] * 100)
    taken = [places.pick(lambda: next(drawn)) for _ in range(7)]
    # Free places while there are: 0, then the next free after the repeated candidate.
    assert taken[:3] == [0, 1, 2] and sorted(taken[3:6]) == [0, 1, 2] and taken[6] == 0
    assert places.uses == [3, 2, 2] and places.least == 2


def padding_of(layout, levels, arch):
    """The bytes a copy's layout source and fill header lay out: the pads' fills and the bytes of
    their lead-ins and of the fills."""
    text = layout_source("padlock-x", layout, levels, arch) + fill_header("padlock-x", layout)
    fills = sum(int(size) for size in re.findall(r"\.fill (\d+),", text))
    return fills + sum(line.count(",") + 1 for line in re.findall(r"\.byte ([0-9a-fx,]+)", text))


def copy_size(layout, levels, arch):
    """A copy's size from its layout: the measured copy with 32 levels, and the padding its
    layout source and fills add (the padding is the same in every copy of a level count)."""
    one = keys.draw_layouts(KEY, LABEL, ["student measured"], arch, 32)[0]
    return (keys.MEASURED_COPY[arch][32] + padding_of(layout, levels, arch)
            - padding_of(one, 32, arch))


@pytest.mark.parametrize("arch", ARCHES)
def test_the_size_a_layout_gives_is_the_measured_copy_s(arch):
    sizes = {levels: copy_size(keys.draw_layouts(KEY, LABEL, ["student x"], arch, levels)[0],
                               levels, arch) for levels in keys.MEASURED_COPY[arch]}
    assert sizes == keys.MEASURED_COPY[arch]
    # 128 levels: the largest power of two that keeps a release copy (i686) within 1 MiB.
    assert keys.MEASURED_COPY["i686"][keys.LEVELS] <= keys.COPY_LIMIT
    assert keys.MEASURED_COPY["i686"][2 * keys.LEVELS] > keys.COPY_LIMIT


@pytest.fixture(scope="module")
def class_of_10000():
    return keys.draw_class(KEY, "a class of 10000", ["student %05d" % i for i in range(10000)],
                           keys.DRAWS_V2)


def test_a_class_of_10000_under_one_label(class_of_10000):
    draws = class_of_10000
    assert len(draws.copies) == 10000 and draws.levels == keys.LEVELS
    check_class_rules(draws, "i686")  # every answer its own; levels 78 or 79 copies each
    copies = list(draws.copies.values())
    for function in keys.FILLED:  # the starts as even as the fill levels let them be
        starts = collections.Counter(keys.fill_start(c.layout, function, "i686") for c in copies)
        fills = collections.Counter(c.layout["fills"][function].level for c in copies)
        assert len(fills) == keys.fill_levels(keys.LEVELS)
        assert max(fills.values()) - min(fills.values()) <= 2 * 10000 // len(fills), function
        assert max(starts.values()) <= 2 * -(-10000 // len(starts)), function
    sizes = {copy_size(c.layout, draws.levels, "i686") for c in copies[::97]}  # from layouts
    assert sizes == {keys.MEASURED_COPY["i686"][keys.LEVELS]} and max(sizes) <= keys.COPY_LIMIT


def key_rows(names, places):
    """An answer key ({file: {item: Place}}) of copies with their digits (the column a
    submission gives) at the given addresses."""
    return {name: {"digits": Place("digits", va, None, b"", None, "", 8)}
            for name, va in zip(names, places)}


def test_the_answer_key_admits_a_shared_address_only_where_the_draws_share_it():
    draws = keys.draw_class(KEY, LABEL, roster(300), keys.DRAWS_V2)
    by_level = collections.defaultdict(list)
    for who, copy in draws.copies.items():
        by_level[copy.layout["padlock_settings::kSecretDigits"]].append(who)
    one, other = next(whos for whos in by_level.values() if len(whos) >= 2)[:2]
    third = next(whos[0] for whos in by_level.values() if one not in whos)
    layouts = {who: copy.layout for who, copy in draws.copies.items()}
    check_layouts_apart(key_rows([one, other], [0x454c20] * 2), "i686", layouts)
    with pytest.raises(Refused, match="their layouts collide"):  # no layouts: never shared
        check_layouts_apart(key_rows([one, other], [0x454c20] * 2), "i686")
    with pytest.raises(Refused, match="their layouts collide"):  # drawn apart, found together
        check_layouts_apart(key_rows([one, third], [0x454c20] * 2), "i686", layouts)
    with pytest.raises(Refused, match="less than 16 bytes apart"):
        check_layouts_apart(key_rows([one, other, third], [0x454c20] * 2 + [0x454c28]), "i686",
                            layouts)


@pytest.mark.parametrize("evidence, named, alone", [
    # Places apart (version 1, or a class within the levels): every copy fits its own answers.
    ({"B": ["combination", "check"], "C": ["compare"]}, ["B"], ["compare"]),
    ({"B": ["combination", "check"], "C": ["compare", "digits"]}, ["B", "C"], []),
    # Shared places: C and D share some of the source's places; only the source is named.
    ({"B": ["check", "compare", "digits"], "C": ["check", "compare"], "D": ["digits"]}, ["B"],
     []),
    # C fits an answer B does not: evidence of its own.
    ({"B": ["check", "compare", "MakeToken"], "C": ["check", "digits"]}, ["B", "C"], []),
    # Nothing tells copies that fit the very same answers apart: both named.
    ({"B": ["compare", "digits"], "C": ["compare", "digits"]}, ["B", "C"], []),
    ({"B": ["check"], "C": ["check"], "D": ["digits"]}, [], ["check", "digits"]),
])
def test_a_flag_names_the_copies_the_answers_came_from(evidence, named, alone):
    flagged, unflagged = mistakes.flag_sources(evidence)
    assert [other for other, _ in flagged] == named and unflagged == alone
    assert all(items == evidence[other] for other, items in flagged)


def class_of(count, slots):
    """Facts and one level-2 hint ("the dial slots are at ...") per copy of a class of count
    copies whose dial slots lie at slots(k)."""
    facts = {"padlock-%05d.exe" % k: {
        "dial slots": "0x%08x" % slots(k), "answer combination": "%04d" % k,
        **{"answer " + column: "0x%08x" % (0x500000 + 16 * k) for column in SUBMITTED}}
        for k in range(count)}
    class_hints = {file: [hints.Hint("combination", 2, (("dial slots", f["dial slots"]),),
                                     "slots at " + f["dial slots"], "")]
                   for file, f in facts.items()}
    return class_hints, facts


@pytest.mark.parametrize("count, shared, refusal", [
    (keys.LEVELS, False, None),
    (keys.LEVELS, True, "padlock-00000.exe, combination level 2: holds for padlock-00001.exe"),
    # More copies than places: a hint holds for the classmates that share what it names.
    (keys.LEVELS + 1, True, None),
])
def test_hints_hold_for_their_own_copy_alone_where_places_are_not_shared(count, shared, refusal):
    class_hints, facts = class_of(count, lambda k: 0x454c20 + 16 * (k // 2 if shared else k))
    if refusal is None:
        hints.check_hints(class_hints, facts)
    else:
        with pytest.raises(Refused, match=re.escape(refusal)):
            hints.check_hints(class_hints, facts)
    # Never a hint that is false of its own copy.
    class_hints["padlock-00000.exe"][0] = class_hints["padlock-00000.exe"][0]._replace(
        facts=(("dial slots", "0x00000001"),))
    with pytest.raises(Refused, match="combination level 2: false of its copy"):
        hints.check_hints(class_hints, facts)


MADE = {"label": LABEL, "key": "k" * 32, "roster": "r" * 64, "copies": 12, "arch": "i686",
        "layout": "a layout each"}


@pytest.mark.parametrize("was, run, otherwise", [
    (MADE, MADE, []),  # a folder made before versions, made again as version 1
    (MADE, dict(MADE, draws=1), []),
    (dict(MADE, draws=2), dict(MADE, draws=2), []),
    (dict(MADE, draws=2), MADE, ["draws' version 2, not 1"]),  # never re-made by other draws
    (MADE, dict(MADE, draws=2), ["draws' version 1, not 2"]),
])
def test_a_folder_is_made_again_only_by_the_draws_that_made_it(was, run, otherwise):
    assert files.differences(files.Record(was, {}, {}), run, {}) == (otherwise, [])
    assert keys.draws_version(was) == files.made_field(was, keys.RECORD_FIELD)


@pytest.mark.parametrize("version", [keys.DRAWS_V1, keys.DRAWS_V2])
def test_recorded_copies_drawn_again_to_other_answers_are_refused(version):
    first = keys.draw_class(KEY, LABEL, ROSTER, version)
    answers = {who: copy.combination.answer for who, copy in first.copies.items()}
    grown = keys.draw_class(KEY, LABEL, ROSTER + late(2), version, recorded=list(first.copies),
                            recorded_answers=answers)
    assert {who: grown.copies[who] for who in first.copies} == first.copies
    # Another label (or key): refused.
    with pytest.raises(Refused, match=r"\(12 of 12 recorded copies, student s2026-0\d\d among "
                                      r"them, draw other answers\)"):
        keys.draw_class(KEY, "another", ROSTER + late(2), version, recorded=list(first.copies),
                        recorded_answers=answers)
