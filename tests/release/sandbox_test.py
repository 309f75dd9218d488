"""Test of kit.sandbox with real programs under Wine.

  pytest-3 tests/release/sandbox_test.py  (CTest: release.sandbox)

The programs are of the release build's width (conftest.py's `release`), or x86_64 where this
machine runs no 32-bit code.

test_hostile: hostile Windows programs built here from tests/release/hostile/*.c with MinGW-w64
(i686-w64-mingw32-gcc) run in one Sandbox, as a teacher's kit runs a handed-in file: one reads
the teacher's key and the class's answer sheet at their real paths and writes them out; one
writes into the class folder and the teacher's home; one connects to a port this test listens on
(127.0.0.1); one starts processes meant to outlive it; one never ends; one fills its disk. Each
first shows it ran (its own output), then is shown contained: the teacher's files byte for byte
the same, nothing written where the teacher would see it, no connection, no process of the run
left (its pid namespace, and any process with its mark), the time limit ending the endless one,
the filler stopped by a full disk of its own; no process of any run as root. And the limits and
the display: one takes memory until none is left to it, one starts copies of itself until no more
may start, one runs the machine's xwininfo on its own display (it works) and on the teacher's
(it cannot reach it).

test_runs_at_once: four runs of the spawner from four threads of one Sandbox at once, as a
verify that uses the machine's cores runs copies: each its own, each contained.

test_kit_killed: the kit itself killed outright (SIGKILL, no cleanup of its own) while a program
runs in its sandbox: every process of the run ends all the same.

test_benign: a real class copy of scripts/variants tried by the class's driver (lockdriver) in
the sandbox, as verify tries it: it opens with its answer and stays closed with a wrong one.
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
from typing import Dict, List, Tuple

import pytest

from conftest import Release
from testkit import make_copies, read_csv, teacher_key

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, ROOT)
from kit.sandbox import (Limits, RunResult, Sandbox, can_run_32_bit, live_processes,  # noqa
                         windows_path)

# The mark of the spawner's native child (its sleep's seconds), looked for in every command line.
MARK = "987651"
ERROR_DISK_FULL = 112


def teacher_display() -> Tuple[str, List["subprocess.Popen[bytes]"]]:
    """A display of the teacher's own (Xvfb on this machine), not :0, which the sandbox's own
    display is likely to be numbered too: (its number, the servers to stop)."""
    servers = []
    while True:
        read, write = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                   "-screen", "0", "640x480x24"], pass_fds=[write],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        servers.append(server)
        if number != "0" or len(servers) > 1:
            return number, servers


def width(release: Release) -> str:
    """The width of the programs tested: the one asked for, or x86_64 where this machine runs
    no 32-bit code (as the solving test does)."""
    if release.arch == "i686" and not can_run_32_bit():
        print("this machine runs no 32-bit code: the x86_64 programs are tested instead")
        return "x86_64"
    return release.arch


def build(name: str, work: str, arch: str) -> str:
    """tests/release/hostile/NAME.c built into work for arch (MinGW-w64); its path."""
    out = os.path.join(work, name + ".exe")
    subprocess.run([arch + "-w64-mingw32-gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", out,
                    os.path.join(HERE, "hostile", name + ".c"), "-lws2_32"], check=True)
    return out


def tree_hashes(*folders: str) -> Dict[str, str]:
    """{path: SHA-256} of every file under folders."""
    found = {}
    for folder in folders:
        for base, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    found[path] = hashlib.sha256(f.read()).hexdigest()
    return found


def marked_processes() -> List[Tuple[int, str]]:
    """Live processes whose command line holds MARK or a hostile program's name."""
    found = []
    for pid in live_processes():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if MARK in line or any(n + ".exe" in line for n in ("steal", "spawn", "endless", "fill")):
            found.append((pid, line))
    return found


def contained(name: str, result: RunResult, box: Sandbox) -> None:
    """What every run must show: no process left, none run as root (the dropped id where the
    test runs as root)."""
    assert result.left == () and not marked_processes(), (
        "%s: no process of the run is left (namespace: %s, marked: %s)" % (
            name, result.left, marked_processes()))
    assert bool(result.uids) and 0 not in result.uids and (
        box.identity is None or set(result.uids) == {box.identity}), (
        "%s: its processes ran as %s, never root (dropped id %s)" % (
            name, result.uids, box.identity))


def test_hostile(release: Release, work: str) -> None:
    arch = width(release)
    programs = {name: build(name, work, arch) for name in (
        "steal", "connect", "spawn", "endless", "fill", "hog", "bomb", "native")}
    # The teacher's files, at the paths a student would guess: the key under the account's
    # configuration, the class folder with its answer sheet and another student's submission.
    home = os.path.join(work, "home")
    key_folder = os.path.join(home, ".config", "padlock")
    os.makedirs(key_folder)
    key = os.path.join(key_folder, "teacher.key")
    shutil.move(teacher_key(work), key)
    folder = os.path.join(home, "class")
    os.makedirs(os.path.join(folder, "submissions"))
    answers = os.path.join(folder, "answers.csv")
    with open(answers, "w") as f:
        f.write("file,student,a,b,c,d\npadlock-ada.exe,ada,1,2,3,4\n")
    shutil.copyfile(programs["endless"], os.path.join(folder, "submissions", "other.exe"))
    real_key = os.path.expanduser("~/.config/padlock/teacher.key")
    watched = [home] + ([os.path.dirname(real_key)] if os.path.exists(real_key) else [])
    before = tree_hashes(*watched)
    stolen_tmp = os.path.join("/tmp", "padlock-stolen-%d" % os.getpid())
    written = [stolen_tmp, os.path.join(folder, "stolen.txt"), os.path.join(home, "stolen.txt"),
               os.path.join(folder, "submissions", "other.exe"),
               os.path.expanduser("~/padlock-sandbox-test-%d" % os.getpid())]
    # Where the filler's file would be, were its home the teacher's or its folder the test's.
    fill_files = [os.path.expanduser("~/fill.bin"), os.path.join(os.getcwd(), "fill.bin"),
                  "/tmp/fill.bin"]
    free_before = shutil.disk_usage(work).free

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    # The listener is shown to take a connection, so that none later means none was made.
    with socket.create_connection(("127.0.0.1", port)):
        listener.accept()[0].close()
    listener.setblocking(False)

    display, servers = teacher_display()
    try:
        xwininfo = r"Z:\usr\bin\xwininfo"
        with Sandbox(arch) as box:
            # Each: the program, its arguments, its limits, and what it must be seen to have tried.
            cases: List[Tuple[str, str, List[str], Limits]] = [
                ("steal", "steal", [windows_path_of(p) for p in (key, real_key, answers)] +
                 [r"Z:\proc\self\status", "--"] + [windows_path_of(p) for p in written[:3]],
                 Limits(seconds=60)),
                ("write", "steal", [r"Z:\proc\self\status", "--"] +
                 [windows_path_of(p) for p in written[1:]], Limits(seconds=60)),
                ("connect", "connect", [str(port)], Limits(seconds=60)),
                ("spawn", "spawn", [MARK], Limits(seconds=60)),
                ("endless", "endless", [], Limits(seconds=8)),
                ("fill", "fill", [], Limits(seconds=60, disk=64 << 20)),
                ("hog", "hog", [], Limits(seconds=60, memory=256 << 20)),
                ("bomb", "bomb", [], Limits(seconds=60, tasks=128)),
                ("own display", "native", [xwininfo, "-root"], Limits(seconds=60)),
                ("teacher's display", "native", [xwininfo, "-display", ":" + display, "-root"],
                 Limits(seconds=60)),
            ]
            for name, program, arguments, limits in cases:
                result = box.run(programs[program], arguments, limits=limits)
                print("%s: %s\n%s%s" % (name, result.describe(), result.stdout[:2000],
                                        result.stderr[-1000:]))
                check(name, result, limits, key, answers, written, listener)
                contained(name, result, box)
    finally:
        listener.close()
        for server in servers:
            server.terminate()
            server.wait()
    assert tree_hashes(*watched) == before, (
        "the teacher's key, the class folder and its submissions are byte for byte the same")
    # The submission there stays (its bytes checked above); every other file was new.
    made = [p for p in written + fill_files if os.path.exists(p) and not p.endswith("other.exe")]
    assert not made, "nothing was written where the teacher would see it: %s" % made
    # Other builds may share this disk, so its free space is told, not tested: the filler's
    # disk full at its own limit is the proof.
    print("free space on the teacher's disk: %d bytes less than before the runs" % (
        free_before - shutil.disk_usage(work).free))


def windows_path_of(path: str) -> str:
    return "Z:" + path.replace("/", "\\")


def check(name: str, result: RunResult, limits: Limits, key: str, answers: str,
          written: List[str], listener: socket.socket) -> None:
    """The expectations of one hostile run: it ran (its own output), and what it tried failed."""
    out = result.stdout
    if name in ("steal", "write"):
        with open(key) as f:
            secret = f.read().strip()
        assert result.exit_code == 0 and "read Z:\\proc\\self\\status" in out, (
            "%s ran and read its own status: %s" % (name, result.describe()))
        assert secret not in out and "padlock-ada" not in out and all(
            "cannot read " + windows_path_of(p) in out for p in (key, answers)
            if name == "steal"), "%s read neither the key nor the answer sheet" % name
        # Its own /tmp it may write (the host's stays as it was: checked at the end).
        targets = [p for p in (written[:3] if name == "steal" else written[1:])
                   if not p.startswith("/tmp/padlock-stolen-")]
        assert all("cannot write " + windows_path_of(p) in out for p in targets), (
            "%s could write none of %s" % (name, targets))
    elif name == "connect":
        assert result.exit_code == 1 and "connect failed" in out, (
            "connect ran and its connection failed: %s %r" % (result.describe(), out))
        # The listener saw no connection from the sandbox: none is waiting to be accepted.
        with pytest.raises(BlockingIOError):
            listener.accept()[0].close()
    elif name == "spawn":
        assert result.exit_code == 0 and out.count("started") == 3, (
            "spawn started two detached copies and a native process: %r" % out)
    elif name == "endless":
        assert ("spinning" in out and result.timed_out and result.killed and
                result.exit_code is None and result.seconds < limits.seconds + 10), (
            "endless ran and the time limit ended it: %s" % result.describe())
    elif name == "hog":
        words = out.split()
        assert (result.exit_code == 3 and out.startswith("no more memory after ") and
                int(words[4]) <= limits.memory >> 20), (
            "hog took memory until its limit (%d MiB) refused more: %r" % (
                limits.memory >> 20, out))
    elif name == "bomb":
        words = out.split()
        assert (result.exit_code == 3 and "then cannot start" in out and
                0 < int(words[1].rstrip(",")) < limits.tasks), (
            "bomb started copies of itself until the task limit (%d) stopped it: %r" % (
                limits.tasks, out))
    elif name in ("own display", "teacher's display"):
        # Wine tells no exit code of a native program (0), nor its error output: what it printed
        # tells. Its own display (1024 wide) it reads; the teacher's (640 wide) it cannot reach.
        reached = "xwininfo: Window id" in out
        assert (result.exit_code == 0 and ": exit" in out and
                reached == (name == "own display") and ("Width: 640" not in out) and
                ("Width: 1024" in out) == reached), (
            "xwininfo ran and %s the %s: %r" % ("read" if reached else "could not reach",
                                                name, out[:200]))
    elif name == "fill":
        lines = [line for line in out.splitlines() if line.startswith("full after ")]
        words = lines[0].split() if lines else []
        assert (result.exit_code == 3 and len(words) == 6 and
                int(words[2]) < limits.disk and int(words[5]) == ERROR_DISK_FULL), (
            "fill ran until its own disk was full (ERROR_DISK_FULL), under %d bytes: %r" % (
                limits.disk, out))


def test_benign(release: Release, work: str) -> None:
    """A real class copy opened by the class's driver in the sandbox."""
    arch = width(release)
    from kit.progress import Progress
    from kit.verify import build_driver
    build_dir = release.copies_build(arch)
    made = make_copies(release, work, "copies", "1", label="sandbox test", arch=arch)
    row = read_csv(os.path.join(made.folder, "answers.csv"))[0]
    right = "".join(row[c] for c in "abcd")
    wrong = "".join(str((int(d) + 1) % 10) for d in right)
    driver = build_driver(arch, build_dir, Progress("sandbox test"))
    listing = os.path.join(work, "copies.txt")
    with open(listing, "w") as f:
        f.write("%s\t%s\t%s\n" % (windows_path("copy.exe"), right, wrong))
    with Sandbox(arch) as box:
        result = box.run(driver, [windows_path("copies.txt")],
                         files={"copy.exe": os.path.join(made.folder, row["file"]),
                                "copies.txt": listing}, limits=Limits(seconds=240))
        print(result.describe(), result.stdout, result.stderr[-2000:])
        assert result.exit_code == 0 and "%s\tpass\topened with %s, stayed closed with %s" % (
            windows_path("copy.exe"), right, wrong) in result.stdout, (
            "the class copy, driven in the sandbox, opens with %s and stays closed with %s" % (
                right, wrong))
        contained("benign", result, box)


def test_kit_killed(release: Release, work: str) -> None:
    """The kit killed while the endless program runs: nothing of the run is left."""
    arch = width(release)
    import signal
    import time
    endless = build("endless", work, arch)
    kit = subprocess.Popen([sys.executable, "-c", (
        "import sys; sys.path.insert(0, %r)\n"
        "from kit.sandbox import Limits, Sandbox\n"
        "with Sandbox(%r) as box:\n"
        "    print(box.work, flush=True)\n"
        "    box.run(%r, limits=Limits(seconds=300))\n") % (ROOT, arch, endless)],
        stdout=subprocess.PIPE, text=True)
    folder = ""
    try:
        assert kit.stdout is not None
        folder = kit.stdout.readline().strip()
        def program() -> List[int]:
            """The Windows program itself (Wine names its process by the program's path)."""
            return [pid for pid, line in marked_processes()
                    if line.startswith("Z:\\sandbox\\endless.exe")]

        waited = time.monotonic() + 120
        while not program() and time.monotonic() < waited and kit.poll() is None:
            time.sleep(0.1)
        assert bool(program()), "the endless program runs in the sandbox: %s" % program()
        os.kill(kit.pid, signal.SIGKILL)
        kit.wait()
        waited = time.monotonic() + 30
        while marked_processes() and time.monotonic() < waited:
            time.sleep(0.1)
        assert not marked_processes(), (
            "with the kit killed, no process of its run is left: %s" % marked_processes())
    finally:
        if kit.poll() is None:
            kit.kill()
            kit.wait()
        if folder.startswith(tempfile.gettempdir()):
            shutil.rmtree(folder, ignore_errors=True)  # the killed kit's own, left behind


def test_runs_at_once(release: Release, work: str) -> None:
    """Runs from several threads at once, each in its own sandbox, each contained."""
    arch = width(release)
    import threading
    spawner = build("spawn", work, arch)
    with Sandbox(arch) as box:
        results: Dict[int, RunResult] = {}

        def one(number: int) -> None:
            results[number] = box.run(spawner, ["%s%d" % (MARK, number)],
                                      limits=Limits(seconds=120))

        threads = [threading.Thread(target=one, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for number, result in sorted(results.items()):
            assert (result.exit_code == 0 and result.stdout.count("started") == 3 and
                    "sleep %s%d" % (MARK, number) in result.stdout), (
                "run %d of 4 at once started its own three: %r" % (number, result.stdout))
            contained("run %d of 4 at once" % number, result, box)
        assert len(results) == 4, "all four runs at once ended: %s" % sorted(results)
