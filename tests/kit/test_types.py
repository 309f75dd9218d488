"""The kit's modules that are annotated are clean under Debian's type checker (mypy, with the
project's mypy.ini): every function annotated, every body checked. MODULES grows as modules are
annotated, until it is the whole of kit/ (mypy.ini's `files`). The modules they import and that are
not annotated yet are followed silently: their own errors are not these modules'."""
import os
import pathlib
import shutil
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULES = ["kit/addresses.py", "kit/keys.py", "kit/roster.py", "kit/sheets.py", "kit/pe.py",
           "kit/progress.py", "kit/report.py", "kit/patches.py"]


def test_the_annotated_modules_are_clean_under_mypy(tmp_path: pathlib.Path) -> None:
    mypy = shutil.which("mypy")
    assert mypy, "mypy is missing: apt-get install -y --no-install-recommends mypy"
    done = subprocess.run(
        [mypy, "--config-file", "mypy.ini", "--follow-imports=silent",
         "--cache-dir", str(tmp_path / "cache")] + MODULES,
        cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "Success: no issues found in %d source files" % len(MODULES) in done.stdout
