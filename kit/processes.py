"""The kit's child processes: each in a process group of its own, ended as a whole when the kit
stops or is stopped; and what a command's launcher sets up for the whole process before the
command runs (set_up_process), never the command's main(argv): a test that calls main in-process
keeps its own signal handlers, and its process stays no subreaper.
"""
import ctypes
import os
import signal
import subprocess
import tempfile
import threading
import time
from collections.abc import Callable, Sequence
from types import FrameType
from typing import Any

STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


# Every process the kit starts is a child in a process group of its own, listed here from
# the moment it exists, so that a stop signal, wherever it lands, finds and ends the whole group
# (CMake, Ninja; objdump). The stop signals are blocked from before the fork until the child is
# listed, and again while a group is being ended. Ninja runs each job in a group of the job's own
# and a nested build may outlive the Ninja that started it, so the kit also takes in orphaned
# descendants (a child subreaper) and, when stopped, ends every process below it before it exits.
children: list[subprocess.Popen[Any]] = []
PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans() -> None:
    """Makes this process the child subreaper of its descendants (Linux)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # not Linux: the process groups alone


def live_processes() -> dict[int, tuple[int, int]]:
    """{pid: (parent pid, process group)} of the live processes (zombies left out), from /proc."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            found[int(pid)] = (int(fields[1]), int(fields[2]))
    return found


def descendants() -> set[int]:
    """The live processes below this one."""
    parents = {pid: parent for pid, (parent, _) in live_processes().items()}
    below = {os.getpid()}
    found = set(below)
    while found:
        found = {pid for pid, parent in parents.items() if parent in below} - below
        below |= found
    return below - {os.getpid()}


def stop_descendants() -> None:
    """Ends every process below this one and reaps those it has taken in."""
    for _ in range(1000):
        left = descendants()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass
        if not left:
            return
        time.sleep(0.01)


class SignalsHeld:
    """Blocks the stop signals for the duration of a with block; one that arrives meanwhile is
    delivered at the end."""

    def __enter__(self) -> None:
        self.mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

    def __exit__(self, *_: object) -> None:
        signal.pthread_sigmask(signal.SIG_SETMASK, self.mask)


def unblock_in_child() -> None:
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def spawn(command: Sequence[str], **options: Any) -> "subprocess.Popen[Any]":
    with SignalsHeld():
        process = subprocess.Popen(command, start_new_session=True,
                                   preexec_fn=unblock_in_child, **options)
        children.append(process)
    return process


def finish(process: "subprocess.Popen[Any]") -> None:
    """Ends a child's process group unless it has ended, and reaps it."""
    with SignalsHeld():
        if process.poll() is None:
            stop_group(process)
        else:
            stop_group_members(process)
        children.remove(process)


def stop_group(process: "subprocess.Popen[Any]") -> None:
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    process.wait()
    stop_group_members(process)


def stop_group_members(process: "subprocess.Popen[Any]") -> None:
    for attempt in range(500):  # the group's last members may take a moment to exit
        try:
            os.killpg(process.pid, signal.SIGTERM if attempt < 400 else signal.SIGKILL)
        except ProcessLookupError:
            return
        time.sleep(0.01)


def stop_children() -> None:
    with SignalsHeld():
        for process in list(children):
            finish(process)
        stop_descendants()


def run_lines(command: Sequence[str], limit: float,
              on_line: Callable[[str], object] | None = None,
              **options: Any) -> tuple[int | None, str, str]:
    """Runs a command as a child, passing each line of its output to on_line as it comes, and
    stops it as a whole after limit seconds. Returns (its exit code, or None when it was
    stopped; its output; its error output)."""
    stopped = threading.Event()

    def stop_it() -> None:
        stopped.set()
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    with tempfile.TemporaryFile("w+", errors="replace") as errors:
        process = spawn(command, stdout=subprocess.PIPE, stderr=errors, text=True,
                        errors="replace", **options)
        timer = threading.Timer(limit, stop_it)
        timer.start()
        lines = []
        assert process.stdout is not None
        try:
            assert process.stdout is not None  # stdout=PIPE
            for line in process.stdout:
                lines.append(line)
                if on_line:
                    on_line(line)
            process.wait()
        finally:
            timer.cancel()
            finish(process)
        errors.seek(0)
        error_text = errors.read()
    if stopped.is_set():
        return None, "".join(lines), error_text + "stopped after %d s" % limit
    return process.returncode, "".join(lines), error_text


def raise_interrupt(signum: int, _frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def stop_on_signals() -> None:
    """A stop signal (Ctrl-C, SIGTERM, SIGHUP) raises KeyboardInterrupt in the main thread."""
    for number in STOP_SIGNALS:
        signal.signal(number, raise_interrupt)


def set_up_process(takes_in_orphans: bool) -> None:
    """What a command's launcher sets up for the whole process before main(argv): a stop signal
    raises KeyboardInterrupt (kit.errors says it, exit 130), and a command whose children start
    processes of their own (a build) takes in their orphans, so that stopping it ends them all."""
    stop_on_signals()
    if takes_in_orphans:
        adopt_orphans()
