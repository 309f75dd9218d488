"""What a grading writes (kit.grade.main): never over its input, the class's own files or a
gradebook of another run; an earlier gradebook kept under its own name; every file written into
the class folder recorded there as the term's work, which scripts/variants then keeps."""
import os

import pytest

import gradeclass
from gradeclass import HEADER
from kit import files, grade

MADE = {"label": "2b", "key": "00" * 16, "roster": None, "copies": 4, "arch": "i686",
        "layout": "a layout each"}
LINES = HEADER + "\ns01,,4,0,9,2,0x401120,0x402140,0x403100,0x44e170\ns02,,7,3,1,5,,,,\n"


@pytest.fixture
def place(tmp_path):
    """(the class folder, with its record as scripts/variants writes it, and the submissions)."""
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    (folder / files.RESULTS_FILE).write_text("file,student,result,detail\n")
    written = {name: files.sha256(str(folder / name)) for name in os.listdir(folder)}
    (folder / files.RECORD_FILE).write_text(files.record_text(MADE, written))
    (tmp_path / "subs.csv").write_text(LINES)
    return folder, tmp_path / "subs.csv"


def snapshot(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))
            if (folder / name).is_file()}


@pytest.mark.parametrize("out, extra, words", [
    ("{subs}", [], "is the submissions, which grade reads"),
    ("{class}/answers.csv", [], "is the class's answer sheet"),
    ("{class}/answer-key.csv", [], "is the class's answer key"),
    ("{class}/made-by.json", [], "is the class folder's record"),
    ("{class}/verify.csv", [], "is the result of scripts/verify"),
    ("{class}/padlock-2.exe", [], "is one of the class's own files"),
    ("{class}/PADLOCK-2.EXE", [], "is one of the class's own files"),
    ("{class}/../class/answers.csv", [], "is the class's answer sheet"),
    # The class page or the import file of the gradebook would land on a file that is there.
    ("{tmp}/book.csv", ["{tmp}/book.html"], "book.html is there already"),
    ("{tmp}/subs.txt", [], "subs.html"),
    ("{tmp}/book.csv", ["{tmp}/book.csv"], "book.csv is there already"),
])
def test_grade_writes_over_nothing(place, capsys, out, extra, words):
    folder, subs = place
    names = {"subs": str(subs), "class": str(folder), "tmp": str(subs.parent)}
    for path in extra:
        with open(path.format(**names), "w") as f:
            f.write("the teacher's own\n")
    if out == "{tmp}/subs.txt":  # a class page named as the submissions: subs.html
        (subs.parent / "subs.html").write_text("the teacher's own\n")
    before, outside = snapshot(folder), snapshot(subs.parent)
    assert grade.main([str(subs), str(folder), "--out", out.format(**names)]) == 2
    said = capsys.readouterr().err
    assert words in said and "nothing written" in said
    assert snapshot(folder) == before and snapshot(subs.parent) == outside


def test_an_import_file_is_never_written_over(place, capsys):
    folder, subs = place
    (subs.parent / "book-moodle.csv").write_text("an earlier import\n")
    assert grade.main([str(subs), str(folder), "--out", str(subs.parent / "book.csv"),
                       "--export", "moodle"]) == 2
    assert "book-moodle.csv is there already" in capsys.readouterr().err
    assert not (subs.parent / "book.csv").exists()
    assert (subs.parent / "book-moodle.csv").read_text() == "an earlier import\n"


def test_an_earlier_gradebook_is_kept_and_every_grading_recorded(place, capsys):
    folder, subs = place
    assert grade.main([str(subs), str(folder), "--export", "moodle"]) == 0
    first = snapshot(folder)
    (subs.parent / "other.csv").write_text(HEADER + "\ns03,,2,2,6,8,,,,\n")
    assert grade.main([str(subs.parent / "other.csv"), str(folder), "--export", "moodle"]) == 0
    said = capsys.readouterr().out
    assert "gradebook.csv, an earlier grading, is kept: this one is %s" % (
        folder / "gradebook-2.csv") in said
    now = snapshot(folder)
    assert {name: now[name] for name in first if name != files.RECORD_FILE} == {
        name: data for name, data in first.items() if name != files.RECORD_FILE}
    written = {"gradebook.csv", "gradebook-moodle.csv", "gradebook-2.csv",
               "gradebook-2-moodle.csv"}
    assert written <= set(now)
    record = files.read_record(str(folder))
    pages = {name for name in now if name.endswith(".html")}  # where matplotlib is installed
    assert set(record.work) == written | pages
    assert all(record.work[n] == files.sha256(str(folder / n)) for n in record.work)
    # A run of scripts/variants into the folder keeps the term's work: refused, naming it.
    with pytest.raises(files.Refused, match=r"gradebook-2.csv \(the term's work\)"):
        files.check_folder(str(folder), MADE)
    assert files.remove_recorded(str(folder)) == sorted(written | pages)
