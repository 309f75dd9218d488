"""The runner's pure parts (kit.runner, and how kit.patches judges a run): the driver's report
read from a run's output only from the lines that carry the run's nonce, in the driver's order;
the kind each report gives; the combinations a file is tried with. The runs themselves, of real
patches on real copies in the sandbox: tests/release/patch_runs_test.py."""
import hashlib

import pytest

from kit import patches, runner
from kit.classfolder import Copy, Place
from kit.files import Refused
from kit.sandbox import RunResult

NONCE = "ab" * 16
TRIED = ["----", "1111", "2222", "4321"]  # the right one, 4321, last
RIGHT = "4321"


def lines(*rows, nonce=NONCE):
    return "".join("%s\t%s\n" % (nonce, "\t".join(r)) for r in rows)


def whole(opens=("closed", "closed", "closed", "open"), close="0"):
    """The report of a copy that opens as given and passes every step."""
    return lines(("memory", "hidden"), ("step", "window", "ok", "w"),
                 *[("try", c, r, "seen") for c, r in zip(TRIED, opens)],
                 ("step", "dial", "ok", "d"), ("step", "about", "ok", "a"),
                 ("step", "close", "ok" if close == "0" else "failed", "c"), ("end", close))


def ended(code=0, timed_out=False):
    return RunResult(code, timed_out, timed_out, True, "", "", 5.0)


@pytest.mark.parametrize("text,tries,faults", [
    (whole(), 4, []),
    # The program's own output around the driver's, and into a line of it.
    ("spam\n" + whole().replace(NONCE + "\tstep\tdial", "junk" + NONCE + "\tstep\tdial"), 4, []),
    # Lines like the driver's with another nonce are left aside: the report is the driver's.
    (lines(("step", "window", "ok", "w"), *[("try", c, "open", "f") for c in TRIED],
           nonce="cd" * 16) + whole(), 4, []),
    # A try twice, out of order, before the window, after the end; an unknown line.
    (lines(("step", "window", "ok", "w"), ("try", "----", "open", "x"),
           ("try", "----", "open", "x")), 1, ["a try out of order"]),
    (lines(("step", "window", "ok", "w"), ("try", "1111", "open", "x")), 0,
     ["a try out of order"]),
    (lines(("try", "----", "open", "x")), 0, ["a try out of order"]),
    (whole() + lines(("try", "----", "open", "x")), 4, ["a line after the end"]),
    (lines(("step", "window", "ok", "w"), ("tried", "x")), 0, ["a line the driver does not"]),
    (lines(("step", "window", "ok", "w"), ("memory", "hidden")), 0,
     ["a line the driver does not"]),
    # A step before the tries are done, or out of the steps' order.
    (lines(("step", "window", "ok", "w"), ("step", "dial", "ok", "d")), 0,
     ["a step out of order"]),
    (lines(("step", "window", "ok", "w"), *[("try", c, "closed", "s") for c in TRIED],
           ("step", "about", "ok", "a")), 4, ["a step out of order"]),
])
def test_the_report_is_the_drivers_lines_alone_in_its_order(text, tries, faults):
    report = runner.read_report(text, NONCE, TRIED)
    assert len(report.tries) == tries
    assert len(report.faults) == len(faults)
    assert all(f.startswith(w) for f, w in zip(report.faults, faults)), report.faults
    if not faults:
        assert report.ended and report.exit_code == 0 and len(report.steps) == 4
        assert report.hidden


OFF_OPEN, OFF_CLOSED = ", every dial off: open", ", every dial off: closed"


@pytest.mark.parametrize("text,done,kind,opens,works", [
    (whole(("open", "open", "open", "open")), ended(), "bypass", "2 of 2 / yes" + OFF_OPEN,
     "yes"),
    # The jump inverted: every wrong one opens, its own no longer.
    (whole(("open", "open", "open", "closed")), ended(), "bypass", "2 of 2 / no" + OFF_OPEN,
     "yes"),
    # memcmp forced: every dial off is refused before the comparison.
    (whole(("closed", "open", "open", "open")), ended(), "bypass",
     "2 of 2 / yes" + OFF_CLOSED, "yes"),
    (whole(("closed", "open", "closed", "closed")), ended(), "rekey",
     "1 of 2 (1111) / no" + OFF_CLOSED, "yes"),
    (whole(("open", "open", "closed", "open")), ended(), "partial",
     "1 of 2 (1111) / yes" + OFF_OPEN, "yes"),
    (whole(("open", "closed", "closed", "closed")), ended(), "partial",
     "0 of 2 / no" + OFF_OPEN, "yes"),
    (whole(), ended(), "no change", "0 of 2 / yes" + OFF_CLOSED, "yes"),
    (whole(("closed",) * 4), ended(), "broken", "0 of 2 / no" + OFF_CLOSED, "yes"),
    # A bypass whose close button no longer ends it with 0 is broken.
    (whole(("open",) * 4, close="3"), ended(), "broken", "2 of 2 / yes" + OFF_OPEN,
     "no: close: c"),
    # The window never appears; a run stopped at the time limit; a report cut short.
    (lines(("step", "window", "failed", "ended before its window showed (exit 5)"),
           ("end", "5")), ended(), "broken", "0 of 0 / not tried",
     "no: the window never appeared: ended before its window showed (exit 5)"),
    (whole()[:whole().index(NONCE + "\tstep\tdial")], ended(None, True), "broken",
     "0 of 2 / yes" + OFF_CLOSED, "no: it did not end within the time limit"),
    (whole()[:whole().index(NONCE + "\tstep\tabout")], ended(), "broken",
     "0 of 2 / yes" + OFF_CLOSED, "no: the driver gave no whole report"),
    # Forged lines of the driver's: a report with faults is never a pass.
    (whole(("open",) * 4) + lines(("end", "0")), ended(), "broken", "2 of 2 / yes" + OFF_OPEN,
     "no: the driver's report was not whole"),
], ids=["bypass", "jump inverted", "memcmp forced", "rekey", "partial", "dials off alone",
        "as the copy", "opens with none", "close broken", "no window", "hangs", "cut short",
        "forged end"])
def test_the_kind_from_the_report(text, done, kind, opens, works):
    found = patches.judged(runner.read_report(text, NONCE, TRIED), done, RIGHT)
    assert (found.run, found.kind, found.opens_with) == (True, kind, opens)
    assert found.still_works.startswith(works)
    hidden = "the driver's memory was not closed to the program" not in " ".join(found.notes)
    assert hidden == text.startswith(NONCE + "\tmemory\thidden")
    if kind == "rekey":
        assert "rekeyed: it opens with 1111 (its own 4321 no longer)" in found.notes
    if opens.startswith("2 of 2 / no"):
        assert ("it opens with every wrong combination tried, and no longer with its own 4321"
                in found.notes)


def place(item, offset):
    return Place(item, 0x400000 + offset, offset, b"", None, "", 8)


def copy_with(digits, slots, answer, student="s01"):
    data = bytearray(b"MZ" + bytes(98))
    data[8:24] = b"".join(d.to_bytes(4, "little") for d in digits)
    data[40:56] = b"".join(s.to_bytes(4, "little") for s in slots)
    row = Copy("padlock-%s.exe" % student, student, "", "", 2,
               hashlib.sha256(data).hexdigest(), answer)
    key = {"stored digits": place("stored digits", 8), "dial slots": place("dial slots", 40)}
    return patches.ClassCopy(row, key, bytes(data), None)


def test_the_combinations_tried():
    """Every dial off first; the classmates' answers nearest in clicks; the combination of the
    stored digits where the file changed them; three drawn from the file's bytes (the same
    each time); the copy's own answer last, once."""
    own = copy_with((4, 3, 2, 1), (3, 2, 1, 0), "1234")
    mates = [copy_with((0, 0, 0, 0), (0, 1, 2, 3), a, "m%d" % k)
             for k, a in enumerate(["1235", "9999", "1244", "0000", "1234"])]
    school = patches.ClassFolder("class", [own] + mates, False, [])
    untouched = patches.combinations_for(own.data, own, school)
    assert untouched[:4] == ["----", "1235", "1244", "0000"] and untouched[-1] == "1234"
    assert len(untouched) == 8 and len(set(untouched)) == 8
    assert untouched == patches.combinations_for(own.data, own, school)
    data = bytearray(own.data)
    data[8:24] = b"".join(d.to_bytes(4, "little") for d in (7, 1, 3, 5))
    rekeyed = patches.combinations_for(bytes(data), own, school)
    assert rekeyed[4] == "5317" and rekeyed[-1] == "1234" and len(rekeyed) == 9
    data[8:12] = (12).to_bytes(4, "little")  # no digit: no combination of it
    assert "5317" not in patches.combinations_for(bytes(data), own, school)


class Refusing(runner.Runner):
    def sandbox(self):
        raise Refused("this machine runs no 32-bit code")


def test_not_run_says_why(tmp_path):
    """Without a runner, or where runs cannot be sandboxed, nothing is run, and nothing passes."""
    program = tmp_path / "hand-in.exe"
    program.write_bytes(b"MZ")
    for given, why in ((None, "no sandbox runner"),
                       (Refusing("i686", "driver.exe"), "this machine runs no 32-bit code")):
        done = patches.behaviour(str(program), "1234", None, given)
        assert (done.run, done.kind, done.opens_with) == (False, None, "not run")
        assert done.notes == ["what it does is not known: not run (%s)" % why]
