"""verify's workers each try their copies in a Wine prefix of their own: the first in the
project's, each other in a copy of it made for the run, its files linked but for the registry
files at its top, which Wine writes; the copies are gone when the run ends, however it ends.
(The copies tried at once under Wine: tests/release/test_parallel.py.)"""
import os

import pytest

from kit import verify


@pytest.fixture
def prefix(tmp_path, monkeypatch):
    """A prefix as scripts/wine-prefix leaves it (marked ready, so that wine-run --prepare has
    nothing to make), named by WINEPREFIX."""
    base = tmp_path / "wine-win32"
    (base / "drive_c" / "windows" / "system32").mkdir(parents=True)
    (base / "drive_c" / "windows" / "system32" / "kernel32.dll").write_bytes(b"MZ" * 1000)
    (base / "dosdevices").mkdir()
    os.symlink("../drive_c", base / "dosdevices" / "c:")
    for name in ("system.reg", "user.reg", ".padlock-ready"):
        (base / name).write_text("registry of %s\n" % name)
    monkeypatch.setenv("WINEPREFIX", str(base))
    return base


def test_each_worker_but_the_first_has_a_copy_of_the_prefix_for_the_run(prefix):
    with verify.worker_prefixes("win32", 3) as prefixes:
        assert prefixes[0] == str(prefix) and len(set(prefixes)) == 3
        for copy in prefixes[1:]:
            assert os.path.dirname(copy) == os.path.dirname(str(prefix))
            dll = os.path.join("drive_c", "windows", "system32", "kernel32.dll")
            assert os.path.samefile(os.path.join(copy, dll), prefix / dll)  # linked
            for name in ("system.reg", "user.reg", ".padlock-ready"):
                assert not os.path.samefile(os.path.join(copy, name), prefix / name)  # copied
                with open(os.path.join(copy, name)) as f:
                    assert f.read() == "registry of %s\n" % name
            assert os.readlink(os.path.join(copy, "dosdevices", "c:")) == "../drive_c"
        with open(os.path.join(prefixes[1], "system.reg"), "a") as f:
            f.write("a key the worker's session wrote\n")
        assert (prefix / "system.reg").read_text() == "registry of system.reg\n"
    assert sorted(os.listdir(prefix.parent)) == ["wine-win32"]


def test_the_copies_go_when_the_run_is_stopped(prefix):
    with pytest.raises(KeyboardInterrupt):
        with verify.worker_prefixes("win32", 4) as prefixes:
            assert all(os.path.isdir(p) for p in prefixes)
            raise KeyboardInterrupt
    assert sorted(os.listdir(prefix.parent)) == ["wine-win32"]


def test_one_worker_uses_the_prefix_alone(prefix):
    with verify.worker_prefixes("win32", 1) as prefixes:
        assert prefixes == [str(prefix)]
    assert sorted(os.listdir(prefix.parent)) == ["wine-win32"]
