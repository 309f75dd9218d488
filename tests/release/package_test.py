"""scripts/package makes the same archive twice, with the expected entries in order, fixed time
stamps and permissions, and checksums that match its contents. It builds the release preset's own
folder, build/release (CTest: release.package).
"""
import dataclasses
import hashlib
import os
import zipfile
from typing import Iterator, List

import pytest

from conftest import scratch
from testkit import PACKAGE, run


@dataclasses.dataclass(frozen=True)
class Packaged:
    made: List[List[str]]  # the files of each of the two runs' folders
    paths: List[str]  # the archive of each


@pytest.fixture(scope="module")
def packaged() -> Iterator[Packaged]:
    with scratch("package") as work:
        made = []
        for name in ("one", "two"):
            out = os.path.join(work, name)
            result = run([PACKAGE, "--out", out])
            assert result.returncode == 0, "package --out %s: exit %d %s" % (
                name, result.returncode, result.stderr)
            made.append(sorted(os.listdir(out)))
        archives = [n for n in made[0] if n.endswith(".zip")]
        assert len(archives) == 1, made[0]
        yield Packaged(made, [os.path.join(work, name, archives[0]) for name in ("one", "two")])


def test_the_archive_and_its_checksum_file(packaged: Packaged) -> None:
    assert packaged.made[0] == packaged.made[1]
    archive, checksums = packaged.made[0]
    assert checksums == archive + ".sha256"


def test_the_same_archive_twice_byte_for_byte(packaged: Packaged) -> None:
    one, two = (open(p, "rb").read() for p in packaged.paths)
    assert one == two


def test_the_checksum_file_holds_the_archives_checksum(packaged: Packaged) -> None:
    with open(packaged.paths[0], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(packaged.paths[0] + ".sha256") as f:
        assert f.read() == "%s  %s\n" % (digest, os.path.basename(packaged.paths[0]))


@pytest.fixture
def archive(packaged: Packaged) -> Iterator[zipfile.ZipFile]:
    with zipfile.ZipFile(packaged.paths[0]) as z:
        yield z


def folder_of(archive: zipfile.ZipFile) -> str:
    name = os.path.basename(str(archive.filename))
    assert name.endswith("-win32.zip")
    return name[:-len("-win32.zip")] + "/"


def test_the_entries_in_sorted_order(archive: zipfile.ZipFile) -> None:
    assert archive.namelist() == [folder_of(archive) + n
                                  for n in ("PLAYER.md", "SHA256SUMS", "padlock.exe")]


def test_one_fixed_time_stamp_for_all_entries(archive: zipfile.ZipFile) -> None:
    assert len({i.date_time for i in archive.infolist()}) == 1


def test_the_permissions(archive: zipfile.ZipFile) -> None:
    assert [i.external_attr >> 16 & 0o777 for i in archive.infolist()] == [0o644, 0o644, 0o755]


def test_sha256sums_matches_the_program_and_the_readme(archive: zipfile.ZipFile) -> None:
    folder = folder_of(archive)
    sums = [line.split("  ") for line in archive.read(folder + "SHA256SUMS").decode().splitlines()]
    assert sorted(name for _, name in sums) == ["PLAYER.md", "padlock.exe"]
    for digest, name in sums:
        assert hashlib.sha256(archive.read(folder + name)).hexdigest() == digest, name


def test_the_readme_is_in_french_and_english(archive: zipfile.ZipFile) -> None:
    readme = archive.read(folder_of(archive) + "PLAYER.md").decode()
    assert "## Français" in readme
    assert "## English" in readme
