"""The teacher's key and the keyed draws of each copy.

Convention: a copy is known by its `who`: "student <id>" with a roster, else "number <nn>"
("number 01"). Everything a copy draws comes from HMAC-SHA-256 under the teacher's key of the
class label, the purpose of the draw and the copy's who: without the key, one copy's draws say
nothing of another's beyond what the draws' rules say (no two copies of a class share an answer,
nor the level of any moved function or datum, nor the place of the lock state or of the import
thunks, nor the distance inside a function of any filled place; in a class larger than the
places, version 2 shares them as evenly as the class allows). The draws are versioned (see
"Versions of the draws" below): a class folder's copies are always drawn by the version that
made them, and draw_class draws a class, late joiners included, by either.
"""
import functools
import hashlib
import hmac
import os
import re
import secrets
from typing import Any, Callable, Iterable, NamedTuple, Sequence

from kit.environment import config_home
from kit.files import OWNER_ONLY, Refused

KEY_BYTES = 32  # a new key: 256 bits
MIN_KEY_BYTES = 16  # a key read from a file: at least 128 bits


# The teacher's key ---------------------------------------------------------------------------

def default_key_path() -> str:
    """$XDG_CONFIG_HOME/padlock/teacher.key, else ~/.config/padlock/teacher.key."""
    return os.path.join(config_home(), "padlock", "teacher.key")


def read_key(path: str) -> bytes:
    """The key in the file at path (hexadecimal text). Refuses a file others may read, or a key
    shorter than 128 bits."""
    try:
        mode = os.stat(path).st_mode
        with open(path) as f:
            text = f.read().strip()
    except OSError as error:
        raise Refused("cannot read the key file %s: %s" % (path, error.strerror))
    if mode & 0o077:
        raise Refused("the key file %s may be read by others (mode %o): chmod 600 %s" % (
            path, mode & 0o777, path))
    if not re.fullmatch(r"(?:[0-9a-fA-F]{2})+", text) or len(text) < 2 * MIN_KEY_BYTES:
        raise Refused("the key file %s does not hold a key: %d or more hexadecimal digits "
                      "expected" % (path, 2 * MIN_KEY_BYTES))
    return bytes.fromhex(text)


def new_key() -> bytes:
    return secrets.token_bytes(KEY_BYTES)


def key_fingerprint(key: bytes) -> str:
    """A digest that tells two keys apart and reveals nothing of either: HMAC-SHA-256 under the
    key of a fixed text, its first 128 bits in hexadecimal."""
    return hmac.new(key, b"padlock class kit 1: the key's fingerprint",
                    hashlib.sha256).hexdigest()[:32]


def write_key(path: str, key: bytes) -> None:
    """Writes a new key file, readable by its owner only; never replaces an existing one."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, OWNER_ONLY)
    except FileExistsError:
        raise Refused("the key file %s appeared while the copies were made: run again" % path)
    with os.fdopen(descriptor, "w") as f:
        f.write(key.hex() + "\n")


# Keyed draws ---------------------------------------------------------------------------------

def _field(text: str) -> bytes:
    data = text.encode("utf-8")
    return len(data).to_bytes(4, "big") + data


@functools.lru_cache(maxsize=8)
def keyed(key: bytes) -> "hmac.HMAC":
    """HMAC-SHA-256 under key, before any message: copied for each block (the key's set-up once)."""
    return hmac.new(key, digestmod=hashlib.sha256)


class Draws:
    """Uniform draws for one copy and one purpose: HMAC-SHA-256 under the key, in counter mode
    over the label, the purpose and the copy's who (each field length-prefixed)."""

    def __init__(self, key: bytes, label: str, purpose: str, who: str) -> None:
        self.key = key
        self.message = b"padlock class kit 1" + _field(label) + _field(purpose) + _field(who)
        self.counter = 0
        self.pool = b""
        self.used = 0  # of the pool

    def take(self, count: int) -> bytes:
        """count uniform bytes: the blocks' bytes in order."""
        while len(self.pool) - self.used < count:
            block = self.message + self.counter.to_bytes(8, "big")
            mac = keyed(self.key).copy()
            mac.update(block)
            self.pool = self.pool[self.used:] + mac.digest()
            self.used = 0
            self.counter += 1
        self.used += count
        return self.pool[self.used - count:self.used]

    def below(self, n: int) -> int:
        """A uniform value below n."""
        limit = (1 << 32) // n * n
        while True:
            word = int.from_bytes(self.take(4), "big")
            if word < limit:
                return word % n


class Combination(NamedTuple):
    """A copy's combination, each a text of four digits."""
    secret: str  # the stored digits, first to fourth
    slots: str  # the slot (1-4) of dials a, b, c, d (never 1234)
    answer: str  # the digit each dial must show


def combination_drawn(draws: "Draws") -> Combination:
    """One combination of draws: the stored digits first to fourth, the slot (1-4) of dials a, b,
    c, d (a shuffle, drawn again while it is 1234), and the digit each dial must show."""
    secret = "".join(str(draws.below(10)) for _ in range(4))
    slots = "1234"
    while slots == "1234":
        order = [1, 2, 3, 4]
        for i in range(3, 0, -1):
            j = draws.below(i + 1)
            order[i], order[j] = order[j], order[i]
        slots = "".join(map(str, order))
    return Combination(secret, slots, "".join(secret[int(s) - 1] for s in slots))


def draw_combinations(key: bytes, label: str, whos: Iterable[str]) -> list[Combination]:
    """For each copy, in order, its Combination. No two copies share an answer: a copy whose
    answer an earlier one has draws again."""
    result: list[Combination] = []
    answers: set[str] = set()
    for who in whos:
        draws = Draws(key, label, "combination", who)
        while True:
            secret, slots, answer = combination_drawn(draws)
            if answer not in answers:
                break
        answers.add(answer)
        result.append(Combination(secret, slots, answer))
    return result


COPY_VALUE_BYTES = 32


def draw_copy_values(key: bytes, label: str, whos: Iterable[str]) -> list[bytes]:
    """For each copy, in order, a value of its own (COPY_VALUE_BYTES bytes) that the copy carries
    and nothing reads: without the key, no copy can be rebuilt from another and the checksums
    of the class, even where the two differ in nothing else (one layout for all)."""
    return [Draws(key, label, "copy value", who).take(COPY_VALUE_BYTES) for who in whos]


# Layouts -------------------------------------------------------------------------------------

# What a debugger looks for, as the linker lays it out: the functions (every function has an
# input section .text$<mangled name>) and the data (.rdata$<mangled name>), sorted by name. Each
# copy puts padding right before and right after each of them: before, `level` units; after, the
# rest of `levels` - 1 units (kit.build gives the unit: 32 bytes for code, 16 for data; a filled
# function has its own, FILL_UNIT below). A pad before a function ends in its lead-in (LEAD_BYTES
# below), the same length in every copy. Each pad is aligned to a multiple of the alignment of
# every section it moves (a data pad to its unit, a pad before a function to a function's
# alignment: a fill step, below), and is a whole number of its alignments long, so:
# - the pad before starts where what precedes it ends, rounded up to its alignment; what precedes
#   is laid out alike in every copy (by the last point below, for an earlier thing), so the pad
#   starts at the same place P in every copy;
# - the thing starts `level` units (and a function's lead-in) after P, the only place that
#   differs from copy to copy;
# - the pad after starts at the thing's end rounded up to its alignment, `level` units plus the
#   thing's size rounded up after P, and ends `levels` - 1 units plus that size after P: at the
#   same place in every copy, so what follows moves by the same amount in every copy.
# The levels of one thing are all different within a class, so the places of one thing lie at
# least a unit apart: an address a few bytes from one's own place is no other copy's place.
# The functions with fills in them (FILLED, below) keep this for their filled instruction.
LAYOUT_CODE = ["padlock::CombinationMatches", "padlock::TForm1::image",
               "padlock::TForm1::image3d", "padlock::MakeToken"]
LAYOUT_DATA = ["padlock_settings::kSecretDigits", "padlock_settings::kDialSlot"]

# Besides, each copy moves stretches of the functions that sort after all of those things (the
# const methods and most of the runtime's): pairs of padding sections at drawn names, `shift`
# units at the first and the rest of DECOY_UNITS at the second, so that what lies between moves.
# They lie after the last thing so that the things' places stay those of their levels alone: the
# linker's alignment of a pad depends on where its name lands, which would move what follows by
# a few bytes that differ from copy to copy. The names start like the functions there.
# Those few bytes may still push the sections after the code, the data among them, a page
# (4096 bytes) further in one copy than in another. A page is a whole number of data units, so
# every copy's data stay on one grid of places a unit apart, and the levels keep them apart as
# long as levels times the unit stay within a page: with 16-byte units, up to 256 levels, that is
# classes of up to 256; the lock state's 32-byte units (LAYOUT_STATE, below), up to 128 levels:
# version 2's LEVELS, whatever the class. In a class of version 1 larger than 128 a copy pushed a
# page further may put its digits or dial slots on the place of a classmate whose level is 256
# higher, or its lock state on one 128 higher; the answer key then gives two copies one address,
# and scripts/variants refuses the run, naming both (kit.classfolder.check_layouts_apart).
DECOYS = 12
DECOY_UNITS = 32
DECOY_PREFIXES = ["_ZNK5forms", "_ZNK7padlock", "_ZNSt7__cxx11", "_ZNKSt7__cxx11", "_ZNSt",
                  "_ZNSs", "_ZNKSs"]
NAME_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def mangled_prefix(qualified: str) -> str:
    """The start of the mangled name of every function or datum with this qualified name."""
    return "_ZN" + "".join("%d%s" % (len(part), part) for part in qualified.split("::"))


def layout_levels(count: int) -> int:
    """How many places each thing may take in a class of count copies: a power of two, at least
    32 and at least count."""
    levels = 32
    while levels < count:
        levels *= 2
    return levels


# The run-time state and the thunks ---------------------------------------------------------
#
# What the program makes and calls at run time moves too, each copy by its own level:
# - the lock state (padlock::Lock, in .data$<mangled name>), where start-up copies the stored
#   digits and makes their reference tokens, padded before and after as the things above are
#   (kit.build gives its unit);
# - the import thunks, the jumps through the import table that the code calls (memcmp's among
#   them, which the token comparison calls). They lie in the plain .text input sections of the
#   import libraries, which the linker lays out in the order of its input files, before every
#   .text$ section. Each copy's own layout object comes before every library, and only the
#   start-up code's .text before its own (the program's objects have none: every function has a
#   section of its own): it puts THUNKS units of padding there, and the rest of levels - 1 units
#   in a .text$ section named to sort first (kit.build), so that every .text$ section stays where
#   it was.
LAYOUT_STATE = ["padlock::Lock"]
THUNKS = "import thunks"

# The fills: harmless code inside the functions, right before and right after the instruction a
# student looks for in each (main/logic/Fill.h names the places): the call of the check in
# TForm1::image, of memcmp in CombinationMatches, and the first use of the stored digits in
# TForm1::image3d. With k its fill level, a copy puts FILL_EDGE bytes and k steps of no-operation
# instructions of its own forms before the instruction, and FILL_EDGE bytes and the rest of
# fill_levels(levels) - 1 steps after it: the bytes on either side of the instruction are the
# copy's own, the instruction lies k steps further from the function's start than at level 0 and
# as much closer to what follows it, and the function keeps its size. A jump over both fills spans
# the same bytes in every copy. A jump over one of them alone, as CombinationMatches' loop does,
# spans its FILL_EDGE at least, there 128 bytes: more than a jump with an 8-bit displacement
# reaches, so it has a 32-bit one in every copy (no jump spans a fill of TForm1::image or image3d
# alone). So the assembler encodes every jump alike in every copy, and a filled function is as
# long in every copy.
# kit.build puts the instruction at its level's place, the pad before the function shorter by k
# steps than at level 0; so the function's start moves with k, and no two copies of a class
# start it at one place: draw_layouts draws k again while a classmate's function starts there
# (at most two values of k are ruled out per classmate, so fill_levels(levels) = 2 x levels
# always leave one).
# A step is the alignment of a function, so that a pad of whole steps ends right where the
# function starts: 4 bytes in 32-bit code, 16 in 64-bit code.
# A filled function moves by a unit of its own, FILL_UNIT bytes, a whole number of steps and of
# kit.build's code units: its fills make it longer, and the longer a function, the more of the
# classmates' places of its instruction would lie inside it, where the grader reads an address
# as a slip on the student's own copy (kit.mistakes), never as another copy's place. The units
# keep about as many of them inside each function as before the fills: in a class of 30 32-bit
# copies, one copy's check call lay inside another's TForm1::image for 20% of the pairs of copies
# (18% before the fills), its token comparison inside another's CombinationMatches for 11% (6%).
# TForm1::image3d holds no graded place: the code unit.
FILLED = {"padlock::CombinationMatches": "Compare", "padlock::TForm1::image": "Check",
          "padlock::TForm1::image3d": "Digits"}
FILL_EDGE = {"padlock::CombinationMatches": 128, "padlock::TForm1::image": 8,
             "padlock::TForm1::image3d": 8}
FILL_UNIT = {"padlock::CombinationMatches": 128, "padlock::TForm1::image": 64,
             "padlock::TForm1::image3d": 32}
FILL_STEP = {"i686": 4, "x86_64": 16}
# Every moved function's pad ends in a lead-in of LEAD_BYTES of no-operation instructions, so
# that the bytes right before a function differ from copy to copy as well.
LEAD_BYTES = 16

class Fill(NamedTuple):
    """A function's fill: its fill level and the no-operation instructions (nops) before and
    after its instruction."""
    level: int
    before: tuple[bytes, ...]
    after: tuple[bytes, ...]


class Decoy(NamedTuple):
    """A pair of padding names, and the units of padding at the first (the rest of DECOY_UNITS
    at the second)."""
    first: str
    second: str
    shift: int


# A copy's layout: {thing: level} for every thing of LAYOUT_CODE, LAYOUT_DATA and LAYOUT_STATE
# and for THUNKS; under "decoys" [Decoy]; under "fills" {function of FILLED: Fill}; under "leads"
# {function of LAYOUT_CODE: its lead-in, the nops that end the pad before it}.
Layout = dict[str, Any]


def fill_levels(levels: int) -> int:
    return 2 * levels


# The no-operation instructions of the fills, the same in 32- and 64-bit code: NOP with a memory
# operand (0F 1F /0, which reads and writes nothing), its ModRM's base register, SIB byte and
# displacement byte drawn; the one-byte NOP; and with an operand-size prefix. None names a
# register as a whole operand (a disassembly would read that as a use of the register), none an
# absolute or instruction-relative address (which a disassembly would read as a reference).
NOP_SIZES = [1, 3, 4, 5, 6]
KEYED_SIZES = [4, 5, 6]  # the forms with a drawn byte
NOP_BASES = [0, 1, 2, 3, 6, 7]  # ModRM r/m without a displacement: not 4 (SIB) nor 5 (address)
NOP_DISPLACED = [0, 1, 2, 3, 5, 6, 7]  # with a displacement byte, r/m 5 is a base register
PLAIN_NOP = b"\x66\x0f\x1f\x44\x00\x00"


def nops(draws: Draws, size: int) -> tuple[bytes, ...]:
    """No-operation instructions, size bytes in all (at least 8): a tuple of their bytes. The
    first and the last are of drawn forms with a drawn byte, so that what lies next to a place
    differs from copy to copy right where it begins and ends; between them, the six-byte NOP with
    no drawn byte (PLAIN_NOP), and drawn forms for what is left. (A drawn byte picks a form or a
    register by its remainder: the forms need not be equally likely, only each copy's own.)"""
    pool: list[int] = []

    def drawn() -> int:
        if not pool:
            pool.extend(draws.take(64))
        return pool.pop()

    def nop(sizes: list[int]) -> bytes:
        size = sizes[drawn() % len(sizes)]
        if size == 1:
            return b"\x90"
        if size == 3:
            return bytes([0x0F, 0x1F, NOP_BASES[drawn() % len(NOP_BASES)]])
        if size == 4:
            return bytes([0x0F, 0x1F, 0x40 | NOP_DISPLACED[drawn() % 7], drawn()])
        return b"\x66"[:size - 5] + bytes([0x0F, 0x1F, 0x44, drawn(), drawn()])

    first = nop([n for n in KEYED_SIZES if n <= size - min(KEYED_SIZES)])
    last = nop([n for n in KEYED_SIZES if n <= size - len(first)])
    middle, code = size - len(first) - len(last), [first]
    code += [PLAIN_NOP] * (middle // len(PLAIN_NOP))
    middle %= len(PLAIN_NOP)
    while middle:
        code.append(nop([n for n in NOP_SIZES if n <= middle]))
        middle -= len(code[-1])
    return tuple(code + [last])


def draw_layouts(key: bytes, label: str, whos: Sequence[str], arch: str = "i686",
                 levels: int | None = None) -> list[Layout]:
    """For each copy, in order, its Layout, for code of the width arch, with levels places for
    each thing (by default layout_levels of the class: a folder that takes late joiners keeps
    its own). Within the class no two copies share the level of a thing, the fill level of a
    function, nor the place where a filled function starts. The draws of version 1 (DRAWS_V1):
    a copy's draws depend on the copies before it, so the first copies of a longer list are
    those of the shorter one."""
    levels = levels or layout_levels(len(whos))
    if levels < len(whos):
        raise ValueError("%d copies cannot have distinct levels among %d" % (len(whos), levels))
    count, step = fill_levels(levels), FILL_STEP[arch]
    taken: dict[str, set[int]] = {}
    result: list[Layout] = []
    for who in whos:
        draws, later = Draws(key, label, "layout", who), Draws(key, label, "run-time layout", who)
        layout: Layout = {}
        for thing in LAYOUT_CODE + LAYOUT_DATA + LAYOUT_STATE + [THUNKS]:
            layout[thing] = draw_distinct(draws if thing in LAYOUT_CODE + LAYOUT_DATA else later,
                                          levels, taken.setdefault(thing, set()))
        layout["decoys"] = draw_decoys(Draws(key, label, "decoys", who))
        fills = Draws(key, label, "fills", who)
        layout["fills"] = {}
        for function in FILLED:
            # The function starts its level's units less k steps after its pad's start, plus
            # what is the same in every copy (kit.build).
            start = FILL_UNIT[function] // step * layout[function]
            starts = taken.setdefault(function + " starts", set())
            k = draw_distinct(fills, count, taken.setdefault(function + " fill", set()),
                              lambda k: start - k not in starts)
            starts.add(start - k)
            edge = FILL_EDGE[function]
            layout["fills"][function] = Fill(k, nops(fills, edge + k * step),
                                             nops(fills, edge + (count - 1 - k) * step))
        layout["leads"] = {function: nops(fills, LEAD_BYTES) for function in LAYOUT_CODE}
        result.append(layout)
    return result


def draw_distinct(draws: Draws, count: int, taken: set[int],
                  allowed: Callable[[int], bool] = lambda value: True) -> int:
    """A value below count that is not in taken and that allowed admits, drawn again until it
    is; added to taken."""
    value = draws.below(count)
    while value in taken or not allowed(value):
        value = draws.below(count)
    taken.add(value)
    return value


def draw_decoys(draws: Draws) -> list[Decoy]:
    """DECOYS pairs of padding names that sort after every moved function, with the shift of
    each pair."""
    last = max(mangled_prefix(thing) for thing in LAYOUT_CODE) + "~"

    def name() -> str:
        prefix = DECOY_PREFIXES[draws.below(len(DECOY_PREFIXES))]
        return prefix + str(1 + draws.below(9)) + "".join(
            NAME_LETTERS[draws.below(len(NAME_LETTERS))] for _ in range(4))

    decoys: list[Decoy] = []
    while len(decoys) < DECOYS:
        first, second = sorted((name(), name()))
        if first > last:
            decoys.append(Decoy(first, second, draws.below(DECOY_UNITS)))
    return decoys


# Versions of the draws -----------------------------------------------------------------------
#
# A class folder records the version of the draws its copies were made with (RECORD_FIELD of its
# made-by.json; a folder made before there were versions says nothing, and is version 1). The
# kit draws every folder's copies by its own version whenever it reads, verifies, re-issues or
# extends it, so a copy handed out never changes.
# - Version 1 (DRAWS_V1): draw_combinations and draw_layouts over the roster in its order, each
#   copy drawing again while an earlier copy has its draw, with layout_levels(class size)
#   places. A copy depends on the rows before it; the copy size grows with the class. A folder
#   takes late joiners after its recorded copies, at its own levels, as long as they fit.
# - Version 2 (DRAWS_V2, new folders): the copies are drawn in their rank order, a keyed digest
#   of each who (rank), so that any order of one roster gives the same copies. LEVELS places
#   for every class size. Each copy has candidate sequences of its own (from its who alone, one
#   per draw) and takes the first candidate that no copy drawn before it has taken; where every
#   place is taken (a class larger than the places), the first of the least-used places
#   (Places). Late joiners are drawn after the recorded copies, in their rank order.
DRAWS_V1 = 1
DRAWS_V2 = 2
DRAWS_VERSION = DRAWS_V2  # the version of a new folder's draws
RECORD_FIELD = "draws"  # the field of made-by.json's "made" that gives the version

# Version 2's places per thing, whatever the class: the largest power of two that keeps a copy
# within 1 MiB (COPY_LIMIT). Measured on release copies (MEASURED_COPY, i686: one copy built with
# each level count): 32 levels 997,888 bytes, 128 levels 1,036,288, 256 levels 1,087,488 (too
# large), 1024 levels 1,394,688. 128 also keeps every datum and the lock state on one page's grid
# (see DECOYS above): data a page further never land on a classmate's place.
LEVELS = 128
COPY_LIMIT = 1 << 20  # the size a copy stays within
# How many candidates of its own a copy tries for a draw before it takes the next free place
# after its last candidate (a class that fills nearly every place would otherwise try long).
CANDIDATES = 64
ANSWERS = 10_000  # four digits: the answers there are


def draws_version(made: dict[str, Any]) -> int:
    """The version of the draws of a folder made by made (its record's "made"): version 1 when
    the record does not say (a folder made before there were versions)."""
    version = made.get(RECORD_FIELD, DRAWS_V1)
    if version not in (DRAWS_V1, DRAWS_V2):
        raise Refused("the class folder's draws are of version %r, which this kit does not "
                      "know: use the kit that made it" % (version,))
    return int(version)


def rank(key: bytes, label: str, who: str) -> bytes:
    """A copy's rank in version 2's drawing order: HMAC-SHA-256 under the key of the label and
    the who. Without the key, the order says nothing of the roster."""
    return hmac.new(key, b"padlock class kit 2: rank" + _field(label) + _field(who),
                    hashlib.sha256).digest()


def rank_order(key: bytes, label: str, whos: Iterable[str]) -> list[str]:
    """whos in rank order (ties, which HMAC-SHA-256 never gives, by the who)."""
    return sorted(set(whos), key=lambda who: (rank(key, label, who), who))


class Places:
    """How many copies of a class have taken each of n places, and the fewest any place has
    (least): a place is free while it has no more than least. As long as the class is no larger
    than n, free is untaken; beyond, copies taking free places share them as evenly as the class
    size allows (no place has more than one copy more than another)."""

    def __init__(self, n: int) -> None:
        self.uses = [0] * n
        self.having = {0: n}  # how many places have each number of copies
        self.least = 0

    def free(self, place: int) -> bool:
        return self.uses[place] == self.least

    def take(self, place: int) -> int:
        """Takes place (one copy more there); returns it."""
        uses = self.uses[place]
        self.uses[place] = uses + 1
        self.having[uses] -= 1
        self.having[uses + 1] = self.having.get(uses + 1, 0) + 1
        while not self.having.get(self.least):
            self.least += 1
        return place

    def next_free(self, after: int) -> int:
        """The first free place after the place after, going round."""
        n = len(self.uses)
        return next(p for p in ((after + step) % n for step in range(1, n + 1)) if self.free(p))

    def pick(self, candidate: Callable[[], int]) -> int:
        """The first of a copy's candidates that is free, else (after CANDIDATES of them) the
        first free place after the last; taken."""
        place = candidate()
        for _ in range(CANDIDATES - 1):
            if self.free(place):
                return self.take(place)
            place = candidate()
        return self.take(place if self.free(place) else self.next_free(place))


class CopyDraws(NamedTuple):
    """What one copy is drawn: its combination, its copy value and its layout (None with one
    layout for all)."""
    combination: Combination
    value: bytes
    layout: Layout | None


class ClassDraws(NamedTuple):
    """A class's draws: the version, the levels of its layouts (kit.build lays every copy out
    with them) and each copy's draws, by who, in the order they were drawn (the recorded copies
    first, in their order). A folder lists its copies in this order: it is the order that
    extending the folder needs (draw_class's recorded)."""
    version: int
    levels: int
    copies: dict[str, CopyDraws]
    added: list[str]  # the whos drawn anew (not among the recorded), in the order drawn


def draw_class(key: bytes, label: str, whos: Iterable[str], version: int = DRAWS_VERSION,
               arch: str = "i686", recorded: Sequence[str] = (), layouts: bool = True,
               recorded_answers: dict[str, str] | None = None) -> ClassDraws:
    """The draws of a class: the recorded copies (a folder's, in the order it lists them, which
    is the order they were drawn in) and whos, the roster's (in any order), each copy once. The
    recorded copies keep their draws, whether whos has them or not (a student who left keeps
    their copy); the others are drawn after them, avoiding what they took: in version 1 in the
    roster's order, at the folder's levels (refused when they do not fit: the way out is told),
    in version 2 in their rank order. layouts=False: no layouts (one layout for all).
    recorded_answers ({who: answer}, the folder's answer sheet): refuses recorded copies drawn
    again to other answers (another key or label; the recorded copies in another order than they
    were drawn in, where that changes an answer), before anything is made of them."""
    known = set(recorded)
    if len(known) != len(recorded):
        raise ValueError("a who is recorded twice")
    added = [who for who in dict.fromkeys(whos) if who not in known]
    if version == DRAWS_V1:
        order = list(recorded) + added
        levels = layout_levels(len(recorded) if recorded else len(order))
        if len(order) > levels:
            raise Refused(
                "this class folder was made before copies were drawn apart from the roster "
                "(draws version 1): its layouts have %d places, for at most %d copies; its %d "
                "copies and %d new ones make %d. Its copies stay as they are: make the new "
                "students' copies in a folder of their own, under a label of its own (e.g. "
                "--label %s-late), or the whole class again in a new folder under a new label "
                "(new copies for everyone)" % (levels, levels, len(recorded), len(added),
                                               len(order), label))
        combinations = draw_combinations(key, label, order)
        values = draw_copy_values(key, label, order)
        drawn = draw_layouts(key, label, order, arch, levels) if layouts else None
        result = ClassDraws(version, levels, {
            who: CopyDraws(combinations[i], values[i], drawn[i] if drawn else None)
            for i, who in enumerate(order)}, added)
    elif version == DRAWS_V2:
        added = rank_order(key, label, added)
        answers = Places(ANSWERS)
        spread = Spread(LEVELS, arch)
        result = ClassDraws(version, LEVELS, {
            who: CopyDraws(draw_combination(key, label, who, answers),
                           Draws(key, label, "copy value", who).take(COPY_VALUE_BYTES),
                           spread.layout(key, label, who) if layouts else None)
            for who in list(recorded) + added}, added)
    else:
        raise ValueError("no draws of version %r" % (version,))
    other = [who for who, answer in (recorded_answers or {}).items()
             if who in result.copies and result.copies[who].combination.answer != answer]
    if other:
        raise Refused("the class folder's copies are not those its key, label and order of copies "
                      "draw (%d of %d recorded copies, %s among them, draw other answers): "
                      "nothing made" % (len(other), len(recorded), other[0]))
    return result


def draw_combination(key: bytes, label: str, who: str, answers: Places) -> Combination:
    """A copy's Combination in version 2: the first of its candidates (as draw_combinations
    draws them) whose answer is free among answers; after CANDIDATES of them, the next free
    answer after the last candidate's, its digits stored in the order of that candidate's
    slots."""
    draws = Draws(key, label, "combination", who)
    secret = slots = ""
    for _ in range(CANDIDATES):
        secret, slots, answer = combination_drawn(draws)
        if answers.free(int(answer)):
            answers.take(int(answer))
            return Combination(secret, slots, answer)
    answer = "%04d" % answers.take(answers.next_free(int(answer)))
    digits = ["0"] * 4
    for dial, slot in enumerate(slots):
        digits[int(slot) - 1] = answer[dial]
    return Combination("".join(digits), slots, answer)


class Spread:
    """Version 2's layouts of one class, drawn one copy after another: each thing's level among
    levels places, each filled function's fill level among fill_levels(levels), its start (its
    level's place less k fill steps, in fill steps) among the places a start can take; each
    copy's own candidates, the places taken by earlier copies avoided, shared as evenly as the
    class allows when the class is larger than the places."""

    def __init__(self, levels: int, arch: str) -> None:
        self.levels, self.step = levels, FILL_STEP[arch]
        self.count = fill_levels(levels)
        self.things = {thing: Places(levels)
                       for thing in LAYOUT_CODE + LAYOUT_DATA + LAYOUT_STATE + [THUNKS]}
        self.fills = {function: Places(self.count) for function in FILLED}
        # A start is u x level - k, u = FILL_UNIT // step: from -(count - 1) up, kept from 0.
        self.starts = {function: Places(FILL_UNIT[function] // self.step * (levels - 1)
                                        + self.count)
                       for function in FILLED}

    def layout(self, key: bytes, label: str, who: str) -> Layout:
        """The next copy's Layout: each draw from a stream of its own."""
        layout: Layout = {}
        for thing, places in self.things.items():
            draws = Draws(key, label, "level " + thing, who)
            layout[thing] = places.pick(lambda: draws.below(self.levels))
        layout["decoys"] = draw_decoys(Draws(key, label, "decoys", who))
        layout["fills"] = {}
        for function in FILLED:
            k = self.fill_level(function, layout[function],
                                Draws(key, label, "fill level " + function, who))
            fills, edge = Draws(key, label, "fills " + function, who), FILL_EDGE[function]
            layout["fills"][function] = Fill(k, nops(fills, edge + k * self.step),
                                             nops(fills, edge + (self.count - 1 - k) * self.step))
        leads = Draws(key, label, "leads", who)
        layout["leads"] = {function: nops(leads, LEAD_BYTES) for function in LAYOUT_CODE}
        return layout

    def fill_level(self, function: str, level: int, draws: Draws) -> int:
        """A filled function's fill level k at its level: the first of the copy's candidates that
        puts the function's start on the least-used start it can reach and, among those, on a
        least-used k; after CANDIDATES, the next such k after the last candidate. In a class no
        larger than the levels both are untaken (each earlier copy rules out at most two k)."""
        starts, fills = self.starts[function], self.fills[function]
        base = FILL_UNIT[function] // self.step * level + self.count - 1  # the start at k = 0

        # costs[k]: (copies starting where k starts the function, copies with fill level k)
        costs = list(zip(reversed(starts.uses[base - self.count + 1:base + 1]), fills.uses))
        best = min(costs)
        k = 0
        for _ in range(CANDIDATES):
            k = draws.below(self.count)
            if costs[k] == best:
                break
        else:
            k = next(j for j in ((k + step) % self.count for step in range(1, self.count + 1))
                     if costs[j] == best)
        starts.take(base - k)
        fills.take(k)
        return k


def fill_start(layout: Layout, function: str, arch: str) -> int:
    """Where a filled function starts, in fill steps from where it starts at level 0 and fill
    level 0: its level's units less its fill level's steps (what differs from copy to copy)."""
    fill: Fill = layout["fills"][function]
    level: int = layout[function]
    return FILL_UNIT[function] // FILL_STEP[arch] * level - fill.level


# The size of a release copy, measured: {width: {levels: bytes}} (one copy built with each level
# count; the draws change no size). A copy with other levels is as large as the one with 32 and
# the padding the levels add (the pads of kit.build's layout source, the lead-ins and the fills:
# 400 bytes a level in 32-bit copies, 544 in 64-bit ones).
MEASURED_COPY = {"i686": {32: 997_888, 128: 1_036_288, 256: 1_087_488, 1024: 1_394_688},
                 "x86_64": {32: 919_552, 128: 971_776, 256: 1_041_408}}
