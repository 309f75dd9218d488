"""What stops a command is said, never shown as a traceback, with the same exit codes for every
command (kit.errors): a refusal, a system's error (a full disk, a folder in the way), an
interrupt, and a reader of the output that stops early. test_commands.py runs every command
through these cases."""
import errno
import io
import os
import signal

import pytest

import gradeclass
import stubs
from gradeclass import HEADER
from kit import errors, grade, variants, verify
from kit.errors import DONE, FAILED, INTERRUPTED, REFUSED, Refused

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def raising(error):
    def body():
        raise error
    return body


@pytest.mark.parametrize("body, code, said", [
    (lambda: DONE, DONE, ""),
    (lambda: FAILED, FAILED, ""),
    (raising(Refused("no such class\n  line 2: bad")), REFUSED,
     "cmd: no such class\n  line 2: bad\n"),
    (raising(OSError(errno.ENOSPC, "No space left on device", "/c/gradebook.html")), REFUSED,
     "cmd: /c/gradebook.html: No space left on device\n"),
    (raising(OSError(errno.EXDEV, "Invalid cross-device link", "/a", None, "/b")), REFUSED,
     "cmd: /a -> /b: Invalid cross-device link\n"),
    (raising(KeyboardInterrupt()), INTERRUPTED, "cmd: interrupted\n"),
    (raising(Refused("id \x1b[2J")), REFUSED, "cmd: id \\x1b[2J\n"),
])
def test_what_stops_a_command_is_said_with_its_code(capsys, body, code, said):
    stopped = []
    assert errors.run("cmd", body, lambda: stopped.append(True)) == code
    assert capsys.readouterr().err == said
    assert stopped == ([True] if said else [])


def printing(then):
    def body():
        print("what the command did")
        return then()
    return body


@pytest.mark.parametrize("body, code, said", [
    # Everything was done, but could not be said: it is said so.
    (printing(lambda: DONE), REFUSED, "cmd: the standard output: No space left on device\n"),
    # What stopped the command is said, not the output that failed after it.
    (printing(raising(Refused("no such class"))), REFUSED, "cmd: no such class\n"),
])
def test_an_output_that_cannot_be_written_is_said(monkeypatch, capsys, body, code, said):
    with open("/dev/full", "w") as full:
        monkeypatch.setattr("sys.stdout", full)
        assert errors.run("cmd", body) == code
    assert capsys.readouterr().err == said


def test_anything_else_is_a_fault_of_the_kit_and_not_hidden():
    with pytest.raises(ZeroDivisionError):
        errors.run("cmd", lambda: 1 // 0)


def test_an_output_closed_early_loses_lines_only(tmp_path, monkeypatch):
    """grade ... | head: the reader goes away before grade has said anything."""
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    (tmp_path / "subs.csv").write_text(HEADER + "\ns01,,4,0,9,2,,,,\n")
    read, write = os.pipe()
    os.close(read)
    closed = io.TextIOWrapper(os.fdopen(write, "wb"), write_through=True)
    monkeypatch.setattr("sys.stdout", closed)
    assert grade.main([str(tmp_path / "subs.csv"), str(folder)]) == DONE
    assert (folder / "gradebook.csv").exists()


@pytest.fixture
def tiny_class(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    driver = tmp_path / "lockdriver.exe"
    driver.write_bytes(stubs.tiny_pe("i686", b"driver"))
    return folder, str(driver)


def passing(copies, wrong, folder, arch, driver, progress):
    return {c: ("pass", "opened") for c in copies}, (0, "")


def test_verify_says_a_file_system_error_and_leaves_nothing_half_written(tiny_class, monkeypatch,
                                                                         capsys):
    folder, driver = tiny_class
    (folder / "verify.csv").mkdir()  # in the way of the results
    monkeypatch.setattr(verify, "try_directly", passing)
    assert verify.main([str(folder), "--driver", driver, "--direct"]) == REFUSED
    said = capsys.readouterr().err.splitlines()
    results = folder / "verify.csv"
    assert said[-1] == "verify: %s: Is a directory" % results
    assert sorted(os.listdir(folder)) == ["answer-key.csv", "answers.csv", "made-by.json",
                                          "padlock-1.exe", "padlock-2.exe", "verify.csv"]


def test_grade_says_a_full_disk_while_it_writes_the_class_page(tmp_path, monkeypatch, capsys):
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    (tmp_path / "subs.csv").write_text(HEADER + "\ns01,,4,0,9,2,,,,\n")
    real = grade.write_new

    def full(path, text):
        if path.endswith(".html"):
            raise OSError(errno.ENOSPC, "No space left on device", path)
        real(path, text)

    monkeypatch.setattr(grade, "write_new", full)
    assert grade.main([str(tmp_path / "subs.csv"), str(folder)]) == REFUSED
    assert capsys.readouterr().err == "grade: %s: No space left on device\n" % (
        folder / "gradebook.html")
    assert not (folder / "gradebook.html").exists()


def test_ctrl_c_during_variants_verify(tmp_path, monkeypatch, capsys):
    stubs.stub_build(monkeypatch)
    driver = tmp_path / "lockdriver.exe"
    driver.write_bytes(stubs.tiny_pe("i686", b"driver"))
    monkeypatch.setattr(verify, "build_driver", lambda *_: str(driver))

    def interrupted(copies, wrong, folder, arch, driver, progress):
        os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C does, while the copies are tried
        raise AssertionError("the signal did not stop the run")

    monkeypatch.setattr(verify, "try_directly", interrupted)
    key = tmp_path / "teacher.key"
    key.write_text("ab" * 32 + "\n")
    key.chmod(0o600)
    out = tmp_path / "out"
    code = variants.main(["2", "--label", "2b", "--key", str(key), "--out", str(out),
                          "--build-dir", str(tmp_path / "build"), "--verify"])
    assert code == INTERRUPTED
    said = capsys.readouterr().err
    assert said.endswith("verify: interrupted\n") and said.count("interrupted") == 1
    assert (out / "answers.csv").exists() and not (out / "verify.csv").exists()


def test_the_guide_lists_the_exit_codes():
    with open(os.path.join(ROOT, "docs", "TEACHERS.md")) as f:
        assert errors.EXIT_CODES in " ".join(f.read().split())
