"""The class page of a grading: one HTML file that opens from disk and loads nothing, with the
score distribution, each item's right / wrong / not given, and the flags as pairs of who handed
the work in and whose copy it fits. The class page of a patches grading (patches_page): the
kinds of the files across the class, the sizes of the patches by kind, every line of its
gradebook.

Conventions:
- The charts are drawn by matplotlib (Debian's python3-matplotlib, which scripts/setup installs)
  as SVG written into the page itself; their text stays text, which matplotlib escapes, and is
  never read as mathematics ("$" is a dollar). The page has no link and no reference outside
  itself: an SVG's only references are to its own parts (#id). Its one script, SORT_SCRIPT,
  written here and nowhere else, sorts the students' table when a heading is clicked; it reads
  the table's cells as text and writes nothing else. Without scripts the page reads the same,
  unsorted.
- Every text from outside (a student's id, a file name, a fault) goes through printable() and
  html.escape() before it is written into the page.
- The page shows at most MAX_TABLE rows of a table and draws at most MAX_DRAWN pairs; the
  gradebook holds every line.
"""
import decimal
import html
import io
import math
from typing import Any, Callable, Mapping, NamedTuple, Optional, Sequence, Union

from kit.answerkey import ADDRESS_RULE
from kit.files import number_text, printable
from kit.mistakes import Evidence

MAX_TABLE = 200
MAX_STUDENTS = 1000  # a class's copies at most
MAX_DRAWN = 40
MAX_LABEL = 44  # characters of a name written in a chart

RIGHT_COLOUR, WRONG_COLOUR, NOT_GIVEN_COLOUR = "#2e7d32", "#c62828", "#b0b0b0"
# The kinds of flag, as the chart names and colours them; a pair of several kinds gets a colour of
# its own.
KINDS = {"digits": "the combination and addresses of another copy",
         "addresses": "addresses of another copy"}
KIND_COLOURS = ["#c62828", "#ef6c00", "#6a1b9a", "#1565c0", "#00838f", "#5d4037", "#ad1457"]

# The rows of a summary's lists, as plain tuples (kit.grade makes them so):
# a flagged pair: (who, whose, kind, what, lines), each a text, kind the coarse one the chart
# colours by (digits, addresses, copy);
Pair = tuple[str, str, str, str, str]
# a line with cells not read: (line, student, fault);
Unread = tuple[int, str, str]
# the hints of an item: ([students given level 1, 2, 3 alone], [levels released to the whole
# class]) (kit.hints.release_counts).
ItemHints = tuple[Sequence[int], Sequence[int]]


class ClassSummary(NamedTuple):
    """What a grading gives the page. The totals count what the lists may leave out."""
    title: str  # the class's label
    sources: Sequence[tuple[str, str]]  # (what, path)
    items: Sequence[str]
    counts: dict[str, tuple[int, ...]]  # {item: (right, wrong, not given)}
    score_counts: list[int]  # [s]: how many lines had s items right (the chart and the mean
    # are of the students' scores instead, hints' costs taken: score_bins)
    out_of: int
    submissions: int
    flagged: int
    pairs: Sequence[Pair]
    pair_total: int
    malformed: Sequence[Unread]
    malformed_total: int
    flag_rule: str  # the rule quoted
    wrong_kinds: Sequence[tuple[str, str]]  # (kind, its name), in order
    wrongs: dict[str, dict[str, int]]  # {item: {kind: count}}
    students: Sequence[Any]  # StudentRow or a tuple in its order: every student graded or not handed in
    not_handed_in: int
    hints: Mapping[str, ItemHints] | None = None  # None for a class without releases
    flagged_answer_rule: str = ""  # how a flagged line's answers count in the wrong answers


class StudentRow(NamedTuple):
    """A student as the page shows them: the score as the gradebook writes it (hints' costs
    taken; None for a student who handed nothing in); items: right, wrong or not given, in the
    order of ClassSummary.items; flags and notes: a list of texts, or one text of them joined by
    "; "; hints: the gradebook's hints cell; name: the student's name; evidence: the sheet of
    each flag (kit.mistakes.Evidence); overrides: the contested grades applied, as texts."""
    student: str
    copy: str
    score: Optional[str]
    items: Sequence[str]
    flags: Union[str, Sequence[str]]
    notes: Union[str, Sequence[str]]
    status: str
    hints: str = ""
    name: str = ""
    evidence: Sequence[Evidence] = ()
    overrides: Sequence[str] = ()


class ScoreBin(NamedTuple):
    """A bar of the scores' chart: its name (a score, or the range of scores it holds) and how
    many students have a score in it."""
    name: str
    submissions: int


# The scores' chart has a bar for each score 0..out_of and each other score a student has (4.75)
# while that makes at most MAX_BINS bars; more, and each bar holds the scores from one whole
# number up to the next ("4 to 4.99"), the last the top score alone.
MAX_BINS = 16

# Sorts the table of id "students" by the column whose heading is clicked (again: the other way):
# numbers (decimal) as numbers and before text, text as the reader's language orders it; an empty
# cell sorts last either way. One order for every pair of cells, so that a column of numbers and
# text (ids typed without a roster) sorts too: comparing two numbers as numbers and a number and a
# text as text would order 2 < 10 < 1a < 2, and the rows would come out in no order.
SORT_SCRIPT = """
function number(text) {  // a decimal number's value, else NaN
  return /^-?[0-9]+(\\.[0-9]+)?$/.test(text) ? Number(text) : NaN;
}
document.querySelectorAll("#students th").forEach(function (th, column) {
  th.addEventListener("click", function () {
    var body = th.closest("table").tBodies[0];
    var up = th.getAttribute("aria-sort") !== "ascending";
    th.parentNode.querySelectorAll("th").forEach(function (h) { h.removeAttribute("aria-sort"); });
    th.setAttribute("aria-sort", up ? "ascending" : "descending");
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.cells[column].textContent, y = b.cells[column].textContent;
      if (x === "" || y === "") { return (x === "") - (y === ""); }
      var n = number(x), m = number(y);
      var order = isNaN(n) !== isNaN(m) ? (isNaN(n) ? 1 : -1)
                : isNaN(n) ? x.localeCompare(y) : n - m;
      return up ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
"""


class PlottingMissing(Exception):
    """matplotlib cannot be imported: the page cannot be drawn."""


def shown(text: object) -> str:
    """A text from outside as the page writes it: printable, escaped."""
    safe: str = printable(str(text))
    return html.escape(safe)


def label(text: object) -> str:
    """A name as a chart writes it: printable, at most MAX_LABEL characters."""
    safe: str = printable(str(text))
    return safe if len(safe) <= MAX_LABEL else safe[:MAX_LABEL - 1] + "\u2026"


def plotting() -> tuple[Any, Any]:
    """matplotlib and its Figure; PlottingMissing without them."""
    try:
        import matplotlib
        from matplotlib.figure import Figure
    except ImportError as error:
        raise PlottingMissing("matplotlib is not installed (%s): install python3-matplotlib, "
                              "as scripts/setup does" % error)
    return matplotlib, Figure


def chart(draw: Callable[..., None], name: str, description: str, *data: Any) -> str:
    """The chart that draw(figure, *data) makes, as SVG text to write into the page (without the
    XML prolog and doctype). name keeps the ids of its parts apart from another chart's."""
    matplotlib, Figure = plotting()
    out = io.StringIO()
    with matplotlib.rc_context({"svg.fonttype": "none", "svg.hashsalt": "padlock-" + name,
                                "text.parse_math": False}):
        figure = Figure(layout="constrained")
        draw(figure, *data)
        figure.savefig(out, format="svg", metadata={"Date": None, "Creator": None,
                                                     "Format": None, "Type": None})
    text = out.getvalue()
    text = text[text.index("<svg"):]
    return text.replace("<svg ", '<svg role="img" aria-label="%s" ' % html.escape(description),
                        1)


def student_rows(summary: ClassSummary) -> list[StudentRow]:
    """The summary's students as StudentRows (a tuple of seven, without hints, is taken too)."""
    return [StudentRow(*row) for row in summary.students]


def scores_of(summary: ClassSummary) -> list[decimal.Decimal]:
    """The scores of the students graded, as the gradebook writes them (hints' costs taken)."""
    return [decimal.Decimal(row.score) for row in student_rows(summary) if row.score is not None]


def score_bins(scores: Sequence[decimal.Decimal], out_of: int) -> list[ScoreBin]:
    """The bars of the scores' chart (see MAX_BINS): every score is in exactly one, the one
    whose name gives it or its range."""
    whole = [decimal.Decimal(n) for n in range(out_of + 1)]
    values = sorted(set(whole) | set(scores))
    if len(values) <= MAX_BINS:
        return [ScoreBin(number_text(v), scores.count(v)) for v in values]
    lowest = min(math.floor(min(scores)), 0)
    bins = []
    for n in range(lowest, out_of):
        low, up = decimal.Decimal(n), decimal.Decimal(n + 1)
        bins.append(ScoreBin("%d to <%d" % (n, n + 1), sum(1 for v in scores if low <= v < up)))
    bins.append(ScoreBin(str(out_of), sum(1 for v in scores if v >= out_of)))
    return bins


def score_chart(fig: Any, bins: Sequence[ScoreBin], out_of: int) -> None:
    fig.set_size_inches(max(6.4, 0.5 * len(bins)), 2.8)
    axes = fig.add_subplot()
    places = list(range(len(bins)))
    counts = [b.submissions for b in bins]
    bars = axes.bar(places, counts, color="#1565c0", width=0.7)
    axes.bar_label(bars, padding=2)
    axes.yaxis.get_major_locator().set_params(integer=True)
    axes.set_xticks(places, [b.name for b in bins])
    axes.set_xlabel("score (of %d, hints' costs taken, as in the gradebook)" % out_of)
    axes.set_ylabel("submissions")
    axes.set_ylim(0, max(counts + [1]) * 1.18)
    axes.spines[["top", "right"]].set_visible(False)


def item_chart(fig: Any, summary: ClassSummary) -> None:
    fig.set_size_inches(8.0, 0.55 * len(summary.items) + 1.2)
    axes = fig.add_subplot()
    rows = list(range(len(summary.items)))[::-1]
    left = [0] * len(rows)
    for index, (name, colour) in enumerate([("right", RIGHT_COLOUR), ("wrong", WRONG_COLOUR),
                                            ("not given", NOT_GIVEN_COLOUR)]):
        values = [summary.counts[item][index] for item in summary.items]
        bars = axes.barh(rows, values, left=left, color=colour, label=name, height=0.6)
        axes.bar_label(bars, labels=[str(v) if v else "" for v in values], label_type="center",
                       color="white" if index < 2 else "black")
        left = [a + b for a, b in zip(left, values)]
    axes.set_yticks(rows, [label(item) for item in summary.items])
    axes.set_xlabel("submissions")
    axes.set_xlim(0, max(left + [1]))
    axes.xaxis.get_major_locator().set_params(integer=True)
    axes.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncols=3, frameon=False)
    axes.spines[["top", "right"]].set_visible(False)


def pair_chart(fig: Any, pairs: Sequence[Pair]) -> None:
    """Who handed in (left) joined to whose copy their work fits (right), one line a pair."""
    whos = list(dict.fromkeys(p[0] for p in pairs))
    whoses = list(dict.fromkeys(p[1] for p in pairs))
    kinds = sorted(set(p[2] for p in pairs))
    rows = max(len(whos), len(whoses))
    fig.set_size_inches(10.0, 0.34 * rows + 1.3)
    axes = fig.add_subplot()

    def place(names: list[str]) -> dict[str, float]:  # spread over the same height, top down
        step = rows / len(names)
        return {name: rows - (i + 0.5) * step for i, name in enumerate(names)}

    left, right = place(whos), place(whoses)
    for who, whose, kind, _, _ in pairs:
        colour = KIND_COLOURS[kinds.index(kind) % len(KIND_COLOURS)]
        axes.plot([0, 1], [left[who], right[whose]], color=colour, linewidth=1.6, alpha=0.8)
    axes.scatter([0] * len(whos), list(left.values()), color="#333333", zorder=3, s=18)
    axes.scatter([1] * len(whoses), list(right.values()), color="#333333", zorder=3, s=18)
    for name, y in left.items():
        axes.text(-0.03, y, label(name), ha="right", va="center", fontsize=9)
    for name, y in right.items():
        axes.text(1.03, y, label(name), ha="left", va="center", fontsize=9)
    for kind in kinds:
        axes.plot([], [], color=KIND_COLOURS[kinds.index(kind) % len(KIND_COLOURS)],
                  label=" + ".join(KINDS.get(k, k) for k in kind.split(", ")), linewidth=2)
    axes.text(0, rows + 0.35, "handed in by", ha="center", fontsize=10, weight="bold")
    axes.text(1, rows + 0.35, "fits the copy of", ha="center", fontsize=10, weight="bold")
    axes.set_xlim(-0.75, 1.75)
    axes.set_ylim(-0.2, rows + 0.9)
    axes.axis("off")
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, 0.0), ncols=min(2, len(kinds)),
                frameon=False)


def table(header: Sequence[object], rows: Sequence[Sequence[object]], total: int,
          more: str) -> str:
    lines = ["<table>", "<tr>%s</tr>" % "".join("<th>%s</th>" % shown(h) for h in header)]
    for row in rows[:MAX_TABLE]:
        lines.append("<tr>%s</tr>" % "".join(
            '<td class="n">%s</td>' % shown(cell) if isinstance(cell, int) else
            "<td>%s</td>" % shown(cell) for cell in row))
    lines.append("</table>")
    if total > min(len(rows), MAX_TABLE):
        lines.append('<p class="more">%s of %d shown; %s</p>' % (
            min(len(rows), MAX_TABLE), total, shown(more)))
    return "\n".join(lines)


def wrong_table(summary: ClassSummary) -> str:
    """Per item, how many wrong answers were of each kind; kinds no one made are left out."""
    kinds = [(k, name) for k, name in summary.wrong_kinds
             if any(summary.wrongs[item].get(k) for item in summary.items)]
    if not kinds:
        return "<p>No wrong answer.</p>"
    return table(["item"] + [name for _, name in kinds],
                 [[item] + [summary.wrongs[item].get(k, 0) for k, _ in kinds]
                  for item in summary.items], len(summary.items), "")


def hints_table(summary: ClassSummary) -> str:
    """Per item, the hints released to students alone by level and those to the whole class,
    beside the item's right / wrong / not given: where the class is stuck."""
    rows = []
    hints = summary.hints or {}
    for item in summary.items:
        alone, whole = hints.get(item, ([0, 0, 0], []))
        rows.append([item] + list(alone) + [", ".join("level %d" % level for level in
                                                      sorted(set(whole)))]
                    + list(summary.counts[item]))
    return table(["item", "level 1", "level 2", "level 3", "to the whole class", "right",
                  "wrong", "not given"], rows, len(rows), "")


def texts(value: Union[str, Sequence[str]]) -> list[str]:
    """A StudentRow's flags or notes as a list: a text is one, an empty text none."""
    if isinstance(value, str):
        return [value] if value else []
    return [text for text in value if text]


def anchor(index: int) -> str:
    """The id of the section of the index-th student (from 1): ids of its own, whatever the
    student's id holds."""
    return "student-%d" % index


# The classes of a cell of an item, by its value.
ITEM_CLASSES = {"right": "right", "wrong": "wrong"}


def students_table(summary: ClassSummary) -> str:
    """Every student in a row of short cells: id, name, score, each item, a flag marker and the
    status
    (the copy, whose name holds the student's id, would make the row as wide again); the id and
    the marker link to the student's own section (student_sections), with
    the hints, flags and notes. Sortable by SORT_SCRIPT."""
    lines = ['<table id="students">', "<thead><tr>%s</tr></thead><tbody>" % "".join(
        "<th>%s</th>" % shown(h) for h in ["student", "name", "score"] + list(summary.items)
        + ["flag", "status"])]
    for index, row in enumerate(student_rows(summary)[:MAX_STUDENTS], 1):
        flags = texts(row.flags)
        cells = ['<td class="id"><a href="#%s">%s</a></td>' % (anchor(index), shown(row.student)),
                 '<td class="name">%s</td>' % shown(row.name),
                 '<td class="n">%s</td>' % ("" if row.score is None else shown(row.score))]
        cells += ['<td class="%s">%s</td>' % (ITEM_CLASSES.get(v, "none"), shown(v))
                  for v in row.items]
        cells.append('<td class="flag">%s</td>' % (
            '<a href="#%s-flags">flagged</a>' % anchor(index) if flags else ""))
        cells.append("<td>%s</td>" % shown(row.status))
        lines.append("<tr>%s</tr>" % "".join(cells))
    lines.append("</tbody></table>")
    if len(summary.students) > MAX_STUDENTS:
        lines.append('<p class="more">%d of %d shown; every student is in the gradebook</p>' % (
            MAX_STUDENTS, len(summary.students)))
    return "\n".join(lines)


def pair_table(summary: ClassSummary) -> str:
    """The flags' pairs as a table, each who handed in linked to their flags in their section."""
    flagged: dict[str, str] = {}  # a flagged student's id: the anchor of their section's flags
    for index, row in enumerate(student_rows(summary)[:MAX_STUDENTS], 1):
        if texts(row.flags):
            flagged.setdefault(row.student, anchor(index) + "-flags")
    lines = ["<table>", "<tr>%s</tr>" % "".join(
        "<th>%s</th>" % h for h in ["handed in by", "fits the copy of", "what fits", "lines"])]
    for who, whose, _, what, at in summary.pairs[:MAX_TABLE]:
        name = shown(who)
        if who in flagged:
            name = '<a href="#%s">%s</a>' % (flagged[who], name)
        lines.append("<tr><td>%s</td>%s</tr>" % (name, "".join(
            "<td>%s</td>" % shown(cell) for cell in (whose, what, at))))
    lines.append("</table>")
    if summary.pair_total > min(len(summary.pairs), MAX_TABLE):
        lines.append('<p class="more">%d of %d shown; every flag is in the gradebook\'s flags '
                     "column</p>" % (min(len(summary.pairs), MAX_TABLE), summary.pair_total))
    return "\n".join(lines)


def listed(values: Sequence[str]) -> str:
    """Texts as a list of the page, each an item of its own."""
    return "<ul>%s</ul>" % "".join("<li>%s</li>" % shown(v) for v in values)


def student_sections(summary: ClassSummary) -> str:
    """A section per student of the table, in its order: the copy, score and status, each item,
    the hints, the flags and the notes, at the width of the page."""
    sections = []
    for index, row in enumerate(student_rows(summary)[:MAX_STUDENTS], 1):
        flags, notes = texts(row.flags), texts(row.notes)
        score = "no score" if row.score is None else "score %s of %d" % (
            shown(row.score), len(summary.items))
        parts = ['<section class="student" id="%s">' % anchor(index),
                 "<h3>%s%s</h3>" % (shown(row.student), " &middot; %s" % shown(row.name)
                                    if row.name else ""),
                 '<p class="about">%s &middot; %s &middot; %s &middot; '
                 '<a href="#students">back to the table</a></p>' % (
                     shown(row.copy or "no copy"), score, shown(row.status)),
                 '<ul class="items">%s</ul>' % "".join(
                     '<li>%s <span class="%s">%s</span></li>' % (
                         shown(item), ITEM_CLASSES.get(v, "none"), shown(v))
                     for item, v in zip(summary.items, row.items)),
                 "<dl>"]
        if row.overrides:
            parts.append('<dt>Overrides</dt><dd class="overrides">%s</dd>' % listed(
                row.overrides))
        if row.hints:
            parts.append("<dt>Hints</dt><dd>%s</dd>" % shown(row.hints))
        if flags:
            parts.append('<dt id="%s-flags" class="flag">Flagged</dt><dd class="flags">%s%s</dd>'
                         % (anchor(index), listed(flags), "".join(
                             '<p><a href="#%s-evidence-%d">the evidence</a></p>' % (
                                 anchor(index), n) for n, _ in enumerate(row.evidence, 1))))
        parts.append('<dt>Notes</dt><dd class="notes">%s</dd>' % (
            listed(notes) if notes else "none"))
        parts.append("</dl>")
        parts += [evidence_section(e, "%s-evidence-%d" % (anchor(index), n))
                  for n, e in enumerate(row.evidence, 1)]
        parts.append("</section>")
        sections.append("\n".join(parts))
    return "\n".join(sections)


# The columns of an evidence sheet's table, in the page and in the plain file.
EVIDENCE_HEADER = ["answer", "as handed in", "own copy's right value", "the other copy's value",
                   "counts for the flag", "why"]


def evidence_cells(evidence: Evidence) -> list[list[str]]:
    """The rows of an evidence sheet's table, each a text per EVIDENCE_HEADER column."""
    return [[r.item, r.given if r.given.strip() else "(not given)", r.own, r.other,
             "yes" if r.counts else "no", r.why] for r in evidence.rows]


def same_texts(evidence: Evidence) -> list[str]:
    """The other lines with the same cells as the flagged line, a text each."""
    return ["line %d, %s (%s): the same %s" % (s.line, s.student or "no student", s.status,
                                                ", ".join(s.items)) for s in evidence.same]


def evidence_section(evidence: Evidence, ident: str) -> str:
    """A flag's evidence sheet as a part of the student's section of the page."""
    parts = ['<div class="evidence" id="%s">' % ident,
             "<h4>The evidence: line %d fits %s</h4>" % (evidence.line, shown(evidence.other)),
             '<p>%d of %d answers count for the flag%s.</p>' % (
                 evidence.counted, len(evidence.rows), " (the plain sheet to hand over: "
                 "<code>%s</code>, beside the gradebook)" % shown(evidence.file)
                 if evidence.file else ""),
             '<table class="evidence">',
             "<tr>%s</tr>" % "".join("<th>%s</th>" % shown(h) for h in EVIDENCE_HEADER)]
    for cells in evidence_cells(evidence):
        parts.append("<tr>%s</tr>" % "".join(
            '<td class="%s">%s</td>' % (("given" if i == 1 else "counts" if i == 4 else "c"),
                                        shown(c)) for i, c in enumerate(cells)))
    parts.append("</table>")
    same = same_texts(evidence)
    parts.append("<p>Other lines of the class with the same cells, character for character: "
                 "%s</p>" % (listed(same) if same else "none."))
    parts.append('<p class="note">%s</p></div>' % shown(evidence.rule))
    return "\n".join(parts)


def evidence_text(sheets: Sequence[Evidence]) -> str:
    """The plain file of a flagged line's evidence sheets (one per flag), to print or hand to
    the student: text, lines of at most about 100 characters, every text from outside through
    printable()."""
    import textwrap
    out: list[str] = []
    for evidence in sheets:
        who = printable(evidence.student or "no student") + (
            " (%s)" % printable(evidence.name) if evidence.name else "")
        out += ["The evidence of a flag", "",
                "Line %d, handed in by %s, graded against %s." % (
                    evidence.line, who, printable(evidence.copy)),
                "Its work fits %s: %d of %d answers count for the flag." % (
                    printable(evidence.other), evidence.counted, len(evidence.rows)), ""]
        for cells in evidence_cells(evidence):
            out.append("%s:" % printable(cells[0]))
            for name, value in zip(EVIDENCE_HEADER[1:], cells[1:]):
                out += textwrap.wrap("%s: %s" % (name, printable(value)), 96,
                                     initial_indent="  ", subsequent_indent="    ")
            out.append("")
        same = same_texts(evidence)
        out.append("Other lines of the class with the same cells, character for character:%s"
                   % ("" if same else " none."))
        out += ["  " + printable(text) for text in same]
        out += [""] + textwrap.wrap("The rule: " + evidence.rule, 96) + [""]
    return "\n".join(out)


STYLE = """
body { font-family: 'DejaVu Sans', Verdana, sans-serif; margin: 2em auto; max-width: 1400px;
       color: #222; padding: 0 1em; }
p, section.student dl { max-width: 70em; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 1.8em; border-bottom: 1px solid #ccc; }
h1, h3 { overflow-wrap: anywhere; }
code { background: #f2f2f2; padding: 0 0.2em; word-break: break-all; }
.facts span { display: inline-block; margin-right: 1.5em; font-size: 1.1em; }
.facts b { font-size: 1.3em; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
td { max-width: 32em; overflow-wrap: anywhere; }
svg { max-width: 100%; height: auto; }
#students th { cursor: pointer; }
#students td, #students th { white-space: nowrap; overflow-wrap: normal; }
#students td.id { white-space: normal; overflow-wrap: anywhere; min-width: 10em; }
#students td.name { white-space: normal; width: 7em; }
#students th[aria-sort=ascending]::after { content: " \\25B2"; }
#students th[aria-sort=descending]::after { content: " \\25BC"; }
.right { color: #2e7d32; } .wrong { color: #c62828; } .none { color: #888; }
td.flag a, dt.flag { color: #c62828; font-weight: bold; }
.more, .note { color: #555; }
section.student { border-top: 1px solid #ddd; padding: 0.2em 0 0.6em; }
section.student h3 { font-size: 1.05em; margin: 0.6em 0 0.2em; }
section.student p.about, section.student ul.items { margin: 0.2em 0; }
section.student:target, section.student:has(:target) { background: #fff8e1; }
ul.items { padding: 0; } ul.items li { display: inline-block; margin-right: 1.2em; }
section.student dl { margin: 0.3em 0; display: grid; grid-template-columns: 6em minmax(0, 1fr);
                     gap: 0.2em 0.8em; }
section.student dt { font-weight: bold; } section.student dd { margin: 0; overflow-wrap: anywhere; }
section.student dd ul { margin: 0; padding-left: 1.2em; }
div.evidence { margin: 0.4em 0 0.6em; } div.evidence h4 { margin: 0.4em 0 0.2em; }
div.evidence:target { outline: 2px solid #c62828; }
table.evidence td { max-width: 24em; } table.evidence td.given { white-space: pre-wrap; }
table.evidence td:first-child { white-space: nowrap; }
"""


def class_page(summary: ClassSummary) -> str:
    """The HTML text of the class page of a ClassSummary."""
    # The scores as the gradebook writes them (hints' costs taken), of the lines graded: the
    # mean's and the chart's.
    scores = scores_of(summary)
    mean = sum(scores) / len(scores) if scores else 0
    bins = score_bins(scores, summary.out_of)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        "<title>Class report: %s</title>" % shown(summary.title),
        "<style>%s</style></head><body>" % STYLE,
        "<h1>Class report: %s</h1>" % shown(summary.title),
        "<p>%s</p>" % "<br>".join("%s <code>%s</code>" % (shown(what), shown(path))
                                  for what, path in summary.sources),
        '<p class="facts"><span><b>%d</b> submission%s</span><span>mean score <b>%.2f</b> of '
        '%d</span><span><b>%d</b> flagged</span><span><b>%d</b> line%s with cells not read'
        "</span></p>" % (
            summary.submissions, "" if summary.submissions == 1 else "s", mean, summary.out_of,
            summary.flagged, summary.malformed_total,
            "" if summary.malformed_total == 1 else "s"),
        "<h2>Scores</h2>",
    ]
    if summary.submissions:
        parts.append(chart(score_chart, "scores", "the number of submissions with each score",
                           bins, summary.out_of))
    parts += [
        table(["score"] + [b.name for b in bins],
              [["submissions"] + [b.submissions for b in bins]], 1, ""),
        '<p class="note">A cell that could not be read gives its item as not given; the rest of '
        "its line is graded, as in the gradebook.</p>",
        "<h2>Items</h2>",
        '<p class="note">%s</p>' % shown(ADDRESS_RULE),
    ]
    if summary.submissions:
        parts.append(chart(item_chart, "items", "right, wrong and not given for each item",
                           summary))
    parts += [
        table(["item", "right", "wrong", "not given"],
              [[item] + list(summary.counts[item]) for item in summary.items],
              len(summary.items), ""),
        "<h2>Where the class went wrong</h2>",
        '<p class="note">Each wrong answer by what it is, read from the student\'s own copy '
        "(the gradebook's notes say more, with the addresses). %s</p>" % shown(
            summary.flagged_answer_rule),
        wrong_table(summary),
    ]
    if summary.hints is not None:
        parts += [
            "<h2>Hints released</h2>",
            '<p class="note">Per item, how many students were given each level of its hints on '
            "their own, the levels released to the whole class, and how the item went: where "
            "the class is stuck. A hint released to a student alone costs on that item when it "
            "is right (the gradebook's hints column); a release to the whole class costs nobody "
            "anything.</p>",
            hints_table(summary),
        ]
    parts += [
        "<h2>Students</h2>",
        '<p class="note">Every student of the class, with what they handed in; %d not handed '
        "in. Click a heading to sort; click a student for their copy, hints, flags and notes "
        "(under the flags below).</p>" % summary.not_handed_in,
        students_table(summary),
        "<h2>Flags: whose copy the work fits</h2>",
        '<p class="note">%s</p>' % shown(summary.flag_rule),
    ]
    if summary.pairs:
        drawn = summary.pairs[:MAX_DRAWN]
        if len(drawn) < summary.pair_total:
            parts.append('<p class="more">The first %d of %d pairs are drawn; the table has '
                         "them all.</p>" % (len(drawn), summary.pair_total))
        parts.append(chart(pair_chart, "pairs", "the flagged submissions, each joined to the "
                           "copy its work fits", drawn))
        parts.append(pair_table(summary))
        parts.append('<p class="note">A flag is a question to ask, not a verdict: it says whose '
                     "copy the work fits, not who gave it to whom.</p>")
    else:
        parts.append("<p>No submission fits another student's copy.</p>")
    parts.append("<h2>Cells not read</h2>")
    if summary.malformed:
        parts.append(table(["line", "student", "fault"], summary.malformed,
                           summary.malformed_total, "every fault is in the gradebook's notes"))
    else:
        parts.append("<p>Every cell was read.</p>")
    parts += ["<h2>Each student</h2>",
              '<p class="note">In the order of the students\' table before any sorting.</p>',
              student_sections(summary)]
    parts.append("<script>%s</script>" % SORT_SCRIPT)
    parts.append("</body></html>\n")
    return "\n".join(parts)


# The class page of a patches grading (scripts/patches) ---------------------------------------

# The kinds of a patch as its page colours them (kit.patches.KINDS and "not run yet"); a kind
# not named here is grey.
PATCH_COLOURS = {"bypass": "#2e7d32", "rekey": "#1565c0", "partial": "#ef6c00",
                 "broken": "#c62828", "not run yet": "#8d6e63", "no change": "#b0b0b0",
                 "another student's copy": "#6a1b9a", "no copy of this class": "#37474f"}
OTHER_COLOUR = "#9e9e9e"


class PatchRow(NamedTuple):
    """A line of the patches gradebook as the page shows it, its cells as written there
    (kit.patches.HEADER): changed and score are "" where none is known."""
    student: str
    name: str
    file: str
    origin: str
    kind: str
    changed: str
    where: str
    opens_with: str
    still_works: str
    score: str
    flags: str
    notes: str
    status: str


class PatchSize(NamedTuple):
    """The sizes of the patches of one kind: how many, the smallest (and whose), the median and
    the largest, in bytes changed."""
    kind: str
    patches: int
    smallest: int
    median: decimal.Decimal
    largest: int
    smallest_by: Sequence[str]  # the students (or files) whose patch is the smallest


class PatchSummary(NamedTuple):
    """What a patches grading gives its page: the class's label, what was read, the kinds of the
    lines graded ((kind, count), most first), the sizes per kind of patch and each patch's
    (kind, bytes changed), every line, the most points, the files flagged and the students who
    handed nothing in, and the notes of the grading."""
    title: str
    sources: Sequence[tuple[str, str]]
    kinds: Sequence[tuple[str, int]]
    sizes: Sequence[PatchSize]
    points: Sequence[tuple[str, int]]
    rows: Sequence[PatchRow]
    out_of: str
    flagged: int
    not_handed_in: int
    notes: Sequence[str] = ()


def patch_colour(kind: str) -> str:
    return PATCH_COLOURS.get(kind, OTHER_COLOUR)


def patch_kind_chart(fig: Any, kinds: Sequence[tuple[str, int]]) -> None:
    fig.set_size_inches(8.0, 0.5 * len(kinds) + 1.0)
    axes = fig.add_subplot()
    rows = list(range(len(kinds)))[::-1]
    counts = [count for _, count in kinds]
    bars = axes.barh(rows, counts, color=[patch_colour(k) for k, _ in kinds], height=0.6)
    axes.bar_label(bars, padding=3)
    axes.set_yticks(rows, [label(k) for k, _ in kinds])
    axes.set_xlabel("files graded")
    axes.set_xlim(0, max(counts + [1]) * 1.15)
    axes.xaxis.get_major_locator().set_params(integer=True)
    axes.spines[["top", "right"]].set_visible(False)


def patch_size_chart(fig: Any, points: Sequence[tuple[str, int]],
                     sizes: Sequence[PatchSize]) -> None:
    """Each patch a dot at its bytes changed (a logarithmic axis: 2 bytes and 2,000 both show),
    a row per kind, the smallest of the kind ringed."""
    kinds = [s.kind for s in sizes]
    fig.set_size_inches(8.0, 0.6 * len(kinds) + 1.2)
    axes = fig.add_subplot()
    row = {kind: len(kinds) - 1 - i for i, kind in enumerate(kinds)}
    for size in sizes:
        mine = [changed for kind, changed in points if kind == size.kind]
        # Patches of one size side by side, a little above and below, so that each dot shows.
        seen: dict[int, int] = {}
        ys = []
        for changed in mine:
            n = seen.get(changed, 0)
            ys.append(row[size.kind] + 0.1 * ((n + 1) // 2) * (1 if n % 2 else -1) * (
                1 if n < 7 else 0))
            seen[changed] = n + 1
        axes.scatter(mine, ys, color=patch_colour(size.kind), s=26, alpha=0.85, zorder=3)
        axes.scatter([size.smallest], [row[size.kind]], s=160, facecolors="none",
                     edgecolors="#222222", linewidths=1.4, zorder=4)
    from matplotlib.ticker import FuncFormatter, NullFormatter
    axes.set_xscale("log")
    # The sizes as numbers (1, 10, 100), not as powers: the page reads no mathematics.
    axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: "%g" % value))
    axes.xaxis.set_minor_formatter(NullFormatter())
    axes.set_xlim(0.7, max([changed for _, changed in points] + [10]) * 1.6)
    axes.set_yticks([row[k] for k in kinds], [label(k) for k in kinds])
    axes.set_ylim(-0.7, len(kinds) - 0.3)
    axes.set_xlabel("bytes changed (the ring: the smallest of the kind)")
    axes.spines[["top", "right"]].set_visible(False)


def patch_students_table(summary: PatchSummary) -> str:
    """Every line of the gradebook in a row of short cells, the student linked to their section;
    sortable by SORT_SCRIPT."""
    header = ["student", "kind", "bytes changed", "score", "still works", "flag", "status"]
    lines = ['<table id="students">', "<thead><tr>%s</tr></thead><tbody>" % "".join(
        "<th>%s</th>" % shown(h) for h in header)]
    for index, row in enumerate(summary.rows[:MAX_STUDENTS], 1):
        cells = ['<td class="id"><a href="#%s">%s</a></td>' % (
                     anchor(index), shown(row.student or row.file or "(no student)")),
                 '<td><span class="kind" style="color: %s">%s</span></td>' % (
                     patch_colour(row.kind), shown(row.kind)),
                 '<td class="n">%s</td>' % shown(row.changed),
                 '<td class="n">%s</td>' % shown(row.score),
                 "<td>%s</td>" % shown(row.still_works),
                 '<td class="flag">%s</td>' % ('<a href="#%s-flags">flagged</a>' % anchor(index)
                                               if row.flags else ""),
                 "<td>%s</td>" % shown(row.status)]
        lines.append("<tr>%s</tr>" % "".join(cells))
    lines.append("</tbody></table>")
    if len(summary.rows) > MAX_STUDENTS:
        lines.append('<p class="more">%d of %d shown; every line is in the gradebook</p>' % (
            MAX_STUDENTS, len(summary.rows)))
    return "\n".join(lines)


def patch_sections(summary: PatchSummary) -> str:
    """A section per line of the students' table: the file, its origin, kind, size and score,
    where it changed, what it does, the flags and the notes."""
    sections = []
    for index, row in enumerate(summary.rows[:MAX_STUDENTS], 1):
        who = row.student or row.file or "(no student)"
        facts = [("File", row.file or "none"), ("Origin", row.origin or "-"),
                 ("Where", row.where or "-"), ("Opens with", row.opens_with or "-"),
                 ("Still works", row.still_works or "-")]
        parts = ['<section class="student" id="%s">' % anchor(index),
                 "<h3>%s%s</h3>" % (shown(who), " (%s)" % shown(row.name) if row.name else ""),
                 '<p class="about"><span class="kind" style="color: %s">%s</span> &middot; %s '
                 "&middot; %s &middot; %s &middot; <a href=\"#students\">back to the table</a>"
                 "</p>" % (patch_colour(row.kind), shown(row.kind or "no kind"),
                           "%s bytes changed" % shown(row.changed) if row.changed
                           else "no bytes changed known",
                           "score %s of %s" % (shown(row.score), shown(summary.out_of))
                           if row.score else "no score", shown(row.status)),
                 "<dl>"]
        parts += ["<dt>%s</dt><dd>%s</dd>" % (name, shown(value)) for name, value in facts]
        flags = [f for f in row.flags.split("; ") if f]
        notes = [n for n in row.notes.split("; ") if n]
        if flags:
            parts.append('<dt id="%s-flags" class="flag">Flagged</dt><dd class="flags">%s</dd>'
                         % (anchor(index), listed(flags)))
        parts.append('<dt>Notes</dt><dd class="notes">%s</dd>' % (
            listed(notes) if notes else "none"))
        parts.append("</dl></section>")
        sections.append("\n".join(parts))
    return "\n".join(sections)


def patches_page(summary: PatchSummary) -> str:
    """The HTML text of the class page of a patches grading (the conventions at the top hold
    for it as for the class page of grade)."""
    graded = sum(count for _, count in summary.kinds)
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        "<title>Patches: %s</title>" % shown(summary.title),
        "<style>%s</style></head><body>" % STYLE,
        "<h1>Patches: %s</h1>" % shown(summary.title),
        "<p>%s</p>" % "<br>".join("%s <code>%s</code>" % (shown(what), shown(path))
                                  for what, path in summary.sources),
        '<p class="facts"><span><b>%d</b> file%s graded</span><span><b>%d</b> flagged</span>'
        "<span><b>%d</b> not handed in</span><span>scores out of <b>%s</b></span></p>" % (
            graded, "" if graded == 1 else "s", summary.flagged, summary.not_handed_in,
            shown(summary.out_of)),
    ]
    if summary.notes:
        parts.append('<ul class="note">%s</ul>' % "".join("<li>%s</li>" % shown(n)
                                                          for n in summary.notes))
    parts += [
        "<h2>Kinds</h2>",
        '<p class="note">What each file graded is, by what its run did (bypass: opens with any '
        "combination; rekey: with one new one; partial: with some wrong ones; broken: the window "
        "never appears, it crashes, hangs, or something else stopped working) or by its bytes "
        "alone (no change, another student's copy, no copy of this class; not run yet: a patch "
        "whose run is still to come). A file superseded by a later one of the same student is "
        "not counted.</p>",
    ]
    if summary.kinds:
        parts.append(chart(patch_kind_chart, "kinds", "the number of files of each kind",
                           summary.kinds))
        parts.append(table(["kind", "files"], [[k, n] for k, n in summary.kinds],
                           len(summary.kinds), ""))
    else:
        parts.append("<p>No file was graded.</p>")
    parts += ["<h2>Sizes of the patches</h2>",
              '<p class="note">The bytes each patch changed, compared with the copy it was made '
              "from, by kind; the smallest of each kind is the one the class is measured "
              "against.</p>"]
    if summary.sizes:
        parts.append(chart(patch_size_chart, "sizes", "the bytes each patch changed, by kind",
                           summary.points, summary.sizes))
        parts.append(table(["kind", "patches", "smallest", "median", "largest", "smallest by"],
                           [[s.kind, s.patches, s.smallest, number_text(s.median), s.largest,
                             ", ".join(s.smallest_by)] for s in summary.sizes],
                           len(summary.sizes), ""))
    else:
        parts.append("<p>No patch: no file graded changed its copy.</p>")
    parts += [
        "<h2>Students</h2>",
        '<p class="note">Every line of the gradebook: each file handed in and each student '
        "who handed nothing in. Click a heading to sort; click a student for their file, where "
        "it changed, what it does, the flags and the notes.</p>",
        patch_students_table(summary),
        "<h2>Each student</h2>",
        '<p class="note">In the order of the students\' table before any sorting.</p>',
        patch_sections(summary),
        "<script>%s</script>" % SORT_SCRIPT,
        "</body></html>\n",
    ]
    return "\n".join(parts)
