"""What a flag rests on, and a contested grade (kit.grade, kit.mistakes, kit.report), in-process
on gradeclass.py's class: each flag's evidence sheet (answer by answer, what the flag rule made of
it, and the other lines with the same cells), an answer both a slip and the flagged copy's place,
--whose with an address, the students' names and "-" for who handed nothing in, and overrides
recorded once and applied by every later grading."""
import csv
import os
import stat

import pytest

import gradeclass
from gradeclass import HEADER
from kit import files, grade, report
from kit.answerkey import KEY_FILE
from kit.mistakes import FLAGGED_ANSWER_RULE, SameCells

# Copy 2's check call moved into copy 1's TForm1::image (0x401100..0x401180), 64 bytes past copy
# 1's own check call: for copy 1's student it is a slip (inside the right function), and it is
# exactly copy 2's place.
MOVED_CHECK = 0x401160


@pytest.fixture
def folder(tmp_path):
    path = tmp_path / "class"
    path.mkdir()
    gradeclass.make_class(str(path))
    return path


@pytest.fixture
def moved(tmp_path):
    """The class with copy 2's check call at MOVED_CHECK."""
    path = tmp_path / "moved"
    path.mkdir()
    gradeclass.make_class(str(path))
    key = path / KEY_FILE
    with open(key, newline="") as f:
        rows = list(csv.reader(f))
    for row in rows:
        if row[:2] == ["padlock-2.exe", "check call"]:
            row[2] = "0x%08x" % MOVED_CHECK
    key.write_text(files.csv_text(rows[0], rows[1:]))
    return path


def graded(folder, tmp_path, lines):
    """The grades of the submissions' lines, the students not handed in after them."""
    path = tmp_path / "submissions.csv"
    path.write_text("\n".join([HEADER] + lines) + "\n")
    grades, _ = grade.grade(grade.Answers(str(folder)), str(path))
    return grades


COPY_1 = "padlock-1.exe (student s01, Ann Lee)"
COPY_2 = "padlock-2.exe (student s02, Bob Roy)"
# (the class, the lines handed in, the flagged line, the copy its flag names, per item (as handed
# in, own right value, the other copy's, counts), the answers counted, the lines with the same
# cells)
SHEETS = [
    # A whole copy copied: s03 hands in s01's write-up, which s01 hands in too, character for
    # character; s04 shares one cell of it.
    ("folder", ["s01,,4,0,9,2,0x401120,0x402140,0x403100,0x44e170",
                "s03,,4,0,9,2,0x401120,0x402140,0x403100,0x44e170",
                "s04,,9,0,0,1,0x401120,,,"],
     3, COPY_1,
     [("4 0 9 2", "2268", "4092", True), ("0x401120", "0x00401320", "0x00401120", True),
      ("0x402140", "0x00402340", "0x00402140", True),
      ("0x403100", "0x00403300", "0x00403100 or 0x00405000", True),
      ("0x44e170", "0x0044e370", "0x0044e170", True)], 5,
     [SameCells(2, "s01", grade.GRADED, grade.ITEMS),
      SameCells(4, "s04", grade.GRADED, ["check"])]),
    # Two answers copied, the rest the student's own or not given; the same address in another
    # spelling is no same cell.
    ("folder", ["s03,,2,2,6,8,0x401220,,0x403200,", "s02,,7,3,1,5,0x00401220,,0x403200,"],
     2, COPY_2,
     [("2 2 6 8", "2268", "7315", False), ("0x401220", "0x00401320", "0x00401220", True),
      ("", "0x00402340", "0x00402240", False),
      ("0x403200", "0x00403300", "0x00403200", True), ("", "0x0044e370", "0x0044e270", False)],
     2, [SameCells(3, "s02", grade.GRADED, ["MakeToken"])]),
    # An answer both a slip and another's place: s01 hands in s02's write-up, whose check call
    # lies inside s01's own TForm1::image: not counted for the flag (4 of 5 are).
    ("moved", ["s01,,7,3,1,5,0x401160,0x402240,0x403200,0x44e270"],
     2, COPY_2,
     [("7 3 1 5", "4092", "7315", True), ("0x401160", "0x00401120", "0x00401160", False),
      ("0x402240", "0x00402140", "0x00402240", True),
      ("0x403200", "0x00403100 or 0x00405000", "0x00403200", True),
      ("0x44e270", "0x0044e170", "0x0044e270", True)], 4, []),
]


@pytest.mark.parametrize("which, lines, line, other, rows, counted, same", SHEETS)
def test_each_flag_has_its_evidence_answer_by_answer(request, tmp_path, which, lines, line,
                                                     other, rows, counted, same):
    grades = graded(request.getfixturevalue(which), tmp_path, lines)
    (g,) = [g for g in grades if g.flags]
    (sheet,) = g.evidence
    assert (sheet.line, sheet.other, sheet.counted, list(sheet.same)) == (line, other, counted,
                                                                          same)
    assert [(r.item, r.given, r.own, r.other, r.counts) for r in sheet.rows] == [
        (item,) + row for item, row in zip(grade.ITEMS, rows)]
    assert "%d of 5 answers are that copy's" % counted in g.flags[0]
    for r in sheet.rows:  # why, in the rule's words
        assert r.why.startswith("exactly" if r.counts else ("exactly", "the student's own",
                                                             "not given", "another copy's"))
    text = report.evidence_text(g.evidence)
    assert all("as handed in: %s" % (r.given or "(not given)") in text for r in sheet.rows)


def test_two_students_handing_in_one_write_up_each_find_the_other_on_their_sheet(folder,
                                                                                 tmp_path):
    # s02 and s03 hand in s01's write-up (s01 hands nothing in), s03 also a slip of it copied:
    # each sheet names the other's line, with every cell, character for character.
    line = "4,0,9,2,0x401120,0x402140,0x403100,0x44e17c"
    grades = graded(folder, tmp_path, ["s02,," + line, "s03,," + line, "s04,,9,0,0,1"])
    flagged = [g for g in grades if g.flags]
    assert [(g.student, g.evidence[0].counted) for g in flagged] == [("s02", 4), ("s03", 4)]
    assert [list(g.evidence[0].same) for g in flagged] == [
        [SameCells(3, "s03", grade.GRADED, grade.ITEMS)],
        [SameCells(2, "s02", grade.GRADED, grade.ITEMS)]]
    # The copied slip: copy 1's fourth stored digit, on neither copy a place.
    digits = flagged[0].evidence[0].rows[-1]
    assert (digits.given, digits.counts) == ("0x44e17c", False)
    assert digits.why.startswith("wrong, and neither copy's")


def test_an_answer_both_a_slip_and_the_flagged_copys_is_not_a_slip_in_the_summary(moved,
                                                                                   tmp_path):
    grades = graded(moved, tmp_path, ["s01,,7,3,1,5,0x401160,0x402240,0x403200,0x44e270",
                                      # the same slip, on a line with no flag: a slip
                                      "s04,,9,0,0,1,0x401460,,,"])
    flagged, slip = grades[:2]
    check = flagged.evidence[0].rows[1]
    assert not check.counts and "also a slip on the student's own copy (inside TForm1::image, " \
        "the right function" in check.why
    assert flagged.wrongs["check"] == "another copy" and slip.wrongs["check"] == "inside function"
    summary = grade.class_summary(grades, str(moved), str(tmp_path / "submissions.csv"),
                                  str(tmp_path / "gradebook.csv"))
    assert summary.wrongs["check"] == {"another copy": 1, "inside function": 1}
    page = report.class_page(summary)
    assert report.shown(FLAGGED_ANSWER_RULE) in page
    # The rule, word for word in the teacher's guide too.
    guide = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "docs", "TEACHERS.md")
    with open(guide, encoding="utf-8") as f:
        assert " ".join(FLAGGED_ANSWER_RULE.split()) in " ".join(f.read().split())


@pytest.mark.parametrize("what, known, said", [
    ("0x401160", True, "0x00401160: the check call of %s; inside TForm1::image of %s" % (
        COPY_2, COPY_1)),
    # In the spellings kit.addresses reads.
    (".text:00401160", True, "0x00401160: the check call of %s; inside TForm1::image of %s" % (
        COPY_2, COPY_1)),
    ("padlock-2+0x1160", True, "0x00401160: the check call of %s; inside TForm1::image of %s" % (
        COPY_2, COPY_1)),
    ("loc_401120", True, "0x00401120: the check call of %s" % COPY_1),
    ("0x401110", True, "0x00401110: inside TForm1::image of %s" % COPY_1),
    ("0x00403210", True, "0x00403210: inside MakeToken(int) of %s" % COPY_2),
    # Digits 0-9 alone: the decimal reading, where only it is a place of the class.
    ("4202816", True, "0x00402140: the token comparison of %s" % COPY_1),
    ("0x500000", False, "0x00500000: no place of a copy of this class"),
])
def test_whose_takes_an_address(moved, capsys, what, known, said):
    assert grade.main(["--whose", what, str(moved)]) == (grade.DONE if known else grade.FAILED)
    assert capsys.readouterr().out == said + "\n"


def test_whose_refuses_what_is_no_address(moved, capsys):
    assert grade.main(["--whose", "the check", str(moved)]) == grade.REFUSED
    assert "or an address (0x004318c7" in capsys.readouterr().err


def test_names_beside_the_ids_and_no_score_for_who_handed_nothing_in(folder, tmp_path):
    (tmp_path / "subs.csv").write_text(HEADER + "\ns01,,4,0,9,2\ns03,,2,2,6,8\n")
    book = tmp_path / "book.csv"
    assert grade.main([str(tmp_path / "subs.csv"), str(folder), "--out", str(book),
                       "--export", "moodle"]) == 0
    with open(book, newline="") as f:
        rows = list(csv.DictReader(f))
    assert [(r["student"], r["name"], r["score"], r["status"]) for r in rows] == [
        ("s01", "Ann Lee", "1", grade.GRADED), ("s03", "", "1", grade.GRADED),
        ("s02", "Bob Roy", "-", grade.NOT_HANDED_IN), ("s04", "Dee", "-", grade.NOT_HANDED_IN)]
    # As the platform's file has it (its id and grade columns).
    with open(tmp_path / "book-moodle.csv", newline="") as f:
        assert [row[:2] for row in csv.reader(f)] == [
            ["ID number", "Padlock"], ["s01", "1"], ["s02", "-"], ["s03", "1"], ["s04", "-"]]
    page = (tmp_path / "book.html").read_text()
    for student, name in gradeclass.STUDENTS.values():
        assert '<td class="name">%s</td>' % name in page
    assert "<h3>s01 &middot; Ann Lee</h3>" in page and "<h3>s03</h3>" in page


def test_a_flag_writes_its_sheet_beside_the_gradebook_and_says_so(folder, tmp_path, capsys):
    recorded(folder)
    # Copy 1's combination and check, and a cell that would clear a terminal.
    (tmp_path / "subs.csv").write_text(HEADER + "\ns03,,4,0,9,2,0x401120,\x1b[2J0x402140,,\n")
    assert grade.main([str(tmp_path / "subs.csv"), str(folder)]) == 1  # a cell not read
    sheet = folder / "gradebook-evidence-padlock-3.txt"
    assert "  evidence of a flag: %s" % sheet in capsys.readouterr().out
    assert stat.S_IMODE(sheet.stat().st_mode) == 0o600
    text = sheet.read_text()
    assert "Line 2, handed in by s03, graded against padlock-3.exe." in text
    assert "as handed in: \\x1b[2J0x402140" in text and "\x1b" not in text
    assert "could not be read: no evidence" in text
    # Recorded as the term's work, as the gradebook is.
    assert sheet.name in files.read_record(str(folder)).work
    assert 'id="student-3-evidence-1"' in (folder / "gradebook.html").read_text()
    # A sheet is never written over: the next grading's take the next gradebook's name.
    assert grade.main([str(tmp_path / "subs.csv"), str(folder)]) == 1
    assert (folder / "gradebook-2-evidence-padlock-3.txt").exists()
    (folder / "gradebook-3-evidence-padlock-3.txt").write_text("the teacher's own\n")
    assert grade.main([str(tmp_path / "subs.csv"), str(folder)]) == 1
    assert (folder / "gradebook-4-evidence-padlock-3.txt").exists()
    assert (folder / "gradebook-3-evidence-padlock-3.txt").read_text() == "the teacher's own\n"


def recorded(folder):
    """The class folder with its record (made-by.json), as scripts/variants leaves it."""
    gradeclass.write_record(str(folder), b"\x01" * 32)
    return folder


OVERRIDE = ["--override", "s02", "check=right", "--why", "read from a run at another base"]


def test_an_override_is_recorded_once_and_applied_by_every_later_grading(folder, tmp_path,
                                                                         capsys):
    recorded(folder)
    assert grade.main(OVERRIDE + [str(folder)]) == 0
    said = capsys.readouterr().out
    path = folder / grade.OVERRIDES_FILE
    assert "recorded in %s: override: check right, by " % path in said
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    (row,) = grade.read_overrides(str(folder))
    assert (row.student, row.item, row.verdict, row.why, row.who) == (
        "s02", "check", "right", "read from a run at another base", grade.account())
    assert files.read_record(str(folder)).work == {grade.OVERRIDES_FILE: files.sha256(str(path))}
    first = path.read_bytes()
    # Another, of the same student's digits: appended, the first row kept byte for byte.
    assert grade.main(["--override", "S02", "Digits=wrong", "--why", "=not the stored digits",
                       str(folder)]) == 0
    assert path.read_bytes().startswith(first) and len(grade.read_overrides(str(folder))) == 2
    assert "=not the stored digits" in path.read_text()  # kept as text (',=...' quoted)
    # A later grading: s02's check, a near miss, is right; the digits, right, are wrong.
    (tmp_path / "subs.csv").write_text(HEADER + "\ns02,,7,3,1,5,0x401221,,,0x44e270\n")
    book = tmp_path / "book.csv"
    assert grade.main([str(tmp_path / "subs.csv"), str(folder), "--out", str(book),
                       "--export", "moodle"]) == 0
    assert "overrides: 2 recorded in overrides.csv, 2 applied" in capsys.readouterr().out
    with open(book, newline="") as f:
        s02 = next(r for r in csv.DictReader(f) if r["student"] == "s02")
    assert (s02["check"], s02["digits"], s02["score"]) == ("right", "wrong", "2")
    notes = s02["notes"].split("; ")
    assert notes[0].startswith("override: digits wrong, by %s on 20" % grade.account())
    assert notes[0].endswith(" UTC: =not the stored digits (graded right)")
    assert notes[1].endswith(": read from a run at another base (graded wrong)")
    with open(tmp_path / "book-moodle.csv", newline="", encoding="utf-8-sig") as f:
        moodle = {row[0]: row for row in csv.reader(f)}
    # The student's feedback in the platform's file says the teacher's verdicts first.
    assert moodle["s02"][:2] == ["s02", "2"]
    feedback = moodle["s02"][2]
    assert feedback.startswith("override: "), feedback
    assert "override: digits wrong, by " in feedback and "=not the stored digits" in feedback
    assert "override: check right, by " in feedback and "another base (graded wrong)" in feedback
    page = (tmp_path / "book.html").read_text()
    assert '<dt>Overrides</dt><dd class="overrides"><ul><li>override: check right' in page
    # A grading in-process: the grade's notes (the platforms' feedback) hold them first.
    grades = graded(folder, tmp_path, ["s02,,7,3,1,5,0x401221,,,0x44e270"])
    assert grade.apply_overrides(grade.Answers(str(folder)), grades,
                                 grade.read_overrides(str(folder)))
    assert grades[0].notes[0].startswith("override: ")


@pytest.mark.parametrize("override, why, words", [
    (["s99", "check=right"], "x", "'s99' is no student of this class"),
    (["s02", "checks=right"], "x", "--override: no item 'checks'"),
    (["s02", "check=maybe"], "x", "the verdict is right or wrong, not 'maybe'"),
    (["s02", "check"], "x", "the verdict is right or wrong"),
    (["s02", "check=right"], "  ", "--override needs --why TEXT"),
])
def test_an_override_of_what_the_class_does_not_have_is_refused(folder, capsys, override, why,
                                                               words):
    recorded(folder)
    before = (folder / files.RECORD_FILE).read_bytes()
    assert grade.main(["--override"] + override + ["--why", why, str(folder)]) == grade.REFUSED
    assert words in capsys.readouterr().err
    assert not (folder / grade.OVERRIDES_FILE).exists()
    assert (folder / files.RECORD_FILE).read_bytes() == before


def test_the_overrides_are_never_written_over(folder, tmp_path, capsys):
    recorded(folder)
    assert grade.main(OVERRIDE + [str(folder)]) == 0
    path = folder / grade.OVERRIDES_FILE
    (tmp_path / "subs.csv").write_text(HEADER + "\ns02,,7,3,1,5\n")
    # Not by a grading's --out ...
    assert grade.main([str(tmp_path / "subs.csv"), str(folder), "--out", str(path)]) == 2
    assert "is the class's overrides" in capsys.readouterr().err
    # ... nor by a run of scripts/variants into the folder: the term's work, kept.
    made = files.read_record(str(folder)).made
    with pytest.raises(files.Refused, match=r"overrides.csv \(the term's work\)"):
        files.check_folder(str(folder), made)
    # A file there that is not the kit's table of overrides is refused, not added to.
    path.write_bytes(b"when,student\n")
    assert grade.main(OVERRIDE + [str(folder)]) == 2
    assert "the overrides" in capsys.readouterr().err
    assert path.read_bytes() == b"when,student\n"


@pytest.mark.parametrize("command, message", [
    (["--override", "s02", "check=right", "dir"], "--override goes alone, with --why"),
    (["--override", "s02", "check=right", "--why", "x", "s.csv", "dir"], "--override goes alone"),
    (["--why", "x", "s.csv", "dir"], "--why goes with --override"),
])
def test_an_override_given_wrong_says_how_to_give_it(capsys, command, message):
    with pytest.raises(SystemExit) as stop:
        grade.parse_arguments(command)
    assert stop.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("students, who, line, applied", [
    # A student who handed nothing in: noted, not applied.
    (gradeclass.STUDENTS, "s04", "s01,,4,0,9,2", "override: check right, by "),
    # A class made without a roster: the copy's file names the student.
    ({k: ("", "") for k in gradeclass.ANSWERS}, "Padlock-2", "x,padlock-2.exe,7,3,1,5", None),
])
def test_an_override_names_a_student_or_a_numbered_copy(tmp_path, students, who, line, applied):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder), students)
    assert grade.main(["--override", who, "check=right", "--why", "seen in class",
                       str(folder)]) == 0
    (row,) = grade.read_overrides(str(folder))
    assert row.student == ("padlock-2.exe" if who == "Padlock-2" else who)
    grades = graded(folder, tmp_path, [line])
    assert grade.apply_overrides(grade.Answers(str(folder)), grades,
                                 grade.read_overrides(str(folder))).endswith(
        "%d applied" % (0 if applied else 1))
    if applied:
        (g,) = [g for g in grades if g.student == who]
        assert g.status == grade.NOT_HANDED_IN and g.items[1] == grade.NOT_GIVEN
        assert g.notes[0].startswith(applied) and g.notes[0].endswith(
            "(not applied: nothing handed in)")
    else:
        assert grades[0].items[:2] == [grade.RIGHT, grade.RIGHT] and grades[0].score() == 2
