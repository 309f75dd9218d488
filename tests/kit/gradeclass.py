"""A class of four copies written as scripts/variants writes one (answer sheet, answer key, the
copies' files), for the grader's tests: in-process here and end to end in tests/release.

Copy k (1..4) has its check call at 0x401k20 in TForm1::image (0x401k00..0x401k80), its token
comparison at 0x402k40 (a 5-byte call), MakeToken at 0x403k00..0x403k80 and its stored digits at
0x44ek70; copy 1 has a second form of MakeToken at 0x405000..0x405040. With near=True every place
of copy k is instead 4 x (k - 1) bytes past copy 1's, as classes were laid out before their places
were spread apart: one copy's near misses are then another copy's places.
"""
import hashlib
import os

from kit.answerkey import KEY_FILE, KEY_HEADER
from kit.files import ANSWERS_FILE, ANSWERS_HEADER, csv_text

HEADER = "student,file,a,b,c,d,check,compare,MakeToken,digits"
ANSWERS = {1: "4092", 2: "7315", 3: "2268", 4: "9001"}
STUDENTS = {1: ("s01", "Ann Lee"), 2: ("s02", "Bob Roy"), 3: ("s03", ""), 4: ("s04", "Dee")}


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def make_class(folder, students=STUDENTS, near=False):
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
    key.append(["padlock-1.exe", "MakeToken(const char*)", "0x00405000", "0x6", "55", "other",
                "0x00405040", students[1][0]])
    write(os.path.join(folder, KEY_FILE), csv_text(KEY_HEADER, key))
    return sums
