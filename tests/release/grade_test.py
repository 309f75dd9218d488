"""Tests of scripts/grade, end to end: the command as a teacher runs it.

  pytest-3 grade_test.py::test_fixtures --script PATH
      The class of tests/kit/gradeclass.py (four copies written by the test): the main paths (a
      copy found by file name in any case, by SHA-256, by the student's id; addresses in the
      usual spellings; only the exact address right), shared answers and addresses flagged with
      the copy and student they came from, malformed lines each reported with its line and
      scored as not given, a header without a column, files that cannot be read or are too
      large, a cell far too long, student text that would act in a spreadsheet or on the
      terminal, --whose, the class page, and the gradebook without the page where matplotlib is
      missing. The grading rules themselves are tested in-process (tests/kit).
  pytest-3 grade_test.py::test_real --script PATH --variants PATH --build-root DIR --arch ARCH
      Two copies made by scripts/variants: one student hands in the key of their own copy, the
      other the first one's; the second is flagged for the digits and for every address. An
      address inside both copies' MakeToken, or one byte into the student's own check call, is
      wrong. The answer key states the rule the grader applies.
Every temporary folder is removed at the end.
"""
import csv
import os
import re
import shutil
import stat
import subprocess
import sys

from testkit import expect, teacher_key

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [ROOT, os.path.join(ROOT, "tests", "kit")]
from gradeclass import HEADER, make_class  # noqa: E402 (the kit's tests' class)

# Debian's own Python, which the launcher names: without its site packages (-S), matplotlib is
# not there, as on a machine without python3-matplotlib.
SYSTEM_PYTHON = "/usr/bin/python3"


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)


def run(script, *args, python=()):
    return subprocess.run([*python, script, *args], capture_output=True, text=True,
                          timeout=120)


def read_gradebook(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows


def self_contained(page):
    """Whether an HTML page refers to nothing outside itself (its one script is inline)."""
    return not re.search(r"""(?:href|src)\s*=\s*["'](?!#)|url\((?!#)|@import|<script[^>]|<link""",
                         page) and page.count("<script>") == 1


def test_fixtures(args, work):
    folder = os.path.join(work, "class")
    os.mkdir(folder)
    sums = make_class(folder)
    items = ["combination", "check", "compare", "MakeToken", "digits"]
    R, W, N = "right", "wrong", "not given"
    # (line text, student, copy, items, score, words in the flags, words in the notes)
    good = [
        ("s01,padlock-1.exe,4,0,9,2,0x00401120,4202816,0x403100,44e170h",
         "s01", "padlock-1.exe", [R, R, R, R, R], 5, [], []),
        ("s02,%s,7,3,1,5,0x401999,,,  " % sums[2].upper(),
         "s02", "padlock-2.exe", [R, W, N, N, N], 1, [], []),
        # Found by the student's id; copy 1's digits (alone: no flag), copy 2's check and
        # MakeToken (two answers of one other copy: a flag).
        ("s03,,4,0,9,2,0x401220,,0x403200,",
         "s03", "padlock-3.exe", [W, W, N, W, N], 0,
         ["check and MakeToken fit padlock-2.exe (student s02, Bob Roy), not the student's own "
          "copy: 2 of 5 answers are that copy's"],
         ["combination 4092: wrong, another copy's answer", "combination: another copy's "
          "answer, alone: no flag"]),
        # Inside the function, the instruction, the digits: wrong, and what each is; the file
        # name in another case.
        ("s04,PADLOCK-4,9,0,0,1,00401420,0x402441,0x403410,0x44e471",
         "s04", "padlock-4.exe", [R, R, W, W, W], 2, [],
         ["compare 0x402441: wrong, 1 byte after the right address",
          "padlock-4.exe is also handed in on line 6, by another student"]),
        # A student the class does not know, with copy 4: graded against it, noted.
        ("s05,padlock-4.exe,9,0,0,1,,,,", "s05", "padlock-4.exe", [R, N, N, N, N], 1, [],
         ["student 's05' is not in the class: graded against padlock-4.exe"]),
    ]
    bad = [  # (line text, the problem reported, the items graded all the same)
        ("s91,padlock-1.exe,4,0", "the digits '4' '0' '' '' are not four digits 0-9", [N] * 5),
        ("s06,padlock-99.exe,1,2,3,4", "unknown copy 'padlock-99.exe'", [N] * 5),
        ("s77,,1,2,3,4", "unknown copy: no file given and no copy of student 's77'", [N] * 5),
        ("s93,padlock-3.exe,1,2,3,a", "the digits '1' '2' '3' 'a' are not four digits 0-9",
         [N] * 5),
        ("s94,padlock-3.exe,2,2,6,8,0xZZ", "check: '0xZZ' is not an address", [R] + [N] * 4),
        # A cell far over the csv module's own limit (131,072 characters): a cell, not a crash.
        ("s96,padlock-3.exe,2,2,6,8,,%s,,0x44e370" % ("x" * 200_000),
         "the compare cell is longer than 1024 characters: not read", [R, N, N, N, R]),
    ]
    lines = [HEADER] + [g[0] for g in good] + [""] + [b[0] for b in bad]
    submissions = os.path.join(work, "submissions.csv")
    write(submissions, "\n".join(lines) + "\n")
    result = run(args.script, submissions, folder)
    expect(result.returncode == 1 and "Traceback" not in result.stderr,
           "malformed lines give exit 1 (got %d %r)" % (result.returncode, result.stderr[-300:]))
    gradebook = os.path.join(folder, "gradebook.csv")
    page = os.path.join(folder, "gradebook.html")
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
    for number, ((text, problem, want), row) in enumerate(zip(bad, rows[len(good):]), first_bad):
        reported = "line %d: " % number
        expect([row[i] for i in items] == want and row["score"] == str(want.count(R)) and
               row["notes"].startswith(reported + problem) and
               (reported in result.stderr and problem in result.stderr),
               "%r: reported at line %d with %r, its other cells graded (notes %r)" % (
                   text[:60], number, problem, row["notes"][:200]))
    expect("flagged: 1\n" in result.stdout and "line 4, s03: check and MakeToken fit" in
           result.stdout, "the summary names the flagged line: %r" % result.stdout[-400:])
    counted = [row for row in rows if row["status"] == "graded"]
    expect("combination  right %d, wrong %d, not given %d" % tuple(
        sum(1 for row in counted if row["combination"] == v) for v in (R, W, N))
        in result.stdout, "the summary counts each item: %r" % result.stdout.splitlines()[2:3])
    if os.path.exists(page):
        with open(page, encoding="utf-8") as f:
            html = f.read()
        expect(stat.S_IMODE(os.stat(page).st_mode) == 0o600 and
               ("class page: %s" % page) in result.stdout and html.count("<svg") == 3 and
               self_contained(html),
               "the class page is written beside the gradebook, mode 0600, with its three "
               "charts and no reference outside itself")
    else:
        expect(False, "the class page %s is written: %r" % (page, result.stderr[-300:]))

    # Without matplotlib: the gradebook in full, the page skipped, said so.
    book = os.path.join(work, "no-plot.csv")
    result = run(args.script, submissions, folder, "--out", book, python=(SYSTEM_PYTHON, "-S"))
    expect(result.returncode == 1 and len(read_gradebook(book)) == len(rows) and
           not os.path.exists(os.path.join(work, "no-plot.html")) and
           "the class page was skipped, the gradebook is complete: matplotlib is not installed"
           in result.stderr,
           "without matplotlib: the gradebook is written and the page skipped, saying so (exit "
           "%d, %r)" % (result.returncode, result.stderr[:300]))

    # Cells that a spreadsheet would read as formulas are written as text; an id that would
    # clear the screen is printed escaped.
    formulas = os.path.join(work, "formulas.csv")
    ids = ['=HYPERLINK("http://evil.example","x")', "+cmd|' /C calc'!A0", "@SUM(1)", "-1"]
    write(formulas, HEADER + "\n" + "".join(
        '"%s",padlock-1.exe,4,0,9,2\n' % i.replace('"', '""') for i in ids) +
        '"\x1b[2Jx",padlock-1.exe,7,3,1,5,0x401220\n')
    result = run(args.script, formulas, folder, "--out", os.path.join(work, "formulas-book.csv"))
    with open(os.path.join(work, "formulas-book.csv"), newline="") as f:
        students = [cells[0] for cells in csv.reader(f)][1:]
    expect(students[:5] == ["'" + i for i in ids] + ["\x1b[2Jx"],
           "ids that start like a formula are written after a quote: %s" % students)
    expect("\x1b" not in result.stdout + result.stderr and
           "line 6, \\x1b[2Jx: combination and check fit padlock-2.exe" in result.stdout,
           "an escape sequence in an id is printed escaped: %r" % result.stdout[-200:])

    # A header without a column: the combination of every line not read, nothing crashes.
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
    large = os.path.join(work, "large.csv")
    write(large, HEADER + "\n" + "s01\n" * 300_000)
    for arguments, message in [
        ([os.path.join(work, "absent.csv"), folder], "cannot read the submissions"),
        ([submissions, os.path.join(work, "absent")], "cannot read the answer sheet"),
        ([large, folder, "--out", os.path.join(work, "large-book.csv")],
         "go past line 200000: they have 300001 lines"),
        ([submissions], "expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b"),
        (["--whose", "4092"], "--whose takes the folder of the copies, as in: grade --whose "
                              "4092 ~/class-2b"),
    ]:
        result = run(args.script, *arguments)
        expect(result.returncode == 2 and message in result.stderr,
               "grade %s: exit 2 with %r (got %d %r)" % (
                   " ".join(os.path.basename(a) for a in arguments), message,
                   result.returncode, result.stderr.strip()[-200:]))
    expect(not os.path.exists(os.path.join(work, "large-book.csv")),
           "nothing is written for a file too large")

    # Whose is it?
    copy3 = os.path.join(work, "renamed.exe")
    shutil.copyfile(os.path.join(folder, "padlock-3.exe"), copy3)
    for what, code, words in [
        (copy3, 0, "padlock-3.exe (student s03)"),
        (sums[2], 0, "padlock-2.exe (student s02, Bob Roy)"),
        (sums[4].upper(), 0, "padlock-4.exe (student s04, Dee)"),
        ("4092", 0, "the answer 4092: padlock-1.exe (student s01, Ann Lee)"),
        ("padlock-2.exe", 0, "padlock-2.exe (student s02"),
        ("PADLOCK-2.EXE", 0, "padlock-2.exe (student s02"),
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
    from kit.answerkey import ADDRESS_RULE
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
    columns = ["check", "compare", "MakeToken", "digits"]
    # The places a submission gives: the key's rows named after the template's columns.
    key = {(row["file"], row["item"]): int(row["va"], 16) for row in key_rows}
    places = [row for row in key_rows if row["item"] in columns]
    expect(len(places) == 8 and all(ADDRESS_RULE in row["what"] for row in places),
           "the answer key's row of each place a submission gives states the grader's rule")
    one, two = sorted(answers)
    # An address inside the MakeToken of both copies: their starts lie closer than its length.
    ends = {row["file"]: int(row["end"], 16) for row in key_rows
            if row["item"].startswith("MakeToken(") and
            int(row["va"], 16) == key[(row["file"], "MakeToken")]}
    shared = max(key[(f, "MakeToken")] for f in (one, two)) + 1
    expect(shared < min(ends.values()), "%#x lies inside the MakeToken of both copies" % shared)

    def line(student, copy, of, spellings=("0x%08x", "%xh", "%08X", "0x%X"), inside=None):
        digits = [answers[of][c] for c in "abcd"]
        addresses = [spelling % (inside or {}).get(c, key[(of, c)])
                     for spelling, c in zip(spellings, columns)]
        return ",".join([student, copy] + digits + addresses)

    submissions = os.path.join(work, "submissions.csv")
    write(submissions, "\n".join([
        HEADER, line("first", one, one), line("second", two, one),
        # A byte into the call, the instruction, the digits; inside both MakeTokens.
        line("third", one.upper(), one, inside={
            "check": key[(one, "check")] + 1, "compare": key[(one, "compare")] + 1,
            "MakeToken": shared, "digits": key[(one, "digits")] + 1}),
        line("fourth", two, two, inside={"MakeToken": shared}),
    ]) + "\n")
    result = run(args.script, submissions, folder)
    rows = read_gradebook(os.path.join(folder, "gradebook.csv"))
    expect(result.returncode == 0 and len(rows) == 4, "graded four lines (exit %d) %s" % (
        result.returncode, result.stderr))
    if len(rows) != 4:
        return
    expect(rows[0]["score"] == "5" and "address" not in rows[0]["flags"],
           "the key of the student's own copy, in four spellings, scores 5 of 5: %s" % rows[0])
    # The first copy's write-up on the second: flagged naming the first copy. Each of its
    # answers is wrong there and either named in the flag or, where it lies inside the
    # student's own function (the copies' MakeTokens overlap), told apart as a slip.
    fits = re.search(r"^(.*) fit %s[ ,]" % re.escape(one), rows[1]["flags"])
    named = fits.group(1).split(" and ") if fits else []
    expect(rows[1]["combination"] == "wrong" and "combination" in named and len(named) >= 2,
           "the first copy's write-up on the second: wrong and flagged naming %s (%r)" % (
               one, rows[1]["flags"]))
    for column in columns:
        expect(rows[1][column] == "wrong" and (column in named or re.search(
            r"%s 0x[0-9a-f]+: wrong, inside \S+ of the student's own copy|%s 0x[0-9a-f]+: wrong, "
            r"inside [^;]*, the right function" % (column, column), rows[1]["notes"])),
            "%s: the first copy's address is wrong on the second, and flagged or a slip" % column)
    expect([rows[2][c] for c in columns] == ["wrong"] * 4 and not rows[2]["flags"]
           and rows[2]["copy"] == one,
           "a byte into the student's own places, or inside both MakeTokens: wrong, not flagged "
           "(%s)" % rows[2])
    expect([rows[3][c] for c in columns] == ["right", "right", "wrong", "right"] and
           not rows[3]["flags"],
           "the address inside both MakeTokens is wrong on the second copy too (%s)" % rows[3])
    with open(os.path.join(folder, "gradebook.html"), encoding="utf-8") as f:
        page = f.read()
    expect(page.count("<svg") == 3 and self_contained(page),
           "the class page has its three charts and no reference outside itself")
