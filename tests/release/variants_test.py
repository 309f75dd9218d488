"""Tests of scripts/variants, end to end: the command as a teacher runs it. A class of tests for
each concern (CTest runs each as release.variants_<concern>):

  TestArguments    a table of bad arguments: each is refused with its message and a non-zero
                   exit, and nothing is written (no file changed, no build folder made)
  TestRosters      bad rosters: each refused naming every faulty line, and nothing written
  TestKeys         a missing key file is made (0600); the same key and label twice give
                   identical files (another label's run in between, so the second really
                   rebuilds); another label gives other copies; the tables, their modes, the
                   checksums and the answers' rules hold; the places of each graded item lie at
                   least APART bytes apart from copy to copy; no two copies share the digits'
                   run-time copy, the import thunk the token comparison calls, or the distance
                   from a function's start to its graded instruction; a roster gives a copy per
                   student; the key is in no output and no file
  TestOutputs      a folder holding a term's work (a gradebook, submissions): a run made
                   otherwise (label, number, layout, key, width) or the same run into it is
                   refused naming what differs and what would be lost, and nothing changes; so
                   is one holding a folder of write-ups, or a table changed by hand;
                   --move-aside keeps the old folder whole beside the new one; a gradebook
                   written while the copies are built is seen before they land
  TestLeftovers    every file a run leaves in the build folder and the output: nothing of a
                   copy left in the build folder (its own value, its layout), which is its
                   owner's only; the output's modes; on a pseudo-terminal the run shows n of N in
                   place, elsewhere a line per stage
  TestInterrupt    runs stopped at each moment a run tells of (a stage begun or ended, a build
                   step), with both cores busy, leave nothing behind and no process running
  TestPrivate      no address, offset or digits of the answers in the command line or
                   environment of any program a run starts (recorded by strace)
  TestSolve        two copies of one run differ; each opens with its own answer from answers.csv
                   and stays closed with the other's (the solver drives the real program under
                   Wine, on $DISPLAY or a display of its own)
Every temporary folder is removed at the end.
"""
import dataclasses
import hashlib
import os
import pty
import shutil
import signal
import subprocess
import sys
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import pytest

import check_pe
from conftest import Release, scratch
from testkit import (SOLVER, VARIANTS, Made, Rows, answer, answer_values, answers_of, key_rows,
                     make_copies, read_csv, read_folder, run, seen_from_outside, snapshot,
                     teacher_key, watched, write, files_under)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.keys import draw_class, draw_copy_values, read_key  # noqa: E402 (the checkout's kit)

# How far apart two copies' places of each graded item (the submissions' columns) must lie: an
# honest slip from one's own place (the next instruction, a call's return address: up to 31 bytes;
# the second digit, 4 bytes on: up to 15) must be no classmate's place, or the grader flags it.
APART = {"check": 32, "compare": 32, "MakeToken": 32, "digits": 16}


def va(rows: Rows, item: str) -> int:
    return int(rows[item]["va"], 16)


def called(rows: Rows, item: str) -> Optional[int]:
    """The target of the call an instruction row holds (E8 and a displacement)."""
    code = bytes.fromhex(rows[item]["bytes"])
    return va(rows, item) + len(code) + int.from_bytes(code[1:5], "little", signed=True) if (
        code[:1] == b"\xe8" and len(code) == 5) else None


# What each copy has of its own besides the graded places, read from one copy's rows of the answer
# key: where it copies the digits at start-up, the import thunk its token comparison calls, how
# far each graded instruction (and the digits read) lies from its function's start. The check
# call calls CombinationMatches.
OWN: Dict[str, Callable[[Rows], Optional[int]]] = {
    "the digits at run time": lambda rows: va(rows, "digits at run time"),
    "memcmp's thunk": lambda rows: called(rows, "token comparison"),
    "TForm1::image to the check call": lambda rows: va(rows, "check call") - va(
        rows, "TForm1::image"),
    "CombinationMatches to the token comparison": lambda rows: va(
        rows, "token comparison") - (called(rows, "check call") or 0),
    "TForm1::image3d to the digits read": lambda rows: va(rows, "digits read") - va(
        rows, "TForm1::image3d"),
}
ENVIRONMENT_HOME = "config"  # where a run without --key would make the key: inside the test's


def environment(work: str) -> Dict[str, str]:
    """The environment of a run whose key, without --key, would be made inside work."""
    return dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ENVIRONMENT_HOME))


class TestArguments:
    # (arguments, the message); {name} is a path of the fixture `place`.
    CASES: List[Tuple[List[str], str]] = [
        ([], "give N or --roster FILE, not neither"),
        (["3", "--roster", "{roster}"], "give N or --roster FILE, not both"),
        (["0"], "N must be a whole number from 1 to 10000, not '0'"),
        (["-3"], "N must be a whole number from 1 to 10000, not '-3'"),
        (["2.5"], "N must be a whole number from 1 to 10000, not '2.5'"),
        (["ten"], "N must be a whole number from 1 to 10000, not 'ten'"),
        (["10001"], "N must be a whole number from 1 to 10000, not '10001'"),
        (["3", "--seed", "4"], "unrecognized arguments: --seed 4"),
        (["3", "--key"], "argument --key: expected one argument"),
        (["3", "--key", "{shared_key}"], "the key file {shared_key} may be read by others (mode "
         "640)"),
        (["3", "--key", "{short_key}"], "the key file {short_key} does not hold a key: 32 or "
         "more hexadecimal digits expected"),
        (["3", "--key", "{not_hex}"], "the key file {not_hex} does not hold a key"),
        (["3", "--key", "{keys}"], "cannot read the key file {keys}"),
        (["3", "--label"], "argument --label: expected one argument"),
        (["3"], "no --label: name the class and term the copies are for, e.g. --label "
         "2026-autumn-2b"),
        (["3", "--label", ""], "an empty --label"),
        (["3", "--label", " "], "an empty --label"),
        (["--roster", "{missing_roster}"], "cannot read the roster"),
        (["3", "--colour", "red"], "unrecognized arguments: --colour red"),
        (["3", "--lab", "x"], "unrecognized arguments: --lab x"),
        (["3", "4"], "unrecognized arguments: 4"),
        (["3", "--arch", "arm"], "argument --arch: invalid choice: 'arm'"),
        (["3", "--out", "{a_file}"], "output {a_file} exists and is not a folder"),
        (["3", "--out", "{full}"], "output folder {full} has no record of what made it "
         "(made-by.json): it holds homework.txt"),
        (["3", "--out", "{missing}/out"], "the folder {missing}, where the output would go, does "
         "not exist"),
        (["3", "--out", "{locked}/out"], "cannot write in {locked}"),
    ]

    @pytest.fixture(scope="class")
    def place(self) -> Iterator[Dict[str, str]]:
        """{name: path} of the files the cases name, in a folder of their own ("work")."""
        with scratch("arguments") as work:
            paths = {"work": work, "a_file": write(os.path.join(work, "a-file"), "not a folder\n"),
                     "full": os.path.join(work, "full"), "keys": os.path.join(work, "keys"),
                     "missing": os.path.join(work, "missing"),
                     "missing_roster": os.path.join(work, "missing.csv"),
                     "roster": write(os.path.join(work, "roster.csv"), "student\ns1\n")}
            os.mkdir(paths["full"])
            write(os.path.join(paths["full"], "homework.txt"), "keep me\n")
            if os.geteuid() == 0:
                paths["locked"] = "/proc/1"  # no one may create a folder here, not even root
            else:
                paths["locked"] = os.path.join(work, "locked")
                os.mkdir(paths["locked"], 0o555)
            os.mkdir(paths["keys"])
            paths["shared_key"] = write(os.path.join(paths["keys"], "shared"), "ab" * 32 + "\n",
                                        0o640)
            paths["short_key"] = write(os.path.join(paths["keys"], "short"), "ab" * 15 + "\n")
            paths["not_hex"] = write(os.path.join(paths["keys"], "not-hex"),
                                     "my secret passphrase is long enough\n")
            yield paths

    @pytest.mark.parametrize("arguments, message", CASES,
                             ids=[" ".join(c[0]) or "none" for c in CASES])
    def test_refused_and_nothing_written(self, place: Dict[str, str], arguments: List[str],
                                         message: str) -> None:
        work = place["work"]
        arguments = [a.format(**place) for a in arguments]
        message = message.format(**place)
        extra = ([] if "--out" in arguments else ["--out", os.path.join(work, "out")]) + (
            [] if "--label" in arguments or arguments == ["3"] else ["--label", "2026-autumn-2b"])
        before = snapshot(work)
        result = run([VARIANTS, *arguments, *extra, "--build-dir", os.path.join(work, "build")],
                     env=environment(work))
        assert result.returncode != 0
        assert message in result.stderr
        assert result.stdout == ""
        assert snapshot(work) == before


class TestRosters:
    """Bad rosters refused end to end: naming every faulty line, and nothing written, not even a
    new key. (Every fault a roster can have is tested in-process: tests/kit/test_roster.py.)"""
    CASES = [  # (roster text, [expected lines of the message])
        ("name\nAnn\n", ["line 1: no student id column (one of: student, id, student_id)"]),
        ("student,name\ns1,Ann\n,Bob\n  ,Cid\n", ["line 3: empty student id",
                                                    "line 4: empty student id"]),
        ("student\na b\na_b\na/b\n",
         ["line 3: student id 'a_b' gives the file name padlock-a_b.exe, as 'a b' on line 2",
          "line 4: student id 'a/b' gives the file name padlock-a_b.exe, as 'a b' on line 2"]),
        ("student\ns1\n\x81\n", ["line 3: byte 0x81 is text neither in UTF-8 nor in Windows-1252"]),
    ]

    @pytest.mark.parametrize("text, lines", CASES, ids=["no id column", "empty ids",
                                                        "one file name twice", "not text"])
    def test_refused_naming_every_line(self, work: str, text: str, lines: List[str]) -> None:
        roster = os.path.join(work, "roster.csv")
        with open(roster, "wb") as f:
            f.write(text.encode("latin-1"))
        before = snapshot(work)
        result = run([VARIANTS, "--roster", roster, "--label", "2b", "--out",
                      os.path.join(work, "out"), "--build-dir", os.path.join(work, "build")],
                     env=environment(work))
        assert result.returncode == 2
        assert [line for line in lines if line not in result.stderr] == [], result.stderr
        assert result.stdout == ""
        assert snapshot(work) == before


@dataclasses.dataclass(frozen=True)
class Keyed:
    """Four runs of one key: 12 copies (label 2b-2026), 12 of another label, the first again,
    and a roster's."""
    work: str
    build: str
    key_file: str  # made by the first run
    key: str
    said: List[str]  # what each run said
    first: str
    other: str
    again: str
    roster: str


NAMES = ["padlock-%02d.exe" % i for i in range(1, 13)]
TABLES = ["answers.csv", "answer-key.csv", "submissions-template.csv", "SHA256SUMS",
          "made-by.json"] + ["hints-padlock-%02d.html" % i for i in range(1, 13)]


class TestKeys:
    @pytest.fixture(scope="class")
    def keyed(self, release: Release) -> Iterator[Keyed]:
        with scratch("keys") as work:
            key_file = os.path.join(work, "keys", "new.key")
            os.mkdir(os.path.join(work, "keys"), 0o700)
            said = []

            def make(name: str, label: str, *more: str) -> str:
                folder = os.path.join(work, name)
                result = run([VARIANTS, *more, "--label", label, "--key", key_file, "--out",
                              folder, "--arch", release.arch, "--build-dir",
                              release.copies_build()])
                assert result.returncode == 0, "variants %s --label %s: exit %d %s" % (
                    " ".join(more), label, result.returncode, result.stderr)
                said.append(result.stdout + result.stderr)
                return folder

            first = make("first", "2b-2026", "12")
            other, again = make("other", "2c-2026", "12"), make("again", "2b-2026", "12")
            roster = write(os.path.join(work, "class.csv"),
                           "Name,Student\nAnn Lee,s-1\n\"Bob, Jr\",b.o/b\nZoë,zoë\n")
            by_name = make("roster", "2b-2026", "--roster", roster)
            with open(key_file) as f:
                key = f.read().strip()
            yield Keyed(work, release.copies_build(), key_file, key, said, first, other, again,
                        by_name)

    def test_a_missing_key_file_is_made_for_its_owner_alone(self, keyed: Keyed) -> None:
        assert os.stat(keyed.key_file).st_mode & 0o777 == 0o600
        assert len(keyed.key) == 64 and set(keyed.key) <= set("0123456789abcdef")

    def test_the_run_says_where_the_new_key_is(self, keyed: Keyed) -> None:
        assert keyed.key_file in keyed.said[0]

    def test_the_files_copies_tables_and_a_page_of_hints_per_copy(self, keyed: Keyed) -> None:
        assert sorted(os.listdir(keyed.first)) == sorted(NAMES + TABLES)

    def test_the_same_key_and_label_give_the_same_files(self, keyed: Keyed) -> None:
        """Byte for byte, with another label's run between the two."""
        assert read_folder(keyed.again) == read_folder(keyed.first)

    def test_another_label_gives_other_copies_answers_key_and_checksums(self, keyed: Keyed
                                                                       ) -> None:
        first, other = read_folder(keyed.first), read_folder(keyed.other)
        assert [n for n in NAMES + TABLES if n != "submissions-template.csv" and
                first[n] == other[n]] == []

    def test_the_folder_and_tables_are_the_owners_the_copies_run(self, keyed: Keyed) -> None:
        assert os.stat(keyed.first).st_mode & 0o777 == 0o700
        modes = {name: os.stat(os.path.join(keyed.first, name)).st_mode & 0o777
                 for name in os.listdir(keyed.first)}
        assert modes == {name: 0o755 if name in NAMES else 0o600 for name in NAMES + TABLES}

    def test_answers_csv_names_every_copy_with_its_checksum(self, keyed: Keyed) -> None:
        with open(os.path.join(keyed.first, "answers.csv")) as f:
            assert f.readline() == "file,sha256,a,b,c,d,student,name\n"
        files, rows = read_folder(keyed.first), answers_of(keyed.first)
        assert sorted(rows) == NAMES
        assert {n: rows[n]["sha256"] for n in NAMES} == {
            n: hashlib.sha256(files[n]).hexdigest() for n in NAMES}

    def test_answers_csv_gives_a_digit_per_dial_and_no_student(self, keyed: Keyed) -> None:
        for row in answers_of(keyed.first).values():
            assert len(row) == 8 and None not in row
            assert all(len(row[d]) == 1 and row[d] in "0123456789" for d in "abcd"), row
            assert row["student"] == row["name"] == "", row

    def test_no_two_copies_share_an_answer(self, keyed: Keyed) -> None:
        assert len({answer(row) for row in answers_of(keyed.first).values()}) == len(NAMES)

    def test_every_copy_passes_the_release_checks_of_its_pe_image(self, keyed: Keyed,
                                                                  release: Release) -> None:
        files = read_folder(keyed.first)
        faults = {n: [text for passed, text in check_pe.check(files[n], release.arch)
                      if not passed] for n in NAMES}
        assert {n: f for n, f in faults.items() if f} == {}

    def test_sha256sum_checks_every_copy(self, keyed: Keyed) -> None:
        sums = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=keyed.first)
        assert sums.returncode == 0
        assert sorted(sums.stdout.splitlines()) == ["%s: OK" % n for n in NAMES]

    @pytest.mark.parametrize("item", sorted(APART))
    def test_the_places_of_a_graded_item_lie_apart(self, keyed: Keyed, item: str) -> None:
        places = sorted(va(rows, item) for rows in key_rows(keyed.first).values())
        assert len(places) == len(NAMES)
        assert min(b - a for a, b in zip(places, places[1:])) >= APART[item]

    def test_the_answer_key_has_every_copy(self, keyed: Keyed) -> None:
        assert sorted(key_rows(keyed.first)) == NAMES

    @pytest.mark.parametrize("what", OWN)
    def test_no_two_copies_share(self, keyed: Keyed, what: str) -> None:
        found = [OWN[what](rows) for rows in key_rows(keyed.first).values()]
        assert None not in found
        assert len(set(found)) == len(NAMES), found

    def test_the_submissions_template_has_a_row_per_copy(self, keyed: Keyed) -> None:
        # In the order of the answer sheet: the order the copies were drawn in (kit.keys).
        with open(os.path.join(keyed.first, "submissions-template.csv")) as f:
            lines = f.read().splitlines()
        assert lines == ["student,file,a,b,c,d,check,compare,MakeToken,digits"] + [
            ",%s,,,,,,,," % n for n in answers_of(keyed.first)]
        assert sorted(lines[1:]) == sorted(",%s,,,,,,,," % n for n in NAMES)

    def test_a_roster_gives_a_copy_per_student_named_after_the_id(self, keyed: Keyed) -> None:
        rows = answers_of(keyed.roster)
        assert {n: [row["student"], row["name"]] for n, row in rows.items()} == {
            "padlock-s-1.exe": ["s-1", "Ann Lee"], "padlock-b_o_b.exe": ["b.o/b", "Bob, Jr"],
            "padlock-zo_.exe": ["zoë", "Zoë"]}

    def test_the_students_id_is_on_every_row_of_the_answer_key(self, keyed: Keyed) -> None:
        rows = answers_of(keyed.roster)
        students = {(row["file"], row["student"])
                    for row in read_csv(os.path.join(keyed.roster, "answer-key.csv"))}
        assert students == {(n, row["student"]) for n, row in rows.items()}

    def test_the_key_is_in_no_file_of_the_copies_or_the_build_folder(self, keyed: Keyed) -> None:
        secret = [keyed.key.encode(), keyed.key.upper().encode(), bytes.fromhex(keyed.key)]
        holding = []
        for folder in (keyed.work, keyed.build):
            for path in files_under(folder):
                with open(path, "rb") as f:
                    data = f.read()
                if any(s in data for s in secret):
                    holding.append(path)
        assert holding == [keyed.key_file]  # the key file alone, which the search finds

    def test_the_key_is_in_no_output(self, keyed: Keyed) -> None:
        assert [said for said in keyed.said if keyed.key in said.lower()] == []


TERM_LABEL = "2026-autumn-2b"


@dataclasses.dataclass(frozen=True)
class Term:
    """A class of two copies made once; each test works on a copy of it (Class)."""
    folder: str
    key: str
    files: Dict[str, bytes]


@dataclasses.dataclass(frozen=True)
class Class:
    """A test's own copy of the term's folder, and the runs of variants into it."""
    work: str
    folder: str
    key: str
    build: str
    arch: str

    def variants(self, *more: str, label: str = TERM_LABEL, count: str = "2"
                 ) -> "subprocess.CompletedProcess[str]":
        return run([VARIANTS, count, "--key", self.key, "--label", label, "--out", self.folder,
                    "--arch", self.arch, "--build-dir", self.build, *more])


THE_TERMS_WORK = ["gradebook.csv, submissions.csv",
                  "writing here would lose gradebook.csv; submissions.csv", "--move-aside"]


class TestOutputs:
    """A folder that holds a term's work: another run into it is refused, naming the difference
    and what would be lost, and changes nothing; --move-aside keeps all of it elsewhere."""

    @pytest.fixture(scope="class")
    def term(self, release: Release) -> Iterator[Term]:
        with scratch("term") as work:
            made = make_copies(release, work, "class", "2", label=TERM_LABEL)
            yield Term(made.folder, made.key, read_folder(made.folder))

    @pytest.fixture
    def class_folder(self, term: Term, work: str, release: Release) -> Class:
        folder = os.path.join(work, "class")
        shutil.copytree(term.folder, folder)
        key = shutil.copy(term.key, os.path.join(work, "teacher.key"))
        return Class(work, folder, key, release.copies_build(), release.arch)

    def test_the_same_run_again_writes_the_same_files(self, class_folder: Class, term: Term
                                                      ) -> None:
        again = class_folder.variants()
        assert again.returncode == 0, again.stderr
        assert read_folder(class_folder.folder) == term.files

    # (what the run changes, the arguments of Class.variants or None for the whole command
    # line, the words of the refusal besides THE_TERMS_WORK)
    CASES = [
        ("another label", {"label": "2027-spring-2b"},
         ["label '2026-autumn-2b', not '2027-spring-2b'"]),
        ("the same run", {}, []),
        ("another number", {"count": "3"}, ["number of copies 2, not 3"]),
        ("one layout", {"more": ["--one-layout"]}, ["layout 'a layout each', not 'one layout'"]),
        ("another key", None, ["teacher's key (its fingerprint)"]),
        ("another width", None, ["width"]),
    ]

    @pytest.mark.parametrize("what, options, words", CASES, ids=[c[0] for c in CASES])
    def test_a_run_into_a_terms_folder_is_refused_changing_nothing(
            self, class_folder: Class, what: str, options: Optional[Dict[str, Any]],
            words: List[str]) -> None:
        # The term goes on: a gradebook and the students' submissions beside the copies.
        write(os.path.join(class_folder.folder, "gradebook.csv"),
              "student,copy\ns1,padlock-1.exe\n")
        write(os.path.join(class_folder.folder, "submissions.csv"), "student,file,a,b,c,d\n")
        other_key = write(os.path.join(class_folder.work, "other.key"), "ab" * 32 + "\n")
        term = snapshot(class_folder.work)
        if options is not None:
            result = class_folder.variants(*options.get("more", []), **{
                k: v for k, v in options.items() if k != "more"})
        else:
            arguments = {"another key": ["--key", other_key],
                         "another width": ["--key", class_folder.key, "--arch", "x86_64" if
                                           class_folder.arch == "i686" else "i686"]}[what]
            result = run([VARIANTS, "2", *arguments, "--label", TERM_LABEL, "--out",
                          class_folder.folder, "--build-dir",
                          os.path.join(class_folder.work, "unused-build")])
        assert result.returncode == 2
        assert [w for w in words + THE_TERMS_WORK if w not in result.stderr] == [], result.stderr
        assert snapshot(class_folder.work) == term

    def test_a_folder_of_write_ups_is_refused(self, class_folder: Class) -> None:
        os.mkdir(os.path.join(class_folder.folder, "write-ups"))
        write(os.path.join(class_folder.folder, "write-ups", "s1.txt"), "the check is at ...\n")
        result = class_folder.variants()
        assert result.returncode == 2
        assert "would lose write-ups/" in result.stderr
        assert os.path.exists(os.path.join(class_folder.folder, "write-ups", "s1.txt"))

    def test_a_table_changed_since_the_kit_wrote_it_is_refused(self, class_folder: Class
                                                               ) -> None:
        """A table the kit wrote, changed by hand since, is not the kit's any more."""
        with open(os.path.join(class_folder.folder, "answers.csv"), "a") as f:
            f.write("padlock-3.exe,,1,2,3,4,,\n")
        result = class_folder.variants()
        assert result.returncode == 2
        assert "answers.csv (changed since the kit wrote it)" in result.stderr

    def test_move_aside_keeps_the_old_folder_whole_beside_the_new(self, class_folder: Class
                                                                  ) -> None:
        folder = class_folder.folder
        write(os.path.join(folder, "gradebook.csv"), "student,copy\ns1,padlock-1.exe\n")
        before = snapshot(folder)
        result = class_folder.variants("--move-aside", label="2027-spring-2b")
        aside = folder + ".moved-1"
        assert result.returncode == 0, result.stderr
        assert snapshot(aside) == before
        assert aside in result.stdout  # the run says where
        # and the folder holds the new run alone
        assert os.path.exists(os.path.join(folder, "made-by.json"))
        assert "gradebook.csv" not in os.listdir(folder)
        assert answers_of(folder) != answers_of(aside)

    def test_a_gradebook_written_while_the_copies_are_built_is_seen_before_they_land(
            self, class_folder: Class) -> None:
        command = [VARIANTS, "2", "--key", class_folder.key, "--label", TERM_LABEL, "--out",
                   class_folder.folder, "--arch", class_folder.arch, "--build-dir",
                   class_folder.build]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        try:
            building = os.path.join(class_folder.build, "variants-work")
            deadline = time.monotonic() + 120
            while not os.path.isdir(building) and process.poll() is None and (
                    time.monotonic() < deadline):
                time.sleep(0.01)
            assert os.path.isdir(building), "the copies were not seen being built"
            write(os.path.join(class_folder.folder, "gradebook.csv"),
                  "student,copy\ns1,padlock-1.exe\n")
            _, stderr = process.communicate(timeout=600)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        assert process.returncode == 2
        assert "gradebook.csv" in stderr
        assert os.path.exists(os.path.join(class_folder.folder, "gradebook.csv"))


def stopped_at(command: List[str], event: Optional[int]) -> Tuple[int, str, bool]:
    """Runs command with a pseudo-terminal as its standard error and stops it (SIGTERM) as soon as
    it has told its event-th thing there (a stage begun or ended, a step of the build counted:
    each line and each rewrite of the status line); never, for event None. Returns its exit
    code, what it wrote, and whether it was stopped (False when it ended before that event)."""
    control, terminal = pty.openpty()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=terminal)
    os.close(terminal)
    output, told, stopped = b"", 0, False
    while True:
        try:
            data = os.read(control, 4096)
        except OSError:  # the terminal closed: every writer has ended
            break
        if not data:
            break
        output += data
        told += data.count(b"\n") + data.count(b"\r\033[K  ")
        if not stopped and event is not None and told >= event:
            process.send_signal(signal.SIGTERM)
            stopped = True
    os.close(control)
    return process.wait(), output.decode(errors="replace"), stopped


def files_of_copies(build: str) -> List[str]:
    """The files in a build folder named after a copy, or in a folder of copies' files."""
    paths = [os.path.relpath(os.path.join(base, name), build)
             for base, dirs, files in os.walk(build) for name in dirs + files]
    return sorted(path for path in paths if any(
        part.startswith(("padlock-", "libpadlock-")) or part in (
            "variants-work", "variants-layout", "variants", "variants.txt")
        for part in path.split(os.sep)))


@dataclasses.dataclass(frozen=True)
class Leftovers:
    """A roster's run on a pseudo-terminal and the same run elsewhere, and what they left."""
    key: str
    label: str
    folder: str
    build: str
    terminal: Tuple[int, str]  # the exit code and what the run wrote on the terminal
    plain: "subprocess.CompletedProcess[str]"  # the run not on a terminal


class TestLeftovers:
    """Every file a run leaves, in the build folder and in the output: nothing that holds a
    copy's answer, layout or own value is readable by another account or outlives the run in
    the build folder. The run tells its stages (a pseudo-terminal: n of N in place)."""

    @pytest.fixture(scope="class")
    def left(self, release: Release) -> Iterator[Leftovers]:
        with scratch("leftovers") as work:
            build = release.copies_build()
            key = teacher_key(work)
            folder = os.path.join(work, "class")
            roster = write(os.path.join(work, "class.csv"), "student\nann\nbob\n")
            label = "leftovers %d" % os.getpid()  # new copies: every one compiled and linked
            code, said, _ = stopped_at([VARIANTS, "--roster", roster, "--key", key, "--label",
                                        label, "--out", folder, "--arch", release.arch,
                                        "--build-dir", build], None)
            assert code == 0, said
            plain = run([VARIANTS, "--roster", roster, "--key", key, "--label", label, "--out",
                         os.path.join(work, "again"), "--arch", release.arch, "--build-dir",
                         build])
            yield Leftovers(key, label, folder, build, (code, said), plain)

    def test_on_a_terminal_the_build_shows_n_of_n_in_place(self, left: Leftovers) -> None:
        _, said = left.terminal
        assert "variants: building 2 copies" in said
        assert "\r\033[K  " in said and " of " in said

    def test_not_on_a_terminal_a_line_for_each_stage(self, left: Leftovers) -> None:
        assert left.plain.returncode == 0, left.plain.stderr
        assert "\r" not in left.plain.stderr
        assert "variants: building 2 copies: done (" in left.plain.stderr
        assert "variants: reading the answer key of each copy: done (2 of 2, " in (
            left.plain.stderr)

    def test_the_build_folder_is_its_owners_alone(self, left: Leftovers) -> None:
        assert os.stat(left.build).st_mode & 0o777 == 0o700

    def test_no_file_left_in_the_build_folder_holds_a_copys_own_value_or_layout(
            self, left: Leftovers) -> None:
        """Its own value (its settings, their object, the copy) and the names of its padding
        (its layout, its object, the link map)."""
        whos = ["student ann", "student bob"]
        key = read_key(left.key)
        secrets = draw_copy_values(key, left.label, whos) + [
            name.encode() for copy in draw_class(key, left.label, whos).copies.values()
            for pair in copy.layout["decoys"] for name in pair[:2]]
        # The secrets are what the copies carry: were they drawn otherwise, the check below
        # would find nothing anywhere.
        with open(os.path.join(left.folder, "padlock-ann.exe"), "rb") as f:
            assert secrets[0] in f.read()
        holding = []
        for path in files_under(left.build):
            with open(path, "rb") as f:
                data = f.read()
            if any(s in data for s in secrets):
                holding.append(path)
        assert holding == []

    def test_no_file_of_a_copy_is_left_in_the_build_folder(self, left: Leftovers) -> None:
        assert files_of_copies(left.build) == []

    def test_the_output_is_its_owners_alone(self, left: Leftovers) -> None:
        """The folder 0700, the tables 0600, the copies 0755 inside it."""
        assert os.stat(left.folder).st_mode & 0o777 == 0o700
        modes = {name: os.stat(os.path.join(left.folder, name)).st_mode & 0o777
                 for name in os.listdir(left.folder)}
        assert modes == {name: 0o755 if name.endswith(".exe") else 0o600 for name in modes}
        assert len(answers_of(left.folder)) == 2


def busy_cores(count: int) -> List["subprocess.Popen[bytes]"]:
    """Processes that keep count cores busy until stopped."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def processes_in(folder: str) -> List[str]:
    """Processes working in folder or naming it on their command line."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().decode(errors="replace")
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder + "/") or folder in command:
            found.append(describe(pid, command))
    return found


def describe(pid: str, command: str) -> str:
    """A process as a failure shows it: pid, parent, group and command."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return "%s (parent %s, group %s): %s" % (pid, fields[1], fields[2],
                                                command.replace("\0", " ")[:120])
    except OSError:
        return pid


class TestInterrupt:
    def test_a_run_stopped_at_each_thing_it_tells_leaves_nothing(self, release: Release,
                                                                  work: str) -> None:
        """A run stopped at every moment it tells of, one after the other (each stage as it
        begins and ends, each step of the build), with both cores busy: each time, nothing is
        written and no process it started is left. The moments are the run's own events, not
        times."""
        # The whole path: a process is this run's when its command line names the folder, and
        # a relative name is in the command line of a build in any other checkout too.
        build = os.path.abspath(release.copies_build())
        key = teacher_key(work)
        load = busy_cores(2)
        try:
            interrupted = 0
            for event in range(1, 200):
                parent = os.path.join(work, "stopped-%d" % event)
                os.mkdir(parent)
                # A label of its own: every copy is compiled and linked again.
                code, said, stopped = stopped_at([
                    VARIANTS, "4", "--key", key, "--label", "stopped %d" % event, "--out",
                    os.path.join(parent, "out"), "--arch", release.arch, "--build-dir", build],
                    event)
                left = os.listdir(parent)
                running = processes_in(build)
                for pid in running:
                    try:
                        os.kill(int(pid.split()[0]), signal.SIGKILL)
                    except (OSError, ValueError):
                        pass
                where = "after its event %d (exit %d): %s" % (event, code, said.strip()[-300:])
                if not stopped or code == 0:
                    # It finished first: its copies in place and nothing running.
                    assert code == 0, where
                    assert left == ["out"], where
                    assert running == [], where
                    break
                interrupted += 1
                assert code == 130, where
                assert "interrupted; nothing written" in said, where
                assert left == [], where
                assert files_of_copies(build) == [], where
                assert running == [], where
            assert interrupted >= 8, "%d runs were stopped, one at each thing it told" % (
                interrupted)
        finally:
            for process in load:
                process.kill()
                process.wait()


class TestPrivate:
    """No value of the answers in the command line or environment of any program the run
    starts (another account reads them in /proc): every start recorded by strace."""

    @pytest.fixture(scope="class")
    def watch(self, release: Release) -> Iterator[Tuple[str, List[Tuple[List[str],
                                                                           List[str]]]]]:
        with scratch("private") as work:
            folder = os.path.join(work, "copies")
            finished, started = watched(
                [VARIANTS, "2", "--key", teacher_key(work), "--label", "private", "--out", folder,
                 "--arch", release.arch, "--build-dir", release.copies_build()],
                os.path.join(work, "execs.log"))
            assert finished.returncode == 0, finished.stderr[-2000:]
            yield folder, started

    def test_the_watch_saw_the_answer_key_read(self, watch: Tuple[str, list]) -> None:
        _, started = watch
        assert len([argv for argv, _ in started if argv[0].endswith("objdump")]) >= 8

    def test_no_value_of_the_answers_is_seen_from_outside(self, watch: Tuple[str, list]
                                                          ) -> None:
        folder, started = watch
        values = answer_values(folder)
        assert len(values) > 20  # addresses, offsets, digits: what the check looks for
        assert seen_from_outside(started, values)[:10] == []


def runs_32_bit() -> bool:
    """Whether this machine runs 32-bit Windows programs (the one probe, scripts/runs-32-bit)."""
    return subprocess.run([os.path.join(os.path.dirname(VARIANTS), "runs-32-bit")]).returncode == 0


class TestSolve:
    """Solving needs a program this machine can run: the i686 copies under 32-bit Wine where
    that works, else the x86_64 copies under 64-bit Wine."""

    @pytest.fixture(scope="class")
    def copies(self, release: Release, two_copies: Made, session_work: str) -> Made:
        arch = "i686" if runs_32_bit() else "x86_64"
        if arch == two_copies.arch:
            return two_copies
        return make_copies(release, session_work, "solve-" + arch, "2", label="two copies",
                           arch=arch)

    def test_two_copies_differ_in_answers_and_bytes(self, copies: Made) -> None:
        rows = answers_of(copies.folder)
        one, two = sorted(rows)
        assert answer(rows[one]) != answer(rows[two])
        files = read_folder(copies.folder)
        assert files[one] != files[two]

    # (which copy, whose answer is tried, whether it opens)
    CASES = [(0, 0, True), (1, 1, True), (0, 1, False), (1, 0, False)]

    @pytest.mark.parametrize("program, whose, opens", CASES,
                             ids=["first, its own", "second, its own", "first, the second's",
                                  "second, the first's"])
    def test_a_copy_opens_with_its_own_answer_alone(self, copies: Made, release: Release,
                                                    work: str, program: int, whose: int,
                                                    opens: bool) -> None:
        rows = answers_of(copies.folder)
        names = sorted(rows)
        # The digits go in a file of the test's own, not on a command line that anyone can read.
        tries = write(os.path.join(work, "tries"), answer(rows[names[whose]]) + "\n")
        solved = run([SOLVER, os.path.join(copies.folder, names[program]), "@" + tries],
                     timeout=300, env=dict(os.environ, E2E_GEOMETRY=release.geometry))
        assert solved.returncode == (0 if opens else 1), solved.stdout + solved.stderr
