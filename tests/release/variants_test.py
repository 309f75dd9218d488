#!/usr/bin/env python3
"""Tests of scripts/variants.

  variants_test.py --script PATH arguments
      A table of bad arguments: each is refused with its message and a non-zero exit, and nothing
      is written (the work folder is unchanged, no build folder appears).
  variants_test.py --script PATH seeds --build-root DIR --arch ARCH
      The same seed twice gives identical files (with another seed's run in between, so the
      second run really rebuilds); another seed gives other combinations and other files; the
      answer sheet, the checksums and the answers' rules hold; a run stopped while building
      leaves nothing behind.
  variants_test.py --script PATH solve --build-root DIR --solver PATH
      Two copies of one run differ in their settings; each opens with its own answer from
      answers.csv and stays closed with the other's (the solver drives the real program under
      Wine on $DISPLAY).
Every temporary folder is removed at the end.
"""
import argparse
import csv
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import check_pe

failures = []


def expect(passed, text):
    print("%s %s" % ("ok  " if passed else "FAIL", text))
    if not passed:
        failures.append(text)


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
    build = os.path.join(work, "build")
    out = os.path.join(work, "out")
    cases = [  # (arguments, expected message)
        ([], "the following arguments are required: N"),
        (["0"], "N must be a whole number from 1 to 1000, not '0'"),
        (["-3"], "N must be a whole number from 1 to 1000, not '-3'"),
        (["2.5"], "N must be a whole number from 1 to 1000, not '2.5'"),
        (["ten"], "N must be a whole number from 1 to 1000, not 'ten'"),
        (["1001"], "N must be a whole number from 1 to 1000, not '1001'"),
        (["3", "--seed", "-1"], "the seed must be a whole number from 0 to"),
        (["3", "--seed", "0x10"], "the seed must be a whole number from 0 to"),
        (["3", "--seed", str(2**64)], "the seed must be a whole number from 0 to"),
        (["3", "--seed"], "argument --seed: expected one argument"),
        (["3", "--colour", "red"], "unrecognized arguments: --colour red"),
        (["3", "--se", "4"], "unrecognized arguments: --se 4"),
        (["3", "4"], "unrecognized arguments: 4"),
        (["3", "--arch", "arm"], "argument --arch: invalid choice: 'arm'"),
        (["3", "--out", a_file], "output %s exists and is not a folder" % a_file),
        (["3", "--out", full], "output folder %s is not empty and holds no earlier copies" % full),
        (["3", "--out", os.path.join(work, "missing", "out")],
         "the folder %s, where the output would go, does not exist" % os.path.join(work, "missing")),
        (["3", "--out", os.path.join(locked, "out")], "cannot write in %s" % locked),
    ]
    before = snapshot(work)
    for arguments, message in cases:
        extra = [] if "--out" in arguments else ["--out", out]
        result = run_variants(args.script, *arguments, *extra, "--build-dir", build)
        label = "variants %s" % " ".join(arguments)
        expect(result.returncode != 0 and message in result.stderr and not result.stdout,
               "%s: refused (exit %d) with %r" % (label, result.returncode, message))
        if message not in result.stderr:
            print("     stderr was: %r" % result.stderr)
        expect(snapshot(work) == before, "%s: nothing written" % label)


def test_seeds(args, work):
    build = os.path.join(args.build_root, "variants-" + args.arch)

    def make(name, seed_value):
        folder = os.path.join(work, name)
        result = run_variants(args.script, "12", "--seed", str(seed_value), "--out", folder,
                              "--arch", args.arch, "--build-dir", build)
        expect(result.returncode == 0, "variants 12 --seed %d: exit %d %s" % (
            seed_value, result.returncode, result.stderr.strip()))
        return folder

    first, other, again = make("first", 2024), make("other", 99), make("again", 2024)
    files = read_folder(first)
    names = ["padlock-%02d.exe" % i for i in range(1, 13)]
    expect(sorted(files) == sorted(names + ["answers.csv", "answer-key.csv", "SHA256SUMS"]),
           "the files: padlock-01.exe ... padlock-12.exe, answers.csv, answer-key.csv, "
           "SHA256SUMS")
    expect(read_folder(again) == files, "the same seed twice gives identical files, byte for byte")
    other_files = read_folder(other)
    expect(all(other_files[n] != files[n]
               for n in names + ["answers.csv", "answer-key.csv", "SHA256SUMS"]),
           "another seed gives other copies, another answer sheet and key and other checksums")

    header, rows = read_answers(first)
    expect(header == ["file", "sha256", "a", "b", "c", "d"], "answers.csv header %s" % header)
    expect(sorted(rows) == names and all(
        rows[n][1] == hashlib.sha256(files[n]).hexdigest() for n in names),
        "answers.csv names every copy with its SHA-256")
    expect(all(len(rows[n]) == 6 and all(d in "0123456789" and len(d) == 1 for d in rows[n][2:])
               for n in names), "answers.csv gives one digit for each dial a, b, c, d")
    faults = {n: [text for passed, text in check_pe.check(files[n], args.arch) if not passed]
              for n in names}
    expect(not any(faults.values()), "every copy passes the release checks of its PE image %s"
           % ({n: f for n, f in faults.items() if f} or ""))
    answers = {tuple(rows[n][2:]) for n in names}
    expect(len(answers) == len(names), "no two copies share an answer (%d distinct)" % len(answers))
    sums = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=first,
                          capture_output=True, text=True)
    expect(sums.returncode == 0 and sums.stdout.count(": OK") == len(names),
           "sha256sum --check SHA256SUMS passes for every copy")

    # Stopped while building (a new seed, so every copy is rebuilt): nothing is left behind.
    parent = os.path.join(work, "stopped")
    os.mkdir(parent)
    process = subprocess.Popen([args.script, "12", "--seed", "5", "--out",
                                os.path.join(parent, "out"), "--arch", args.arch,
                                "--build-dir", build], stderr=subprocess.PIPE, text=True)
    while not os.listdir(parent) and process.poll() is None:
        time.sleep(0.01)
    staged = os.listdir(parent)
    process.send_signal(signal.SIGTERM)
    _, stderr = process.communicate()
    expect(staged and process.returncode == 130 and "interrupted; nothing written" in stderr,
           "stopped while building %s: exit %d, %r" % (staged, process.returncode, stderr.strip()))
    expect(os.listdir(parent) == [], "and nothing is left behind: %s" % os.listdir(parent))
    expect(not processes_in(build), "and no build process is left running")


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
            found.append(pid)
    return found


def can_run_32_bit():
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"], capture_output=True,
                              timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def test_solve(args, work):
    if not os.access(args.solver, os.X_OK):
        expect(False, "the end-to-end solver %s exists" % args.solver)
        return
    arch = "i686" if can_run_32_bit() else "x86_64"
    folder = os.path.join(work, "copies")
    result = run_variants(args.script, "2", "--seed", "31337", "--out", folder, "--arch", arch,
                          "--build-dir", os.path.join(args.build_root, "variants-" + arch))
    expect(result.returncode == 0, "variants 2 --arch %s: exit %d %s" % (
        arch, result.returncode, result.stderr.strip()))
    if result.returncode != 0:
        return
    _, rows = read_answers(folder)
    one, two = sorted(rows)
    answer = {name: "".join(rows[name][2:]) for name in (one, two)}
    expect(answer[one] != answer[two], "%s and %s have different answers (%s, %s)" % (
        one, two, answer[one], answer[two]))
    expect(read_folder(folder)[one] != read_folder(folder)[two], "and different bytes")
    for program, digits, opens in [(one, answer[one], True), (two, answer[two], True),
                                   (one, answer[two], False), (two, answer[one], False)]:
        solved = subprocess.run([args.solver, os.path.join(folder, program), digits],
                                capture_output=True, text=True, timeout=300)
        want = 0 if opens else 1
        expect(solved.returncode == want, "%s with %s: %s (solver exit %d, expected %d)" % (
            program, digits, "opens" if opens else "stays closed", solved.returncode, want))
        if solved.returncode != want:
            print(solved.stdout + solved.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("mode", choices=["arguments", "seeds", "solve"])
    parser.add_argument("--build-root")
    parser.add_argument("--arch", default="i686")
    parser.add_argument("--solver")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="padlock-variants-test-")
    try:
        {"arguments": test_arguments, "seeds": test_seeds, "solve": test_solve}[args.mode](
            args, work)
    finally:
        for base, dirs, _ in os.walk(work):
            for name in dirs:
                os.chmod(os.path.join(base, name), 0o755)
        shutil.rmtree(work)
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
