"""What the release checks written as Python scripts share: the checks' record and a throw-away
folder, and a teacher's key for the copies a check makes.

A check script calls expect() for each thing it verifies, runs its body through run_in_folder(),
and exits with the code it returns: 1 when any expectation failed, 0 when none did."""
import os
import shutil
import tempfile

failures = []


def expect(passed, text):
    """Records one expectation and prints it, ok or FAIL."""
    print("%s %s" % ("ok  " if passed else "FAIL", text))
    if not passed:
        failures.append(text)


def run_in_folder(prefix, body):
    """Calls body(folder) with a new temporary folder, removed afterwards; the exit code.
    A check may leave a folder its owner cannot enter or change (an unwritable output folder):
    every folder is opened again before the removal."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        body(work)
    finally:
        for base, dirs, _ in os.walk(work):
            for name in dirs:
                os.chmod(os.path.join(base, name), 0o755)
        shutil.rmtree(work)
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


def teacher_key(work):
    """A teacher's key file for the check's copies, in work, readable by its owner only."""
    path = os.path.join(work, "teacher.key")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("c0ffee" * 10 + "beef\n")
    return path


def watched(command, log, **options):
    """Runs command under strace, which records the command line and the environment of every
    program that any process of the run starts (execve), as other accounts could read them in
    /proc/*/cmdline and /proc/*/environ. Returns (the finished run, [(argv, [NAME=value])])."""
    import re
    import subprocess
    run = subprocess.run(["strace", "-f", "-qq", "-v", "-s", "65536", "-e", "trace=execve",
                          "-o", log, *command], **options)
    started = []
    strings = r'"((?:[^"\\]|\\.)*)"'
    with open(log, errors="replace") as f:
        for line in f:
            found = re.search(r'execve\("[^"]*", \[(.*?)\], \[(.*)\]\) = 0', line)
            if found:
                started.append(tuple([unescaped(s) for s in re.findall(strings, part)]
                                     for part in found.groups()))
    return run, started


def unescaped(text):
    """A string as strace printed it, its C escapes undone."""
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def answer_values(folder):
    """What of a class's answers must not be seen from outside: every address and file offset
    of its answer key (in the spellings a tool may print, with and without 0x and leading
    zeros) and every answer's four digits."""
    import csv
    values = set()
    with open(os.path.join(folder, "answer-key.csv"), newline="") as f:
        for row in csv.DictReader(f):
            for cell in (row["va"], row["offset"], row["end"]):
                if cell:
                    number = int(cell, 16)
                    values |= {"%x" % number, "%#x" % number, cell.lower()}
    with open(os.path.join(folder, "answers.csv"), newline="") as f:
        values |= {"".join(row[c] for c in "abcd") for row in csv.DictReader(f)}
    return values


def seen_from_outside(started, values):
    """[(what, the value)] of values found in the command lines and environments of started,
    each as a word of its own (bounded by what is not a hexadecimal digit)."""
    import re
    found = []
    for argv, environment in started:
        for what, texts in (("command line %s" % argv[:3], argv),
                            ("environment of %s" % argv[:1], environment)):
            words = set(re.findall(r"[0-9a-fx]+", " ".join(texts).lower()))
            found += [(what, value) for value in sorted(values) if value in words]
    return found
