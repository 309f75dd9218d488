"""Reading a teacher's table (kit.sheets): encodings, separators and line ends, the refusals, the
learning platforms' exports read as rosters, and ids compared regardless of case and Unicode
form (kit.roster.id_key), in the roster and in the grading.

The files in fixtures/ are other tools' files, byte for byte, each as its tool writes it; each
test that reads one names the source its shape was taken from."""
import codecs
import os
import unicodedata

import pytest

import gradeclass
from kit import grade, roster, sheets, variants
from kit.files import Refused

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    return os.path.join(FIXTURES, name)


def written(tmp_path, data, name="table.csv"):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


# Encodings x separators x line ends --------------------------------------------------------------

ENCODINGS = [  # (how the text is written, the encoding read, its notes)
    (lambda text: text.encode("utf-8"), "UTF-8", []),
    (lambda text: codecs.BOM_UTF8 + text.encode("utf-8"), "UTF-8 with BOM", []),
    (lambda text: codecs.BOM_UTF16_LE + text.encode("utf-16-le"), "UTF-16", []),
    (lambda text: codecs.BOM_UTF16_BE + text.encode("utf-16-be"), "UTF-16", []),
    (lambda text: text.encode("cp1252"), "Windows-1252", [sheets.WINDOWS_1252_NOTE]),
]


@pytest.mark.parametrize("encode, encoding, notes", ENCODINGS)
@pytest.mark.parametrize("separator", [",", ";", "\t"])
@pytest.mark.parametrize("end", ["\n", "\r\n", "\r"])
def test_every_encoding_separator_and_line_end_reads_the_same(tmp_path, encode, encoding, notes,
                                                              separator, end):
    # A cell holding the separator and a line end (quoted), accents, a blank row, a short row.
    text = end.join(["student{0}name{0}note", 's1{0}"Müller{0} José"{0}"two{1}lines"', "",
                     "{0}{0}", "s2{0}Zoë", ""]).format(separator, end)
    sheet = sheets.read_sheet(written(tmp_path, encode(text)), "the roster")
    assert (sheet.encoding, sheet.separator, sheet.notes) == (encoding, separator, notes)
    assert sheet.header == ["student", "name", "note"]
    assert sheet.rows == [(2, ("s1", "Müller%s José" % separator, "two%slines" % end)),
                          (6, ("s2", "Zoë"))]


@pytest.mark.parametrize("header, separator", [
    ("a,b,c", ","), ("a;b;c", ";"), ("a\tb", "\t"),
    ("a;b,c", ";"), ("a\tb;c,d", "\t"), ("student", "\t"),  # a tie: tab, then ";", then ","
    ('"a,b";c', ";"), ('"a;b;c",d,e', ","),  # only what splits outside quotes counts
    ("a,b;c;d", ";"),
])
def test_the_separator_splits_the_header_line_into_the_most_cells(header, separator):
    assert sheets.parse_text(header + "\nx\n", "t.csv", "the roster").separator == separator


def test_a_row_is_numbered_by_its_first_line_blank_rows_left_out():
    sheet = sheets.parse_text('a,b\r\n"1\r\n2",x\r\n\r\n , \r"3",y\n', "t.csv", "the roster")
    assert sheet.rows == [(2, ("1\r\n2", "x")), (6, ("3", "y"))]


def test_a_column_is_found_by_its_name_without_blanks_in_any_case():
    sheet = sheets.parse_text("Name, E-Mail ,ID Number,id number\n", "t.csv", "the roster")
    assert [sheet.column(*names) for names in [("e-mail",), ("ID number",), ("x", "NAME"),
                                               ("x",)]] == [1, 2, 0, None]


# The fixtures, byte for byte ---------------------------------------------------------------------

# (file, how it begins, its line end, encoding, separator, the header's first cells, its first row)
FIXTURE_FILES = [
    ("canvas-gradebook.csv", b"Student,", b"\n", "UTF-8", ",",
     ["Student", "ID", "SIS User ID"], (2, ("", "", ""))),
    ("moodle-participants.csv", codecs.BOM_UTF8 + b'"First name"', b"\n", "UTF-8 with BOM", ",",
     ["First name", "Last name", "ID number"], (2, ("Grace", "Hopper", "s2026-001"))),
    ("moodle-gradebook.csv", b'"First name"', b"\n", "UTF-8", ",",
     ["First name", "Last name", "ID number"], (2, ("Grace", "Hopper", "s2026-001"))),
    ("blackboard-gradecenter.xls", codecs.BOM_UTF16_LE + '"Last Name"\t'.encode("utf-16-le"),
     "\n".encode("utf-16-le"), "UTF-16", "\t",
     ["Last Name", "First Name", "Username"], (2, ("Hopper", "Grace", "ghopper"))),
    ("excel-1252-submissions.csv", b"student,file", b"\r\n", "Windows-1252", ",",
     ["student", "file", "a"], (2, ("Müller, José", "padlock-1.exe", "4"))),
    ("excel-semicolon-1252.csv", b"student;name", b"\r\n", "Windows-1252", ";",
     ["student", "name"], (2, ("s2026-001", "Hopper, Grace"))),
    ("excel-semicolon-utf8.csv", codecs.BOM_UTF8 + b"student;name", b"\r\n", "UTF-8 with BOM",
     ";", ["student", "name"], (2, ("s2026-001", "Hopper, Grace"))),
    ("excel-unicode-text.txt", codecs.BOM_UTF16_LE + "student\t".encode("utf-16-le"),
     "\r\n".encode("utf-16-le"), "UTF-16", "\t", ["student", "name"],
     (2, ("s2026-001", "Grace Hopper"))),
]


@pytest.mark.parametrize("name, start, end, encoding, separator, header, first", FIXTURE_FILES)
def test_each_fixture_is_read_as_its_tool_wrote_it(name, start, end, encoding, separator,
                                                   header, first):
    with open(fixture(name), "rb") as f:
        data = f.read()
    assert data.startswith(start) and data.endswith(end) and (b"\r" in data) == (b"\r" in end)
    sheet = sheets.read_sheet(fixture(name), "the roster")
    assert (sheet.encoding, sheet.separator) == (encoding, separator)
    assert sheet.header[:len(header)] == header
    assert (sheet.rows[0][0], sheet.rows[0][1][:len(first[1])]) == first
    assert all(len(cells) == len(sheet.header) for _, cells in sheet.rows)


# Refusals ----------------------------------------------------------------------------------------

# (the file's bytes or a fixture, what the refusal says)
UNDEFINED_IN_1252 = [(b"student\ns1\n%c\n" % byte, "line 3: byte 0x%02X is text neither in UTF-8 "
                      "nor in Windows-1252" % byte) for byte in b"\x81\x8d\x8f\x90\x9d"]
REFUSED = UNDEFINED_IN_1252 + [
    (b"student\r\ns\xe91\r\n\"x\r\ny\"\r\n\x90\r\n", "line 5: byte 0x90"),
    # UTF-16 without its byte order mark: NULs between the characters (little- or big-endian).
    ("utf16-without-bom.csv", "line 1: NUL bytes between the characters: the file looks like "
                              "UTF-16 without a byte order mark"),
    ("student\ns1\n".encode("utf-16-be"), "looks like UTF-16 without a byte order mark"),
    (b"student\ns1\n\x00\x01\x02\n", "line 3: a NUL byte, which no table of text holds"),
    (b"PK\x03\x04\x14\x00\x06\x00", "line 1: the file is a zip archive (an .xlsx or .ods"),
    (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "the file is an Excel 97-2003 workbook"),
    # Text that breaks the encoding its byte order mark names.
    (codecs.BOM_UTF8 + b"student\ns\xe91\n", "line 2: not UTF-8 text, though the file begins "
                                             "with the byte order mark of UTF-8"),
    (codecs.BOM_UTF16_LE + "student\ns1\n".encode("utf-16-le") + b"\x00",
     "line 3: not UTF-16 text, though the file begins with the byte order mark of UTF-16"),
    (codecs.BOM_UTF16_LE + "student\ns1".encode("utf-16-le") + b"\x00\xdc",
     "line 2: not UTF-16 text"),
]


@pytest.mark.parametrize("data, words", REFUSED)
def test_a_file_that_cannot_be_read_right_is_refused_naming_the_line(tmp_path, data, words):
    path = fixture(data) if isinstance(data, str) else written(tmp_path, data)
    with pytest.raises(Refused) as refusal:
        sheets.read_sheet(path, "the roster")
    assert str(refusal.value).startswith("the roster %s, line " % path)
    assert words in str(refusal.value)


def test_a_file_past_a_limit_is_refused_naming_the_line(tmp_path):
    path = written(tmp_path, b"student\n" + b"s1234567\n" * 20)
    with pytest.raises(Refused, match=r"larger than 100 bytes, from line 12 on: at most 100 bytes"):
        sheets.read_sheet(path, "the roster", max_bytes=100)
    path = written(tmp_path, codecs.BOM_UTF16_LE + "student\n".encode("utf-16-le") * 20)
    with pytest.raises(Refused, match=r"larger than 100 bytes, from line 7 on"):
        sheets.read_sheet(path, "the roster", max_bytes=100)
    path = written(tmp_path, b"student\r" + b"s1\r" * 20)
    with pytest.raises(Refused, match=r"its lines go past line 20: they have 21 lines, at most "
                                      r"20 may be read at once"):
        sheets.read_sheet(path, "the roster", max_lines=20)
    assert len(sheets.read_sheet(path, "the roster", max_lines=21).rows) == 20
    with pytest.raises(Refused, match="cannot read the roster .*missing.csv: No such file"):
        sheets.read_sheet(str(tmp_path / "missing.csv"), "the roster")


@pytest.mark.parametrize("text, words", [
    ("name,e-mail\nAnn,a@x\n", "the header reads: name, e-mail"),
    ('"Student_ID;Name"\n"s1;Ann"\n', "the header reads as one column: the file looks "
                                       ";-separated"),
    ("", "the header line is empty"),
    ("\n\nstudent\ns1\n", "the header line is empty"),
    ("name,\x1b[2Jx\n", "the header reads: name, \\x1b[2Jx"),
])
def test_a_roster_without_an_id_column_is_refused_saying_what_was_seen(text, words):
    with pytest.raises(Refused) as refusal:
        sheets.roster_shape(sheets.parse_text(text, "t.csv", "the roster"))
    assert str(refusal.value) == (
        "roster t.csv, line 1: no student id column (one of: student, id, student_id), nor a "
        "column a platform's export names (Student ID, ID number, SIS User ID, Username, Email "
        "address); " + words)


# The platforms' exports as rosters ---------------------------------------------------------------

EXPORTS = [  # (fixture, source, id column, rows left out, [(line, id, name)], where the id is from)
    # Canvas: lib/gradebook_exporter.rb of instructure/canvas-lms (the header; a "Manual Posting"
    # row whose name and id are empty; "    Points Possible"; the test student, whose sortable
    # name is "Student, Test", last) and lib/csv_with_i18n.rb (UTF-8, a BOM and ";" only by the
    # teacher's settings; Ruby's CSV: LF, quoted only where needed).
    ("canvas-gradebook.csv", "Canvas gradebook", "SIS User ID",
     [(2, "Manual Posting"), (3, "Points Possible"), (7, "the test student")],
     [(4, "s2026-001", "Hopper, Grace"), (5, "s2026-003", "Lovelace, Ada"),
      (6, "s2026-002", "Müller, José")],
     "roster read as a Canvas gradebook export: id from SIS User ID, name from Student"),
    # Moodle participants: user/action_redir.php of moodle/moodle (First name, Last name, the
    # site's identity fields, Groups; written by dataformat_csv through Spout: a UTF-8 BOM and
    # PHP's fputcsv, which quotes a cell holding a blank, LF). ID number is empty for one
    # student here: the ids come from Email address.
    ("moodle-participants.csv", "Moodle participants", "Email address", [],
     [(2, "Grace.Hopper@uni.example", "Grace Hopper"), (3, "ada.lovelace@uni.example",
                                                         "Ada Lovelace"),
      (4, "jose.mueller@uni.example", "José Müller")],
     "roster read as a Moodle participants export: id from Email address (ID number is empty "
     "on line 3), name from First name + Last name"),
    # Moodle gradebook: grade/export/txt/grade_export_txt.php (the profile fields, "<item>
    # (Real)", "Last downloaded from this course") and lib/csvlib.class.php (csv_export_writer:
    # fputcsv, no BOM, LF) of moodle/moodle.
    ("moodle-gradebook.csv", "Moodle gradebook", "ID number", [],
     [(2, "s2026-001", "Grace Hopper"), (3, "s2026-003", "Ada Lovelace"),
      (4, "s2026-002", "José Müller")],
     "roster read as a Moodle gradebook export: id from ID number, name from First name + Last "
     "name"),
    # Blackboard Learn: its help "Uploading or Downloading Grade Center Items for Working
    # Offline" (library.blackboard.com: Username is the student's identifier, a column's id after
    # "|", tab-delimited .xls or comma-delimited .csv, quoted cells) and readers of the download
    # (UTF-16 with a BOM when tab-delimited). Its line ends are not documented there: LF here;
    # CR LF reads the same (the table above).
    ("blackboard-gradecenter.xls", "Blackboard Grade Center", "Username", [],
     [(2, "ghopper", "Grace Hopper"), (3, "alovelace", "Ada Lovelace"),
      (4, "jmueller", "José Müller")],
     "roster read as a Blackboard Grade Center export: id from Username, name from First Name + "
     "Last Name"),
    # Excel in a European locale, "CSV (Trennzeichen-getrennt)" and "CSV UTF-8": ";" (the
    # locale's list separator), CR LF, Windows-1252 or UTF-8 with a BOM; "Unicode Text": UTF-16
    # LE with a BOM, tab, CR LF.
    ("excel-semicolon-1252.csv", "kit", "student", [],
     [(2, "s2026-001", "Hopper, Grace"), (3, "s2026-002", "Müller, José"),
      (4, "s2026-003", "Lovelace, Ada")],
     "roster read as the kit's own roster: id from student, name from name"),
    ("excel-semicolon-utf8.csv", "kit", "student", [],
     [(2, "s2026-001", "Hopper, Grace"), (3, "s2026-002", "Müller, José"),
      (4, "s2026-003", "Lovelace, Ada")], "id from student, name from name"),
    ("excel-unicode-text.txt", "kit", "student", [],
     [(2, "s2026-001", "Grace Hopper"), (3, "s2026-002", "José Müller"),
      (4, "s2026-003", "Ada Lovelace")], "id from student, name from name"),
]


@pytest.mark.parametrize("name, source, id_header, skipped, students, described", EXPORTS)
def test_each_export_is_read_with_its_id_source_and_rows_left_out(name, source, id_header,
                                                                  skipped, students, described):
    sheet = sheets.read_sheet(fixture(name), "the roster")
    shape = sheets.roster_shape(sheet)
    assert (shape.source, shape.id_header, shape.skipped) == (source, id_header, skipped)
    assert described in shape.described
    rows = sheets.roster_rows(sheet, shape)
    assert [(line, student, full) for line, student, full, _ in rows] == students
    assert all(list(cells) == sheet.header for *_, cells in rows)
    # What the grader's exports take from the platform's own row.
    assert rows[0][3][id_header] == students[0][1]
    assert roster.read_roster(fixture(name)) == [(s, full) for _, s, full in students]


def canvas_without(column):
    """The Canvas fixture as a Canvas export without one column (SIS User ID: a teacher's
    assistant who may not see it)."""
    with open(fixture("canvas-gradebook.csv"), encoding="utf-8") as f:
        sheet = sheets.parse_text(f.read(), "canvas.csv", "the roster")
    index = sheet.header.index(column)
    return sheets.Sheet(sheet.path, sheet.encoding, sheet.separator,
                        sheet.header[:index] + sheet.header[index + 1:],
                        [(line, cells[:index] + cells[index + 1:]) for line, cells in sheet.rows],
                        [])


@pytest.mark.parametrize("sheet, id_header, described", [
    (canvas_without("SIS User ID"), "SIS Login ID", "id from SIS Login ID, name from Student"),
    (sheets.parse_text("Student,ID,SIS User ID,SIS Login ID\n\"Lee, Ann\",7,,ann@x\n"
                       "\"Roy, Bob\",8,s2,bob@x\n    Points Possible,,,\n", "c.csv", "roster"),
     "SIS Login ID", "id from SIS Login ID (SIS User ID is empty on line 2)"),
    (sheets.parse_text("Timestamp,Email Address,Name,Student ID\n"
                       "2025/03/04 10:15:00,grace.hopper@uni.example,Grace Hopper,\n",
                       "form.csv", "roster"),
     "Email Address", "roster read as a form's or another table: id from Email Address (Student "
                      "ID is empty on line 2), name from Name"),
])
def test_the_id_comes_from_the_first_column_filled_on_every_row(sheet, id_header, described):
    shape = sheets.roster_shape(sheet)
    assert shape.id_header == id_header and described in shape.described


def test_the_kits_own_roster_keeps_its_id_column_even_with_empty_ids(tmp_path):
    path = written(tmp_path, b"id,student,name\nx1,s1,Ann\nx2,,Bob\n")
    with pytest.raises(Refused, match="line 3: empty student id"):
        roster.read_roster(path)


# Ids compared regardless of case and Unicode form ------------------------------------------------

JOSE_NFC = unicodedata.normalize("NFC", "José")
JOSE_NFD = unicodedata.normalize("NFD", "José")


@pytest.mark.parametrize("one, other, same", [
    ("Grace.Hopper@uni.example", "grace.hopper@uni.example", True),
    ("Straße", "STRASSE", True),
    (JOSE_NFC, JOSE_NFD, True),
    (" s2026-001\t", "S2026-001", True),
    ("\uff33\uff11", "s1", True),  # fullwidth letters and digits, as some keyboards give them
    ("José", "Jose", False),
    ("s1", "s 1", False),
])
def test_id_key(one, other, same):
    assert JOSE_NFC != JOSE_NFD and (roster.id_key(one) == roster.id_key(other)) == same


def test_id_key_of_ascii_text_is_its_case_fold_as_of_any_other():
    text = "".join(map(chr, range(128))) + " Grace.Hopper@UNI.example\t"
    assert roster.id_key(text) == unicodedata.normalize("NFKC", text).casefold().strip()


@pytest.mark.parametrize("ids, fault", [
    (["Straße", "STRASSE"],
     "line 3: student id 'STRASSE' is 'Straße' of line 2 in another case or Unicode form"),
    ([JOSE_NFC, JOSE_NFD], "line 3: student id %r is %r of line 2 in another case or Unicode "
                           "form" % (JOSE_NFD, JOSE_NFC)),
    # These give the same file name too, which is said first.
    (["Grace.Hopper@uni.example", "grace.hopper@uni.example"],
     "line 3: student id 'grace.hopper@uni.example' gives the file name "
     "padlock-grace_hopper_uni_example.exe, as 'Grace.Hopper@uni.example' on line 2"),
])
def test_a_roster_with_ids_equal_regardless_of_case_and_form_is_refused(tmp_path, ids, fault):
    path = written(tmp_path, ("student\n" + "".join(i + "\n" for i in ids)).encode("utf-8"))
    with pytest.raises(Refused) as refusal:
        roster.read_roster(path)
    assert fault in str(refusal.value)


def test_a_form_s_lower_case_emails_find_the_moodle_roster_s_students(tmp_path):
    """The measured fault: a roster of Moodle e-mails, submissions with the e-mails a form
    collected in lower case."""
    students = roster.read_roster(fixture("moodle-participants.csv"))
    gradeclass.make_class(str(tmp_path), dict(zip(gradeclass.ANSWERS, students + [("s4", "")])))
    submissions = written(tmp_path, b"student,file,a,b,c,d\ngrace.hopper@uni.example,,4,0,9,2\n"
                          b"JOSE.MUELLER@UNI.EXAMPLE,padlock-3.exe,2,2,6,8\n", "submitted.csv")
    grades, _ = grade.grade(grade.Answers(str(tmp_path)), submissions)
    grades = [g for g in grades if g.status != grade.NOT_HANDED_IN]
    assert [(g.copy.file, g.item("combination"), g.flags) for g in grades] == [
        ("padlock-1.exe", grade.RIGHT, []), ("padlock-3.exe", grade.RIGHT, [])]


def test_submissions_a_western_excel_saved_keep_their_accents(tmp_path):
    """The measured fault: the kit's template saved by Excel as "CSV" (Windows-1252) read with
    replacement characters."""
    gradeclass.make_class(str(tmp_path), {1: ("Müller, José", ""), 2: ("Zoë Ødegård", ""),
                                          3: ("s3", ""), 4: ("s4", "")})
    grades, notes = grade.grade(grade.Answers(str(tmp_path)),
                                fixture("excel-1252-submissions.csv"))
    grades = [g for g in grades if g.status != grade.NOT_HANDED_IN]
    assert [(g.student, g.copy.file, g.score(), g.flags) for g in grades] == [
        ("Müller, José", "padlock-1.exe", 2, []), ("Zoë Ødegård", "padlock-2.exe", 1, [])]
    assert notes[0] == sheets.WINDOWS_1252_NOTE and notes[1].startswith(
        "submissions read as Windows-1252, ")


def test_variants_tells_how_the_roster_was_read(tmp_path, capsys):
    path = written(tmp_path, ("Student,ID,SIS User ID,SIS Login ID\n,,,Manual Posting\x1b[2J\n"
                              "    Points Possible,,,\n\"Lee, Ann\",7,s1,ann@x\n"
                              "\"M\u00fcller, Jos\u00e9\",8,s2,jose@x\n").encode("cp1252"))
    assert variants.read_roster(path) == [("s1", "Lee, Ann"), ("s2", "Müller, José")]
    out, err = capsys.readouterr()
    assert out == "" and err.splitlines() == [
        "variants: roster %s: %s" % (path, sheets.WINDOWS_1252_NOTE),
        "variants: roster read as a Canvas gradebook export: id from SIS User ID, name from "
        "Student",
        "variants: roster line 2 left out: Manual Posting\\x1b[2J",
        "variants: roster line 3 left out: Points Possible"]
