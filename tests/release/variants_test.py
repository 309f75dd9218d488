"""Tests of scripts/variants.

  pytest-3 variants_test.py::test_arguments --script PATH
      A table of bad arguments: each is refused with its message and a non-zero exit, and nothing
      is written (the work folder is unchanged, no build folder appears).
  pytest-3 variants_test.py::test_rosters --script PATH
      Bad rosters: each is refused naming every faulty line, and nothing is written.
  pytest-3 variants_test.py::test_keys --script PATH --build-root DIR --arch ARCH
      A missing key file is made (0600); the same key and label twice give identical files (with
      another label's run in between, so the second run really rebuilds); another label gives
      other copies; the tables, their modes, the checksums and the answers' rules hold; the
      places of each graded item lie at least APART bytes apart from copy to copy; no two copies
      share the digits' run-time copy, the import thunk the token comparison calls, or the
      distance from a function's start to its graded instruction; a roster gives a copy per
      student; the key is in no output and no file.
  pytest-3 variants_test.py::test_outputs --script PATH --build-root DIR --arch ARCH
      A folder holding a term's work (a gradebook, submissions): a run made otherwise
      (label, number, layout, key, width) or the same run into it is refused naming what differs
      and what would be lost, and nothing changes; so is one holding a folder of write-ups, or a
      table changed by hand;
      --move-aside keeps the old folder whole beside the new one; a gradebook written while the
      copies are built is seen before they land.
  pytest-3 variants_test.py::test_leftovers --script PATH --build-root DIR --arch ARCH
      Every file a run leaves in the build folder and the output: nothing of a copy left in the
      build folder (its own value, its layout), which is its owner's only; the output's modes.
      On a pseudo-terminal the run shows n of N in place; elsewhere a line per stage.
  pytest-3 variants_test.py::test_interrupt --script PATH --build-root DIR --arch ARCH
      Runs stopped at each moment a run tells of (a stage begun or ended, a build step), with
      both cores busy, leave nothing behind and no process running.
  pytest-3 variants_test.py::test_private --script PATH --build-root DIR --arch ARCH
      No address, offset or digits of the answers in the command line or environment of any
      program a run starts (recorded by strace), where another account could read them.
  pytest-3 variants_test.py::test_solve --script PATH --build-root DIR --solver PATH
      Two copies of one run differ in their settings; each opens with its own answer from
      answers.csv and stays closed with the other's (the solver drives the real program under
      Wine on $DISPLAY).
Every temporary folder is removed at the end.
"""
import csv
import hashlib
import os
import pty
import shutil
import signal
import subprocess
import sys
import time

import check_pe
from testkit import answer_values, expect, seen_from_outside, teacher_key, watched

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.keys import draw_copy_values, draw_layouts, read_key  # noqa: E402 (the checkout's kit)
from kit.verify import can_run_32_bit  # noqa: E402


# How far apart two copies' places of each graded item (the submissions' columns) must lie: an
# honest slip from one's own place (the next instruction, a call's return address: up to 31 bytes;
# the second digit, 4 bytes on: up to 15) must be no classmate's place, or the grader flags it.
APART = {"check": 32, "compare": 32, "MakeToken": 32, "digits": 16}


def va(rows, item):
    return int(rows[item]["va"], 16)


def combination_matches(rows):
    """Where CombinationMatches starts: its own row of the key."""
    return va(rows, "CombinationMatches")


def called(rows, item):
    """The target of the call an instruction row holds (E8 and a displacement)."""
    code = bytes.fromhex(rows[item]["bytes"])
    return va(rows, item) + len(code) + int.from_bytes(code[1:5], "little", signed=True) if (
        code[:1] == b"\xe8" and len(code) == 5) else None


# What each copy has of its own besides the graded places, read from one copy's rows of the answer
# key: where it copies the digits at start-up, the import thunk its token comparison calls, how
# far each graded instruction (and the digits read) lies from its function's start.
OWN = {
    "the digits at run time": lambda rows: va(rows, "digits at run time"),
    "memcmp's thunk": lambda rows: called(rows, "token comparison"),
    "TForm1::image to the check call": lambda rows: va(rows, "check call") - va(
        rows, "TForm1::image"),
    "CombinationMatches to the token comparison": lambda rows: va(
        rows, "token comparison") - combination_matches(rows),
    "TForm1::image3d to the digits read": lambda rows: va(rows, "digits read") - va(
        rows, "TForm1::image3d"),
}


def run_variants(script, *args):
    return subprocess.run([script, *args], capture_output=True, text=True)


def snapshot(folder):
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


def read_folder(folder):
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


def read_answers(folder):
    with open(os.path.join(folder, "answers.csv"), newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], {row[0]: row for row in rows[1:]}


def write(path, text, mode=0o600):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def test_arguments(args, work):
    a_file = os.path.join(work, "a-file")
    full = os.path.join(work, "full")
    with open(a_file, "w") as f:
        f.write("not a folder\n")
    os.mkdir(full)
    with open(os.path.join(full, "homework.txt"), "w") as f:
        f.write("keep me\n")
    if os.geteuid() == 0:
        locked = "/proc/1"  # no one may create a folder here, not even root
    else:
        locked = os.path.join(work, "locked")
        os.mkdir(locked, 0o555)
    keys = os.path.join(work, "keys")
    os.mkdir(keys)
    shared_key = write(os.path.join(keys, "shared"), "ab" * 32 + "\n", 0o640)
    short_key = write(os.path.join(keys, "short"), "ab" * 15 + "\n")
    not_hex = write(os.path.join(keys, "not-hex"), "my secret passphrase is long enough\n")
    roster = write(os.path.join(work, "roster.csv"), "student\ns1\n")
    build = os.path.join(work, "build")
    out = os.path.join(work, "out")
    cases = [  # (arguments, expected message)
        ([], "give N or --roster FILE, not neither"),
        (["3", "--roster", roster], "give N or --roster FILE, not both"),
        (["0"], "N must be a whole number from 1 to 1000, not '0'"),
        (["-3"], "N must be a whole number from 1 to 1000, not '-3'"),
        (["2.5"], "N must be a whole number from 1 to 1000, not '2.5'"),
        (["ten"], "N must be a whole number from 1 to 1000, not 'ten'"),
        (["1001"], "N must be a whole number from 1 to 1000, not '1001'"),
        (["3", "--seed", "4"], "unrecognized arguments: --seed 4"),
        (["3", "--key"], "argument --key: expected one argument"),
        (["3", "--key", shared_key], "the key file %s may be read by others (mode 640)"
         % shared_key),
        (["3", "--key", short_key], "the key file %s does not hold a key: 32 or more "
         "hexadecimal digits expected" % short_key),
        (["3", "--key", not_hex], "the key file %s does not hold a key" % not_hex),
        (["3", "--key", keys], "cannot read the key file %s" % keys),
        (["3", "--label"], "argument --label: expected one argument"),
        (["3"], "no --label: name the class and term the copies are for, e.g. --label "
         "2026-autumn-2b"),
        (["3", "--label", ""], "an empty --label"),
        (["3", "--label", " "], "an empty --label"),
        (["--roster", os.path.join(work, "missing.csv")], "cannot read the roster"),
        (["3", "--colour", "red"], "unrecognized arguments: --colour red"),
        (["3", "--lab", "x"], "unrecognized arguments: --lab x"),
        (["3", "4"], "unrecognized arguments: 4"),
        (["3", "--arch", "arm"], "argument --arch: invalid choice: 'arm'"),
        (["3", "--out", a_file], "output %s exists and is not a folder" % a_file),
        (["3", "--out", full], "output folder %s has no record of what made it (made-by.json): "
         "it holds homework.txt" % full),
        (["3", "--out", os.path.join(work, "missing", "out")],
         "the folder %s, where the output would go, does not exist" % os.path.join(work, "missing")),
        (["3", "--out", os.path.join(locked, "out")], "cannot write in %s" % locked),
    ]
    # Without --key the key would be made in the configuration folder: here, inside work.
    environment = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
    before = snapshot(work)
    for arguments, message in cases:
        extra = ([] if "--out" in arguments else ["--out", out]) + (
            [] if "--label" in arguments or arguments == ["3"] else ["--label", "2026-autumn-2b"])
        result = subprocess.run([args.script, *arguments, *extra, "--build-dir", build],
                                capture_output=True, text=True, env=environment)
        label = "variants %s" % " ".join(arguments)
        expect(result.returncode != 0 and message in result.stderr and not result.stdout,
               "%s: refused (exit %d) with %r" % (label, result.returncode, message))
        if message not in result.stderr:
            print("     stderr was: %r" % result.stderr)
        expect(snapshot(work) == before, "%s: nothing written" % label)


def test_rosters(args, work):
    """Bad rosters refused end to end: naming every faulty line, and nothing written, not even a
    new key. (Every fault a roster can have is tested in-process: tests/kit/test_roster.py.)"""
    cases = [  # (roster text, [expected lines of the message])
        ("name\nAnn\n", ["line 1: no student id column (one of: student, id, student_id)"]),
        ("student,name\ns1,Ann\n,Bob\n  ,Cid\n", ["line 3: empty student id",
                                                    "line 4: empty student id"]),
        ("student\na b\na_b\na/b\n",
         ["line 3: student id 'a_b' gives the file name padlock-a_b.exe, as 'a b' on line 2",
          "line 4: student id 'a/b' gives the file name padlock-a_b.exe, as 'a b' on line 2"]),
        ("student\ns1\n\x81\n", ["line 3: byte 0x81 is text neither in UTF-8 nor in Windows-1252"]),
    ]
    environment = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
    for number, (text, lines) in enumerate(cases, start=1):
        roster = os.path.join(work, "roster-%d.csv" % number)
        with open(roster, "wb") as f:
            f.write(text.encode("latin-1"))
        before = snapshot(work)
        result = subprocess.run([args.script, "--roster", roster, "--label", "2b", "--out",
                                 os.path.join(work, "out"), "--build-dir",
                                 os.path.join(work, "build")],
                                capture_output=True, text=True, env=environment)
        missing = [line for line in lines if line not in result.stderr]
        expect(result.returncode == 2 and not missing and not result.stdout,
               "roster %d %r: refused (exit %d), naming %s" % (
                   number, text[:40], result.returncode, missing or lines))
        if missing:
            print("     stderr was: %r" % result.stderr)
        expect(snapshot(work) == before, "roster %d: nothing written" % number)


def test_keys(args, work):
    build = os.path.join(args.build_root, "variants-" + args.arch)
    new_key = os.path.join(work, "keys", "new.key")
    os.mkdir(os.path.join(work, "keys"), 0o700)
    outputs = []

    def make(name, label, *more):
        folder = os.path.join(work, name)
        result = run_variants(args.script, *more, "--label", label, "--key", new_key, "--out",
                              folder, "--arch", args.arch, "--build-dir", build)
        expect(result.returncode == 0, "variants %s --label %s: exit %d %s" % (
            " ".join(more), label, result.returncode, result.stderr.strip()))
        outputs.append(result.stdout + result.stderr)
        return folder

    first = make("first", "2b-2026", "12")
    with open(new_key) as f:
        key = f.read().strip()
    expect(os.stat(new_key).st_mode & 0o777 == 0o600 and len(key) == 64 and
           int(key, 16) >= 0, "a missing key file is made: 64 hexadecimal digits, mode 0600")
    expect(new_key in outputs[0], "and the run says where it is")
    other, again = make("other", "2c-2026", "12"), make("again", "2b-2026", "12")
    files = read_folder(first)
    names = ["padlock-%02d.exe" % i for i in range(1, 13)]
    tables = ["answers.csv", "answer-key.csv", "submissions-template.csv", "SHA256SUMS",
              "made-by.json"] + ["hints-padlock-%02d.html" % i for i in range(1, 13)]
    expect(sorted(files) == sorted(names + tables),
           "the files: padlock-01.exe ... padlock-12.exe, %s, a page of hints per copy" %
           ", ".join(tables[:5]))
    expect(read_folder(again) == files,
           "the same key and label twice (another label between) give identical files, byte "
           "for byte")
    other_files = read_folder(other)
    expect(all(other_files[n] != files[n] for n in names + tables
               if n != "submissions-template.csv"),
           "another label gives other copies, answers, key and checksums")
    modes = {name: os.stat(os.path.join(first, name)).st_mode & 0o777 for name in files}
    expect(os.stat(first).st_mode & 0o777 == 0o700 and all(modes[n] == 0o600 for n in tables)
           and all(modes[n] == 0o755 for n in names),
           "the folder is its owner's only (%o), the tables and pages are 0600, the copies "
           "0755: %s" % (
               os.stat(first).st_mode & 0o777, modes))

    header, rows = read_answers(first)
    expect(header == ["file", "sha256", "a", "b", "c", "d", "student", "name"],
           "answers.csv header %s" % header)
    expect(sorted(rows) == names and all(
        rows[n][1] == hashlib.sha256(files[n]).hexdigest() for n in names),
        "answers.csv names every copy with its SHA-256")
    expect(all(len(rows[n]) == 8 and all(d in "0123456789" and len(d) == 1 for d in rows[n][2:6])
               and rows[n][6:] == ["", ""] for n in names),
           "answers.csv gives one digit for each dial a, b, c, d, and no student")
    faults = {n: [text for passed, text in check_pe.check(files[n], args.arch) if not passed]
              for n in names}
    expect(not any(faults.values()), "every copy passes the release checks of its PE image %s"
           % ({n: f for n, f in faults.items() if f} or ""))
    answers = {tuple(rows[n][2:6]) for n in names}
    expect(len(answers) == len(names), "no two copies share an answer (%d distinct)" % len(answers))
    sums = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=first,
                          capture_output=True, text=True)
    expect(sums.returncode == 0 and sums.stdout.count(": OK") == len(names),
           "sha256sum --check SHA256SUMS passes for every copy")
    places = {}
    for row in csv.DictReader(files["answer-key.csv"].decode().splitlines()):
        if row["item"] in APART:
            places.setdefault(row["item"], []).append(int(row["va"], 16))
    closest = {item: min(b - a for a, b in zip(sorted(found), sorted(found)[1:]))
               for item, found in places.items() if len(found) == len(names)}
    expect(sorted(closest) == sorted(APART) and all(closest[i] >= APART[i] for i in APART),
           "the places of each graded item lie apart from copy to copy, the closest two %s, at "
           "least %s" % (closest, APART))
    by_copy = {}
    for row in csv.DictReader(files["answer-key.csv"].decode().splitlines()):
        by_copy.setdefault(row["file"], {})[row["item"]] = row
    kept = {what: {own(rows) for rows in by_copy.values()} for what, own in OWN.items()}
    expect(sorted(by_copy) == names and all(len(found) == len(names) for found in kept.values()),
           "no two copies share %s: %s distinct" % (
               ", ".join(OWN), {what: len(found) for what, found in kept.items()}))
    template = list(csv.reader(files["submissions-template.csv"].decode().splitlines()))
    expect(template == [["student", "file", "a", "b", "c", "d", "check", "compare", "MakeToken",
                         "digits"]] + [["", n] + [""] * 8 for n in names],
           "the submissions template has a row per copy, to be filled in")

    # A roster: a copy per student, named after the id made safe for a file name.
    roster = write(os.path.join(work, "class.csv"),
                   "Name,Student\nAnn Lee,s-1\n\"Bob, Jr\",b.o/b\nZoë,zoë\n")
    by_name = make("roster", "2b-2026", "--roster", roster)
    _, rows = read_answers(by_name)
    expect({n: rows[n][6:] for n in rows} == {
        "padlock-s-1.exe": ["s-1", "Ann Lee"], "padlock-b_o_b.exe": ["b.o/b", "Bob, Jr"],
        "padlock-zo_.exe": ["zoë", "Zoë"]},
        "a roster gives a copy per student, named after the id, with the id and name in "
        "answers.csv: %s" % {n: rows[n][6:] for n in rows})
    with open(os.path.join(by_name, "answer-key.csv"), newline="") as f:
        students = {(row["file"], row["student"]) for row in csv.DictReader(f)}
    expect(students == {(n, rows[n][6]) for n in rows},
           "and the student's id on every row of the answer key")

    # The key itself goes nowhere: not in what the runs print, nor in any file they write.
    secret = [key.encode(), key.upper().encode(), bytes.fromhex(key)]
    leaks = [path for folder in (work, build) for path in files_under(folder)
             if path != new_key and any(s in open(path, "rb").read() for s in secret)]
    expect(not leaks and not any(key in text.lower() for text in outputs),
           "the key is in no output, no file of the copies and no file of the build folder %s"
           % (leaks or ""))


def files_under(folder):
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def test_outputs(args, work):
    """A folder that holds a term's work: another run into it is refused, naming the difference
    and what would be lost, and changes nothing; --move-aside keeps all of it elsewhere."""
    build = os.path.join(args.build_root, "variants-" + args.arch)
    key = teacher_key(work)
    folder = os.path.join(work, "class")

    def variants(*more, label="2026-autumn-2b", count="2"):
        return run_variants(args.script, count, "--key", key, "--label", label, "--out", folder,
                            "--arch", args.arch, "--build-dir", build, *more)

    made = variants()
    expect(made.returncode == 0, "variants 2: exit %d %s" % (made.returncode, made.stderr))
    if made.returncode != 0:
        return
    first = read_folder(folder)
    again = variants()
    expect(again.returncode == 0 and read_folder(folder) == first, "the same run again into "
           "its own folder: written again, the same files (exit %d %s)" % (
               again.returncode, again.stderr.strip()))
    # The term goes on: a gradebook and the students' submissions beside the copies.
    write(os.path.join(folder, "gradebook.csv"), "student,copy\ns1,padlock-1.exe\n")
    write(os.path.join(folder, "submissions.csv"), "student,file,a,b,c,d\n")
    other_key = write(os.path.join(work, "other.key"), "ab" * 32 + "\n")
    term = snapshot(work)
    cases = [  # (what the run changes, arguments, words of the refusal)
        ("another label", variants, {"label": "2027-spring-2b"},
         ["label '2026-autumn-2b', not '2027-spring-2b'"]),
        ("the same run", variants, {}, []),
        ("another number", variants, {"count": "3"}, ["number of copies 2, not 3"]),
        ("one layout", variants, {"more": ["--one-layout"]},
         ["layout 'a layout each', not 'one layout'"]),
        ("another key", None, ["2", "--key", other_key, "--label", "2026-autumn-2b"],
         ["teacher's key (its fingerprint)"]),
        ("another width", None, ["2", "--key", key, "--label", "2026-autumn-2b", "--arch",
                                 "x86_64" if args.arch == "i686" else "i686"], ["width"]),
    ]
    for what, run, options, words in cases:
        if run:
            result = run(*options.get("more", []), **{k: v for k, v in options.items()
                                                       if k != "more"})
        else:
            result = run_variants(args.script, *options, "--out", folder, "--build-dir",
                                  os.path.join(work, "unused-build"))
        words = words + ["gradebook.csv, submissions.csv",
                         "writing here would lose gradebook.csv; submissions.csv", "--move-aside"]
        missing = [w for w in words if w not in result.stderr]
        expect(result.returncode == 2 and not missing,
               "%s into the term's folder: refused (exit %d), naming %s" % (
                   what, result.returncode, missing or words))
        if missing:
            print("     stderr was: %r" % result.stderr)
        expect(snapshot(work) == term, "%s: nothing changed, nothing written" % what)
    # Anything else the kit did not write: a folder of write-ups.
    for name in ("gradebook.csv", "submissions.csv"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    os.mkdir(os.path.join(folder, "write-ups"))
    write(os.path.join(folder, "write-ups", "s1.txt"), "the check is at ...\n")
    result = variants()
    expect(result.returncode == 2 and "would lose write-ups/" in result.stderr and
           os.path.exists(os.path.join(folder, "write-ups", "s1.txt")),
           "a folder of write-ups: refused (exit %d %r)" % (result.returncode,
                                                             result.stderr.strip()))
    shutil.rmtree(os.path.join(folder, "write-ups"))
    # A table the kit wrote, changed by hand since, is not the kit's any more.
    with open(os.path.join(folder, "answers.csv"), "a") as f:
        f.write("padlock-3.exe,,1,2,3,4,,\n")
    result = variants()
    expect(result.returncode == 2 and "answers.csv (changed since the kit wrote it)" in
           result.stderr, "a table changed since the kit wrote it: refused (exit %d %r)" % (
               result.returncode, result.stderr.strip()))

    # --move-aside: the old folder whole beside the new one, nothing in it lost.
    write(os.path.join(folder, "gradebook.csv"), "student,copy\ns1,padlock-1.exe\n")
    before = snapshot(folder)
    result = variants("--move-aside", label="2027-spring-2b")
    aside = folder + ".moved-1"
    expect(result.returncode == 0 and os.path.isdir(aside) and snapshot(aside) == before and
           aside in result.stdout, "--move-aside: the new copies in place, the old folder at %s "
           "untouched, and the run says where (exit %d %s)" % (
               aside, result.returncode, result.stderr.strip()))
    expect(os.path.exists(os.path.join(folder, "made-by.json")) and
           "gradebook.csv" not in os.listdir(folder), "and the folder holds the new run alone")

    # A gradebook written while the same run's copies are being built: refused when they are
    # ready to land, the gradebook kept.
    process = subprocess.Popen([args.script, "2", "--key", key, "--label", "2027-spring-2b",
                                "--out", folder, "--arch", args.arch, "--build-dir", build],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    work_folder, deadline = os.path.join(build, "variants-work"), time.monotonic() + 120
    while not os.path.isdir(work_folder) and process.poll() is None:
        if time.monotonic() > deadline:
            break
        time.sleep(0.01)
    building = os.path.isdir(work_folder)
    write(os.path.join(folder, "gradebook.csv"), "student,copy\ns1,padlock-1.exe\n")
    _, stderr = process.communicate(timeout=600)
    expect(building and process.returncode == 2 and "gradebook.csv" in stderr and
           os.path.exists(os.path.join(folder, "gradebook.csv")),
           "a gradebook written while the copies were built: refused when they were ready "
           "(exit %d, seen building: %s), the gradebook kept" % (process.returncode, building))


def test_leftovers(args, work):
    """Every file a run leaves, in the build folder and in the output: nothing that holds a
    copy's answer, layout or own value is readable by another account or outlives the run in
    the build folder. The run tells its stages (a pseudo-terminal: n of N in place)."""
    build = os.path.join(args.build_root, "variants-" + args.arch)
    key = teacher_key(work)
    folder = os.path.join(work, "class")
    roster = write(os.path.join(work, "class.csv"), "student\nann\nbob\n")
    label = "leftovers %d" % os.getpid()  # new copies: every one compiled and linked
    before = snapshot(build) if os.path.isdir(build) else {}
    command = [args.script, "--roster", roster, "--key", key, "--label", label, "--out",
               folder, "--arch", args.arch, "--build-dir", build]
    status, output = run_on_terminal(command)
    expect(status == 0, "variants on a terminal: exit %d" % status)
    expect("variants: building 2 copies" in output and "\r\033[K  " in output and
           " of " in output, "on a terminal it shows the build as it goes, n of N in place")
    if status != 0:
        print(output)
        return
    after = snapshot(build)
    left = sorted(path for path, digest in after.items() if before.get(path) != digest)
    print("     the run left in the build folder (new or changed): %s" % left)
    mode = os.stat(build).st_mode & 0o777
    expect(mode == 0o700, "the build folder is its owner's only (%o)" % mode)
    with open(os.path.join(folder, "answers.csv"), newline="") as f:
        answers = list(csv.DictReader(f))
    # What only a copy holds: its own value (its settings, their object, the copy) and the
    # names of its padding (its layout, its object, the link map).
    whos = ["student ann", "student bob"]
    secrets = draw_copy_values(read_key(key), label, whos) + [
        name.encode() for layout in draw_layouts(read_key(key), label, whos)
        for pair in layout["decoys"] for name in pair[:2]]
    holding = [path for path in files_under(build) if any(
        s in open(path, "rb").read() for s in secrets)]
    expect(not holding, "no file left in the build folder holds a copy's own value or layout "
           "(its settings, layout, objects, link map, the copy itself) %s" % holding)
    of_a_copy = files_of_copies(build)
    expect(not of_a_copy, "no file of a copy is left in the build folder %s" % of_a_copy)
    modes = {name: os.stat(os.path.join(folder, name)).st_mode & 0o777
             for name in os.listdir(folder)}
    expect(os.stat(folder).st_mode & 0o777 == 0o700 and all(
        mode == (0o755 if name.endswith(".exe") else 0o600) for name, mode in modes.items())
        and len(answers) == 2, "the output is its owner's only: the folder 0700, the tables "
        "0600, the copies 0755 inside it: %s" % {n: "%o" % m for n, m in modes.items()})
    # Not on a terminal: a line for each stage, nothing in place.
    result = run_variants(args.script, "--roster", roster, "--key", key, "--label", label,
                          "--out", os.path.join(work, "again"), "--arch", args.arch,
                          "--build-dir", build)
    stages = [line for line in result.stderr.splitlines() if line.startswith("variants: ")]
    expect(result.returncode == 0 and "\r" not in result.stderr and
           "variants: building 2 copies: done (" in result.stderr and
           "variants: reading the answer key of each copy: done (2 of 2, " in result.stderr,
           "not on a terminal, a line for each stage: %s" % stages)


def files_of_copies(build):
    """The files in a build folder named after a copy, or in a folder of copies' files."""
    paths = [os.path.relpath(os.path.join(base, name), build)
             for base, dirs, files in os.walk(build) for name in dirs + files]
    return sorted(path for path in paths if any(
        part.startswith(("padlock-", "libpadlock-")) or part in (
            "variants-work", "variants-layout", "variants", "variants.txt")
        for part in path.split(os.sep)))


def run_on_terminal(command):
    """Runs a command with a pseudo-terminal as its standard error; (exit code, what it wrote
    there)."""
    code, output, _ = stopped_at(command, None)
    return code, output


def busy_cores(count):
    """Processes that keep count cores busy until stopped."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def stopped_at(command, event):
    """Runs command with a pseudo-terminal as its standard error and stops it (SIGTERM) as soon as
    it has told its event-th thing there (a stage begun or ended, a step of the build counted:
    each line and each rewrite of the status line); never, for event None. Returns (its exit
    code, what it wrote, whether it was stopped: False when it ended before that event)."""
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


def test_interrupt(args, work):
    """A run stopped at every moment it tells of, one after the other (each stage as it begins
    and ends, each step of the build), with both cores busy: each time, nothing is written and
    no process it started is left. The moments are the run's own events, not times."""
    # The whole path: a process is this run's when its command line names the folder, and a
    # relative name is in the command line of a build in any other checkout too.
    build = os.path.abspath(os.path.join(args.build_root, "variants-" + args.arch))
    key = teacher_key(work)
    load = busy_cores(2)
    try:
        interrupted = 0
        for event in range(1, 200):
            parent = os.path.join(work, "stopped-%d" % event)
            os.mkdir(parent)
            # A label of its own: every copy is compiled and linked again.
            code, said, stopped = stopped_at([
                args.script, "4", "--key", key, "--label", "stopped %d" % event, "--out",
                os.path.join(parent, "out"), "--arch", args.arch, "--build-dir", build], event)
            left = os.listdir(parent)
            running = processes_in(build)
            if not stopped or code == 0:
                expect(code == 0 and left == ["out"] and not running,
                       "after its event %d: finished first, its copies in place and nothing "
                       "running (exit %d)" % (event, code))
                break
            interrupted += 1
            expect(code == 130 and "interrupted; nothing written" in said,
                   "stopped at its event %d: exit %d, %r" % (event, code, said.strip()[-300:]))
            expect(not left, "and nothing is left behind: %s" % left)
            of_copies = files_of_copies(build)
            expect(not of_copies, "nor any file of its copies in the build folder %s" % of_copies)
            expect(not running, "and no process it started is left running %s" % running)
            for pid in running:
                try:
                    os.kill(int(pid.split()[0]), signal.SIGKILL)
                except OSError:
                    pass
        expect(interrupted >= 8, "%d runs were stopped, one at each thing it told" % interrupted)
    finally:
        for process in load:
            process.kill()
            process.wait()


def processes_in(folder):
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


def describe(pid, command):
    """A process as a failure shows it: pid, parent, group and command."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return "%s (parent %s, group %s): %s" % (pid, fields[1], fields[2],
                                                command.replace("\0", " ")[:120])
    except OSError:
        return pid


def test_solve(args, work):
    if not os.access(args.solver, os.X_OK):
        expect(False, "the end-to-end solver %s exists" % args.solver)
        return
    arch = "i686" if can_run_32_bit() else "x86_64"
    folder = os.path.join(work, "copies")
    key = teacher_key(work)
    result = run_variants(args.script, "2", "--key", key, "--label", "solve", "--out", folder,
                          "--arch", arch, "--build-dir",
                          os.path.join(args.build_root, "variants-" + arch))
    expect(result.returncode == 0, "variants 2 --arch %s: exit %d %s" % (
        arch, result.returncode, result.stderr.strip()))
    if result.returncode != 0:
        return
    _, rows = read_answers(folder)
    one, two = sorted(rows)
    answer = {name: "".join(rows[name][2:6]) for name in (one, two)}
    expect(answer[one] != answer[two], "%s and %s have different answers (%s, %s)" % (
        one, two, answer[one], answer[two]))
    expect(read_folder(folder)[one] != read_folder(folder)[two], "and different bytes")
    for program, digits, opens in [(one, answer[one], True), (two, answer[two], True),
                                   (one, answer[two], False), (two, answer[one], False)]:
        # The digits go in a file of the test's own, not on a command line that anyone can read.
        tries = write(os.path.join(work, "tries"), digits + "\n")
        solved = subprocess.run([args.solver, os.path.join(folder, program), "@" + tries],
                                capture_output=True, text=True, timeout=300)
        want = 0 if opens else 1
        expect(solved.returncode == want, "%s with %s: %s (solver exit %d, expected %d)" % (
            program, digits, "opens" if opens else "stays closed", solved.returncode, want))
        if solved.returncode != want:
            print(solved.stdout + solved.stderr)


def test_private(args, work):
    """No value of the answers in the command line or environment of any program the run
    starts (another account reads them in /proc): every start recorded by strace."""
    folder = os.path.join(work, "copies")
    run, started = watched([args.script, "2", "--key", teacher_key(work), "--label", "private",
                            "--out", folder, "--arch", args.arch, "--build-dir",
                            os.path.join(args.build_root, "variants-" + args.arch)],
                           os.path.join(work, "execs.log"), capture_output=True, text=True)
    expect(run.returncode == 0, "variants 2 under strace: exit %d %s" % (
        run.returncode, run.stderr.strip()[-2000:]))
    if run.returncode != 0:
        return
    objdumps = [argv for argv, _ in started if argv[0].endswith("objdump")]
    expect(len(objdumps) >= 8, "the watch saw the answer key read: %d runs of objdump" %
           len(objdumps))
    values = answer_values(folder)
    seen = seen_from_outside(started, values)
    expect(not seen, "none of the %d values of the answers (addresses, offsets, digits) in the "
           "command line or environment of any of the %d programs started %s" % (
               len(values), len(started), seen[:10] or ""))
