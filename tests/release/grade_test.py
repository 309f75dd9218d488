#!/usr/bin/env python3
"""Tests of scripts/grade.

  grade_test.py --script PATH fixtures
      A class of four copies written by the test (answer sheet, answer key, copies' files): the
      main paths (a copy found by file name, by SHA-256, by the student's id; addresses in hex,
      with h, in decimal, inside a function; the boundaries of a function and an instruction), a
      shared answer and shared addresses flagged with the copy and student they came from, a
      table of malformed lines each reported with its line and scored as not given, a header
      without a column, files that cannot be read, and --whose.
  grade_test.py --script PATH real --variants PATH --build-root DIR --arch ARCH
      Two copies made by scripts/variants: one student hands in the key of their own copy, the
      other the first one's; the second is flagged for the digits and for every address where
      the two copies differ.
Every temporary folder is removed at the end.
"""
import argparse
import csv
import hashlib
import os
import shutil
import stat
import subprocess
import sys

from testkit import expect, run_in_folder, teacher_key

HEADER = "student,file,a,b,c,d,check,compare,MakeToken,digits"


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)


def run(script, *args):
    return subprocess.run([script, *args], capture_output=True, text=True, timeout=120)


def read_gradebook(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows


# The fixture class: copy k (1..4) has its check call at 0x401k20 in image (0x401k00..0x401k80),
# its token comparison at 0x402k40 (a 5-byte call), MakeToken at 0x403k00..0x403k80 and its stored
# digits at 0x44ek70; copy 1 has a second MakeToken at 0x405000..0x405040.
ANSWERS = {1: "4092", 2: "7315", 3: "2268", 4: "9001"}
STUDENTS = {1: ("s01", "Ann Lee"), 2: ("s02", "Bob Roy"), 3: ("s03", ""), 4: ("s04", "Dee")}


def make_class(folder):
    sums = {}
    for k in ANSWERS:
        write(os.path.join(folder, "padlock-%d.exe" % k), b"MZ copy %d" % k, "wb")
        sums[k] = hashlib.sha256(b"MZ copy %d" % k).hexdigest()
    answers = ["file,sha256,a,b,c,d,student,name"] + [
        "padlock-%d.exe,%s,%s,%s,%s" % (k, sums[k], ",".join(ANSWERS[k]), STUDENTS[k][0],
                                         STUDENTS[k][1]) for k in ANSWERS]
    write(os.path.join(folder, "answers.csv"), "\n".join(answers) + "\n")
    key = ["file,item,va,offset,bytes,what,end,student"]
    for k in ANSWERS:
        f, s = "padlock-%d.exe" % k, STUDENTS[k][0]
        key += [
            "%s,TForm1::image,0x00401%d00,0x1,55,the handler,0x00401%d80,%s" % (f, k, k, s),
            "%s,MakeToken(int),0x00403%d00,0x2,55,the token,0x00403%d80,%s" % (f, k, k, s),
            "%s,check call,0x00401%d20,0x3,e8 00 00 00 00,calls,0x00401%d80,%s" % (f, k, k, s),
            "%s,token comparison,0x00402%d40,0x4,e8 00 00 00 00,memcmp,0x00402%d90,%s"
            % (f, k, k, s),
            "%s,stored digits,0x0044e%d70,0x5,00,\"the digits, four\",,%s" % (f, k, s),
        ]
    key.append("padlock-1.exe,MakeToken(const char*),0x00405000,0x6,55,other,0x00405040,s01")
    write(os.path.join(folder, "answer-key.csv"), "\n".join(key) + "\n")
    return sums


def test_fixtures(args, work):
    folder = os.path.join(work, "class")
    os.mkdir(folder)
    sums = make_class(folder)
    items = ["combination", "check", "compare", "MakeToken", "digits"]
    R, W, N = "right", "wrong", "not given"
    # (line text, student, copy, items, score, words in the flags, words in the notes)
    good = [
        ("s01,padlock-1.exe,4,0,9,2,0x00401120,4202816,0x403110,44e170h",
         "s01", "padlock-1.exe", [R, R, R, R, R], 5, [], []),
        ("s02,%s,7,3,1,5,0x401999,,,  " % sums[2].upper(),
         "s02", "padlock-2.exe", [R, W, N, N, N], 1, [], []),
        # Found by the student's id; copy 1's digits, copy 2's check and MakeToken.
        ("s03,,4,0,9,2,0x401220,,0x403270,",
         "s03", "padlock-3.exe", [W, W, N, W, N], 0,
         ["the digits 4092 are the answer of padlock-1.exe (student s01, Ann Lee)",
          "the check, MakeToken addresses fit padlock-2.exe (student s02, Bob Roy), not the "
          "student's own copy"], []),
        # One past each end: the function's, the instruction's; a hex address read as decimal;
        # the second form of MakeToken of another copy.
        ("s04,padlock-4,9,0,0,1,401420,0x402441,0x403480,0x44e470",
         "s04", "padlock-4.exe", [R, W, W, W, R], 2, ["padlock-4.exe is handed in on lines 5, 6"],
         ["check: 401420 read as decimal; read as hex it would be right"]),
        # Another student's copy, handed in a second time.
        ("s02,padlock-4.exe,9,0,0,1,,,,", "s02", "padlock-4.exe", [R, N, N, N, N], 1,
         ["handed in for padlock-4.exe (student s04, Dee), a copy of another student",
          "padlock-4.exe is handed in on lines 5, 6"], []),
    ]
    bad = [  # (line text, the problem reported)
        ("s01,padlock-1.exe,4,0", "missing column c, d"),
        ("s06,padlock-99.exe,1,2,3,4", "unknown copy 'padlock-99.exe'"),
        ("s77,,1,2,3,4", "unknown copy: no file given and no copy of student 's77'"),
        (",,1,2,3,4", "unknown copy: neither file nor student given"),
        ("s03,padlock-3.exe,1,2,3,a", "the digits '1' '2' '3' 'a' are not four digits 0-9"),
        ("s03,padlock-3.exe,1,2,3,45", "are not four digits 0-9"),
        ("s03,padlock-3.exe,2,2,,8", "are not four digits 0-9"),
        ("s03,padlock-3.exe,2,2,-6,8", "are not four digits 0-9"),
        ("s03,padlock-3.exe,2,2,6,8,0xZZ", "check: '0xZZ' is not a number"),
        ("s03,padlock-3.exe,2,2,6,8,,12.5", "compare: '12.5' is not a number"),
        ("s03,padlock-3.exe,2,2,6,8,,,0x", "MakeToken: '0x' is not a number"),
        ("s03,padlock-3.exe,2,2,6,8,,,,-0x44e370", "digits: '-0x44e370' is not a number"),
    ]
    lines = [HEADER] + [g[0] for g in good] + [""] + [b[0] for b in bad]
    submissions = os.path.join(work, "submissions.csv")
    write(submissions, "\n".join(lines) + "\n")
    result = run(args.script, submissions, folder)
    expect(result.returncode == 1, "malformed lines give exit 1 (got %d)" % result.returncode)
    gradebook = os.path.join(folder, "gradebook.csv")
    if not os.path.exists(gradebook):
        expect(False, "the gradebook is written")
        return
    expect(stat.S_IMODE(os.stat(gradebook).st_mode) == 0o600, "the gradebook is mode 0600")
    rows = read_gradebook(gradebook)
    expect(len(rows) == len(good) + len(bad), "one gradebook row per submission line (%d)"
           % len(rows))
    for (text, student, copy, want, score, flags, notes), row in zip(good, rows):
        got = [row[i] for i in items]
        expect(row["student"] == student and row["copy"] == copy and got == want and
               row["score"] == str(score) and row["out_of"] == "5" and
               all(f in row["flags"] for f in flags) and (flags or not row["flags"]) and
               all(n in row["notes"] for n in notes),
               "%s: copy %s, %s, score %s, flags %s, notes %s (got %s %s %s %r %r)" % (
                   text, copy, want, score, flags, notes, row["copy"], got, row["score"],
                   row["flags"], row["notes"]))
    first_bad = len(good) + 3  # the header, the good lines and an empty line come first
    for number, ((text, problem), row) in enumerate(zip(bad, rows[len(good):]), first_bad):
        reported = "line %d: " % number
        expect(all(row[i] == N for i in items) and row["score"] == "0" and
               ("malformed " + reported) in row["notes"] and problem in row["notes"] and
               (reported in result.stderr and problem in result.stderr),
               "%r: reported at line %d with %r, scored as not given (notes %r)" % (
                   text, number, problem, row["notes"]))
    expect("flagged: 3\n" in result.stdout and "line 4, s03: the digits 4092" in result.stdout,
           "the summary names the three flagged lines: %r" % result.stdout[-400:])
    expect("combination  right 4, wrong 1, not given %d" % len(bad) in result.stdout,
           "the summary counts each item: %r" % result.stdout.splitlines()[2:3])

    # A header without a column: every line malformed, nothing crashes.
    no_d = os.path.join(work, "no-d.csv")
    write(no_d, "student,file,a,b,c\ns01,padlock-1.exe,4,0,9\n")
    result = run(args.script, no_d, folder, "--out", os.path.join(work, "no-d-book.csv"))
    rows = read_gradebook(os.path.join(work, "no-d-book.csv"))
    expect(result.returncode == 1 and "line 2: missing column d" in result.stderr and
           rows[0]["score"] == "0" and rows[0]["combination"] == N,
           "a header without the column d: line 2 reported and scored as not given")
    # Bytes that are not UTF-8 and a line longer than the header.
    odd = os.path.join(work, "odd.csv")
    write(odd, HEADER.encode() + b"\ns\xe9\xff,padlock-2.exe,7,3,1,5,,,,,extra\n", "wb")
    result = run(args.script, odd, folder, "--out", os.path.join(work, "odd-book.csv"))
    rows = read_gradebook(os.path.join(work, "odd-book.csv"))
    expect(result.returncode == 0 and rows[0]["combination"] == R,
           "bytes that are not UTF-8 and an extra column: graded (exit %d)" % result.returncode)
    for arguments, message in [
        ([os.path.join(work, "absent.csv"), folder], "cannot read the submissions"),
        ([submissions, os.path.join(work, "absent")], "cannot read the answer sheet"),
        ([submissions], "expected SUBMISSIONS DIR"),
    ]:
        result = run(args.script, *arguments)
        expect(result.returncode == 2 and message in result.stderr,
               "grade %s: exit 2 with %r (got %d %r)" % (
                   " ".join(os.path.basename(a) for a in arguments), message,
                   result.returncode, result.stderr.strip()[-200:]))

    # Whose is it?
    copy3 = os.path.join(work, "renamed.exe")
    shutil.copyfile(os.path.join(folder, "padlock-3.exe"), copy3)
    for what, code, words in [
        (copy3, 0, "padlock-3.exe (student s03)"),
        (sums[2], 0, "padlock-2.exe (student s02, Bob Roy)"),
        (sums[4].upper(), 0, "padlock-4.exe (student s04, Dee)"),
        ("4092", 0, "the answer 4092: padlock-1.exe (student s01, Ann Lee)"),
        ("padlock-2.exe", 0, "padlock-2.exe (student s02"),
        ("1234", 1, "the answer 1234: no copy of this class"),
        ("0" * 64, 1, "no copy of this class"),
        ("12345", 2, "--whose takes a file, a SHA-256 (64 hex digits) or four digits 0-9"),
    ]:
        result = run(args.script, "--whose", what, folder)
        expect(result.returncode == code and words in result.stdout + result.stderr,
               "--whose %s: exit %d, %r (got %d %r)" % (
                   what[:20], code, words, result.returncode,
                   (result.stdout + result.stderr).strip()))


def test_real(args, work):
    folder = os.path.join(work, "copies")
    made = subprocess.run([args.variants, "2", "--key", teacher_key(work), "--label", "grade test",
                           "--out", folder, "--arch", args.arch, "--build-dir",
                           os.path.join(args.build_root, "variants-" + args.arch)],
                          capture_output=True, text=True)
    expect(made.returncode == 0, "variants 2: exit %d %s" % (made.returncode, made.stderr))
    if made.returncode != 0:
        return
    with open(os.path.join(folder, "answers.csv"), newline="") as f:
        answers = {row["file"]: row for row in csv.DictReader(f)}
    with open(os.path.join(folder, "answer-key.csv"), newline="") as f:
        key_rows = list(csv.DictReader(f))
    key = {(row["file"], row["item"]): row["va"] for row in key_rows}
    tokens = {}  # the first MakeToken of each copy
    for row in key_rows:
        if row["item"].startswith("MakeToken"):
            tokens.setdefault(row["file"], row["va"])
    one, two = sorted(answers)
    columns = {"check": "check call", "compare": "token comparison", "digits": "stored digits"}

    def line(student, copy, of):
        addresses = [key[(of, columns[c])] for c in ("check", "compare")]
        return ",".join([student, copy] + [answers[of][c] for c in "abcd"] + addresses +
                        [tokens[of], key[(of, "stored digits")]])

    submissions = os.path.join(work, "submissions.csv")
    write(submissions, "\n".join([HEADER, line("first", one, one), line("second", two, one)])
          + "\n")
    result = run(args.script, submissions, folder)
    rows = read_gradebook(os.path.join(folder, "gradebook.csv"))
    expect(result.returncode == 0 and len(rows) == 2, "graded two lines (exit %d) %s" % (
        result.returncode, result.stderr))
    if len(rows) != 2:
        return
    expect(rows[0]["score"] == "5" and not rows[0]["flags"],
           "the key of the student's own copy scores 5 of 5: %s" % rows[0])
    expect(rows[1]["combination"] == "wrong" and
           ("the digits %s are the answer of %s" % ("".join(answers[one][c] for c in "abcd"),
                                                     one)) in rows[1]["flags"],
           "the first copy's digits on the second: wrong and flagged naming %s" % one)
    # Any address inside one of the copy's own MakeToken functions counts; copies' layouts move
    # it by less than its length, so the first copy's may still fall inside the second's.
    inside = any(row["file"] == two and row["item"].startswith("MakeToken") and row["end"] and
                 int(row["va"], 16) <= int(tokens[one], 16) < int(row["end"], 16)
                 for row in key_rows)
    for column in ("check", "compare", "MakeToken", "digits"):
        same = (inside if column == "MakeToken"
                else key[(one, columns[column])] == key[(two, columns[column])])
        want = "right" if same else "wrong"
        expect(rows[1][column] == want and (same or column in rows[1]["flags"]),
               "%s: the first copy's address is %s on the second (%s)%s" % (
                   column, want, "it fits there too" if same else "it does not fit there",
                   "" if same else ", flagged"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("mode", choices=["fixtures", "real"])
    parser.add_argument("--variants")
    parser.add_argument("--build-root")
    parser.add_argument("--arch", default="i686")
    args = parser.parse_args()
    return run_in_folder("padlock-grade-test-", lambda work: {"fixtures": test_fixtures, "real": test_real}[args.mode](args, work))


if __name__ == "__main__":
    sys.exit(main())
