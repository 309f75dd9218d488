"""The class page (kit.report), made from a real grading (kit.grade) of a class whose ids and
submissions are hostile: it refers to nothing outside itself, shows every student's text as text,
and its counts are the gradebook's; each student's details in a section of their own; the scores'
chart of the gradebook's scores; the class's label as its title."""
import decimal
import html
import html.parser
import os
import re
import shutil

import pytest

import gradeclass
from kit import grade, report
from kit.files import printable
from kit.mistakes import FLAG_RULE

IDS = {1: '<script>alert("id")</script>', 2: '"><img src=x onerror=alert(1)>',
       3: "$\\frac{1}{$ & co", 4: "\x1b[2Jdee"}


class Page(html.parser.HTMLParser):
    """The tags, attributes, styles and tables of a page, its text unescaped."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.styles, self.tables, self.texts = [], [], [], []
        self.in_style, self.cell = False, None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        self.styles += [value for name, value in attrs if name == "style"]
        self.in_style = tag == "style"
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self.cell)
            self.cell = None
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.styles.append(data)
        elif self.cell is not None:
            self.cell += data
        self.texts.append(data)


@pytest.fixture(scope="module")
def graded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("class")
    gradeclass.make_class(str(folder), {k: (IDS[k], "") for k in IDS})
    answers = grade.Answers(str(folder))
    submissions = folder / "submissions.csv"
    lines = [gradeclass.HEADER]
    for k, student in IDS.items():  # each student's own digits; student 4 has 2's, on copy 3
        line = [student, "padlock-%d.exe" % k] + list(gradeclass.ANSWERS[k])
        if k == 3:
            line = [student, "padlock-3.exe"] + list(gradeclass.ANSWERS[1]) + ["0x401120"]
        if k == 4:
            line = [student, "padlock-3.exe"] + list(gradeclass.ANSWERS[2]) + [
                "0x401120", "", "", "0x44e270"]
        lines.append(",".join('"%s"' % c.replace('"', '""') for c in line))
    lines.append('"</td></table><h1>x</h1>",padlock-9.exe,1,2,3,4')  # malformed
    submissions.write_text("\n".join(lines) + "\n")
    grades, _ = grade.grade(answers, str(submissions))
    summary = grade.class_summary(grades, str(folder), str(submissions),
                                  str(folder / "gradebook.csv"))
    return grades, summary, report.class_page(summary)


def test_the_page_refers_to_nothing_outside_itself(graded):
    page = Page(graded[2])
    names = [tag for tag, _ in page.tags]
    assert names.count("svg") == 3  # scores, items, flags
    assert not set(names) & {"link", "img", "iframe", "object", "embed", "base",
                             "audio", "video", "source", "form"}
    # One script, the page's own sorting, written inline: it loads nothing.
    assert names.count("script") == 1 and ("script", {}) in page.tags
    assert re.findall(r"<script>(.*?)</script>", graded[2], re.S) == [report.SORT_SCRIPT]
    for tag, attrs in page.tags:
        for name, value in attrs.items():
            if name in ("href", "xlink:href", "src", "srcset", "action", "data", "poster",
                        "background") or name.startswith("on"):
                assert value.startswith("#"), (tag, name, value)
    for style in page.styles:
        assert "@import" not in style and not re.search(r"url\((?!#)", style), style


def test_every_students_text_is_shown_as_text(graded):
    grades, _, text = graded
    page = Page(text)
    cells = [cell for table in page.tables for row in table for cell in row]
    for student in list(IDS.values()) + ["</td></table><h1>x</h1>"]:
        assert any(printable(student) in cell for cell in cells), student
    assert text.count("<script") == 1 and "<img" not in text and "<h1>x" not in text
    assert "\x1b" not in text
    # In the charts too: matplotlib writes the ids as escaped text.
    charts = re.findall(r"<svg .*?</svg>", text, re.S)
    assert "&lt;script&gt;alert(" in charts[-1] and "$\\frac{1}{$ &amp; co" in charts[-1]


def test_the_counts_are_the_gradebooks(graded):
    grades, summary, text = graded
    tables = Page(text).tables
    scores, items, wrongs, students, pairs, malformed = tables[:6]
    # Then a flag's evidence sheet each, in the flagged students' sections.
    assert [t[0] for t in tables[6:]] == [report.EVIDENCE_HEADER] * 2
    counted = [g for g in grades if g.status == grade.GRADED]
    assert scores == [["score"] + [str(s) for s in range(6)],
                      ["submissions"] + [str(sum(1 for g in counted if g.score() == s))
                                         for s in range(6)]]
    assert items[1:] == [[item] + [str(sum(1 for g in counted if g.item(item) == value))
                                   for value in (grade.RIGHT, grade.WRONG, grade.NOT_GIVEN)]
                         for item in grade.ITEMS]
    assert [g.score() for g in grades] == [1, 1, 0, 0, 0]
    # Student 3 gave copy 1's combination and check; student 4 handed in copy 3 (student 3's),
    # graded as their own copy 4, with copy 2's digits and digits address (a flag) and copy 1's
    # check address (alone: no flag).
    assert [(row[0], row[1].split(" ")[0], row[2]) for row in pairs[1:]] == [
        (printable(IDS[3]), "padlock-1.exe", "combination and check"),
        (printable(IDS[4]), "padlock-2.exe", "combination and digits")]
    assert wrongs == [["item", "another copy's answer or place"], ["combination", "2"],
                      ["check", "2"], ["compare", "0"], ["MakeToken", "0"], ["digits", "1"]]
    assert [row[0] for row in students[1:]] == [printable(IDS[k]) for k in (4, 2, 3, 1)]
    assert [row[2] for row in students[1:]] == ["0", "1", "0", "1"]
    assert [row[-2] for row in students[1:]] == ["flagged", "", "flagged", ""]
    assert malformed[1:] == [["6", "</td></table><h1>x</h1>", "unknown copy 'padlock-9.exe'"]]
    facts = " ".join(" ".join(Page(text).texts).split())
    assert "4 submissions mean score 0.50 of 5 2 flagged 1 line with cells not read" in facts
    # The flag rule, word for word as the grader applies it.
    assert " ".join(FLAG_RULE.split()) in facts


def test_a_mix_of_flags_is_one_kind_whatever_the_order_of_its_lines(tmp_path):
    # In a class of numbered copies, x hands in copy 1 with copy 2's combination and check, then
    # copy 3 with copy 2's check and compare; y the same two lines the other way round. Both
    # pairs are the same mix.
    gradeclass.make_class(str(tmp_path), {k: ("", "") for k in gradeclass.ANSWERS})
    submissions = tmp_path / "submissions.csv"
    one = "padlock-1.exe,%s,0x401220,,," % ",".join(gradeclass.ANSWERS[2])
    three = "padlock-3.exe,,,,,0x401220,0x402240,,"
    submissions.write_text("\n".join([
        gradeclass.HEADER, "x," + one, "x," + three, "y," + three, "y," + one]) + "\n")
    grades, _ = grade.grade(grade.Answers(str(tmp_path)), str(submissions))
    summary = grade.class_summary(grades, str(tmp_path), str(submissions),
                                  str(tmp_path / "gradebook.csv"))
    assert sorted(kind for _, _, kind, _, _ in summary.pairs) == ["digits, addresses"] * 2


def sections(text):
    """{the id of each student's section: (its heading, [the text of each item of its lists])},
    the texts unescaped."""
    found = {}
    for anchor, body in re.findall(r'<section class="student" id="([^"]+)">(.*?)</section>', text,
                                   re.S):
        body = re.sub(r'<div class="evidence".*?</div>', "", body, flags=re.S)
        heading = re.search(r"<h3>(.*?)</h3>", body).group(1)
        found[anchor] = html.unescape(heading), [
            html.unescape(re.sub(r"<[^>]*>", "", item))
            for item in re.findall(r"<li>(.*?)</li>", body, re.S)]
    return found


def test_each_student_has_a_section_with_their_flags_and_notes(graded):
    grades, summary, text = graded
    found = sections(text)
    # The table's links: a student's id to their section, the flag marker to its flags.
    links = re.findall(r'<tr><td class="id"><a href="#([^"]+)">.*?<td class="flag">(.*?)</td>',
                       text)
    assert len(links) == len(found) == len(summary.students) == 4
    by_student = {g.student: g for g in grades if g.status in (grade.GRADED,
                                                               grade.NOT_HANDED_IN)}
    for (anchor, flag), row in zip(links, summary.students):
        heading, items = found[anchor]
        g = by_student[row[0]]
        assert heading == printable(g.student)
        # Each item's value, then each flag and each note, whole, as the gradebook has them.
        assert items == ["%s %s" % (item, value) for item, value in zip(grade.ITEMS, g.items)] + [
            printable(t) for t in list(g.flags) + list(g.notes)]
        if g.flags:
            assert flag == '<a href="#%s-flags">flagged</a>' % anchor
            assert text.count('id="%s-flags"' % anchor) == 1
        else:
            assert flag == ""
    assert sum(1 for g in by_student.values() if g.flags) == 2
    # The flags' table: each who handed in, to their flags.
    pairs = re.findall(r'<tr><td><a href="#(student-[0-9]+)-flags">', text)
    assert [found[a][0] for a in pairs] == [printable(IDS[3]), printable(IDS[4])]


def test_a_summary_of_students_as_seven_texts_is_shown_the_same(graded):
    # (student, copy, score, items, flags, notes, status), flags and notes each one text joined
    # by "; ", as grade.class_summary gave them before the hints: the same page, without hints.
    _, summary, text = graded
    rows = [report.StudentRow(*row) for row in summary.students]
    assert any(len(row.notes) > 1 for row in rows)
    old = summary._replace(students=[
        (r.student, r.copy, r.score, r.items, "; ".join(r.flags), "; ".join(r.notes), r.status)
        for r in rows])
    joined = sections(text)
    assert len(joined) == len(rows)
    for a, (heading, items) in sections(report.class_page(old)).items():
        assert heading == joined[a][0]
        assert "; ".join(items[len(grade.ITEMS):]) == "; ".join(joined[a][1][len(grade.ITEMS):])


# (the class's record: its label, or None for a folder without one; the page's title)
TITLES = [("2026-autumn-2b", "2026-autumn-2b"), (None, "folder-name"),
          ("", "folder-name"), ("<b>2b</b> & co", "<b>2b</b> & co")]


@pytest.mark.parametrize("label, title", TITLES)
def test_the_page_is_titled_with_the_class_label(tmp_path, label, title):
    folder = tmp_path / "folder-name"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    if label is not None:
        gradeclass.write_record(str(folder), b"k" * 32, label=label)
    submissions = tmp_path / "submissions.csv"
    submissions.write_text(gradeclass.HEADER + "\ns01,,4,0,9,2,,,,\n")
    assert grade.main([str(submissions), str(folder), "--out", str(tmp_path / "book.csv")]) == 0
    assert grade.class_label(str(folder)) == title
    heading = re.search(r"<title>(.*?)</title>.*?<h1>(.*?)</h1>",
                        (tmp_path / "book.html").read_text(), re.S)
    assert [html.unescape(h) for h in heading.groups()] == ["Class report: " + title] * 2


def test_the_scores_chart_counts_the_scores_the_mean_is_of(tmp_path):
    # The hints' ledger of the fixtures, level 3 free: s01 4.75 (compare 2 costs 0.25), s02 1,
    # s03 2; s04 hands nothing in.
    folder = tmp_path / "class"
    folder.mkdir()
    gradeclass.make_class(str(folder))
    shutil.copyfile(os.path.join(os.path.dirname(__file__), "fixtures", "hints-ledger.csv"),
                    folder / "hints-ledger.csv")
    submissions = tmp_path / "subs.csv"
    submissions.write_text(gradeclass.HEADER + "\n"
                           "s01,,4,0,9,2,0x401120,0x402140,0x403100,0x44e170\n"
                           "s02,,7,3,1,5,,,,0x44e170\n"
                           "s03,,2,2,6,8,0x401320,,,\n")
    assert grade.main([str(submissions), str(folder), "--out", str(tmp_path / "book.csv"),
                       "--hint-cost", "3=0"]) == 0
    text = (tmp_path / "book.html").read_text()
    page = Page(text)
    assert page.tables[0] == [["score", "0", "1", "2", "3", "4", "4.75", "5"],
                              ["submissions", "0", "1", "1", "0", "0", "1", "0"]]
    facts = " ".join(" ".join(page.texts).split())
    assert "3 submissions mean score 2.58 of 5" in facts  # (4.75 + 1 + 2) / 3
    # The chart's bars are named as the table's columns, in its order (its first texts), and
    # labelled with the same counts (its last).
    chart = re.findall(r"<svg .*?</svg>", text, re.S)[0]
    texts = re.findall(r"<text[^>]*>([^<]*)</text>", chart)
    names, counts = page.tables[0][0][1:], page.tables[0][1][1:]
    assert texts[:len(names)] == names and texts[-len(counts):] == counts


D = decimal.Decimal
QUARTERS = [D(n) / 4 for n in (1, 2, 3, 5, 6, 7, 9, 10, 11, 13)]
# (the scores, the bars' names and counts)
BINS = [
    ([], [("0", 0), ("1", 0), ("2", 0), ("3", 0), ("4", 0), ("5", 0)]),
    ([D(5), D("4.75"), D("4.750"), D(0)],
     [("0", 1), ("1", 0), ("2", 0), ("3", 0), ("4", 0), ("4.75", 2), ("5", 1)]),
    # As many bars as MAX_BINS: each score its own, each whole score too.
    (QUARTERS, [("0", 0), ("0.25", 1), ("0.5", 1), ("0.75", 1), ("1", 0), ("1.25", 1),
                ("1.5", 1), ("1.75", 1), ("2", 0), ("2.25", 1), ("2.5", 1), ("2.75", 1),
                ("3", 0), ("3.25", 1), ("4", 0), ("5", 0)]),
    # One more: ranges, every score in one of them, the top score alone.
    (QUARTERS + [D("4.99")], [("0 to <1", 3), ("1 to <2", 3), ("2 to <3", 3), ("3 to <4", 1),
                              ("4 to <5", 1), ("5", 0)]),
    ([D(n) / 10 for n in range(1, 50, 3)] + [D("4.99"), D(5), D(5)],
     [("0 to <1", 3), ("1 to <2", 4), ("2 to <3", 3), ("3 to <4", 3), ("4 to <5", 5),
      ("5", 2)]),
]


@pytest.mark.parametrize("scores, bins", BINS)
def test_the_scores_bins(scores, bins):
    assert len(QUARTERS) + 6 == report.MAX_BINS
    assert report.score_bins(scores, 5) == [report.ScoreBin(*b) for b in bins]
