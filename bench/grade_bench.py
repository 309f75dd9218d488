#!/usr/bin/env python3
"""The grader on large submissions files: time, peak memory and what it writes.

  bench/grade_bench.py [--rows N] [--copies K] [--wide W] [--keep DIR]

Writes a class of K copies as scripts/variants lays it out (an answer sheet and an answer key:
each copy's places at a class-wide base plus 4 x its own level, no two copies at one address)
and submissions files: N rows of the same row, N of a mix (right answers, another copy's digits
and addresses, copies found by id and by checksum, cells that cannot be read), N of a form's
export (a time column, e-mails in another case, one combination cell, a question mapped with
--column, every student handing in many times), and 100 and 1000 rows under a header of
--wide empty columns (grading must stay linear in the header's width too). Runs scripts/grade on each under /usr/bin/time -v and prints the wall and CPU time, the
peak resident memory, and the sizes of the gradebook and the class page. Figures only: nothing
here passes or fails. On a machine shared with other work the wall time follows its load; the
CPU time does not.
"""
import argparse
import csv
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRADE = os.path.join(ROOT, "scripts", "grade")
sys.path.insert(0, ROOT)
from kit.answerkey import KEY_HEADER, TEMPLATE_HEADER  # noqa: E402 (the checkout's kit/)
from kit.files import ANSWERS_HEADER, csv_text  # noqa: E402

# Where the places of a copy at level 0 are; a copy at level L has them 4 x L bytes further.
PLACES = {"TForm1::image": 0x401a30, "MakeToken(int, std::string&)": 0x431f70,
          "check call": 0x401a9b, "token comparison": 0x4022c4, "stored digits": 0x454c20}
COLUMN_ITEMS = {"check": "check call", "compare": "token comparison",
                "MakeToken": "MakeToken(int, std::string&)", "digits": "stored digits"}


def make_class(folder, copies):
    answers, key, classes = [], [], []
    for k in range(copies):
        name, student = "padlock-s%03d.exe" % k, "s%03d" % k
        digest = hashlib.sha256(name.encode()).hexdigest()
        answer = "%04d" % ((k * 7919 + 1234) % 10000)
        level = (k * 13) % copies if copies % 13 else k  # no two copies share a place
        places = {item: va + 4 * level for item, va in PLACES.items()}
        answers.append([name, digest] + list(answer) + [student, "Student %d" % k])
        for item, va in places.items():
            key.append([name, item, "0x%08x" % va, "0x0", "55", "", "", student])
        for column, item in COLUMN_ITEMS.items():
            key.append([name, column, "0x%08x" % places[item], "0x0", "55", "", "", student])
        classes.append((name, digest, answer, student, places))
    with open(os.path.join(folder, "answers.csv"), "w") as f:
        f.write(csv_text(ANSWERS_HEADER, answers))
    with open(os.path.join(folder, "answer-key.csv"), "w") as f:
        f.write(csv_text(KEY_HEADER, key))
    return classes


def row(copy, by="file", digits_of=None, places_of=None):
    name, digest, answer, student, places = copy
    digits = (digits_of or copy)[2]
    places = (places_of or copy)[4]
    found = {"file": name, "sha256": digest, "student": ""}[by]
    return [student, found] + list(digits) + [
        "0x%08x" % places[COLUMN_ITEMS["check"]], "%xh" % places[COLUMN_ITEMS["compare"]],
        "%08X" % places[COLUMN_ITEMS["MakeToken"]], "0x%x" % places[COLUMN_ITEMS["digits"]]]


def mixed_rows(classes, count):
    kinds = [
        lambda i, c, o: row(c),
        lambda i, c, o: row(c, by="sha256"),
        lambda i, c, o: row(c, by="student"),
        lambda i, c, o: row(c, digits_of=o),
        lambda i, c, o: row(c, places_of=o),
        lambda i, c, o: [c[3], c[0], "1", "2", "x", "4", "0xZZ", "", "", ""],
        lambda i, c, o: ["", "padlock-unknown.exe", "1", "2", "3", "4"] + [""] * 4,
    ]
    for i in range(count):
        copy, other = classes[i % len(classes)], classes[(i * 7 + 3) % len(classes)]
        yield kinds[i % len(kinds)](i, copy, other)


def form_rows(classes, count):
    """A form's export: a time, the collected e-mail in another case, one combination cell and the
    check under the form's own question, every student handing in again and again."""
    header = ["Timestamp", "Email Address", "Combination", "Response 1"]
    rows = []
    for i in range(count):
        name, digest, answer, student, places = classes[i % len(classes)]
        rows.append(["2026-12-%02d %02d:%02d:%02d" % (1 + i // 86400 % 28, i // 3600 % 24,
                                                     i // 60 % 60, i % 60),
                     student.upper(), " ".join(answer),
                     ".text:%08X" % places[COLUMN_ITEMS["check"]]])
    return header, rows


def measure(submissions, folder, *options):
    result = subprocess.run(["/usr/bin/time", "-v", GRADE, submissions, folder, *options],
                            capture_output=True, text=True)
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    hours, minutes, seconds = wall.groups()
    seconds = int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, result.stderr).group(1))
              for kind in ("User", "System"))
    book = os.path.join(folder, "gradebook.csv")
    page = os.path.join(folder, "gradebook.html")
    with open(book, newline="") as f:
        lines = sum(1 for _ in csv.reader(f)) - 1
    return (result.returncode, seconds, cpu, peak / 1024, os.path.getsize(submissions),
            os.path.getsize(book), lines, os.path.getsize(page) if os.path.exists(page) else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--copies", type=int, default=30)
    parser.add_argument("--wide", type=int, default=1_000_000,
                        help="empty columns beside the header of the wide files")
    parser.add_argument("--keep", help="write the class and submissions here (kept)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="padlock-grade-bench-") as work:
        folder = args.keep or work
        os.makedirs(folder, exist_ok=True)
        classes = make_class(folder, args.copies)
        print("%d copies, %d rows a file; scripts/grade under /usr/bin/time -v" % (
            args.copies, args.rows))
        print("%-10s %5s %9s %8s %10s %11s %15s %8s %10s" % (
            "file", "exit", "wall (s)", "CPU (s)", "peak (MB)", "input (MB)", "gradebook (MB)",
            "rows", "page (KB)"))
        form_header, forms = form_rows(classes, args.rows)
        wide = TEMPLATE_HEADER + [""] * args.wide
        for name, header, rows, options in [
                ("duplicates", TEMPLATE_HEADER, [row(classes[0])] * args.rows, []),
                ("mixed", TEMPLATE_HEADER, mixed_rows(classes, args.rows), []),
                ("form", form_header, forms, ["--column", "check=Response 1"]),
                ("wide-100", wide, [row(c) for c in classes * 4][:100], []),
                ("wide-1000", wide, [row(c) for c in classes * 40][:1000], [])]:
            submissions = os.path.join(folder, name + ".csv")
            with open(submissions, "w") as f:
                f.write(csv_text(header, rows))
            code, seconds, cpu, peak, size, book, lines, page = measure(submissions, folder,
                                                                        *options)
            print("%-10s %5d %9.2f %8.2f %10.1f %11.2f %15.2f %8d %10.1f" % (
                name, code, seconds, cpu, peak, size / 1e6, book / 1e6, lines, page / 1e3))
    return 0


if __name__ == "__main__":
    sys.exit(main())
