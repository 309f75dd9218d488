"""The whole kit is clean under Debian's type checker (mypy, with the project's mypy.ini, whose
`files` is kit/): every function annotated, every body checked."""
import os
import pathlib
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def kit_modules() -> list[str]:
    """Every Python file of kit/, as mypy should find them through mypy.ini."""
    found = []
    for folder, _, names in os.walk(os.path.join(ROOT, "kit")):
        found += [os.path.join(folder, n) for n in names if n.endswith(".py")]
    return found


def test_the_kit_is_clean_under_mypy(tmp_path: pathlib.Path) -> None:
    mypy = shutil.which("mypy")
    assert mypy, "mypy is missing: apt-get install -y --no-install-recommends mypy"
    done = subprocess.run([mypy, "--config-file", "mypy.ini", "--cache-dir",
                           str(tmp_path / "cache")], cwd=ROOT, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    # every module of the kit checked, none left out of mypy.ini's files
    assert "Success: no issues found in %d source files" % len(kit_modules()) in done.stdout
