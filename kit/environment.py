"""What the kit reads from the environment: read here and nowhere else in the kit, and named in
the --help of each command that reads it (help_text): a command's options declare what they read
(kit.options), and VARIABLES is the one table of what each is.

  XDG_CONFIG_HOME  the folder of the teacher's key by default: $XDG_CONFIG_HOME/padlock/
                   teacher.key, or ~/.config/padlock/teacher.key where it is not set
  PADLOCK_JOBS     how many build steps, and how many copies' other work (kit.parallel), run at
                   once (default: the cores this process may use)
  WINEPREFIX       the Wine prefix verify tries copies in (its first worker; each other one a
                   copy of it, beside it, for the run): by default build/wine-win32 or
                   build/wine-win64 in this checkout, as scripts/wine-run has it
  PADLOCK_VM_CPUS  the emulated PC's processors, for i686 copies where this machine runs no
                   32-bit code: passed on to scripts/i686-vm/run, which reads it (default: every
                   host core)
"""
import os
import textwrap

from kit.errors import Refused

VARIABLES = {
    "XDG_CONFIG_HOME": "the teacher's key is $XDG_CONFIG_HOME/padlock/teacher.key by default "
                       "(where it is not set, ~/.config/padlock/teacher.key)",
    "PADLOCK_JOBS": "build steps and copies worked on at once (default: the cores this "
                    "process may use, %d here)" % len(os.sched_getaffinity(0)),
    "WINEPREFIX": "the Wine prefix the copies are tried in (each worker but the first in a "
                  "copy of it beside it, for the run; default build/wine-win32 or "
                  "build/wine-win64 in this checkout)",
    "PADLOCK_VM_CPUS": "the emulated PC's processors, for i686 copies where this machine runs "
                       "no 32-bit code (default: every host core)",
}


def default_jobs() -> int:
    """The cores this process may use (its CPU affinity, which a container or taskset narrows)."""
    return len(os.sched_getaffinity(0))


def config_home() -> str:
    """The folder of the user's configuration: XDG_CONFIG_HOME, else ~/.config."""
    return os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")


def build_jobs() -> int:
    """How many build steps (and copies' other work) run at once: PADLOCK_JOBS, a whole number
    from 1, else the cores this process may use."""
    text = os.environ.get("PADLOCK_JOBS", "").strip()
    if not text:
        return default_jobs()
    if not text.isdigit() or int(text) < 1:
        raise Refused("PADLOCK_JOBS=%r: a whole number of jobs at once, 1 or more" % text)
    return int(text)


def wine_prefix(root: str, width: str) -> str:
    """The Wine prefix of a width (win32, win64) that scripts/wine-run uses: WINEPREFIX, else
    build/wine-<width> in the checkout root."""
    return os.environ.get("WINEPREFIX") or os.path.join(root, "build", "wine-" + width)


def help_text(*names: str) -> str:
    """The lines of a command's --help that name the variables it reads (each one of
    VARIABLES), in the order of VARIABLES."""
    unknown = set(names) - set(VARIABLES)
    if unknown:
        raise ValueError("not a variable the kit reads: %s" % ", ".join(sorted(unknown)))
    return "Environment:\n" + "\n".join(
        "\n".join(textwrap.wrap(VARIABLES[name], 96, initial_indent="  %-17s" % name,
                                subsequent_indent=" " * 19))
        for name in VARIABLES if name in names)
