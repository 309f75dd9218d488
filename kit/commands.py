"""The kit's commands, by the name a teacher types (scripts/<name>, a thin launcher each), and
how a launcher starts one: the whole process set up first (kit.processes.set_up_process), then
the command's main(argv), whose exit code is the process's.

Every command is the same kind of thing: its parser is kit.options.command_parser's (its --help
opens with what it does, and ends with its exit codes and the environment it reads), and its
main(argv) returns kit.errors.run's exit code. A command's module is imported when it is asked
for, so that a launcher loads its own command only. tests/kit/test_commands.py runs them all
through COMMANDS.
"""
import importlib
from collections.abc import Callable
from typing import NamedTuple, cast

from kit.processes import set_up_process

Main = Callable[[list[str] | None], int]


class Command(NamedTuple):
    """A command: the module whose main(argv) it is, and whether it takes in the orphans of its
    children (the build's, which outlive the Ninja that started them)."""
    module: str
    takes_in_orphans: bool

    def main(self) -> Main:
        return cast(Main, importlib.import_module(self.module).main)


COMMANDS = {
    "variants": Command("kit.variants", True),
    "verify": Command("kit.verify", False),
    "grade": Command("kit.grade", False),
    "hints": Command("kit.hints.command", False),
    "handout": Command("kit.handout", False),
    "patches": Command("kit.patches", False),
}


def launch(name: str, argv: list[str]) -> int:
    """The exit code of the command name run with argv in a process of its own (a launcher's)."""
    command = COMMANDS[name]
    main = command.main()
    set_up_process(command.takes_in_orphans)
    return main(argv)
