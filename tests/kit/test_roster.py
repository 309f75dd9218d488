"""Reading a class list (kit.roster): what is read, what is refused (naming every faulty line),
and the copies a class gives."""
import pytest

from kit.files import Refused
from kit import roster
from kit.classfolder import CopyName


def read(tmp_path, data):
    path = tmp_path / "roster.csv"
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return roster.read_roster(str(path))


@pytest.mark.parametrize("text, students", [
    ("student,name\ns1,Ann\ns2,\"Lee, Bob\"\n", [("s1", "Ann"), ("s2", "Lee, Bob")]),
    # Any of the id columns, in any case, beside other columns; blank lines skipped.
    ("Name,Student_ID,email\n Ann , s1 ,a@x\n\n,,\nBob,s2\n", [("s1", "Ann"), ("s2", "Bob")]),
    ("ID\ns1\n", [("s1", "")]),
    ("\ufeffstudent\r\ns1\r\n", [("s1", "")]),  # Excel's "CSV UTF-8": a byte order mark, CRLF
    ('student,name\n"s\n1",Ann\n', [("s\n1", "Ann")]),
    # Excel's CSV in most European locales: ";" between the cells (see tests/kit/test_sheets.py).
    ("Student_ID;Name\ns1;Ann\n", [("s1", "Ann")]),
    ("student\n" + "".join("s%d\n" % i for i in range(roster.MAX_COPIES)),
     [("s%d" % i, "") for i in range(roster.MAX_COPIES)]),
])
def test_read(tmp_path, text, students):
    assert read(tmp_path, text) == students


@pytest.mark.parametrize("data, lines", [
    ("name\nAnn\n", ["line 1: no student id column (one of: student, id, student_id)"]),
    ("", ["line 1: no student id column"]),
    ("student,name\n", ["no student"]),
    ("student,name\n\n \n", ["no student"]),
    ("student,name\ns1,Ann\n,Bob\n  ,Cid\n", ["line 3: empty student id",
                                                "line 4: empty student id"]),
    ("id,name\ns1,Ann\ns2,Bob\ns1,Ann again\n", ["line 4: student id 's1' already on line 2"]),
    ("student\nann\nAnn\n",
     ["line 3: student id 'Ann' gives the file name padlock-Ann.exe, as 'ann' on line 2"]),
    ("student\na b\na_b\na/b\n",
     ["line 3: student id 'a_b' gives the file name padlock-a_b.exe, as 'a b' on line 2",
      "line 4: student id 'a/b' gives the file name padlock-a_b.exe, as 'a b' on line 2"]),
    ("student\n" + "x" * 48 + "1\n" + "x" * 48 + "2\n",
     ["line 3: student id '%s2' gives the file name padlock-%s.exe, as '%s1' on line 2"
      % ("x" * 48, "x" * 48, "x" * 48)]),
    ('student,name\n"s\n1",Ann\ns2,Bob\ns2,Bob\n', ["line 5: student id 's2' already on line 4"]),
    ("student\n" + "".join("s%d\n" % i for i in range(roster.MAX_COPIES + 1)),
     ["%d students: at most %d" % (roster.MAX_COPIES + 1, roster.MAX_COPIES)]),
    # Neither UTF-8 nor Windows-1252 (which reads 0xFF as "\xff"): the line is named.
    (b"student\ns1\n\x81\n", ["line 3: byte 0x81 is text neither in UTF-8 nor in Windows-1252"]),
])
def test_refused_naming_every_faulty_line(tmp_path, data, lines):
    with pytest.raises(Refused) as refusal:
        read(tmp_path, data)
    for line in lines:
        assert line in str(refusal.value)


def test_a_missing_roster_is_refused(tmp_path):
    with pytest.raises(Refused, match="cannot read the roster"):
        roster.read_roster(str(tmp_path / "missing.csv"))


@pytest.mark.parametrize("student, name", [
    ("s2026-014", "s2026-014"),
    ("b.o/b", "b_o_b"),
    ("zoë", "zo_"),
    ("../../etc", "______etc"),
    ("x" * 60, "x" * 48),
])
def test_safe_name(student, name):
    assert roster.safe_name(student) == name


def test_copies_of_a_class():
    assert roster.roster_copies([("b.o/b", "Bob")]) == [
        CopyName("padlock-b_o_b.exe", "b.o/b", "Bob", "student b.o/b")]
    assert [c.stem for c in roster.numbered_copies(10)] == ["padlock-%02d" % i
                                                            for i in range(1, 11)]
    assert roster.numbered_copies(3)[2] == CopyName("padlock-3.exe", "", "", "number 3")
