"""scripts/variants in-process (kit.variants.main), the build stubbed (stubs.stub_build): what is
refused before anything is built, with exit 2 and nothing written; a run that lands its files and
record; the same run again. The real build is tested end to end (tests/release/variants_test.py)."""
import os

import pytest

import stubs
from kit.classfolder import ClassFolder
from kit import files, variants
from kit.errors import DONE, REFUSED


@pytest.fixture
def place(tmp_path, monkeypatch):
    stubs.stub_build(monkeypatch)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    keys = tmp_path / "keys"
    keys.mkdir()
    for name, text, mode in [("good", "ab" * 32, 0o600), ("shared", "ab" * 32, 0o640),
                             ("short", "ab" * 15, 0o600)]:
        (keys / name).write_text(text + "\n")
        (keys / name).chmod(mode)
    (tmp_path / "a-file").write_text("not a folder\n")
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "homework.txt").write_text("keep me\n")
    (tmp_path / "roster.csv").write_text("name\nAnn\n")
    return tmp_path


def snapshot(folder):
    return sorted(os.path.relpath(os.path.join(base, name), folder)
                  for base, dirs, names in os.walk(folder) for name in dirs + names)


@pytest.mark.parametrize("argv, message", [
    (["3", "--key", "{t}/keys/shared"], "may be read by others (mode 640)"),
    (["3", "--key", "{t}/keys/short"], "does not hold a key"),
    (["3", "--key", "{t}/keys"], "cannot read the key file"),
    (["3", "--key", "{t}/keys/good", "--out", "{t}/a-file"], "exists and is not a folder"),
    (["3", "--key", "{t}/keys/good", "--out", "{t}/full"], "it holds homework.txt"),
    (["3", "--key", "{t}/keys/good", "--out", "{t}/missing/out"],
     "where the output would go, does not exist"),
    (["--roster", "{t}/roster.csv"], "no student id column"),
    (["--roster", "{t}/absent.csv"], "cannot read the roster"),
])
def test_refused_before_anything_is_built(place, capsys, argv, message):
    before = snapshot(place)
    argv = [a.format(t=place) for a in argv]
    out = [] if "--out" in argv else ["--out", str(place / "out")]
    assert variants.main(argv + ["--label", "2b", "--build-dir", str(place / "build")] + out) \
        == REFUSED
    assert message in capsys.readouterr().err
    assert snapshot(place) == before


@pytest.mark.parametrize("argv, message", [
    ([], "give N or --roster FILE, not neither"),
    (["3", "--roster", "r.csv"], "give N or --roster FILE, not both"),
    (["0"], "N must be a whole number from 1 to 10000"),
    (["10001"], "N must be a whole number from 1 to 10000"),
    (["3"], "no --label"),
    (["3", "--label", " "], "an empty --label"),
])
def test_usage_errors_exit_2(capsys, argv, message):
    with pytest.raises(SystemExit) as stop:
        variants.main(argv)
    assert stop.value.code == REFUSED and message in capsys.readouterr().err


def test_a_run_lands_its_files_and_the_same_run_again_replaces_them(place, capsys):
    argv = ["2", "--label", "2b", "--key", str(place / "keys" / "good"), "--out",
            str(place / "out"), "--build-dir", str(place / "build")]
    assert variants.main(argv) == DONE
    made = snapshot(place / "out")
    assert made == ["SHA256SUMS", "answer-key.csv", "answers.csv", "made-by.json",
                    "padlock-1.exe", "padlock-2.exe", "submissions-template.csv"]
    record = files.read_record(str(place / "out"))
    assert sorted(record.files) == [n for n in made if n != files.RECORD_FILE]
    # Who each copy's draws are for is recorded: the model reads it, never the file's name.
    assert record.who == {"padlock-1.exe": "number 1", "padlock-2.exe": "number 2"}
    assert [c.who for c in ClassFolder(str(place / "out")).copies] == ["number 1", "number 2"]
    files.add_to_record(str(place / "out"), "answers.csv")  # as verify and grade add theirs
    assert files.read_record(str(place / "out")).who == record.who
    assert variants.main(argv) == DONE
    assert snapshot(place / "out") == made
    assert [name for name in os.listdir(place) if name.startswith(".variants")] == []
