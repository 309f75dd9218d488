"""Running a Windows program that may be hostile (a student's handed-in file, or a class copy)
under Wine with nothing to reach.

Wine is no sandbox: under a plain `wine` a program reads and writes whatever the account may and
reaches the network. Here each run is a bubblewrap sandbox (bwrap) of its own:

  namespaces   its own user, pid, network (loopback alone), IPC, UTS and mount namespaces; no
               further user namespace inside; a terminal session of its own
  files        the system's /usr read-only, with the few files of /etc that Wine and Xvfb read;
               a private, empty home on a size-limited tmpfs (the run's disk), holding a fresh
               Wine prefix copied from the template; a private /tmp; and, read-only, copies of
               the files the run is given at /sandbox/NAME (Wine's Z:\\sandbox\\NAME). Nothing
               else of the machine: no teacher's key, class folder, submission or checkout
  environment  cleared: only what Wine needs (HOME, WINEPREFIX, WINEDEBUG, ...)
  display      an Xvfb of the run's own, started inside: the program cannot see or drive any
               other display
  limits       Limits: a time limit, the address space of each process, the tasks of the run
               (counted inside its own user namespace) and the size of its disk
  ending       the run's init is pid 1 of its namespace: when the run ends, or is stopped, the
               kernel ends every process in it; processes of the run still found afterwards
               (none should be) are ended and reported
  user         never root: where the kit runs as root it drops to an unused uid and gid
               (DROPPED_ID or the next free one) with no capabilities before bwrap starts

A Sandbox prepares one template prefix for a width (made by wineboot in a sandbox itself, then
its copies of Wine's own DLLs replaced by links to them, so a copy is small and fast) and runs
programs from it, each in a fresh copy:

  with Sandbox("i686") as box:
      result = box.run(driver, [box.windows_path("copies.txt")],
                       files={"copy.exe": copy, "copies.txt": listing}, limits=Limits())

The i686 programs need a machine that runs 32-bit code; where it does not (scripts/runs-32-bit)
the run is refused, naming the emulated PC of scripts/i686-vm as the way.
"""
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from types import TracebackType
from typing import IO, Mapping, Optional, Sequence, Type

from kit.errors import Refused
from kit.processes import children, finish, live_processes, spawn

HERE = os.path.dirname(os.path.abspath(__file__))
START_SCRIPT = os.path.join(HERE, "sandbox.sh")
ROOT = os.path.dirname(HERE)
# The uid and gid a run takes where the kit runs as root: the first of these that no account
# and no group has.
DROPPED_ID = 0x70000000
# Inside, the program sees this user and home.
INSIDE_ID = 1000
HOME = "/home/student"
FILES_DIR = "/sandbox"
# Wine's loaders and builtin DLLs, as Debian installs them.
LOADERS = {"i686": ("win32", "/usr/lib/wine/wine"), "x86_64": ("win64", "/usr/lib/wine/wine64")}
WINESERVER = "/usr/lib/wine/wineserver"
BUILTIN_DIRS = ("/usr/lib/i386-linux-gnu/wine/i386-windows",
                "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
                "/usr/lib/x86_64-linux-gnu/wine/i386-windows")
# The files of /etc that Wine, fontconfig and Xvfb read (the libraries' cache, the fonts).
ETC_FILES = ("/etc/ld.so.cache", "/etc/fonts", "/etc/localtime")
# A file given to a run is named so inside: no folder, no hidden name.
SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,99}\Z")
# The start's own exit code when the sandbox could not be set up (kit/sandbox.sh).
SETUP_FAILED = 125
TEMPLATE_SECONDS = 300
# The private /tmp (Wine's server socket, X's), beside the run's disk.
TMP_BYTES = 16 << 20


@dataclass(frozen=True)
class Limits:
    """What one run may use: seconds of wall time; bytes of address space per process; tasks
    (processes and threads) of the run together; bytes of its private home (the Wine prefix's
    copy included); bytes of each of its outputs kept (the rest is read and dropped)."""
    seconds: float = 60.0
    memory: int = 1 << 30
    tasks: int = 512
    disk: int = 256 << 20
    output: int = 1 << 20


@dataclass(frozen=True)
class RunResult:
    """What a run did. exit_code is Wine's (the program's, modulo 256), None when it did not end
    by itself; timed_out when the time limit ended it; killed when a signal did (the time
    limit's or another); started when the sandbox was set up and the program started. notes say
    what the sandbox saw: a setup that failed, output cut, processes that were left; uids are the
    real uids its processes were seen to run as, outside (sampled while it ran)."""
    exit_code: Optional[int]
    timed_out: bool
    killed: bool
    started: bool
    stdout: str
    stderr: str
    seconds: float
    notes: tuple[str, ...] = ()
    left: tuple[int, ...] = ()
    uids: tuple[int, ...] = ()

    def describe(self) -> str:
        """One line: how the run ended."""
        if self.timed_out:
            ending = "stopped after the time limit (%.0f s)" % self.seconds
        elif self.killed:
            ending = "killed"
        elif not self.started:
            ending = "not started: " + "; ".join(self.notes or ("the sandbox failed",))
        else:
            ending = "exit code %s" % self.exit_code
        return ending + ("" if not self.left else ", %d processes left and ended" % len(
            self.left))


@dataclass
class Kept:
    """An output of a run, read as it comes: the first `limit` bytes kept, the rest counted."""
    limit: int
    data: bytearray = field(default_factory=bytearray)
    total: int = 0

    def read_all(self, stream: IO[bytes]) -> None:
        while True:
            chunk = stream.read(65536)
            if not chunk:
                return
            self.total += len(chunk)
            room = self.limit - len(self.data)
            if room > 0:
                self.data += chunk[:room]

    def text(self) -> str:
        return self.data.decode("utf-8", "replace")


def safe_name(name: str) -> str:
    """name, when it may name a file given to a run; else Refused."""
    if not SAFE_NAME.match(name):
        raise Refused("%r cannot name a file in the sandbox (letters, digits, . _ - only, not "
                      "first a dot)" % name)
    return name


def windows_path(name: str) -> str:
    """Where Wine, inside, sees the file given as name."""
    return "Z:" + (FILES_DIR + "/" + safe_name(name)).replace("/", "\\")


def free_id(start: int = DROPPED_ID) -> int:
    """The first id from start that no account and no group has."""
    import grp
    number = start
    while True:
        try:
            pwd.getpwuid(number)
        except KeyError:
            try:
                grp.getgrgid(number)
            except KeyError:
                return number
        number += 1


def dropped_id(euid: int) -> Optional[int]:
    """The uid and gid a run drops to: None where the kit is not root (bwrap runs as the
    account, which is no root), else an unused id."""
    return free_id() if euid == 0 else None


def drop_command(identity: Optional[int]) -> list[str]:
    """What starts bwrap as identity, with no capabilities and no way to gain any."""
    if identity is None:
        return []
    return ["setpriv", "--reuid=%d" % identity, "--regid=%d" % identity, "--clear-groups",
            "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs"]


def limit_command(limits: Limits) -> list[str]:
    """prlimit, run inside the sandbox's user namespace, where the task count is the run's own
    (outside, it would count every process of the account)."""
    return ["prlimit", "--data=%d" % limits.memory, "--nproc=%d" % limits.tasks, "--core=0",
            "--"]


def wine_environment(arch: str) -> dict[str, str]:
    """The whole environment of a run: nothing of the teacher's."""
    width, loader = LOADERS[arch]
    return {"HOME": HOME, "USER": "student", "LOGNAME": "student", "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8", "TMPDIR": "/tmp", "XDG_CACHE_HOME": HOME + "/.cache",
            "WINEPREFIX": HOME + "/.wine", "WINEARCH": width, "WINELOADER": loader,
            "WINESERVER": WINESERVER, "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml="}


def bwrap_command(identity: Optional[int], arch: str, limits: Limits, script_fd: int,
                  info_fd: int, template_fd: int, writable_template: bool,
                  files: Mapping[str, int]) -> list[str]:
    """The command line of one sandbox up to its command: files are {name: descriptor of a file
    open for reading}, each copied in read-only; the template folder's descriptor is bound at
    /sandbox/.template (writable only while the template is made)."""
    command = drop_command(identity) + [
        "bwrap", "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
        "--new-session", "--cap-drop", "ALL", "--hostname", "sandbox",
        "--uid", str(INSIDE_ID), "--gid", str(INSIDE_ID), "--clearenv",
        "--ro-bind", "/usr", "/usr"]
    for link in ("bin", "sbin", "lib", "lib32", "lib64"):
        if os.path.islink("/" + link):
            command += ["--symlink", os.readlink("/" + link), "/" + link]
    for path in ETC_FILES:
        if os.path.exists(path):
            command += ["--ro-bind", path, path]
    command += ["--proc", "/proc", "--dev", "/dev",
                "--size", str(TMP_BYTES), "--perms", "1777", "--tmpfs", "/tmp",
                "--size", str(limits.disk), "--perms", "0700", "--tmpfs", HOME,
                "--dir", FILES_DIR,
                "--bind-fd" if writable_template else "--ro-bind-fd", str(template_fd),
                FILES_DIR + "/.template",
                "--ro-bind-data", str(script_fd), FILES_DIR + "/.start",
                "--info-fd", str(info_fd), "--chdir", HOME]
    for name, descriptor in sorted(files.items()):
        command += ["--perms", "0444", "--ro-bind-data", str(descriptor),
                    FILES_DIR + "/" + safe_name(name)]
    for name, value in sorted(wine_environment(arch).items()):
        command += ["--setenv", name, value]
    if writable_template:
        command += ["--setenv", "WINEPREFIX", FILES_DIR + "/.template"]
    return command + ["--"]


def can_run_32_bit() -> bool:
    """True when this machine runs 32-bit Windows programs under its own Wine
    (scripts/runs-32-bit)."""
    try:
        return subprocess.run([os.path.join(ROOT, "scripts", "runs-32-bit")],
                              capture_output=True).returncode == 0
    except OSError:
        return False


def slim_prefix(prefix: str) -> int:
    """Replaces each file of a new prefix that is one of Wine's own builtin DLLs and programs,
    byte for byte, by a link to it (Wine copies them in: about 580 MB of a 590 MB win32
    prefix). Returns how many were replaced."""
    import filecmp
    builtins: dict[str, list[str]] = {}
    for folder in BUILTIN_DIRS:
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                builtins.setdefault(name.lower(), []).append(os.path.join(folder, name))
    replaced = 0
    for base, _, names in os.walk(os.path.join(prefix, "drive_c")):
        for name in names:
            path = os.path.join(base, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            same = [b for b in builtins.get(name.lower(), ())
                    if os.path.getsize(b) == os.path.getsize(path)
                    and filecmp.cmp(b, path, shallow=False)]
            if same:
                os.remove(path)
                os.symlink(same[0], path)
                replaced += 1
    return replaced


class Sandbox:
    """Runs Windows programs of one width, each in a sandbox of its own made from one template
    prefix (made when the Sandbox is entered, removed when it is left)."""

    def __init__(self, arch: str = "i686") -> None:
        if arch not in LOADERS:
            raise Refused("no Wine for %s programs" % arch)
        self.arch = arch
        self.identity = dropped_id(os.geteuid())
        self.work: Optional[str] = None
        self.template = ""

    def __enter__(self) -> "Sandbox":
        self.prepare()
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def prepare(self) -> None:
        """Checks that runs can be sandboxed here and makes the template prefix."""
        if shutil.which("bwrap") is None:
            raise Refused("bubblewrap (bwrap) is not installed: run scripts/setup")
        if self.identity is not None and shutil.which("setpriv") is None:
            raise Refused("setpriv (util-linux) is needed to run programs as no root")
        if self.arch == "i686" and not can_run_32_bit():
            raise Refused("this machine runs no 32-bit code, so no i686 program can run in its "
                          "sandbox here: the emulated PC of scripts/i686-vm is the way "
                          "(verify --vm)")
        self.work = tempfile.mkdtemp(prefix="padlock-sandbox-")
        self.template = os.path.join(self.work, "template")
        os.mkdir(self.template, 0o700)
        if self.identity is not None:
            # bwrap binds the template by its path, which the dropped id must be able to pass.
            os.chmod(self.work, 0o711)
            os.chown(self.template, self.identity, self.identity)
        try:
            made = self.start([], template=True,
                              limits=Limits(seconds=TEMPLATE_SECONDS, disk=1 << 30))
            if made.exit_code != 0:
                raise Refused("the sandbox's Wine prefix could not be made (%s)%s" % (
                    made.describe(), "".join("; " + n for n in made.notes)))
            slim_prefix(self.template)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def windows_path(self, name: str) -> str:
        return windows_path(name)

    def run(self, program: str, args: Sequence[str] = (),
            files: Optional[Mapping[str, str]] = None, limits: Limits = Limits(),
            stdin: bytes = b"") -> RunResult:
        """Runs the Windows program at the path program with args under Wine in a fresh
        sandbox; files ({name: path}) are copied in read-only at Z:\\sandbox\\NAME, and so is
        the program: under its name in files where it is one of them, else its file's own
        name, or "program.exe" where that name cannot be kept. stdin is the program's standard
        input, whole (a pipe, closed after it; empty by default), which no file of the run
        holds: what the program reads of it, once, no other program of the run can read
        again."""
        if not self.work:
            raise Refused("the sandbox is not prepared")
        given = dict(files or {})
        inside = next((n for n, p in given.items() if p == program), None)
        if inside is None:
            name = os.path.basename(program)
            inside = name if SAFE_NAME.match(name) and name not in given else "program.exe"
            if inside in given:
                raise Refused("program.exe names another file given to the run")
            given[inside] = program
        return self.start([windows_path(inside), *args], template=False, limits=limits,
                          files=given, stdin=stdin)

    def start(self, args: Sequence[str], template: bool, limits: Limits,
              files: Optional[Mapping[str, str]] = None, stdin: bytes = b"") -> RunResult:
        """One sandbox: makes the template, or runs args under Wine."""
        opened: list[int] = []

        def open_fd(path: str, flags: int = os.O_RDONLY) -> int:
            opened.append(os.open(path, flags | os.O_CLOEXEC))
            return opened[-1]

        info_read, info_write = os.pipe()
        status_read, status_write = os.pipe()
        opened += [info_read, info_write, status_read, status_write]
        try:
            script = open_fd(START_SCRIPT)
            folder = open_fd(self.template, os.O_PATH | os.O_DIRECTORY)
            descriptors = {n: open_fd(p) for n, p in sorted((files or {}).items())}
            command = bwrap_command(self.identity, self.arch, limits, script, info_write, folder,
                                    template, descriptors)
            command += limit_command(limits) + [
                "bash", FILES_DIR + "/.start", str(status_write),
                "template" if template else "run", *args]
            began = time.monotonic()
            process = spawn(command, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, pass_fds=[script, folder, info_write,
                                                              status_write,
                                                              *descriptors.values()])
            try:
                # The write ends are the sandbox's alone now: its end is their end of file.
                for descriptor in (info_write, status_write):
                    os.close(descriptor)
                    opened.remove(descriptor)
                if stdin:
                    threading.Thread(target=feed, args=(process, stdin), daemon=True).start()
                return self.watch(process, began, limits, info_read, status_read, template)
            finally:
                if process in children:  # stopped midway (an interrupt): ended here
                    finish(process)
        finally:
            for descriptor in opened:
                try:
                    os.close(descriptor)
                except OSError:
                    pass

    def watch(self, process: "subprocess.Popen[bytes]", began: float, limits: Limits,
              info_read: int, status_read: int, template: bool) -> RunResult:
        """Reads a started sandbox's outputs and ends it at the time limit; what it did."""
        out, err = Kept(limits.output), Kept(limits.output)
        status, info = Kept(65536), Kept(65536)
        assert process.stdout is not None and process.stderr is not None
        readers = [threading.Thread(target=kept.read_all, args=(stream,), daemon=True)
                   for kept, stream in ((out, process.stdout), (err, process.stderr),
                                        (status, os.fdopen(status_read, "rb", closefd=False)),
                                        (info, os.fdopen(info_read, "rb", closefd=False)))]
        for reader in readers:
            reader.start()
        namespace = None
        timed_out = False
        deadline = began + limits.seconds
        uids: set[int] = set()
        sampled = 0.0
        while process.poll() is None:
            if namespace is None:
                namespace = pid_namespace(info.text())
            if namespace is not None and time.monotonic() - sampled > 0.25:
                uids |= set(member_uids(namespace))
                sampled = time.monotonic()
            if time.monotonic() >= deadline:
                timed_out = True
                break
            time.sleep(0.02)
        finish(process)  # the whole group: bwrap, whose init then ends the namespace
        seconds = time.monotonic() - began
        for reader in readers:
            reader.join(5)
        if namespace is None:
            namespace = pid_namespace(info.text())
        left = end_namespace(namespace)
        said = status.text().splitlines()
        notes = [line for line in said if line.startswith("setup:")]
        for kept, what in ((out, "output"), (err, "error output")):
            if kept.total > kept.limit:
                notes.append("%s cut at %d of %d bytes" % (what, kept.limit, kept.total))
        if left:
            notes.append("processes left after the run, ended: %s" % " ".join(map(str, left)))
        code = process.returncode
        exited = [int(line.split()[1]) for line in said if re.fullmatch(r"exit \d+", line)]
        if not notes and code not in (0, None) and not exited and err.text().strip():
            notes.append(err.text().strip().splitlines()[-1])  # bwrap's own refusal
        return RunResult(
            exit_code=None if timed_out or code is None or code < 0 else
            exited[0] if exited else code if code != SETUP_FAILED else None,
            timed_out=timed_out, killed=timed_out or (code is not None and code < 0),
            started="started" in said or (template and code == 0),
            stdout=out.text(), stderr=err.text(), seconds=seconds, notes=tuple(notes),
            left=tuple(left), uids=tuple(sorted(uids)))


def feed(process: "subprocess.Popen[bytes]", data: bytes) -> None:
    """Writes data to a run's standard input and closes it (a run that never reads it, or
    ends first, leaves the rest unread)."""
    assert process.stdin is not None
    try:
        process.stdin.write(data)
    except OSError:
        pass
    finally:
        try:
            process.stdin.close()
        except OSError:
            pass


def pid_namespace(info: str) -> Optional[str]:
    """The pid namespace of a sandbox, from what bwrap wrote on its info descriptor
    ({"child-pid": N, ...}), while its first process lives."""
    found = re.search(r'"child-pid"\s*:\s*(\d+)', info)
    if not found:
        return None
    try:
        return os.readlink("/proc/%s/ns/pid" % found.group(1))
    except OSError:
        return None


def namespace_members(namespace: Optional[str]) -> list[int]:
    """The live processes in the pid namespace."""
    if namespace is None:
        return []
    members = []
    for pid in live_processes():
        try:
            if os.readlink("/proc/%d/ns/pid" % pid) == namespace:
                members.append(pid)
        except OSError:
            pass
    return sorted(members)


def member_uids(namespace: str) -> list[int]:
    """The real uids of the processes in the pid namespace."""
    found = []
    for pid in namespace_members(namespace):
        try:
            with open("/proc/%d/status" % pid) as f:
                found += [int(line.split()[1]) for line in f if line.startswith("Uid:")]
        except (OSError, ValueError, IndexError):
            pass
    return found


def end_namespace(namespace: Optional[str]) -> list[int]:
    """Ends whatever of a sandbox's pid namespace is still alive (the kernel ends it with its
    init; this waits for that, and ends what it finds after 5 s). Returns the processes that
    were still there after that wait."""
    import signal
    waited = time.monotonic() + 5
    while namespace_members(namespace) and time.monotonic() < waited:
        time.sleep(0.02)
    left = namespace_members(namespace)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


def run(program: str, args: Sequence[str] = (), files: Optional[Mapping[str, str]] = None,
        limits: Limits = Limits(), arch: str = "i686") -> RunResult:
    """One program in a sandbox of its own, its template made for it (a few seconds): for
    many, a Sandbox."""
    with Sandbox(arch) as box:
        return box.run(program, args, files, limits)
