"""The teacher's key and the keyed draws of each copy.

Convention: a copy is known by its `who`: "student <id>" with a roster, else "number <nn>"
("number 01"). Everything a copy draws comes from HMAC-SHA-256 under the teacher's key of the
class label, the purpose of the draw and the copy's who: without the key, one copy's draws say
nothing of another's beyond what the draws' rules say (no two copies of a class share an answer,
nor the level of any moved function or datum, nor the place of the lock state or of the import
thunks, nor the distance inside a function of any filled place).
"""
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


class Draws:
    """Uniform draws for one copy and one purpose: HMAC-SHA-256 under the key, in counter mode
    over the label, the purpose and the copy's who (each field length-prefixed)."""

    def __init__(self, key: bytes, label: str, purpose: str, who: str) -> None:
        self.key = key
        self.message = b"padlock class kit 1" + _field(label) + _field(purpose) + _field(who)
        self.counter = 0
        self.pool = b""

    def take(self, count: int) -> bytes:
        """count uniform bytes."""
        while len(self.pool) < count:
            block = self.message + self.counter.to_bytes(8, "big")
            self.pool += hmac.new(self.key, block, hashlib.sha256).digest()
            self.counter += 1
        taken, self.pool = self.pool[:count], self.pool[count:]
        return taken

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


def draw_combinations(key: bytes, label: str, whos: Iterable[str]) -> list[Combination]:
    """For each copy, in order, its Combination. No two copies share an answer: a copy whose
    answer an earlier one has draws again."""
    result: list[Combination] = []
    answers: set[str] = set()
    for who in whos:
        draws = Draws(key, label, "combination", who)
        while True:
            secret = "".join(str(draws.below(10)) for _ in range(4))
            slots = "1234"
            while slots == "1234":
                order = [1, 2, 3, 4]
                for i in range(3, 0, -1):
                    j = draws.below(i + 1)
                    order[i], order[j] = order[j], order[i]
                slots = "".join(map(str, order))
            answer = "".join(secret[int(s) - 1] for s in slots)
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
# classes of up to 256; the lock state's 32-byte units (LAYOUT_STATE, below), up to 128 levels. In
# a larger class a copy pushed a page further may put its digits or dial slots on the place of a
# classmate whose level is 256 higher, or its lock state on one 128 higher; the answer key then
# gives two copies one address, and scripts/variants refuses the run, naming both
# (kit.classfolder.check_layouts_apart).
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


def draw_layouts(key: bytes, label: str, whos: Sequence[str],
                 arch: str = "i686") -> list[Layout]:
    """For each copy, in order, its Layout, for code of the width arch. Within the class no two
    copies share the level of a thing, the fill level of a function, nor the place where a filled
    function starts."""
    levels = layout_levels(len(whos))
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
