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
from kit.answerkey import ADDRESS_RULE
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


def graded(answers, tmp_path, lines, header=HEADER):
    path = tmp_path / "submissions.csv"
    data = "\n".join([header] + lines) + "\n" if isinstance(lines, list) else lines
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    grades, _ = grade.grade(answers, str(path))
    return grades


# (line, the copy, the items combination, check, compare, MakeToken, digits, words in the notes)
RULES = [
    # Hexadecimal as 0x, with h, as digits alone; decimal where only it is an address.
    ("s01,padlock-1.exe,4,0,9,2,0x00401120,4202816,0x403100,44e170h",
     "padlock-1.exe", [R, R, R, R, R]),
    ("s01,padlock-1.exe,4,0,9,2,00401120,402140,403100,0044E170", "padlock-1.exe",
     [R, R, R, R, R]),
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
    # Without a file: the student's id, with the blanks around it as the roster takes them.
    ("  s03  ,,2,2,6,8,,,,", "padlock-3.exe", [R, N, N, N, N]),
    # Cells a spreadsheet user marked as text with a leading quote.
    ("'s01,'padlock-1.exe,'4,'0,'9,'2,'0x00401120,,,", "padlock-1.exe", [R, R, N, N, N]),
]


@pytest.mark.parametrize("line, copy, items", RULES)
def test_the_rule_for_each_item(answers, tmp_path, line, copy, items):
    (g,) = graded(answers, tmp_path, [line])
    assert (g.copy.file, g.items, g.score(), g.problems) == (copy, items, items.count(R), [])


@pytest.mark.parametrize("line", [
    "S03,,2,2,6,8",  # the copy found by the id in another case
    "\uff53\uff10\uff13,,2,2,6,8",  # ... in another Unicode form (fullwidth letters)
    "S03,padlock-3.exe,2,2,6,8",  # the student's own copy, not another student's
])
def test_a_students_id_is_compared_regardless_of_case_and_unicode_form(answers, tmp_path, line):
    (g,) = graded(answers, tmp_path, [line])
    assert (g.copy.file, g.item("combination"), g.flags, g.problems) == (
        "padlock-3.exe", R, [], [])
    assert g.student == line.split(",")[0]  # written in the gradebook as the student gave it


FLAGS = [
    # Another copy's digits and addresses: flagged with that copy and its student.
    ("s03,,4,0,9,2,0x401220,,0x403200,",
     ["the digits 4092 are the answer of padlock-1.exe (student s01, Ann Lee)",
      "the check, MakeToken addresses fit padlock-2.exe (student s02, Bob Roy), not the "
      "student's own copy"]),
    ("s03,padlock-3.exe,,,,,,0x402440,,0x44e470",
     ["the compare, digits addresses fit padlock-4.exe (student s04, Dee)"]),
    # Inside another copy's function is no address of it.
    ("s03,padlock-3.exe,,,,,,,0x403210,", []),
    ("s03,padlock-3.exe,2,2,6,8,0x401320,0x402340,0x403300,0x44e370", []),
    ("s01,padlock-3.exe,2,2,6,8,,,,",
     ["handed in for padlock-3.exe (student s03), a copy of another student"]),
]


@pytest.mark.parametrize("line, flags", FLAGS)
def test_work_that_fits_another_copy_is_flagged(answers, tmp_path, line, flags):
    (g,) = graded(answers, tmp_path, [line])
    assert all(any(f in flag for flag in g.flags) for f in flags) and (flags or not g.flags), \
        g.flags


def test_a_copy_handed_in_on_several_lines_is_flagged_on_each(answers, tmp_path):
    grades = graded(answers, tmp_path, ["s04,padlock-4.exe,9,0,0,1", "",
                                        "s02,padlock-4.exe,9,0,0,1", "s02,padlock-2.exe,7,3,1,5"])
    assert [g.flags for g in grades] == [
        ["padlock-4.exe is handed in on lines 2, 4"],
        ["handed in for padlock-4.exe (student s04, Dee), a copy of another student",
         "padlock-4.exe is handed in on lines 2, 4"],
        []]


BAD = [  # (line, the problem reported)
    ("s01,padlock-1.exe,4,0", "missing column c, d"),
    ("s06,padlock-99.exe,1,2,3,4", "unknown copy 'padlock-99.exe'"),
    ("s77,,1,2,3,4", "unknown copy: no file given and no copy of student 's77'"),
    (",,1,2,3,4", "unknown copy: neither file nor student given"),
    ("s03,padlock-3.exe,1,2,3,a", "the digits '1' '2' '3' 'a' are not four digits 0-9"),
    ("s03,padlock-3.exe,1,2,3,45", "are not four digits 0-9"),
    ("s03,padlock-3.exe,2,2,,8", "are not four digits 0-9"),
    ("s03,padlock-3.exe,2,2,-6,8", "are not four digits 0-9"),
    ("s03,padlock-3.exe,2,2,\u0666,8", "are not four digits 0-9"),
    ("s03,padlock-3.exe,2,2,6,8,0xZZ", "check: '0xZZ' is not an address"),
    ("s03,padlock-3.exe,2,2,6,8,,12.5", "compare: '12.5' is not an address"),
    ("s03,padlock-3.exe,2,2,6,8,,,0x", "MakeToken: '0x' is not an address"),
    ("s03,padlock-3.exe,2,2,6,8,,,,-0x44e370", "digits: '-0x44e370' is not an address"),
    ("s03,padlock-3.exe,2,2,6,8,,,,0x44e370,%s" % ("x" * 5000),
     "the column 11 cell is 5000 characters long, at most %d" % grade.MAX_FIELD),
]


def test_a_malformed_line_is_reported_with_its_line_and_scores_nothing(answers, tmp_path):
    lines = ["s01,padlock-1.exe,4,0,9,2", "", '"s\n02",padlock-2.exe,7,3,1,5'] + [
        b[0] for b in BAD]
    grades = graded(answers, tmp_path, lines)
    assert [g.line for g in grades] == [2, 4] + list(range(6, 6 + len(BAD)))
    assert grades[0].score() == 1 and grades[1].student == "s\n02" and grades[1].score() == 1
    for (text, problem), g in zip(BAD, grades[2:]):
        assert g.items == [N] * 5 and not g.flags, text
        assert g.notes[0].startswith("malformed line %d: " % g.line) and problem in g.notes[0], \
            (text, g.notes)


def test_a_header_without_a_column_makes_every_line_malformed(answers, tmp_path):
    (g,) = graded(answers, tmp_path, ["s01,padlock-1.exe,4,0,9"], "student,file,a,b,c")
    assert g.items == [N] * 5 and "malformed line 2: missing column d" in g.notes[0]


@pytest.mark.parametrize("data", [
    # The header's names in any case, its columns in any order, other columns beside them.
    "File,STUDENT,A,b,c,D,Remarks\npadlock-2.exe,s02,7,3,1,5,good\n",
    # Excel's CSV UTF-8 (a byte order mark, CRLF) and older Mac spreadsheets (CR alone).
    "\ufeff%s\r\ns02,padlock-2.exe,7,3,1,5\r\n" % HEADER,
    "%s\rs02,padlock-2.exe,7,3,1,5\r" % HEADER,
    # Bytes that are not UTF-8, and a line longer than the header.
    HEADER.encode() + b"\ns\xe9\xff,padlock-2.exe,7,3,1,5,,,,,extra\n",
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
        assert grades[-1].flags == ["padlock-1.exe is handed in on %d lines: 2, 3, 4, 5, 6 and "
                                    "%d more" % (count, count - 5)]
    assert 9 * sizes[0] < sizes[1] < 11 * sizes[0], sizes


def test_a_field_too_long_is_a_malformed_line_not_a_crash(answers, tmp_path):
    long = "s" * 200_000
    grades = graded(answers, tmp_path, ["%s,padlock-1.exe,4,0,9,2" % long,
                                        "s02,padlock-2.exe,7,3,1,5,0x%s" % ("0" * 2000),
                                        'x,"%s' % ("unclosed quote " * 100),
                                        ])
    assert [g.line for g in grades] == [2, 3, 4]
    assert "malformed line 2: the student cell is 200000 characters long, at most %d" % (
        grade.MAX_FIELD) in grades[0].notes[0] and len(grades[0].student) < 100
    assert "the check cell is 2002 characters long" in grades[1].notes[0]
    assert "the file cell is 1501 characters long" in grades[2].notes[0]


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
    assert [(g.line, bool(g.problems)) for g in grades] == [(2, False), (3, True), (4, True)]
    assert "unknown copy 'pad'" in grades[1].notes[0]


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
    lines += ['"%s",,9,0,0,1' % HOSTILE_IDS[3], '"%s",padlock-3.exe,4,0,9,2' % HOSTILE_IDS[5],
              '"%s",,1,2,3,4' % HOSTILE_IDS[6]]
    grades = graded(answers, tmp_path, lines)
    assert [g.copy.file if g.copy else None for g in grades] == [
        "padlock-1.exe", "padlock-2.exe", "padlock-4.exe", "padlock-3.exe", None]
    assert [g.score() for g in grades] == [1, 0, 1, 0, 0] and grades[3].flags
    book = tmp_path / "book.csv"
    grade.write_gradebook(str(book), grades)
    with open(book, newline="") as f:
        for cells in csv.reader(f):
            assert not any(c.startswith(("=", "+", "-", "@", "\t", "\r")) for c in cells), cells
    header = ["student", "copy"] + grade.ITEMS + ["score", "out_of", "flags", "notes"]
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
        assert len(args.args) == (1 if args.whose else 2), (name, command)


@pytest.mark.parametrize("command, message", [
    (["--whose", "4092"], "--whose takes the folder of the copies, as in: grade --whose 4092 "),
    (["submissions.csv"], "expected SUBMISSIONS DIR, as in: grade submissions.csv ~/class-2b"),
    (["--whose", "4092", "a", "b"], "--whose takes only the folder of the copies"),
])
def test_a_command_without_its_folder_says_how_to_give_it(capsys, command, message):
    with pytest.raises(SystemExit) as stop:
        grade.parse_arguments(command)
    assert stop.value.code == 2 and message in capsys.readouterr().err
