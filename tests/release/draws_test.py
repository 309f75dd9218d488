#!/usr/bin/env python3
"""Tests of the keyed draws of the classroom kit (scripts/classkit.py), without building:

  draws_test.py --scripts DIR

- the same key, label and class give the same combinations and layouts;
- one bit of the key flipped, wherever it is, gives a class of 30 with other answers for every
  student, and other layouts; another label does the same;
- within a class no two copies share an answer, nor the level of any moved function or datum;
  dial slots are never the plain order;
- the layout source moves each function or datum by its level and keeps the total size; the
  stretches of other functions that move lie after all of them.
"""
import argparse
import importlib
import re
import sys

from testkit import expect, failures


def flip(key, bit):
    data = bytearray(key)
    data[bit // 8] ^= 1 << (bit % 8)
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scripts", required=True)
    args = parser.parse_args()
    sys.path.insert(0, args.scripts)
    kit = importlib.import_module("classkit")

    key = bytes(range(32))
    label = "2026 autumn 2b"
    whos = ["student s%02d" % i for i in range(30)]
    combinations = kit.draw_combinations(key, label, whos)
    layouts = kit.draw_layouts(key, label, whos)
    expect(combinations == kit.draw_combinations(bytes(range(32)), label, list(whos)) and
           layouts == kit.draw_layouts(bytes(range(32)), label, list(whos)),
           "the same key, label and class give the same draws")
    answers = [answer for _, _, answer in combinations]
    expect(len(set(answers)) == 30, "no two of 30 copies share an answer")
    expect(all(slots != "1234" and sorted(slots) == list("1234") for _, slots, _ in combinations)
           and all(secret[int(s) - 1] == a
                   for (secret, slots, answer) in combinations for s, a in zip(slots, answer)),
           "slots are a shuffle, never 1234, and the answer is the secret through the slots")
    for thing in kit.LAYOUT_CODE + kit.LAYOUT_DATA:
        levels = [layout[thing] for layout in layouts]
        expect(len(set(levels)) == 30 and all(0 <= v < kit.layout_levels(30) for v in levels),
               "%s: 30 different levels below %d" % (thing, kit.layout_levels(30)))

    for bit in (0, 7, 8, 100, 127, 128, 255):
        other = flip(key, bit)
        other_answers = [answer for _, _, answer in kit.draw_combinations(other, label, whos)]
        other_layouts = kit.draw_layouts(other, label, whos)
        same = [who for who, a, b in zip(whos, answers, other_answers) if a == b]
        expect(not same, "key bit %d flipped: every one of the 30 students has another answer "
               "%s" % (bit, same or ""))
        expect(sum(a != b for a, b in zip(layouts, other_layouts)) == 30,
               "key bit %d flipped: every one of the 30 copies has another layout" % bit)
    for other_label in ("2026 autumn 2c", "2026 autumn 2b ", ""):
        other_answers = [a for _, _, a in kit.draw_combinations(key, other_label, whos)]
        expect(sum(a != b for a, b in zip(answers, other_answers)) == 30,
               "label %r instead of %r: every student has another answer" % (other_label, label))
    # The fields are kept apart: a who and a label cannot run into each other.
    expect(kit.Draws(key, "ab", "layout", "c").below(2**31) !=
           kit.Draws(key, "a", "layout", "bc").below(2**31), "label 'ab' + who 'c' is not "
           "label 'a' + who 'bc'")
    # Adding a student at the end changes no one else's answer.
    longer = kit.draw_combinations(key, label, whos + ["student late"])
    expect(longer[:30] == combinations, "a student added at the end changes no other copy")

    # The layout source: before each thing its level in units, after it the rest, so that the
    # total never changes and each thing moves by its own level alone.
    source = kit.layout_source("padlock-x", layouts[0], kit.layout_levels(30), "i686")
    padding = {}
    for kind, prefix, mark, size in re.findall(
            r'asm\("\.section \\"\.(text|rdata)\$(\w+)([$~])\\",\\"[a-z]+\\"\\n\\t\.balign \d+'
            r'\\n\\t\.fill (\d+),1,0(?:xcc)?"\);', source):
        padding[(prefix, mark)] = int(size)
    for thing in kit.LAYOUT_CODE + kit.LAYOUT_DATA:
        unit = (kit.CODE_UNIT if thing in kit.LAYOUT_CODE else kit.DATA_UNIT)["i686"]
        prefix = kit.mangled_prefix(thing)
        before, after = padding.get((prefix, "$")), padding.get((prefix, "~"))
        expect(before == layouts[0][thing] * unit and before + after ==
               (kit.layout_levels(30) - 1) * unit,
               "%s: %s bytes before it (level %d), %s after" % (
                   thing, before, layouts[0][thing], after))
    last = max(kit.mangled_prefix(thing) for thing in kit.LAYOUT_CODE) + "~"
    decoys = [d for layout in layouts for d in layout["decoys"]]
    expect(len(decoys) == 30 * kit.DECOYS and all(
        last < first <= second and 0 <= shift < kit.DECOY_UNITS for first, second, shift in decoys)
        and len({tuple(layout["decoys"]) for layout in layouts}) == 30,
        "every copy has its own %d stretches, all after the last moved function" % kit.DECOYS)
    expect(kit.mangled_prefix("padlock::TForm1::image3d") == "_ZN7padlock6TForm17image3d",
           "the mangled name of padlock::TForm1::image3d starts _ZN7padlock6TForm17image3d")
    expect([kit.layout_levels(n) for n in (1, 32, 33, 1000)] == [32, 32, 64, 1024],
           "levels: at least 32 and at least the class")

    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
