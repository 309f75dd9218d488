"""The command line every command shares: one parser factory (command_parser) and the options
more than one command takes (--key, --build-dir), defined here once.

Convention: a command's --help opens with what it does for a teacher (the about text given),
then its options, then two sections the parser writes itself from what is declared:

  Exit codes:   each code the command ends with and what it means there: 0, 2 and 130 always
                (kit.errors.MEANINGS unless the command says more), 1 where the command gives
                it a meaning
  Environment:  every variable the command reads (kit.environment.VARIABLES), gathered from
                what its options declare (reading: an option that defaults from
                XDG_CONFIG_HOME declares it) and what the command reads whatever its options
"""
import argparse
import textwrap
from collections.abc import Iterable, Mapping, Sequence

from kit.environment import VARIABLES, help_text
from kit.errors import DONE, INTERRUPTED, MEANINGS, REFUSED

ALWAYS = (DONE, REFUSED, INTERRUPTED)  # the codes every command can end with
WIDTH = 96  # the width of the sections the parser writes


def reading(action: argparse.Action, *names: str) -> argparse.Action:
    """action, declared as reading the environment variables named (each one of VARIABLES)."""
    unknown = set(names) - set(VARIABLES)
    if unknown:
        raise ValueError("%s: not a variable the kit reads: %s" % (
            "/".join(action.option_strings) or action.dest, ", ".join(sorted(unknown))))
    action.reads = tuple(names)  # type: ignore[attr-defined]  # read back by CommandParser
    return action


class CommandParser(argparse.ArgumentParser):
    """The parser of one of the kit's commands (made by command_parser)."""

    def __init__(self, name: str, about: str, usage: str | None, codes: Mapping[int, str],
                 reads: Sequence[str]) -> None:
        super().__init__(prog=name, usage=usage, description=about, allow_abbrev=False,
                         formatter_class=argparse.RawDescriptionHelpFormatter)
        unknown = set(codes) - set(MEANINGS)
        if unknown:
            raise ValueError("not one of the kit's exit codes: %s" % sorted(unknown))
        self.codes = {code: codes.get(code, MEANINGS[code])
                      for code in MEANINGS if code in codes or code in ALWAYS}
        self.reads = tuple(reads)
        help_text(*self.reads)  # each one the kit knows

    def environment(self) -> list[str]:
        """The variables the command reads, in the order of VARIABLES."""
        declared = set(self.reads)
        for action in self._actions:
            declared.update(getattr(action, "reads", ()))
        return [name for name in VARIABLES if name in declared]

    def closing(self) -> str:
        """The sections after the options: the exit codes, then the environment."""
        lines = ["Exit codes:"]
        for code, meaning in self.codes.items():
            lines += textwrap.wrap(meaning, WIDTH, initial_indent="  %-5d" % code,
                                   subsequent_indent=" " * 7)
        names = self.environment()
        return "\n".join(lines) + "\n\n" + (help_text(*names) if names else
                                            "Environment: none of the kit's variables is read.")

    def format_help(self) -> str:
        self.epilog = self.closing()
        return super().format_help()


def command_parser(name: str, about: str, usage: str | None = None,
                   codes: Mapping[int, str] | None = None,
                   reads: Iterable[str] = ()) -> CommandParser:
    """The parser of the command name: about opens its --help (what it does for a teacher);
    codes gives what an exit code means for this command where it says more than
    kit.errors.MEANINGS, and FAILED where the command ends with it; reads names the variables it
    reads whatever its options (theirs are declared with reading)."""
    return CommandParser(name, about, usage, dict(codes or {}), tuple(reads))


def add_key(parser: argparse.ArgumentParser, purpose: str = "",
            missing: str = "") -> argparse.Action:
    """The teacher's key file option, --key FILE, by default where XDG_CONFIG_HOME says (None
    when not given: kit.keys.default_key_path finds it); purpose and missing say more of it in
    the help ("to check the hint pages"; what becomes of a missing file)."""
    return reading(parser.add_argument(
        "--key", metavar="FILE", help="the teacher's key file%s (default: "
        "$XDG_CONFIG_HOME/padlock/teacher.key, or ~/.config/padlock/teacher.key where "
        "XDG_CONFIG_HOME is not set)%s" % (", " + purpose if purpose else "",
                                          "; " + missing if missing else "")),
        "XDG_CONFIG_HOME")


def add_build_dir(parser: argparse.ArgumentParser, purpose: str) -> argparse.Action:
    """The release build folder option, --build-dir DIR (None when not given:
    kit.build.default_build_dir names it); building there runs PADLOCK_JOBS steps at once."""
    return reading(parser.add_argument(
        "--build-dir", metavar="DIR", help="the release build folder %s (default: "
        "build/variants-<arch>)" % purpose), "PADLOCK_JOBS")

