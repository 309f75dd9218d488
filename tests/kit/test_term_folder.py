"""A class folder through a term, by scripts/variants in-process (kit.variants.main), the build
stubbed (stubs.stub_build: a copy's bytes are its own drawn value): rosters in another order,
students inserted anywhere, removed, several added at once, a folder of version 1; every file the
folder had stays byte for byte (the tables only grow, their rows as they were first), the new
copies keep the class's rules, an interrupted addition leaves the folder as it was, the same run
again changes nothing, and a lost copy is made again with the very bytes of SHA256SUMS. The real
build: tests/release/term_test.py."""
import json
import os
import shutil

import pytest

import stubs
from kit import files, keys, variants
from kit.classfolder import ClassFolder
from kit.errors import DONE, INTERRUPTED, REFUSED

STUDENTS = ["s2026-%03d" % i for i in range(1, 13)]
TABLES = ["answers.csv", "answer-key.csv", "submissions-template.csv", "SHA256SUMS"]


@pytest.fixture
def term(tmp_path, monkeypatch):
    stubs.stub_build(monkeypatch)
    (tmp_path / "teacher.key").write_text("cd" * 32 + "\n")
    (tmp_path / "teacher.key").chmod(0o600)
    return tmp_path


def run(place, students, out="class", *more):
    roster = place / ("roster-%d.csv" % len(list(place.glob("roster-*.csv"))))
    roster.write_text("student,name\n" + "".join("%s,Name %s\n" % (s, s) for s in students))
    return variants.main(["--roster", str(roster), "--label", "2026-autumn-2b", "--key",
                          str(place / "teacher.key"), "--out", str(place / out),
                          "--build-dir", str(place / "build")] + list(more))


def contents(folder):
    """{path within folder: bytes} of every file in it, in folders within too."""
    return {os.path.relpath(os.path.join(base, name), folder):
            open(os.path.join(base, name), "rb").read()
            for base, _, names in os.walk(folder) for name in names}


def answers(folder):
    return {c.student: (c.file, c.sha256, c.answer, c.who) for c in ClassFolder(str(folder)).copies}


@pytest.mark.parametrize("change, added", [
    ("reversed", []), ("shuffled", []), ("one removed", []),
    ("inserted at the top", ["s2026-100"]), ("inserted in the middle", ["s2026-100"]),
    ("inserted at the end", ["s2026-100"]),
    ("several added", ["s2026-101", "a.late@uni.example", "s2026-099"]),
])
def test_a_roster_change_leaves_every_copy_as_it_was(term, capsys, change, added):
    assert run(term, STUDENTS) == DONE
    before, had = contents(term / "class"), answers(term / "class")
    roster = {"reversed": STUDENTS[::-1],
              "shuffled": STUDENTS[1::2] + STUDENTS[-2::-2],
              "one removed": STUDENTS[:4] + STUDENTS[5:],
              "inserted at the top": added + STUDENTS,
              "inserted in the middle": STUDENTS[:6] + added + STUDENTS[6:],
              "inserted at the end": STUDENTS + added,
              "several added": added[:1] + STUDENTS[:6] + added[1:] + STUDENTS[6:]}[change]
    capsys.readouterr()
    assert run(term, roster) == DONE
    out = capsys.readouterr().out
    after, now = contents(term / "class"), answers(term / "class")
    if not added:  # nothing to add: not a byte changes
        assert after == before
        assert "no student added: 12 copies unchanged" in out
    else:
        said = next(line for line in out.splitlines() if " added: " in line)
        assert said.startswith("variants: %d student%s added: " % (
            len(added), "s" if len(added) > 1 else ""))
        assert sorted(said.split(" added: ")[1].split(";")[0].split(", ")) == sorted(added)
        assert "; 12 copies unchanged" in said
    for name, data in before.items():  # every copy and page as it was; the tables grow
        if name in TABLES:
            assert after[name].startswith(data), name
        elif name != files.RECORD_FILE:
            assert after[name] == data, name
    assert {s: now[s] for s in had} == had
    assert sorted(set(now) - set(had)) == sorted(added)
    assert "@" not in "".join(now[s][0] for s in added)  # no address in a file name
    # The class's rules among old and new copies: no shared answer, each copy its own bytes.
    assert len({a for _, _, a, _ in now.values()}) == len(now)
    assert len({d for _, d, _, _ in now.values()}) == len(now)
    if "removed" in change:
        assert "1 student not on the roster keeps their copy and answers: s2026-005" in out
    # The same run again changes nothing; a fresh folder from the new roster in any order gives
    # the recorded copies the same bytes (version 2: a copy depends on its own student).
    settled = contents(term / "class")
    assert run(term, roster) == DONE and contents(term / "class") == settled
    assert run(term, roster[::-1], "fresh") == DONE
    fresh = answers(term / "fresh")
    if not added:
        assert fresh == {s: now[s] for s in fresh}


def test_a_late_joiner_gets_the_same_copy_wherever_the_roster_puts_them(term):
    copies = []
    for n, roster in enumerate([["s2026-100"] + STUDENTS, STUDENTS + ["s2026-100"]]):
        assert run(term, STUDENTS, "class%d" % n) == DONE
        assert run(term, roster, "class%d" % n) == DONE
        copies.append(answers(term / ("class%d" % n))["s2026-100"])
    assert copies[0] == copies[1]


def test_the_term_s_work_is_kept_and_the_record_says_what_the_folder_holds(term):
    assert run(term, STUDENTS) == DONE
    folder = term / "class"
    (folder / "gradebook.csv").write_text("student,copy\n")
    files.add_to_record(str(folder), "gradebook.csv", work=True)
    (folder / "notes.txt").write_text("the teacher's own\n")
    (folder / "hand-ins").mkdir()
    (folder / "hand-ins" / "ann.exe").write_bytes(b"MZ handed in")
    inode = os.stat(folder / "gradebook.csv").st_ino
    assert run(term, STUDENTS + ["s2026-100"]) == DONE
    assert (folder / "gradebook.csv").read_text() == "student,copy\n"
    assert os.stat(folder / "gradebook.csv").st_ino == inode  # the very file, not a copy
    assert (folder / "notes.txt").read_text() == "the teacher's own\n"
    assert (folder / "hand-ins" / "ann.exe").read_bytes() == b"MZ handed in"
    record = files.read_record(str(folder))
    assert "gradebook.csv" in record.work and record.made["copies"] == 13
    assert record.made[keys.RECORD_FIELD] == keys.DRAWS_V2
    assert {n: files.sha256(str(folder / n)) for n in record.files} == record.files
    assert sorted(record.who) == sorted(c.file for c in ClassFolder(str(folder)).copies)
    assert [n for n in os.listdir(term) if n.startswith(".")] == []


@pytest.mark.parametrize("where", ["linking the new state", "swapping it in", "sealing"])
def test_an_interrupted_addition_leaves_the_folder_as_it_was(term, monkeypatch, where):
    assert run(term, STUDENTS) == DONE
    (term / "class" / "hand-ins").mkdir()  # the teacher's own folder within: moved, then back
    (term / "class" / "hand-ins" / "ann.exe").write_bytes(b"MZ handed in")
    before = contents(term / "class")

    def stop(*_args, **_kwargs):
        raise KeyboardInterrupt

    if where == "linking the new state":
        link, count = os.link, []

        def some_links(*args, **kwargs):
            count.append(1)
            if len(count) > 5:
                raise KeyboardInterrupt
            return link(*args, **kwargs)
        monkeypatch.setattr(files.os, "link", some_links)
    elif where == "swapping it in":
        monkeypatch.setattr(files, "exchange", stop)
    else:
        monkeypatch.setattr(variants, "record_text", stop)
    assert run(term, STUDENTS + ["s2026-100", "s2026-101"]) == INTERRUPTED
    assert contents(term / "class") == before
    assert [n for n in os.listdir(term) if n.startswith(".")] == []


def test_a_lost_copy_is_made_again_with_the_bytes_of_its_checksum(term, capsys):
    assert run(term, STUDENTS) == DONE
    folder = term / "class"
    copy = ClassFolder(str(folder)).copies[3]
    (folder / copy.file).unlink()
    assert run(term, STUDENTS + ["s2026-100"]) == REFUSED  # missing: refused, the way out named
    assert "variants --reissue FILE" in capsys.readouterr().err
    argv = ["--reissue", copy.file, "--label", "2026-autumn-2b", "--key",
            str(term / "teacher.key"), "--out", str(folder), "--build-dir", str(term / "build")]
    assert variants.main(argv) == DONE
    assert files.sha256(str(folder / copy.file)) == copy.sha256
    assert "%s  %s\n" % (copy.sha256, copy.file) in (folder / "SHA256SUMS").read_text()
    # A folder whose answer sheet gives other bytes: the copy made again is not written.
    sheet = (folder / "answers.csv").read_text().replace(copy.sha256, "0" * 64)
    (folder / "answers.csv").write_text(sheet)
    (folder / copy.file).unlink()
    assert variants.main(argv) == REFUSED and not (folder / copy.file).exists()
    assert "is not the copy handed out" in capsys.readouterr().err


def test_a_folder_of_version_1_takes_late_joiners_after_its_copies(term, monkeypatch, capsys):
    monkeypatch.setattr(variants, "DRAWS_VERSION", keys.DRAWS_V1)  # as the kit made folders
    assert run(term, STUDENTS) == DONE
    monkeypatch.setattr(variants, "DRAWS_VERSION", keys.DRAWS_V2)
    folder = term / "class"
    record = json.loads((folder / files.RECORD_FILE).read_text())
    assert keys.RECORD_FIELD not in record["made"]  # as every folder made before versions
    before, had = contents(folder), answers(folder)
    assert run(term, ["s2026-200"] + STUDENTS[::-1]) == DONE
    now = answers(folder)
    assert {s: now[s] for s in had} == had and set(now) - set(had) == {"s2026-200"}
    assert all(contents(folder)[n] == b for n, b in before.items()
               if n not in TABLES + [files.RECORD_FILE])
    # Version 1 draws the joiner after the recorded copies, in the folder's order.
    drawn = keys.draw_class(bytes.fromhex("cd" * 32), "2026-autumn-2b", [], keys.DRAWS_V1,
                            recorded=[c.who for c in ClassFolder(str(folder)).copies])
    assert [c.combination.answer for c in drawn.copies.values()] == [
        c.answer for c in ClassFolder(str(folder)).copies]
    # Beyond its levels (32 places for a class of 12): refused, the way out told.
    capsys.readouterr()
    assert run(term, STUDENTS + ["late-%02d" % i for i in range(21)]) == REFUSED
    assert "--label 2026-autumn-2b-late" in capsys.readouterr().err
    assert answers(folder) == now


def test_the_kit_s_old_folder_draws_its_recorded_copies_again_and_a_joiner_after_them(tmp_path):
    """The fixture made by the kit before versions (tests/kit/fixtures/old-class): its copies'
    answers come out of version 1's draws in its order, with a late joiner after them."""
    here = os.path.join(os.path.dirname(__file__), "fixtures", "old-class")
    folder = ClassFolder(os.path.join(here, "roster-class"))
    shutil.copyfile(os.path.join(here, "teacher.key"), tmp_path / "teacher.key")
    (tmp_path / "teacher.key").chmod(0o600)
    key = keys.read_key(str(tmp_path / "teacher.key"))
    assert keys.draws_version(folder.record.made) == keys.DRAWS_V1
    copies = folder.drawn()
    drawn = keys.draw_class(key, folder.label, ["student s2026-004"], keys.DRAWS_V1,
                            recorded=[c.who for c in copies],
                            recorded_answers={c.who: c.answer for c in copies})
    assert drawn.added == ["student s2026-004"] and drawn.levels == 32
    fresh = keys.draw_class(key, folder.label, [c.who for c in copies], keys.DRAWS_V1)
    assert {w: d for w, d in drawn.copies.items() if w in fresh.copies} == fresh.copies


def test_a_joiner_whose_file_a_copy_has_is_refused(term, monkeypatch, capsys):
    """Version 1 names a copy by the whole id made safe: a joiner "s2026 001" would take the
    file of s2026_001, who left the roster. Nothing of that copy may be written over."""
    monkeypatch.setattr(variants, "DRAWS_VERSION", keys.DRAWS_V1)
    assert run(term, ["s2026_001"] + STUDENTS[1:]) == DONE
    before = contents(term / "class")
    assert run(term, ["s2026 001"] + STUDENTS[1:]) == REFUSED
    assert "would be padlock-s2026_001.exe, which the folder holds already" in \
        capsys.readouterr().err
    assert contents(term / "class") == before


def test_an_export_read_again_matches_the_folder_by_the_ids_it_has(term, monkeypatch, capsys):
    """A folder an earlier kit made from a Moodle participants export whose teacher's row had no
    ID number: its students are e-mail addresses. The export read again now leaves that row out
    by its role, and every student's row fills ID number; the folder's own ids are taken."""
    monkeypatch.setattr(variants, "DRAWS_VERSION", keys.DRAWS_V1)
    mails = ["%s@uni.example" % s for s in STUDENTS[:4]]
    assert run(term, mails) == DONE
    monkeypatch.setattr(variants, "DRAWS_VERSION", keys.DRAWS_V2)
    export = term / "participants.csv"
    export.write_text('"First name","Last name","ID number","Email address",Roles\n' + "".join(
        "A,B,%s,%s,Student\n" % (s, m) for s, m in zip(STUDENTS, mails)) +
        "Prof,Owner,,owner@uni.example,Teacher\nLate,Joiner,s2026-099,late@uni.example,Student\n")
    had = answers(term / "class")
    capsys.readouterr()
    assert variants.main(["--roster", str(export), "--label", "2026-autumn-2b", "--key",
                          str(term / "teacher.key"), "--out", str(term / "class"),
                          "--build-dir", str(term / "build")]) == DONE
    said = capsys.readouterr()
    assert "id from Email address (the id column of the class folder's students)" in said.err
    assert "1 student added: late@uni.example; 4 copies unchanged" in said.out
    assert "not on the roster" not in said.out
    assert {s: answers(term / "class")[s] for s in had} == had


def test_a_table_changed_since_the_kit_wrote_it_is_refused_changing_nothing(term, capsys):
    assert run(term, STUDENTS) == DONE
    folder = term / "class"
    (folder / "submissions-template.csv").write_text("student,file\ns2026-001,filled in\n")
    before = contents(folder)
    assert run(term, STUDENTS + ["s2026-100"]) == REFUSED
    assert "changed since the kit wrote them: submissions-template.csv" in \
        capsys.readouterr().err
    assert contents(folder) == before
