"""A class through a term with real copies (scripts/variants, the release build): a copy depends on
the key, the label and its own student only. A roster and its reversal give the very same files;
a late joiner taken into the class's folder, wherever the roster puts them, leaves every other
file of it byte for byte (its tables only grow); the same run again changes nothing; a lost copy
is made again with the bytes its SHA256SUMS gives. The same rules with the build stubbed, for every kind
of roster change: tests/kit/test_term_folder.py."""
import os

from conftest import Release
from testkit import VARIANTS, answers_of, read_folder, run, teacher_key, write

LABEL = "term test"
STUDENTS = ["s2026-031", "s2026-007", "s2026-019", "s2026-002"]
TABLES = ["answers.csv", "answer-key.csv", "submissions-template.csv", "SHA256SUMS"]


def roster(work: str, name: str, students: list[str]) -> str:
    return write(os.path.join(work, name), "student,name\n" + "".join(
        "%s,Student %s\n" % (s, s) for s in students))


def variants(release: Release, work: str, out: str, *more: str) -> str:
    """scripts/variants into work/out with the test's key; its output (the test fails with what
    it said unless it succeeds)."""
    made = run([VARIANTS, *more, "--key", teacher_key(work), "--label", LABEL, "--out",
                os.path.join(work, out), "--arch", release.arch,
                "--build-dir", release.copies_build()])
    assert made.returncode == 0, "variants %s: exit %d\n%s" % (
        " ".join(more), made.returncode, made.stderr)
    return made.stdout


def by_student(folder: str) -> dict[str, tuple[str, str, bytes]]:
    """{student: (file, answer row's digits, the copy's bytes)} of a class folder."""
    result = {}
    for file, row in answers_of(folder).items():
        with open(os.path.join(folder, file), "rb") as f:
            result[row["student"]] = (file, "".join(row[c] for c in "abcd"), f.read())
    return result


def key_of(folder: str) -> dict[str, list[str]]:
    """{file: its rows of the answer key, as written}."""
    rows: dict[str, list[str]] = {}
    with open(os.path.join(folder, "answer-key.csv")) as f:
        for line in f.read().splitlines()[1:]:
            rows.setdefault(line.split(",", 1)[0], []).append(line)
    return rows


def test_a_roster_and_its_reversal_give_the_very_same_files(release: Release, work: str) -> None:
    variants(release, work, "forward", "--roster", roster(work, "a.csv", STUDENTS))
    variants(release, work, "reversed", "--roster", roster(work, "b.csv", STUDENTS[::-1]))
    forward, backward = (os.path.join(work, name) for name in ("forward", "reversed"))
    assert by_student(forward) == by_student(backward)
    assert key_of(forward) == key_of(backward)
    pages = [n for n in os.listdir(forward) if n.startswith("hints-")]
    assert len(pages) == len(STUDENTS)
    assert {n: read_folder(forward)[n] for n in pages} == {
        n: read_folder(backward)[n] for n in pages}


def test_a_late_joiner_leaves_the_class_as_it_was(release: Release, work: str) -> None:
    variants(release, work, "class", "--roster", roster(work, "a.csv", STUDENTS))
    folder = os.path.join(work, "class")
    before = read_folder(folder)
    joined = ["s2026-040"] + STUDENTS  # a platform's export puts them anywhere
    said = variants(release, work, "class", "--roster", roster(work, "b.csv", joined))
    assert "1 student added: s2026-040; 4 copies unchanged" in said
    after = read_folder(folder)
    for name, data in before.items():
        if name in TABLES:
            assert after[name].startswith(data), name
        elif name != "made-by.json":
            assert after[name] == data, name
    new = by_student(folder)["s2026-040"]
    assert new[0] == "padlock-s2026-040.exe" and "hints-padlock-s2026-040.html" in after
    assert len({digits for _, digits, _ in by_student(folder).values()}) == 5
    # The same run again changes nothing.
    assert "no student added" in variants(release, work, "class", "--roster",
                                          roster(work, "c.csv", joined[::-1]))
    assert read_folder(folder) == after
    # A lost copy made again: the bytes its SHA256SUMS gives.
    lost = by_student(folder)["s2026-019"]
    os.remove(os.path.join(folder, lost[0]))
    said = variants(release, work, "class", "--reissue", lost[0])
    assert "the very bytes its SHA256SUMS gives" in said
    assert read_folder(folder) == after
