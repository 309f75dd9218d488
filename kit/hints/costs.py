"""What hints cost in grading: a hint released to a student alone costs (--hint-cost) on the item
it helps, only when that item is right, at most the item's point; a release to the whole class
costs nobody anything. The patch's hints (kit.hints.texts.PATCH) help no item grade grades: they
cost nothing there, and the gradebook's hints cell lists them."""
import argparse
import collections
import decimal
from typing import Collection, Dict, List, Optional

from kit.files import Refused, number_text, printable
from kit.hints.ledger import TO_CLASS, TO_STUDENT, Release
from kit.hints.texts import HINT_ITEMS, LEVELS

# What a hint released to a student alone costs on the item it helps, by level, when the teacher
# gives no --hint-cost; at most one point an item, with at most COST_DECIMALS decimals (the
# platforms show two).
DEFAULT_COSTS = {1: decimal.Decimal("0"), 2: decimal.Decimal("0.25"),
                 3: decimal.Decimal("0.5")}
COST_DECIMALS = 2
ITEM_POINTS = decimal.Decimal(1)
Costs = Dict[int, decimal.Decimal]  # level: cost


def parse_costs(text: str) -> Costs:
    """{level: cost} of a --hint-cost text ("1=0,2=0.25,3=0.5"; levels not given keep
    DEFAULT_COSTS), each cost from 0 to 1 with at most COST_DECIMALS decimals."""
    costs = dict(DEFAULT_COSTS)
    for part in text.split(","):
        level, _, value = part.partition("=")
        cost: Optional[decimal.Decimal]
        try:
            cost = decimal.Decimal(value.strip())
        except decimal.InvalidOperation:
            cost = None
        if (level.strip() not in [str(v) for v in LEVELS] or cost is None or not cost.is_finite()
                or not 0 <= cost <= ITEM_POINTS or int(cost.as_tuple().exponent) < -COST_DECIMALS):
            raise Refused("--hint-cost takes LEVEL=COST separated by commas, LEVEL 1 to 3, COST "
                          "from 0 to 1 with at most %d decimals (1=0,2=0.25,3=0.5), not %r" % (
                              COST_DECIMALS, printable(text)))
        costs[int(level)] = cost
    return costs


def costs_argument(text: str) -> Costs:
    """parse_costs as an argparse type."""
    try:
        return parse_costs(text)
    except Refused as error:
        raise argparse.ArgumentTypeError(str(error))


def item_costs(ledger: List[Release], copy_file: str, right: Collection[str],
               costs: Optional[Costs] = None) -> Dict[str, decimal.Decimal]:
    """{item: cost} of a student's hints (copy_file: the file of their copy; right: the items
    they have right): for each item right, the costs of the levels released to the student alone
    for it, at most ITEM_POINTS. A level the whole class got costs nothing; an item that is not
    right costs nothing."""
    costs = DEFAULT_COSTS if costs is None else costs
    taken: Dict[str, decimal.Decimal] = collections.defaultdict(decimal.Decimal)
    for row in ledger:
        if row["to"] == TO_STUDENT and row["copy"] == copy_file and row["item"] in right:
            taken[row["item"]] += costs[int(row["level"])]
    return {item: min(cost, ITEM_POINTS) for item, cost in taken.items() if cost}


def hints_cell(ledger: List[Release], copy_file: str, taken: Dict[str, decimal.Decimal]) -> str:
    """The gradebook's hints of a student: each level released to them alone (with its cost where
    it was taken: taken, as item_costs gives it) and each released to the class, in the order of
    the ledger: "compare 2, compare 3 (-0.75), check 1 (class)"."""
    mine: Dict[str, List[str]] = collections.defaultdict(list)
    for row in ledger:
        if row["to"] == TO_STUDENT and row["copy"] == copy_file:
            mine[row["item"]].append(row["level"])
    cells = []
    for item in HINT_ITEMS:
        levels = mine.get(item, [])
        for index, level in enumerate(levels):
            last = index == len(levels) - 1
            cells.append("%s %s%s" % (item, level, " (-%s)" % number_text(taken[item])
                                      if last and taken.get(item) else ""))
    cells += ["%s %s (class)" % (row["item"], row["level"]) for row in ledger
              if row["to"] == TO_CLASS]
    return ", ".join(cells)
