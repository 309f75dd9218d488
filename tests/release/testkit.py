"""What the release checks share: the record of what each check expected (expect, read by
conftest.py, which fails a test when any did not hold), a teacher's key for the copies a check
makes, and the watch of the programs a run starts."""
import os

failures = []


def expect(passed, text):
    """Records one expectation and prints it, ok or FAIL."""
    print("%s %s" % ("ok  " if passed else "FAIL", text))
    if not passed:
        failures.append(text)


def teacher_key(work):
    """A teacher's key file for the check's copies, in work, readable by its owner only."""
    path = os.path.join(work, "teacher.key")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("c0ffee" * 10 + "beef\n")
    return path


def watched(command, log, **options):
    """Runs command under strace, which records the command line and the environment of every
    program that any process of the run starts (execve), as other accounts could read them in
    /proc/*/cmdline and /proc/*/environ. Returns (the finished run, [(argv, [NAME=value])]).
    Each process's calls go to a file of its own (log.<pid>): in one file, the calls of processes
    running at once (the kit's workers) would be cut in two ("<unfinished ...>")."""
    import glob
    import re
    import subprocess
    run = subprocess.run(["strace", "-ff", "-qq", "-v", "-s", "65536", "-e", "trace=execve",
                          "-o", log, *command], **options)
    started = []
    strings = r'"((?:[^"\\]|\\.)*)"'
    for path in sorted(glob.glob(glob.escape(log) + ".*")):
        with open(path, errors="replace") as f:
            for line in f:
                found = re.search(r'execve\("[^"]*", \[(.*?)\], \[(.*)\]\) = 0', line)
                if found:
                    started.append(tuple([unescaped(s) for s in re.findall(strings, listed)]
                                         for listed in found.groups()))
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
