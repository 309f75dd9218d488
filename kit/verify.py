"""verify DIR [--driver EXE] [--build-dir DIR] [--vm | --direct] [--key FILE]

Starts every keyed copy in DIR (the copies of scripts/variants, with their answers.csv), the very
file that will be handed out, and tries it as a player would: the padlock must stay closed with a
wrong combination (another copy's answer where there is one) and open with its own. Each copy
is first checked against its SHA-256 in answers.csv.

The i686 copies run under 32-bit Wine: directly where this machine executes 32-bit code, else in
the emulated PC of scripts/i686-vm (one boot for all the copies; each copy is copied to the
machine's own disk and checked there against its SHA-256 again). x86_64 copies run under 64-bit
Wine. On this machine, the driver and the copies it tries run in the sandbox of kit.sandbox (as a
handed-in file does: a private Wine prefix, a display of its own, nothing of the account to
reach), each worker's share of the class in a sandbox of its own; never on the user's display.

The copies are tried by lockdriver (tests/e2e/lockdriver.cpp), a small Windows program of our own
that runs in the same Wine session: it starts each copy, clicks its dials and its keyhole with
the mouse messages a real mouse gives, and reads from outside whether the padlock opened. It is
built in the release build folder of the copies' width (default build/variants-<arch>, the one
scripts/variants uses) unless --driver names one.

Where the class has hint pages (scripts/hints), each copy's page is checked too, with the
teacher's key (--key FILE, default $XDG_CONFIG_HOME/padlock/teacher.key): every hint opens with
its own code to its copy's own text, none with the next copy's codes, and the page shows nothing
of the copy's answers before; a copy whose page does not pass fails. Without the class's key the
pages are not checked, which verify says.

The result of each copy is written to DIR/verify.csv (file, student, result, detail; readable by
its owner only), and recorded in the folder's made-by.json as a file the kit wrote. On a terminal
the run shows its stages as they go, with the copies tried (n of N) and the time left;
elsewhere a line for each stage. The exit code is 0 when every copy passed, 1 when one did not
(each is named), 2 when the folder cannot be verified at all (or the results cannot be written),
130 when interrupted.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

from kit.build import ROOT, build_folder, build_target, configure, default_build_dir
from kit.environment import build_jobs
from kit.errors import DONE, FAILED, REFUSED, run
from kit.files import (ANSWERS_FILE, RECORD_FILE, RESULTS_FILE, Refused, add_to_record,
                       csv_text, replace_private, sha256)
from kit.classfolder import Copy, read_copies
from kit.hints.checks import check_pages
from kit.keys import default_key_path, read_key
from kit.parallel import each, tell
from kit.pe import arch_of
from kit.options import add_build_dir, add_key, command_parser
from kit.processes import run_lines, stop_children
from kit.runner import Runner
from kit.progress import Progress

RESULT_FILE = RESULTS_FILE
RESULT_HEADER = ["file", "student", "result", "detail"]
# Time limits: per copy in the emulated PC (about ten times slower than the host), and to start.
VM_SECONDS_PER_COPY = 90
VM_SECONDS_START = 300
HOST_SECONDS_PER_COPY = 60


class Tried(NamedTuple):
    """What trying a copy of the answer sheet gave: its result (pass or fail) and what was seen,
    a row of verify.csv."""
    copy: Copy
    result: str
    detail: str


def clicks(wrong: str, right: str) -> int:
    """How many clicks the driver makes on the dials to set wrong from off (one click to 0, one
    more for each digit), then right from wrong."""
    return sum(int(w) + 1 + abs(int(r) - int(w)) for w, r in zip(wrong, right))


def choose_wrong(copies: Sequence[Copy]) -> Dict[str, str]:
    """{file: the wrong combination a copy is tried with}: another copy's answer where there is
    one, the one that takes the fewest clicks; else the answer with every digit one higher (9
    wrapping to 0)."""
    answers = sorted({copy.answer for copy in copies})
    wrong: Dict[str, str] = {}
    for copy in copies:
        others = [a for a in answers if a != copy.answer]
        if others:
            wrong[copy.file] = min(others, key=lambda a: clicks(a, copy.answer))
        else:
            wrong[copy.file] = "".join(str((int(d) + 1) % 10) for d in copy.answer)
    return wrong


def can_run_32_bit() -> bool:
    """True when this machine runs 32-bit Windows programs under its own Wine (the one probe,
    scripts/runs-32-bit)."""
    try:
        return subprocess.run([os.path.join(ROOT, "scripts", "runs-32-bit")],
                              capture_output=True).returncode == 0
    except OSError:
        return False


def build_driver(arch: str, build_dir: str, progress: Progress) -> str:
    """lockdriver.exe of the given width, built in a release build folder of that width."""
    with build_folder(build_dir, arch):
        with open(os.path.join(build_dir, "verify.log"), "w") as log:
            # No copies: the list of the last run's copies went with that run.
            configure(build_dir, arch, log, "-DPADLOCK_VARIANTS_FILE=")
            build_target(build_dir, "lockdriver", log, progress)
    return os.path.join(build_dir, "tests", "e2e", "lockdriver.exe")


def windows_path(path: str) -> str:
    """The path as Wine's drive Z: (the root folder) names it."""
    return "Z:" + path.replace("/", "\\")


def write_list(path: str, entries: Sequence[Tuple[str, str, str]]) -> None:
    with open(path, "w", newline="") as f:
        f.writelines("%s\t%s\t%s\n" % entry for entry in entries)


def read_results(text: str) -> Dict[str, Tuple[str, str]]:
    """{program: (result, detail)} from the driver's lines."""
    results = {}
    for line in text.splitlines():
        parts = line.rstrip("\r").split("\t")
        if len(parts) == 3 and parts[1] in ("pass", "fail"):
            results[parts[0]] = (parts[1], parts[2])
    return results


def driven_lines(progress: Progress, total: int,
                 passed_on: Optional[Callable[[str], None]] = None) -> Callable[[str], None]:
    """A reader of the lines that a run of the drivers prints: counts the copies tried (each
    driver prints a line per copy, program, result and detail) on progress, and passes the other
    lines on as they come."""
    tried = [0]

    def line(text: str) -> None:
        if len(text.rstrip("\r\n").split("\t")) == 3:
            tried[0] += 1
            progress.count(min(tried[0], total))
        elif passed_on and text.strip():
            passed_on(text.rstrip())

    return line


class DriverRun(NamedTuple):
    """What one run of the driver saw: {file: (result, detail)} of the copies it reported, its
    exit code (None when it was stopped) and its error output."""
    results: dict[str, tuple[str, str]]
    code: int | None
    err: str


def no_result(code: int | None, err: str) -> str:
    """The detail of a copy the driver gave no result for: how the driver ended."""
    return "no result: the driver %s%s" % (
        "was stopped" if code is None else "ended with exit %s" % code,
        ": " + err.splitlines()[-1] if err.strip() else "")


def drive(copies: Sequence[Copy], wrong: Dict[str, str], folder: str, runner: Runner
          ) -> DriverRun:
    """Runs the driver on the copies in a sandbox of its own (kit.runner: each copy under a
    name of the run's, with a Wine prefix and a display of the sandbox's own), each tried with
    its wrong combination ({file: digits}); tells (kit.parallel) each copy tried."""
    paths = [os.path.join(folder, c.file) for c in copies]
    inside, done = runner.run_list(paths, [(c.answer, wrong[c.file]) for c in copies],
                                   120 + HOST_SECONDS_PER_COPY * len(copies))
    files = {inside_name: os.path.basename(path) for inside_name, path in inside.items()}
    results = {files[p]: r for p, r in read_results(done.stdout).items() if p in files}
    for _ in results:
        tell("tried")
    code = None if done.timed_out or not done.started else done.exit_code
    err = done.stderr if done.started else "; ".join(done.notes) or done.stderr
    return DriverRun(results, code, err)


def try_directly(copies: Sequence[Copy], wrong: Dict[str, str], folder: str, arch: str,
                 driver: str, progress: Progress
                 ) -> Tuple[Dict[Copy, Tuple[str, str]], Tuple[Optional[int], str]]:
    """Runs the driver under Wine on this machine, in the sandbox (kit.runner), each copy tried
    with its wrong combination ({file: digits}), the copies shared among as many workers as
    PADLOCK_JOBS allows (kit.parallel), each run in a sandbox of its own. Returns a result for
    every copy (a copy a driver gave none says how that driver ended)."""
    workers = min(build_jobs(), len(copies))
    shares = [copies[k::workers] for k in range(workers)]
    tried = [0]

    def told(_: object) -> None:
        tried[0] += 1
        progress.count(min(tried[0], len(copies)))

    with Runner(arch, driver) as runner:
        progress.stage("preparing the sandbox")
        runner.sandbox()  # its template, made once here, before the workers start
        progress.stage("trying the copies under Wine in the sandbox%s" % (
            " (%d at once)" % workers if workers > 1 else ""), len(copies))
        runs = each(lambda k: drive(shares[k], wrong, folder, runner), range(workers),
                    jobs=workers, told=told)
    results: Dict[Copy, Tuple[str, str]] = {}
    for share, seen in zip(shares, runs):
        for c in share:
            results[c] = seen.results.get(c.file) or ("fail", no_result(seen.code, seen.err))
    return results, (0, "")


def try_in_vm(copies: Sequence[Copy], wrong: Dict[str, str], folder: str, driver: str,
              progress: Progress
              ) -> Tuple[Dict[Copy, Tuple[str, str]], Tuple[Optional[int], str]]:
    """Runs the driver in the emulated PC, one boot for all the copies, each tried with its
    wrong combination ({file: digits})."""
    with tempfile.TemporaryDirectory(prefix="padlock-verify-vm-") as share:
        os.mkdir(os.path.join(share, "copies"))
        # Inside the machine each copy is /opt/verify/<file>, which Wine sees as Z:\opt\verify.
        programs = {c: windows_path("/opt/verify/" + c.file) for c in copies}
        for c in copies:
            shutil.copyfile(os.path.join(folder, c.file), os.path.join(share, "copies", c.file))
        shutil.copyfile(driver, os.path.join(share, "lockdriver.exe"))
        for script in ("xdisplay", os.path.join("i686-vm", "guest-session")):
            shutil.copy(os.path.join(ROOT, "scripts", script), share)
        with open(os.path.join(share, "sums.txt"), "w") as f:
            f.writelines("%s\t%s\n" % (c.file, c.sha256) for c in copies)
        write_list(os.path.join(share, "copies.txt"),
                   [(programs[c], c.answer, wrong[c.file]) for c in copies])
        shutil.copyfile(os.path.join(ROOT, "scripts", "i686-vm", "verify-job"),
                        os.path.join(share, "job"))
        # The machine's image first (made once, about fifteen minutes), outside the run's time.
        progress.stage("finding the emulated PC's image (scripts/i686-vm/image)")
        image = subprocess.run([os.path.join(ROOT, "scripts", "i686-vm", "image")],
                               stdout=subprocess.PIPE, text=True)
        if image.returncode != 0:
            raise Refused("the emulated PC is not available (scripts/i686-vm/image failed)")
        limit = VM_SECONDS_START + VM_SECONDS_PER_COPY * len(copies)
        # One machine for the whole class, with the processors scripts/i686-vm/run gives it
        # (PADLOCK_VM_CPUS, else every host core).
        env = dict(os.environ, PADLOCK_VM_IMAGE=image.stdout.strip())
        progress.stage("trying the copies in the emulated PC", len(copies))
        code, _, err = run_lines([os.path.join(ROOT, "scripts", "i686-vm", "run"), share,
                                  str(limit)], limit + 120,
                                 driven_lines(progress, len(copies), progress.write), env=env)

        def read(name: str) -> str:
            try:
                with open(os.path.join(share, name)) as f:
                    return f.read()
            except OSError:
                return ""

        if read("sums.rc").strip() not in ("", "0"):
            raise Refused("the copies in the emulated PC are not the files of the answer sheet: "
                          + read("sums.out").strip())
        results = read_results(read("results.txt"))
        return {c: results[programs[c]] for c in copies if programs[c] in results}, (
            code, (err + read("driver.err")).strip())


def folder_state(folder: str) -> Tuple[Tuple[int, int], Optional[str], Optional[str]]:
    """What identifies the class a folder holds: the folder itself (device and inode: a folder
    put in its place is another), and the SHA-256 of its record and of its answer sheet."""
    def digest(name: str) -> Optional[str]:
        path = os.path.join(folder, name)
        return sha256(path) if os.path.lexists(path) else None

    found = os.stat(folder)
    return (found.st_dev, found.st_ino), digest(RECORD_FILE), digest(ANSWERS_FILE)


def write_results(folder: str, tried: Sequence[Tried]) -> str:
    """Writes what trying each copy gave ([Tried]) to DIR/verify.csv."""
    path = os.path.join(folder, RESULT_FILE)
    replace_private(path, csv_text(RESULT_HEADER, [
        [t.copy.file, t.copy.student, t.result, t.detail] for t in tried]))
    return path


def page_faults(folder: str, key_path: Optional[str], progress: Progress,
                total: int = 0) -> Dict[str, Optional[str]]:
    """{file: fault or None} of the copies' hint pages (kit.hints.checks.check_pages); {} when the
    folder has none, or they cannot be checked (said on the screen)."""
    try:
        key = read_key(os.path.abspath(key_path or default_key_path()))
    except Refused as error:
        progress.write("verify: the hint pages were not checked (give the class's key with "
                       "--key): %s" % error)
        return {}
    progress.stage("opening each copy's hint page with its codes", total)
    try:
        faults = check_pages(folder, key, progress.count)
    except Refused as error:
        progress.abandon()
        progress.write("verify: the hint pages were not checked: %s" % error)
        return {}
    progress.end()
    if faults is None:
        progress.write("verify: no hint pages in %s (scripts/hints make makes them)" % folder)
    return faults or {}


class FileCheck(NamedTuple):
    """A copy's file checked against the answer sheet: what is wrong with it, else its width."""
    fault: Optional[str]
    arch: Optional[str]


def file_check(folder: str, copy: Copy) -> FileCheck:
    """Checks a copy's file: there, the file of the answer sheet (its SHA-256), a Windows
    program."""
    path = os.path.join(folder, copy.file)
    if not os.path.isfile(path):
        return FileCheck("missing", None)
    if sha256(path) != copy.sha256:
        return FileCheck("its SHA-256 is not the one in answers.csv", None)
    arch = arch_of(path)
    return FileCheck(None, arch) if arch else FileCheck("not a Windows program", None)


def verify(folder: str, driver: Optional[str] = None, build_dir: Optional[str] = None,
           route: Optional[str] = None, progress: Optional[Progress] = None,
           key_path: Optional[str] = None) -> List[Tried]:
    """Verifies the copies in folder; returns what trying each gave ([Tried], in the answer
    sheet's order)."""
    progress = progress or Progress("verify")
    folder = os.path.realpath(folder)
    if not os.path.isdir(folder):
        raise Refused("%s is not a folder" % folder)
    state = folder_state(folder)
    copies = read_copies(folder)
    pages = page_faults(folder, key_path, progress, len(copies))
    wrong = choose_wrong(copies)
    seen: Dict[str, Tuple[str, str]] = {}  # file: (result, detail)

    def fail(copy: Copy, detail: str) -> None:
        seen[copy.file] = ("fail", detail)

    to_try: List[Copy] = []
    arches: set[str] = set()
    progress.stage("checking the copies against %s" % ANSWERS_FILE, len(copies))
    checked = each(lambda c: file_check(folder, c), copies, done=progress.count)
    progress.end()
    for c, check in zip(copies, checked):
        if check.fault or not check.arch:
            fail(c, check.fault or "not a Windows program")
        else:
            to_try.append(c)
            arches.add(check.arch)
    if len(arches) > 1:
        raise Refused("the folder holds both i686 and x86_64 copies: verify one width at a time")
    if to_try:
        arch = arches.pop()
        if route is None:
            route = "direct" if arch == "x86_64" or can_run_32_bit() else "vm"
        if route == "vm" and arch != "i686":
            raise Refused("the emulated PC runs i686 copies only; these are %s" % arch)
        if not driver:
            progress.stage("building the driver")
        driver = os.path.abspath(driver) if driver else build_driver(
            arch, os.path.abspath(build_dir or default_build_dir(arch)), progress)
        if arch_of(driver) != arch:
            raise Refused("the driver %s is not an %s program" % (driver, arch))
        started = time.monotonic()
        if route == "vm":
            results, (code, err) = try_in_vm(to_try, wrong, folder, driver, progress)
        else:
            results, (code, err) = try_directly(to_try, wrong, folder, arch, driver, progress)
        progress.end()
        seconds = time.monotonic() - started
        for c in to_try:
            if c in results:
                seen[c.file] = results[c]
            else:
                fail(c, no_result(code, err))
        print("verify: %d %s (%s) tried in %.0f s (%.1f s a copy), %s" % (
            len(to_try), "copy" if len(to_try) == 1 else "copies", arch, seconds,
            seconds / len(to_try),
            "in the emulated PC" if route == "vm" else "under Wine on this machine"))
    for c in copies:
        if pages.get(c.file):
            seen[c.file] = ("fail", "; ".join(filter(None, [seen.get(c.file, ("", ""))[1],
                                                            pages[c.file]])))
    tried = [Tried(c, *seen[c.file]) for c in copies]
    # The results are the class's that was read: a folder replaced or changed meanwhile (made
    # again, another class moved in) gets none of them.
    if not os.path.isdir(folder) or folder_state(folder) != state:
        raise Refused("%s changed while its copies were tried (another folder in its place, or "
                      "its %s or %s changed): the results are not written; verify it again" % (
                          folder, RECORD_FILE, ANSWERS_FILE))
    write_results(folder, tried)
    add_to_record(folder, RESULT_FILE)
    return tried


def parser() -> argparse.ArgumentParser:
    # The emulated PC is chosen by this machine too (no --vm), so its variable is the command's;
    # so is the Wine prefix the copies are tried in.
    result = command_parser("verify", __doc__.split("\n\n")[1], codes={
        DONE: "done: every copy passed",
        FAILED: "a copy did not pass (each is named)",
        REFUSED: "the folder cannot be verified at all, or the results cannot be written (the "
                 "message says why)"}, reads=["WINEPREFIX", "PADLOCK_VM_CPUS"])
    result.add_argument("folder", metavar="DIR", help="the copies and their answers.csv")
    result.add_argument("--driver", metavar="EXE",
                        help="a built lockdriver.exe of the copies' width")
    add_build_dir(result, "for the driver")
    where = result.add_mutually_exclusive_group()
    where.add_argument("--vm", dest="route", action="store_const", const="vm",
                       help="use the emulated PC even where 32-bit code runs here")
    where.add_argument("--direct", dest="route", action="store_const", const="direct",
                       help="run under Wine on this machine")
    add_key(result, "to check the hint pages")
    return result


def main(argv: list[str] | None = None) -> int:
    """The command scripts/verify (its process set up by the launcher: kit.commands)."""
    args = parser().parse_args(argv)
    progress = Progress("verify")
    return run("verify", lambda: verified(args, progress), progress.abandon)


def verified(args: argparse.Namespace, progress: Progress) -> int:
    """Verifies the folder the arguments name and says how it went; the exit code."""
    try:
        tried = verify(args.folder, args.driver, args.build_dir, args.route, progress, args.key)
    finally:
        stop_children()
    failed = [t for t in tried if t.result != "pass"]
    results = os.path.join(os.path.abspath(args.folder), RESULT_FILE)
    if failed:
        print("verify: %d of %d copies did not pass (results in %s):" % (
            len(failed), len(tried), results), file=sys.stderr)
        for t in failed:
            print("  %s%s: %s" % (t.copy.file, " (%s)" % t.copy.student if t.copy.student
                                  else "", t.detail), file=sys.stderr)
        return FAILED
    print("verify: all %d copies passed (results in %s)" % (len(tried), results))
    return DONE
