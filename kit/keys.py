"""The teacher's key and the keyed draws of each copy.

Convention: a copy is known by its `who`: "student <id>" with a roster, else "number <nn>"
("number 01"). Everything a copy draws comes from HMAC-SHA-256 under the teacher's key of the
class label, the purpose of the draw and the copy's who: without the key, one copy's draws say
nothing of another's beyond what the draws' rules say (no two copies of a class share an answer,
nor the level of any moved function or datum).
"""
import hashlib
import hmac
import os
import re
import secrets

from kit.environment import config_home
from kit.files import OWNER_ONLY, Refused

KEY_BYTES = 32  # a new key: 256 bits
MIN_KEY_BYTES = 16  # a key read from a file: at least 128 bits


# The teacher's key ---------------------------------------------------------------------------

def default_key_path():
    """$XDG_CONFIG_HOME/padlock/teacher.key, else ~/.config/padlock/teacher.key."""
    return os.path.join(config_home(), "padlock", "teacher.key")


def read_key(path):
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


def new_key():
    return secrets.token_bytes(KEY_BYTES)


def key_fingerprint(key):
    """A digest that tells two keys apart and reveals nothing of either: HMAC-SHA-256 under the
    key of a fixed text, its first 128 bits in hexadecimal."""
    return hmac.new(key, b"padlock class kit 1: the key's fingerprint",
                    hashlib.sha256).hexdigest()[:32]


def write_key(path, key):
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

def _field(text):
    data = text.encode("utf-8")
    return len(data).to_bytes(4, "big") + data


class Draws:
    """Uniform draws for one copy and one purpose: HMAC-SHA-256 under the key, in counter mode
    over the label, the purpose and the copy's who (each field length-prefixed)."""

    def __init__(self, key, label, purpose, who):
        self.key = key
        self.message = b"padlock class kit 1" + _field(label) + _field(purpose) + _field(who)
        self.counter = 0
        self.pool = b""

    def take(self, count):
        """count uniform bytes."""
        while len(self.pool) < count:
            block = self.message + self.counter.to_bytes(8, "big")
            self.pool += hmac.new(self.key, block, hashlib.sha256).digest()
            self.counter += 1
        taken, self.pool = self.pool[:count], self.pool[count:]
        return taken

    def below(self, n):
        limit = (1 << 32) // n * n
        while True:
            word = int.from_bytes(self.take(4), "big")
            if word < limit:
                return word % n


def draw_combinations(key, label, whos):
    """For each copy, in order, its (secret, slots, answer): the stored digits first to fourth,
    the slot (1-4) of dials a, b, c, d (never 1234), and the digit each dial must show. No two
    copies share an answer: a copy whose answer an earlier one has draws again."""
    result, answers = [], set()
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
        result.append((secret, slots, answer))
    return result


COPY_VALUE_BYTES = 32


def draw_copy_values(key, label, whos):
    """For each copy, in order, a value of its own (COPY_VALUE_BYTES bytes) that the copy carries
    and nothing reads: without the key, no copy can be rebuilt from another and the checksums
    of the class, even where the two differ in nothing else (one layout for all)."""
    return [Draws(key, label, "copy value", who).take(COPY_VALUE_BYTES) for who in whos]


# Layouts -------------------------------------------------------------------------------------

# What a debugger looks for, as the linker lays it out: the functions (every function has an
# input section .text$<mangled name>) and the data (.rdata$<mangled name>), sorted by name. Each
# copy puts padding right before and right after each of them: before, `level` units; after, the
# rest of `levels` - 1 units (kit.build gives the unit: 32 bytes for code, 16 for data). Each pad
# is aligned to the unit, a multiple of the alignment of every section it moves, so:
# - the pad before starts where what precedes it ends, rounded up to the unit; what precedes is
#   laid out alike in every copy (by the last point below, for an earlier thing), so the pad
#   starts at the same place P in every copy;
# - the thing starts `level` units after P, the only place that differs from copy to copy;
# - the pad after starts at the thing's end rounded up to the unit, `level` units plus the
#   thing's size rounded up after P, and ends `levels` - 1 units plus that size after P: at the
#   same place in every copy, so what follows moves by the same amount in every copy.
# The levels of one thing are all different within a class, so the places of one thing lie at
# least a unit apart: an address a few bytes from one's own place is no other copy's place.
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
# classes of up to 256. In a larger class (512 or 1024 levels) a copy pushed a page further may
# put its digits or dial slots on the place of a classmate whose level is 256 higher; the answer
# key then gives two copies one address, and scripts/variants refuses the run, naming both
# (kit.answerkey.check_layouts_apart).
DECOYS = 12
DECOY_UNITS = 32
DECOY_PREFIXES = ["_ZNK5forms", "_ZNK7padlock", "_ZNSt7__cxx11", "_ZNKSt7__cxx11", "_ZNSt",
                  "_ZNSs", "_ZNKSs"]
NAME_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def mangled_prefix(qualified):
    """The start of the mangled name of every function or datum with this qualified name."""
    return "_ZN" + "".join("%d%s" % (len(part), part) for part in qualified.split("::"))


def layout_levels(count):
    """How many places each thing may take in a class of count copies: a power of two, at least
    32 and at least count."""
    levels = 32
    while levels < count:
        levels *= 2
    return levels


def draw_layouts(key, label, whos):
    """For each copy, in order, {thing: level} for every thing of LAYOUT_CODE and LAYOUT_DATA,
    and under "decoys" a list of (first name, second name, shift); within the class the levels
    of one thing are all different."""
    levels = layout_levels(len(whos))
    things = LAYOUT_CODE + LAYOUT_DATA
    taken = {thing: set() for thing in things}
    result = []
    for who in whos:
        draws = Draws(key, label, "layout", who)
        layout = {}
        for thing in things:
            level = draws.below(levels)
            while level in taken[thing]:
                level = draws.below(levels)
            taken[thing].add(level)
            layout[thing] = level
        layout["decoys"] = draw_decoys(Draws(key, label, "decoys", who))
        result.append(layout)
    return result


def draw_decoys(draws):
    """DECOYS pairs of padding names that sort after every moved function, with the shift of
    each pair."""
    last = max(mangled_prefix(thing) for thing in LAYOUT_CODE) + "~"

    def name():
        prefix = DECOY_PREFIXES[draws.below(len(DECOY_PREFIXES))]
        return prefix + str(1 + draws.below(9)) + "".join(
            NAME_LETTERS[draws.below(len(NAME_LETTERS))] for _ in range(4))

    decoys = []
    while len(decoys) < DECOYS:
        first, second = sorted((name(), name()))
        if first > last:
            decoys.append((first, second, draws.below(DECOY_UNITS)))
    return decoys
