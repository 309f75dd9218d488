"""Grades back into the course (kit.lms): the import files of Moodle, Canvas and Blackboard
byte for byte for a small class, what they refuse, the plain table, and the hand-out archive of
a Moodle assignment made from its grading worksheet (tests/kit/fixtures/exports-*, as the
platforms write them)."""
import csv
import hashlib
import os
import re
import shlex
import stat
import zipfile

import pytest

from kit import handout, lms
from kit.lms import LmsRoster, Result
from kit.files import ANSWERS_HEADER, RECORD_FILE, Refused, csv_text, record_text, sha256

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "kit", "fixtures")
WORKSHEET = os.path.join(FIXTURES, "exports-moodle-worksheet.csv")

# The class: one student with accents (named as a list gives a name, last name first), one who
# handed nothing in.
# Each with what the student is told (one note quoting a cell that holds "<" and "&") and what
# the teacher alone reads.
CLASS = [Result("s2026-014", "Ada Lovelace", 5, 5, True, ("every answer right",)),
         Result("s2026-015", "Müller, José", 3, 5, True,
                ("check 0x431d84: wrong, 1 byte after the right address", "digits: no answer",
                 "not read: compare: '<0x4 & 1>' is no address"),
                ("the file cell names padlock-s2026-014.exe, not the student's own copy",)),
         Result("s2026-016", "Grace Hopper", 0, 5, False, ("not handed in",))]
MOODLE_FEEDBACK = ["every answer right",
                   '"check 0x431d84: wrong, 1 byte after the right address; digits: no answer; '
                   "not read: compare: '&lt;0x4 &amp; 1&gt;' is no address\"", "not handed in"]
BLACKBOARD_COMMENTS = [
    '"","every answer right"',
    '"the file cell names padlock-s2026-014.exe, not the student\'s own copy","check 0x431d84: '
    "wrong, 1 byte after the right address; digits: no answer; not read: compare: '<0x4 & 1>' "
    'is no address"', '"","not handed in"']
EMAILS = {"s2026-014": "ada@school.example", "s2026-015": "jose@school.example",
          "s2026-016": "grace@school.example"}


def platform_export(name, source, id_header):
    """The roster a platform's export gives, read here only as far as the tests need it (the
    grader's reading of the platforms' exports is not this module's)."""
    with open(os.path.join(FIXTURES, name), newline="", encoding="utf-8-sig") as f:
        rows = [row for row in csv.DictReader(f)
                if "Points Possible" not in row[next(iter(row))]]
    return LmsRoster(source, id_header, {lms.id_key(row[id_header]): row
                                         for row in rows if row[id_header]})


KIT = LmsRoster("kit", "student", {})
CANVAS = platform_export("exports-canvas-gradebook.csv", "Canvas gradebook", "SIS User ID")
MOODLE_EMAIL = LmsRoster("Moodle participants", "email address", {})
BLACKBOARD = LmsRoster("Blackboard Grade Center", "Student ID", {
    lms.id_key(s): {"Last Name": last, "First Name": first, "Username": user, "Student ID": s}
    for s, last, first, user in [("s2026-014", "Lovelace", "Ada", "alovelace"),
                                 ("s2026-015", "Müller", "José", "jmuller"),
                                 ("s2026-016", "Hopper", "Grace", "ghopper")]})

CANVAS_NEW = (
    "Student,ID,SIS User ID,SIS Login ID,Section,Padlock 2b\n"
    "    Points Possible,,,,,5\n"
    '"Lovelace, Ada",4711,s2026-014,ada@school.example,Class 2B,5\n'
    '"Müller, José",4712,s2026-015,jose@school.example,Class 2B,3\n'
    '"Hopper, Grace",4713,s2026-016,grace@school.example,Class 2B,\n')

# (format, the class's ids, roster, column id, bom, missing as zero, the file)
FILES = [
    ("moodle", CLASS, KIT, None, False, False,
     "ID number,Padlock 2b,Feedback\ns2026-014,5,%s\ns2026-015,3,%s\ns2026-016,-,%s\n"
     % tuple(MOODLE_FEEDBACK)),
    ("moodle", CLASS, None, "ignored", True, True,
     "\ufeffID number,Padlock 2b,Feedback\ns2026-014,5,%s\ns2026-015,3,%s\ns2026-016,0,%s\n"
     % tuple(MOODLE_FEEDBACK)),
    ("moodle", [r._replace(student=EMAILS[r.student], feedback=()) for r in CLASS],
     MOODLE_EMAIL, None, False, False,
     "Email address,Padlock 2b,Feedback\nada@school.example,5,\njose@school.example,3,\n"
     "grace@school.example,-,\n"),
    ("canvas", CLASS, CANVAS, None, False, False, CANVAS_NEW),
    # Ids as the class typed them: found in the export whatever their case and blanks.
    ("canvas", [r._replace(student=" %s " % r.student.upper()) for r in CLASS], CANVAS, "9001",
     True, False, "\ufeff" + CANVAS_NEW.replace("Padlock 2b\n", "Padlock 2b (9001)\n", 1)),
    ("canvas", CLASS, CANVAS, None, False, True, CANVAS_NEW[:-1] + "0\n"),
    ("blackboard", CLASS, KIT, "123456", False, False,
     '\ufeff"Last Name","First Name","Username","Padlock 2b [Total Pts: 5 Score] |123456",'
     '"Grading Notes","Feedback to User"\n'
     '"Lovelace","Ada","s2026-014","5",%s\n"Müller","José","s2026-015","3",%s\n'
     '"Hopper","Grace","s2026-016","",%s\n' % tuple(BLACKBOARD_COMMENTS)),
    ("blackboard", CLASS, BLACKBOARD, "123456", True, True,
     '\ufeff"Last Name","First Name","Username","Padlock 2b [Total Pts: 5 Score] |123456",'
     '"Grading Notes","Feedback to User"\n'
     '"Lovelace","Ada","alovelace","5",%s\n"Müller","José","jmuller","3",%s\n'
     '"Hopper","Grace","ghopper","0",%s\n' % tuple(BLACKBOARD_COMMENTS)),
]


@pytest.mark.parametrize("kind, results, roster, column_id, bom, zero, text", FILES)
def test_each_platforms_file_byte_for_byte(kind, results, roster, column_id, bom, zero, text):
    written = lms.export_text(kind, results, roster, "Padlock 2b", column_id, bom, zero)
    assert written.encode("utf-8") == text.encode("utf-8")


def test_the_byte_order_mark_is_all_that_bom_changes():
    for kind, roster, column_id in [("moodle", KIT, None), ("canvas", CANVAS, "9001")]:
        plain = lms.export_text(kind, CLASS, roster, "Padlock 2b", column_id)
        marked = lms.export_text(kind, CLASS, roster, "Padlock 2b", column_id, bom=True)
        assert not plain.startswith("\ufeff") and marked == "\ufeff" + plain
        assert marked.encode("utf-8")[:3] == b"\xef\xbb\xbf"


def results_with(**changes):
    """The class with its first student changed."""
    return [CLASS[0]._replace(**changes)] + CLASS[1:]


def canvas_with_name(name):
    rows = {key: dict(row) for key, row in CANVAS.rows.items()}
    rows["s2026-015"]["Student"] = name
    return CANVAS._replace(rows=rows)


# (format, results, roster, column id, assignment, words of the refusal)
REFUSED = [
    ("canvas", CLASS + [Result("s2026-099", "Alan Turing", 4, 5, True)], CANVAS, None,
     "Padlock", "1 student of the class is not in the Canvas export, or without an ID there: "
                "s2026-099 (Alan Turing)"),
    ("canvas", CLASS, None, None, "Padlock",
     "a Canvas import needs the course's own Canvas gradebook export as the roster (Canvas: "
     "Grades > Export > Export Entire Gradebook; give it with --roster)"),
    ("canvas", CLASS, KIT, None, "Padlock", "the roster given is the kit's own"),
    ("canvas", CLASS, CANVAS, "9001/x", "Padlock", "the Canvas assignment id '9001/x' is not a "
                                                   "number"),
    ("canvas", CLASS, CANVAS, None, "Padlock (2)", "ends in a number in parentheses"),
    ("canvas", CLASS, canvas_with_name("=HYPERLINK(\"http://x\")"), None, "Padlock",
     "student s2026-015: the Student cell '=HYPERLINK(\"http://x\")' starts like a formula"),
    ("blackboard", CLASS, KIT, None, "Padlock",
     "a Blackboard upload needs the id of the Grade Center column it goes to (--column-id ID): "
     "create the column (Points Possible 5), then Grade Center > Work Offline > Download shows "
     "it after the | in the column's header: \"Padlock [Total Pts: 5 Score] |123456\""),
    ("blackboard", CLASS, KIT, "12a", "Padlock", "the Blackboard column id '12a' is not a number"),
    ("blackboard", CLASS, BLACKBOARD._replace(rows={}), "1", "Padlock",
     "gives no Username for s2026-014 (Ada Lovelace), s2026-015 (Müller, José), s2026-016"),
    ("moodle", results_with(student="=1+1"), KIT, None, "Padlock",
     "student =1+1: the ID number cell '=1+1' starts like a formula"),
    ("blackboard", results_with(student="@SUM(A1)"), KIT, "1", "Padlock",
     "student @SUM(A1): the Username cell '@SUM(A1)' starts like a formula"),
    ("moodle", results_with(student="s1\nx"), KIT, None, "Padlock", "holds a line end"),
    ("moodle", CLASS, KIT, None, "-2+3", "the assignment name '-2+3' starts like a formula"),
    ("moodle", CLASS, KIT, None, "  ", "the assignment has no name"),
    ("moodle", results_with(student="  "), KIT, None, "Padlock",
     "students without an id: 'Ada Lovelace'"),
    ("moodle", CLASS + [CLASS[1]._replace(student=" S2026-015")], KIT, None, "Padlock",
     "ids given twice (compared without case and blanks around): 's2026-015' and ' S2026-015'"),
    ("moodle", CLASS, LmsRoster("Moodle gradebook", "Institution", {}), None, "Padlock",
     "Moodle identifies the students of an import only by ID number, Email address, Username"),
    ("moodle", results_with(score=6), KIT, None, "Padlock", "scores out of 0..5: s2026-014"),
    ("moodle", results_with(out_of=4, score=4), KIT, None, "Padlock",
     "the results are out of 4, 5"),
    ("moodle", [], KIT, None, "Padlock", "no student to export"),
    ("excel", CLASS, KIT, None, "Padlock", "no export to 'excel': one of moodle, "
                                           "moodle-worksheet, canvas, blackboard"),
    ("moodle-worksheet", CLASS, KIT, None, "Padlock", "give it with --worksheet FILE"),
]


@pytest.mark.parametrize("kind, results, roster, column_id, assignment, words", REFUSED)
def test_what_cannot_be_imported_cleanly_is_refused(kind, results, roster, column_id,
                                                    assignment, words):
    with pytest.raises(Refused) as refusal:
        lms.export_text(kind, results, roster, assignment, column_id)
    assert words in str(refusal.value)


# The feedback as each platform's import reads it ------------------------------------------------

def read_back(text):
    """The rows of an import file as a CSV reader reads them (the byte order mark dropped, as
    every platform's reader does)."""
    return list(csv.reader(text.lstrip("\ufeff").splitlines()))


def moodle_worksheet_upload(text):
    """{participant number: (grade, feedback comments)} as Moodle's "Upload a file of grades"
    reads a worksheet: the columns found by their exact headers (it fails without Identifier,
    Grade and Last modified (grade)), the number after "Participant "."""
    header, *rows = read_back(text)
    at = {name: header.index(name) for name in ("Identifier", "Grade", "Last modified (grade)",
                                                "Feedback comments")}
    return {row[at["Identifier"]][len("Participant "):]: (row[at["Grade"]],
                                                           row[at["Feedback comments"]])
            for row in rows}


FILLED_WORKSHEET = (
    '\ufeffIdentifier,"Full name","ID number","Email address",Status,Grade,"Maximum grade",'
    '"Grade can be changed","Last modified (submission)","Last modified (grade)",'
    '"Feedback comments"\n'
    '"Participant 480215","Grace Hopper",s2026-016,grace@school.example,"No submission",,5.00,'
    'Yes,-,-,"not handed in"\n'
    '"Participant 480213","Ada Lovelace",s2026-014,ada@school.example,"No submission",5,5.00,'
    'Yes,-,-,"every answer right"\n'
    '"Participant 480214","José Müller",s2026-015,jose@school.example,"No submission",3,5.00,'
    'Yes,-,-,%s\n' % MOODLE_FEEDBACK[1])


def test_the_worksheet_is_filled_byte_for_byte_in_moodles_format():
    text = lms.export_text("moodle-worksheet", CLASS, None, None, worksheet=WORKSHEET)
    assert text.encode("utf-8") == FILLED_WORKSHEET.encode("utf-8")
    assert moodle_worksheet_upload(text) == {
        "480213": ("5", "every answer right"),
        "480214": ("3", "check 0x431d84: wrong, 1 byte after the right address; digits: no "
                        "answer; not read: compare: '&lt;0x4 &amp; 1&gt;' is no address"),
        "480215": ("", "not handed in")}  # an empty grade: Moodle leaves it alone
    zero = lms.export_text("moodle-worksheet", CLASS, None, None, missing_as_zero=True,
                           worksheet=WORKSHEET)
    assert moodle_worksheet_upload(zero)["480215"] == ("0", "not handed in")


def test_each_platforms_feedback_is_in_the_column_its_import_reads():
    # Moodle's CSV import: the Feedback column, mapped to the grade item's feedback.
    header, *rows = read_back(lms.export_text("moodle", CLASS, KIT, "Padlock 2b"))
    assert header == ["ID number", "Padlock 2b", "Feedback"]
    assert {row[0]: row[2] for row in rows} == {
        "s2026-014": "every answer right", "s2026-015": MOODLE_FEEDBACK[1].strip('"'),
        "s2026-016": "not handed in"}
    # Blackboard: the two comment columns right after the grade column they belong to.
    header, *rows = read_back(lms.export_text("blackboard", CLASS, BLACKBOARD, "Padlock 2b",
                                              "123456"))
    grade_at = next(i for i, h in enumerate(header) if h.endswith("|123456"))
    assert header[grade_at + 1:] == ["Grading Notes", "Feedback to User"]
    assert {row[2]: row[grade_at + 1:] for row in rows}["jmuller"] == [
        CLASS[1].grading_notes[0], "; ".join(CLASS[1].feedback)]
    # Canvas: no feedback column, for Canvas makes an assignment of every column it does not
    # know.
    header, *_ = read_back(lms.export_text("canvas", CLASS, CANVAS, "Padlock 2b"))
    assert header == lms.CANVAS_STUDENT + ["Padlock 2b"]
    assert "no feedback" in lms.FEEDBACK_TAKEN["canvas"]


def test_a_feedback_that_starts_like_a_formula_opens_as_text():
    given = results_with(feedback=("=HYPERLINK(\"http://x\")",))
    for kind, column_id in (("moodle", None), ("blackboard", "1")):
        header, *rows = read_back(lms.export_text(kind, given, KIT, "Padlock", column_id))
        assert rows[0][-1] == "'=HYPERLINK(\"http://x\")"


def worksheet_with(tmp_path, old, new):
    with open(WORKSHEET, encoding="utf-8") as f:
        text = f.read()
    assert old in text
    path = tmp_path / "worksheet.csv"
    path.write_text(text.replace(old, new), encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("old, new, results, words", [
    (',"Feedback comments"', "", CLASS, "has no column Feedback comments, which Moodle's upload "
                                        "reads (Feedback comments: turn on"),
    ("Identifier", "Identifiant", CLASS, "has no column Identifier"),
    (",5.00,", ",100.00,", CLASS, "the assignment's maximum grade is 100.00, the grades are out "
                                  "of 5: set the assignment's Maximum grade to 5"),
    ("", "", CLASS + [Result("s2026-099", "Alan Turing", 4, 5, True)],
     "student s2026-099 (Alan Turing): in no row of the worksheet (by ID number or Email "
     "address)"),
    ("s2026-016,grace@school.example", "s2026-014,grace@school.example", CLASS,
     "student s2026-014 (Ada Lovelace): in several rows: lines 2, 3"),
])
def test_a_worksheet_that_does_not_fit_the_class_is_refused(tmp_path, old, new, results, words):
    path = worksheet_with(tmp_path, old, new) if old else WORKSHEET
    with pytest.raises(Refused) as refusal:
        lms.export_text("moodle-worksheet", results, None, None, worksheet=path)
    assert words in str(refusal.value)


@pytest.mark.parametrize("text, key", [
    (" s2026-014 ", "s2026-014"), ("Ada@School.EXAMPLE", "ada@school.example"),
    ("ｓ２０２６", "s2026"), ("Straße", "strasse"), ("Jose\u0301", "jos\u00e9"),
])
def test_ids_compare_without_case_width_or_blanks(text, key):
    assert lms.id_key(text) == key


def test_the_plain_table_opens_in_excel_with_its_accents_and_no_formula():
    results = CLASS + [Result("=1+1", "@x", 1, 5, True)]
    assert lms.table_text(results, bom=True).encode("utf-8") == (
        "\ufeffstudent,name,score,out_of\ns2026-014,Ada Lovelace,5,5\n"
        "s2026-015,\"Müller, José\",3,5\ns2026-016,Grace Hopper,,5\n'=1+1,'@x,1,5\n"
    ).encode("utf-8")
    assert lms.table_text(CLASS, bom=False, missing_as_zero=True).splitlines()[-1] == \
        "s2026-016,Grace Hopper,0,5"


# The hand-out archive ------------------------------------------------------------------------

def copy_name(student):
    return "padlock-%s.exe" % re.sub(r"[^A-Za-z0-9_-]", "_", student)


def make_class(folder, students):
    """A class folder as scripts/variants writes one for a roster: the copies and answers.csv."""
    rows = []
    for i, (student, name) in enumerate(students):
        data = b"MZ copy of " + student.encode()
        with open(os.path.join(folder, copy_name(student)), "wb") as f:
            f.write(data)
        rows.append([copy_name(student), hashlib.sha256(data).hexdigest()] + list(
            "%04d" % (4092 + i)) + [student, name])
    with open(os.path.join(folder, "answers.csv"), "w") as f:
        f.write(csv_text(ANSWERS_HEADER, rows))
    return str(folder)


STUDENTS = [(r.student, r.name) for r in CLASS]
ENTRIES = [("Ada Lovelace_480213_assignsubmission_file_/padlock-s2026-014.exe", "s2026-014"),
           ("Grace Hopper_480215_assignsubmission_file_/padlock-s2026-016.exe", "s2026-016"),
           ("José Müller_480214_assignsubmission_file_/padlock-s2026-015.exe", "s2026-015")]


def test_each_student_gets_their_own_copy_where_moodle_puts_their_feedback(tmp_path):
    folder = make_class(tmp_path, STUDENTS)
    out = str(tmp_path / "handout.zip")
    assert handout.handout_zip(folder, WORKSHEET, out) == ENTRIES
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o600
    with zipfile.ZipFile(out) as archive:
        assert archive.namelist() == [entry for entry, _ in ENTRIES]
        for info, (entry, student) in zip(archive.infolist(), ENTRIES):
            assert archive.read(info) == b"MZ copy of " + student.encode()
            assert info.date_time == (1980, 1, 1, 0, 0, 0)
            assert info.external_attr >> 16 == 0o100600


def page_of(student):
    return "hints-padlock-%s.html" % re.sub(r"[^A-Za-z0-9_-]", "_", student)


def with_pages(folder):
    """The class's pages of hints beside its copies, recorded in made-by.json as the kit records
    the files it writes."""
    files = {}
    for student, _ in STUDENTS:
        path = os.path.join(folder, page_of(student))
        with open(path, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><title>Hints: %s</title>\n" % student)
        files[page_of(student)] = sha256(path)
    with open(os.path.join(folder, RECORD_FILE), "w", encoding="utf-8") as f:
        f.write(record_text({"label": "2026-autumn-2b"}, files))


def test_each_students_hint_page_goes_beside_their_copy(tmp_path):
    folder = make_class(tmp_path, STUDENTS)
    with_pages(folder)
    out = str(tmp_path / "handout.zip")
    pages = [(entry.rsplit("/", 1)[0] + "/" + page_of(student), student)
             for entry, student in ENTRIES]
    assert handout.handout_zip(folder, WORKSHEET, out) == sorted(ENTRIES + pages)
    with zipfile.ZipFile(out) as archive:
        assert archive.namelist() == [entry for entry, _ in sorted(ENTRIES + pages)]
        for entry, student in pages:
            assert archive.read(entry) == (
                "<!DOCTYPE html><title>Hints: %s</title>\n" % student).encode()
            assert archive.getinfo(entry).external_attr >> 16 == 0o100600


def change_page(folder):
    with open(os.path.join(folder, page_of("s2026-016")), "a") as f:
        f.write("<!-- edited -->")


@pytest.mark.parametrize("change, words", [
    (change_page, "hints-padlock-s2026-016.html: SHA-256 %s, made-by.json records %s" % (
        hashlib.sha256(b"<!DOCTYPE html><title>Hints: s2026-016</title>\n<!-- edited -->"
                       ).hexdigest(),
        hashlib.sha256(b"<!DOCTYPE html><title>Hints: s2026-016</title>\n").hexdigest())),
    (lambda f: os.remove(os.path.join(f, page_of("s2026-014"))),
     "hints-padlock-s2026-014.html: missing or not a plain file"),
    (lambda f: os.remove(os.path.join(f, RECORD_FILE)),
     "hints-padlock-s2026-014.html: not in made-by.json, so not a page the kit wrote"),
])
def test_a_page_that_is_not_the_one_recorded_is_refused_and_nothing_written(tmp_path, change,
                                                                           words):
    folder = make_class(tmp_path, STUDENTS)
    with_pages(folder)
    change(folder)
    out = tmp_path / "handout.zip"
    with pytest.raises(Refused) as refusal:
        handout.handout_zip(folder, WORKSHEET, str(out))
    assert words in str(refusal.value)
    assert not out.exists()


@pytest.mark.parametrize("entry, participant", [(e, n) for (e, _), n in zip(
    ENTRIES, ["480213", "480215", "480214"])])
def test_moodle_reads_the_participant_of_each_entry_before_4_1_and_since(entry, participant):
    # Moodle 4.1 and later: each folder of the path, split at "_" into at most five.
    parts = [p.split("_", 4) for p in ("/import/" + entry).split("/")]
    found = next(p for p in parts if len(p) >= 4 and p[1].isdigit())
    assert found[1:4] == [participant, "assignsubmission", "file"]
    # Before: the whole path split at "_" into five, the fifth being the file's name.
    info = ("/import/" + entry).split("_", 4)
    assert info[1:4] == [participant, "assignsubmission", "file"]
    assert info[4] == "/" + entry.rsplit("/", 1)[1]


def test_the_archive_is_the_same_bytes_on_every_run(tmp_path):
    folder = make_class(tmp_path, STUDENTS)
    first, second = str(tmp_path / "a.zip"), str(tmp_path / "b.zip")
    handout.handout_zip(folder, WORKSHEET, first)
    for student, _ in STUDENTS:  # the copies touched since: their times are not in the archive
        os.utime(os.path.join(folder, copy_name(student)), (86400 * 9000, 86400 * 9000))
    handout.handout_zip(folder, WORKSHEET, second)
    handout.handout_zip(folder, WORKSHEET, second)  # written again in place of the earlier one
    with open(first, "rb") as a, open(second, "rb") as b:
        assert a.read() == b.read()
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["a.zip", "b.zip", "answers.csv"] + [copy_name(s) for s, _ in STUDENTS])


def test_students_are_found_by_email_in_any_case(tmp_path):
    students = [(EMAILS[s].upper() if s.endswith("4") else EMAILS[s], n) for s, n in STUDENTS]
    folder = make_class(tmp_path, students)
    written = handout.handout_zip(folder, WORKSHEET, str(tmp_path / "h.zip"), ["Email address"])
    assert [(entry.split("/")[0], s) for entry, s in written] == [
        ("Ada Lovelace_480213_assignsubmission_file_", "ADA@SCHOOL.EXAMPLE"),
        ("Grace Hopper_480215_assignsubmission_file_", "grace@school.example"),
        ("José Müller_480214_assignsubmission_file_", "jose@school.example")]


def corrupt(folder):
    with open(os.path.join(folder, "padlock-s2026-015.exe"), "ab") as f:
        f.write(b"!")


def write_answers(folder, rows):
    with open(os.path.join(folder, "answers.csv"), "w") as f:
        f.write(csv_text(ANSWERS_HEADER, rows))


# (the class's students, a change to its folder, --match-by, words of the refusal)
HANDOUT_REFUSED = [
    (STUDENTS[:2], None, None, "line 2, participant 480215 (Grace Hopper): matches no student "
                               "of the class by ID number or Email address"),
    (STUDENTS + [("s2026-099", "Alan Turing")], None, None,
     "student s2026-099 (Alan Turing): in no row of the worksheet"),
    (STUDENTS, None, ["Username"], "has no column Username to find the class's students by"),
    (STUDENTS, corrupt, None, "padlock-s2026-015.exe: SHA-256 %s, the answer sheet gives %s" % (
        hashlib.sha256(b"MZ copy of s2026-015!").hexdigest(),
        hashlib.sha256(b"MZ copy of s2026-015").hexdigest())),
    (STUDENTS, lambda f: os.remove(os.path.join(f, "padlock-s2026-014.exe")), None,
     "padlock-s2026-014.exe: missing or not a plain file"),
    (STUDENTS, lambda f: write_answers(f, [["../padlock-x.exe", "0" * 64, 1, 2, 3, 4, "s1", ""]]),
     None, "line 2: no copy's file name"),
    (STUDENTS, lambda f: write_answers(f, [["padlock.exe", "0" * 64, 1, 2, 3, 4, "s1", ""]]),
     None, "names files that are no copies of the kit: 'padlock.exe'"),
    (STUDENTS, lambda f: write_answers(f, [["padlock-01.exe", "0" * 64, 1, 2, 3, 4, "", ""]]),
     None, "copies without a student (padlock-01.exe)"),
]


@pytest.mark.parametrize("students, change, match_by, words", HANDOUT_REFUSED)
def test_a_worksheet_or_a_copy_that_does_not_fit_is_refused_and_nothing_written(
        tmp_path, students, change, match_by, words):
    folder = make_class(tmp_path, students)
    if change:
        change(folder)
    out = tmp_path / "handout.zip"
    out.write_bytes(b"last week's archive")
    with pytest.raises(Refused) as refusal:
        handout.handout_zip(folder, WORKSHEET, str(out), match_by)
    assert words in str(refusal.value)
    assert out.read_bytes() == b"last week's archive"
    assert not [n for n in os.listdir(tmp_path) if n.startswith(".new")]  # no stage left


@pytest.mark.parametrize("data, words", [
    ('Identifier,"Full name","ID number"\n"Participant 7",Ann,s1\n"Participant 7",Bob,s2\n',
     "line 3: participant 7 already on line 2"),
    ('Identifier,"Full name","ID number"\nnobody,Ann,s1\n', "line 2: 'nobody' is no participant"),
    ('Identifier,"Full name","ID number"\n', "has no participant"),
    (b"PK\x03\x04 a workbook saved as it is", "a zip archive (an .xlsx or .ods workbook?)"),
])
def test_a_worksheet_that_is_not_moodles_is_refused(tmp_path, data, words):
    path = tmp_path / "worksheet.csv"
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    folder = make_class(tmp_path, [("s1", "Ann")])
    with pytest.raises(Refused) as refusal:
        handout.handout_zip(folder, str(path), str(tmp_path / "h.zip"))
    assert words in str(refusal.value)


def test_a_refusal_names_the_first_faults_and_counts_the_rest(tmp_path):
    path = tmp_path / "worksheet.csv"
    path.write_text('Identifier,"ID number"\n' + "".join(
        '"Participant %d",x%d\n' % (n, n) for n in range(60)))
    folder = make_class(tmp_path, [("s1", "Ann")])
    with pytest.raises(Refused) as refusal:
        handout.handout_zip(folder, str(path), str(tmp_path / "h.zip"))
    lines = str(refusal.value).split("\n")
    assert len(lines) == 1 + lms.MAX_LISTED + 1 and lines[-1] == "  ... and 11 more"
    assert lines[1] == "  line 2, participant 0 (no name): matches no student of the class by " \
                       "ID number"


@pytest.mark.parametrize("name, folder", [
    ("Ada Lovelace", "Ada Lovelace"),
    ("Jean_Luc  Picard", "Jean Luc Picard"),  # "_" parts the name from the number
    ("../../etc/passwd", "etcpasswd"),
    ("C:\\Users\\x", "CUsersx"),
    (".hidden", "hidden"), ("~lock", "lock"),
    ("a\x1b[2Jb\u202ec", "a [2Jb c"),
    ("Jose\u0301", "Jos\u00e9"),
    ("", "Participant"), ("...", "Participant"),
    ("x" * 100, "x" * handout.MAX_FOLDER_NAME),
])
def test_a_participants_folder_is_named_safely(name, folder):
    assert handout.participant_folder(name, "12") == folder + "_12_assignsubmission_file_"


def test_the_command_says_what_it_wrote_or_why_not(tmp_path, capsys):
    folder = make_class(tmp_path, STUDENTS)
    out = str(tmp_path / "handout.zip")
    assert handout.main([folder, "--worksheet", WORKSHEET, "--out", out]) == 0
    said = capsys.readouterr()
    assert said.out.splitlines()[0] == (
        'handout: 3 copies (the class has no pages of hints) in %s, for Moodle\'s "Upload '
        'multiple feedback files in a zip"' % out) and not said.err
    with_pages(folder)
    assert handout.main([folder, "--worksheet", WORKSHEET, "--out", out]) == 0
    assert capsys.readouterr().out.splitlines()[0] == (
        'handout: 3 copies and their 3 pages of hints in %s, for Moodle\'s "Upload multiple '
        'feedback files in a zip"' % out)
    corrupt(folder)
    assert handout.main([folder, "--worksheet", WORKSHEET, "--out", out]) == 2
    said = capsys.readouterr()
    assert said.err.startswith("handout: copies or pages of hints that are not those the class "
                               "folder records, nothing written:\n  padlock-s2026-015.exe: "
                               "SHA-256 ")
    missing = str(tmp_path / "no-such-folder" / "h.zip")
    assert handout.main([folder, "--worksheet", WORKSHEET, "--out", missing]) == 2
    assert "No such file or directory" in capsys.readouterr().err
    assert handout.main([folder, "--worksheet", str(tmp_path / "none.csv"), "--out", out]) == 2
    assert "handout: cannot read the grading worksheet" in capsys.readouterr().err


def test_every_handout_command_in_the_guide_is_one_the_command_takes():
    with open(os.path.join(ROOT, "docs", "TEACHERS.md")) as f:
        commands = [shlex.split(found.group(1)) for found in re.finditer(
            r"scripts/handout((?: [^\s`#]+)+)", f.read())]
    assert commands
    for command in commands:
        args = handout.parser().parse_args(command)
        assert args.folder and args.worksheet and args.out.endswith(".zip"), command
