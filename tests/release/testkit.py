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
