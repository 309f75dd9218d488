"""What the kit reads from the environment (kit.environment): read there only, and named in the
--help of each command that reads it."""
import os
import re
import subprocess
import sys

import pytest

import kit
from kit import environment, keys
from kit.commands import COMMANDS
from kit.errors import Refused

KIT = os.path.dirname(kit.__file__)


@pytest.mark.parametrize("config, home, path", [
    ("/srv/cfg", "/home/ada", "/srv/cfg/padlock/teacher.key"),
    ("", "/home/ada", "/home/ada/.config/padlock/teacher.key"),
    (None, "/home/ada", "/home/ada/.config/padlock/teacher.key"),
])
def test_the_key_is_found_where_the_configuration_is(monkeypatch, config, home, path):
    monkeypatch.setenv("HOME", home)
    if config is None:
        monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    else:
        monkeypatch.setenv("XDG_CONFIG_HOME", config)
    assert keys.default_key_path() == path


CORES = len(os.sched_getaffinity(0))


@pytest.mark.parametrize("text, jobs", [(None, CORES), ("", CORES), (" 3 ", 3), ("1", 1),
                                        ("0", None), ("-1", None), ("two", None)])
def test_build_jobs(monkeypatch, text, jobs):
    if text is None:
        monkeypatch.delenv("PADLOCK_JOBS", raising=False)
    else:
        monkeypatch.setenv("PADLOCK_JOBS", text)
    if jobs is None:
        with pytest.raises(Refused, match="PADLOCK_JOBS"):
            environment.build_jobs()
    else:
        assert environment.build_jobs() == jobs


def test_the_default_jobs_are_the_cores_this_process_may_use():
    """Narrowed to one core (as taskset or a container does), the default is one job."""
    shown = subprocess.run(
        [sys.executable, "-c", "import os; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
         "from kit.environment import build_jobs; print(build_jobs())"],
        cwd=os.path.dirname(os.path.dirname(kit.__file__)), capture_output=True, text=True,
        env={k: v for k, v in os.environ.items() if k != "PADLOCK_JOBS"})
    assert (shown.returncode, shown.stdout.strip()) == (0, "1"), shown.stderr


@pytest.mark.parametrize("name, names", [
    ("variants", ["XDG_CONFIG_HOME", "PADLOCK_JOBS", "PADLOCK_VM_CPUS"]),
    # The key (--key, by default where XDG_CONFIG_HOME says) to check the pages; the driver's
    # build; the emulated PC.
    ("verify", ["XDG_CONFIG_HOME", "PADLOCK_JOBS", "WINEPREFIX", "PADLOCK_VM_CPUS"]),
    ("hints", ["XDG_CONFIG_HOME"]),
    ("grade", []),
    ("handout", []),
])
def test_each_help_names_what_its_command_reads(capsys, name, names):
    """Exactly those, each once, in the table's order (tests/kit/test_commands.py checks them
    against what each command's run reads)."""
    with pytest.raises(SystemExit):
        COMMANDS[name].main()(["--help"])
    shown = capsys.readouterr().out
    listed = re.findall(r"^  ([A-Z_]+) ", shown.partition("\nEnvironment:")[2], re.MULTILINE)
    assert listed == names
    assert names or "Environment: none of the kit's variables is read." in shown


def test_a_variable_the_kit_does_not_know_cannot_be_declared():
    with pytest.raises(ValueError, match="PADLOCK_NOTHING"):
        environment.help_text("PADLOCK_JOBS", "PADLOCK_NOTHING")


def test_nothing_else_in_the_kit_reads_the_environment():
    readers = re.compile(r"os\.environ\.get|os\.getenv|os\.environ\[|environ\.setdefault")
    found = []
    for name in sorted(os.listdir(KIT)):
        if name.endswith(".py") and name != "environment.py":
            with open(os.path.join(KIT, name)) as f:
                found += ["%s: %s" % (name, line.strip()) for line in f if readers.search(line)]
    assert found == []
