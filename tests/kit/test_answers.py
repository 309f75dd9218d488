"""The answer sheet (answers.csv) read once, by kit.classfolder.read_copies, for every command: the
blanks around a cell do not count, anything that is no copy is refused naming its line."""
import pytest

from kit import classfolder, files, grade

SUM = "ab" * 32
HEADER = ",".join(files.ANSWERS_HEADER)


def sheet(tmp_path, *lines):
    (tmp_path / files.ANSWERS_FILE).write_text("\n".join((HEADER,) + lines) + "\n")
    return str(tmp_path)


def test_blanks_around_cells_do_not_count_for_any_command(tmp_path):
    folder = sheet(tmp_path, "padlock-1.exe , %s , 4, 0 ,9 ,2, s01 , Ann Lee " % SUM.upper())
    [row] = classfolder.read_copies(folder)
    assert row == classfolder.Copy("padlock-1.exe", "s01", "Ann Lee", "student s01", 2, SUM, "4092")


@pytest.mark.parametrize("lines, fault", [
    (["../padlock-1.exe,%s,4,0,9,2,," % SUM], "line 2: no copy's file name"),
    (["a/b.exe,%s,4,0,9,2,," % SUM], "line 2: no copy's file name"),
    ([",%s,4,0,9,2,," % SUM], "line 2: no copy's file name"),
    (["padlock-1.exe,%s,4,0,9,2,," % SUM[:-1]], "the SHA-256 is not 64 hexadecimal digits"),
    (["padlock-1.exe,%s,4,0,9,2,," % ("g" * 64)], "the SHA-256 is not 64 hexadecimal digits"),
    (["padlock-1.exe,%s,4,0,9,,," % SUM], "line 2: the dials are not four digits 0-9"),
    (["padlock-1.exe,%s,4,0,9,12,," % SUM], "line 2: the dials are not four digits 0-9"),
    (["padlock-1.exe,%s,4,0,9,2,," % SUM, "PADLOCK-1.EXE,%s,1,2,3,4,," % SUM],
     "line 3: PADLOCK-1.EXE is given on line 2 too"),
    ([], "names no copy"),
])
def test_what_is_no_copy_is_refused_by_every_command(tmp_path, lines, fault):
    folder = sheet(tmp_path, *lines)
    for read in (classfolder.read_copies, grade.Answers):
        with pytest.raises(files.Refused, match="the answer sheet .*" + fault.replace(".", r"\.")):
            read(folder)
