"""The pure parts of scripts/patches (kit.patches): the archives as Moodle and Canvas write them,
hostile archives, where a file comes from, several files of one student, the rubric. The command
on real copies and real patches: tests/release/test_patches.py."""
import decimal
import hashlib
import os
import random
import zipfile

import pytest

from kit import patches
from kit.classfolder import Copy
from kit.files import Refused

STUDENTS = [("s01", "Ann Lee"), ("s02", "Bob Roy"), ("s03", "Cy Dee")]


def fake_copies(seed=1, size=4096):
    """Bytes of three copies: each its own (random past the MZ), as the class's are."""
    draw = random.Random(seed)
    return [b"MZ" + bytes(draw.getrandbits(8) for _ in range(size - 2)) for _ in STUDENTS]


def school(values=True, data=None):
    copies = []
    for i, ((student, name), copy) in enumerate(zip(STUDENTS, data or fake_copies())):
        row = Copy("padlock-%s.exe" % student, student, name, "student " + student, i + 2,
                   hashlib.sha256(copy).hexdigest(), "1234")
        copies.append(patches.ClassCopy(row, {}, copy, 1000 if values else None))
    return patches.ClassFolder("class", copies, values, [])


def archive(path, entries):
    """A zip of {entry: (bytes, time)} as the platforms write one: deflated, no folder entries."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, (data, when) in entries.items():
            z.writestr(zipfile.ZipInfo(name, date_time=when), data)
    return path


T1, T2 = (2026, 3, 1, 10, 0, 0), (2026, 3, 2, 9, 30, 0)


@pytest.mark.parametrize("name,why", [
    ("Ann Lee_11_assignsubmission_file_/padlock.exe", None),
    ("../padlock.exe", "leaves the archive"),
    ("a/../../padlock.exe", "leaves the archive"),
    ("/etc/passwd", "absolute"),
    ("C:/Windows/padlock.exe", "absolute"),
    ("a\\..\\padlock.exe", "backslash"),
    ("a\0b.exe", "NUL"),
    ("/".join(["d"] * 12) + "/x.exe", "folders deep"),
])
def test_entry_paths(name, why):
    found = patches.safe_entry(name)
    assert (found is None) if why is None else (why in found)


def test_hostile_archive_reads_nothing_outside(tmp_path):
    """Links, paths out of the archive, encrypted entries and entries that unpack past the limit
    are each named and not read; the rest is read, nothing is written anywhere."""
    path = str(tmp_path / "hostile.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("s01/padlock.exe", b"MZ fine")
        z.writestr("../../outside.exe", b"MZ out")
        link = zipfile.ZipInfo("s02/link.exe")
        link.create_system = 3
        link.external_attr = (0o120777) << 16
        z.writestr(link, "/home/teacher/.config/padlock/teacher.key")
        z.writestr("s02/secret.exe", b"MZ locked")
        # A bomb: a small entry that unpacks to more than the limit of one file, and one that
        # says it is small and is not.
        z.writestr("s03/bomb.exe", b"\0" * ((patches.MAX_ENTRY_MIB << 20) + 10))
        z.writestr("s03/liar.exe", b"\0" * ((patches.MAX_ENTRY_MIB << 20) + 10))
    data = bytearray(open(path, "rb").read())
    for name, field, value in ((b"s02/secret.exe", 8, (1).to_bytes(2, "little")),
                               (b"s03/liar.exe", 24, (100).to_bytes(4, "little"))):
        # The entry's header in the central directory: 46 bytes before its name.
        at = data.index(name, data.index(b"PK\x01\x02")) - 46
        data[at + field:at + field + len(value)] = value  # encrypted; a size that lies
    open(path, "wb").write(data)
    before = sorted(os.listdir(tmp_path))
    found, unread = patches.hand_ins(path)
    assert [h.entry for h in found] == ["s01/padlock.exe"]
    assert {u.entry: u.why for u in unread} == {
        "../../outside.exe": "its path leaves the archive (..)",
        "s02/link.exe": "it is a link", "s02/secret.exe": "it is encrypted",
        "s03/bomb.exe": "it is larger than %d MiB" % patches.MAX_ENTRY_MIB,
        "s03/liar.exe": "it cannot be read: Bad CRC-32 for file 's03/liar.exe'"}
    assert sorted(os.listdir(tmp_path)) == before


def test_archive_limits(tmp_path):
    many = str(tmp_path / "many.zip")
    with zipfile.ZipFile(many, "w") as z:
        for i in range(patches.MAX_ENTRIES + 1):
            z.writestr("s%d/x" % i, b"")
    with pytest.raises(Refused, match="entries: at most %d" % patches.MAX_ENTRIES):
        patches.hand_ins(many)
    broken = tmp_path / "broken.zip"
    broken.write_bytes(b"PK\x03\x04 not really")
    with pytest.raises(Refused, match="cannot read the archive"):
        patches.hand_ins(str(broken))


def test_folder_links_not_followed(tmp_path):
    (tmp_path / "s01").mkdir()
    (tmp_path / "s01" / "padlock.exe").write_bytes(b"MZ own")
    (tmp_path / "s02").symlink_to("/etc")
    (tmp_path / "s03").mkdir()
    (tmp_path / "s03" / "key.exe").symlink_to("/etc/hostname")
    found, unread = patches.hand_ins(str(tmp_path))
    assert [(h.source, h.who, h.entry) for h in found] == [("folder", "s01", "s01/padlock.exe")]
    assert {u.entry: u.why for u in unread} == {"s02": "it is a link",
                                                 "s03/key.exe": "it is a link"}


# The names the platforms give: Moodle's "Download all submissions" (a folder per participant:
# Moodle 3.1-4.0 with a last "_", 4.1 on without; or files without folders), Canvas's
# "Download Submissions" (<sortable name>[_late]_<user id>_<file id>_<the file's name>).
@pytest.mark.parametrize("entry,source,who,shown,late", [
    ("Ada Lovelace_480213_assignsubmission_file_/padlock-s03.exe", "moodle", "480213",
     "Ada Lovelace", False),
    ("Ada Lovelace_480213_assignsubmission_file/padlock.exe", "moodle", "480213", "Ada Lovelace",
     False),
    ("Ada Lovelace_480213_assignsubmission_file_padlock.exe", "moodle", "480213", "Ada Lovelace",
     False),
    ("Participant 480213_480213_assignsubmission_file_/patched/padlock.exe", "moodle", "480213",
     "Participant 480213", False),
    ("lovelaceada_late_12345_67890_padlock-s03.exe", "canvas", "12345", "lovelaceada", True),
    ("lovelaceada_12345_67890_padlock.exe", "canvas", "12345", "lovelaceada", False),
    ("obrien_sean_2_77_padlock_patched.exe", "canvas", "2", "obrien_sean", False),
    ("12345_67890_padlock.exe", "canvas", "12345", "", False),
    ("müllerjosé_late_4712_91_padlock.exe", "canvas", "4712", "müllerjosé", True),
    ("José Müller_480214_assignsubmission_file_/padlock.exe", "moodle", "480214", "José Müller",
     False),
    ("s2026-014/padlock.exe", "folder", "s2026-014", "", False),
])
def test_platform_names(tmp_path, entry, source, who, shown, late):
    path = archive(str(tmp_path / "in.zip"), {entry: (b"MZ", T1)})
    found, unread = patches.hand_ins(path)
    assert not unread
    assert [(h.source, h.who, h.shown, h.late) for h in found] == [(source, who, shown, late)]


def test_moodle_text_submissions_left_out(tmp_path):
    path = archive(str(tmp_path / "in.zip"), {
        "Ada Lovelace_11_assignsubmission_file_/padlock.exe": (b"MZ", T1),
        "Ada Lovelace_11_assignsubmission_onlinetext_/onlinetext.html": (b"<p>hi</p>", T1),
        "stray.exe": (b"MZ", T1)})
    found, unread = patches.hand_ins(path)
    assert [h.entry for h in found] == ["Ada Lovelace_11_assignsubmission_file_/padlock.exe"]
    assert sorted(u.why for u in unread) == ["not a file submission (onlinetext)",
                                             "not in a participant's folder"]


@pytest.mark.parametrize("change,origin,kind", [
    (lambda copies: copies[0], "padlock-s01.exe", "same"),
    (lambda copies: copies[1][:100] + b"\x90\x90" + copies[1][102:], "padlock-s02.exe",
     "changed"),
    (lambda copies: copies[2] + b"\xcc" * 50, "padlock-s03.exe", "changed"),
    (lambda copies: fake_copies(seed=7)[0], None, "foreign"),
    (lambda copies: b"plain text, no program", None, "no program"),
    (lambda copies: b"", None, "no program"),
    (lambda copies: b"PK\x03\x04" + copies[0], None, "archive"),
])
def test_origin(change, origin, kind):
    folder = school()
    data = change([c.data for c in folder.copies])
    found = patches.origin_of(data, folder)
    assert (found.copy.row.file if found.copy else None) == origin
    text = " ".join(found.evidence)
    assert {"same": "the same bytes as", "changed": "bytes differ from",
            "foreign": "the nearest copy", "no program": "not a program",
            "archive": "an archive (zip), not a program"}[kind] in text
    if origin:
        assert "copy value found at offset 0x3e8 equals %s's" % origin[:-4] in text


def test_one_layout_copies_of_another_class():
    """Copies that differ in a few bytes only (one layout for all): a copy of another class as
    near to every copy of this one is no copy of this class."""
    base = fake_copies()[0]
    ours = [base[:1000] + bytes([i]) * 32 + base[1032:] for i in (1, 2, 3)]
    folder = school(data=ours)
    foreign = base[:1000] + bytes([9]) * 32 + base[1032:]
    assert patches.origin_of(foreign, folder).copy is None
    patched = ours[1][:2000] + b"\x90" + ours[1][2001:]
    assert patches.origin_of(patched, folder).copy is folder.copies[1]


def test_against_names_the_bytes():
    folder = school()
    own, other = folder.copies[0], folder.copies[2]
    text = patches.against(other.data, other, own)
    apart = sum(a != b for a, b in zip(own.data, other.data))
    assert text.startswith("of the %d bytes where padlock-s03 and padlock-s01 differ, the file "
                           "has padlock-s03's at %d and padlock-s01's at 0" % (apart, apart))


@pytest.mark.parametrize("one,other,count,runs", [
    (b"abcdef", b"abcdef", 0, []),
    (b"abcdef", b"abXdeY", 2, [(2, 3, 1), (5, 6, 1)]),
    (b"abcdef", b"aXYdef", 2, [(1, 3, 2)]),
    (b"abc", b"abcdef", 3, []),
    (b"", b"abc", 3, []),
])
def test_differing(one, other, count, runs):
    assert patches.differing(one, other) == count
    assert patches.changed_runs(other, one) == runs


def worksheet(path):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write('Identifier,"Full name","ID number","Email address",Status,Grade\n'
                '"Participant 11","Ann Lee",s01,ann@school.example,"Submitted for grading",\n'
                '"Participant 12","Bob Roy",s02,bob@school.example,"Submitted for grading",\n'
                '"Participant 13","Cy Dee",s03,cy@school.example,"No submission",\n'
                '"Participant 14","Dan Guest",,dan@elsewhere.example,"Submitted for grading",\n')
    return path


def test_moodle_class(tmp_path):
    """A Moodle archive mapped by the grading worksheet: a student is known by the participant,
    not by the file's name; of a student's several files the latest program counts."""
    folder = school()
    copies = [c.data for c in folder.copies]
    path = archive(str(tmp_path / "moodle.zip"), {
        # Ann hands in her copy under Cy's file name: hers all the same.
        "Ann Lee_11_assignsubmission_file_/padlock-s03.exe": (copies[0], T1),
        # Bob hands in Cy's copy, then a note, then (earlier) his own.
        "Bob Roy_12_assignsubmission_file_/padlock.exe": (copies[2], T2),
        "Bob Roy_12_assignsubmission_file_/notes.txt": (b"I patched it", (2026, 3, 3, 0, 0, 0)),
        "Bob Roy_12_assignsubmission_file_/old.exe": (copies[1], T1),
        "Dan Guest_14_assignsubmission_file_/padlock.exe": (copies[1], T1),
    })
    lines, unread, notes = patches.grade_all(
        path, folder, worksheet(str(tmp_path / "worksheet.csv")), patches.DEFAULT_RUBRIC,
        decimal.Decimal(0), str(tmp_path), "objdump")
    rows = [(l.student, l.file.split("/")[-1], l.origin, l.kind, l.status) for l in lines]
    assert not unread
    assert rows == [
        ("s01", "padlock-s03.exe", "padlock-s01.exe", "no change", "graded"),
        ("s02", "padlock.exe", "padlock-s03.exe", "another student's copy", "graded"),
        ("s02", "notes.txt", "none", "no copy of this class", "superseded"),
        ("s02", "old.exe", "padlock-s02.exe", "no change", "superseded"),
        ("", "padlock.exe", "padlock-s02.exe", "no change", "graded"),
        ("s03", "", "padlock-s03.exe", "", "not handed in"),
    ]
    flag = lines[1].flags[0]
    assert flag.startswith("s02 (Bob Roy): the file is padlock-s03.exe (student s03, Cy Dee), "
                           "not the student's own padlock-s02.exe")
    assert "the copy value found at offset 0x3e8 equals padlock-s03's" in flag
    assert lines[4].notes[:2] == ["participant 14 (Dan Guest): no student of the class",
                                  "the file is padlock-s02.exe, the copy of student s02"]
    assert "padlock-s02.exe is also handed in by" not in " ".join(lines[1].notes)
    assert "also handed in" in "; ".join(lines[1].notes)
    assert any("a Moodle assignment's submissions: 5 files" in n for n in notes)


def test_canvas_class(tmp_path):
    """A Canvas archive mapped by the course's gradebook export (its ID column); late noted."""
    folder = school()
    copies = [c.data for c in folder.copies]
    path = archive(str(tmp_path / "canvas.zip"), {
        "leeann_4711_900_padlock.exe": (copies[0], T1),
        "roybob_late_4712_901_padlock-s01.exe": (copies[1], T2),
    })
    export = tmp_path / "export.csv"
    export.write_text("Student,ID,SIS User ID,SIS Login ID,Section,Padlock (77)\n"
                      ",,,,,Manual Posting\n    Points Possible,,,,,5.00\n"
                      '"Lee, Ann",4711,s01,ann,2B,\n"Roy, Bob",4712,s02,bob,2B,\n'
                      '"Dee, Cy",4713,s03,cy,2B,\n"Student, Test",4799,,x,2B,\n')
    lines, _, _ = patches.grade_all(path, folder, str(export), patches.DEFAULT_RUBRIC,
                                    decimal.Decimal(0), str(tmp_path), "objdump")
    assert [(l.student, l.origin, l.kind, l.status) for l in lines] == [
        ("s01", "padlock-s01.exe", "no change", "graded"),
        ("s02", "padlock-s02.exe", "no change", "graded"),
        ("s03", "padlock-s03.exe", "", "not handed in")]
    assert "handed in late (Canvas)" in lines[1].notes
    with pytest.raises(Refused, match="Canvas gradebook export"):
        patches.grade_all(path, folder, worksheet(str(tmp_path / "w.csv")),
                          patches.DEFAULT_RUBRIC, decimal.Decimal(0), str(tmp_path), "objdump")


def test_no_roster_no_student(tmp_path):
    folder = school()
    path = archive(str(tmp_path / "canvas.zip"), {
        "leeann_4711_900_padlock.exe": (folder.copies[0].data, T1)})
    lines, _, notes = patches.grade_all(path, folder, None, patches.DEFAULT_RUBRIC,
                                        decimal.Decimal(0), str(tmp_path), "objdump")
    assert (lines[0].student, lines[0].kind, lines[0].flags) == ("", "no change", [])
    assert any("no --roster" in n for n in notes)


@pytest.mark.parametrize("text,rubric", [
    ("bypass=5,rekey=3.5", {"bypass": decimal.Decimal(5), "rekey": decimal.Decimal("3.5")}),
    ("No Change=1", {"no change": decimal.Decimal(1)}),
    ("another student's copy=0", {"another student's copy": decimal.Decimal(0)}),
])
def test_rubric(text, rubric):
    assert patches.rubric_argument(text) == rubric


@pytest.mark.parametrize("text", ["bypas=5", "bypass=five", "bypass=-1", "bypass=nan", "bypass"])
def test_rubric_refused(text):
    import argparse
    with pytest.raises(argparse.ArgumentTypeError):
        patches.rubric_argument(text)


def test_scores_by_kind_and_smallest_share():
    """The rubric per kind; a share kept for the patches as small as the smallest of their kind;
    a kind not yet known has no score."""
    lines = [patches.Line(kind=kind, changed=changed) for kind, changed in [
        ("bypass", 1), ("bypass", 6), ("rekey", 4), ("broken", 2), ("not run yet", 3),
        ("no change", 0), ("another student's copy", 1)]]
    rubric = dict(patches.DEFAULT_RUBRIC, rekey=decimal.Decimal(3))
    patches.score(lines, rubric, decimal.Decimal(1))
    assert [l.score for l in lines] == [5, 4, 3, 0, None, 0, 0]
    assert "6 bytes changed; the smallest bypass patch in the class: 1" in lines[1].notes


def test_compared_by_sample_then_byte_for_byte():
    """The copies a file's sample finds far are not compared byte for byte; the nearest always
    is, and where the copies differ in a few bytes only (one layout) every one is."""
    draw = random.Random(5)
    apart = [bytes(draw.getrandbits(8) for _ in range(1 << 14)) for _ in range(30)]
    base = apart[0]
    near = [base[:500] + bytes([i]) * 32 + base[532:] for i in range(30)]
    for copies, compared_all in ((apart, False), (near, True)):
        rows = [Copy("padlock-%02d.exe" % i, "", "", "number %02d" % i, i, "", "")
                for i in range(30)]
        folder = patches.ClassFolder("class", [patches.ClassCopy(r, {}, c, None)
                                              for r, c in zip(rows, copies)], False, [])
        patched = bytearray(copies[17])
        for at in range(0, len(patched), 997):
            patched[at] ^= 0xFF
        found = patches.Compared(folder).distances(bytes(patched))
        assert found[0] == (len(range(0, len(patched), 997)), 17)
        assert (len(found) == 30) == compared_all and len(found) >= 2
        assert all(d == patches.differing(bytes(patched), copies[i]) for d, i in found)
