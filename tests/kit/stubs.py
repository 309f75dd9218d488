"""Stand-ins for what the kit's commands need from outside, so that their main(argv) runs
in-process: Windows programs of a few hundred bytes (a PE header and nothing else), the build of
a class's copies, and a class folder as scripts/variants writes one."""
import contextlib
import hashlib
import os
import struct

from kit import files, variants
from kit.answerkey import KEY_FILE, KEY_HEADER

MACHINE = {"i686": 0x014C, "x86_64": 0x8664}


def tiny_pe(arch, tag=b""):
    """The bytes of a PE image of arch with no section, which kit.pe reads; tag makes it one's
    own."""
    plus = arch == "x86_64"
    optional = bytearray(240 if plus else 224)
    struct.pack_into("<H", optional, 0, 0x20B if plus else 0x10B)
    if plus:
        struct.pack_into("<Q", optional, 24, 0x140000000)
    else:
        struct.pack_into("<I", optional, 28, 0x400000)
    struct.pack_into("<HH", optional, 68, 2, 0x160)
    header = bytearray(0x40)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", MACHINE[arch], 0, 0, 0, 0, len(optional), 0x22)
    return bytes(header) + b"PE\0\0" + coff + bytes(optional) + tag


def stub_build(monkeypatch, arch="i686"):
    """Makes scripts/variants build each copy as a tiny_pe of its own, with an empty answer key,
    in place of the release build and objdump, and so no page of hints (tests/kit/test_hints.py
    has those, from answer keys of the real shape)."""
    @contextlib.contextmanager
    def built(names, settings, values, layouts, arch_, build_dir, progress, *, levels):
        work = os.path.join(build_dir, "work")
        os.makedirs(work, exist_ok=True)
        for name, value in zip(names, values):
            with open(os.path.join(work, name + ".exe"), "wb") as f:
                f.write(tiny_pe(arch_, value))
        yield [os.path.join(work, name) for name in names]

    monkeypatch.setattr(variants, "copies_built", built)
    monkeypatch.setattr(variants, "answer_key", lambda *_: [])
    monkeypatch.setattr(variants, "write_pages", lambda *_, **__: [])


def make_class(folder, answers=("4092", "7315"), arch="i686", students=None):
    """A class folder as scripts/variants writes one: tiny_pe copies, answers.csv (their SHA-256
    and answers), an answer key, the record. Returns the copies' file names."""
    os.makedirs(folder, exist_ok=True)
    names, rows = [], []
    for number, answer in enumerate(answers, start=1):
        name = "padlock-%d.exe" % number
        data = tiny_pe(arch, b"copy %d" % number)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        student = students[number - 1] if students else ""
        rows.append([name, hashlib.sha256(data).hexdigest()] + list(answer) + [student, ""])
        names.append(name)
    files.write_private(os.path.join(folder, files.ANSWERS_FILE),
                        files.csv_text(files.ANSWERS_HEADER, rows))
    files.write_private(os.path.join(folder, KEY_FILE), files.csv_text(KEY_HEADER, []))
    written = {name: files.sha256(os.path.join(folder, name)) for name in os.listdir(folder)}
    made = {"label": "stub", "key": "00" * 16, "roster": None, "copies": len(answers),
            "arch": arch, "layout": "a layout each"}
    files.write_private(os.path.join(folder, files.RECORD_FILE), files.record_text(made, written))
    return names
