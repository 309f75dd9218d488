"""The class page in a real browser: headless Chromium (browser.py) opens the page a grading of
gradeclass.py's class wrote, from disk with no network, and a teacher's clicks on the headings of
the students' table sort it (kit.report.SORT_SCRIPT); without scripts the page shows the same
rows. In a window 1280 or 1920 pixels wide the page needs no sideways scrolling, every flag and
note is shown whole at a width it reads at, and a click on a flagged student's marker shows
their flags and notes. Chromium missing fails these tests (scripts/setup installs it;
$PADLOCK_CHROMIUM, set, names the one to run): they are never skipped.

CTest runs this file on its own (kit.class_page_browser); kit.units leaves it out."""
import csv
import os
import re
import stat

import pytest

import gradeclass
from browser import Browser, BrowserError, table_rows
from kit import grade, report

# What each copy's student hands in (gradeclass.HEADER's columns after the student's id): copy 1
# scores 2, copy 2 5 on its second row (the first is superseded), copy 3 2; copy 4 hands nothing
# in, its score is empty.
HANDED_IN = [(1, "padlock-1.exe,4,0,9,2,0x00401120,,,"),
             (2, "padlock-2.exe,1,1,1,1,,,,"),
             (2, "padlock-2.exe,7,3,1,5,0x401220,0x402240,0x403200,0x44e270"),
             (3, "padlock-3.exe,2,2,6,8,,,0x403300,")]
# The students' ids of copies 1-4 in each class; the page lists them sorted as kit.roster.id_key
# compares them (text), before any click.
CLASSES = {"text": ["s01", "s02", "s03", "s04"],
           "numbers": ["10", "9", "100", "11"],
           "mixed": ["2", "10", "1a", "b"]}
HEADINGS = ["student", "name", "score"] + grade.ITEMS + ["flag", "status"]

# (class, the headings clicked in turn, the students' order then, the last heading's aria-sort)
SORTS = [
    ("text", [], ["s01", "s02", "s03", "s04"], None),
    # Scores up, then down: ties keep their order, the empty score of who handed nothing in last.
    ("text", ["score"], ["s01", "s03", "s02", "s04"], "ascending"),
    ("text", ["score", "score"], ["s02", "s01", "s03", "s04"], "descending"),
    ("text", ["score", "score", "student"], ["s01", "s02", "s03", "s04"], "ascending"),
    ("text", ["score", "student", "student"], ["s04", "s03", "s02", "s01"], "descending"),
    # Ids that are numbers sort as numbers: 9, 10, 11, 100 (as text: 10, 100, 11, 9).
    ("numbers", ["student"], ["9", "10", "11", "100"], "ascending"),
    ("numbers", ["student", "student"], ["100", "11", "10", "9"], "descending"),
    ("numbers", ["score"], ["10", "100", "9", "11"], "ascending"),
    # Numbers and text in one column: the numbers first, as numbers, then the text.
    ("mixed", ["student"], ["2", "10", "1a", "b"], "ascending"),
    ("mixed", ["student", "student"], ["b", "1a", "10", "2"], "descending"),
]


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    with Browser(str(tmp_path_factory.mktemp("chromium"))) as running:
        yield running


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """{class: (its class page, the gradebook's rows)}, each made by the grading command."""
    made = {}
    for name, ids in CLASSES.items():
        folder = tmp_path_factory.mktemp(name)
        gradeclass.make_class(str(folder), {k: (ids[k - 1], "") for k in range(1, 5)})
        submissions = folder / "submissions.csv"
        submissions.write_text("\n".join([gradeclass.HEADER] + [
            "%s,%s" % (ids[k - 1], cells) for k, cells in HANDED_IN]) + "\n")
        assert grade.main([str(submissions), str(folder)]) == 0
        with open(folder / "gradebook.csv", newline="") as f:
            made[name] = str(folder / "gradebook.html"), list(csv.DictReader(f))
    return made


def students(page):
    """The rows of the page's table of students, as the DOM has them now: the headings, then a
    row per student."""
    return table_rows(page.outer_html("#students"))


def click(page, heading):
    page.click("#students th:nth-child(%d)" % (HEADINGS.index(heading) + 1))


@pytest.mark.parametrize("name", CLASSES)
def test_the_page_loads_with_no_error_and_asks_for_nothing_but_itself(browser, pages, name):
    page = browser.open(pages[name][0])
    try:
        assert page.errors == []
        assert page.requests == [page.url]
        assert page.evaluate("document.scripts.length") == 1
    finally:
        page.close()


@pytest.mark.parametrize("name, clicks, order, sort", SORTS)
def test_a_click_on_a_heading_sorts_the_students(browser, pages, name, clicks, order, sort):
    page = browser.open(pages[name][0])
    try:
        before = students(page)
        for heading in clicks:
            click(page, heading)
        after = students(page)
        assert after[0] == HEADINGS
        assert [row[0] for row in after[1:]] == order
        # Whole rows move: the same rows as before the clicks, each with its own cells.
        assert sorted(after[1:]) == sorted(before[1:])
        if clicks:
            assert page.evaluate("Array.from(document.querySelectorAll('#students th'), "
                                 "th => th.getAttribute('aria-sort'))") == [
                sort if h == clicks[-1] else None for h in HEADINGS]
        assert page.errors == []
    finally:
        page.close()


@pytest.mark.parametrize("name", CLASSES)
def test_without_scripts_the_page_shows_the_same_rows_unsorted(browser, pages, name):
    path, gradebook = pages[name]
    scripted = browser.open(path)
    plain = browser.open(path, javascript=False)
    try:
        rows = students(plain)
        assert rows == students(scripted)
        # Every student of the class, with the gradebook's score and status.
        counted = {r["student"]: (r["score"] if r["status"] == grade.GRADED else "", r["status"])
                   for r in gradebook if r["status"] in (grade.GRADED, grade.NOT_HANDED_IN)}
        assert {row[0]: (row[2], row[-1]) for row in rows[1:]} == counted
        assert len(rows) == 1 + len(CLASSES[name])
        # The scripts are off: a click sorts nothing.
        click(plain, "score")
        assert students(plain) == rows
        assert plain.errors == [] and plain.requests == [plain.url]
    finally:
        scripted.close()
        plain.close()


# A class whose ids are e-mail addresses, one of them 120 characters without a space: copy 2's
# student hands in copy 1's answers (a flag, and a long note on each answer), copy 3's student
# a line of slips; copy 4's nothing.
LONG_ID = "chandrasekhar." + "x" * 86 + "@school.example.edu"
ADDRESSES = ["ann.lee@school.example.edu", "bob.roy@school.example.edu", LONG_ID,
             "dee@school.example.edu"]
NAMES = ["Ann Lee", "Bob Roy", "Subrahmanyan Chandrasekhar", "Dee"]
WIDE = [(1, "padlock-1.exe,4,0,9,2,0x401120,0x402140,0x403100,0x44e170"),
        (2, "padlock-2.exe,4,0,9,2,0x401120,0x402140,0x403100,0x44e170"),
        (3, "padlock-3.exe,7,3,1,5,0x401321,0x402341,0x403301,0x44e371")]
MIN_WIDTH = 400  # CSS pixels: the narrowest a note may be laid out (about 50 characters a line)
MAX_ROW = 120  # CSS pixels: the tallest a row of the students' table may be (LONG_ID's: 4 lines)


@pytest.fixture(scope="module")
def wide(tmp_path_factory):
    """(the class page of the class of ADDRESSES, the gradebook's rows)."""
    folder = tmp_path_factory.mktemp("wide")
    gradeclass.make_class(str(folder), {k: (ADDRESSES[k - 1], NAMES[k - 1]) for k in range(1, 5)})
    submissions = folder / "submissions.csv"
    submissions.write_text("\n".join([gradeclass.HEADER] + [
        "%s,%s" % (ADDRESSES[k - 1], cells) for k, cells in WIDE]) + "\n")
    assert grade.main([str(submissions), str(folder)]) == 0
    with open(folder / "gradebook.csv", newline="") as f:
        return str(folder / "gradebook.html"), list(csv.DictReader(f))


# What a window of the page measures (CSS pixels): the page's width and the window's; per flag or
# note shown, its width, the width of its text and how far right it ends; per row of the
# students' table, its height and how far right it ends.
MEASURE = """(function () {
  var root = document.documentElement;
  return {page: root.scrollWidth, window: root.clientWidth,
          notes: Array.from(document.querySelectorAll("dd.notes li, dd.flags li"), function (e) {
            var box = e.getBoundingClientRect();
            return [box.width, e.scrollWidth, e.clientWidth, box.right, e.innerText];
          }),
          rows: Array.from(document.querySelectorAll("#students tr"), function (e) {
            var box = e.getBoundingClientRect();
            return [box.height, box.right];
          })};
})()"""


@pytest.mark.parametrize("width", [1280, 1920])
def test_the_page_reads_in_a_window_with_no_sideways_scrolling(browser, wide, width):
    path, gradebook = wide
    page = browser.open(path)
    try:
        page.viewport(width, 900)
        measured = page.evaluate(MEASURE)
        assert measured["window"] <= width and measured["page"] <= measured["window"]
        # Every flag and every note of the gradebook, each whole and wide enough to read.
        written = [t for r in gradebook for t in (r["flags"] + "; " + r["notes"]).split("; ")
                   if t]
        shown = [text for *_, text in measured["notes"]]
        assert sorted(shown) == sorted(written) and len(shown) >= 10
        for box, text_width, inner, right, text in measured["notes"]:
            assert box >= MIN_WIDTH and text_width <= inner and right <= measured["window"], text
        # A row a line high (as the headings'), LONG_ID's a few; none past the window.
        heights = [height for height, _ in measured["rows"]]
        assert len(heights) == 1 + len(ADDRESSES)
        assert max(heights[:3] + heights[4:]) <= heights[0] < heights[3] <= MAX_ROW, heights
        assert all(right <= measured["window"] for _, right in measured["rows"])
        assert page.errors == []
    finally:
        page.close()


@pytest.mark.parametrize("javascript", [True, False])
def test_a_flagged_students_marker_shows_their_flag_and_notes(browser, wide, javascript):
    path, gradebook = wide
    flagged = next(r for r in gradebook if r["flags"])
    assert flagged["student"] == ADDRESSES[1]
    page = browser.open(path, javascript=javascript)
    try:
        page.viewport(1280, 900)
        rows = students(page)
        assert [row[-2] for row in rows[1:]] == ["", "flagged", "", ""]
        page.click("#students tr:nth-child(2) td.flag a")
        page.until("location.hash === '#student-2-flags'")
        # The flags are in the window, under the student's id: the section is theirs.
        top, bottom = page.evaluate("(function () { var box = document.getElementById("
                                    "'student-2-flags').getBoundingClientRect(); "
                                    "return [box.top, box.bottom]; })()")
        # (less a fraction of a pixel: the window scrolls by whole pixels, the page is laid out
        # in fractions)
        assert -1 < top and bottom <= 900
        # Their section is marked, the others not.
        assert page.evaluate("Array.from(document.querySelectorAll('section.student'), s => "
                             "getComputedStyle(s).backgroundColor !== 'rgba(0, 0, 0, 0)')") == [
            False, True, False, False]
        section = page.text("#student-2")
        assert section.startswith("%s \u00b7 %s\n" % (ADDRESSES[1], NAMES[1]))
        assert "score 0 of 5" in section and "padlock-2.exe" in section
        for text in (flagged["flags"] + "; " + flagged["notes"]).split("; "):
            assert text in section
        # Back to the table, a link away.
        page.click("#student-2 a[href='#students']")
        page.until("location.hash === '#students'")
        assert page.errors == []
    finally:
        page.close()


# What the window shows of the evidence sheet it scrolled to (CSS pixels): the page's width and
# the window's, the sheet's top and right, and per cell of its table whether its text fits it.
EVIDENCE = """(function () {
  var root = document.documentElement, sheet = document.querySelector(location.hash);
  var box = sheet.getBoundingClientRect();
  return {page: root.scrollWidth, window: root.clientWidth, top: box.top, right: box.right,
          cut: Array.from(sheet.querySelectorAll("td"), function (e) {
            return e.scrollWidth > e.clientWidth; }).filter(Boolean).length};
})()"""


def test_a_flagged_students_evidence_is_found_and_read_in_the_page(browser, wide):
    path, gradebook = wide
    folder = os.path.dirname(path)
    # The plain sheet to hand over, beside the gradebook, readable by its owner only.
    sheet = os.path.join(folder, "gradebook-evidence-padlock-2.txt")
    assert stat.S_IMODE(os.stat(sheet).st_mode) == 0o600
    with open(sheet, encoding="utf-8") as f:
        plain = f.read()
    page = browser.open(path)
    try:
        page.viewport(1280, 900)
        # From the table to the student's flags, then to the evidence under them.
        page.click("#students tr:nth-child(2) td.flag a")
        page.until("location.hash === '#student-2-flags'")
        page.click("#student-2-flags + dd a[href='#student-2-evidence-1']")
        page.until("location.hash === '#student-2-evidence-1'")
        measured = page.evaluate(EVIDENCE)
        assert -1 < measured["top"] < 900 and measured["right"] <= measured["window"]
        assert measured["page"] <= measured["window"] and measured["cut"] == 0
        text = page.text("#student-2-evidence-1")
        assert "fits padlock-1.exe (student %s, %s)" % (ADDRESSES[0], NAMES[0]) in text
        assert "5 of 5 answers count for the flag" in text
        assert "gradebook-evidence-padlock-2.txt" in text
        rows = table_rows(page.outer_html("#student-2-evidence-1 table"))
        assert rows[0] == report.EVIDENCE_HEADER
        # Each answer as handed in, the student's own right value, the other copy's: the same
        # as the plain sheet's.
        assert [row[:5] for row in rows[1:]] == [
            ["combination", "4 0 9 2", "7315", "4092", "yes"],
            ["check", "0x401120", "0x00401220", "0x00401120", "yes"],
            ["compare", "0x402140", "0x00402240", "0x00402140", "yes"],
            ["MakeToken", "0x403100", "0x00403200", "0x00403100 or 0x00405000", "yes"],
            ["digits", "0x44e170", "0x0044e270", "0x0044e170", "yes"]]
        for row in rows[1:]:
            assert "%s:\n  as handed in: %s\n" % (row[0], row[1]) in plain
            assert row[5].startswith("exactly padlock-1.exe's") and row[5][:40] in plain
        # The classmate who handed in the very same cells.
        same = "line 2, %s (graded): the same combination, check, compare, MakeToken, digits" % (
            ADDRESSES[0])
        assert same in text and same in plain
        assert page.errors == []
    finally:
        page.close()


# (the program asked for, $PADLOCK_CHROMIUM if set, how the error names the missing browser)
MISSING = [
    ("no-such-chromium", None, "no-such-chromium"),
    # The one CTest gives (the one CMake found) is run, or fails: no other is looked for.
    (None, "/no/such/chromium", "/no/such/chromium ($PADLOCK_CHROMIUM)"),
]


@pytest.mark.parametrize("executable, variable, named", MISSING)
def test_a_missing_chromium_is_an_error_not_a_skip(tmp_path, monkeypatch, executable, variable,
                                                   named):
    if variable:
        monkeypatch.setenv("PADLOCK_CHROMIUM", variable)
    with pytest.raises(BrowserError, match=re.escape(named) + " is not installed: the browser "
                                           "tests need Debian's package chromium"):
        Browser(str(tmp_path), executable=executable)
    assert list(tmp_path.iterdir()) == []


def test_the_patches_page_loads_asks_for_nothing_and_sorts_by_size(browser, tmp_path):
    """The class page of a patches grading (made from fixtures/patches-gradebook.csv): no error,
    nothing asked for but itself, and a click on "bytes changed" sorts the lines by size, the
    lines without one last."""
    import os
    from kit import patches, report
    from kit.files import read_table
    rows = read_table(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                                   "patches-gradebook.csv"), patches.HEADER, "the gradebook")
    path = tmp_path / "patches.html"
    path.write_text(report.patches_page(patches.patch_summary(rows, "2027-spring-2b", [], "5")),
                    encoding="utf-8")
    page = browser.open(str(path))
    try:
        assert page.errors == [] and page.requests == [page.url]
        page.click("#students th:nth-child(3)")
        after = students(page)
        assert after[0][:3] == ["student", "kind", "bytes changed"]
        assert [row[2] for row in after[1:]] == ["0", "2", "2", "4", "6", "130", "", "", ""]
        assert page.errors == []
    finally:
        page.close()
