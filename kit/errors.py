"""The kit's one error type, its exit codes, and the one place that turns what stops a command
into a message and an exit code.

Convention: a command's main(argv) returns run(name, body): body does the work and returns DONE
or FAILED; whatever stops it is said in one line (or a few, for a refusal that lists faults) on
the standard error, prefixed with the command's name, never as a traceback:

  Refused            what the kit refuses (a bad argument, a file it cannot use), saying why:
                     REFUSED
  OSError            what the system refused (a full disk, a file that cannot be read or written),
                     naming the file and the reason: REFUSED
  KeyboardInterrupt  Ctrl-C, or a stop signal (kit.processes.stop_on_signals): INTERRUPTED
Standard output that closes early (grade ... | head) is no error: what is left to print goes
nowhere, and the command ends as it would have.
"""
import os
import sys
from typing import Any, Callable, Optional, TextIO

# The exit codes, the same for every command (each --help lists them, as does docs/TEACHERS.md).
DONE = 0  # everything was done
FAILED = 1  # done, and something failed: a copy did not pass, cells could not be read
REFUSED = 2  # refused or stopped by an error, saying why: what it names was not done
INTERRUPTED = 130  # stopped by Ctrl-C or a stop signal (128 + SIGINT, as shells count it)
EXIT_CODES = ("Exit codes: 0 done; 1 done, but something failed (named); 2 refused or stopped "
              "by an error, nothing more written (the message says why); 130 interrupted.")


class Refused(Exception):
    """A request that cannot be carried out; the message says why."""


def printable(text: str) -> str:
    """text as it may be printed: every character that is not printable escaped (\\x1b,
    \\u202e)."""
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() else (
        "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c) if ord(c) < 0x10000
        else "\\U%08x" % ord(c)) for c in text)


def described(error: OSError) -> str:
    """An OSError as a person reads it: the file, then the system's reason."""
    names = [n for n in (error.filename, error.filename2) if n is not None]
    reason = error.strerror or str(error)
    return "%s: %s" % (" -> ".join(map(str, names)), reason) if names else reason


class ClosableOutput:
    """The standard output, which a reader may close early (| head): from then on what is
    written goes nowhere (its descriptor on /dev/null, so that the last flush at exit finds
    somewhere to write)."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.gone = False

    def write(self, text: str) -> int:
        if not self.gone:
            try:
                return self.stream.write(text)
            except BrokenPipeError:
                self.close_early()
        return len(text)

    def flush(self) -> None:
        if not self.gone:
            try:
                self.stream.flush()
            except BrokenPipeError:
                self.close_early()

    def close_early(self) -> None:
        self.gone = True
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, self.stream.fileno())
            os.close(null)
        except (OSError, ValueError, AttributeError):
            pass

    def __getattr__(self, name: str) -> Any:
        return getattr(self.stream, name)


def run(command: str, body: Callable[[], int], on_stop: Optional[Callable[[], None]] = None,
        interrupted: str = "interrupted") -> int:
    """The exit code of a command whose work is body() (DONE or FAILED), with what stops it said
    on the standard error as the module's convention says (an interrupt in the words given).
    on_stop() is called first whenever it stops (a progress line to clear); cleanups belong in
    body's own finally."""
    output = sys.stdout
    if not isinstance(output, ClosableOutput):
        sys.stdout = ClosableOutput(output)  # type: ignore[assignment]
    try:
        return body()
    except BaseException as error:
        if not isinstance(error, (Refused, OSError, KeyboardInterrupt)):
            raise
        if on_stop:
            on_stop()
        if isinstance(error, KeyboardInterrupt):
            say(command, interrupted)
            return INTERRUPTED
        if isinstance(error, BrokenPipeError) and getattr(sys.stdout, "gone", False):
            return DONE
        say(command, str(error) if isinstance(error, Refused) else described(error))
        return REFUSED
    finally:
        sys.stdout.flush()
        sys.stdout = output


def say(command: str, text: str) -> None:
    """A line (or lines) of a command on the standard error."""
    try:
        # Line ends kept: a refusal may list its faults a line each.
        print("%s: %s" % (command, "\n".join(map(printable, text.split("\n")))),
              file=sys.stderr)
    except OSError:
        pass  # no standard error to say it on
