"""The class page of a grading: one HTML file that opens from disk and loads nothing, with the
score distribution, each item's right / wrong / not given, and the flags as pairs of who handed
the work in and whose copy it fits.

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
from typing import Any, Callable, NamedTuple, Sequence

from kit.answerkey import ADDRESS_RULE
from kit.files import printable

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
# a student, graded or not handed in: (student, copy, score or None, items, flags, notes,
# status), the score as the gradebook writes it (hints' costs taken);
StudentRow = tuple[str, str, str | None, Sequence[str], str, str, str]
# the hints of an item: ([students given level 1, 2, 3 alone], [levels released to the whole
# class]) (kit.hints.release_counts).
ItemHints = tuple[Sequence[int], Sequence[int]]


class ClassSummary(NamedTuple):
    """What a grading gives the page. The totals count what the lists may leave out."""
    title: str
    sources: Sequence[tuple[str, str]]  # (what, path)
    items: Sequence[str]
    counts: dict[str, tuple[int, ...]]  # {item: (right, wrong, not given)}
    score_counts: list[int]  # [s]: how many lines had s items right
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
    students: Sequence[StudentRow]  # every student graded or not handed in
    not_handed_in: int
    hints: dict[str, ItemHints] | None = None  # None for a class without releases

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


def score_chart(fig: Any, summary: ClassSummary) -> None:
    fig.set_size_inches(6.4, 2.8)
    axes = fig.add_subplot()
    scores = list(range(summary.out_of + 1))
    bars = axes.bar(scores, summary.score_counts, color="#1565c0", width=0.7)
    axes.bar_label(bars, padding=2)
    axes.yaxis.get_major_locator().set_params(integer=True)
    axes.set_xticks(scores)
    axes.set_xlabel("score (items right, of %d)" % summary.out_of)
    axes.set_ylabel("submissions")
    axes.set_ylim(0, max(summary.score_counts + [1]) * 1.18)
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


def students_table(summary: ClassSummary) -> str:
    """Every student: score, each item, flags and notes, status; sortable by SORT_SCRIPT."""
    classes = {"right": "right", "wrong": "wrong"}
    lines = ['<table id="students">', "<thead><tr>%s</tr></thead><tbody>" % "".join(
        "<th>%s</th>" % shown(h) for h in ["student", "copy", "score"] + list(summary.items)
        + ["flags", "notes", "status"])]
    for student, copy, score, items, flags, notes, status in summary.students[:MAX_STUDENTS]:
        cells = ["<td>%s</td>" % shown(student), "<td>%s</td>" % shown(copy),
                 '<td class="n">%s</td>' % ("" if score is None else score)]
        cells += ['<td class="%s">%s</td>' % (classes.get(v, "none"), shown(v)) for v in items]
        cells += ["<td>%s</td>" % shown(flags), "<td>%s</td>" % shown(notes),
                  "<td>%s</td>" % shown(status)]
        lines.append("<tr>%s</tr>" % "".join(cells))
    lines.append("</tbody></table>")
    if len(summary.students) > MAX_STUDENTS:
        lines.append('<p class="more">%d of %d shown; every student is in the gradebook</p>' % (
            MAX_STUDENTS, len(summary.students)))
    return "\n".join(lines)


STYLE = """
body { font-family: 'DejaVu Sans', Verdana, sans-serif; margin: 2em auto; max-width: 1100px;
       color: #222; padding: 0 1em; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 1.8em; border-bottom: 1px solid #ccc; }
code { background: #f2f2f2; padding: 0 0.2em; word-break: break-all; }
.facts span { display: inline-block; margin-right: 1.5em; font-size: 1.1em; }
.facts b { font-size: 1.3em; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; } td.n { text-align: right; font-variant-numeric: tabular-nums; }
td { max-width: 32em; overflow-wrap: anywhere; }
svg { max-width: 100%; height: auto; }
#students th { cursor: pointer; } #students td:nth-child(-n+2) { white-space: nowrap; }
#students th[aria-sort=ascending]::after { content: " \\25B2"; }
#students th[aria-sort=descending]::after { content: " \\25BC"; }
td.right { color: #2e7d32; } td.wrong { color: #c62828; } td.none { color: #888; }
.more, .note { color: #555; }
"""


def class_page(summary: ClassSummary) -> str:
    """The HTML text of the class page of a ClassSummary."""
    # The scores as the gradebook writes them (hints' costs taken), of the lines graded.
    scores = [decimal.Decimal(s) for _, _, s, _, _, _, _ in summary.students if s is not None]
    mean = sum(scores) / len(scores) if scores else 0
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
                           summary))
    parts += [
        table(["score"] + list(range(summary.out_of + 1)),
              [["submissions"] + list(summary.score_counts)], 1, ""),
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
        "(the gradebook's notes say more, with the addresses).</p>",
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
        "in. Click a heading to sort.</p>" % summary.not_handed_in,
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
        parts.append(table(["handed in by", "fits the copy of", "what fits", "lines"],
                           [(who, whose, what, lines) for who, whose, _, what, lines in
                            summary.pairs], summary.pair_total,
                           "every flag is in the gradebook's flags column"))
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
    parts.append("<script>%s</script>" % SORT_SCRIPT)
    parts.append("</body></html>\n")
    return "\n".join(parts)
