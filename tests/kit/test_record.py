"""The output folder's record of what made it (kit.files): a run writes into a folder only when
the folder is its own (made with the same inputs, holding only what the kit wrote there)."""
import os

import pytest

from kit import files
from kit.files import Refused

MADE = {"label": "2026-autumn-2b", "key": "d345233c3d7a9dc2eb5cd81c2097d86f", "roster": None,
        "copies": 2, "arch": "i686", "layout": "a layout each"}
KIT_FILES = {"padlock-1.exe": "11" * 32, "padlock-2.exe": "22" * 32, "answers.csv": "33" * 32}


@pytest.mark.parametrize("made, contents, otherwise, foreign", [
    ({}, dict(KIT_FILES), [], []),
    ({}, {"padlock-1.exe": "11" * 32}, [], []),  # a file of the kit's removed: nothing to lose
    ({"label": "2027-spring-2b"}, dict(KIT_FILES),
     ["label '2026-autumn-2b', not '2027-spring-2b'"], []),
    ({"key": "00" * 16, "copies": 3}, dict(KIT_FILES),
     ["teacher's key (its fingerprint) d345233c3d7a9dc2, not 0000000000000000",
      "number of copies 2, not 3"], []),
    ({"roster": "ab" * 32, "arch": "x86_64", "layout": "one layout"}, dict(KIT_FILES),
     ["roster (its digest) none, not abababababababab", "width 'i686', not 'x86_64'",
      "layout 'a layout each', not 'one layout'"], []),
    ({}, dict(KIT_FILES, **{"gradebook.csv": "44" * 32, "submissions": None}), [],
     ["gradebook.csv", "submissions/"]),
    ({}, dict(KIT_FILES, **{"answers.csv": "55" * 32}), [],
     ["answers.csv (changed since the kit wrote it)"]),
])
def test_differences(made, contents, otherwise, foreign):
    record = files.Record(MADE, dict(KIT_FILES), {})
    assert files.differences(record, dict(MADE, **made), contents) == (otherwise, foreign)


def test_a_folder_without_a_record_is_all_foreign():
    assert files.differences(None, MADE, {"notes.txt": "aa", "old": None}) == (
        [], ["notes.txt", "old/"])


def make_folder(tmp_path, extra=()):
    folder = tmp_path / "out"
    folder.mkdir()
    written = {}
    for name in ["padlock-1.exe", "padlock-2.exe", "answers.csv"]:
        (folder / name).write_text(name)
        written[name] = files.sha256(str(folder / name))
    (folder / files.RECORD_FILE).write_text(files.record_text(MADE, written))
    for name in extra:
        (folder / name).write_text("the students' work")
    return str(folder)


def test_check_folder(tmp_path):
    assert files.check_folder(str(tmp_path / "missing"), MADE) is False
    (tmp_path / "empty").mkdir()
    assert files.check_folder(str(tmp_path / "empty"), MADE) is False
    folder = make_folder(tmp_path)
    assert files.check_folder(folder, MADE) is True
    assert files.read_record(folder) == (MADE, {n: files.sha256(os.path.join(folder, n))
                                                for n in KIT_FILES}, {}, {})


@pytest.mark.parametrize("made, extra, words", [
    ({"label": "2027"}, [], ["it was made by another run: label '2026-autumn-2b', not '2027'",
                             "writing here would lose what that run wrote (2 copies, "
                             "answers.csv)"]),
    ({}, ["gradebook.csv", "submissions.csv"],
     ["it holds what the kit did not write there: gradebook.csv, submissions.csv",
      "writing here would lose gradebook.csv; submissions.csv"]),
    ({"copies": 30}, ["gradebook.csv"],
     ["number of copies 2, not 30", "would lose gradebook.csv; what that run wrote"]),
])
def test_check_folder_refuses(tmp_path, made, extra, words):
    folder = make_folder(tmp_path, extra)
    with pytest.raises(Refused) as refusal:
        files.check_folder(folder, dict(MADE, **made))
    for text in words + ["nothing written", "--move-aside"]:
        assert text in str(refusal.value)


def test_check_folder_refuses_a_folder_without_a_record(tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "answers.csv").write_text("")
    (folder / "gradebook.csv").write_text("")
    with pytest.raises(Refused, match=r"has no record of what made it \(made-by.json\): it "
                                      r"holds answers.csv, gradebook.csv"):
        files.check_folder(str(folder), MADE)


@pytest.mark.parametrize("text", ["", "{", "[]", '{"kind": "other", "made": {}, "files": {}}'])
def test_a_record_that_is_not_the_kits_is_refused(tmp_path, text):
    (tmp_path / files.RECORD_FILE).write_text(text)
    with pytest.raises(Refused, match="not a record of the kit"):
        files.read_record(str(tmp_path))


def test_add_to_record_and_aside_name(tmp_path):
    folder = make_folder(tmp_path)
    with open(os.path.join(folder, "verify.csv"), "w") as f:
        f.write("file,student,result,detail\n")
    files.add_to_record(folder, "verify.csv")
    assert files.check_folder(folder, MADE) is True
    assert files.aside_name(folder) == folder + ".moved-1"
    os.mkdir(folder + ".moved-1")
    assert files.aside_name(folder) == folder + ".moved-2"


@pytest.mark.parametrize("extra, left", [([], []), (["gradebook.csv"], ["gradebook.csv"])])
def test_remove_recorded_removes_only_what_the_kit_wrote(tmp_path, extra, left):
    folder = make_folder(tmp_path, extra)
    assert files.remove_recorded(folder) == left
    assert os.path.isdir(folder) == bool(left)
    if left:
        assert sorted(os.listdir(folder)) == left
