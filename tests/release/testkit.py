"""What the release checks share: the checkout's commands, a teacher's key for the copies a
check makes, a class of copies made by scripts/variants, the files of a folder, and the watch of
the programs a run starts."""
import csv
import dataclasses
import glob
import hashlib
import os
import re
import subprocess
from typing import TYPE_CHECKING, Dict, Iterator, List, Set, Tuple

if TYPE_CHECKING:
    from conftest import Release

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The commands under test: the checkout's own.
VARIANTS, VERIFY, GRADE, PACKAGE, PATCHES = (
    os.path.join(ROOT, "scripts", name)
    for name in ("variants", "verify", "grade", "package", "patches"))
SOLVER = os.path.join(ROOT, "tests", "e2e", "solve")

Rows = Dict[str, Dict[str, str]]  # a copy's rows of the answer key, by item


@dataclasses.dataclass(frozen=True)
class Made:
    """A class of copies made by scripts/variants: its folder, the key and label it was made
    with, its width and what the run said."""
    folder: str
    key: str  # the teacher's key file
    label: str
    arch: str
    said: str  # the run's standard output and error


def teacher_key(work: str) -> str:
    """A teacher's key file for the check's copies, in work, readable by its owner only."""
    path = os.path.join(work, "teacher.key")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("c0ffee" * 10 + "beef\n")
    return path


def run(command: List[str], **options: object) -> "subprocess.CompletedProcess[str]":
    """A command run to its end, its output and error captured as text."""
    return subprocess.run(command, capture_output=True, text=True, **options)  # type: ignore


def make_copies(release: "Release", work: str, name: str, *more: str, label: str,
                arch: str = "") -> Made:
    """scripts/variants run into work/name (its key in work, the build's copies' folder);
    the test fails here, with what the run said, if it does not succeed."""
    arch = arch or release.arch
    folder, key = os.path.join(work, name), teacher_key(work)
    made = run([VARIANTS, *more, "--key", key, "--label", label, "--out", folder, "--arch",
                arch, "--build-dir", release.copies_build(arch)])
    assert made.returncode == 0, "variants %s --label %r --arch %s: exit %d\n%s" % (
        " ".join(more), label, arch, made.returncode, made.stderr)
    return Made(folder, key, label, arch, made.stdout + made.stderr)


def write(path: str, text: str, mode: int = 0o600) -> str:
    """A file of text, of the mode given (the answers' files are their owner's only)."""
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def snapshot(folder: str) -> Dict[str, str]:
    """Every path under folder with its type and content digest."""
    result = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs:
            result[os.path.relpath(os.path.join(base, name), folder)] = "dir"
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                result[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return result


def read_folder(folder: str) -> Dict[str, bytes]:
    """{name: bytes} of the files of a folder (not under it)."""
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def files_under(folder: str) -> Iterator[str]:
    """The paths of the regular files under folder (links left out)."""
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def read_csv(path: str) -> List[Dict[str, str]]:
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def answers_of(folder: str) -> Dict[str, Dict[str, str]]:
    """The rows of a class's answers.csv, by file."""
    return {row["file"]: row for row in read_csv(os.path.join(folder, "answers.csv"))}


def answer(row: Dict[str, str]) -> str:
    """The four digits of a row of answers.csv."""
    return "".join(row[c] for c in "abcd")


def change_answer(folder: str, copy: str) -> str:
    """Gives a copy another answer in the folder's answer sheet (one no copy has), written as the
    kit writes the sheet; returns it."""
    path = os.path.join(folder, "answers.csv")
    rows = read_csv(path)
    taken = {answer(row) for row in rows}
    wrong = next(a for a in ("%04d" % k for k in range(10000)) if a not in taken)
    for row in rows:
        if row["file"] == copy:
            row.update(zip("abcd", wrong))
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return wrong


def key_rows(folder: str) -> Dict[str, Rows]:
    """The rows of a class's answer-key.csv: {file: {item: row}}."""
    keys: Dict[str, Rows] = {}
    for row in read_csv(os.path.join(folder, "answer-key.csv")):
        keys.setdefault(row["file"], {})[row["item"]] = row
    return keys


Started = List[Tuple[List[str], List[str]]]  # (argv, [NAME=value]) of each program started


def watched(command: List[str], log: str, **options: object
            ) -> Tuple["subprocess.CompletedProcess[str]", Started]:
    """Runs command under strace, which records the command line and the environment of every
    program that any process of the run starts (execve), as other accounts could read them in
    /proc/*/cmdline and /proc/*/environ. Returns the finished run and what it started. Each
    process's calls go to a file of its own (log.<pid>): in one file, the calls of processes
    running at once (the kit's workers) would be cut in two ("<unfinished ...>")."""
    finished = run(["strace", "-ff", "-qq", "-v", "-s", "65536", "-e", "trace=execve", "-o", log,
                    *command], **options)
    started: Started = []
    strings = r'"((?:[^"\\]|\\.)*)"'
    for path in sorted(glob.glob(glob.escape(log) + ".*")):
        with open(path, errors="replace") as f:
            for line in f:
                found = re.search(r'execve\("[^"]*", \[(.*?)\], \[(.*)\]\) = 0', line)
                if found:
                    argv, environment = ([unescaped(s) for s in re.findall(strings, listed)]
                                         for listed in found.groups())
                    started.append((argv, environment))
    return finished, started


def unescaped(text: str) -> str:
    """A string as strace printed it, its C escapes undone."""
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def answer_values(folder: str) -> Set[str]:
    """What of a class's answers must not be seen from outside: every address and file offset
    of its answer key (in the spellings a tool may print, with and without 0x and leading
    zeros) and every answer's four digits."""
    values = set()
    for row in read_csv(os.path.join(folder, "answer-key.csv")):
        for cell in (row["va"], row["offset"], row["end"]):
            if cell:
                number = int(cell, 16)
                values |= {"%x" % number, "%#x" % number, cell.lower()}
    values |= {answer(row) for row in read_csv(os.path.join(folder, "answers.csv"))}
    return values


def seen_from_outside(started: Started, values: Set[str]) -> List[Tuple[str, str]]:
    """[(where, the value)] of values found in the command lines and environments of started,
    each as a word of its own (bounded by what is not a hexadecimal digit)."""
    found = []
    for argv, environment in started:
        for what, texts in (("command line %s" % argv[:3], argv),
                            ("environment of %s" % argv[:1], environment)):
            words = set(re.findall(r"[0-9a-fx]+", " ".join(texts).lower()))
            found += [(what, value) for value in sorted(values) if value in words]
    return found
