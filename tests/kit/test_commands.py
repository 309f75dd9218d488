"""Every command of the kit (kit.commands.COMMANDS) is the same kind of thing, run here through
one table: a refusal exits 2 saying why; a reader that closes the output early (| true) loses
lines only; Ctrl-C exits 130 saying so, nothing written; an output that cannot be written
(/dev/full) is said, exit 2, what was written whole; every --help opens with what the command
does, lists its exit codes, 130 too, and every variable it reads. The launchers set up the
process (signals, subreaper); main(argv) called in-process leaves the caller's alone."""
import csv
import ctypes
import hashlib
import os
import re
import resource
import signal
import subprocess
import sys
import zipfile
from typing import NamedTuple

import pytest

import gradeclass
import stubs
from gradeclass import HEADER
from kit import commands, environment, processes, verify
from kit.hints import command as hints
from kit.commands import COMMANDS
from kit.errors import DONE, FAILED, INTERRUPTED, REFUSED

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
KEY = bytes(range(32))
RELEASED = "hints: check level 1 released to s03\n  s03: "  # what hints_run's release says


class Run(NamedTuple):
    """A command's run as a teacher types it: its arguments, the file it writes, and the folder
    whose contents only the run may change."""
    argv: list
    product: str
    watched: str


def teachers_key(tmp_path, monkeypatch):
    """The teacher's key where XDG_CONFIG_HOME says, as no --key below gives it."""
    config = tmp_path / "config"
    (config / "padlock").mkdir(parents=True, mode=0o700)
    path = config / "padlock" / "teacher.key"
    path.write_text(KEY.hex() + "\n")
    path.chmod(0o600)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(config))


def variants_run(tmp_path, monkeypatch):
    stubs.stub_build(monkeypatch)
    (tmp_path / "classes").mkdir()
    out = tmp_path / "classes" / "2b"
    return Run(["2", "--label", "2b", "--out", str(out), "--build-dir", str(tmp_path / "build")],
               str(out / "answers.csv"), str(tmp_path / "classes"))


def verify_run(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    driver = tmp_path / "lockdriver.exe"
    driver.write_bytes(stubs.tiny_pe("i686", b"driver"))
    monkeypatch.setattr(verify, "try_directly", lambda copies, *_: (
        {c: ("pass", "opened") for c in copies}, (0, "")))
    return Run([str(folder), "--driver", str(driver), "--direct"], str(folder / "verify.csv"),
               str(folder))


def grade_run(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    (tmp_path / "subs.csv").write_text(HEADER + "\ns01,,4,0,9,2,,,,\n")
    return Run([str(tmp_path / "subs.csv"), str(folder)], str(folder / "gradebook.csv"),
               str(folder))


def hints_run(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder), full=True)
    gradeclass.write_record(str(folder), KEY)
    hints.make(str(folder), KEY)
    return Run(["release", str(folder), "--student", "s03", "--item", "check", "--level", "1"],
               str(folder / "hints-ledger.csv"), str(folder))


def handout_run(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    folder.mkdir()
    rows = ["file,sha256,a,b,c,d,student,name"]
    for i, student in enumerate(["s2026-014", "s2026-015", "s2026-016"]):
        data = b"MZ copy of " + student.encode()
        (folder / ("padlock-%s.exe" % student)).write_bytes(data)
        rows.append("padlock-%s.exe,%s,%s,%s," % (student, hashlib.sha256(data).hexdigest(),
                                                  ",".join("%04d" % (4092 + i)), student))
    (folder / "answers.csv").write_text("\n".join(rows) + "\n")
    out = folder / "handout.zip"
    return Run([str(folder), "--worksheet", os.path.join(FIXTURES, "exports-moodle-worksheet.csv"),
                "--out", str(out)], str(out), str(folder))


def patches_run(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    names = stubs.make_class(str(folder), students=["s01", "s02"])
    handed = tmp_path / "handed-in" / "s01"
    handed.mkdir(parents=True)
    (handed / "padlock.exe").write_bytes((folder / names[0]).read_bytes())
    return Run([str(tmp_path / "handed-in"), str(folder)], str(folder / "patches.csv"),
               str(folder))


RUNS = {"variants": variants_run, "verify": verify_run, "grade": grade_run, "hints": hints_run,
        "handout": handout_run, "patches": patches_run}
# Each command given a file or folder that is not there, which its refusal names.
REFUSALS = {
    "variants": ["--roster", "/nonexistent/roster.csv", "--label", "2b"],
    "verify": ["/nonexistent/class"],
    "grade": ["/nonexistent/subs.csv", "/nonexistent/class"],
    "hints": ["release", "/nonexistent/class", "--all", "--item", "check", "--level", "1"],
    "handout": ["/nonexistent/class", "--worksheet", "w.csv", "--out", "/nonexistent/h.zip"],
    "patches": ["/nonexistent/handed-in", "/nonexistent/class"],
}


def test_the_table_is_every_command():
    assert sorted(RUNS) == sorted(REFUSALS) == sorted(COMMANDS)
    scripts = os.path.join(ROOT, "scripts")
    launchers = set()
    for name in os.listdir(scripts):
        if os.path.isfile(os.path.join(scripts, name)):
            with open(os.path.join(scripts, name), errors="replace") as f:
                text = f.read()
            if "kit.commands" in text:
                assert 'launch("%s", sys.argv[1:])' % name in text, name
                launchers.add(name)
    assert launchers == set(COMMANDS)


def tree(folder):
    """Every path below folder, with each file's SHA-256, to compare before and after."""
    found = []
    for top, folders, files in os.walk(folder):
        found += [(os.path.relpath(os.path.join(top, name), folder), None) for name in folders]
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found.append((os.path.relpath(os.path.join(top, name), folder),
                              hashlib.sha256(f.read()).hexdigest()))
    return sorted(found, key=lambda entry: entry[0])


def whole(path):
    """Whether a table or archive the kit wrote is whole: every row of a table ends its line, an
    archive reads back."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.testzip() is None and len(archive.namelist()) > 0
    with open(path, newline="") as f:
        text = f.read()
    return text.endswith("\n") and len(list(csv.reader(text.splitlines()))) >= 2


@pytest.fixture
def place(tmp_path, monkeypatch):
    teachers_key(tmp_path, monkeypatch)
    return tmp_path, monkeypatch


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_a_refusal_exits_2_naming_what_is_wrong(place, capsys, name):
    assert COMMANDS[name].main()(REFUSALS[name]) == REFUSED
    said = capsys.readouterr().err.splitlines()
    assert said and said[-1].startswith(name + ": ") and "/nonexistent/" in said[-1]


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_a_usage_error_exits_2_with_the_usage(capsys, name):
    with pytest.raises(SystemExit) as stop:
        COMMANDS[name].main()(["--no-such-option"])
    assert stop.value.code == REFUSED
    said = capsys.readouterr().err
    assert said.startswith("usage: %s " % name) and "\n%s: error: " % name in said


class Reads(dict):
    """os.environ, noting each variable the kit reads (not a library: matplotlib reads
    XDG_CONFIG_HOME for its own settings)."""

    def __init__(self, environ):
        super().__init__(environ)
        self.environ = environ
        self.read = set()

    def note(self, name):
        if sys._getframe(2).f_globals.get("__name__", "").startswith("kit."):
            self.read.add(name)

    def __getitem__(self, name):
        self.note(name)
        return super().__getitem__(name)

    def get(self, name, default=None):
        self.note(name)
        return super().get(name, default)

    def __contains__(self, name):
        self.note(name)
        return super().__contains__(name)


def help_of(name, capsys):
    with pytest.raises(SystemExit) as stop:
        COMMANDS[name].main()(["--help"])
    assert stop.value.code == DONE
    return capsys.readouterr().out


def section(text, title):
    """{name: what it says} of a section of a --help: its lines "  NAME  meaning" after title."""
    found = re.search(r"^%s:\n((?:  .*\n?)*)" % title, text, re.MULTILINE)
    return dict(re.findall(r"^  (\S+) +(.+)$", found.group(1), re.MULTILINE)) if found else {}


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_a_closed_output_loses_lines_only_and_every_variable_read_is_in_the_help(
        place, capsys, name):
    """grade ... | true: the reader is gone before the command says anything. The run reads the
    key where XDG_CONFIG_HOME says; what it reads of the environment, its --help names."""
    tmp_path, monkeypatch = place
    run = RUNS[name](tmp_path, monkeypatch)
    reads = Reads(os.environ)
    monkeypatch.setattr(os, "environ", reads)
    captured = sys.stdout
    read, write = os.pipe()
    os.close(read)
    with os.fdopen(write, "w") as closed:
        monkeypatch.setattr(sys, "stdout", closed)
        code = COMMANDS[name].main()(run.argv)
        monkeypatch.setattr(sys, "stdout", captured)
        monkeypatch.setattr(os, "environ", reads.environ)
    assert code == DONE
    assert whole(run.product)
    listed = section(help_of(name, capsys), "Environment")
    assert reads.read & set(environment.VARIABLES) <= set(listed)
    if name in ("variants", "verify", "hints"):
        assert "XDG_CONFIG_HOME" in reads.read  # the key was found there


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_an_output_that_cannot_be_written_is_said_and_what_was_written_is_whole(
        place, capsys, name):
    tmp_path, monkeypatch = place
    run = RUNS[name](tmp_path, monkeypatch)
    captured = sys.stdout
    with open("/dev/full", "w") as full:
        monkeypatch.setattr(sys, "stdout", full)
        code = COMMANDS[name].main()(run.argv)
        monkeypatch.setattr(sys, "stdout", captured)
    assert code == REFUSED
    said = capsys.readouterr().err.splitlines()
    assert said[-1] == "%s: the standard output: No space left on device" % name
    assert whole(run.product)


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_ctrl_c_exits_130_saying_so_and_nothing_is_written(place, capsys, name):
    """Ctrl-C as the command makes its first file."""
    tmp_path, monkeypatch = place
    run = RUNS[name](tmp_path, monkeypatch)
    before = tree(run.watched)
    real = os.open

    def interrupted(path, flags, *rest, **options):
        if flags & os.O_CREAT and str(path).startswith(str(tmp_path)):
            monkeypatch.setattr(os, "open", real)
            os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C does
        return real(path, flags, *rest, **options)

    monkeypatch.setattr(os, "open", interrupted)
    code = COMMANDS[name].main()(run.argv)
    monkeypatch.setattr(os, "open", real)
    assert code == INTERRUPTED
    assert re.search(r"^%s: interrupted" % name, capsys.readouterr().err, re.MULTILINE)
    assert tree(run.watched) == before


# Each command's own exit codes, besides 0, 2 and 130.
OWN_CODES = {"variants": {FAILED}, "verify": {FAILED}, "grade": {FAILED}, "hints": set(),
             "handout": set(), "patches": {FAILED}}


@pytest.mark.parametrize("name", sorted(COMMANDS))
def test_every_help_opens_with_what_it_does_and_lists_its_exit_codes(capsys, name):
    text = help_of(name, capsys)
    opening = " ".join(text.split("\n\n")[1].split())
    # In a teacher's words: no function or module of the kit's (export_text, kit.hints).
    assert not re.search(r"\b[a-z]+_[a-z_]+\b|\bkit\.|\(\)", opening), opening
    codes = section(text, "Exit codes")
    assert set(map(int, codes)) == {DONE, REFUSED, INTERRUPTED} | OWN_CODES[name]
    assert all(meaning.strip() for meaning in codes.values())
    environment_section = section(text, "Environment")
    assert set(environment_section) <= set(environment.VARIABLES)
    assert environment_section or "Environment: none of the kit's variables is read." in text


def test_the_help_names_what_an_option_reads(capsys):
    """The variable comes with the option that reads it: without --key, verify and hints find
    the key where XDG_CONFIG_HOME says, so their --help says so."""
    for name in ("variants", "verify", "hints"):
        text = help_of(name, capsys)
        assert "--key FILE" in text and "XDG_CONFIG_HOME" in section(text, "Environment")


PR_GET_CHILD_SUBREAPER = 37


def adopts_orphans():
    """Whether this process is a child subreaper (prctl)."""
    flag = ctypes.c_int(0)
    assert ctypes.CDLL(None).prctl(PR_GET_CHILD_SUBREAPER, ctypes.byref(flag), 0, 0, 0) == 0
    return flag.value != 0


def signal_state():
    return {number: signal.getsignal(number) for number in processes.STOP_SIGNALS}, \
        adopts_orphans()


@pytest.mark.parametrize("name", ["variants", "verify"])
def test_main_in_process_leaves_the_callers_signals_and_reaping_alone(place, capsys, name):
    tmp_path, monkeypatch = place
    run = RUNS[name](tmp_path, monkeypatch)
    before = signal_state()
    assert COMMANDS[name].main()(run.argv) == DONE
    assert signal_state() == before


LAUNCH = """
import signal, sys
sys.path[:0] = [%r, %r]
from kit import commands, processes
from test_commands import adopts_orphans
try:
    commands.launch(%r, ["--help"])
except SystemExit:
    pass
print(all(signal.getsignal(n) is processes.raise_interrupt for n in processes.STOP_SIGNALS),
      adopts_orphans(), file=sys.stderr)
"""


@pytest.mark.parametrize("name, orphans", [("variants", True), ("verify", False),
                                           ("grade", False), ("hints", False),
                                           ("handout", False)])
def test_a_launch_sets_up_the_process_before_the_command(name, orphans):
    """Every stop signal raises KeyboardInterrupt; variants, whose build's children outlive
    Ninja, takes in orphans."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = subprocess.run([sys.executable, "-c", LAUNCH % (ROOT, here, name)],
                           capture_output=True, text=True, check=True)
    assert found.stdout.startswith("usage: %s" % name)
    assert found.stderr.split() == ["True", str(orphans)]


def launched(name, run, stdout):
    return subprocess.run([os.path.join(ROOT, "scripts", name)] + run.argv, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=60)


# The commands that run as they are, with no stand-in for the build or Wine.
LAUNCHED = ["grade", "hints", "handout"]


@pytest.mark.parametrize("name", LAUNCHED)
def test_a_launched_command_piped_into_true_or_dev_full(place, name):
    """scripts/hints release DIR --student s03 --item check --level 1 | true: no traceback,
    exit 0, the release in the ledger; onto /dev/full: said, exit 2, the ledger whole."""
    tmp_path, monkeypatch = place
    (tmp_path / "piped").mkdir()
    run = RUNS[name](tmp_path / "piped", monkeypatch)
    read, write = os.pipe()
    os.close(read)  # the reader is gone before the command says anything
    try:
        result = launched(name, run, write)
    finally:
        os.close(write)
    assert (result.returncode, result.stderr.count("Traceback")) == (DONE, 0), result.stderr
    assert whole(run.product)
    (tmp_path / "full").mkdir()
    run = RUNS[name](tmp_path / "full", monkeypatch)
    with open("/dev/full", "w") as full:
        result = launched(name, run, full)
    assert (result.returncode, result.stderr.splitlines()[-1]) == (
        REFUSED, "%s: the standard output: No space left on device" % name), result.stderr
    assert whole(run.product)


def test_a_launched_command_says_what_it_did(place):
    tmp_path, monkeypatch = place
    run = RUNS["hints"](tmp_path, monkeypatch)
    result = launched("hints", run, subprocess.PIPE)
    assert result.returncode == DONE and result.stdout.startswith(RELEASED), result.stderr


def test_the_launch_runs_the_named_command(place, capsys):
    tmp_path, monkeypatch = place
    run = RUNS["hints"](tmp_path, monkeypatch)
    monkeypatch.setattr(commands, "set_up_process", lambda orphans: None)  # pytest's own
    assert commands.launch("hints", run.argv) == DONE
    assert capsys.readouterr().out.startswith(RELEASED)


def file_size_limit():
    """A disk that takes no file over 64 bytes: the system refuses the write beyond (EFBIG), as
    a full one does (ENOSPC), in the middle of the file."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the error, not the signal that ends the run
    resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))


@pytest.mark.parametrize("name", LAUNCHED)
def test_a_file_the_disk_does_not_take_is_named_and_nothing_is_written(place, name):
    tmp_path, monkeypatch = place
    run = RUNS[name](tmp_path, monkeypatch)
    before = tree(run.watched)
    result = subprocess.run([os.path.join(ROOT, "scripts", name)] + run.argv,
                            preexec_fn=file_size_limit, capture_output=True, text=True,
                            timeout=60)
    assert (result.returncode, result.stderr.splitlines()[-1:]) == (
        REFUSED, ["%s: %s: File too large" % (name, run.product)]), result.stderr
    assert tree(run.watched) == before
