"""What scripts/patches writes beside its gradebook (kit.patches, kit.report.patches_page): the
class page made from a small gradebook as the kit writes it (fixtures/patches-gradebook.csv: two
bypasses, a rekey, a classmate's copy, no change, a file of no copy, a file superseded, one not
read, a student who handed nothing in), the platforms' import files of its scores as an item of
their own, and the command writing them with nothing written over. The page in a real browser is
test_class_page_browser.py's."""
import csv
import decimal
import io
import hashlib
import html
import json
import os
import re
import shutil

import pytest

import stubs
from kit import patches, report
from kit.classfolder import Copy
from kit.files import Refused, read_table

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
GRADEBOOK = os.path.join(FIXTURES, "patches-gradebook.csv")
D = decimal.Decimal
STUDENTS = ["s2026-0%d" % n for n in range(14, 20)]


def fixture_rows():
    return read_table(GRADEBOOK, patches.HEADER, "the gradebook")


def summary():
    return patches.patch_summary(fixture_rows(), "2027-spring-2b",
                                 [("Gradebook:", GRADEBOOK)], "5", ["read as a Moodle archive"])


def test_the_summary_counts_the_kinds_and_sizes_of_the_lines_that_count():
    found = summary()
    # The superseded broken file counts for nothing; the file not read and the student who
    # handed nothing in are no kind.
    assert found.kinds == [("bypass", 2), ("rekey", 1), ("no change", 1),
                           ("another student's copy", 1), ("no copy of this class", 1)]
    assert found.sizes == [report.PatchSize("bypass", 2, 2, D(4), 6, ["s2026-014"]),
                           report.PatchSize("rekey", 1, 4, D(4), 4, ["s2026-015"])]
    assert sorted(found.points) == [("bypass", 2), ("bypass", 6), ("rekey", 4)]
    assert (found.flagged, found.not_handed_in, len(found.rows)) == (1, 1, 9)


def cells_of(page, heading):
    """The rows of the first table after a heading of the page, as lists of cell texts."""
    table = re.search(r"<h2>%s</h2>.*?(<table[^>]*>.*?</table>)" % re.escape(heading), page,
                      re.S).group(1)
    return [[html.unescape(re.sub(r"<[^>]+>", "", c)) for c in
             re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", row, re.S)]
            for row in re.findall(r"<tr>(.*?)</tr>", table, re.S)]


def test_the_class_page_shows_the_kinds_the_sizes_and_every_line():
    page = report.patches_page(summary())
    assert cells_of(page, "Kinds") == [
        ["kind", "files"], ["bypass", "2"], ["rekey", "1"], ["no change", "1"],
        ["another student's copy", "1"], ["no copy of this class", "1"]]
    assert cells_of(page, "Sizes of the patches") == [
        ["kind", "patches", "smallest", "median", "largest", "smallest by"],
        ["bypass", "2", "2", "4", "6", "s2026-014"], ["rekey", "1", "4", "4", "4", "s2026-015"]]
    students = cells_of(page, "Students")
    assert students[0] == ["student", "kind", "bytes changed", "score", "still works", "flag",
                           "status"]
    assert [r[0] for r in students[1:]] == [
        "s2026-014", "s2026-014", "s2026-015", "s2026-016", "s2026-017", "s2026-018",
        "Sam Stray_480299_assignsubmission_file_/padlock.exe", "s2026-019",
        "Ada Lovelace_480213_assignsubmission_file_/../../x.exe"]
    assert [r[5] for r in students[1:]].count("flagged") == 1
    # A section per line, each linked from the table; the flag's evidence is in its section.
    for index in range(1, 10):
        assert 'href="#student-%d"' % index in page and 'id="student-%d"' % index in page
    assert 'id="student-4-flags"' in page and "not the student&#x27;s own" in page
    # Two charts, drawn into the page; nothing from outside it; a name's markup shown as text.
    assert page.count("<svg ") == 2 and "mathdefault" not in page
    assert not re.search(r"""(?:src|href)=["'](?!#)""", page)
    assert "Eve &quot;&lt;b&gt;&quot; Doe" in page and '"<b>"' not in page
    assert "scores out of <b>5</b>" in page and "<b>1</b> not handed in" in page


def test_a_class_page_without_patches_says_so():
    rows = [r for r in fixture_rows() if r["kind"] not in ("bypass", "rekey")]
    page = report.patches_page(patches.patch_summary(rows, "t", [], "5"))
    assert "<p>No patch: no file graded changed its copy.</p>" in page
    assert page.count("<svg ") == 1


def school(students=STUDENTS):
    """A class of the fixture's students (their copies' bytes are never read here)."""
    copies = [patches.ClassCopy(Copy("padlock-%s.exe" % s, s, "", "student " + s, i + 2,
                                     hashlib.sha256(s.encode()).hexdigest(), "1234"),
                                {}, b"", None) for i, s in enumerate(students)]
    return patches.ClassFolder("class", copies, False, [])


def worksheet(tmp_path, column="ID number"):
    path = tmp_path / "worksheet.csv"
    path.write_text('\ufeffIdentifier,"Full name","%s",Status,Grade\n' % column + "".join(
        '"Participant %d","Someone",%s,"Submitted for grading",\n' % (480213 + i, s)
        for i, s in enumerate(STUDENTS)), encoding="utf-8")
    return str(path)


def canvas_export(tmp_path):
    path = tmp_path / "canvas.csv"
    path.write_text(
        "Student,ID,SIS User ID,SIS Login ID,Section,Warm-up quiz (8812)\n"
        "    Points Possible,,,,,10.00\n" + "".join(
            '"Name%d, First",%d,%s,%s@school.example,Class 2B,\n' % (i, 4711 + i, s, s)
            for i, s in enumerate(STUDENTS)), encoding="utf-8")
    return str(path)


SCORES = [("s2026-014", "5"), ("s2026-015", "4"), ("s2026-016", "0"), ("s2026-017", "5"),
          ("s2026-018", "0")]
# (platform, the hand-ins' source, the roster, column id, missing as zero, the file)
EXPORTS = [
    ("moodle", "moodle", worksheet, None, False,
     "ID number,Padlock patch\n" + "".join("%s,%s\n" % s for s in SCORES) + "s2026-019,-\n"),
    ("moodle", "moodle", lambda t: worksheet(t, "Username"), None, True,
     "Username,Padlock patch\n" + "".join("%s,%s\n" % s for s in SCORES) + "s2026-019,0\n"),
    ("canvas", "canvas", canvas_export, "9001", False,
     "Student,ID,SIS User ID,SIS Login ID,Section,Padlock patch (9001)\n"
     "    Points Possible,,,,,5\n" + "".join(
         '"Name%d, First",%d,%s,%s@school.example,Class 2B,%s\n' % (i, 4711 + i, s, s, score)
         for i, (s, score) in enumerate(SCORES)) +
     '"Name5, First",4716,s2026-019,s2026-019@school.example,Class 2B,\n'),
    ("blackboard", "folder", lambda t: None, "123456", False,
     '\ufeff"Last Name","First Name","Username","Padlock patch [Total Pts: 5 Score] |123456"\n'
     '"Lovelace","Ada","s2026-014","5"\n"Müller","José","s2026-015","4"\n'
     '"Hopper","Grace","s2026-016","0"\n"Doe","Eve ""<b>""","s2026-017","5"\n'
     '"Fox","Hal","s2026-018","0"\n"Gale","Ivy","s2026-019",""\n'),
]


@pytest.mark.parametrize("kind, source, roster, column_id, zero, expected", EXPORTS,
                         ids=[e[0] + (" (%s)" % e[3] if e[3] else "") + (" zero" if e[4] else "")
                              for e in EXPORTS])
def test_the_import_files_give_the_patch_as_an_item_of_its_own(tmp_path, kind, source, roster,
                                                               column_id, zero, expected):
    text = patches.export_text(kind, patches.export_results(fixture_rows(), D(5)),
                               patches.export_roster(roster(tmp_path), school(), source),
                               patches.DEFAULT_PATCH_ASSIGNMENT, column_id, False, zero)
    # The ids and scores exactly as the platform's import reads them; after them, the feedback
    # columns the platform takes (kit.lms), each student's own.
    read = list(csv.reader(io.StringIO(text.lstrip("\ufeff"))))
    width = len(next(csv.reader(io.StringIO(expected.lstrip("\ufeff")))))
    assert [row[:width] for row in read] == list(csv.reader(io.StringIO(
        expected.lstrip("\ufeff"))))
    feedback = {row[width - 2 if kind == "blackboard" else 0]: row[width:] for row in read[1:]}
    if kind in ("moodle", "blackboard"):
        assert read[0][width:] == (["Feedback"] if kind == "moodle" else
                                   ["Grading Notes", "Feedback to User"])
        told = feedback["s2026-014"][-1]
        assert told.startswith("kind: bypass; bytes changed: 2; where: the jump after the "
                               "check"), told
        # another's copy: the student is not told whose; the teacher's notes say it
        assert feedback["s2026-016"][-1] == "not a patch of your own copy: not graded"
        if kind == "blackboard":
            assert "the file is padlock-s2026-014.exe" in feedback["s2026-016"][0]
    else:
        assert all(not cells for cells in feedback.values())  # Canvas takes scores only


def not_run_yet(rows):
    for row in rows:
        if row["student"] == "s2026-015":
            row.update(kind=patches.NOT_RUN_YET, score="")
    return rows


# (what is wrong, what is asked for, the refusal's words)
REFUSALS = [
    ("a student's score is not known yet",
     lambda t: patches.export_results(not_run_yet(fixture_rows()), D(5)),
     "1 student has no score yet: s2026-015 (not run yet); their kind waits for a run"),
    ("points possible not a whole number", lambda t: patches.export_results(fixture_rows(),
                                                                             D("5.5")),
     "needs --out-of a whole number of points, not 5.5"),
    ("no line is a student's", lambda t: patches.export_results(
        [r for r in fixture_rows() if not r["student"]], D(5)),
     "no line of the gradebook is a student's"),
    ("a worksheet without the class's ids", lambda t: patches.export_roster(
        worksheet(t), school(["someone-else"]), "moodle"),
     "has no column (ID number, Email address, Username) that holds the class's student ids"),
]


@pytest.mark.parametrize("what, asked, refused", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_an_import_file_that_would_make_up_a_grade_or_find_no_one_is_refused(tmp_path, what,
                                                                            asked, refused):
    with pytest.raises(Refused) as error:
        asked(tmp_path)
    assert refused in str(error.value)


# The command ---------------------------------------------------------------------------------

@pytest.fixture
def folder(tmp_path):
    """A class of three students (stubs.py: each copy a PE header of its own) and a folder per
    student of what they handed in: s01 their own copy unchanged, s02 s01's copy; s03
    nothing."""
    path = str(tmp_path / "class")
    stubs.make_class(path, ("4092", "7315", "2268"), students=["s01", "s02", "s03"])
    for student, copy in (("s01", 1), ("s02", 1)):
        os.makedirs(tmp_path / "handed" / student)
        shutil.copyfile(os.path.join(path, "padlock-%d.exe" % copy),
                        tmp_path / "handed" / student / "padlock.exe")
    return path


def test_the_command_writes_the_gradebook_its_page_and_the_import_file(tmp_path, folder,
                                                                       capsys):
    handed = str(tmp_path / "handed")
    key = str(tmp_path / "no.key")
    assert patches.main([handed, folder, "--export", "moodle", "--key", key]) == 0
    written = ["patches.csv", "patches.html", "patches-moodle.csv"]
    with open(os.path.join(folder, "patches-moodle.csv"), encoding="utf-8") as f:
        assert f.read() == ("ID number,Padlock patch,Feedback\ns01,0,kind: no change\n"
                            "s02,0,not a patch of your own copy: not graded\n"
                            "s03,-,not handed in\n")
    with open(os.path.join(folder, "patches.html"), encoding="utf-8") as f:
        page = f.read()
    assert cells_of(page, "Kinds")[1:] == [["no change", "1"], ["another student's copy", "1"]]
    with open(os.path.join(folder, "made-by.json"), encoding="utf-8") as f:
        assert sorted(json.load(f)["work"]) == sorted(written)
    said = capsys.readouterr().out
    assert "class page: %s" % os.path.join(folder, "patches.html") in said
    assert "Moodle import file: %s" % os.path.join(folder, "patches-moodle.csv") in said
    # Again: nothing written over; the next free name, for all three.
    assert patches.main([handed, folder, "--export", "moodle", "--key", key]) == 0
    assert all(os.path.exists(os.path.join(folder, n.replace("patches", "patches-2")))
               for n in written)


def test_the_command_writes_nothing_where_a_file_beside_the_gradebook_is_there(tmp_path, folder):
    handed = str(tmp_path / "handed")
    (tmp_path / "book.html").write_text("mine")
    before = sorted(os.listdir(folder))
    assert patches.main([handed, folder, "--out", str(tmp_path / "book.csv"), "--key",
                         str(tmp_path / "no.key")]) == 2
    assert not (tmp_path / "book.csv").exists() and sorted(os.listdir(folder)) == before
    assert (tmp_path / "book.html").read_text() == "mine"
    # An import file refused (a Blackboard upload needs --column-id): nothing written either.
    assert patches.main([handed, folder, "--out", str(tmp_path / "other.csv"), "--export",
                         "blackboard", "--key", str(tmp_path / "no.key")]) == 2
    assert not (tmp_path / "other.csv").exists()


def test_the_export_options_go_with_export(tmp_path, folder, capsys):
    with pytest.raises(SystemExit) as stopped:
        patches.main([str(tmp_path), folder, "--assignment", "Patch"])
    assert stopped.value.code == 2
    assert "--assignment goes with --export" in capsys.readouterr().err
