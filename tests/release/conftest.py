"""The release checks under pytest, run from the checkout with one command:

    python3 -m pytest tests/release

They run the checkout's own commands (scripts/variants, verify, grade, package) and need the
release build of the checkout, build/release (cmake --preset release && cmake --build --preset
release): its program is the one checked (pe_test.py; reproducible_test.py builds two more from
copies of the checkout and compares them), the width of the copies is the one it was
configured for, the solver's geometry is its tests/e2e/geometry.sh, and the copies' build folders
(variants-<arch>) live in its tests/release, where CTest's runs keep them too. Without that
build, every test that needs it fails at its set-up saying what to build; none is skipped.

CTest (tests/release/CMakeLists.txt) runs the same tests, a class of them each, and names its
own build folder with --build (and --arch for the x86_64 run of verify)."""
import dataclasses
import os
import re
import shutil
import tempfile
from typing import Iterator, Optional

import pytest

import testkit


@dataclasses.dataclass(frozen=True)
class Release:
    """What the checks find of the release build."""
    build: str  # the release build folder
    arch: str  # the copies' width: i686 or x86_64
    build_root: str  # the folder of the copies' build folders (variants-<arch>)
    geometry: str  # tests/e2e/geometry.sh of the build, what the solver knows of the window
    program: str  # the release program, padlock.exe

    def copies_build(self, arch: Optional[str] = None) -> str:
        """The build folder of the copies of a width (the build's own by default)."""
        return os.path.join(self.build_root, "variants-" + (arch or self.arch))


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("release", "the release checks (tests/release)")
    group.addoption("--build", default=os.path.join(testkit.ROOT, "build", "release"),
                    help="the release build folder (default: build/release of the checkout)")
    group.addoption("--build-root", default=None,
                    help="the folder of the copies' build folders (default: the build's "
                         "tests/release)")
    group.addoption("--arch", default=None, choices=("i686", "x86_64"),
                    help="the copies' width (default: the one the build was configured for)")


def configured_arch(build: str) -> Optional[str]:
    """The width a build folder was configured for (PADLOCK_WINDOWS_CPU in its CMakeCache.txt),
    or None where it holds no configured build."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            found = re.search(r"^PADLOCK_WINDOWS_CPU:\w+=(\S+)$", f.read(), re.M)
    except OSError:
        return None
    return found.group(1) if found else None


def pytest_report_header(config: pytest.Config) -> str:
    build = os.path.abspath(config.getoption("--build"))
    arch = configured_arch(build)
    return "release build: %s" % ("%s (%s)" % (build, arch) if arch else
                                  "none in %s: build the release preset first" % build)


@pytest.fixture(scope="session")
def release(request: pytest.FixtureRequest) -> Release:
    """The release build, as the options give it or found in the checkout; a test that needs it
    fails when it is not there, naming what to build."""
    build = os.path.abspath(request.config.getoption("--build"))
    geometry = os.path.join(build, "tests", "e2e", "geometry.sh")
    program = os.path.join(build, "main", "window", "padlock.exe")
    arch = configured_arch(build)
    if arch is None or not os.path.exists(geometry) or not os.path.exists(program):
        pytest.fail("no release build in %s: build it first, in the checkout %s:\n"
                    "  cmake --preset release && cmake --build --preset release\n"
                    "(or name another with --build DIR)" % (build, testkit.ROOT), pytrace=False)
    root = request.config.getoption("--build-root") or os.path.join(build, "tests", "release")
    os.makedirs(root, exist_ok=True)
    return Release(build, request.config.getoption("--arch") or arch, os.path.abspath(root),
                   geometry, program)


@pytest.fixture
def work(request: pytest.FixtureRequest) -> Iterator[str]:
    """A folder of the test's own, removed when it ends (copies and answers are not left behind
    as pytest leaves its tmp_path), however the test left it."""
    with scratch(request.node.name) as folder:
        yield folder


@pytest.fixture(scope="session")
def session_work() -> Iterator[str]:
    """A folder for what the session's fixtures make once (a class of copies), removed at the
    end."""
    with scratch("session") as folder:
        yield folder


class scratch:
    """A new temporary folder, removed at the end of a with block: every folder in it is
    opened again first (a test may leave one its owner cannot enter, an unwritable output
    folder)."""

    def __init__(self, name: str) -> None:
        self.folder = tempfile.mkdtemp(prefix="padlock-%s-" % re.sub(r"[^\w.-]", "_", name)[:60])

    def __enter__(self) -> str:
        return self.folder

    def __exit__(self, *_: object) -> None:
        for base, dirs, _names in os.walk(self.folder):
            for name in dirs:
                os.chmod(os.path.join(base, name), 0o755)
        shutil.rmtree(self.folder)


@pytest.fixture(scope="session")
def two_copies(release: Release, session_work: str) -> testkit.Made:
    """A class of two copies of the build's width, made once for the session by
    scripts/variants (label TWO_COPIES): tests read it and never change it (a test that
    changes one copies it first)."""
    return testkit.make_copies(release, session_work, "two-copies", "2", label=TWO_COPIES)


# The label of two_copies: one under which the two copies' MakeToken lie a level apart (levels 11
# and 12 of 128, kit.keys), so that an address lies inside both (grade_test.py grades one). Any
# two copies of a class of two did under the draws of version 1 (32 places); of 128, few pairs.
TWO_COPIES = "two copies 22"
