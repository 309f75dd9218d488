"""What a long run tells as it goes: its stages, and within a stage n of N with the time left.

Convention: on a terminal, each stage is a line and the counting within it a status line that is
rewritten in place (at most a few times a second); elsewhere (a log, a pipe) each stage is a
line when it begins and a line when it ends, with its count and time, and nothing in between.
Everything goes to the standard error, so that the standard output keeps the run's result.
"""
import sys
import time
from typing import Callable, TextIO

REDRAW_SECONDS = 0.25


def duration(seconds: float) -> str:
    """A duration as a person reads it: 45 s, 3 min 20 s, 1 h 05 min."""
    seconds = int(round(seconds))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 3600:
        return "%d min %02d s" % divmod(seconds, 60)
    return "%d h %02d min" % (seconds // 3600, seconds % 3600 // 60)


def time_left(done: int, total: int, elapsed: float) -> float | None:
    """The time the rest will take at the pace so far, or None before anything is done."""
    if done <= 0 or total <= done:
        return None if done <= 0 else 0.0
    return elapsed / done * (total - done)


class Progress:
    """The stages of one command's run, told on stream (standard error by default)."""

    def __init__(self, command: str, stream: TextIO | None = None,
                 clock: Callable[[], float] = time.monotonic) -> None:
        self.command = command
        self.stream = stream or sys.stderr
        self.clock = clock
        self.on_terminal = self.stream.isatty()
        self.stage_name: str | None = None
        self.started = self.drawn_at = 0.0
        self.done = self.total = 0
        self.status_shown = False

    def stage(self, name: str, total: int = 0) -> None:
        """Begins a stage, ending the one before; total is what it will count (0: nothing)."""
        self.end()
        self.stage_name, self.total, self.done = name, total, 0
        self.started = self.drawn_at = self.clock()
        self.write("%s: %s%s" % (self.command, name, " (%d)" % total if total else ""))

    def count(self, done: int, total: int | None = None) -> None:
        """Within the stage, done of total are done."""
        if total is not None:
            self.total = total
        self.done = done
        if not self.on_terminal or self.stage_name is None:
            return
        now = self.clock()
        if now - self.drawn_at < REDRAW_SECONDS and done < self.total:
            return
        self.drawn_at = now
        left = time_left(done, self.total, now - self.started)
        text = "  %d of %d%s" % (done, self.total,
                                 ", about %s left" % duration(left) if left else "")
        self.stream.write("\r\033[K" + text)
        self.stream.flush()
        self.status_shown = True

    def end(self) -> None:
        """Ends the stage: a line with its count, if any, and its time."""
        if self.stage_name is None:
            return
        self.clear_status()
        counted = "%d of %d, " % (self.done, self.total) if self.total else ""
        self.write("%s: %s: done (%s%s)" % (self.command, self.stage_name, counted,
                                            duration(self.clock() - self.started)))
        self.stage_name = None

    def abandon(self) -> None:
        """Leaves the stage without a word (the run failed or was stopped: it says so)."""
        self.clear_status()
        self.stage_name = None

    def clear_status(self) -> None:
        if self.status_shown:
            self.stream.write("\r\033[K")
            self.status_shown = False

    def write(self, line: str) -> None:
        self.clear_status()
        self.stream.write(line + "\n")
        self.stream.flush()
