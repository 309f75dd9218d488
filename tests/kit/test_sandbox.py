"""The sandbox's pure parts (kit.sandbox): the command line that makes a sandbox, the uid it drops
to, the names of the files given to a run, what is kept of its output and how a run is told. The
runs themselves, with hostile programs under Wine, are tests/release/sandbox_test.py."""
import io
import json
import os

import pytest

from kit import sandbox
from kit.errors import Refused
from kit.sandbox import Kept, Limits, RunResult

LIMITS = Limits(seconds=5, memory=1 << 29, tasks=64, disk=32 << 20, output=10)


def command(identity=None, template=False, files=None):
    return sandbox.bwrap_command(identity, "i686", LIMITS, 7, 4, 8, template,
                                 files if files is not None else {"copy.exe": 9, "list.txt": 10})


def options(line, name):
    """The arguments that follow each occurrence of the option name."""
    return [line[i + 1:i + 3] for i, word in enumerate(line) if word == name]


@pytest.mark.parametrize("flag", ["--unshare-all", "--unshare-user", "--disable-userns",
                                  "--die-with-parent", "--new-session", "--clearenv"])
def test_every_sandbox_is_cut_off(flag):
    assert flag in command()


def test_only_the_system_is_bound_from_the_machine_and_read_only():
    line = command()
    bound = options(line, "--ro-bind") + options(line, "--bind")
    assert [source for source, _ in bound] == ["/usr"] + [
        p for p in sandbox.ETC_FILES if os.path.exists(p)]
    assert all(source == target for source, target in bound)
    assert "--bind" not in line and "--bind-fd" not in line
    # The template is bound from its descriptor, writable only while it is made.
    assert options(line, "--ro-bind-fd") == [["8", "/sandbox/.template"]]
    assert options(command(template=True), "--bind-fd") == [["8", "/sandbox/.template"]]


def test_the_home_and_tmp_are_private_and_limited():
    line = command()
    sizes = {line[i + 5]: int(line[i + 1]) for i, word in enumerate(line) if word == "--size"}
    assert sizes == {sandbox.HOME: LIMITS.disk, "/tmp": sandbox.TMP_BYTES}
    assert line[line.index("--tmpfs", line.index(str(LIMITS.disk))) + 1] == sandbox.HOME


def test_files_are_copied_in_read_only_under_their_names():
    line = command(files={"copy.exe": 9, "list.txt": 10})
    data = [(line[i - 1], line[i + 1], line[i + 2]) for i, word in enumerate(line)
            if word == "--ro-bind-data" and line[i + 2] != "/sandbox/.start"]
    assert data == [("0444", "9", "/sandbox/copy.exe"), ("0444", "10", "/sandbox/list.txt")]
    with pytest.raises(Refused):
        command(files={"../answers.csv": 9})


def test_the_environment_is_the_runs_own():
    line = command()
    names = {name for name, _ in options(line, "--setenv")}
    assert names == set(sandbox.wine_environment("i686"))
    home = os.path.expanduser("~")
    assert home == "/" or all(home not in value for _, value in options(line, "--setenv"))
    assert line[-1] == "--"


@pytest.mark.parametrize("euid, dropped", [(0, True), (1000, False)])
def test_root_drops_to_an_unused_id_with_no_capabilities(euid, dropped):
    identity = sandbox.dropped_id(euid)
    assert (identity is not None) == dropped
    line = command(identity)
    if dropped:
        assert identity is not None and identity > 0
        assert line[:7] == ["setpriv", "--reuid=%d" % identity, "--regid=%d" % identity,
                            "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
                            "--no-new-privs"]
        assert line[7] == "bwrap"
    else:
        assert line[0] == "bwrap"


def test_the_dropped_id_is_no_accounts():
    assert sandbox.free_id(0) > 0  # root's is taken
    assert sandbox.free_id(sandbox.DROPPED_ID) >= sandbox.DROPPED_ID


def test_the_limits_are_set_inside():
    assert sandbox.limit_command(LIMITS) == [
        "prlimit", "--data=%d" % LIMITS.memory, "--nproc=64", "--core=0", "--"]


@pytest.mark.parametrize("name, safe", [
    ("copy.exe", True), ("a_b-1.txt", True), ("x" * 100, True), ("x" * 101, False),
    ("../answers.csv", False), (".template", False), ("a/b", False), ("", False),
    ("é.exe", False), ("a b.exe", False), ("-rf", False),
])
def test_names_of_files_given_to_a_run(name, safe):
    if safe:
        assert sandbox.safe_name(name) == name
        assert sandbox.windows_path(name) == "Z:\\sandbox\\" + name
    else:
        with pytest.raises(Refused):
            sandbox.safe_name(name)


def test_output_is_kept_up_to_its_limit_and_counted():
    kept = Kept(10)
    kept.read_all(io.BytesIO(b"0123456789abcdef" * 10000))
    assert kept.text() == "0123456789" and kept.total == 160000


@pytest.mark.parametrize("fields, told", [
    (dict(exit_code=3, timed_out=False, killed=False, started=True), "exit code 3"),
    (dict(exit_code=None, timed_out=True, killed=True, started=True, seconds=8.0),
     "stopped after the time limit (8 s)"),
    (dict(exit_code=None, timed_out=False, killed=True, started=True), "killed"),
    (dict(exit_code=None, timed_out=False, killed=False, started=False,
          notes=("setup: starting Xvfb failed",)), "not started: setup: starting Xvfb failed"),
    (dict(exit_code=0, timed_out=False, killed=False, started=True, left=(12, 13)),
     "exit code 0, 2 processes left and ended"),
])
def test_a_run_is_told(fields, told):
    given = dict(stdout="", stderr="", seconds=1.0)
    given.update(fields)
    assert RunResult(**given).describe() == told


def test_the_namespace_is_read_from_bwraps_info():
    assert sandbox.pid_namespace("") is None
    own = json.dumps({"child-pid": os.getpid(), "cgroup-namespace": 1})
    assert sandbox.pid_namespace(own) == os.readlink("/proc/self/ns/pid")
    assert os.getpid() in sandbox.namespace_members(sandbox.pid_namespace(own))


def test_the_template_links_wines_own_files(tmp_path, monkeypatch):
    builtin = tmp_path / "wine"
    builtin.mkdir()
    (builtin / "kernel32.dll").write_bytes(b"MZ builtin")
    (builtin / "user32.dll").write_bytes(b"MZ builtin too")
    monkeypatch.setattr(sandbox, "BUILTIN_DIRS", (str(builtin),))
    system = tmp_path / "prefix" / "drive_c" / "windows" / "system32"
    system.mkdir(parents=True)
    (system / "KERNEL32.dll").write_bytes(b"MZ builtin")  # the same bytes: linked
    (system / "user32.dll").write_bytes(b"MZ builtin 2")  # same size, other bytes: kept
    (system / "own.dll").write_bytes(b"MZ builtin")  # no builtin of that name: kept
    assert sandbox.slim_prefix(str(tmp_path / "prefix")) == 1
    assert os.readlink(system / "KERNEL32.dll") == str(builtin / "kernel32.dll")
    assert not (system / "user32.dll").is_symlink() and not (system / "own.dll").is_symlink()


@pytest.mark.parametrize("program, files, inside", [
    ("/class/submissions/ada/patched.exe", {}, "patched.exe"),
    ("/class/submissions/ada/pätched.exe", {}, "program.exe"),  # not a safe name: a fixed one
    ("/tmp/driver.exe", {"copy.exe": "/class/x.exe"}, "driver.exe"),
    ("/class/x.exe", {"copy.exe": "/class/x.exe"}, "copy.exe"),  # given: its name there
    ("/a/list.txt", {"list.txt": "/b/list.txt"}, "program.exe"),  # its own name is taken
])
def test_the_program_is_named_inside(monkeypatch, program, files, inside):
    box = sandbox.Sandbox("i686")
    box.work = "/nowhere"
    started = {}
    monkeypatch.setattr(box, "start", lambda args, template, limits, files, stdin: started.update(
        args=args, files=files))
    box.run(program, ["x"], files)
    assert started["args"] == [sandbox.windows_path(inside), "x"]
    assert started["files"][inside] == program and len(started["files"]) == len(files) + (
        inside not in files)
