"""One code for the whole class in students' pages of hints, in a real browser (headless Chromium,
the page opened from disk with the network off, browser.py): a release to the whole class
(scripts/hints release --all) gives one code, which opens that hint in every student's own page,
each page showing its own copy's text; a student's own code opens nothing in a classmate's page;
a page made before class codes opens nothing with it; a link with several codes opens what each
opens and names each. Every negative case first waits for the page to say it tried the codes.

Run by CTest as kit.class_code_browser (like kit.hints_page), with the Chromium CMake found; without
Chromium every case fails, saying so.
"""
import contextlib
import csv
import os

import pytest

import gradeclass
from browser import Browser
from kit.files import add_to_record
from kit.hints import command as hints_command, page as hints_page, pages as hints_pages
from kit.hints import seal as hints_seal

KEY = bytes(range(32))
LABEL = "2026-autumn-2b"
READY = "document.body.getAttribute('data-ready') === 'yes'"  # the page's script has run
TRIED = "document.body.getAttribute('data-tried') === '1'"  # and has tried the codes given once
ITEM, LEVEL = "compare", 2  # level 2 is about the copy itself: each page opens its own text


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A class of four copies with their pages, as scripts/variants writes them, and an old
    page of copy 1 (as the kit wrote them before class codes) in a folder of its own."""
    path = str(tmp_path_factory.mktemp("class"))
    gradeclass.make_class(path, full=True)
    gradeclass.write_record(path, KEY, LABEL)
    group = hints_pages.KeyedClass(path, KEY)
    add_to_record(path, *hints_pages.write_pages(path, KEY, LABEL, group.copies))
    return path


@pytest.fixture(scope="module")
def old_page(folder, tmp_path_factory):
    """Copy 1's page without the class's seals, as pages made before class codes are."""
    group = hints_pages.KeyedClass(folder, KEY)
    copy = group.copies[0]
    salt = hints_seal.page_salt(KEY, LABEL, copy.who)
    sealed = []
    for hint in gradeclass.own_hints(folder, 1).values():  # in the order of copy_hints, as pages are
        code = hints_pages.sealing_code(group.code(copy, hint.item, hint.level))
        sealed.append((hint,) + hints_seal.seal(
            code, hints_seal.hint_salt(salt, hint.item, hint.level),
            hints_seal.hint_plaintext(hint)))
    path = tmp_path_factory.mktemp("old") / "hints-padlock-1.html"
    path.write_text(hints_page.hint_page(copy.file, copy.student, salt, sealed),
                    encoding="utf-8")
    return str(path)


@pytest.fixture(scope="module")
def class_code(folder):
    """The code a release of ITEM level LEVEL to the whole class gave, read from its table, the
    same for every student."""
    said = hints_command.release(folder, KEY, ITEM, LEVEL)
    with open(os.path.join(folder, hints_command.codes_name(ITEM, LEVEL)), newline="") as f:
        codes = {row["code"] for row in csv.DictReader(f)}
    assert len(codes) == 1 and any(next(iter(codes)) in line for line in said)
    return codes.pop()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    with Browser(str(tmp_path_factory.mktemp("chromium"))) as running:
        yield running


@contextlib.contextmanager
def opened(browser, path, fragment=None):
    """A page in a tab of its own, its script run, the address ending #fragment; closed after."""
    page = browser.open(path, fragment=fragment)
    try:
        page.until(READY)
        yield page
    finally:
        page.close()


def page_of(folder, k):
    return os.path.join(folder, "hints-padlock-%d.html" % k)


def code(folder, k, item, level):
    group = hints_pages.KeyedClass(folder, KEY)
    return group.code(group.copies[k - 1], item, level)


def shown(page):
    """{(item, level): the English text shown} of the hints open on the page."""
    found = page.evaluate(
        "Array.from(document.querySelectorAll('li[data-state=open]')).map(function (li) {"
        " return [li.id, li.querySelector('.text .en').textContent]; })")
    return {(name.split("-")[1], int(name.split("-")[2])): text for name, text in found}


def status(page):
    return page.evaluate("document.querySelector('#status .en').textContent")


def test_the_class_code_opens_the_hint_in_every_students_own_page(browser, folder, class_code):
    texts = {}
    for k in (1, 2):
        with opened(browser, page_of(folder, k), "code=" + class_code) as page:
            page.until(TRIED)
            texts[k] = shown(page)
            said = status(page)
        assert texts[k] == {(ITEM, LEVEL): gradeclass.own_hints(folder, k)[(ITEM, LEVEL)].en}
        assert said.startswith("Opened with the class's code: ")
    assert texts[1] != texts[2]  # each page its own copy's text: the code opened both


def test_the_class_code_typed_opens_it_too(browser, folder, class_code):
    with opened(browser, page_of(folder, 3)) as page:
        page.type("#code", class_code.replace("-", " ").lower(), enter=True)
        page.until(TRIED)
        assert shown(page) == {(ITEM, LEVEL): gradeclass.own_hints(folder, 3)[(ITEM, LEVEL)].en}


@pytest.mark.parametrize("whose, how", [(1, "address"), (1, "typed"), (3, "address")])
def test_a_students_own_code_opens_nothing_in_a_classmates_page(browser, folder, class_code,
                                                                whose, how):
    given = code(folder, whose, ITEM, LEVEL)  # their own code of the very hint released
    with opened(browser, page_of(folder, 2), "code=" + given if how == "address" else None
                ) as page:
        if how == "typed":
            page.type("#code", given, enter=True)
        page.until(TRIED)  # the code was tried: what follows is its outcome, not a timeout
        assert shown(page) == {}
        assert status(page).startswith("This code opens no hint on this page")


def test_a_page_made_before_class_codes_opens_nothing_with_it(browser, folder, old_page,
                                                              class_code):
    with opened(browser, old_page, "code=" + class_code) as page:
        page.until(TRIED)
        assert shown(page) == {}
        assert status(page).startswith("This code opens no hint on this page")
    with opened(browser, old_page, "code=" + code(folder, 1, ITEM, LEVEL)) as page:
        page.until(TRIED)  # and its student's own code still opens it
        assert shown(page) == {(ITEM, LEVEL): gradeclass.own_hints(folder, 1)[(ITEM, LEVEL)].en}


@pytest.mark.parametrize("joined", ["&", ","])
def test_a_link_with_several_codes_opens_and_names_what_each_opens(browser, folder, class_code,
                                                                   joined):
    """Own code, the class's code, a classmate's code and no code at all in one address (as
    several code= parts, or one separated by commas): the two that open show, and the status
    names each code with what it opened, or that it opened nothing."""
    mine, theirs = code(folder, 1, "check", 1), code(folder, 2, "digits", 3)
    given = [mine, class_code, theirs, "1234"]
    fragment = ("code=" + "&code=".join(given)) if joined == "&" else "code=" + ",".join(given)
    with opened(browser, page_of(folder, 1), fragment) as page:
        page.until(TRIED)
        texts, said = shown(page), status(page)
    own = gradeclass.own_hints(folder, 1)
    assert texts == {("check", 1): own[("check", 1)].en, (ITEM, LEVEL): own[(ITEM, LEVEL)].en}
    titles = {item: hints_page.ITEM_TITLES[item][0] for item in ("check", ITEM)}
    levels = {level: hints_page.LEVEL_NAMES[level][0] for level in (1, LEVEL)}
    assert said == " ".join([
        "Opened with the code %s: %s, %s." % (mine, titles["check"], levels[1]),
        "Opened with the code %s (the class's code): %s, %s." % (class_code, titles[ITEM],
                                                               levels[LEVEL]),
        "Opens no hint on this page: the code %s." % theirs,
        "Not a code of 12 letters and digits: 1234."])


def test_the_same_code_twice_is_tried_once(browser, folder, class_code):
    with opened(browser, page_of(folder, 4), "code=%s,%s" % (class_code, class_code)) as page:
        page.until(TRIED)
        assert shown(page) == {(ITEM, LEVEL): gradeclass.own_hints(folder, 4)[(ITEM, LEVEL)].en}
        assert status(page).startswith("Opened with the class's code: ")

