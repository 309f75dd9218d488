"""Test of scripts/verify on copies made by scripts/variants.

  pytest-3 verify_test.py --variants PATH --verify PATH --build-root DIR --arch ARCH

`variants 2 --verify` makes two copies and starts each (every program it starts recorded: no value
of the answers on their command lines or in their environments), the very file in the output folder
(i686 copies under 32-bit Wine: here or in the emulated PC): both pass, each opening with its own
answer and staying closed with the other's, and verify.csv (mode 0600) says so. Then a folder where
one copy's answer is changed and the other copy's bytes are: the command fails naming both, the
first because it stayed closed with the answer given, the second because it is not the file of the
answer sheet. Every temporary folder is removed at the end.
"""
import csv
import os
import shutil
import stat
import subprocess

from testkit import answer_values, expect, seen_from_outside, teacher_key, watched


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def answer(row):
    return "".join(row[c] for c in "abcd")


def test_verify(args, work):
    folder = os.path.join(work, "copies")
    # Every program the run starts is recorded (strace): the answers must be on none of their
    # command lines nor in their environments, which every account can read.
    made, started = watched([args.variants, "2", "--key", teacher_key(work), "--label",
                             "verify test", "--out", folder, "--arch", args.arch, "--build-dir",
                             os.path.join(args.build_root, "variants-" + args.arch), "--verify"],
                            os.path.join(work, "execs.log"), capture_output=True, text=True)
    print(made.stdout + made.stderr)
    expect(made.returncode == 0, "variants 2 --verify: exit %d" % made.returncode)
    results = os.path.join(folder, "verify.csv")
    if not os.path.exists(results):
        expect(False, "verify.csv is written beside the answers")
        return
    seen = seen_from_outside(started, answer_values(folder))
    expect(any("lockdriver" in " ".join(argv) for argv, _ in started) and not seen,
           "the driver was seen started, and no value of the answers is on the command line or "
           "in the environment of any of the %d programs started %s" % (len(started), seen[:10]))
    expect(stat.S_IMODE(os.stat(results).st_mode) == 0o600, "verify.csv is mode 0600")
    with open(results) as f:
        expect(f.readline().strip() == "file,student,result,detail", "verify.csv header")
    answers = {row["file"]: row for row in read_csv(os.path.join(folder, "answers.csv"))}
    one, two = sorted(answers)
    rows = {row["file"]: row for row in read_csv(results)}
    for name, other in ((one, two), (two, one)):
        row = rows.get(name, {})
        expect(row.get("result") == "pass" and row.get("detail") == "opened with %s, stayed "
               "closed with %s" % (answer(answers[name]), answer(answers[other])),
               "%s opens with its answer %s and stays closed with %s's: %s" % (
                   name, answer(answers[name]), other, row))

    # Faults: the first copy's answer changed, the second copy's bytes changed.
    faulty = os.path.join(work, "faulty")
    shutil.copytree(folder, faulty)
    os.remove(os.path.join(faulty, "verify.csv"))
    taken = {answer(answers[one]), answer(answers[two])}
    changed = next(a for a in ("%04d" % k for k in range(10)) if a not in taken)
    sheet = os.path.join(faulty, "answers.csv")
    rows = read_csv(sheet)
    for row in rows:
        if row["file"] == one:
            row.update(zip("abcd", changed))
    with open(sheet, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    with open(os.path.join(faulty, two), "ab") as f:
        f.write(b"\0")
    result = subprocess.run([args.verify, faulty, "--build-dir",
                             os.path.join(args.build_root, "variants-" + args.arch)],
                            capture_output=True, text=True)
    print(result.stdout + result.stderr)
    expect(result.returncode == 1 and "2 of 2 copies did not pass" in result.stderr and
           ("%s: stayed closed with %s" % (one, changed)) in result.stderr and
           ("%s: its SHA-256 is not the one in answers.csv" % two) in result.stderr,
           "a wrong answer and a changed copy: exit 1 (got %d), both named" % result.returncode)
    rows = {row["file"]: row for row in read_csv(os.path.join(faulty, "verify.csv"))}
    expect([rows[n]["result"] for n in (one, two)] == ["fail", "fail"],
           "verify.csv marks both failed: %s" % rows)
