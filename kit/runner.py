"""The runner: the class's driver (lockdriver, tests/e2e/lockdriver.cpp) and the program it tries,
run together in a sandbox of their own (kit.sandbox), never under a plain Wine.

  patches   a handed-in file, as copy.exe beside lockdriver.exe, with `lockdriver --patch`: the
            combinations tried, then the rest of what a player does (read_report below)
  verify    a worker's share of the class copies, each under a name of the run's own
            (copy-0001.exe ...), with the driver's list mode, whose lines verify reads as before

The driver and the program share the sandbox, so the program could write lines that look like
the driver's. In the patch mode, every line of the driver's report begins with a nonce the kit
draws for the run and gives the driver on its standard input, which it reads before the program
starts and which no file of the run holds; the report is taken only from lines that carry it, in
the order the driver writes them, each once (what else the program wrote is left aside). The
driver marks itself not dumpable before it reads the nonce (its first line says whether that
took), so that the program, of the same user, cannot read the driver's memory. What this does
not stop (docs/SANDBOX.md): the program can have code of its own run in the driver by Windows'
means (a global window hook, a remote thread), or draw what the driver looks for (a dial panel
that moves) without the check. Such a program reaches nothing outside its sandbox.
"""
from __future__ import annotations

import os
import secrets
import tempfile
import threading
from typing import NamedTuple, Sequence

from kit.errors import Refused
from kit.sandbox import Limits, RunResult, Sandbox

DRIVER_NAME = "lockdriver.exe"
PROGRAM_NAME = "copy.exe"  # a handed-in file's name in the sandbox, whatever it was called
NONCE_BYTES = 16
OFF = "----"  # every dial off, as the driver takes it
# The steps of a player after the combinations, in the driver's order (lockdriver --patch).
STEPS = ("window", "dial", "about", "close")
# A patch run's time: the sandbox's start, a start of the copy for each combination that opens
# it (a few seconds each), the about panel's five seconds.
PATCH_BASE_SECONDS = 90.0
PATCH_SECONDS_PER_TRY = 10.0


class Tried(NamedTuple):
    """A combination tried: open, closed or failed (the copy stopped answering, or ended), and
    what the driver saw."""
    combination: str
    result: str
    detail: str


class Step(NamedTuple):
    """A step of the player: its name (STEPS), whether it went well, what the driver saw."""
    name: str
    ok: bool
    detail: str


class Report(NamedTuple):
    """What the driver reported of a patched copy: the combinations tried, the steps, the
    copy's exit code where it ended by the close button (None otherwise), whether the report
    reached its end, and faults of the report itself (lines out of order, twice, unknown)."""
    tries: list[Tried]
    steps: list[Step]
    exit_code: int | None
    ended: bool
    faults: list[str]
    hidden: bool = False  # the driver said its memory is closed to the program (first line)


def read_report(text: str, nonce: str, combinations: Sequence[str]) -> Report:
    """The driver's report from a run's output: only the lines that carry the nonce (from where
    it begins: the program's output may run into a line of the driver's), and only in the
    driver's order: each combination once, in the order given, then the steps in theirs, then
    the end; a line that breaks the order is a fault, and the report ends at it."""
    tries: list[Tried] = []
    steps: list[Step] = []
    faults: list[str] = []
    code: int | None = None
    ended = False
    hidden = False
    first = True
    marker = nonce + "\t"
    for line in text.splitlines():
        at = line.find(marker)
        if at < 0:
            continue
        fields = line[at + len(marker):].rstrip("\r").split("\t")
        if ended:
            faults.append("a line after the end of the report: %r" % "\t".join(fields)[:80])
            break
        was_first, first = first, False
        if fields[0] == "memory" and len(fields) == 2 and was_first:
            hidden = fields[1] == "hidden"
        elif fields[0] == "try" and len(fields) == 4:
            expected = combinations[len(tries)] if len(tries) < len(combinations) else None
            if (fields[1] != expected or [s.name for s in steps] != ["window"] or
                    fields[2] not in ("open", "closed", "failed")):
                faults.append("a try out of order: %r" % "\t".join(fields)[:80])
                break
            tries.append(Tried(fields[1], fields[2], fields[3]))
        elif fields[0] == "step" and len(fields) == 4:
            names = [s.name for s in steps]
            # The window comes first, before any try; the others follow the tries, in order;
            # "play" is the driver's word for a failure between the steps.
            if fields[1] == "window":
                good = not steps and not tries
            elif fields[1] in STEPS:
                good = names == list(STEPS[:STEPS.index(fields[1])]) and len(tries) == len(
                    combinations)
            else:
                good = fields[1] == "play" and bool(steps)
            if not good or fields[2] not in ("ok", "failed"):
                faults.append("a step out of order: %r" % "\t".join(fields)[:80])
                break
            steps.append(Step(fields[1], fields[2] == "ok", fields[3]))
        elif fields[0] == "end" and len(fields) == 2:
            if fields[1] != "-" and not fields[1].isdigit():
                faults.append("an end with no exit code: %r" % fields[1][:20])
                break
            code = int(fields[1]) if fields[1] != "-" else None
            ended = True
        else:
            faults.append("a line the driver does not write: %r" % "\t".join(fields)[:80])
            break
    return Report(tries, steps, code, ended, faults, hidden)


def new_nonce() -> str:
    return secrets.token_hex(NONCE_BYTES)


class Runner:
    """The sandbox of a width and the class's driver, for many runs from many threads: the
    sandbox's template is made at the first run (prepare), and kept until close."""

    def __init__(self, arch: str, driver: str) -> None:
        self.arch = arch
        self.driver = driver
        self.box: Sandbox | None = None
        self.refused: str | None = None
        self.lock = threading.Lock()

    def __enter__(self) -> "Runner":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def sandbox(self) -> Sandbox:
        """The prepared sandbox; Refused (the same every time) where runs cannot be sandboxed
        here."""
        with self.lock:
            if self.refused is not None:
                raise Refused(self.refused)
            if self.box is None:
                box = Sandbox(self.arch)
                try:
                    box.prepare()
                except Refused as error:
                    self.refused = str(error)
                    raise
                self.box = box
            return self.box

    def close(self) -> None:
        with self.lock:
            if self.box is not None:
                self.box.close()
                self.box = None

    def run_patch(self, program: str, combinations: Sequence[str]) -> tuple[Report, RunResult]:
        """Runs the program (a handed-in file, as copy.exe) with the driver's patch mode and the
        combinations, in a sandbox of its own; the driver's report, and how the run ended."""
        box = self.sandbox()
        nonce = new_nonce()
        limits = Limits(seconds=PATCH_BASE_SECONDS + PATCH_SECONDS_PER_TRY * len(combinations))
        done = box.run(self.driver, ["--patch", box.windows_path(PROGRAM_NAME), *combinations],
                       files={DRIVER_NAME: self.driver, PROGRAM_NAME: program}, limits=limits,
                       stdin=(nonce + "\n").encode())
        return read_report(done.stdout, nonce, combinations), done

    def run_list(self, programs: Sequence[str], listing: Sequence[tuple[str, str]],
                 seconds: float) -> tuple[dict[str, str], RunResult]:
        """Runs the driver's list mode on programs (paths), each tried with (right, wrong) of
        listing, in a sandbox of its own where each is copy-0001.exe ...; ({name inside: path},
        how the run ended): the driver's lines name the programs by their names inside."""
        box = self.sandbox()
        names = {"copy-%04d.exe" % (k + 1): path for k, path in enumerate(programs)}
        lines = "".join("%s\t%s\t%s\n" % (box.windows_path(name), right, wrong)
                        for name, (right, wrong) in zip(names, listing))
        with PrivateText(lines) as listed:
            done = box.run(self.driver, [box.windows_path("copies.txt")],
                           files={DRIVER_NAME: self.driver, "copies.txt": listed, **names},
                           limits=Limits(seconds=seconds))
        return {box.windows_path(name): path for name, path in names.items()}, done


class PrivateText:
    """A file of the text (the copies' answers: the driver's list), readable by its owner alone
    (the sandbox gets a copy, from a descriptor the kit opens), removed at the end of a with
    block."""

    def __init__(self, text: str) -> None:
        descriptor, self.path = tempfile.mkstemp(prefix="padlock-run-", suffix=".txt")
        with os.fdopen(descriptor, "w", newline="") as f:
            f.write(text)

    def __enter__(self) -> str:
        return self.path

    def __exit__(self, *_: object) -> None:
        try:
            os.remove(self.path)
        except OSError:
            pass
