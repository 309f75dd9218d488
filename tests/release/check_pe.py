#!/usr/bin/env python3
"""Checks a release build of the program by reading its PE image (standard library only).

  check_pe.py EXE --arch i686|x86_64 [--forbid TEXT]...

Checks: machine and GUI subsystem; ASLR (dynamic base, with a base relocation table and the
relocations not stripped) and DEP (NX compatible); the stack protector's runtime, the program's
own (main/runtime/stack_guard.c), seen by the import that draws its random guard, RtlGenRandom,
and no CryptoAPI import (libssp's draw, which loads a cryptographic provider at every start); no
symbol table, no debug directory, no time stamps (file header, resources, exports); the size
budget; the imports: only the system DLLs the program needs, none for networking, and no function
that writes, moves or deletes files or changes the registry, except the few named in
RUNTIME_WRITERS with the reason they are harmless; and none of the --forbid texts (build paths)
anywhere in the file, in ASCII or UTF-16.
Prints one line per check and exits 1 if any failed.
"""
import argparse
import os
import re
import struct
import sys
from typing import List, Sequence, Tuple

# The PE reader is the classroom kit's, in the checkout's kit/ package.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from kit.pe import (  # noqa: E402 (found through the path above)
    DIR_BASERELOC, DIR_DEBUG, DIR_EXPORT, MACHINES, PeImage)

SIZE_BUDGET = 1024 * 1024

SUBSYSTEM_WINDOWS_GUI = 2
FILE_RELOCS_STRIPPED = 0x0001
DLL_HIGH_ENTROPY_VA = 0x0020
DLL_DYNAMIC_BASE = 0x0040
DLL_NX_COMPAT = 0x0100

# Every DLL the program imports, and why (names compared in lower case).
ALLOWED_DLLS = {
    "kernel32.dll": "process, threads, synchronisation, resources, memory",
    "user32.dll": "windows, messages, input, timers, cursors",
    "gdi32.dll": "drawing, fonts loaded from memory (AddFontMemResourceEx)",
    "comctl32.dll": "common controls and window subclassing",
    "uxtheme.dll": "themed backgrounds of the windowed controls",
    "ole32.dll": "COM start-up and CoCreateInstance of the WIC picture decoder",
    "winmm.dll": "PlaySound of the wave resources",
    "imm32.dll": "ImmDisableIME: no input method, the program takes no text",
    "advapi32.dll": "SystemFunction036 (RtlGenRandom): the stack protector's guard",
    "msvcrt.dll": "the C runtime",
}

NETWORK_DLLS = {
    "ws2_32.dll", "wsock32.dll", "mswsock.dll", "wininet.dll", "winhttp.dll", "urlmon.dll",
    "iphlpapi.dll", "dnsapi.dll", "netapi32.dll", "mpr.dll", "rasapi32.dll", "httpapi.dll",
    "webio.dll", "wsnmp32.dll", "winsock.dll",
}

# Imported functions that write, move or delete files or change the registry.
FORBIDDEN_FUNCTIONS = re.compile(
    r"^(CreateFile|OpenFile|_?lcreat|_?lwrite|_?hwrite|WriteFile|DeleteFile|MoveFile|CopyFile|"
    r"ReplaceFile|CreateDirectory|RemoveDirectory|SetFileAttributes|SetEndOfFile|SetFileTime|"
    r"CreateHardLink|CreateSymbolicLink|WritePrivateProfile|WriteProfile|CreateFileMapping|"
    r"Reg(SetValue|SetKeyValue|CreateKey|DeleteKey|DeleteValue|DeleteTree|SaveKey|RestoreKey|"
    r"ReplaceKey|LoadKey|CopyTree)|SH(FileOperation|CreateDirectory|SetValue|DeleteKey|"
    r"DeleteValue|RegSetValue|RegWrite)|URLDownload|"
    r"_?w?fopen|_?w?fsopen|_?w?freopen|_?w?open|_?w?sopen|_?w?creat|_?w?remove|_?w?rename|"
    r"_?w?unlink|_?w?mkdir|_?w?rmdir|tmpfile|_?w?tempnam|_?write|fwrite|_?chsize|_?w?chmod|"
    r"_?w?utime|_?putenv|_?wputenv)(A|W|Ex|ExA|ExW|_s)?$")

# Imports of the statically linked runtime that match FORBIDDEN_FUNCTIONS, and why they are
# harmless: none of them can create, change or remove a file or a registry value.
RUNTIME_WRITERS = {
    ("msvcrt.dll", "fwrite"): "runtime error messages on stderr (pseudo-relocation errors, "
                              "libstdc++'s terminate handler)",
}


def check(data: bytes, arch: str, forbidden_texts: Sequence[str] = ()) -> List[Tuple[bool, str]]:
    """Returns [(passed, description)] for every check of the image in data."""
    results: List[Tuple[bool, str]] = []

    def expect(passed: object, text: str) -> None:
        results.append((bool(passed), text))

    try:
        pe = PeImage(data)
    except (ValueError, struct.error) as error:
        return [(False, "PE image readable: %s" % error)]

    expect(pe.machine == MACHINES[arch], "machine is %s (%#06x)" % (arch, pe.machine))
    expect(pe.subsystem == SUBSYSTEM_WINDOWS_GUI, "Windows GUI subsystem (%d)" % pe.subsystem)
    flags = pe.dll_characteristics
    expect(flags & DLL_DYNAMIC_BASE, "ASLR: DYNAMIC_BASE set (DllCharacteristics %#06x)" % flags)
    expect(flags & DLL_NX_COMPAT, "DEP: NX_COMPAT set (DllCharacteristics %#06x)" % flags)
    if pe.pe32_plus:
        expect(flags & DLL_HIGH_ENTROPY_VA, "ASLR: HIGH_ENTROPY_VA set (64-bit image)")
    expect(not pe.characteristics & FILE_RELOCS_STRIPPED,
           "relocations kept (RELOCS_STRIPPED clear)")
    reloc_rva, reloc_size = pe.directory(DIR_BASERELOC)
    expect(reloc_size > 0 and any(s[0] == ".reloc" for s in pe.sections),
           "base relocation table present (.reloc, %d bytes)" % reloc_size)
    expect(pe.symbol_table == 0 and pe.symbol_count == 0,
           "stripped: no COFF symbol table (%d symbols)" % pe.symbol_count)
    debug_sections = [s[0] for s in pe.sections if s[0].startswith((".debug", ".stab", "/"))]
    expect(not debug_sections, "stripped: no debug sections %s" % (debug_sections or ""))
    expect(pe.directory(DIR_DEBUG)[1] == 0, "no debug directory (no CodeView record, no stamp)")
    expect(pe.timestamp == 0, "file header time stamp is 0 (%#x)" % pe.timestamp)
    stamps = [s for s in pe.resource_timestamps() if s]
    expect(not stamps, "resource directories carry no time stamp %s" % (stamps or ""))
    export_rva, export_size = pe.directory(DIR_EXPORT)
    if export_size:
        (stamp,) = struct.unpack_from("<I", data, pe.offset(export_rva) + 4)
        expect(stamp == 0, "export directory carries no time stamp (%#x)" % stamp)
    expect(len(data) <= SIZE_BUDGET, "size %d bytes within %d" % (len(data), SIZE_BUDGET))

    imports = pe.imports()
    expect(imports, "import table readable (%d DLLs)" % len(imports))
    network = sorted(set(imports) & NETWORK_DLLS)
    expect(not network, "no networking DLL %s" % (network or ""))
    unexpected = sorted(set(imports) - set(ALLOWED_DLLS) - NETWORK_DLLS)
    expect(not unexpected, "only the expected system DLLs %s" % (unexpected or sorted(imports)))
    expect("SystemFunction036" in imports.get("advapi32.dll", []),
           "stack protector linked: its guard is drawn at start-up (advapi32!SystemFunction036, "
           "RtlGenRandom)")
    crypto = sorted("%s!%s" % (dll, name) for dll, names in imports.items() for name in names
                    if name.startswith("Crypt"))
    expect(not crypto, "no CryptoAPI import (a provider loaded at start-up) %s" % (crypto or ""))
    writers = sorted("%s!%s" % (dll, name) for dll, names in imports.items() for name in names
                     if FORBIDDEN_FUNCTIONS.match(name) and (dll, name) not in RUNTIME_WRITERS)
    expect(not writers, "no import that writes files or the registry %s" % (writers or ""))

    for text in forbidden_texts:
        found = [enc for enc in ("ascii", "utf-16-le") if text.encode(enc) in data]
        expect(not found, "no trace of %r %s" % (text, found or ""))
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--arch", choices=sorted(MACHINES), required=True)
    parser.add_argument("--forbid", action="append", default=[],
                        help="a text that must not occur in the file (e.g. a build path)")
    parser.add_argument("--list-imports", action="store_true", help="print the import table")
    args = parser.parse_args()
    with open(args.exe, "rb") as f:
        data = f.read()
    if args.list_imports:
        for dll, names in sorted(PeImage(data).imports().items()):
            print("%s: %s" % (dll, " ".join(sorted(names))))
    results = check(data, args.arch, args.forbid)
    for passed, text in results:
        print(("%s %s" % ("ok  " if passed else "FAIL", text)).rstrip())
    return 0 if all(passed for passed, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
