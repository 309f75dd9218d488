"""What another account could see of a run: the command lines and environments of the programs
the kit starts (/proc/*/cmdline, /proc/*/environ are readable by every account). The answer key
reads each copy's functions with objdump: the range it reads leads to the answers, so it goes in
a file of options in the run's private folder (@FILE), never on the command line."""
import os
import stat
import sys
from contextlib import nullcontext

import pytest

from kit import answerkey, files

# A stand-in for objdump: records its command line, its environment and the options file it was
# given (with that file's mode), and prints one line of a listing as objdump does.
STUB = """#!%s
import json, os, stat, sys
options = [a for a in sys.argv[1:] if a.startswith("@")]
seen = {"argv": sys.argv, "environ": dict(os.environ), "options": {}}
for option in options:
    with open(option[1:]) as f:
        seen["options"][option] = [f.read(), stat.S_IMODE(os.stat(option[1:]).st_mode)]
with open(os.environ["STUB_RECORD"], "w") as f:
    json.dump(seen, f)
print("  401120:\\te8 db 0f 00 00 \\tcall   402100 <.text+0x1100>")
"""


def test_the_range_read_is_on_no_command_line(tmp_path, monkeypatch):
    import json
    work = tmp_path / "work"
    work.mkdir(mode=0o700)
    stub = tmp_path / "objdump"
    stub.write_text(STUB % sys.executable)
    stub.chmod(0o755)
    copy = work / "padlock-01.exe"
    copy.write_bytes(b"MZ")
    monkeypatch.setenv("STUB_RECORD", str(tmp_path / "seen.json"))
    code = answerkey.disassemble(str(stub), str(copy), 0x401100, 0x401180)
    assert code == [(0x401120, bytes.fromhex("e8db0f0000"), "call   402100 <.text+0x1100>")]
    seen = json.loads((tmp_path / "seen.json").read_text())
    said = " ".join(seen["argv"] + ["%s=%s" % item for item in seen["environ"].items()])
    for value in ("401100", "401180"):
        assert value not in said
    [(option, (text, mode))] = seen["options"].items()
    assert "--start-address=0x401100" in text and "--stop-address=0x401180" in text
    assert mode == stat.S_IRUSR | stat.S_IWUSR
    assert os.path.dirname(option[1:]) == str(work)
    assert sorted(os.listdir(work)) == ["padlock-01.exe"]  # the options file went with the run


# A file staged (kit.files.staged), the one way the kit writes a file whole: (in place of an
# earlier one, what the writer does, what the folder then holds, what stops the write).
STAGED = [
    (True, "writes", "new", None),
    (True, "fails", "old", OSError),  # a full disk while the bytes go out
    (False, "writes", "old", files.Refused),  # write_new's: never over a file that is there
]


@pytest.mark.parametrize("replace, writer, holds, stopped", STAGED)
def test_a_staged_file_lands_whole_or_not_at_all(tmp_path, replace, writer, holds, stopped):
    path = tmp_path / "gradebook.csv"
    path.write_bytes(b"old")
    with pytest.raises(stopped) if stopped else nullcontext():
        with files.staged(str(path), replace=replace) as f:
            f.write(b"new")
            if writer == "fails":
                raise OSError(28, "No space left on device")
    assert path.read_bytes() == holds.encode()
    assert sorted(os.listdir(tmp_path)) == ["gradebook.csv"]  # no stage left behind
    if replace and writer == "writes":
        assert stat.S_IMODE(os.stat(path).st_mode) == stat.S_IRUSR | stat.S_IWUSR
