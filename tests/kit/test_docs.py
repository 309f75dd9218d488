"""What the README and the guides say of the program and the kit is what they do: verify tries
one wrong combination, not every one; the dials are set by the arrow keys and the wheel, not by
any key; a 64-bit-only Linux runs the 64-bit copy under wine64 (in both languages); the teacher's
short path, the same in the README and the teachers' guide, is commands of scripts/ with options
their --help gives; every link into the teachers' guide lands on one of its headings."""
import os
import re
import shlex
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def text(name: str) -> str:
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return " ".join(f.read().split())


def test_the_readme_says_what_verify_tries() -> None:
    readme = text("README.md")
    assert "answer only" not in readme
    assert "stays closed with one wrong combination (another copy's answer" in readme


def test_the_players_guide_says_which_keys_set_a_dial_and_how_to_run_on_64_bit_linux() -> None:
    guide = text("docs/PLAYER.md")
    assert not re.search(r"the keyboard and mouse wheel|le clavier et la molette", guide)
    assert "the arrow keys set the dial under the pointer" in guide
    assert "ce sont les flèches qui règlent la molette sous le pointeur" in guide
    assert guide.count("`sudo apt install wine64`, puis `wine64 padlock.exe`") == 1
    assert guide.count("`sudo apt install wine64`, then `wine64 padlock.exe`") == 1


# The teacher's short path: a table of (step, `command`) rows under this heading of each guide.
SHORT_PATHS = [("README.md", "## For teachers"), ("docs/TEACHERS.md", "## A term in five commands")]
COUNTS = {"four": 4, "five": 5, "six": 6, "seven": 7}


def short_path(name: str, heading: str) -> list[str]:
    """The commands of the short path under heading: the second cell of each table row."""
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        lines = f.read().split("\n")
    rows = []
    for line in lines[lines.index(heading) + 1:]:
        if line.startswith("#"):
            break
        found = re.fullmatch(r"\|[^|`]*\| `([^`]+)` \|", line)
        if found:
            rows.append(found.group(1))
    return rows


def test_both_guides_open_with_the_same_short_path_of_as_many_commands_as_they_say() -> None:
    (readme, readme_heading), (guide, guide_heading) = SHORT_PATHS
    commands = short_path(readme, readme_heading)
    assert len(commands) >= 4 and all(c.startswith("scripts/") for c in commands), commands
    assert short_path(guide, guide_heading) == commands
    number = re.search(r"in (\w+) commands", guide_heading)
    assert number is not None
    said = number.group(1)
    assert COUNTS[said] == len(commands)
    assert "A term, in %s commands:" % said in text(readme)


def help_of(words: list[str]) -> str:
    """What the command says to --help, after its subcommand where it has one (hints release)."""
    subcommand = words[1:2] if re.fullmatch(r"[a-z]+", words[1]) else []
    done = subprocess.run([os.path.join(ROOT, words[0])] + subcommand + ["--help"],
                          capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, (words, done.stderr)
    return done.stdout


@pytest.mark.parametrize("command", short_path(*SHORT_PATHS[0]))
def test_each_command_of_the_short_path_is_a_script_with_its_options(command: str) -> None:
    words = shlex.split(command)
    assert os.access(os.path.join(ROOT, words[0]), os.X_OK), words[0]
    said = help_of(words)
    options = [w.split("=")[0] for w in words[1:] if w.startswith("--")]
    missing = [o for o in options if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(o), said)]
    assert not missing, (command, missing)
    # A subcommand (hints release) is one the command's usage names.
    if re.fullmatch(r"[a-z]+", words[1]):
        usage = said.split("\n\n", 1)[0]
        assert re.search(r"\b%s %s\b" % (os.path.basename(words[0]), words[1]), usage), usage


def anchor(heading: str) -> str:
    """The anchor a heading gets on GitHub: lower case, punctuation dropped, blanks as '-'."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_every_link_into_the_teachers_guide_names_one_of_its_headings() -> None:
    with open(os.path.join(ROOT, "docs/TEACHERS.md"), encoding="utf-8") as f:
        guide = f.read()
    anchors = {anchor(h) for h in re.findall(r"^#+ (.+)$", guide, re.M)}
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    links = re.findall(r"\]\(#([^)]+)\)", guide) + re.findall(
        r"\]\(docs/TEACHERS\.md#([^)]+)\)", readme)
    assert len(links) >= 10
    assert sorted(set(links) - anchors) == []


def test_the_players_guide_says_what_the_patch_exercise_grades_in_both_languages() -> None:
    """Each language's section on the patch exercise has a table of the kinds scripts/patches
    grades a run by (and no change), and says that changing the window's text is no bypass."""
    from kit.patches import NO_CHANGE, RUN_KINDS
    with open(os.path.join(ROOT, "docs/PLAYER.md"), encoding="utf-8") as f:
        guide = f.read()
    for heading in ("### L'exercice du patch (en classe)", "### The patch exercise (in a class)"):
        section = guide.split(heading, 1)[1].split("\n#", 1)[0]
        kinds = re.findall(r"^\| ([a-z ]+) \| ", section, re.M)[1:]  # below the header
        assert kinds == list(RUN_KINDS) + [NO_CHANGE], (heading, kinds)
    said = text("docs/PLAYER.md")
    assert "changer le texte de la fenêtre, ses images ou ses ressources" in said.lower()
    assert "n'est pas un bypass" in said
    assert "changing the window's text, its pictures or its resources" in said.lower()
    assert "is no bypass" in said
