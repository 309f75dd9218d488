"""The release program's PE image (check_pe.py, CTest: release.pe), and each check shown to
catch the fault it is there for (CTest: release.pe_checks_catch_faults): the real release
executable, which passes every check, broken in one way at a time (in memory), fails exactly the
check named in the table.
"""
import re
import struct
from typing import Callable, List, Tuple

import pytest

import check_pe
from conftest import Release, configured_arch
from testkit import ROOT

Mutation = Callable[[bytearray], None]


def pe_header(data: bytearray) -> int:
    return int(struct.unpack_from("<I", data, 0x3C)[0])


def optional_header(data: bytearray) -> int:
    return pe_header(data) + 24


def directory_entry(data: bytearray, index: int) -> int:
    opt = optional_header(data)
    plus = struct.unpack_from("<H", data, opt)[0] == 0x20B
    return opt + (112 if plus else 96) + 8 * index


def clear_dll_flag(flag: int) -> Mutation:
    def mutate(data: bytearray) -> None:
        at = optional_header(data) + 70
        struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] & ~flag)
    return mutate


def set_file_flag(flag: int) -> Mutation:
    def mutate(data: bytearray) -> None:
        at = pe_header(data) + 22
        struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] | flag)
    return mutate


def set_u32(where: Callable[[bytearray], int], value: int) -> Mutation:
    def mutate(data: bytearray) -> None:
        struct.pack_into("<I", data, where(data), value)
    return mutate


def rename(old: bytes, new: bytes) -> Mutation:
    """Replaces a NUL-terminated name in place (new is no longer than old), wherever it occurs:
    the import's name and any other string of the same text (MinGW-w64's rand_s asks
    GetProcAddress for SystemFunction036 too)."""
    def mutate(data: bytearray) -> None:
        found = list(re.finditer(rb"(?<![A-Za-z0-9_.])" + re.escape(old) + rb"\0", data))
        assert found, old
        for match in found:
            at = match.start()
            data[at:at + len(old)] = new.ljust(len(old), b"\0")
    return mutate


def append(tail: bytes) -> Mutation:
    def mutate(data: bytearray) -> None:
        data.extend(tail)
    return mutate


BUILD_PATH = "/home/builder/padlock/build"

# (fault, mutation, the check that must fail)
CASES: List[Tuple[str, Mutation, str]] = [
    ("no dynamic base", clear_dll_flag(check_pe.DLL_DYNAMIC_BASE), "ASLR: DYNAMIC_BASE"),
    ("no NX compatibility", clear_dll_flag(check_pe.DLL_NX_COMPAT), "DEP: NX_COMPAT"),
    ("relocations stripped", set_file_flag(check_pe.FILE_RELOCS_STRIPPED), "relocations kept"),
    ("no relocation table", set_u32(lambda d: directory_entry(d, 5) + 4, 0),
     "base relocation table present"),
    ("symbol table left", set_u32(lambda d: pe_header(d) + 16, 42), "stripped: no COFF symbol"),
    ("debug directory", set_u32(lambda d: directory_entry(d, 6) + 4, 28), "no debug directory"),
    ("link time stamp", set_u32(lambda d: pe_header(d) + 8, 0x676F6C64),
     "file header time stamp is 0"),
    ("networking DLL", rename(b"USER32.dll", b"WS2_32.dll"), "no networking DLL"),
    ("unexpected DLL", rename(b"USER32.dll", b"OLEDLG.dll"), "only the expected"),
    ("no stack protector", rename(b"SystemFunction036", b"SystemFunction035"),
     "stack protector linked"),
    ("CryptoAPI import", rename(b"CreateEventA", b"CryptGenKey"), "no CryptoAPI import"),
    ("file writer", rename(b"CreateEventA", b"WriteFile"), "no import that writes"),
    ("registry writer", rename(b"CreateEventA", b"RegSetValueA"), "no import that writes"),
    ("runtime file opener", rename(b"fputs", b"fopen"), "no import that writes"),
    ("build path", append(BUILD_PATH.encode("utf-16-le")), "no trace of"),
    ("over budget", lambda d: d.extend(bytes(check_pe.SIZE_BUDGET)), "size"),
]


def failures(data: bytes, arch: str, forbidden: List[str]) -> List[str]:
    return [text for passed, text in check_pe.check(bytes(data), arch, forbidden) if not passed]


@pytest.fixture(scope="module")
def program(release: Release) -> bytes:
    with open(release.program, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def arch(release: Release) -> str:
    """The program's width: the build's own (--arch names the copies' alone)."""
    return str(configured_arch(release.build))


def test_the_release_program_passes_every_check(program: bytes, arch: str, release: Release
                                                ) -> None:
    """Hardening, imports, stamps, size, and no build path of the checkout in it."""
    assert failures(program, arch, [ROOT, release.build]) == []


@pytest.mark.parametrize("fault, mutate, expected", CASES, ids=[c[0] for c in CASES])
def test_a_fault_is_caught_by_its_check_alone(program: bytes, arch: str, fault: str,
                                              mutate: Mutation, expected: str) -> None:
    data = bytearray(program)
    mutate(data)
    assert data != program
    failed = failures(data, arch, [BUILD_PATH])
    assert len(failed) == 1 and failed[0].startswith(expected), failed
