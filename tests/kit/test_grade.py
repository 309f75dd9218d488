"""Grading the students' submissions (kit.grade), in-process on the class of gradeclass.py: the
one rule for addresses, finding a copy, the flags, malformed lines, files too large, the
gradebook and the summary; and the command line as the teacher's guide shows it."""
import csv
import os
import re
import shlex

import pytest

import gradeclass
from gradeclass import HEADER
from kit import grade
from kit.answerkey import ADDRESS_RULE, RUNTIME_DIGITS
from kit.mistakes import FLAG_RULE
from kit.files import csv_text, read_table

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
R, W, N = grade.RIGHT, grade.WRONG, grade.NOT_GIVEN


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    path = tmp_path_factory.mktemp("class")
    gradeclass.make_class(str(path))
    return str(path)


@pytest.fixture(scope="module")
def answers(folder):
    return grade.Answers(folder)


@pytest.fixture(scope="module")
def sums(folder):
    return {k: grade.sha256(os.path.join(folder, "padlock-%d.exe" % k)) for k in range(1, 5)}


def graded(answers, tmp_path, lines, header=HEADER, mapping=None, every=False):
    """The grades of the submissions' lines (every=True: and of the students not handed in)."""
    path = tmp_path / "submissions.csv"
    data = "\n".join([header] + lines) + "\n" if isinstance(lines, list) else lines
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    grades, _ = grade.grade(answers, str(path), mapping)
    return grades if every else [g for g in grades if g.status != grade.NOT_HANDED_IN]


# (line, the copy, the items combination, check, compare, MakeToken, digits)
RULES = [
    # Hexadecimal as 0x, with h, as digits alone; decimal where only it is an address.
    ("s01,padlock-1.exe,4,0,9,2,0x00401120,4202816,0x403100,44e170h",
     "padlock-1.exe", [R, R, R, R, R]),
    ("s01,padlock-1.exe,4,0,9,2,00401120,402140,403100,0044E170", "padlock-1.exe",
     [R, R, R, R, R]),
    # As IDA, Ghidra, winedbg and x64dbg print them (kit.addresses has the whole table).
    ("s01,padlock-1.exe,4,0,9,2,.text:00401120,padlock-1+0x2140,sub_403100,DAT_0044e170",
     "padlock-1.exe", [R, R, R, R, R]),
    ("s01,padlock-1.exe,,,,,LAB_00401120,my.exe+2140h,FUN_00403100,ram:0044e170",
     "padlock-1.exe", [N, R, R, R, R]),
    # Only the exact address: inside the function, the instruction or the digits is wrong.
    ("s01,padlock-1.exe,4,0,9,2,0x401121,0x402141,0x403101,0x44e171", "padlock-1.exe",
     [R, W, W, W, W]),
    ("s01,padlock-1.exe,,,,,0x401100,0x402190,0x40317f,0x44e173", "padlock-1.exe",
     [N, W, W, W, W]),
    # MakeToken: the first instruction of any of its forms; inside the second is wrong too.
    ("s01,padlock-1.exe,,,,,,,0x405000,", "padlock-1.exe", [N, N, N, R, N]),
    ("s01,padlock-1.exe,,,,,,,0x405010,", "padlock-1.exe", [N, N, N, W, N]),
    # One past each end.
    ("s04,padlock-4,9,0,0,1,0x401480,0x402445,0x403480,0x44e480", "padlock-4.exe",
     [R, W, W, W, W]),
    # The copy's file name in any case, with or without .exe; its SHA-256 in any case.
    ("s02,PADLOCK-2.EXE,7,3,1,5,0x401220,,,", "padlock-2.exe", [R, R, N, N, N]),
    ("s02,Padlock-2,7,3,1,5,,,,", "padlock-2.exe", [R, N, N, N, N]),
    ("s02,  padlock-2.exe  ,7,3,1,5,0x401999,,,  ", "padlock-2.exe", [R, W, N, N, N]),
    # Without a file: the student's id, in any case, with the blanks around it.
    ("  s03  ,,2,2,6,8,,,,", "padlock-3.exe", [R, N, N, N, N]),
    ("S03,,2,2,6,8,,,,", "padlock-3.exe", [R, N, N, N, N]),
    ("\uff53\uff10\uff13,,2,2,6,8,,,,", "padlock-3.exe", [R, N, N, N, N]),  # fullwidth letters
    # "-": no answer (a Moodle quiz's unanswered question).
    ("s01,padlock-1.exe,4,0,9,2,-,0x402140, - ,", "padlock-1.exe", [R, N, R, N, N]),
    # Cells a spreadsheet user marked as text with a leading quote.
    ("'s01,'padlock-1.exe,'4,'0,'9,'2,'0x00401120,,,", "padlock-1.exe", [R, R, N, N, N]),
]


@pytest.mark.parametrize("line, copy, items", RULES)
def test_the_rule_for_each_item(answers, tmp_path, line, copy, items):
    (g,) = graded(answers, tmp_path, [line])
    assert (g.copy.file, g.items, g.score(), g.problems) == (copy, items, items.count(R), [])


def test_ids_are_compared_regardless_of_case_and_unicode_form(tmp_path):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder), {1: ("Grace.Hopper@uni.example", ""),
                                        2: ("Jos\u00e9", ""), 3: ("STRASSE", ""), 4: ("s04", "")})
    answers = grade.Answers(str(folder))
    grades = graded(answers, tmp_path, ["grace.hopper@uni.example,,4,0,9,2",
                                        "jose\u0301,,7,3,1,5", "stra\u00dfe,,2,2,6,8"])
    assert [(g.copy.file, g.score(), g.notes) for g in grades] == [
        ("padlock-1.exe", 1, []), ("padlock-2.exe", 1, []), ("padlock-3.exe", 1, [])]


def test_each_cell_is_graded_on_its_own(answers, tmp_path):
    # An unreadable address, digits that are not digits, a cell far too long: each is that item
    # not given, with a note; the rest of the line counts.
    grades = graded(answers, tmp_path, [
        "s01,padlock-1.exe,4,0,9,2,0x00401120,zzz,0x403100,0x44e170",
        "s02,padlock-2.exe,7,3,1,x,0x401220,,,",
        "s03,padlock-3.exe,2,2,6,8,0x401320,%s,," % ("0" * 2000)])
    assert [(g.items, g.status) for g in grades] == [
        ([R, R, N, R, R], grade.GRADED), ([N, R, N, N, N], grade.GRADED),
        ([R, R, N, N, N], grade.GRADED)]
    assert "compare: 'zzz' is not an address" in grades[0].notes[0]
    assert "the digits '7' '3' '1' 'x' are not four digits 0-9" in grades[1].notes[0]
    assert "the compare cell is longer than %d characters" % grade.MAX_FIELD in grades[2].notes[0]


# What a wrong answer of copy 1 (check call 0x401120, 5 bytes, in TForm1::image 0x401100 to
# 0x401180; its digits at 0x44e170) is, by the student's own answer key.
WRONGS = [
    ("check", "0x1120", "rva", "the RVA 0x1120 of the right address: add the image base"),
    ("check", "0x3", "file offset", "the file offset 0x3 of the right address"),
    ("check", "0x00e61120", "rebased", "with the image loaded elsewhere (ASLR)"),
    ("check", "0x401125", "next instruction", "the instruction after the right one"),
    ("check", "0x40111e", "near", "2 bytes before the right address"),
    ("check", "0x401100", "other item", "the address of TForm1::image in the student's own copy"),
    ("check", "0x401160", "inside function", "inside TForm1::image, the right function"),
    ("check", "0x403140", "other function", "inside MakeToken(int) of the student's own copy"),
    ("check", "0x401220", "another copy", "another copy's place for check"),
    ("check", "0x500000", "elsewhere", "no place of the student's copy"),
    ("digits", "0x44e174", "other digit", "the second stored digit"),
    ("digits", "0x44e17c", "other digit", "the fourth stored digit"),
    ("MakeToken", "0x405030", "inside function", "inside MakeToken(const char*), the right"),
    ("combination", "2409", "rearranged", "the right digits in another order"),
    ("combination", "4093", "one dial off", "dial d wrong"),
    ("combination", "7315", "another copy", "another copy's answer"),
    ("combination", "1111", "elsewhere", "other digits"),
]


@pytest.mark.parametrize("item, given, kind, text", WRONGS)
def test_a_wrong_answer_says_what_it_is(answers, tmp_path, item, given, kind, text):
    cells = dict.fromkeys(["a", "b", "c", "d", "check", "compare", "MakeToken", "digits"], "")
    cells.update(dict(zip("abcd", given)) if item == "combination" else {item: given})
    (g,) = graded(answers, tmp_path, ["s01,padlock-1.exe," + ",".join(cells.values())])
    assert g.item(item) == W and g.wrongs == {item: kind} and not g.flags
    assert any(text in note for note in g.notes), g.notes


@pytest.mark.parametrize("column, item, counts", [
    ("digits", "stored digits", True), ("digits", "digits", True),
    # The copy image3d makes at start-up is found in memory too, but only the stored digits count.
    ("digits", RUNTIME_DIGITS, False), ("digits", "digits read", False),
    ("MakeToken", "MakeToken(int, std::string&)", True), ("MakeToken", "MakeToken", True),
    ("check", "check call", True), ("check", "TForm1::image", False),
])
def test_the_rows_of_the_key_that_count_for_a_column(column, item, counts):
    assert grade.counts_for(column, item) == counts


FLAGS = [
    # Two answers or more of one other copy, none a slip: flagged with that copy and student.
    ("s03,,4,0,9,2,0x401220,,0x403200,",
     ["check and MakeToken fit padlock-2.exe (student s02, Bob Roy), not the student's own "
      "copy: 2 of 5 answers are that copy's"]),
    ("s03,padlock-3.exe,,,,,,0x402440,,0x44e470",
     ["compare and digits fit padlock-4.exe (student s04, Dee)"]),
    ("s03,padlock-3.exe,4,0,9,2,0x401120,0x402140,0x403100,0x44e170",
     ["combination and check and compare and MakeToken and digits fit padlock-1.exe "
      "(student s01, Ann Lee), not the student's own copy: 5 of 5"]),
    # One answer of another copy alone, or answers of two different copies: no flag.
    ("s03,padlock-3.exe,,,,,0x401220,,,", []),
    ("s03,padlock-3.exe,4,0,9,2,,,,", []),
    ("s03,padlock-3.exe,4,0,9,2,0x401220,,,", []),
    # Inside another copy's function is no address of it; the student's own answers.
    ("s03,padlock-3.exe,,,,,,,0x403210,", []),
    ("s03,padlock-3.exe,2,2,6,8,0x401320,0x402340,0x403300,0x44e370", []),
    # Another student's file named: graded against the student's own copy, noted, not flagged.
    ("s01,padlock-3.exe,2,2,6,8,,,,", []),
]


@pytest.mark.parametrize("line, flags", FLAGS)
def test_work_that_fits_another_copy_is_flagged(answers, tmp_path, line, flags):
    (g,) = graded(answers, tmp_path, [line])
    assert all(any(f in flag for flag in g.flags) for f in flags) and (flags or not g.flags), \
        g.flags
    assert len(g.flags) <= 1


def test_an_honest_slip_never_flags_even_where_it_is_another_copys_place(tmp_path):
    # Copies whose places lie 4 bytes apart, as classes were made before: copy 1's digits + 4 and
    # check + 4 are copy 2's places.
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder), near=True)
    answers = grade.Answers(str(folder))
    (g,) = graded(answers, tmp_path, ["s01,padlock-1.exe,4,0,9,3,0x401124,,,0x44e174"])
    assert g.items == [W, W, N, N, W] and not g.flags
    assert g.wrongs == {"combination": "one dial off", "check": "near", "digits": "other digit"}
    (g,) = graded(answers, tmp_path, ["s01,padlock-1.exe,7,3,1,5,0x401124,,,0x44e174"])
    assert not g.flags  # another copy's answer with two slips: one piece of evidence


def test_the_flag_rule_is_stated_once_in_the_guide_the_grader_and_the_page():
    with open(os.path.join(ROOT, "docs", "TEACHERS.md")) as f:
        guide = " ".join(f.read().split())
    assert FLAG_RULE in guide
    assert FLAG_RULE in " ".join(grade.parser().format_help().split())


def test_a_students_later_row_counts_and_the_earlier_are_kept(answers, tmp_path):
    grades = graded(answers, tmp_path, ["s04,padlock-4.exe,9,0,0,1", "",
                                        "s02,padlock-4.exe,9,0,0,1", "s02,padlock-2.exe,7,3,1,5"])
    assert [(g.line, g.copy.file, g.status, g.score()) for g in grades] == [
        (2, "padlock-4.exe", grade.GRADED, 1), (4, "padlock-2.exe", grade.SUPERSEDED, 0),
        (5, "padlock-2.exe", grade.GRADED, 1)]
    assert "the file cell names padlock-4.exe, not the student's own copy" in grades[1].notes[1]
    assert grades[1].notes[0] == "superseded by line 5, further down"
    assert "also handed in on line 4: this one counts" in grades[2].notes


def test_a_forms_export_is_read_by_its_own_headers(answers, tmp_path):
    # Google Forms: a time, the collected e-mail, one combination cell, a question named by the
    # form; a student who tried twice (the later try counts, whatever the order of the rows).
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder), {k: ("%s@uni.example" % s, n) for k, (s, n) in
                                        gradeclass.STUDENTS.items()})
    answers = grade.Answers(str(folder))
    data = ("Timestamp,Email Address,Combination,Response 1\r\n"
            "2026/12/17 10:15:32 AM GMT+1,S01@uni.example,4092,0x401120\r\n"
            "2026/12/17 9:01:02 AM GMT+1,s02@uni.example,7 3 1 5,\r\n"
            "2026/12/17 8:00:00 AM GMT+1,s01@uni.example,1111,\r\n")
    grades = graded(answers, tmp_path, data.encode(), mapping={"check": "Response 1"},
                    every=True)
    _, notes = grade.grade(answers, str(tmp_path / "submissions.csv"), {"check": "Response 1"})
    assert notes == ["submissions read as UTF-8, comma-separated, columns named as the "
                     "template's, but student from 'Email Address', check from 'Response 1', "
                     "time from 'Timestamp'"]
    assert [(g.student, g.status, g.score()) for g in grades] == [
        ("S01@uni.example", grade.GRADED, 2), ("s02@uni.example", grade.GRADED, 1),
        ("s01@uni.example", grade.SUPERSEDED, 0), ("s03@uni.example", grade.NOT_HANDED_IN, 0),
        ("s04@uni.example", grade.NOT_HANDED_IN, 0)]
    assert grades[2].notes[0] == "superseded by line 2, handed in later"


def test_the_student_column_is_the_one_whose_ids_are_the_classs(answers, tmp_path):
    grades = graded(answers, tmp_path, ["ann,s01,4,0,9,2", "bob,s02,7,3,1,5"],
                    header="Username,Student ID,a,b,c,d")
    assert [(g.copy.file, g.score()) for g in grades] == [("padlock-1.exe", 1),
                                                          ("padlock-2.exe", 1)]


@pytest.mark.parametrize("header, problem", [
    ("name,remarks", "no column of the student's id nor of the file"),
    ("student,remarks", "no column of an answer"),
])
def test_a_header_without_what_grading_needs_is_refused(answers, tmp_path, header, problem):
    with pytest.raises(grade.Refused, match=problem):
        graded(answers, tmp_path, ["s01,x"], header=header)


def test_an_unknown_mapped_column_is_refused_naming_the_header(answers, tmp_path):
    with pytest.raises(grade.Refused, match=r"--column check=Response 9: the submissions have "
                                            r"no column 'Response 9'"):
        graded(answers, tmp_path, ["s01,x"], header="student,a", mapping={"check": "Response 9"})


def test_a_line_whose_copy_is_unknown_is_not_read(answers, tmp_path):
    grades = graded(answers, tmp_path, ["s06,padlock-99.exe,1,2,3,4", "s77,,1,2,3,4",
                                        ",,1,2,3,4"])
    assert [(g.status, g.items) for g in grades] == [(grade.NOT_READ, [N] * 5)] * 3
    assert [g.notes[0] for g in grades] == [
        "line 2: unknown copy 'padlock-99.exe'",
        "line 3: unknown copy: no file given and no copy of student 's77'",
        "line 4: unknown copy: neither file nor student given"]


def test_a_header_with_some_dials_only_grades_the_rest(answers, tmp_path):
    grades, notes = grade.grade(answers, str(write(tmp_path, "student,file,a,b,c,check\n"
                                                           "s01,padlock-1.exe,4,0,9,0x401120\n")))
    assert grades[0].items == [N, R, N, N, N]
    assert grades[0].notes[0] == "line 2: missing column d: the combination is not read"


def write(tmp_path, text):
    path = tmp_path / "submissions.csv"
    path.write_text(text)
    return path


@pytest.mark.parametrize("data", [
    # The header's names in any case, its columns in any order, other columns beside them.
    "File,STUDENT,A,b,c,D,Remarks\npadlock-2.exe,s02,7,3,1,5,good\n",
    # Excel's CSV UTF-8 (a byte order mark, CRLF) and older Mac spreadsheets (CR alone).
    "\ufeff%s\r\ns02,padlock-2.exe,7,3,1,5\r\n" % HEADER,
    "%s\rs02,padlock-2.exe,7,3,1,5\r" % HEADER,
    # A line longer than the header.
    HEADER.encode() + b"\ns02,padlock-2.exe,7,3,1,5,,,,,extra\n",
])
def test_what_a_spreadsheet_may_write_is_read(answers, tmp_path, data):
    (g,) = graded(answers, tmp_path, data)
    assert g.copy.file == "padlock-2.exe" and g.item("combination") == R and not g.problems


def test_duplicate_lines_give_a_gradebook_proportional_to_them(answers, tmp_path):
    sizes = []
    for count in (100, 1000):
        grades = graded(answers, tmp_path,
                        ["s01,padlock-1.exe,4,0,9,2,0x401120,0x402140,0x403100,0x44e170"] * count)
        book = tmp_path / ("book-%d.csv" % count)
        grade.write_gradebook(str(book), grades)
        sizes.append(book.stat().st_size)
        assert grades[-1].notes == ["also handed in on lines 2, 3, 4, 5, 6 and %d more: this "
                                    "one counts" % (count - 6)]
        assert [g.status for g in grades].count(grade.GRADED) == 1
    assert 9 * sizes[0] < sizes[1] < 11 * sizes[0], sizes


def test_a_field_too_long_is_not_read_and_not_a_crash(answers, tmp_path):
    long = "s" * 200_000
    grades = graded(answers, tmp_path, ["%s,padlock-1.exe,4,0,9,2" % long,
                                        "s02,padlock-2.exe,7,3,1,5,0x%s" % ("0" * 2000),
                                        'x,"%s' % ("unclosed quote " * 100),
                                        ])
    assert [g.line for g in grades] == [2, 3, 4]
    assert "the student cell is longer than %d characters: not read" % grade.MAX_FIELD in \
        grades[0].notes[0] and len(grades[0].student) < 100 and grades[0].score() == 1
    assert "the check cell is longer" in grades[1].notes[0] and grades[1].score() == 1
    assert "the file cell is longer" in grades[2].notes[0] and grades[2].status == grade.NOT_READ


def test_a_file_too_large_is_refused_naming_the_line(answers, tmp_path):
    path = tmp_path / "large.csv"
    line = b"s01,padlock-1.exe,4,0,9,2,0x401120,0x402140,0x403100,0x44e170\n"
    count = (grade.MAX_FILE_MIB << 20) // len(line) + 1
    path.write_bytes(HEADER.encode() + b"\n" + line * count)
    with pytest.raises(grade.Refused, match=r"larger than %d MiB, from line %d on" % (
            grade.MAX_FILE_MIB, (grade.MAX_FILE_MIB << 20) // len(line) + 1)):
        grade.grade(answers, str(path))
    path.write_bytes(HEADER.encode() + b"\n" + b"s01,,4,0,9,2\n" * grade.MAX_LINES)
    with pytest.raises(grade.Refused, match=r"go past line %d: they have %d lines" % (
            grade.MAX_LINES, grade.MAX_LINES + 1)):
        grade.grade(answers, str(path))
    path.write_bytes(HEADER.encode() + b"\n" + b"s01,,4,0,9,2\r" * grade.MAX_LINES)
    with pytest.raises(grade.Refused, match=r"go past line %d: they have %d lines" % (
            grade.MAX_LINES, grade.MAX_LINES + 1)):
        grade.grade(answers, str(path))


def test_a_lone_cr_inside_a_line_ends_the_row_there(answers, tmp_path):
    grades = graded(answers, tmp_path, HEADER + "\ns01,,4,0,9,2\ns02,pad\rlock-2.exe,7,3,1,5\n")
    assert [(g.line, g.status) for g in grades] == [
        (2, grade.GRADED), (3, grade.GRADED), (4, grade.NOT_READ)]
    assert "the file cell names no copy of the class ('pad')" in grades[1].notes[0]
    assert "unknown copy '7'" in grades[2].notes[0]


HOSTILE_IDS = ['=HYPERLINK("http://evil.example","x")', "+cmd|' /C calc'!A0", "@SUM(A1)",
               "-1+1", "\tx", "\x1b[2J\x1b[31mhidden", "a\rb=1+1"]


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    """A class made for a roster of hostile ids."""
    path = tmp_path_factory.mktemp("hostile")
    gradeclass.make_class(str(path), {k: (HOSTILE_IDS[k - 1], "") for k in gradeclass.ANSWERS})
    return str(path)


def test_student_text_is_safe_in_the_gradebook_and_on_the_terminal(hostile, tmp_path):
    answers = grade.Answers(hostile)
    assert [c.student for c in answers.copies] == HOSTILE_IDS[:4]
    # The students' own ids, as the template gives them (quoted) and as typed; one that hides
    # the rest of the screen; copy 1's digits handed in on copy 2.
    lines = [csv_text(["x"], [[s]]).split("\n", 1)[1].strip() + ",,4,0,9,2"
             for s in HOSTILE_IDS[:2]]
    lines += ['"%s",,9,0,0,1' % HOSTILE_IDS[3],
              '"%s",padlock-3.exe,4,0,9,2,0x401120' % HOSTILE_IDS[5],
              '"%s",,1,2,3,4' % HOSTILE_IDS[6]]
    grades = graded(answers, tmp_path, lines)
    assert [g.copy.file if g.copy else None for g in grades] == [
        "padlock-1.exe", "padlock-2.exe", "padlock-4.exe", "padlock-3.exe", None]
    assert [g.score() for g in grades] == [1, 0, 1, 0, 0] and grades[3].flags
    grades = graded(answers, tmp_path, lines, every=True)
    book = tmp_path / "book.csv"
    grade.write_gradebook(str(book), grades)
    with open(book, newline="") as f:
        for cells in csv.reader(f):
            assert not any(c.startswith(("=", "+", "-", "@", "\t", "\r")) for c in cells), cells
    header = grade.GRADEBOOK_HEADER
    assert [r["student"] for r in read_table(str(book), header, "the gradebook")] == [
        g.student for g in grades]
    said = grade.summary(grades, str(book))
    assert "\x1b" not in said and "\r" not in said and "\\x1b[2J\\x1b[31mhidden" in said


def test_the_rule_is_stated_once_in_the_guide_the_key_and_the_grader():
    with open(os.path.join(ROOT, "docs", "TEACHERS.md")) as f:
        guide = " ".join(f.read().split())
    assert ADDRESS_RULE in guide
    assert ADDRESS_RULE in " ".join(grade.parser().format_help().split())


def documented_commands():
    """Every `scripts/grade ...` command line of the teacher's guide and the README."""
    commands = []
    for name in ("docs/TEACHERS.md", "README.md"):
        with open(os.path.join(ROOT, name)) as f:
            for found in re.finditer(r"scripts/grade((?: [^\s`#]+)+)", f.read()):
                commands.append((name, shlex.split(found.group(1))))
    return commands


def test_every_grade_command_in_the_docs_is_one_the_grader_takes():
    commands = documented_commands()
    assert any("--whose" in c for _, c in commands) and len(commands) >= 4
    for name, command in commands:
        args = grade.parse_arguments(command)
        assert len(args.args) == (1 if args.whose or args.override else 2), (name, command)


@pytest.mark.parametrize("command, message", [
    (["--whose", "4092"], "--whose takes the folder of the copies, as in: grade --whose 4092 "),
    (["submissions.csv"], "expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b"),
    (["--whose", "4092", "a", "b"], "--whose takes only the folder of the copies"),
])
def test_a_command_without_its_folder_says_how_to_give_it(capsys, command, message):
    with pytest.raises(SystemExit) as stop:
        grade.parse_arguments(command)
    assert stop.value.code == 2 and message in capsys.readouterr().err


CANVAS = ("Student,ID,SIS User ID,SIS Login ID,Section,Padlock (9001)\n"
          "    Points Possible,,,,,5.00\n"
          '"Lee, Ann",11,s01,ann,2B,\n"Roy, Bob",12,s02,bob,2B,\nC,13,s03,c,2B,\nDee,14,s04,dee,2B,\n'
          '"Student, Test",99,,,2B,\n')


# A grading worksheet as Moodle gives it for the class (participants 1 to 4: s01, s03, s04, s02),
# the grade and feedback of s01 and s02 to fill in.
WORKSHEET = (
    '\ufeffIdentifier,"Full name","ID number","Email address",Status,Grade,"Maximum grade",'
    '"Grade can be changed","Last modified (submission)","Last modified (grade)",'
    '"Feedback comments"\n'
    '"Participant 1","Ann Lee",s01,ann@school.example,"No submission",%s,5.00,Yes,-,-,%s\n'
    '"Participant 3",C,s03,c@school.example,"No submission",,5.00,Yes,-,-,\n'
    '"Participant 4",Dee,s04,dee@school.example,"No submission",,5.00,Yes,-,-,\n'
    '"Participant 2","Bob Roy",s02,bob@school.example,"No submission",%s,5.00,Yes,-,-,%s\n')


def test_grades_go_back_into_the_course_as_the_platform_imports_them(tmp_path, capsys):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    (tmp_path / "canvas.csv").write_text(CANVAS)
    (tmp_path / "subs.csv").write_text(HEADER + "\ns01,,4,0,9,2,0x401120,0x402140,0x403100,"
                                       "0x44e170\nS02,,7,3,1,5,,,,\n")
    base = [str(tmp_path / "subs.csv"), str(folder), "--out", str(tmp_path / "book.csv")]
    assert grade.main(base + ["--export", "canvas", "--roster", str(tmp_path / "canvas.csv"),
                              "--column-id", "9001"]) == 0
    assert (tmp_path / "book-canvas.csv").read_text() == (
        "Student,ID,SIS User ID,SIS Login ID,Section,Padlock (9001)\n"
        "    Points Possible,,,,,5\n"
        '"Lee, Ann",11,s01,ann,2B,5\n"Roy, Bob",12,s02,bob,2B,1\nC,13,s03,c,2B,\nDee,14,s04,dee,2B,\n')
    base[-1] = str(tmp_path / "again.csv")  # a gradebook is never written over
    assert grade.main(base + ["--export", "moodle", "--bom", "--missing-as-zero"]) == 0
    none = "check: no answer; compare: no answer; MakeToken: no answer; digits: no answer"
    assert (tmp_path / "again-moodle.csv").read_bytes() == (
        "\ufeffID number,Padlock,Feedback\ns01,5,every answer right\ns02,1,%s\n"
        "s03,0,not handed in\ns04,0,not handed in\n" % none).encode()
    assert (tmp_path / "again.csv").read_bytes().startswith("\ufeffstudent,name,copy,".encode())
    assert "Moodle import file: %s" % (tmp_path / "again-moodle.csv") in capsys.readouterr().out
    # The assignment's grading worksheet, filled: each grade and its feedback in Moodle's format.
    (tmp_path / "worksheet.csv").write_text(WORKSHEET % ("", "", "", ""), encoding="utf-8")
    base[-1] = str(tmp_path / "sheet.csv")
    assert grade.main(base + ["--export", "moodle-worksheet", "--worksheet",
                              str(tmp_path / "worksheet.csv")]) == 0
    filled = WORKSHEET % ("5", "\"every answer right\"", "1", '"%s"' % none)
    for email in ("c@school.example", "dee@school.example"):  # nothing handed in: no grade
        filled = filled.replace('%s,"No submission",,5.00,Yes,-,-,\n' % email,
                                '%s,"No submission",,5.00,Yes,-,-,"not handed in"\n' % email)
    assert (tmp_path / "sheet-moodle-worksheet.csv").read_text(encoding="utf-8") == filled
    assert (tmp_path / "worksheet.csv").read_text(encoding="utf-8") == WORKSHEET % (
        "", "", "", "")  # the one Moodle gave is left as it was
    # Refused before anything is written: Blackboard needs its column's id.
    base[-1] = str(tmp_path / "other.csv")
    assert grade.main(base + ["--export", "blackboard"]) == 2
    assert "needs the id of the Grade Center column" in capsys.readouterr().err
    assert not os.path.exists(tmp_path / "other.csv")


@pytest.mark.parametrize("command, message", [
    (["s.csv", "dir", "--roster", "x.csv"], "--roster goes with --export"),
    (["s.csv", "dir", "--column", "check"], "--column takes ITEM=HEADER"),
    (["s.csv", "dir", "--column", "nothing=x"], "--column takes ITEM=HEADER, ITEM one of"),
])
def test_options_given_wrong_say_how_to_give_them(capsys, command, message):
    with pytest.raises(SystemExit) as stop:
        grade.parse_arguments(command)
    assert stop.value.code == 2 and message in capsys.readouterr().err


# A Moodle participants download of a class whose folder an earlier kit made from it: the
# teacher's row, with no ID number, then switched the class to e-mail ids. Read now, its role
# column leaves that row out and every student's row fills ID number.
PARTICIPANTS = ('"First name","Last name","ID number","Email address",Roles\n'
                'Ann,Lee,s2026-001,ann@school.example,Student\n'
                'Prof,Owner,,owner@school.example,Teacher\n'
                'Bob,Roy,s2026-002,bob@school.example,Student\n'
                'C,C,s2026-003,c@school.example,Student\n'
                'Dee,Dee,s2026-004,dee@school.example,Student\n')


def test_an_old_folder_of_e_mail_ids_is_exported_by_its_own_ids(tmp_path):
    folder = tmp_path / "class"
    folder.mkdir()
    mails = {k: (name.split()[0].lower() + "@school.example", name) for k, name in
             {1: "Ann Lee", 2: "Bob Roy", 3: "C C", 4: "Dee Dee"}.items()}
    gradeclass.make_class(str(folder), students=mails)
    (tmp_path / "participants.csv").write_text(PARTICIPANTS)
    (tmp_path / "subs.csv").write_text(HEADER + "\nann@school.example,,4,0,9,2,0x401120,"
                                       "0x402140,0x403100,0x44e170\n")
    assert grade.main([str(tmp_path / "subs.csv"), str(folder), "--out",
                       str(tmp_path / "book.csv"), "--export", "moodle", "--roster",
                       str(tmp_path / "participants.csv")]) == 0
    lines = (tmp_path / "book-moodle.csv").read_text().splitlines()
    assert lines[0].startswith("Email address,") and lines[1].startswith("ann@school.example,5,")
    assert [line.split(",")[0] for line in lines[1:]] == [m for m, _ in mails.values()]
