#!/usr/bin/env python3
"""Each check of check_pe.py catches the fault it is there for.

  check_pe_mutations.py EXE --arch i686|x86_64

Takes the real release executable, which must pass every check, then breaks it in one way at a
time (in memory) and expects exactly the check named in the table to fail.
"""
import argparse
import re
import struct
import sys

import check_pe


def pe_header(data):
    return struct.unpack_from("<I", data, 0x3C)[0]


def optional_header(data):
    return pe_header(data) + 24


def directory_entry(data, index):
    opt = optional_header(data)
    plus = struct.unpack_from("<H", data, opt)[0] == 0x20B
    return opt + (112 if plus else 96) + 8 * index


def clear_dll_flag(flag):
    def mutate(data):
        at = optional_header(data) + 70
        struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] & ~flag)
    return mutate


def set_file_flag(flag):
    def mutate(data):
        at = pe_header(data) + 22
        struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] | flag)
    return mutate


def set_u32(where, value):
    def mutate(data):
        struct.pack_into("<I", data, where(data), value)
    return mutate


def rename(old, new):
    """Replaces a NUL-terminated name in place (new is no longer than old)."""
    def mutate(data):
        at = re.search(rb"(?<![A-Za-z0-9_.])" + re.escape(old) + rb"\0", data).start()
        data[at:at + len(old)] = new.ljust(len(old), b"\0")
    return mutate


def append(tail):
    def mutate(data):
        data.extend(tail)
    return mutate


BUILD_PATH = "/home/builder/padlock/build"

# (fault, mutation, the check that must fail)
CASES = [
    ("no dynamic base", clear_dll_flag(check_pe.DLL_DYNAMIC_BASE), "ASLR: DYNAMIC_BASE"),
    ("no NX compatibility", clear_dll_flag(check_pe.DLL_NX_COMPAT), "DEP: NX_COMPAT"),
    ("relocations stripped", set_file_flag(check_pe.FILE_RELOCS_STRIPPED), "relocations kept"),
    ("no relocation table", set_u32(lambda d: directory_entry(d, 5) + 4, 0),
     "base relocation table present"),
    ("symbol table left", set_u32(lambda d: pe_header(d) + 16, 42), "stripped: no COFF symbol"),
    ("debug directory", set_u32(lambda d: directory_entry(d, 6) + 4, 28), "no debug directory"),
    ("link time stamp", set_u32(lambda d: pe_header(d) + 8, 0x676F6C64), "file header time stamp is 0"),
    ("networking DLL", rename(b"USER32.dll", b"WS2_32.dll"), "no networking DLL"),
    ("unexpected DLL", rename(b"USER32.dll", b"OLEDLG.dll"), "only the expected"),
    ("no stack protector", rename(b"CryptGenRandom", b"CryptGenKey"), "stack protector linked"),
    ("file writer", rename(b"CreateEventA", b"WriteFile"), "no import that writes"),
    ("registry writer", rename(b"CreateEventA", b"RegSetValueA"), "no import that writes"),
    ("runtime file opener", rename(b"fputs", b"fopen"), "no import that writes"),
    ("build path", append(BUILD_PATH.encode("utf-16-le")), "no trace of"),
    ("over budget", lambda d: d.extend(bytes(check_pe.SIZE_BUDGET)), "size"),
]


def failures(data, arch):
    return [text for passed, text in check_pe.check(bytes(data), arch, [BUILD_PATH])
            if not passed]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--arch", choices=sorted(check_pe.MACHINES), required=True)
    args = parser.parse_args()
    with open(args.exe, "rb") as f:
        original = f.read()
    bad = 0
    baseline = failures(original, args.arch)
    if baseline:
        print("FAIL the unchanged executable already fails: %s" % baseline)
        return 1
    for fault, mutate, expected in CASES:
        data = bytearray(original)
        mutate(data)
        failed = failures(data, args.arch)
        if len(failed) == 1 and failed[0].startswith(expected):
            print("ok   %s: caught by '%s'" % (fault, failed[0]))
        else:
            bad += 1
            print("FAIL %s: expected '%s...' alone to fail, got %s" % (fault, expected, failed))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
