"""A class of four copies written as scripts/variants writes one (answer sheet, answer key, the
copies' files), for the grader's tests: in-process here and end to end in tests/release.

Copy k (1..4) has its check call at 0x401k20 in TForm1::image (0x401k00..0x401k80), its token
comparison at 0x402k40 (a 5-byte call), MakeToken at 0x403k00..0x403k80 and its stored digits at
0x44ek70; copy 1 has a second form of MakeToken at 0x405000..0x405040. With near=True every place
of copy k is instead 4 x (k - 1) bytes past copy 1's, as classes were laid out before their places
were spread apart: one copy's near misses are then another copy's places.

With full=True the key also has every other row scripts/variants writes, as it writes them: the
check call names CombinationMatches (0x402k00..0x402k90, a row of its own; the call's bytes the
real e8 and offset), memcmp is
called at 0x407000, TForm1::image3d lies at 0x406k00..0x406k60 and reads the digits at 0x406k0f,
the stored digits and dial slots (at 0x44ek90) hold their real bytes, and the four rows of the
submissions' columns follow; the jump after the check lies at 0x401k27 + k (a short je, 74 xx,
in odd copies, a near one, 0f 84 and 4 bytes, in even ones), unless jump=False: a key written
before it had that row. Copy 3's stored digits are in the dials' order already (its slots
swap its two 2s). write_record() adds the folder's made-by.json, as for a class of a key and a
label.
"""
import hashlib
import os

from kit.answerkey import KEY_FILE, KEY_HEADER, SUBMITTED
from kit.classfolder import read_key
from kit.files import ANSWERS_FILE, ANSWERS_HEADER, RECORD_FILE, csv_text, record_text, sha256
from kit.hints import texts as hints_texts
from kit.keys import key_fingerprint

HEADER = "student,file,a,b,c,d,check,compare,MakeToken,digits"
ANSWERS = {1: "4092", 2: "7315", 3: "2268", 4: "9001"}
STUDENTS = {1: ("s01", "Ann Lee"), 2: ("s02", "Bob Roy"), 3: ("s03", ""), 4: ("s04", "Dee")}
# The stored digit (0-3) each dial a..d is compared with, in the full key.
SLOTS = {1: "3021", 2: "1302", 3: "1023", 4: "3210"}
MEMCMP = 0x407000


def stored(k):
    """Copy k's stored digits, first to fourth: the answer's digits put back by the slots."""
    digits = [None] * 4
    for dial, slot in enumerate(SLOTS[k]):
        digits[int(slot)] = ANSWERS[k][dial]
    return "".join(digits)


def integers(digits):
    """Four digits as the key shows four little-endian 32-bit integers."""
    return " ".join("%02x 00 00 00" % int(d) for d in digits)


def call(at, target):
    """The bytes of a call at `at` of `target` (e8 and the offset from the next instruction)."""
    return "e8 " + ((target - at - 5) % (1 << 32)).to_bytes(4, "little").hex(" ")


def full_rows(k, f, s, jump=True):
    """The rows of copy k that only a full key has."""
    check, compare, digits = 0x401020 + 0x100 * k, 0x402040 + 0x100 * k, 0x44e070 + 0x100 * k
    matches, image3d, slots = 0x402000 + 0x100 * k, 0x406000 + 0x100 * k, digits + 0x20
    rows = {
        "CombinationMatches": ["0x%08x" % matches, "55 89 e5 57 56 53 83 ec", "the check",
                               "0x00402%d90" % k],
        "TForm1::image3d": ["0x%08x" % image3d, "55 89 e5 56 be e4 12 45", "start-up, from "
                            "FormCreate: keeps the stored digits (read at 0x%08x)" % (
                                image3d + 0xf), "0x%08x" % (image3d + 0x60)],
        "digits read": ["0x%08x" % (image3d + 0xf), "a1 " + digits.to_bytes(4, "little").hex(" "),
                        "in TForm1::image3d: the first instruction that uses the stored digits' "
                        "address (0x%08x)" % digits, "0x%08x" % (image3d + 0x60)],
        "digits at run time": ["0x00451354", " ".join(["00"] * 16), "padlock::Lock's "
                               "SecretDigits", ""],
        "dial slots": ["0x%08x" % slots, integers(SLOTS[k]), "padlock_settings::kDialSlot: %s, so "
                       "a b c d = %s" % (" ".join(SLOTS[k]), " ".join(ANSWERS[k])), ""],
        "check": ["0x%08x" % check, call(check, matches), "the check call", "0x00401%d80" % k],
        "compare": ["0x%08x" % compare, call(compare, MEMCMP), "the token comparison",
                    "0x00402%d90" % k],
        "MakeToken": ["0x00403%d00" % k, "55 89 e5 57 bf 10 27 00", "MakeToken",
                      "0x00403%d80" % k],
        "digits": ["0x%08x" % digits, integers(stored(k)), "the stored digits", ""],
    }
    if jump:
        rows["jump after the check"] = [
            "0x%08x" % (check + 7 + k), "74 %02x" % (0x40 + k) if k % 2 else
            "0f 84 %02x 00 00 00" % (0x40 + k), "the conditional jump after the check call",
            "0x00401%d80" % k]
    assert set(SUBMITTED) <= set(rows)
    return [[f, item, va, "0x%08x" % (int(va, 16) - 0x400000 + 0x400 if va != "0x00451354"
                                      else 0x4f954), data, what, end, s]
            for item, (va, data, what, end) in rows.items()]


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def make_class(folder, students=STUDENTS, near=False, full=False, jump=True):
    """Writes the class into folder, its tables as scripts/variants writes them; returns {k: the
    SHA-256 of copy k}."""
    sums = {}
    for k in ANSWERS:
        write(os.path.join(folder, "padlock-%d.exe" % k), b"MZ copy %d" % k)
        sums[k] = hashlib.sha256(b"MZ copy %d" % k).hexdigest()
    write(os.path.join(folder, ANSWERS_FILE), csv_text(ANSWERS_HEADER, [
        ["padlock-%d.exe" % k, sums[k]] + list(ANSWERS[k]) + list(students[k])
        for k in ANSWERS]))
    key = []
    for k in ANSWERS:
        f, s = "padlock-%d.exe" % k, students[k][0]
        if near:
            at = 4 * (k - 1)
            key += [[f, item, "0x%08x" % (va + at), offset, data, what,
                     "0x%08x" % (end + at) if end else "", s]
                    for item, va, offset, data, what, end in [
                        ("TForm1::image", 0x401100, "0x1", "55", "the handler", 0x401180),
                        ("MakeToken(int)", 0x403100, "0x2", "55", "the token", 0x403180),
                        ("check call", 0x401120, "0x3", "e8 00 00 00 00", "calls", 0x401180),
                        ("token comparison", 0x402140, "0x4", "e8 00 00 00 00", "memcmp",
                         0x402190),
                        ("stored digits", 0x44e170, "0x5", "00", "the digits, four", None)]]
            continue
        key += [
            [f, "TForm1::image", "0x00401%d00" % k, "0x1", "55", "the handler",
             "0x00401%d80" % k, s],
            [f, "MakeToken(int)", "0x00403%d00" % k, "0x2", "55", "the token",
             "0x00403%d80" % k, s],
            [f, "check call", "0x00401%d20" % k, "0x3", "e8 00 00 00 00", "calls",
             "0x00401%d80" % k, s],
            [f, "token comparison", "0x00402%d40" % k, "0x4", "e8 00 00 00 00", "memcmp",
             "0x00402%d90" % k, s],
            [f, "stored digits", "0x0044e%d70" % k, "0x5", "00", "the digits, four", "", s],
        ]
        if full:
            key[-5:] = [
                key[-5], key[-4],
                [f, "check call", "0x00401%d20" % k, "0x3", call(0x401020 + 0x100 * k, 0x402000
                                                                 + 0x100 * k),
                 "in TForm1::image: calls CombinationMatches (0x00402%d00)" % k,
                 "0x00401%d80" % k, s],
                [f, "token comparison", "0x00402%d40" % k, "0x4", call(0x402040 + 0x100 * k,
                                                                       MEMCMP), "memcmp",
                 "0x00402%d90" % k, s],
                [f, "stored digits", "0x0044e%d70" % k, "0x5", integers(stored(k)),
                 "the digits, four", "", s]]
            key += full_rows(k, f, s, jump)
    key.append(["padlock-1.exe", "MakeToken(const char*)", "0x00405000", "0x6", "55", "other",
                "0x00405040", students[1][0]])
    write(os.path.join(folder, KEY_FILE), csv_text(KEY_HEADER, key))
    return sums


def write_record(folder, key, label="2026-autumn-2b"):
    """Writes the folder's made-by.json as scripts/variants does, for the key (bytes) and label,
    listing every file in the folder."""
    files = {name: sha256(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
             if name != RECORD_FILE}
    made = {"label": label, "key": key_fingerprint(key), "roster": None, "copies": len(ANSWERS),
            "arch": "i686", "layout": "a layout each"}
    write(os.path.join(folder, RECORD_FILE), record_text(made, files))


def own_hints(folder, k):
    """{(item, level): Hint} of copy k of the class made in folder, from its answer key, as its
    hint page carries them."""
    rows = read_key(folder)["padlock-%d.exe" % k]
    return {(h.item, h.level): h for h in hints_texts.copy_hints(hints_texts.copy_facts("x", rows))}
