"""A class made and verified one copy at a time and as many at once as the kit uses by default
(kit.parallel): the same files, byte for byte.

  pytest-3 tests/release/parallel_test.py  (CTest: release.variants_parallel)

Five copies are made twice with the same key and label, with PADLOCK_JOBS=1 and with the default
(the cores this process may use; at least three jobs, so that the workers' path is the one taken
even on a machine of one or two cores): every file of the two folders is the same (the copies,
answers.csv, answer-key.csv, SHA256SUMS, the hint pages, made-by.json). Then each folder is
verified one copy at a time and at once, the same copy's answer changed in both first (a copy
that fails, tried by a worker other than the first): verify.csv is the same in all four runs,
that copy failed and the others passed.
"""
import csv
import os
import subprocess
from typing import Dict, List, Tuple

import pytest

from conftest import Release
from testkit import VARIANTS, VERIFY, change_answer, read_folder, teacher_key

COPIES = 5
JOBS_AT_ONCE = str(max(3, len(os.sched_getaffinity(0))))


def run(command: List[str], jobs: str) -> "subprocess.CompletedProcess[str]":
    """Runs a command of the kit with PADLOCK_JOBS=jobs."""
    env = dict(os.environ, PADLOCK_JOBS=jobs)
    return subprocess.run(command, env=env, capture_output=True, text=True)


@pytest.fixture
def classes(release: Release, work: str) -> Tuple[str, Dict[str, str]]:
    """The class made one copy at a time and at once: (the key, {jobs: folder})."""
    key = teacher_key(work)
    folders = {}
    for jobs in ("1", JOBS_AT_ONCE):
        folders[jobs] = os.path.join(work, "jobs-" + jobs)
        made = run([VARIANTS, str(COPIES), "--key", key, "--label", "parallel test",
                    "--out", folders[jobs], "--arch", release.arch, "--build-dir",
                    release.copies_build()], jobs)
        assert made.returncode == 0, made.stdout + made.stderr
    return key, folders


def test_a_class_made_at_once_is_the_class_made_one_copy_at_a_time(
        classes: Tuple[str, Dict[str, str]]) -> None:
    _, folders = classes
    serial, at_once = (read_folder(folders[jobs]) for jobs in ("1", JOBS_AT_ONCE))
    assert sorted(serial) == sorted(at_once)
    for name in ("answers.csv", "answer-key.csv", "SHA256SUMS", "made-by.json",
                 "hints-padlock-%d.html" % COPIES, "padlock-%d.exe" % COPIES):
        assert name in serial
    assert [name for name in serial if serial[name] != at_once[name]] == []


def test_verify_at_once_writes_the_results_of_one_copy_at_a_time(
        release: Release, classes: Tuple[str, Dict[str, str]]) -> None:
    key, folders = classes
    failing = "padlock-%d.exe" % COPIES
    results: Dict[Tuple[str, str], bytes] = {}
    for made_with, folder in folders.items():
        wrong = change_answer(folder, failing)
        for jobs in ("1", JOBS_AT_ONCE):
            tried = run([VERIFY, folder, "--key", key, "--build-dir", release.copies_build()],
                        jobs)
            said = tried.stdout + tried.stderr
            assert tried.returncode == 1 and "%s: stayed closed with %s" % (failing, wrong) in (
                tried.stderr), said
            # One job tries the copies in one Wine session; more share them among sessions (the
            # emulated PC, where this machine runs no 32-bit code, is one session for all).
            if "under Wine on this machine" in said:
                assert ("(%d at once)" % min(COPIES, int(jobs)) in said) == (
                    jobs != "1"), said
            with open(os.path.join(folder, "verify.csv"), "rb") as f:
                results[made_with, jobs] = f.read()
    assert len(set(results.values())) == 1, results
    rows = list(csv.DictReader(results["1", "1"].decode().splitlines()))
    # In the answer sheet's order, the order the copies were drawn in (kit.keys).
    assert sorted((r["file"], r["result"]) for r in rows) == [
        ("padlock-%d.exe" % k, "fail" if k == COPIES else "pass") for k in range(1, COPIES + 1)]
