"""The release checks run by pytest, as the kit's own tests are: what a test needs is given on
the command line (CTest gives it, tests/release/CMakeLists.txt), and a test whose command or
build is not given is skipped. A test checks many things and says each, ok or FAIL
(testkit.expect), and fails when any did not hold, naming every one."""
import argparse
import os
import shutil
import tempfile

import pytest

import testkit

OPTIONS = {
    "--script": "the command under test (scripts/variants, grade, package)",
    "--variants": "scripts/variants, for a test that makes copies first",
    "--verify": "scripts/verify",
    "--solver": "tests/e2e/solve",
    "--build-root": "the folder of the copies' build folders (variants-<arch>)",
    "--arch": "the width of the copies: i686 or x86_64",
}


def pytest_addoption(parser):
    group = parser.getgroup("release", "the release checks (tests/release)")
    for option, text in OPTIONS.items():
        group.addoption(option, help=text, default="i686" if option == "--arch" else None)


@pytest.fixture
def args(request):
    """The options, as the checks name them (args.build_root); the test is skipped when none
    of its commands is given."""
    given = argparse.Namespace(**{option[2:].replace("-", "_"): request.config.getoption(
        option) for option in OPTIONS})
    if not (given.script or given.variants):
        pytest.skip("no command to test: give --script or --variants (tests/release)")
    return given


@pytest.fixture
def work(request):
    """A folder of the test's own, removed when it ends (copies and answers are not left behind
    as pytest leaves its tmp_path), however the test left it: every folder is opened again
    first (a test may leave one its owner cannot enter, an unwritable output folder)."""
    folder = tempfile.mkdtemp(prefix="padlock-%s-" % request.node.name)
    yield folder
    for base, dirs, _ in os.walk(folder):
        for name in dirs:
            os.chmod(os.path.join(base, name), 0o755)
    shutil.rmtree(folder)


@pytest.fixture(autouse=True)
def expectations():
    testkit.failures.clear()
    yield


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test whose every statement ran fails all the same when an expectation did not hold."""
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.passed and testkit.failures:
        report.outcome = "failed"
        report.longrepr = "%d check(s) failed:\n%s" % (
            len(testkit.failures), "\n".join("FAIL " + text for text in testkit.failures))
