"""The answers as the forms and quizzes a teacher collects them with export them, graded as they
come (kit.grade): each fixture in fixtures/forms-*.csv is the tool's file byte for byte and names
the source of its shape here; the --column options are those a teacher gives for the questions
the form names, as the guide shows them (docs/TEACHERS.md, "6. Collect").

Each export tells the same hand-in: Ann tries twice (first the digits in another order and the
next instruction, then both right), Bob once, his e-mail in another case than the roster's; Cy
and Dee hand nothing in."""
import codecs
import datetime
import os

import pytest

import gradeclass
from kit import grade, sheets

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
R, W, N = grade.RIGHT, grade.WRONG, grade.NOT_GIVEN
EMAILS = {1: ("ann.lee@uni.example", "Ann Lee"), 2: ("bob.roy@uni.example", "Bob Roy"),
          3: ("cy.sun@uni.example", "Cy Sun"), 4: ("dee.fox@uni.example", "Dee Fox")}
SIS_IDS = {k: ("s2026-%03d" % k, name) for k, (_, name) in EMAILS.items()}
CHECK = "Where does TForm1::image call the check?"
COMBINATION = "Combination (dials a b c d)"


def told(ann, bob, ann_again, ids, student_from):
    """[(line, student, copy, items, status)] of the hand-in above, the lines as the export
    orders them, then the students not handed in."""
    first, second = [W, W, N, N, N], [R, R, N, N, N]
    return sorted([(ann, ids[1][0], "padlock-1.exe", first, grade.SUPERSEDED),
                   (bob, student_from, "padlock-2.exe", second, grade.GRADED),
                   (ann_again, ids[1][0], "padlock-1.exe", second, grade.GRADED)]) + [
        (0, ids[k][0], "padlock-%d.exe" % k, [N] * 5, grade.NOT_HANDED_IN) for k in (3, 4)]


def read_as(encoding, columns, chosen=None):
    """The grader's notes on the header: the column it took the ids from, if it chose, and how it
    read the file."""
    return ([sheets.WINDOWS_1252_NOTE] if encoding == "Windows-1252" else []) + (
        ["student ids read from the column %r, whose ids are the class's" % chosen]
        if chosen else []) + [
        "submissions read as %s, comma-separated, columns named as the template's, but %s" % (
            encoding, ", ".join("%s from %r" % c for c in columns))]


# (fixture, how it begins, its line end, the class's ids, the teacher's --column options, the
# grader's notes, every grade)
FORMS = [
    # Google Forms, the Responses tab's "Download responses (.csv)": the header as the linked
    # sheet's (Timestamp, "Email address" or "Email Address" where the form collects e-mails, a
    # column per question named by its title), every cell quoted, the time as
    # "yyyy/mm/dd h:mm:ss AM/PM" and the form's time zone (an offset, GMT+1, or its abbreviation,
    # EST), UTF-8 without a BOM. Shapes from readers of the download in public repositories;
    # its line end is not stated there: CR LF, as Google Sheets' CSV downloads end theirs.
    ("forms-google.csv", b'"Timestamp","Email address",', b"\r\n", EMAILS,
     ["combination=" + COMBINATION, "check=" + CHECK],
     read_as("UTF-8", [("student", "Email address"), ("combination", COMBINATION),
                       ("check", CHECK), ("time", "Timestamp")]),
     told(2, 3, 4, EMAILS, "Bob.Roy@uni.example")),
    # Microsoft Forms, "Open results in Excel" (ID, Start time, Completion time, Email, Name,
    # Last modified time, a column per question), saved by Excel as "CSV UTF-8": a BOM, CR LF,
    # a cell quoted only where it holds a comma, a quote or a line end, the times as Excel shows
    # them in the United States (m/d/yy h:mm:ss). ID is the response's number, not a student's.
    ("forms-microsoft-utf8.csv", codecs.BOM_UTF8 + b"ID,Start time,", b"\r\n", EMAILS,
     ["combination=" + COMBINATION, "check=" + CHECK],
     read_as("UTF-8 with BOM", [("student", "Email"), ("combination", COMBINATION),
                                ("check", CHECK), ("time", "Completion time")], "Email"),
     told(2, 3, 4, EMAILS, "Bob.Roy@uni.example")),
    # The same, saved as plain "CSV (Comma delimited)": Windows-1252 (the en dash of a question's
    # title is byte 0x96), no BOM, CR LF; a title holding a comma quoted.
    ("forms-microsoft-1252.csv", b"ID,Start time,", b"\r\n", EMAILS,
     ["combination=Combination (dials a\u2013d)",
      "check=Where does TForm1::image call the check? (address, as your debugger shows it)"],
     read_as("Windows-1252", [
         ("student", "Email"), ("combination", "Combination (dials a\u2013d)"),
         ("check", "Where does TForm1::image call the check? (address, as your debugger shows "
                   "it)"), ("time", "Completion time")], "Email"),
     told(2, 3, 4, EMAILS, "Bob.Roy@uni.example")),
    # A Moodle quiz's Results > Responses, downloaded as CSV: mod/quiz/report/attemptsreport.php
    # and attemptsreport_table.php of moodle/moodle (downloading: Surname, First name, the
    # identity fields, Institution, Department, Email address; State, Started on, Completed,
    # Time taken; Grade/<the quiz's maximum>), responses/last_responses_table.php (Response <n>,
    # the response's summary; its times in strftimedatetime with the comma made a blank: "17
    # December 2026  9:58 AM"), dataformat/csv (Spout: a UTF-8 BOM, PHP's fputcsv, which quotes
    # a cell holding a blank, LF). The attempts of a student follow each other, oldest first.
    ("forms-moodle-responses.csv", codecs.BOM_UTF8 + b'Surname,"First name",', b"\n", EMAILS,
     ["combination=Response 1", "check=Response 2"],
     read_as("UTF-8 with BOM", [("student", "Email address"), ("combination", "Response 1"),
                                ("check", "Response 2"), ("time", "Completed")]),
     told(2, 4, 3, EMAILS, "Bob.Roy@uni.example")),
    # A Canvas classic quiz's Quiz Statistics > Student Analysis, with every attempt:
    # app/models/quizzes/quiz_statistics/student_analysis.rb of instructure/canvas-lms (name,
    # Canvas's own user id, sis_id, the sections, submitted: the attempt's finish as Ruby
    # writes a time, "2026-12-17 10:15:32 UTC"; attempt; per question "<id>: <its text>" and
    # a column of its points named by the points possible; n correct, n incorrect, score; the
    # attempts newest first; Ruby's CSV: no BOM, LF, quoted only where needed). No e-mail: the
    # ids are the SIS ids, as Canvas's gradebook export gives them to the roster.
    ("forms-canvas-student-analysis.csv", b"name,id,sis_id,", b"\n", SIS_IDS,
     ["combination=12301: The combination, four digits", "check=12302: " + CHECK],
     read_as("UTF-8", [("student", "sis_id"),
                       ("combination", "12301: The combination, four digits"),
                       ("check", "12302: " + CHECK), ("time", "submitted")], "sis_id"),
     told(4, 3, 2, SIS_IDS, "s2026-002")),
]


def fixture(name):
    return os.path.join(FIXTURES, name)


@pytest.mark.parametrize("name, start, end, ids, columns, notes, grades", FORMS,
                         ids=[f[0] for f in FORMS])
def test_each_export_is_graded_as_it_comes(tmp_path, name, start, end, ids, columns, notes,
                                           grades):
    with open(fixture(name), "rb") as f:
        data = f.read()
    lines = data.count(b"\n")
    assert data.startswith(start) and data.endswith(end) and lines == 4
    assert data.count(end) == lines and (end == b"\r\n" or b"\r" not in data)
    gradeclass.make_class(str(tmp_path), ids)
    args = grade.parse_arguments([fixture(name), str(tmp_path)] + [
        option for column in columns for option in ("--column", column)])
    found, read = grade.grade(grade.Answers(str(tmp_path)), fixture(name), args.mapping)
    assert read == notes
    assert [(g.line, g.student, g.copy.file, g.items, g.status) for g in found] == grades
    # The latest try counts by the time column, not by its place in the file; no cell unread.
    (earlier,) = [g for g in found if g.status == grade.SUPERSEDED]
    assert earlier.notes[0].endswith(", handed in later")
    assert [g.problems for g in found] == [[]] * len(found)


# (the time cells as a tool writes them, the times read; {}: the column is not read as times)
TIMES = [
    (["2026/12/17 9:58:10 AM EST", "2026/12/17 10:15:32 PM EDT"],
     [(2026, 12, 17, 9, 58, 10), (2026, 12, 17, 22, 15, 32)]),
    (["2026/12/17 9:58:10 AM GMT+1", "2026/12/17 10:15:32 AM GMT-05:00"],
     [(2026, 12, 17, 9, 58, 10), (2026, 12, 17, 10, 15, 32)]),
    (["12/17/26 9:58:10", "12/17/26 10:15:32"],
     [(2026, 12, 17, 9, 58, 10), (2026, 12, 17, 10, 15, 32)]),
    # Moodle: "-" for an attempt not finished, left out; the other rows keep their times.
    (["17 December 2026  9:58 AM", "-", "17 December 2026  10:15 PM"],
     [(2026, 12, 17, 9, 58), None, (2026, 12, 17, 22, 15)]),
    # Moodle's own strftimedatetime, with its comma (the quiz's Grades report).
    (["17 December 2026, 9:58 AM", "17 December 2026, 10:15 PM"],
     [(2026, 12, 17, 9, 58), (2026, 12, 17, 22, 15)]),
    (["2026-12-17 09:58:10 UTC", "2026-12-17 10:15:32 -0700"],
     [(2026, 12, 17, 9, 58, 10), (2026, 12, 17, 10, 15, 32)]),
    # A column read one way throughout, or not at all.
    (["17 December 2026  9:58 AM", "soon"], {}),
    (["2026/12/17 9:58:10 AM EST", "12/17/26 10:15:32"], {}),
]


@pytest.mark.parametrize("cells, times", TIMES)
def test_the_times_are_read_as_each_tool_writes_them(cells, times):
    read = grade.read_times(list(enumerate(cells, 2)))
    if times == {}:
        assert read == {}
    else:
        assert read == {line: datetime.datetime(*t) for line, t in enumerate(times, 2) if t}
