"""scripts/verify in-process (kit.verify.main), the driver's run stubbed: what each copy's result
is, what is refused, and the exit codes. The run under Wine itself is tested end to end
(tests/release/verify_test.py)."""
import hashlib
import os
import shutil

import pytest

import stubs
from kit import verify
from kit.errors import DONE, FAILED, REFUSED


def stub_driver(results):
    """The driver's run: {file: (result, detail)} for the copies it reports, exit 0."""
    def try_directly(copies, wrong, folder, arch, driver, progress):
        return {c: results[c.file] for c in copies if c.file in results}, (3, "wine: crashed\n")
    return try_directly


@pytest.fixture
def place(tmp_path):
    folder = tmp_path / "class"
    stubs.make_class(str(folder), answers=("4092", "7315", "2268"))
    driver = tmp_path / "lockdriver.exe"
    driver.write_bytes(stubs.tiny_pe("i686", b"driver"))
    return folder, str(driver)


def test_each_copy_gets_the_result_the_driver_saw_or_why_it_has_none(place, monkeypatch,
                                                                      capsys):
    folder, driver = place
    (folder / "padlock-2.exe").write_bytes(b"MZ changed")
    monkeypatch.setattr(verify, "try_directly", stub_driver({
        "padlock-1.exe": ("fail", "stayed closed with 4092")}))
    os.remove(folder / "padlock-3.exe")
    assert verify.main([str(folder), "--driver", driver, "--direct"]) == FAILED
    said = capsys.readouterr().err
    assert "3 of 3 copies did not pass" in said
    assert (folder / "verify.csv").read_text() == (
        "file,student,result,detail\n"
        "padlock-1.exe,,fail,stayed closed with 4092\n"
        "padlock-2.exe,,fail,its SHA-256 is not the one in answers.csv\n"
        "padlock-3.exe,,fail,missing\n")


def test_a_copy_without_a_result_says_how_the_driver_ended(place, monkeypatch, capsys):
    folder, driver = place
    monkeypatch.setattr(verify, "try_directly", stub_driver({
        "padlock-1.exe": ("pass", "opened"), "padlock-3.exe": ("pass", "opened")}))
    assert verify.main([str(folder), "--driver", driver, "--direct"]) == FAILED
    assert "padlock-2.exe: no result: the driver ended with exit 3: wine: crashed" in (
        capsys.readouterr().err)


def test_all_passed(place, monkeypatch, capsys):
    folder, driver = place
    monkeypatch.setattr(verify, "try_directly", stub_driver(
        {"padlock-%d.exe" % k: ("pass", "opened") for k in (1, 2, 3)}))
    assert verify.main([str(folder), "--driver", driver, "--direct"]) == DONE
    assert "all 3 copies passed" in capsys.readouterr().out


@pytest.mark.parametrize("change, argv, refusal", [
    (lambda f, d: None, ["--vm"], None),  # refused below only for x86_64 copies
    (lambda f, d: (shutil.rmtree(f), stubs.make_class(f, arch="x86_64")), ["--vm"],
     "the emulated PC runs i686 copies only; these are x86_64"),
    (lambda f, d: open(d, "wb").write(stubs.tiny_pe("x86_64")), ["--direct"],
     "is not an i686 program"),
    (lambda f, d: open(os.path.join(f, "padlock-2.exe"), "wb").write(stubs.tiny_pe("x86_64")),
     ["--direct"], None),
    (lambda f, d: os.remove(os.path.join(f, "answers.csv")), [], "cannot read the answer sheet"),
])
def test_refusals(place, monkeypatch, capsys, change, argv, refusal):
    folder, driver = place
    change(str(folder), driver)
    monkeypatch.setattr(verify, "try_directly", stub_driver({}))
    monkeypatch.setattr(verify, "try_in_vm", lambda copies, *_: ({}, (0, "")))
    code = verify.main([str(folder), "--driver", driver] + argv)
    said = capsys.readouterr().err
    if refusal:
        assert code == REFUSED and refusal in said
        assert not (folder / "verify.csv").exists()
    else:
        assert code == FAILED and "3 of 3 copies did not pass" in said, said
        assert "padlock-2.exe" in said, said


def test_both_widths_in_one_folder_are_refused(place, monkeypatch, capsys):
    folder, driver = place
    data = stubs.tiny_pe("x86_64", b"other")
    (folder / "padlock-3.exe").write_bytes(data)
    text = (folder / "answers.csv").read_text().splitlines()
    text[3] = "padlock-3.exe,%s,2,2,6,8,," % hashlib.sha256(data).hexdigest()
    (folder / "answers.csv").write_text("\n".join(text) + "\n")
    assert verify.main([str(folder), "--driver", driver, "--direct"]) == REFUSED
    assert "both i686 and x86_64 copies" in capsys.readouterr().err


def test_a_folder_that_is_none_is_refused(tmp_path, capsys):
    (tmp_path / "file").write_text("")
    assert verify.main([str(tmp_path / "file")]) == REFUSED
    assert "is not a folder" in capsys.readouterr().err
