"""Class folders made by the kit before its one model of a folder (fixtures/old-class, written by
the kit of 7987a0d: README.md there) keep working: read into the model as that kit read them
(every copy's who, and the facts its hints name, the check function's start from the old key's
prose), graded into the same gradebook, their hints released with the same codes, their pages
passing verify's check."""
import csv
import json
import os
import shutil

import pytest

from kit import grade
from kit.classfolder import CHECK_FUNCTION, ClassFolder
from kit.files import Refused
from kit.hints import checks, command, page, texts
from kit.keys import read_key

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "old-class")
CLASSES = ["roster-class", "numbered-class"]
with open(os.path.join(FIXTURE, "expected.json"), encoding="utf-8") as f:
    EXPECTED = json.load(f)


@pytest.fixture
def key(tmp_path):
    path = tmp_path / "teacher.key"
    shutil.copyfile(os.path.join(FIXTURE, "teacher.key"), path)
    path.chmod(0o600)
    return read_key(str(path))


def old_class(tmp_path, name):
    folder = str(tmp_path / name)
    shutil.copytree(os.path.join(FIXTURE, name), folder)
    for entry in os.listdir(folder):
        os.chmod(os.path.join(folder, entry), 0o600)
    return folder


@pytest.mark.parametrize("name", CLASSES)
def test_an_old_folder_reads_into_the_model_as_the_old_kit_read_it(tmp_path, name):
    model = ClassFolder(old_class(tmp_path, name))
    assert model.record is not None and model.record.who == {}  # no who recorded then
    assert {c.file: c.who for c in model.copies} == {
        file: copy["who"] for file, copy in EXPECTED[name].items()}
    for copy in model.copies:
        places = model.places(copy)
        assert CHECK_FUNCTION in places  # read from the check call's prose, there only
        assert texts.copy_facts(copy.file, places) == EXPECTED[name][copy.file]["facts"]


@pytest.mark.parametrize("name", CLASSES)
def test_an_old_folder_is_graded_as_the_old_kit_graded_it(tmp_path, name):
    folder = old_class(tmp_path, name)
    out = tmp_path / "gradebook.csv"
    submissions = os.path.join(FIXTURE, name + "-submissions.csv")
    assert grade.main([submissions, folder, "--out", str(out)]) == 0
    with open(os.path.join(FIXTURE, name + "-gradebook.csv"), encoding="utf-8") as f:
        before = list(csv.reader(f))
    with open(out, encoding="utf-8", newline="") as f:
        now = list(csv.reader(f))
    # The same rows, with what the gradebook has gained since: each student's name beside the
    # id (the answer sheet's), and "-" for the score of who handed nothing in (the old kit: 0).
    names = {c.student: c.name for c in ClassFolder(folder).copies}
    assert [row[1] for row in now[1:]] == [names.get(row[0], "") for row in now[1:]]
    assert any(row[1] for row in now[1:]) or name == "numbered-class"
    status, score = before[0].index("status"), before[0].index("score")
    for row in before[1:]:
        if row[status] == grade.NOT_HANDED_IN:
            assert row[score] == "0"
            row[score] = grade.NO_SCORE
    # And, in a flagged line's notes, each answer exactly the flagged copy's that is also a
    # slip, counted as that copy's in the class's summary (a whole write-up copied, three of its
    # answers slips on the student's own copy).
    notes = before[0].index("notes") + 1
    also = {}
    for row in now[1:]:
        kept = [n for n in row[notes].split("; ") if "the copy the flag names" not in n]
        also[row[0]] = [n.split(":")[0] for n in row[notes].split("; ") if n not in kept]
        row[notes] = "; ".join(kept)
    assert also == {row[0]: (["check", "MakeToken", "digits"] if row[0] == "S2026-003" else [])
                    for row in now[1:]} or name == "numbered-class"
    assert [row[:1] + row[2:] for row in now] == before


@pytest.mark.parametrize("name", CLASSES)
def test_an_old_folders_hints_open_and_release_with_the_same_codes(tmp_path, key, name):
    folder = old_class(tmp_path, name)
    assert checks.check_pages(folder, key) == {file: None for file in EXPECTED[name]}
    ledger = os.path.join(folder, "hints-ledger.csv")
    with open(ledger, encoding="utf-8") as f:
        before = f.read()
    # Each release the old kit made, made again: the same codes table, no new row.
    tables = sorted(n for n in os.listdir(folder) if n.startswith("hints-codes-"))
    assert tables
    for table in tables:
        with open(os.path.join(folder, table), encoding="utf-8") as f:
            written = f.read()
        row = next(csv.DictReader(written.splitlines()))
        student = None if table.endswith("-class.csv") else row["student"]
        said = command.release(folder, key, row["item"], int(row["level"]), student)
        assert "was released already" in said[0]
        # Its pages hold no class seals: the whole class's release gives each student their
        # own code, as before, and says how to get one code for the class.
        assert (student is None) == any(
            "each student has their own code: the pages were made before class codes" in line
            and "scripts/hints make %s" % folder in line for line in said)
        with open(os.path.join(folder, table), encoding="utf-8") as f:
            assert f.read() == written
    with open(ledger, encoding="utf-8") as f:
        assert f.read() == before
    # Every level of every item, released anew to each copy: the codes the old kit drew.
    for file, copy in EXPECTED[name].items():
        student = copy["who"].split(" ", 1)[1] if copy["who"].startswith("student ") else (
            file[:-len(".exe")])
        for item in texts.ITEMS:
            said = command.release(folder, key, item, 2, student)
            assert copy["codes"]["%s 2" % item] in said[1]


def test_an_old_folders_pages_written_again_give_one_code_for_the_class(tmp_path, key):
    """hints make writes an old folder's pages again with the class's seals: the students' codes
    stay the old kit's (they open the new pages), verify passes them, and a release to the whole
    class then gives one code."""
    folder = old_class(tmp_path, "roster-class")
    command.make(folder, key)
    assert checks.check_pages(folder, key) == {file: None for file in EXPECTED["roster-class"]}
    said = command.release(folder, key, "combination", 1)  # released by the old kit already
    assert "the class's one code, no new row in the ledger" in said[0]
    assert any(line.startswith("  one code for the whole class: ") for line in said)
    assert not any("each student has their own code" in line for line in said)
    for file, copy in EXPECTED["roster-class"].items():
        said = command.release(folder, key, "compare", 3, copy["who"].split(" ", 1)[1])
        assert copy["codes"]["compare 3"] in said[1]


def test_a_renamed_numbered_copy_gets_no_other_who(tmp_path, key):
    folder = old_class(tmp_path, "numbered-class")
    path = os.path.join(folder, "answers.csv")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("padlock-1.exe", "padlock-2.exe", 1).replace(
            "padlock-2.exe,", "padlock-1.exe,", 2).replace("padlock-1.exe,", "padlock-2.exe,", 1))
    model = ClassFolder(folder)
    assert [c.who for c in model.copies] == ["", ""]
    with pytest.raises(Refused, match="renamed since"):
        checks.check_pages(folder, key)


@pytest.mark.parametrize("name", CLASSES)
def test_an_old_folder_gets_the_patchs_level_one_with_every_code_the_same(tmp_path, key, name):
    """The old pages have no patch hint: its release is refused until the pages are made again,
    which adds the patch's level 1 and keeps every other hint sealed byte for byte as before
    (the same codes open them); its levels 2 and 3 are not offered (no jump in the old key)."""
    folder = old_class(tmp_path, name)
    files = sorted(EXPECTED[name])
    pages = {f: page.read_page(os.path.join(folder, page.page_name(f))) for f in files}
    assert all(texts.PATCH not in {item for item, _ in sealed} for _, sealed in pages.values())
    first = EXPECTED[name][files[0]]["who"].split(" ", 1)[1]
    student = first if EXPECTED[name][files[0]]["who"].startswith("student ") else files[0][:-4]
    with pytest.raises(Refused, match=r"hints-padlock-.*\.html in .*, made before the patch "
                       "hints, has no patch level 1: make the pages again"):
        command.release(folder, key, texts.PATCH, 1, student)
    command.make(folder, key)
    for file in files:
        salt, sealed = page.read_page(os.path.join(folder, page.page_name(file)))
        old_salt, old_sealed = pages[file]
        assert salt == old_salt
        assert sorted(sealed) == sorted(old_sealed) + [(texts.PATCH, 1)]
        assert {k: v for k, v in sealed.items() if k in old_sealed} == old_sealed
    assert checks.check_pages(folder, key) == {file: None for file in files}
    with pytest.raises(Refused, match="patch level 3 is not offered"):
        command.release(folder, key, texts.PATCH, 3, student)
    said = command.release(folder, key, texts.PATCH, 1, student)
    assert "patch level 1 released to" in said[0]
    # The codes of every other item, as the old kit drew them.
    for item in texts.ITEMS:
        said = command.release(folder, key, item, 3, student)
        assert EXPECTED[name][files[0]]["codes"]["%s 3" % item] in said[1]
