"""Tests of scripts/grade, end to end: the command as a teacher runs it.

  TestFixtureClass (CTest: release.grade)
      The class of tests/kit/gradeclass.py (four copies written by the test): the main paths (a
      copy found by file name in any case, by SHA-256, by the student's id; addresses in the
      usual spellings; only the exact address right), shared answers and addresses flagged with
      the copy and student they came from, malformed lines each reported with its line and
      scored as not given, a header without a column, files that cannot be read or are too
      large, a cell far too long, student text that would act in a spreadsheet or on the
      terminal, --whose, the class page, and the gradebook without the page where matplotlib is
      missing. The grading rules themselves are tested in-process (tests/kit).
  TestRealCopies (CTest: release.grade_variants)
      The session's two copies made by scripts/variants (conftest.py's two_copies): one student
      hands in the key of their own copy, the other the first one's; the second is flagged for
      the digits and for every address. An address inside both copies' MakeToken, or one byte
      into the student's own check call, is wrong. The answer key states the rule the grader
      applies.
Every temporary folder is removed at the end.
"""
import csv
import dataclasses
import os
import re
import shutil
import stat
import subprocess
import sys
from typing import Dict, Iterator, List, Sequence, Tuple

import pytest

from conftest import scratch
from testkit import GRADE, Made, answers_of, read_csv

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [ROOT, os.path.join(ROOT, "tests", "kit")]
from gradeclass import HEADER, make_class  # noqa: E402 (the kit's tests' class)

# Debian's own Python, which the launcher names: without its site packages (-S), matplotlib is
# not there, as on a machine without python3-matplotlib.
SYSTEM_PYTHON = "/usr/bin/python3"


def write(path: str, text: object, mode: str = "w") -> str:
    with open(path, mode) as f:
        f.write(text)
    return path


def grade(*args: str, python: Sequence[str] = ()) -> "subprocess.CompletedProcess[str]":
    """scripts/grade run with the arguments given (by the Python given, if any)."""
    return subprocess.run([*python, GRADE, *args], capture_output=True, text=True, timeout=120)


read_gradebook = read_csv


def self_contained(page: str) -> bool:
    """Whether an HTML page refers to nothing outside itself (its one script is inline)."""
    return not re.search(r"""(?:href|src)\s*=\s*["'](?!#)|url\((?!#)|@import|<script[^>]|<link""",
                         page) and page.count("<script>") == 1



ITEMS = ["combination", "check", "compare", "MakeToken", "digits"]
R, W, N = "right", "wrong", "not given"
# (line text, student, copy, items, score, words in the flags, words in the notes); the
# submissions' addresses are those of gradeclass.py's class, its sums[k] the copies' SHA-256.
GOOD: List[Tuple[str, str, str, List[str], int, List[str], List[str]]] = [
    ("s01,padlock-1.exe,4,0,9,2,0x00401120,4202816,0x403100,44e170h",
     "s01", "padlock-1.exe", [R, R, R, R, R], 5, [], []),
    ("s02,{sum2},7,3,1,5,0x401999,,,  ", "s02", "padlock-2.exe", [R, W, N, N, N], 1, [], []),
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
BAD = [  # (line text, the problem reported, the items graded all the same)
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
FIRST_BAD = len(GOOD) + 3  # the header, the good lines and an empty line come first


@dataclasses.dataclass(frozen=True)
class Graded:
    """gradeclass.py's class and the grading of its submissions (GOOD, an empty line, BAD)."""
    work: str
    folder: str
    sums: Dict[int, str]  # the copies' SHA-256, by number
    submissions: str
    result: "subprocess.CompletedProcess[str]"
    rows: List[Dict[str, str]]  # the gradebook's


class TestFixtureClass:
    @pytest.fixture(scope="class")
    def graded(self) -> Iterator[Graded]:
        with scratch("grade") as work:
            folder = os.path.join(work, "class")
            os.mkdir(folder)
            sums = make_class(folder)
            lines = [HEADER] + [g[0].format(sum2=sums[2].upper()) for g in GOOD] + [""] + [
                b[0] for b in BAD]
            submissions = write(os.path.join(work, "submissions.csv"), "\n".join(lines) + "\n")
            result = grade(submissions, folder)
            gradebook = os.path.join(folder, "gradebook.csv")
            assert os.path.exists(gradebook), result.stderr
            yield Graded(work, folder, sums, submissions, result, read_gradebook(gradebook))

    def test_malformed_lines_give_exit_1_said_without_a_traceback(self, graded: Graded) -> None:
        assert graded.result.returncode == 1
        assert "Traceback" not in graded.result.stderr

    def test_the_gradebook_is_its_owners_alone(self, graded: Graded) -> None:
        assert stat.S_IMODE(os.stat(os.path.join(graded.folder, "gradebook.csv")).st_mode) == (
            0o600)

    def test_one_gradebook_row_per_submission_line(self, graded: Graded) -> None:
        assert len(graded.rows) == len(GOOD) + len(BAD)

    @pytest.mark.parametrize("number", range(len(GOOD)), ids=[g[1] for g in GOOD])
    def test_a_line_is_graded(self, graded: Graded, number: int) -> None:
        _, student, copy, want, score, flags, notes = GOOD[number]
        row = graded.rows[number]
        assert (row["student"], row["copy"]) == (student, copy)
        assert [row[i] for i in ITEMS] == want
        assert (row["score"], row["out_of"]) == (str(score), "5")
        assert [f for f in flags if f not in row["flags"]] == [], row["flags"]
        assert flags or not row["flags"], row["flags"]
        assert [n for n in notes if n not in row["notes"]] == [], row["notes"]

    @pytest.mark.parametrize("number", range(len(BAD)), ids=[b[1][:40] for b in BAD])
    def test_a_malformed_line_is_reported_and_its_other_cells_graded(self, graded: Graded,
                                                                     number: int) -> None:
        _, problem, want = BAD[number]
        row = graded.rows[len(GOOD) + number]
        reported = "line %d: " % (FIRST_BAD + number)
        assert [row[i] for i in ITEMS] == want
        assert row["score"] == str(want.count(R))
        assert row["notes"].startswith(reported + problem), row["notes"][:200]
        assert reported in graded.result.stderr and problem in graded.result.stderr

    def test_the_summary_names_the_flagged_line(self, graded: Graded) -> None:
        assert "flagged: 1\n" in graded.result.stdout
        assert "line 4, s03: check and MakeToken fit" in graded.result.stdout

    def test_the_summary_counts_each_item(self, graded: Graded) -> None:
        counted = [row for row in graded.rows if row["status"] == "graded"]
        assert counted
        assert "combination  right %d, wrong %d, not given %d" % tuple(
            sum(1 for row in counted if row["combination"] == v) for v in (R, W, N)) in (
                graded.result.stdout)

    def test_the_class_page_beside_the_gradebook(self, graded: Graded) -> None:
        """Mode 0600, with its three charts and no reference outside itself."""
        page = os.path.join(graded.folder, "gradebook.html")
        assert os.path.exists(page), graded.result.stderr[-300:]
        with open(page, encoding="utf-8") as f:
            html = f.read()
        assert stat.S_IMODE(os.stat(page).st_mode) == 0o600
        assert "class page: %s" % page in graded.result.stdout
        assert html.count("<svg") == 3
        assert self_contained(html)

    def test_without_matplotlib_the_gradebook_is_whole_and_the_page_skipped(
            self, graded: Graded, work: str) -> None:
        book = os.path.join(work, "no-plot.csv")
        result = grade(graded.submissions, graded.folder, "--out", book,
                       python=(SYSTEM_PYTHON, "-S"))
        assert result.returncode == 1
        assert len(read_gradebook(book)) == len(graded.rows)
        assert not os.path.exists(os.path.join(work, "no-plot.html"))
        assert ("the class page was skipped, the gradebook is complete: matplotlib is not "
                "installed") in result.stderr

    @pytest.fixture(scope="class")
    def formulas(self, graded: Graded) -> Tuple["subprocess.CompletedProcess[str]", List[str]]:
        """Ids that a spreadsheet would read as formulas, and one that would clear the screen,
        graded."""
        submissions = write(os.path.join(graded.work, "formulas.csv"), HEADER + "\n" + "".join(
            '"%s",padlock-1.exe,4,0,9,2\n' % i.replace('"', '""') for i in FORMULAS) +
            '"\x1b[2Jx",padlock-1.exe,7,3,1,5,0x401220\n')
        book = os.path.join(graded.work, "formulas-book.csv")
        result = grade(submissions, graded.folder, "--out", book)
        with open(book, newline="") as f:
            return result, [cells[0] for cells in csv.reader(f)][1:]

    def test_ids_that_start_like_a_formula_are_written_after_a_quote(
            self, formulas: Tuple["subprocess.CompletedProcess[str]", List[str]]) -> None:
        # (the class's students who handed nothing in follow)
        assert formulas[1][:5] == ["'" + i for i in FORMULAS] + ["\x1b[2Jx"]

    def test_an_escape_sequence_in_an_id_is_printed_escaped(
            self, formulas: Tuple["subprocess.CompletedProcess[str]", List[str]]) -> None:
        result = formulas[0]
        assert "\x1b" not in result.stdout + result.stderr
        assert "line 6, \\x1b[2Jx: combination and check fit padlock-2.exe" in result.stdout

    def test_a_header_without_a_column_reports_each_line_not_given(self, graded: Graded,
                                                                   work: str) -> None:
        no_d = write(os.path.join(work, "no-d.csv"),
                     "student,file,a,b,c\ns01,padlock-1.exe,4,0,9\n")
        result = grade(no_d, graded.folder, "--out", os.path.join(work, "no-d-book.csv"))
        rows = read_gradebook(os.path.join(work, "no-d-book.csv"))
        assert result.returncode == 1
        assert "line 2: missing column d" in result.stderr
        assert (rows[0]["score"], rows[0]["combination"]) == ("0", N)

    def test_bytes_not_utf8_and_an_extra_column_are_graded(self, graded: Graded, work: str
                                                           ) -> None:
        odd = write(os.path.join(work, "odd.csv"),
                    HEADER.encode() + b"\ns\xe9\xff,padlock-2.exe,7,3,1,5,,,,,extra\n", "wb")
        result = grade(odd, graded.folder, "--out", os.path.join(work, "odd-book.csv"))
        assert result.returncode == 0, result.stderr
        assert read_gradebook(os.path.join(work, "odd-book.csv"))[0]["combination"] == R

    # (the arguments, {name} a path of the test's, the message of the refusal)
    REFUSALS = [
        (["{work}/absent.csv", "{folder}"], "cannot read the submissions"),
        (["{submissions}", "{work}/absent"], "cannot read the answer sheet"),
        (["{large}", "{folder}", "--out", "{work}/large-book.csv"],
         "go past line 200000: they have 300001 lines"),
        (["{submissions}"], "expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b"),
        (["--whose", "4092"], "--whose takes the folder of the copies, as in: grade --whose "
                              "4092 ~/class-2b"),
    ]

    @pytest.mark.parametrize("arguments, message", REFUSALS,
                             ids=["no submissions", "no class", "too large", "no class named",
                                  "whose without a class"])
    def test_refused_with_exit_2(self, graded: Graded, work: str, arguments: List[str],
                                 message: str) -> None:
        large = write(os.path.join(work, "large.csv"), HEADER + "\n" + "s01\n" * 300_000)
        paths = {"work": work, "folder": graded.folder, "submissions": graded.submissions,
                 "large": large}
        result = grade(*[a.format(**paths) for a in arguments])
        assert result.returncode == 2
        assert message in result.stderr
        assert os.listdir(work) == ["large.csv"]  # nothing is written, not for a large file

    # (what --whose is given: a file, a SHA-256, digits or a name; the exit code, the words)
    WHOSE = [
        ("{renamed}", 0, "padlock-3.exe (student s03)"),
        ("{sum2}", 0, "padlock-2.exe (student s02, Bob Roy)"),
        ("{sum4}", 0, "padlock-4.exe (student s04, Dee)"),
        ("4092", 0, "the answer 4092: padlock-1.exe (student s01, Ann Lee)"),
        ("padlock-2.exe", 0, "padlock-2.exe (student s02"),
        ("PADLOCK-2.EXE", 0, "padlock-2.exe (student s02"),
        ("1234", 1, "the answer 1234: no copy of this class"),
        ("0" * 64, 1, "no copy of this class"),
        # five hexadecimal digits are an address now, of no copy's place here
        ("12345", 1, "0x00012345: no place of a copy of this class"),
        ("no-such-thing", 2, "--whose takes a file, a SHA-256 (64 hex digits), four digits 0-9 "
                             "or "),
    ]

    @pytest.mark.parametrize("what, code, words", WHOSE,
                             ids=["a renamed copy", "a SHA-256", "a SHA-256 in capitals",
                                  "an answer", "a name", "a name in capitals", "no answer",
                                  "no SHA-256", "an address of no place", "neither"])
    def test_whose_is_it(self, graded: Graded, work: str, what: str, code: int, words: str
                         ) -> None:
        renamed = os.path.join(work, "renamed.exe")
        shutil.copyfile(os.path.join(graded.folder, "padlock-3.exe"), renamed)
        result = grade("--whose", what.format(renamed=renamed, sum2=graded.sums[2],
                                              sum4=graded.sums[4].upper()), graded.folder)
        assert result.returncode == code, result.stdout + result.stderr
        assert words in result.stdout + result.stderr


FORMULAS = ['=HYPERLINK("http://evil.example","x")', "+cmd|' /C calc'!A0", "@SUM(1)", "-1"]
COLUMNS = ["check", "compare", "MakeToken", "digits"]


@dataclasses.dataclass(frozen=True)
class RealGraded:
    """The session's two copies and the grading of four lines handed in for them."""
    one: str
    two: str
    key: Dict[Tuple[str, str], int]  # (file, item): its address
    key_rows: List[Dict[str, str]]
    shared: int  # an address inside the MakeToken of both copies
    result: "subprocess.CompletedProcess[str]"
    rows: List[Dict[str, str]]
    page: str  # the class page's file


class TestRealCopies:
    """One student hands in the key of their own copy, the other the first one's; a byte into
    the student's places, or inside both copies' MakeToken, is wrong."""

    @pytest.fixture(scope="class")
    def real(self, two_copies: Made) -> Iterator[RealGraded]:
        answers = answers_of(two_copies.folder)
        key_rows = read_csv(os.path.join(two_copies.folder, "answer-key.csv"))
        # The places a submission gives: the key's rows named after the template's columns.
        key = {(row["file"], row["item"]): int(row["va"], 16) for row in key_rows}
        one, two = sorted(answers)
        # An address inside the MakeToken of both copies: their starts lie closer than its
        # length.
        shared = max(key[(f, "MakeToken")] for f in (one, two)) + 1

        def line(student: str, copy: str, of: str,
                 spellings: Sequence[str] = ("0x%08x", "%xh", "%08X", "0x%X"),
                 inside: Dict[str, int] = {}) -> str:
            digits = [answers[of][c] for c in "abcd"]
            addresses = [spelling % inside.get(c, key[(of, c)])
                         for spelling, c in zip(spellings, COLUMNS)]
            return ",".join([student, copy] + digits + addresses)

        with scratch("grade-real") as work:
            submissions = write(os.path.join(work, "submissions.csv"), "\n".join([
                HEADER, line("first", one, one), line("second", two, one),
                # A byte into the call, the instruction, the digits; inside both MakeTokens.
                line("third", one.upper(), one, inside={
                    "check": key[(one, "check")] + 1, "compare": key[(one, "compare")] + 1,
                    "MakeToken": shared, "digits": key[(one, "digits")] + 1}),
                line("fourth", two, two, inside={"MakeToken": shared}),
            ]) + "\n")
            # The gradebook beside the submissions: the session's class is not changed.
            book = os.path.join(work, "gradebook.csv")
            result = grade(submissions, two_copies.folder, "--out", book)
            assert os.path.exists(book), result.stderr
            yield RealGraded(one, two, key, key_rows, shared, result, read_gradebook(book),
                             os.path.join(work, "gradebook.html"))

    def test_the_answer_key_states_the_graders_rule_on_each_place(self, real: RealGraded
                                                                  ) -> None:
        from kit.answerkey import ADDRESS_RULE
        places = [row for row in real.key_rows if row["item"] in COLUMNS]
        assert len(places) == 8
        assert [row["item"] for row in places if ADDRESS_RULE not in row["what"]] == []

    def test_the_address_given_lies_inside_both_copies_maketoken(self, real: RealGraded
                                                                 ) -> None:
        ends = {row["file"]: int(row["end"], 16) for row in real.key_rows
                if row["item"].startswith("MakeToken(") and
                int(row["va"], 16) == real.key[(row["file"], "MakeToken")]}
        assert sorted(ends) == sorted([real.one, real.two])
        assert real.shared < min(ends.values())

    def test_four_lines_graded(self, real: RealGraded) -> None:
        assert real.result.returncode == 0, real.result.stderr
        assert len(real.rows) == 4

    def test_the_key_of_the_students_own_copy_in_four_spellings_scores_5(self, real: RealGraded
                                                                          ) -> None:
        assert real.rows[0]["score"] == "5", real.rows[0]
        assert "address" not in real.rows[0]["flags"]

    def named_in_the_flag(self, real: RealGraded) -> List[str]:
        fits = re.search(r"^(.*) fit %s[ ,]" % re.escape(real.one), real.rows[1]["flags"])
        return fits.group(1).split(" and ") if fits else []

    def test_the_first_copys_write_up_on_the_second_is_flagged_naming_the_first(
            self, real: RealGraded) -> None:
        assert real.rows[1]["combination"] == "wrong"
        named = self.named_in_the_flag(real)
        assert "combination" in named and len(named) >= 2, real.rows[1]["flags"]

    @pytest.mark.parametrize("column", COLUMNS)
    def test_the_first_copys_address_is_wrong_on_the_second_and_flagged_or_a_slip(
            self, real: RealGraded, column: str) -> None:
        """Each of its answers is wrong there and either named in the flag or, where it lies
        inside the student's own function (the copies' MakeTokens overlap), told apart as a
        slip."""
        row = real.rows[1]
        assert row[column] == "wrong"
        assert column in self.named_in_the_flag(real) or re.search(
            r"%s 0x[0-9a-f]+: wrong, inside \S+ of the student's own copy|%s 0x[0-9a-f]+: "
            r"wrong, inside [^;]*, the right function" % (column, column), row["notes"]), row

    def test_a_byte_into_the_students_places_or_inside_both_maketokens_is_wrong_unflagged(
            self, real: RealGraded) -> None:
        row = real.rows[2]
        assert [row[c] for c in COLUMNS] == ["wrong"] * 4, row
        assert row["flags"] == ""
        assert row["copy"] == real.one

    def test_the_address_inside_both_maketokens_is_wrong_on_the_second_copy_too(
            self, real: RealGraded) -> None:
        row = real.rows[3]
        assert [row[c] for c in COLUMNS] == ["right", "right", "wrong", "right"], row
        assert row["flags"] == ""

    def test_the_class_page_has_its_three_charts_and_no_reference_outside(
            self, real: RealGraded) -> None:
        with open(real.page, encoding="utf-8") as f:
            page = f.read()
        assert page.count("<svg") == 3
        assert self_contained(page)
