"""The classroom kit's common ground: the teacher's key, the keyed draws of each copy, the roster,
and the files written beside the copies. scripts/variants makes copies with it; the tools that
check and grade a folder of copies read the same files through it.

Conventions:
- A copy is known by its `who`: "student <id>" with a roster, else "number <nn>" ("number 01").
  Everything a copy draws comes from HMAC-SHA-256 under the teacher's key of the class label, the
  purpose of the draw and the copy's `who`: nothing of one copy says anything of another's
  without the key.
- Every file the kit writes for the teacher (key, answers, answer key, template, checksums) is
  created readable and writable by its owner only (mode 0600).
"""
import csv
import hashlib
import hmac
import io
import os
import re
import secrets

KEY_BYTES = 32  # a new key: 256 bits
MIN_KEY_BYTES = 16  # a key read from a file: at least 128 bits
OWNER_ONLY = 0o600
MAX_COPIES = 1000

ANSWERS_FILE = "answers.csv"
ANSWERS_HEADER = ["file", "sha256", "a", "b", "c", "d", "student", "name"]
KEY_FILE = "answer-key.csv"
KEY_HEADER = ["file", "item", "va", "offset", "bytes", "what", "end", "student"]
TEMPLATE_FILE = "submissions-template.csv"
TEMPLATE_HEADER = ["student", "file", "a", "b", "c", "d", "check", "compare", "MakeToken",
                   "digits"]
SUMS_FILE = "SHA256SUMS"


class Refused(Exception):
    """A request that cannot be carried out; the message says why."""


# The teacher's key ---------------------------------------------------------------------------

def default_key_path():
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(config, "padlock", "teacher.key")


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

    def below(self, n):
        limit = (1 << 32) // n * n
        while True:
            if len(self.pool) < 4:
                block = self.message + self.counter.to_bytes(8, "big")
                self.pool += hmac.new(self.key, block, hashlib.sha256).digest()
                self.counter += 1
            word, self.pool = int.from_bytes(self.pool[:4], "big"), self.pool[4:]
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


# Layouts -------------------------------------------------------------------------------------

# What a debugger looks for, as the linker lays it out: the functions (every function has an
# input section .text$<mangled name>) and the data (.rdata$<mangled name>), sorted by name. Each
# copy puts padding right before and right after each of them: before, `level` units; after, the
# rest of `levels` units. So each one moves by its own level and nothing else moves. The levels
# of one thing are all different within a class, so no two copies share an address of them.
LAYOUT_CODE = ["padlock::CombinationMatches", "padlock::TForm1::image",
               "padlock::TForm1::image3d", "padlock::MakeToken"]
LAYOUT_DATA = ["padlock_settings::kSecretDigits", "padlock_settings::kDialSlot"]
# A unit is the largest alignment of what moves: 4 bytes in 32-bit programs, 16 in 64-bit ones
# (whose arrays of 16 bytes are aligned to 16).
CODE_UNIT = {"i686": 4, "x86_64": 16}
DATA_UNIT = {"i686": 4, "x86_64": 16}


# Besides, each copy moves stretches of the functions that sort after all of those things (the
# const methods and most of the runtime's): pairs of padding sections at drawn names, `shift`
# units at the first and the rest of DECOY_UNITS at the second, so that what lies between moves.
# They lie after the last thing so that the things' places stay those of their levels alone: the
# linker's alignment of a pad depends on where its name lands, which would move what follows by
# a few bytes that differ from copy to copy. The names start like the functions there. (Those few
# bytes may still push the data a page further in one copy than in another; the data's levels
# keep them apart as long as levels times the unit stay within a page, and scripts/variants
# checks the copies' addresses apart in any case.)
DECOYS = 12
DECOY_UNITS = 32
DECOY_UNIT = 16  # the stretches hold runtime functions aligned to 16 bytes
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


def layout_source(name, layout, levels, arch):
    """The C++ source of a copy's padding: top-level assembly, one input section before and one
    after each thing, filled with int3 in code and zeros in data. The source holds nothing else,
    so the section its assembly leaves the assembler in is of no concern to the compiler."""
    lines = ["// Generated by scripts/variants: the padding that lays out %s; do not edit." % name]

    def pad(section, unit, units, code):
        kind, flags, fill = (".text", "xr", "0xcc") if code else (".rdata", "dr", "0")
        lines.append('asm(".section \\"%s$%s\\",\\"%s\\"\\n\\t.balign %d\\n\\t.fill %d,1,%s");'
                     % (kind, section, flags, unit, units * unit, fill))

    for thing in LAYOUT_CODE + LAYOUT_DATA:
        code = thing in LAYOUT_CODE
        unit = (CODE_UNIT if code else DATA_UNIT)[arch]
        pad(mangled_prefix(thing) + "$", unit, layout[thing], code)
        pad(mangled_prefix(thing) + "~", unit, levels - 1 - layout[thing], code)
    for first, second, shift in layout["decoys"]:
        pad(first, DECOY_UNIT, shift, True)
        pad(second, DECOY_UNIT, DECOY_UNITS - 1 - shift, True)
    return "\n".join(lines) + "\n"


# The roster ----------------------------------------------------------------------------------

ID_COLUMNS = ("student", "id", "student_id")
NAME_COLUMN = "name"
MAX_NAME = 48


def safe_name(student):
    """The part of a file name made from a student's id: letters, digits, '-' and '_', every
    other character '_', at most MAX_NAME characters."""
    return re.sub(r"[^A-Za-z0-9_-]", "_", student)[:MAX_NAME]


def read_roster(path):
    """[(student id, name)] from a CSV file with a header line naming a student id column
    (student, id or student_id) and optionally a name column. Refuses the roster, naming every
    faulty line, if a column is missing, an id is empty or given twice, or two ids give the same
    file name (letters compared regardless of case, as on Windows)."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            rows = [(reader.line_num, row) for row in reader]
    except OSError as error:
        raise Refused("cannot read the roster %s: %s" % (path, error.strerror))
    except (UnicodeDecodeError, csv.Error) as error:
        raise Refused("the roster %s is not a UTF-8 CSV file: %s" % (path, error))
    header = [column.strip().lower() for column in rows[0][1]] if rows else []
    id_column = next((header.index(c) for c in ID_COLUMNS if c in header), None)
    if id_column is None:
        raise Refused("roster %s, line 1: no student id column (one of: %s)" % (
            path, ", ".join(ID_COLUMNS)))
    name_column = header.index(NAME_COLUMN) if NAME_COLUMN in header else None
    faults, students, seen_ids, seen_files = [], [], {}, {}
    for line, row in rows[1:]:
        if not any(cell.strip() for cell in row):
            continue  # a blank line
        student = row[id_column].strip() if id_column < len(row) else ""
        name = row[name_column].strip() if name_column is not None and name_column < len(
            row) else ""
        if not student:
            faults.append("line %d: empty student id" % line)
            continue
        if student in seen_ids:
            faults.append("line %d: student id %r already on line %d" % (
                line, student, seen_ids[student]))
            continue
        seen_ids[student] = line
        file_name = "padlock-%s.exe" % safe_name(student)
        earlier = seen_files.get(file_name.lower())
        if earlier:
            faults.append("line %d: student id %r gives the file name %s, as %r on line %d" % (
                line, student, file_name, earlier[0], earlier[1]))
            continue
        seen_files[file_name.lower()] = (student, line)
        students.append((student, name))
    if not faults and not students:
        faults.append("no student")
    if not faults and len(students) > MAX_COPIES:
        faults.append("%d students: at most %d" % (len(students), MAX_COPIES))
    if faults:
        raise Refused("roster %s refused, nothing written:\n  %s" % (path, "\n  ".join(faults)))
    return students


# The teacher's files -------------------------------------------------------------------------

def write_private(path, text):
    """Writes a new file readable and writable by its owner only."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, OWNER_ONLY)
    with os.fdopen(descriptor, "w", newline="") as f:
        f.write(text)


def csv_text(header, rows):
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    return table.getvalue()


def _read_table(folder, name, header):
    path = os.path.join(folder, name)
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        if reader.fieldnames != header:
            raise Refused("%s: header %s, expected %s" % (path, reader.fieldnames, header))
        return list(reader)


def read_answers(folder):
    """The rows of a folder's answers.csv, as dicts by column (ANSWERS_HEADER)."""
    return _read_table(folder, ANSWERS_FILE, ANSWERS_HEADER)


def read_answer_key(folder):
    """{file: {item: row}} from a folder's answer-key.csv, rows as dicts by column (KEY_HEADER)."""
    key = {}
    for row in _read_table(folder, KEY_FILE, KEY_HEADER):
        key.setdefault(row["file"], {})[row["item"]] = row
    return key
