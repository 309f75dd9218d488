"""The hints of a class (kit.hints), in-process on the full class of gradeclass.py: each copy's
texts against its own answer key and every other copy's, the rules check_hints enforces, the
codes, the sealing and the page, releases and their ledger, what hints cost the grader, and the
commands as the teacher's guide shows them. The page in a real browser is test_hints_page_browser.py."""
import csv
import decimal
import io
import html.parser
import json
import os
import re
import shlex
import shutil

import pytest

import gradeclass
from kit import grade, report, variants, verify
from kit.hints import checks as hints_checks, command as hints_command, costs as hints_costs
from kit.hints import ledger as hints_ledger, page as hints_page, pages as hints_pages
from kit.hints import seal as hints_seal, texts as hints_texts
from kit.answerkey import KEY_HEADER
from kit.classfolder import read_key
from kit.files import Refused, add_to_record, csv_text, read_record, read_table, sha256
from kit.progress import Progress

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
KEY = bytes(range(32))
LABEL = "2026-autumn-2b"
FILES = ["padlock-%d.exe" % k for k in gradeclass.ANSWERS]
D = decimal.Decimal


def make_class(folder, pages=True):
    gradeclass.make_class(folder, full=True)
    gradeclass.write_record(folder, KEY, LABEL)
    if pages:
        hints_command.make(folder, KEY)
    return folder


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return make_class(str(tmp_path_factory.mktemp("class")))


@pytest.fixture(scope="module")
def key_rows(folder):
    """{file: {item: row}} of the class's answer key as its text gives it, read here apart from
    the kit's reader (kit.classfolder)."""
    rows = {}
    for row in read_table(os.path.join(folder, "answer-key.csv"), KEY_HEADER, "the answer key"):
        rows.setdefault(row["file"], {})[row["item"]] = row
    return rows


@pytest.fixture(scope="module")
def class_hints(folder):
    places = read_key(folder)
    return {f: {(h.item, h.level): h for h in hints_texts.copy_hints(hints_texts.copy_facts(f, places[f]))}
            for f in FILES}


def listed(digits, last):
    return ", ".join(digits[:-1]) + " %s %s" % (last, digits[-1])


def named(rows, what, language):
    """A value a hint names, read from a copy's rows of the answer key: (row, column), the
    address of CombinationMatches (its own row), or the stored digits as a hint lists them (the
    first three where they are in the dials' order already)."""
    if what == "matches":
        return rows["CombinationMatches"]["va"]
    if what in ("jump distance", "jump gap"):  # from the handler's start, the call's end
        jump = int(rows["jump after the check"]["va"], 16)
        distance = jump - (int(rows["TForm1::image"]["va"], 16) if what == "jump distance" else
                           int(rows["check call"]["va"], 16) + len(rows["check call"]["bytes"]
                                                                   .split()))
        return "%d (0x%x)" % (distance, distance)
    if what == "stored digits":
        data = bytes.fromhex(rows["stored digits"]["bytes"].replace(" ", ""))
        digits = "".join(str(data[i]) for i in range(0, 16, 4))
        slots = bytes.fromhex(rows["dial slots"]["bytes"].replace(" ", ""))
        answer = "".join(digits[slots[i]] for i in range(0, 16, 4))
        return listed(digits if digits != answer else digits[:3], {"en": "and", "fr": "et"}[
            language])
    return rows[what[0]][what[1]]


# (item, level, what its text names of the copy's answer key): each hint of level 2 and 3 names
# these values of its own copy, in both languages, and is false of every other copy: at least one
# of them is another value there.
NAMED = [
    ("combination", 2, [("dial slots", "va")]),
    ("combination", 3, [("dial slots", "va"), "stored digits"]),
    ("check", 2, [("TForm1::image", "va"), ("TForm1::image", "end")]),
    ("check", 3, ["matches", ("TForm1::image", "va"), ("check call", "bytes")]),
    ("compare", 2, ["matches", ("token comparison", "end")]),
    ("compare", 3, ["matches", ("token comparison", "end"), ("token comparison", "bytes")]),
    ("MakeToken", 2, [("TForm1::image3d", "va"), ("TForm1::image3d", "end")]),
    ("MakeToken", 3, [("MakeToken", "end"), ("MakeToken", "bytes")]),
    ("digits", 2, [("TForm1::image3d", "va")]),
    ("digits", 3, [("digits read", "va")]),
    ("patch", 2, [("TForm1::image", "va"), "jump gap"]),
    ("patch", 3, [("TForm1::image", "va"), "jump gap", "jump distance",
                  ("jump after the check", "bytes")]),
]


@pytest.mark.parametrize("item, level, names", NAMED)
def test_a_hint_is_true_of_its_own_copy_and_false_of_every_other(key_rows, class_hints, item,
                                                                 level, names):
    for own in FILES:
        hint = class_hints[own][(item, level)]
        for language in ("en", "fr"):
            text = getattr(hint, language)
            values = [named(key_rows[own], what, language) for what in names]
            assert all(v in text for v in values), (own, language, values, text)
            for other in FILES:
                if other != own:
                    theirs = [named(key_rows[other], what, language) for what in names]
                    assert any(v not in text for v in theirs), (own, other, language, text)


def test_every_level_and_item_has_its_row_in_the_table():
    assert sorted((i, v) for i, v, _ in NAMED) == sorted(
        (i, v) for i in hints_texts.HINT_ITEMS for v in (2, 3))


def test_level_one_is_the_same_in_every_copy_and_names_nothing_of_it(key_rows, class_hints):
    for item in hints_texts.HINT_ITEMS:
        first = class_hints[FILES[0]][(item, 1)]
        assert first.facts == () and all(class_hints[f][(item, 1)] == first for f in FILES)
        for rows in key_rows.values():
            for row in rows.values():
                assert row["va"] not in first.en + first.fr
        assert "0x" not in first.en + first.fr


def answers_of(rows):
    """The spellings of a copy's answers that no hint may hold: each address that counts, and the
    jump after the check's address and file offset (the patch's place), with 0x, alone, without
    leading zeros and as its bytes in memory; and the jump's bytes with its condition inverted
    (what a patch writes there)."""
    spellings = []
    for column, field in [(c, "va") for c in ("check", "compare", "MakeToken", "digits")] + [
            ("jump after the check", "va"), ("jump after the check", "offset")]:
        value = int(rows[column][field], 16)
        spellings += ["0x%08x" % value, "%08x" % value, "%x" % value,
                      value.to_bytes(4, "little").hex(" ")]
    jump = bytes.fromhex(rows["jump after the check"]["bytes"])
    at = 1 if jump[0] == 0x0F else 0
    spellings.append((jump[:at] + bytes([jump[at] ^ 1]) + jump[at + 1:]).hex(" "))
    return spellings


def digit_lists(text):
    """Every run of single digits a text lists ("4, 2, 2 and 1", "4 0 9 2", "4092"), as digits."""
    return [re.sub(r"\D", "", run) for run in re.findall(
        r"(?<![\w.])\d(?:(?:, | and | et | |)\d)*(?![\w.])", text)]


def test_no_hint_gives_an_answer_outright(key_rows, class_hints):
    for file in FILES:
        answer = "".join(gradeclass.ANSWERS[FILES.index(file) + 1])
        for hint in class_hints[file].values():
            for text in (hint.en, hint.fr):
                assert not any(a in text.lower() for a in answers_of(key_rows[file])), text
                assert not any(answer in run for run in digit_lists(text)), (file, text)
    # Copy 3's stored digits are in the dials' order already: level 3 lists three of them.
    assert "are 2, 2 and 6;" in class_hints["padlock-3.exe"][("combination", 3)].en
    assert "sont 2, 2 et 6 ;" in class_hints["padlock-3.exe"][("combination", 3)].fr
    assert "are 0, 2, 9 and 4." in class_hints["padlock-1.exe"][("combination", 3)].en


def edit_key(folder, change):
    """Rewrites the folder's answer key, each row (a dict) through change(row) (None drops it),
    and records it again as the kit's."""
    path = os.path.join(folder, "answer-key.csv")
    header = next(csv.reader(open(path)))
    rows = [change(row) for row in read_table(path, header, "the answer key")]
    os.remove(path)
    with open(path, "w") as f:
        f.write(csv_text(header, [[r[c] for c in header] for r in rows if r is not None]))
    add_to_record(folder, "answer-key.csv")


def shared_layout(row):
    """Copy 2 laid out as copy 1: every address of copy 2 is copy 1's."""
    if row["file"] == "padlock-2.exe":
        for column in ("va", "end", "what"):
            row[column] = re.sub(r"(0x004[0-9a-f]{2})2", r"\g<1>1", row[column])
    return row


def reads_the_check(row):
    """Copy 1's digits read where its check call is: its digits' level 3 would give that."""
    if row["file"] == "padlock-1.exe" and row["item"] == "digits read":
        row["va"] = "0x00401120"
    return row


def jumps_at_the_handler(row):
    """Copy 1's jump after the check where its handler begins: its patch level 2 would give the
    jump's address."""
    if row["file"] == "padlock-1.exe" and row["item"] == "jump after the check":
        row["va"] = "0x00401100"
    return row


def one_layout(folder):
    path = os.path.join(folder, "made-by.json")
    with open(path) as f:
        record = json.load(f)
    record["made"]["layout"] = "one layout"
    with open(path, "w") as f:
        json.dump(record, f)


# (what is wrong with the class, how it is made so, words of the refusal)
REFUSED = [
    ("two copies share a layout", lambda f: edit_key(f, shared_layout),
     "padlock-1.exe, check level 2: holds for padlock-2.exe too"),
    ("a hint would give another item's answer", lambda f: edit_key(f, reads_the_check),
     "padlock-1.exe, digits level 3: holds the answer (0x00401120)"),
    ("a patch hint would give the patch's place", lambda f: edit_key(f, jumps_at_the_handler),
     "padlock-1.exe, patch level 2: holds the answer (0x00401100)"),
    ("a row is missing", lambda f: edit_key(f, lambda r: None if r["file"] == "padlock-4.exe"
                                            and r["item"] == "digits read" else r),
     "the answer key has no row 'digits read' for padlock-4.exe"),
    ("the class has one layout", one_layout, hints_pages.ONE_LAYOUT),
    ("a page the kit did not write is there",
     lambda f: open(os.path.join(f, "hints-padlock-2.html"), "w").write("mine"),
     "holds hints-padlock-2.html, which the kit did not write"),
]


@pytest.mark.parametrize("what, spoil, words", REFUSED, ids=[r[0] for r in REFUSED])
def test_hints_that_break_their_rules_are_refused_and_nothing_written(tmp_path, what, spoil,
                                                                      words):
    folder = make_class(str(tmp_path), pages=False)
    spoil(folder)
    before = sorted(os.listdir(folder))
    with pytest.raises(Refused) as refused:
        hints_command.make(folder, KEY)
    assert words in str(refused.value)
    assert sorted(os.listdir(folder)) == before


@pytest.mark.parametrize("jump, opening", [
    ("74 41", ["90 90", "75 41"]),  # je short: inverted, jne
    ("75 41", ["90 90", "74 41"]),
    ("0f 84 42 00 00 00", ["90 90 90 90 90 90", "0f 85 42 00 00 00"]),  # je near
    ("0f 8e 42 00 00 00", ["90 90 90 90 90 90", "0f 8f 42 00 00 00"]),  # jle near: jg
    ("e3 10", ["90 90"]),  # jecxz: no inverse, only no-operations
])
def test_the_bytes_that_would_open_a_jump(jump, opening):
    assert [b.hex(" ") for b in hints_texts.opening_bytes(bytes.fromhex(jump))] == opening


def test_a_class_made_before_the_jump_has_the_patchs_level_one_alone(tmp_path):
    """A key without the jump after the check (made before it): every other hint as before, the
    patch's level 1, levels 2 and 3 not offered, said so on the page and refused on release."""
    folder = str(tmp_path / "class")
    os.mkdir(folder)
    gradeclass.make_class(folder, full=True, jump=False)
    gradeclass.write_record(folder, KEY, LABEL)
    hints_command.make(folder, KEY)
    places = read_key(folder)
    os.mkdir(tmp_path / "newer")
    newer_places = read_key(make_class(str(tmp_path / "newer"), pages=False))
    for file in FILES:
        facts = hints_texts.copy_facts(file, places[file])
        assert not hints_texts.patch_offered(facts)
        hints = {(h.item, h.level): h for h in hints_texts.copy_hints(facts)}
        newest = {(h.item, h.level): h for h in hints_texts.copy_hints(
            hints_texts.copy_facts(file, newer_places[file]))}
        assert sorted(hints) == sorted(set(newest) - {("patch", 2), ("patch", 3)})
        assert all(hints[k] == newest[k] for k in hints)  # the same texts, the patch's 1 too
        with open(os.path.join(folder, hints_page.page_name(file))) as f:
            page = f.read()
        for level in (2, 3):
            assert re.search(r'<li id="hint-patch-%d" data-state="not offered">.*?Not offered '
                             r"for your copy" % level, page)
        assert '<li id="hint-patch-1" data-state="sealed">' in page
    assert hints_checks.check_pages(folder, KEY) == {f: None for f in FILES}
    with pytest.raises(Refused, match="patch level 2 is not offered in .*: its answer key was "
                       "made before it gave the jump after the check"):
        hints_command.release(folder, KEY, "patch", 2, "s01")
    said = hints_command.release(folder, KEY, "patch", 1, None)
    assert "patch level 1 released to the whole class (4 students)" in said[0]


def test_the_grader_lists_the_patchs_hints_and_charges_nothing_for_them():
    ledger = [{"when": "2026-03-02T14:06:10+01:00", "to": "student", "student": "s01",
               "copy": "padlock-1.exe", "item": item, "level": level}
              for item, level in (("patch", "2"), ("check", "2"), ("patch", "3"))]
    costs = hints_costs.item_costs(ledger, "padlock-1.exe", set(hints_texts.ITEMS))
    assert costs == {"check": D("0.25")}
    assert hints_costs.hints_cell(ledger, "padlock-1.exe", costs) == (
        "check 2 (-0.25), patch 2, patch 3")


# Codes and sealing -----------------------------------------------------------------------------

def test_codes_differ_across_students_items_and_levels(folder):
    group = hints_pages.KeyedClass(folder, KEY)
    codes = [group.code(c, item, level) for c in group.copies for item in hints_texts.HINT_ITEMS
             for level in hints_texts.LEVELS]
    assert len(codes) == 72 and len(set(codes)) == 72
    assert all(re.fullmatch(r"([2-9A-HJ-NP-Z]{4}-){2}[2-9A-HJ-NP-Z]{4}", c) for c in codes)
    who = group.copies[0].who
    assert hints_seal.hint_code(KEY, LABEL, who, "check", 2) == codes[4]
    assert hints_seal.hint_code(KEY, "2027-spring-2b", who, "check", 2) != codes[4]
    assert hints_seal.hint_code(bytes(32), LABEL, who, "check", 2) != codes[4]


@pytest.mark.parametrize("typed, code", [
    ("K7QM-2XHD-9RTA", "K7QM2XHD9RTA"),
    (" k7qm 2xhd 9rta\n", "K7QM2XHD9RTA"),
    ("k7qm2xhd9rta", "K7QM2XHD9RTA"),
    ("K7QM-2XHD-9RT", None),  # one symbol short
    ("K7QM-2XHD-9RTAA", None),
    ("K7QM-2XHD-9RT0", None),  # 0, 1, I and O are no symbols of a code
    ("K7QM-2XHD-9RTI", None),
    ("K7QM-2XHD-9RT\u0410", None),  # a Cyrillic A
    ("", None),
])
def test_a_code_is_read_without_blanks_and_dashes_in_any_case(typed, code):
    assert hints_seal.normal_code(typed) == code


def test_a_code_opens_its_own_hint_on_its_own_page_and_nothing_else(folder, class_hints):
    group = hints_pages.KeyedClass(folder, KEY)
    pages = {c.file: hints_page.read_page(os.path.join(folder, hints_page.page_name(c.file)))
             for c in group.copies}
    own = group.copies[0]
    salt, sealed = pages[own.file]
    for item in hints_texts.HINT_ITEMS:
        for level in hints_texts.LEVELS:
            code = hints_seal.normal_code(group.code(own, item, level))
            opened = {where: hints_seal.unseal(code, hints_seal.hint_salt(salt, *where), *data)
                      for where, data in sealed.items()}
            assert [w for w, text in opened.items() if text is not None] == [(item, level)]
            hint = class_hints[own.file][(item, level)]
            assert json.loads(opened[(item, level)]) == {"en": hint.en, "fr": hint.fr}
            for other in group.copies[1:]:  # a classmate's code for the same hint
                theirs = hints_seal.normal_code(group.code(other, item, level))
                assert hints_seal.unseal(theirs, hints_seal.hint_salt(salt, item, level),
                                    *sealed[(item, level)]) is None


def flipped(data, at):
    return data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]


@pytest.mark.parametrize("what, opens", [
    ("as sealed", True),
    ("another code", False),
    ("another hint's salt", False),
    ("a bit of the text changed", False),
    ("a bit of the mac changed", False),
])
def test_a_sealed_hint_opens_only_as_it_was_sealed(what, opens):
    code, salt = "K7QM2XHD9RTA", hints_seal.hint_salt(b"s" * hints_seal.SALT_BYTES, "check", 2)
    text = '{"en": "the handler", "fr": "le gestionnaire"}'.encode()
    sealed, mac = hints_seal.seal(code, salt, text)
    assert len(sealed) == hints_seal.PLAIN_BYTES and text not in sealed
    args = {"as sealed": (code, salt, sealed, mac),
            "another code": ("K7QM2XHD9RTB", salt, sealed, mac),
            "another hint's salt": (code, hints_seal.hint_salt(b"s" * hints_seal.SALT_BYTES, "check", 3),
                                    sealed, mac),
            "a bit of the text changed": (code, salt, flipped(sealed, 3), mac),
            "a bit of the mac changed": (code, salt, sealed, flipped(mac, 31))}[what]
    found = hints_seal.unseal(*args)
    assert (found == text + b" " * (hints_seal.PLAIN_BYTES - len(text))) if opens else found is None


def test_a_hint_longer_than_a_page_holds_is_refused():
    with pytest.raises(Refused, match="longer than the 1280"):
        hints_seal.seal("K7QM2XHD9RTA", b"salt", b"x" * (hints_seal.PLAIN_BYTES + 1))


def test_the_same_key_and_answer_key_give_the_same_pages(folder, tmp_path):
    again = make_class(str(tmp_path))
    for file in FILES:
        name = hints_page.page_name(file)
        assert sha256(os.path.join(again, name)) == sha256(os.path.join(folder, name))


# The page ---------------------------------------------------------------------------------

def key_strings(rows):
    """Every address, offset, byte string and digit string of a copy's answer key of at least 4
    characters (shorter ones, such as a byte 00, are in any text), and its combination."""
    found = set()
    for row in rows.values():
        for column in ("va", "offset", "end"):
            if row[column]:
                value = int(row[column], 16)
                found |= {row[column], "%08x" % value, "%x" % value}
        found |= {row["bytes"], row["bytes"].replace(" ", "")}
        found |= set(re.findall(r"\b\d(?: \d){3}\b", row["what"]))
    data = bytes.fromhex(rows["stored digits"]["bytes"].replace(" ", ""))
    found.add("".join(str(data[i]) for i in range(0, 16, 4)))
    return {s for s in found if len(s) >= 4}


def test_the_page_shows_nothing_of_its_copys_answer_key_nor_any_code(folder, key_rows):
    group = hints_pages.KeyedClass(folder, KEY)
    codes = {group.code(c, item, level) for c in group.copies for item in hints_texts.HINT_ITEMS
             for level in hints_texts.LEVELS}
    for copy in group.copies:
        with open(os.path.join(folder, hints_page.page_name(copy.file))) as f:
            text = f.read().replace(copy.file, "").replace(copy.student, "")
        assert not any(c in text or c.replace("-", "") in text for c in codes)
        answer = gradeclass.ANSWERS[FILES.index(copy.file) + 1]
        shown = [s for s in key_strings(key_rows[copy.file]) | {answer} if s.lower() in
                 text.lower()]
        assert not shown, (copy.file, shown)
        assert hints_checks.page_leaks(text, hints_texts.copy_facts(copy.file, read_key(folder)[copy.file])) is None


class Tags(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__()
        self.tags = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))


def test_a_page_is_every_other_page_but_its_sealed_hints_and_its_names(folder):
    pages = []
    for file, (student, _) in zip(FILES, gradeclass.STUDENTS.values()):
        with open(os.path.join(folder, hints_page.page_name(file))) as f:
            text = f.read()
        tags = Tags(text).tags
        # One script that runs, and the page's data in a block no browser runs.
        assert [t for t, _ in tags].count("script") == 2 and ("script", {}) in tags
        assert ("script", {"type": "application/json", "id": "page-data"}) in tags
        assert not any(n in ("src", "href", "action", "srcset") or n.startswith("on")
                       for _, attrs in tags for n in attrs)
        assert "default-src 'none'" in text and "@import" not in text and "url(" not in text
        text = re.sub(r'id="page-data">\n\{.*?\}\n</script>', "PAGE", text)
        text = re.sub(r"'sha256-[A-Za-z0-9+/=]+'", "DIGEST", text)
        pages.append(text.replace(file, "FILE").replace(student, "STUDENT"))
    assert all(page == pages[0] for page in pages)


def test_a_page_reads_back_as_written(folder):
    group = hints_pages.KeyedClass(folder, KEY)
    salt, sealed = hints_page.read_page(os.path.join(folder, "hints-padlock-2.html"))
    assert salt == hints_seal.page_salt(KEY, LABEL, group.copies[1].who)
    assert sorted(sealed) == sorted((i, v) for i in hints_texts.HINT_ITEMS
                                    for v in hints_texts.LEVELS)
    assert all(len(text) == hints_seal.PLAIN_BYTES and len(mac) == 32
               for text, mac in sealed.values())


def test_the_class_code_opens_its_hint_in_every_page_and_nothing_else(folder, class_hints):
    """Each hint is sealed again under the class's code of that item and level: that code opens
    it in every page, and no other hint; no copy's code opens a class seal; the class's codes are
    none of the copies' codes, nor of each other."""
    group = hints_pages.KeyedClass(folder, KEY)
    pages = {c.file: hints_page.read_seals(os.path.join(folder, hints_page.page_name(c.file)))
             for c in group.copies}
    hints = class_hints["padlock-1.exe"]
    codes = {k: hints_seal.normal_code(group.class_code(*k)) for k in hints}
    own = {hints_seal.normal_code(group.code(c, *k)) for c in group.copies for k in hints}
    assert len(set(codes.values())) == len(codes) and not set(codes.values()) & own
    for copy in group.copies:
        page = pages[copy.file]
        assert sorted(page.class_sealed) == sorted(page.sealed) == sorted(hints)
        mine = class_hints[copy.file]
        for k, (text, mac) in page.class_sealed.items():
            salt = hints_seal.class_salt(page.salt, *k)
            opened = hints_seal.unseal(codes[k], salt, text, mac)
            assert json.loads(opened) == {"en": mine[k].en, "fr": mine[k].fr}
            assert hints_seal.unseal(codes[next(o for o in codes if o != k)], salt, text,
                                     mac) is None
            for other in group.copies:  # a copy's own code, its own or a classmate's page
                assert hints_seal.unseal(hints_seal.normal_code(group.code(other, *k)), salt,
                                         text, mac) is None
            # the class code on the copy's own seal of that hint: nothing
            assert hints_seal.unseal(codes[k], hints_seal.hint_salt(page.salt, *k),
                                     *page.sealed[k]) is None


# Checking the pages, as scripts/verify does ----------------------------------------------------

def swap_pages(folder):
    shutil.copyfile(os.path.join(folder, "hints-padlock-2.html"),
                    os.path.join(folder, "hints-padlock-1.html"))


def spoil_a_hint(folder, key="sealed"):
    path = os.path.join(folder, "hints-padlock-1.html")
    text = open(path).read()
    found = re.search(r'"%s": "(.)' % key, text)
    other = "A" if found.group(1) != "A" else "B"
    open(path, "w").write(text[:found.start(1)] + other + text[found.end(1):])


def show_the_digits(folder):
    with open(os.path.join(folder, "hints-padlock-1.html"), "a") as f:
        f.write("<!-- 0x0044e170 -->\n")


@pytest.mark.parametrize("what, spoil, fault", [
    ("as written", lambda f: None, None),
    ("another copy's page", swap_pages, "its hint page is another copy's"),
    ("a sealed hint changed", spoil_a_hint,
     "its hint page does not open combination level 1 with its code"),
    ("a class seal changed", lambda f: spoil_a_hint(f, "class_sealed"),
     "its hint page does not open combination level 1 with the class's code"),
    ("the page shows the digits' address", show_the_digits, "its hint page shows 0x0044e170"),
    ("the page is gone", lambda f: os.remove(os.path.join(f, "hints-padlock-1.html")),
     "its hint page hints-padlock-1.html is missing or is no page of hints"),
])
def test_verify_opens_each_page_with_its_codes(tmp_path, what, spoil, fault):
    folder = make_class(str(tmp_path))
    spoil(folder)
    faults = hints_checks.check_pages(folder, KEY)
    assert faults == {"padlock-1.exe": fault, "padlock-2.exe": None, "padlock-3.exe": None,
                      "padlock-4.exe": None}


def test_verify_says_when_a_class_has_no_pages(tmp_path):
    assert hints_checks.check_pages(make_class(str(tmp_path), pages=False), KEY) is None


def key_file(folder, key):
    path = os.path.join(folder, "teacher.key")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(key.hex() + "\n")
    return path


@pytest.mark.parametrize("key, said", [
    (KEY, "verify: opening each copy's hint page with its codes: done"),
    (None, "verify: the hint pages were not checked (give the class's key with --key): cannot "
           "read the key file"),
    (bytes(32), "verify: the hint pages were not checked: the key given is not the one"),
])
def test_verify_checks_the_pages_with_the_class_key_or_says_it_did_not(tmp_path, key, said):
    os.mkdir(tmp_path / "class")
    folder = make_class(str(tmp_path / "class"))
    path = key_file(str(tmp_path), key) if key else str(tmp_path / "missing.key")
    told = io.StringIO()
    faults = verify.page_faults(folder, path, Progress("verify", told))
    assert faults == ({f: None for f in FILES} if key == KEY else {})
    assert said in told.getvalue()


# Releases and their ledger ----------------------------------------------------------------------

def ledger_rows(folder):
    return [[r[c] for c in ("to", "student", "copy", "item", "level")]
            for r in hints_ledger.read_ledger(folder)]


def test_releases_go_to_the_ledger_once_and_print_the_codes(tmp_path):
    folder = make_class(str(tmp_path))
    group = hints_pages.KeyedClass(folder, KEY)
    # (the release: student or None for the class, item, level; a new row of the ledger or
    # None: released already)
    steps = [
        (("s01", "compare", 2), ["student", "s01", "padlock-1.exe", "compare", "2"]),
        (("S01", "Compare", 2), None),  # the same release, however the teacher writes it
        ((None, "check", 1), ["class", "", "", "check", "1"]),
        (("s02", "check", 1), None),  # the whole class had it
        ((None, "compare", 2), ["class", "", "", "compare", "2"]),  # s01 alone had it
        (("padlock-3", "digits", 3), ["student", "s03", "padlock-3.exe", "digits", "3"]),
    ]
    expected = []
    for (student, item, level), row in steps:
        said = hints_command.release(folder, KEY, item, level, student)
        if row:
            expected.append(row)
        assert ledger_rows(folder) == expected
        assert ("was released already" in said[0]) == (row is None)
        targets = [group.find(student)] if student else group.copies
        canonical = hints_ledger.item_name(item)
        table = os.path.join(folder, hints_command.codes_name(canonical, level,
                                                      targets[0] if student else None))
        with open(table, newline="") as f:
            codes = list(csv.reader(f))
        # To one student, their own code; to the whole class, the class's one code for all.
        given = {c.file: group.code(c, canonical, level) if student else
                 group.class_code(canonical, level) for c in targets}
        assert codes == [hints_command.CODES_HEADER] + [
            [c.student, c.name, canonical, str(level), given[c.file],
             "%s#code=%s" % (hints_page.page_name(c.file), given[c.file])] for c in targets]
        for c in targets:
            assert any(given[c.file] in line for line in said)
            assert student or not any(group.code(c, canonical, level) in line for line in said)
    recorded = read_record(folder).work  # the term's work, as a gradebook
    for name in [hints_ledger.LEDGER_FILE] + [n for n in os.listdir(folder) if n.startswith(
            "hints-codes-")]:
        assert recorded[name] == sha256(os.path.join(folder, name)), name
    assert os.stat(os.path.join(folder, hints_ledger.LEDGER_FILE)).st_mode & 0o777 == 0o600
    assert all(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", r["when"])
               for r in hints_ledger.read_ledger(folder))


def without_class_seals(path):
    """A page as the kit wrote them before class codes: its data without the class's seals."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r'(<script type="application/json" id="page-data">\n)(\{.*?\})(\n</script>)',
                      text)
    data = json.loads(found.group(2))
    del data["class_salt_end"]
    for hint in data["hints"]:
        del hint["class_sealed"], hint["class_mac"]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text[:found.start(2)] + json.dumps(data, sort_keys=True) + text[found.end(2):])


def test_a_class_with_a_page_made_before_class_codes_gets_each_students_own(tmp_path):
    folder = make_class(str(tmp_path))
    without_class_seals(os.path.join(folder, "hints-padlock-2.html"))
    group = hints_pages.KeyedClass(folder, KEY)
    said = hints_command.release(folder, KEY, "check", 2)
    assert [line for line in said if group.class_code("check", 2) in line] == []
    for c in group.copies:
        assert any(group.code(c, "check", 2) in line for line in said)
    assert any("each student has their own code: hints-padlock-2.html was made before class "
               "codes" in line for line in said)
    assert hints_checks.check_pages(folder, KEY) == {f: None for f in FILES}  # still sound


@pytest.mark.parametrize("args, words", [
    (("s99", "compare", 2), "no student or copy 's99'"),
    (("s01", "flag", 2), "no item 'flag': one of combination, check, compare, MakeToken, digits, "
                         "patch"),
    (("s01", "compare", 4), "no level 4: 1, 2 or 3"),
    (("s01", "compare", 0), "no level 0"),
])
def test_a_release_of_what_the_class_does_not_have_is_refused(folder, args, words):
    before = {n: sha256(os.path.join(folder, n)) for n in os.listdir(folder)}
    with pytest.raises(Refused, match=re.escape(words)):
        hints_command.release(folder, KEY, args[1], args[2], args[0])
    assert {n: sha256(os.path.join(folder, n)) for n in os.listdir(folder)} == before


def test_a_release_needs_the_class_key_and_its_pages(tmp_path):
    folder = make_class(str(tmp_path), pages=False)
    with pytest.raises(Refused, match="has no hint page hints-padlock-1.html: make them first"):
        hints_command.release(folder, KEY, "check", 1, "s01")
    hints_command.make(folder, KEY)
    with pytest.raises(Refused, match="the key given is not the one that made"):
        hints_command.release(folder, bytes(32), "check", 1, "s01")
    assert not os.path.exists(os.path.join(folder, hints_ledger.LEDGER_FILE))


def test_the_terms_hints_are_its_work_that_variants_keeps(tmp_path):
    folder = make_class(str(tmp_path))
    made = read_record(folder).made
    key = str(tmp_path.parent / "teacher.key")  # outside the folder, as --move-aside wants it
    assert variants.check_output(folder, made, False, key) == "replace"
    hints_command.release(folder, KEY, "check", 1)
    assert sorted(read_record(folder).work) == ["hints-codes-check-1-class.csv",
                                                "hints-ledger.csv"]
    # Even the same run again is refused: the releases are the term's record, as a gradebook.
    with pytest.raises(Refused, match=r"hints-codes-check-1-class.csv \(the term's work\), "
                                      r"hints-ledger.csv \(the term's work\)"):
        variants.check_output(folder, made, False, key)
    assert variants.check_output(folder, made, True, key) == "move aside"


# What hints cost -----------------------------------------------------------------------------

LEDGER = os.path.join(FIXTURES, "hints-ledger.csv")  # as scripts/hints release writes it


def test_the_ledger_fixture_is_as_the_kit_writes_it():
    rows = read_table(LEDGER, hints_ledger.LEDGER_HEADER, "the ledger")
    with open(LEDGER, "rb") as f:
        assert f.read().decode() == csv_text(hints_ledger.LEDGER_HEADER, (
            [r[c] for c in hints_ledger.LEDGER_HEADER] for r in rows))


# (the copy, the items it has right, --hint-cost or None, what its hints cost). The fixture's
# ledger: s01 got compare 1, 2 and 3 alone, s02 digits 2 before the class did, the class check 2
# and digits 2, s03 check 3 alone.
COSTS = [
    ("padlock-1.exe", {"compare"}, None, {"compare": D("0.75")}),
    ("padlock-1.exe", {"combination", "check", "MakeToken", "digits"}, None, {}),
    ("padlock-1.exe", {"compare"}, "1=0.25", {"compare": D("1.00")}),
    ("padlock-1.exe", {"compare"}, "1=0.5,2=0.5,3=0.5", {"compare": D("1")}),  # at most 1
    ("padlock-1.exe", {"compare"}, "2=0,3=0", {}),
    ("padlock-2.exe", {"digits"}, None, {"digits": D("0.25")}),
    ("padlock-2.exe", set(), None, {}),
    ("padlock-3.exe", {"check"}, None, {"check": D("0.5")}),
    ("padlock-3.exe", {"check"}, "3=0.1", {"check": D("0.1")}),
    ("padlock-4.exe", {"check", "digits"}, None, {}),  # the whole class's hints only
]


@pytest.mark.parametrize("copy, right, setting, costs", COSTS)
def test_a_hint_costs_on_the_item_it_helps_when_that_is_right(copy, right, setting, costs):
    ledger = hints_ledger.read_ledger(FIXTURES)
    given = hints_costs.parse_costs(setting) if setting else None
    assert hints_costs.item_costs(ledger, copy, right, given) == costs


@pytest.mark.parametrize("text, costs", [
    ("1=0,2=0.25,3=0.5", {1: D(0), 2: D("0.25"), 3: D("0.5")}),
    ("2=0.5", {1: D(0), 2: D("0.5"), 3: D("0.5")}),
    (" 3 = 1 ,1=0.1", {1: D("0.1"), 2: D("0.25"), 3: D(1)}),
    ("4=0.1", None), ("2=-0.25", None), ("2=1.5", None), ("2=0.125", None), ("2=abc", None),
    ("2=", None), ("", None), ("2=nan", None), ("2=inf", None), ("2:0.5", None),
])
def test_the_hint_cost_setting(text, costs):
    if costs is None:
        with pytest.raises(Refused, match="--hint-cost takes LEVEL=COST"):
            hints_costs.parse_costs(text)
    else:
        assert hints_costs.parse_costs(text) == costs


def test_the_grader_takes_hints_from_items_right_and_shows_them(tmp_path, capsys):
    folder = str(tmp_path / "class")
    os.mkdir(folder)
    make_class(folder, pages=False)
    shutil.copyfile(LEDGER, os.path.join(folder, hints_ledger.LEDGER_FILE))
    (tmp_path / "subs.csv").write_text(
        gradeclass.HEADER + "\n"
        "s01,,4,0,9,2,0x401120,0x402140,0x403100,0x44e170\n"  # all right: compare costs 0.75
        "s02,,7,3,1,5,,,,0x44e170\n"  # copy 1's digits: wrong, costs nothing
        "s03,,2,2,6,8,0x401320,,,\n")  # check right: level 3 costs 0.5
    book = str(tmp_path / "book.csv")
    assert grade.main([str(tmp_path / "subs.csv"), folder, "--out", book, "--export",
                       "moodle"]) == 0
    rows = {r["student"]: r for r in read_table(book, grade.GRADEBOOK_HEADER, "the gradebook")}
    assert {s: (r["score"], r["hints"]) for s, r in rows.items()} == {
        "s01": ("4.25", "compare 1, compare 2, compare 3 (-0.75), check 2 (class), digits 2 "
                "(class)"),
        "s02": ("1", "digits 2, check 2 (class), digits 2 (class)"),
        "s03": ("1.5", "check 3 (-0.5), check 2 (class), digits 2 (class)"),
        "s04": ("-", "check 2 (class), digits 2 (class)"),  # not handed in: no grade
    }
    # Each student's feedback: what each wrong answer is (another copy's only as wrong), the
    # items not given, the hints and what they cost.
    assert (tmp_path / "book-moodle.csv").read_text() == (
        "ID number,Padlock,Feedback\n"
        's01,4.25,"every answer right; hints: compare 1, compare 2, compare 3 (-0.75), check 2 '
        '(class), digits 2 (class)"\n'
        's02,1,"check: no answer; compare: no answer; MakeToken: no answer; digits 0x44e170: '
        'wrong; hints: digits 2, check 2 (class), digits 2 (class)"\n'
        's03,1.5,"compare: no answer; MakeToken: no answer; digits: no answer; hints: check 3 '
        '(-0.5), check 2 (class), digits 2 (class)"\n'
        "s04,-,not handed in\n")
    said = capsys.readouterr().out
    assert "hints: 7 releases in hints-ledger.csv; 1.25 points taken from items right" in said
    assert "mean score 2.25 of 5" in said
    # Another setting: level 3 free (another gradebook: grade writes over none).
    book = str(tmp_path / "book-free.csv")
    assert grade.main([str(tmp_path / "subs.csv"), folder, "--out", book,
                       "--hint-cost", "3=0"]) == 0
    rows = {r["student"]: r["score"] for r in read_table(book, grade.GRADEBOOK_HEADER, "")}
    assert rows == {"s01": "4.75", "s02": "1", "s03": "2", "s04": "-"}


def test_the_class_page_shows_where_the_class_is_stuck(tmp_path):
    folder = str(tmp_path)
    make_class(folder, pages=False)
    shutil.copyfile(LEDGER, os.path.join(folder, hints_ledger.LEDGER_FILE))
    (tmp_path / "subs.csv").write_text(
        gradeclass.HEADER + "\ns01,,4,0,9,2,,0x402140,,\ns02,,,,,,,0x402999,,\n")
    answers = grade.Answers(folder)
    grades, _ = grade.grade(answers, str(tmp_path / "subs.csv"))
    grade.charge_hints(grades, folder)
    page = report.class_page(grade.class_summary(grades, folder, str(tmp_path / "subs.csv"),
                                                 str(tmp_path / "book.csv")))
    table = re.search(r"<h2>Hints released</h2>.*?(<table>.*?</table>)", page, re.S).group(1)
    rows = [re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", row) for row in
            re.findall(r"<tr>(.*?)</tr>", table)]
    assert rows == [
        ["item", "level 1", "level 2", "level 3", "to the whole class", "right", "wrong",
         "not given"],
        ["combination", "0", "0", "0", "", "1", "0", "1"],
        ["check", "0", "0", "1", "level 2", "0", "0", "2"],
        ["compare", "1", "1", "1", "", "1", "1", "0"],
        ["MakeToken", "0", "0", "0", "", "0", "0", "2"],
        ["digits", "0", "1", "0", "level 2", "0", "0", "2"],
    ]
    # s01: 2 right less 0.75 for compare's hints, s02 nothing: (1.25 + 0) / 2.
    assert "mean score <b>0.62</b> of 5" in page


def test_a_class_without_releases_has_no_hints_on_its_page_nor_in_its_gradebook(tmp_path):
    folder = make_class(str(tmp_path), pages=False)
    (tmp_path / "subs.csv").write_text(gradeclass.HEADER + "\ns01,,4,0,9,2,,,,\n")
    grades, _ = grade.grade(grade.Answers(folder), str(tmp_path / "subs.csv"))
    assert grade.charge_hints(grades, folder) is None
    assert grade.hint_summary(grades, folder) is None
    assert [g.hints for g in grades] == ["", "", "", ""] and grades[0].score() == 1


# The command ---------------------------------------------------------------------------------

def documented_commands():
    """Every `scripts/hints ...` command line of the teacher's guide."""
    with open(os.path.join(ROOT, "docs", "TEACHERS.md")) as f:
        return [shlex.split(found.group(1)) for found in re.finditer(
            r"scripts/hints((?: [^\s`#]+)+)", f.read())]


def test_every_hints_command_in_the_guide_is_one_the_command_takes():
    commands = documented_commands()
    assert len(commands) >= 3 and any("--all" in c for c in commands)
    for command in commands:
        args = hints_command.parser().parse_args(command)
        assert args.command in ("make", "release")


def test_the_command_as_a_teacher_types_it(tmp_path, capsys):
    os.mkdir(tmp_path / "class")
    folder = make_class(str(tmp_path / "class"), pages=False)
    key = tmp_path / "teacher.key"
    key.write_text(KEY.hex() + "\n")
    key.chmod(0o600)
    base = ["--key", str(key)]
    assert hints_command.main(["make", folder] + base) == 0
    assert "hints: 4 pages in" in capsys.readouterr().out
    assert hints_command.main(["release", folder, "--student", "s02", "--item", "digits", "--level",
                       "3"] + base) == 0
    group = hints_pages.KeyedClass(folder, KEY)
    assert "%s  hints-padlock-2.html#code=%s" % ((group.code(group.copies[1], "digits", 3),) * 2
                                                 ) in capsys.readouterr().out
    assert hints_command.main(["release", folder, "--student", "s09", "--item", "digits", "--level",
                       "3"] + base) == 2
    assert "hints: no student or copy 's09'" in capsys.readouterr().err
    for wrong in (["release", folder, "--item", "digits", "--level", "3"],
                  ["release", folder, "--all", "--student", "s01", "--item", "digits",
                   "--level", "3"],
                  ["release", folder, "--all", "--item", "digits", "--level", "4"],
                  ["make", folder, "--item", "digits"]):
        with pytest.raises(SystemExit) as stop:
            hints_command.main(wrong + base)
        assert stop.value.code == 2


def test_the_pages_script_restates_no_constant_of_the_sealing():
    """page.js takes the code's alphabet and length, the encoding, the HMAC labels, the block and
    the iterations from the page's data: one side cannot drift from the other."""
    script = hints_page.PAGE_SCRIPT
    for constant in (hints_seal.CODE_ALPHABET, hints_seal.ENCODING_ALPHABET,
                     hints_seal.KEYSTREAM_LABEL, hints_seal.TAG_LABEL):
        assert constant not in script
    numbers = set(re.findall(r"\b\d+\b", re.sub(r"//.*", "", script)))
    assert not numbers & {str(hints_seal.CODE_LENGTH), str(hints_seal.BLOCK_BYTES),
                          str(hints_seal.ITERATIONS)}, numbers
