"""Test of scripts/verify on copies made by scripts/variants (CTest: release.verify, and
release.verify_x86_64 with --arch x86_64).

`variants 2 --verify` makes two copies and starts each (every program it starts recorded: no value
of the answers on their command lines or in their environments), the very file in the output folder
(i686 copies under 32-bit Wine: here or in the emulated PC): both pass, each opening with its own
answer and staying closed with the other's, and verify.csv (mode 0600) says so. Then a folder where
one copy's answer is changed and the other copy's bytes are: the command fails naming both, the
first because it stayed closed with the answer given, the second because it is not the file of the
answer sheet. Every temporary folder is removed at the end.
"""
import dataclasses
import os
import shutil
import stat
import subprocess
from typing import Dict, Iterator

import pytest

from conftest import Release, scratch
from testkit import (VARIANTS, VERIFY, Started, answer, answer_values, answers_of, change_answer,
                     read_csv, run, seen_from_outside, teacher_key, watched)


@dataclasses.dataclass(frozen=True)
class Verified:
    work: str
    folder: str
    made: "subprocess.CompletedProcess[str]"
    started: Started
    answers: Dict[str, Dict[str, str]]


@pytest.fixture(scope="module")
def verified(release: Release) -> Iterator[Verified]:
    """Two copies made and verified by `variants 2 --verify`, every program it started
    recorded (strace)."""
    with scratch("verify") as work:
        folder = os.path.join(work, "copies")
        made, started = watched([VARIANTS, "2", "--key", teacher_key(work), "--label",
                                 "verify test", "--out", folder, "--arch", release.arch,
                                 "--build-dir", release.copies_build(), "--verify"],
                                os.path.join(work, "execs.log"))
        print(made.stdout + made.stderr)
        assert os.path.exists(os.path.join(folder, "verify.csv")), made.stderr
        yield Verified(work, folder, made, started, answers_of(folder))


def test_variants_verify_passes(verified: Verified) -> None:
    assert verified.made.returncode == 0, verified.made.stderr


def test_no_value_of_the_answers_is_seen_from_outside(verified: Verified) -> None:
    """The driver was seen started, and no value of the answers is on the command line or in
    the environment of any program started."""
    assert any("lockdriver" in " ".join(argv) for argv, _ in verified.started)
    assert seen_from_outside(verified.started, answer_values(verified.folder))[:10] == []


def test_verify_csv_is_its_owners_alone(verified: Verified) -> None:
    assert stat.S_IMODE(os.stat(os.path.join(verified.folder, "verify.csv")).st_mode) == 0o600


def test_verify_csv_header(verified: Verified) -> None:
    with open(os.path.join(verified.folder, "verify.csv")) as f:
        assert f.readline() == "file,student,result,detail\n"


@pytest.mark.parametrize("which", [0, 1], ids=["first", "second"])
def test_a_copy_opens_with_its_answer_and_stays_closed_with_the_others(verified: Verified,
                                                                       which: int) -> None:
    names = sorted(verified.answers)
    name, other = names[which], names[1 - which]
    rows = {row["file"]: row for row in read_csv(os.path.join(verified.folder, "verify.csv"))}
    assert sorted(rows) == names
    assert rows[name]["result"] == "pass", rows[name]
    assert rows[name]["detail"] == "opened with %s, stayed closed with %s" % (
        answer(verified.answers[name]), answer(verified.answers[other]))


def test_a_wrong_answer_and_a_changed_copy_both_fail(verified: Verified, release: Release
                                                     ) -> None:
    """The first copy's answer changed, the second copy's bytes changed."""
    one, two = sorted(verified.answers)
    faulty = os.path.join(verified.work, "faulty")
    shutil.copytree(verified.folder, faulty)
    os.remove(os.path.join(faulty, "verify.csv"))
    changed = change_answer(faulty, one)
    with open(os.path.join(faulty, two), "ab") as f:
        f.write(b"\0")
    result = run([VERIFY, faulty, "--build-dir", release.copies_build()])
    print(result.stdout + result.stderr)
    assert result.returncode == 1
    assert "2 of 2 copies did not pass" in result.stderr
    assert "%s: stayed closed with %s" % (one, changed) in result.stderr
    assert "%s: its SHA-256 is not the one in answers.csv" % two in result.stderr
    marked = {row["file"]: row["result"] for row in read_csv(os.path.join(faulty, "verify.csv"))}
    assert marked == {one: "fail", two: "fail"}
