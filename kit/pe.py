"""Reading a PE image (a Windows program): its headers, sections, data directories and imports.

Conventions: an `rva` is an address relative to the image's base, a `va` the address at its
preferred base (as a debugger shows it when the image is not moved), an `offset` a place in the
file. A malformed image raises ValueError (or struct.error, for one cut short).
"""
import struct
from typing import NamedTuple

MACHINES = {"i686": 0x014C, "x86_64": 0x8664}
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_EXCEPTION, DIR_BASERELOC, DIR_DEBUG = 0, 1, 2, 3, 5, 6


class Section(NamedTuple):
    """A section of the image as its header gives it."""
    name: str
    rva: int
    virtual_size: int
    offset: int  # in the file
    file_size: int  # its bytes in the file


class SectionPlace(NamedTuple):
    """Where a section lies: at its preferred base in memory, and in the file."""
    va: int
    virtual_size: int
    offset: int
    file_size: int


class ImportSlot(NamedTuple):
    """A function the image imports, and the slot of the import address table that holds it."""
    dll: str  # in lower case
    name: str  # the function's, or '#ordinal'
    va: int  # of its slot


class PeImage:
    """The parts of a PE image that the kit and the release checks read."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, nsections, self.timestamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        (self.magic,) = struct.unpack_from("<H", data, opt)
        if self.magic not in (0x10B, 0x20B):
            raise ValueError("unknown optional header magic %#x" % self.magic)
        self.pe32_plus = self.magic == 0x20B
        self.arch = "x86_64" if self.pe32_plus else "i686"
        (self.base,) = struct.unpack_from("<Q" if self.pe32_plus else "<I", data,
                                          opt + (24 if self.pe32_plus else 28))
        self.checksum_at = opt + 64
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        count_at = opt + (108 if self.pe32_plus else 92)
        (count,) = struct.unpack_from("<I", data, count_at)
        # (rva, size) of each data directory
        self.directories: list[tuple[int, int]] = [
            (rva, size) for rva, size in (struct.unpack_from("<II", data, count_at + 4 + 8 * i)
                                          for i in range(min(count, 16)))]
        self.directories += [(0, 0)] * (16 - len(self.directories))
        self.sections: list[Section] = []
        for i in range(nsections):
            at = opt + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append(Section(name, rva, vsize, raw_at, raw_size))

    @classmethod
    def of_file(cls, path: str) -> "PeImage":
        with open(path, "rb") as f:
            return cls(f.read())

    def section(self, name: str) -> SectionPlace:
        """Where the first section called name lies."""
        for section, rva, vsize, raw_at, raw_size in self.sections:
            if section == name:
                return SectionPlace(self.base + rva, vsize, raw_at, raw_size)
        raise ValueError("no section %s" % name)

    def section_of(self, va: int) -> str | None:
        """The name of the section whose memory holds va (in the file or not), or None."""
        for name, start, vsize, _, _ in self.sections:
            if start <= va - self.base < start + vsize:
                return name
        return None

    def offset(self, rva: int) -> int:
        """The file offset of an rva that the file holds (not the zeros a section is filled with
        beyond its bytes in the file)."""
        for _, start, vsize, raw_at, raw_size in self.sections:
            if start <= rva < start + min(vsize, raw_size):
                return raw_at + rva - start
        raise ValueError("address %#x lies in no section of the file" % (self.base + rva))

    def va_offset(self, va: int) -> int:
        return self.offset(va - self.base)

    def read(self, va: int, size: int) -> bytes:
        at = self.va_offset(va)
        return self.data[at:at + size]

    def pointer_at(self, va: int) -> int | None:
        """The address stored at va, or None if the file does not hold va."""
        try:
            return int.from_bytes(self.read(va, 8 if self.pe32_plus else 4), "little")
        except ValueError:
            return None

    def cstring(self, rva: int) -> str:
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("latin-1")

    def directory(self, index: int) -> tuple[int, int]:
        """(rva, size) of the data directory of that index."""
        return self.directories[index]

    def import_slots(self) -> list[ImportSlot]:
        """Every function the image imports, in the order of its import table."""
        rva, size = self.directory(DIR_IMPORT)
        result: list[ImportSlot] = []
        if not size:
            return result
        at = self.offset(rva)
        thunk_size, ordinal_flag = (8, 1 << 63) if self.pe32_plus else (4, 1 << 31)
        while True:
            lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", self.data, at)
            if name_rva == 0:
                return result
            dll = self.cstring(name_rva).lower()
            thunk = self.offset(lookup or first_thunk)
            for i in range(1 << 16):
                (entry,) = struct.unpack_from("<Q" if self.pe32_plus else "<I", self.data,
                                              thunk + thunk_size * i)
                if entry == 0:
                    break
                name = ("#%d" % (entry & 0xFFFF) if entry & ordinal_flag
                        else self.cstring((entry & 0x7FFFFFFF) + 2))
                result.append(ImportSlot(dll, name, self.base + first_thunk + thunk_size * i))
            at += 20

    def imports(self) -> dict[str, list[str]]:
        """{dll name in lower case: [function names, or '#ordinal']}"""
        result: dict[str, list[str]] = {}
        for dll, name, _ in self.import_slots():
            result.setdefault(dll, []).append(name)
        return result

    def resource_timestamps(self) -> list[int]:
        """Time stamps of every directory of the resource tree."""
        rva, size = self.directory(DIR_RESOURCE)
        if not size:
            return []
        base = self.offset(rva)
        stamps, pending = [], [0]
        while pending:
            at = base + pending.pop()
            _, stamp, _, _, named, ids = struct.unpack_from("<IIHHHH", self.data, at)
            stamps.append(stamp)
            for i in range(named + ids):
                _, child = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                if child & 0x80000000:
                    pending.append(child & 0x7FFFFFFF)
        return stamps


def arch_of(path: str) -> str | None:
    """i686 or x86_64 for a file holding a PE image, None for anything else."""
    try:
        return PeImage.of_file(path).arch
    except (OSError, ValueError, struct.error):
        return None
