"""The teacher chooses the id (kit.sheets.roster_shape, kit.roster): --id-column for any roster,
rows a platform's role column names no student's left out and named, --exclude for the rest, the
id column otherwise one that every student's row fills, said; a copy's file name spreads no
e-mail address (folders of draws version 2)."""
import pytest

from kit import roster, variants
from kit.files import Refused
from kit.keys import DRAWS_V1, DRAWS_V2

# A Moodle participants download with the teacher's row (Roles) and, in the second, a student
# without an ID number.
PARTICIPANTS = ('"First name","Last name","ID number","Email address",Roles,Groups\n'
                'Grace,Hopper,s2026-001,Grace.Hopper@uni.example,Student,"Class 2B"\n'
                'Alan,Turing,,alan.turing@uni.example,"Teacher, Non-editing teacher",\n'
                'José,Müller,s2026-002,jose.mueller@uni.example,Student,"Class 2B"\n'
                'Mary,Shelley,,m.shelley@uni.example,"No roles",\n')
WITHOUT_ID = PARTICIPANTS + 'Ada,Lovelace,,ada.lovelace@uni.example,Student,"Class 2B"\n'
PLAIN = ('"First name","Last name","ID number","Email address"\n'
         'Grace,Hopper,s2026-001,grace.hopper@uni.example\n'
         'Ada,Lovelace,,ada.lovelace@uni.example\n'
         'Prof,Owner,,owner@uni.example\n')


def written(tmp_path, text):
    path = tmp_path / "roster.csv"
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("text, id_column, exclude, ids, skipped, said", [
    # The teacher's row and one with no role left out: every student's row fills ID number.
    (PARTICIPANTS, None, [], ["s2026-001", "s2026-002"],
     [(3, "not a student: role Teacher, Non-editing teacher"),
      (5, "not a student: role No roles")], "id from ID number, name from"),
    # A student without an ID number: the e-mail column, said with the way to choose.
    (WITHOUT_ID, None, [], ["Grace.Hopper@uni.example", "jose.mueller@uni.example",
                            "ada.lovelace@uni.example"], None,
     "id from Email address (ID number is empty on line 6), name from First name + Last "
     "name; the first id column every student's row fills: --id-column NAME chooses another"),
    # The teacher chooses, in any case: the column as asked, an empty id there refused below.
    (PARTICIPANTS, "email ADDRESS", [], ["Grace.Hopper@uni.example", "jose.mueller@uni.example"],
     None, "id from Email address (--id-column), name from"),
    # No role column: --exclude leaves out the teacher's own row, by any of its ids.
    (PLAIN, None, ["OWNER@uni.example"], ["grace.hopper@uni.example", "ada.lovelace@uni.example"],
     [(4, "excluded (--exclude OWNER@uni.example)")], "id from Email address (ID number is "
                                                      "empty on line 3)"),
    (PLAIN, "Email address", ["owner@uni.example", "ada.lovelace@uni.example"],
     ["grace.hopper@uni.example"],
     [(3, "excluded (--exclude ada.lovelace@uni.example)"),
      (4, "excluded (--exclude owner@uni.example)")], "(--id-column)"),
])
def test_the_id_column_and_the_rows_left_out(tmp_path, text, id_column, exclude, ids, skipped,
                                             said):
    read = roster.read_roster_sheet(written(tmp_path, text), id_column, exclude)
    assert [s.student for s in read.students] == ids
    if skipped is not None:
        assert read.shape.skipped == skipped
    assert said in read.shape.described


@pytest.mark.parametrize("text, id_column, exclude, refusal", [
    (PARTICIPANTS, "Matrikel", [], r"no column Matrikel \(--id-column\); the header reads: "
                                   r"First name, Last name, ID number"),
    (WITHOUT_ID, "ID number", [], r"line 6: empty student id"),
    (PLAIN, None, ["s2026-099"], r"no row has the id s2026-099 that --exclude gives"),
    ("Matrikel,Name\n123,Ann\n", None, [], r"no student id column"),
])
def test_a_choice_that_does_not_fit_the_roster_is_refused(tmp_path, text, id_column, exclude,
                                                          refusal):
    with pytest.raises(Refused, match=refusal):
        roster.read_roster_sheet(written(tmp_path, text), id_column, exclude)


def test_any_table_takes_its_id_column_by_name(tmp_path):
    path = written(tmp_path, "Matrikel,Name\n123,Ann\n456,Bob\n")
    assert roster.read_roster(path, "matrikel") == [("123", "Ann"), ("456", "Bob")]


def test_a_role_column_of_the_kit_s_own_roster_is_the_teacher_s_own(tmp_path):
    # Only a platform's export says who is a student; the kit's roster is all students.
    path = written(tmp_path, "student,name,role\ns1,Ann,team lead\ns2,Bob,\n")
    assert [s.student for s in roster.read_roster(path)] == ["s1", "s2"]


@pytest.mark.parametrize("ids, given, names", [
    (["grace.hopper@uni.example", "s2026-002", "Zoë@uni.example"], [],
     ["grace_hopper", "s2026-002", "Zo_"]),
    # Two students whose parts fold to one name: each gets its id's digest.
    (["ada.lovelace@uni.example", "Ada.Lovelace@other.example", "ada_lovelace"], [],
     ["ada_lovelace-3c6d02", "Ada_Lovelace-f16cda", "ada_lovelace-c8e26f"]),
    # A late joiner named like a copy of the folder: the copy keeps its name.
    (["ada@uni.example"], ["ADA"], ["ada-5b4151"]),
    (["@uni.example"], [], ["effc15"]),
])
def test_copy_names_spread_no_address(ids, given, names):
    assert roster.copy_names(ids, given) == names
    assert not any("@" in name or "example" in name for name in names)


def test_version_1_folders_keep_their_names_and_version_2_spreads_no_address():
    students = [("ada.lovelace@uni.example", "Ada Lovelace")]
    assert [c.file for c in roster.roster_copies(students, DRAWS_V1)] == [
        "padlock-ada_lovelace_uni_example.exe"]
    assert roster.roster_copies(students, DRAWS_V2) == [roster.CopyName(
        "padlock-ada_lovelace.exe", "ada.lovelace@uni.example", "Ada Lovelace",
        "student ada.lovelace@uni.example")]


def test_variants_takes_the_choice_and_tells_the_rows_left_out(tmp_path, capsys):
    args = variants.parser().parse_args(["--roster", written(tmp_path, PARTICIPANTS), "--label",
                                         "x", "--id-column", "Email address", "--exclude",
                                         "jose.mueller@uni.example"])
    assert variants.read_roster(args.roster, args.id_column, args.exclude) == [
        ("Grace.Hopper@uni.example", "Grace Hopper")]
    err = capsys.readouterr().err.splitlines()
    assert err[1:] == [
        "variants: roster line 3 left out: not a student: role Teacher, Non-editing teacher",
        "variants: roster line 4 left out: excluded (--exclude jose.mueller@uni.example)",
        "variants: roster line 5 left out: not a student: role No roles"]
    assert "id from Email address (--id-column)" in err[0]
