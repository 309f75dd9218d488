"""A folder's record is trusted only as far as the kit wrote it: scripts/variants into a linked
output folder writes through the link and keeps it; a record's names are plain file names, or
the record is refused; --move-aside moves only a folder the kit made, never the teacher's key;
scripts/verify writes its results only into the class it read."""
import io
import os

import pytest

import stubs
from kit import files, variants, verify
from kit.progress import Progress


@pytest.fixture
def run(tmp_path, monkeypatch):
    """variants.main with its build stubbed: run(*argv) -> exit code."""
    stubs.stub_build(monkeypatch)
    key = tmp_path / "teacher.key"
    key.write_text("c0ffee" * 10 + "beef\n")
    key.chmod(0o600)

    def variants_main(*argv, key_path=str(key)):
        return variants.main([*argv, "--label", "2b", "--key", key_path, "--build-dir",
                              str(tmp_path / "build")])
    return variants_main


def test_a_linked_output_folder_is_written_through_and_kept(tmp_path, run):
    real = tmp_path / "real"
    assert run("2", "--out", str(real)) == 0
    made = sorted(os.listdir(real))
    (tmp_path / "link").symlink_to(real)
    (real / "notes.txt").write_text("the teacher's")
    assert run("2", "--out", str(tmp_path / "link")) == 2  # the notes would be lost
    os.remove(real / "notes.txt")
    assert run("2", "--out", str(tmp_path / "link")) == 0
    assert os.path.islink(tmp_path / "link") and os.readlink(tmp_path / "link") == str(real)
    assert sorted(os.listdir(real)) == made
    assert sorted(os.listdir(tmp_path)) == ["build", "link", "real", "teacher.key"]


@pytest.mark.parametrize("name", ["../victim.txt", "/tmp/victim.txt", "a/b", "", ".", "..",
                                  "made-by.json", "x\0y", "..\\victim.txt"])
def test_a_record_naming_anything_but_a_file_of_the_folder_is_refused(tmp_path, name):
    folder = tmp_path / "out"
    folder.mkdir()
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    (folder / files.RECORD_FILE).write_text(files.record_text({}, {name: "ab" * 32}))
    with pytest.raises(files.Refused, match="not a record of the kit: it names"):
        files.read_record(str(folder))
    with pytest.raises(files.Refused):
        files.remove_recorded(str(folder))
    assert victim.read_text() == "keep me"


def test_a_record_naming_a_file_without_its_digest_is_refused(tmp_path):
    (tmp_path / files.RECORD_FILE).write_text(files.record_text({}, {"answers.csv": None}))
    with pytest.raises(files.Refused, match="not a record of the kit"):
        files.read_record(str(tmp_path))


def test_move_aside_moves_only_a_folder_the_kit_made(tmp_path, run, capsys):
    home = tmp_path / "home"
    home.mkdir()
    (home / "thesis.tex").write_text("years of work")
    assert run("2", "--out", str(home), "--move-aside") != 0
    said = capsys.readouterr().err
    assert "--move-aside moves only a folder that scripts/variants made" in said
    assert sorted(os.listdir(tmp_path)) == ["home", "teacher.key"]
    assert os.listdir(home) == ["thesis.tex"]


def test_move_aside_never_moves_the_teachers_key(tmp_path, run, capsys):
    out = tmp_path / "out"
    assert run("2", "--out", str(out)) == 0
    key = out / "teacher.key"
    key.write_text("c0ffee" * 10 + "beef\n")
    key.chmod(0o600)
    before = sorted(os.listdir(out))
    assert run("3", "--out", str(out), "--move-aside", key_path=str(key)) != 0
    assert "--move-aside would move the teacher's key %s" % key in capsys.readouterr().err
    assert sorted(os.listdir(out)) == before and not os.path.exists(str(out) + ".moved-1")
    assert run("3", "--out", str(out), "--move-aside") == 0  # a key outside: moved aside whole
    assert sorted(os.listdir(str(out) + ".moved-1")) == before


def quiet():
    return Progress("verify", stream=io.StringIO())


def tried(outcome=None):
    """A stand-in for the driver's run: every copy passes, once outcome() has acted."""
    def try_directly(copies, wrong, folder, arch, driver, progress):
        if outcome:
            outcome(folder)
        return {c: ("pass", "opened with %s, stayed closed with %s" % (c.answer, wrong[c.file]))
                for c in copies}, (0, "")
    return try_directly


def driver(tmp_path):
    path = tmp_path / "lockdriver.exe"
    path.write_bytes(stubs.tiny_pe("i686", b"driver"))
    return str(path)


def test_verify_writes_its_results_and_records_them(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    monkeypatch.setattr(verify, "try_directly", tried())
    copies = verify.verify(str(folder), driver(tmp_path), route="direct", progress=quiet())
    assert [(t.copy.file, t.result) for t in copies] == [("padlock-1.exe", "pass"),
                                                   ("padlock-2.exe", "pass")]
    assert (folder / "verify.csv").read_text() == (
        "file,student,result,detail\npadlock-1.exe,,pass,\"opened with 4092, stayed closed with "
        "7315\"\npadlock-2.exe,,pass,\"opened with 7315, stayed closed with 4092\"\n")
    assert "verify.csv" in files.read_record(str(folder)).files


def replaced(folder):
    os.rename(folder, folder + ".old")
    stubs.make_class(folder, answers=("1111", "2222"))


def edited(folder):
    with open(os.path.join(folder, files.ANSWERS_FILE), "a") as f:
        f.write("padlock-3.exe,%s,1,2,3,4,,\n" % ("00" * 32))


@pytest.mark.parametrize("outcome", [replaced, edited])
def test_verify_writes_no_results_into_a_class_changed_meanwhile(tmp_path, monkeypatch, outcome):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    monkeypatch.setattr(verify, "try_directly", tried(outcome))
    with pytest.raises(files.Refused, match="changed while its copies were tried"):
        verify.verify(str(folder), driver(tmp_path), route="direct", progress=quiet())
    for place in (folder, tmp_path / "class.old"):
        assert not (place / "verify.csv").exists()


class Machine:
    """A stand-in for the emulated PC: scripts/i686-vm/image answers with code image_code, and
    the run of the machine does what its job would, as says: "pass" (results for every copy),
    "changed" (the copies on its disk are not the answer sheet's)."""

    def __init__(self, monkeypatch, image_code=0, says="pass"):
        import subprocess
        self.image_code, self.says, self.job = image_code, says, None
        monkeypatch.setattr(verify.subprocess, "run", lambda *a, **k: subprocess.CompletedProcess(
            a, self.image_code, "/var/cache/padlock/i686-vm/0123\n"))
        monkeypatch.setattr(verify, "run_lines", self.run)

    def run(self, command, limit, on_line, env):
        share = command[1]
        with open(os.path.join(share, "job")) as f:
            self.job = f.read()
        self.shared = sorted(os.listdir(share)) + sorted(os.listdir(os.path.join(share, "copies")))
        with open(os.path.join(share, "sums.rc"), "w") as f:
            f.write("1\n" if self.says == "changed" else "0\n")
        with open(os.path.join(share, "sums.out"), "w") as f:
            f.write("/opt/verify/padlock-2.exe: FAILED\n" if self.says == "changed" else "")
        with open(os.path.join(share, "copies.txt")) as f:
            tried = [line.split("\t") for line in f.read().splitlines()]
        with open(os.path.join(share, "results.txt"), "w") as f:
            f.writelines("%s\tpass\topened with %s\n" % (program, answer)
                         for program, answer, _ in tried)
        return 0, "", ""


def test_verify_in_the_emulated_pc_runs_the_job_beside_its_test(tmp_path, monkeypatch):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    machine = Machine(monkeypatch)
    copies = verify.verify(str(folder), driver(tmp_path), route="vm", progress=quiet())
    assert [(t.copy.file, t.result, t.detail) for t in copies] == [
        ("padlock-1.exe", "pass", "opened with 4092"),
        ("padlock-2.exe", "pass", "opened with 7315")]
    with open(os.path.join(verify.ROOT, "scripts", "i686-vm", "verify-job")) as f:
        assert machine.job == f.read()
    assert machine.shared == ["copies", "copies.txt", "guest-session", "job", "lockdriver.exe",
                              "sums.txt", "xdisplay", "padlock-1.exe", "padlock-2.exe"]


@pytest.mark.parametrize("image_code, says, refusal", [
    (1, "pass", "the emulated PC is not available"),
    (0, "changed", "the copies in the emulated PC are not the files of the answer sheet: "
                   "/opt/verify/padlock-2.exe: FAILED"),
])
def test_verify_in_the_emulated_pc_refuses(tmp_path, monkeypatch, image_code, says, refusal):
    folder = tmp_path / "class"
    stubs.make_class(str(folder))
    Machine(monkeypatch, image_code, says)
    with pytest.raises(files.Refused, match=refusal):
        verify.verify(str(folder), driver(tmp_path), route="vm", progress=quiet())
    assert not (folder / "verify.csv").exists()
