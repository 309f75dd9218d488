"""A student's page of hints in a real browser: the pages and codes of gradeclass.py's class made
by the hints command (scripts/hints make, release), headless Chromium opens a page from disk with
the network off, a code is typed in or put in the page's address, and the page's own
script opens the hint with WebCrypto, as kit.hints seals it. With the right code that hint shows;
with a classmate's code, a malformed one or none, nothing does; and no request leaves the page.

A plain `pytest tests/kit` runs it with the rest; CTest runs it on its own as kit.hints_page
(kit.units leaves it out), with Chromium ($PADLOCK_CHROMIUM, the one CMake found; else Debian's
chromium, which scripts/setup installs). Without Chromium every case fails, saying so: never
skipped. The browser is browser.py's, each case in a tab of its own.
"""
import contextlib
import csv
import os
import pathlib
import subprocess

import pytest

import gradeclass
from browser import Browser
from kit.hints import page as hints_page, texts as hints_texts

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HINTS = os.path.join(ROOT, "scripts", "hints")
KEY = bytes(range(32))
LABEL = "2026-autumn-2b"
READY = "document.body.getAttribute('data-ready') === 'yes'"  # the page's script has run
TRIED = "document.body.getAttribute('data-tried') === '1'"  # and has tried the codes given once


def key_file(folder):
    """The teacher's key of the class, in a file beside its folder (its owner's only)."""
    path = os.path.join(os.path.dirname(folder), "teacher.key")
    if not os.path.exists(path):
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(KEY.hex() + "\n")
    return path


def run_hints(*args):
    result = subprocess.run([HINTS, *args], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A class of four copies with their pages, written by the hints command (scripts/hints
    make) as scripts/variants writes them."""
    path = str(tmp_path_factory.mktemp("hints") / "class")
    os.mkdir(path)
    gradeclass.make_class(path, full=True)
    gradeclass.write_record(path, KEY, LABEL)
    run_hints("make", path, "--key", key_file(path))
    assert sorted(n for n in os.listdir(path) if n.startswith("hints-")) == [
        "hints-padlock-%d.html" % k for k in (1, 2, 3, 4)]
    return path


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    with Browser(str(tmp_path_factory.mktemp("chromium"))) as running:
        yield running


@contextlib.contextmanager
def copy_page(browser, folder, k, codes=()):
    """Copy k's page in a tab of its own, its script run, the codes (if any) in its address
    after #code=, separated by commas; the tab is closed after."""
    page = browser.open(os.path.join(folder, "hints-padlock-%d.html" % k),
                        fragment="code=" + ",".join(codes) if codes else None)
    try:
        page.until(READY)
        yield page
    finally:
        page.close()


def code(folder, k, item, level):
    """The code of a hint of copy k, released to its student by the hints command."""
    student = gradeclass.STUDENTS[k][0]
    run_hints("release", folder, "--student", student, "--item", item, "--level", str(level),
              "--key", key_file(folder))
    with open(os.path.join(folder, "hints-codes-%s-%d-%s.csv" % (item, level, student)),
              newline="") as f:
        rows = list(csv.DictReader(f))
    assert [(row["student"], row["item"], row["level"]) for row in rows] == [
        (student, item, str(level))]
    return rows[0]["code"]


def states(page):
    """{(item, level): (state, the text shown in English)} of every hint on the page."""
    found = page.evaluate(
        "Array.from(document.querySelectorAll('li[id^=hint-]')).map(function (li) {"
        " var en = li.querySelector('.text .en'); return [li.id, li.getAttribute('data-state'),"
        " en ? en.textContent : '']; })")
    result = {}
    for name, state, text in found:
        _, item, level = name.split("-")  # hint-<item>-<level>; no item has a "-"
        result[(item, int(level))] = (state, text)
    return result


def status(page):
    """The page's message in English ("" before it says anything)."""
    return page.evaluate("document.querySelector('#status .en') ? "
                         "document.querySelector('#status .en').textContent : ''")


# (what the student does, how: "address" or "typed", whose codes for which hints on copy 1's
# page, the hints of copy 1 that open, the page's message (its start)).
CASES = [
    ("nothing given", "address", [], [], ""),
    ("its own code in the address", "address", [(1, "compare", 2)], [("compare", 2)], "Opened: "),
    ("its own code typed, in small letters without dashes", "typed", [(1, "digits", 3)],
     [("digits", 3)], "Opened: "),
    ("two of its own codes in the address", "address", [(1, "check", 1), (1, "MakeToken", 3)],
     [("check", 1), ("MakeToken", 3)], "Opened with the code "),
    ("its own code of the patch, typed", "typed", [(1, "patch", 3)], [("patch", 3)], "Opened: "),
    ("a classmate's code of the patch, in the address", "address", [(2, "patch", 2)], [],
     "This code opens no hint on this page"),
    ("a classmate's code for the same hint, typed", "typed", [(2, "compare", 2)], [],
     "This code opens no hint on this page"),
    ("a classmate's code for the same hint, in the address", "address", [(3, "combination", 3)],
     [], "This code opens no hint on this page"),
    ("a code of no one", "typed", ["ABCD-EFGH-JKMN"], [], "This code opens no hint on this page"),
    ("not a code", "typed", ["1234"], [], "A code is 12 letters and digits"),
]


@pytest.mark.parametrize("what, how, given, opened, message", CASES, ids=[c[0] for c in CASES])
def test_a_code_opens_its_own_hint_alone(browser, folder, what, how, given, opened, message):
    texts = [g if isinstance(g, str) else code(folder, *g) for g in given]
    with copy_page(browser, folder, 1, texts if how == "address" else ()) as page:
        if how == "typed":
            page.type("#code", texts[0].replace("-", "").lower(), enter=True)
        if texts:
            page.until(TRIED)
        shown = states(page)
        own = gradeclass.own_hints(folder, 1)
        assert sorted(k for k, (state, _) in shown.items() if state == "open") == sorted(opened)
        for key in opened:
            assert shown[key][1] == own[key].en
        assert all(text == hints_page.MESSAGES["sealed"][0] for k, (state, text) in shown.items()
                   if state == "sealed")
        assert len(shown) == len(hints_texts.HINT_ITEMS) * len(hints_texts.LEVELS)
        assert status(page).startswith(message)


def test_the_french_text_shows_in_french(browser, folder):
    with copy_page(browser, folder, 2, [code(folder, 2, "combination", 2)]) as page:
        page.until(TRIED)
        page.click("button[data-lang=fr]")
        shown = page.text("#hint-combination-2")
    assert gradeclass.own_hints(folder, 2)[("combination", 2)].fr in shown
    assert gradeclass.own_hints(folder, 2)[("combination", 2)].en not in shown


def test_no_request_leaves_the_page(browser, folder):
    """Opening a page and a hint asks for the page's own file and nothing else: no script, style,
    font, picture or address of the network (nor one its policy blocked, which is an error)."""
    with copy_page(browser, folder, 3, [code(folder, 3, "digits", 2)]) as page:
        page.until(TRIED)
        assert states(page)[("digits", 2)][0] == "open"
        asked, errors = page.requests, page.errors
    # The tab showed about:blank before it was watched: only the page itself is asked for.
    assert asked == [pathlib.Path(folder, "hints-padlock-3.html").resolve().as_uri()], asked
    assert errors == []
