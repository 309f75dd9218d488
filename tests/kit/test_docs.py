"""What the README and the player's guide say of the program and the kit is what they do: verify
tries one wrong combination, not every one; the dials are set by the arrow keys and the wheel,
not by any key; a 64-bit-only Linux runs the 64-bit copy under wine64 (in both languages)."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def text(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return " ".join(f.read().split())


def test_the_readme_says_what_verify_tries():
    readme = text("README.md")
    assert "answer only" not in readme
    assert "stays closed with one wrong combination (another copy's answer" in readme


def test_the_players_guide_says_which_keys_set_a_dial_and_how_to_run_on_64_bit_linux():
    guide = text("docs/PLAYER.md")
    assert not re.search(r"the keyboard and mouse wheel|le clavier et la molette", guide)
    assert "the arrow keys set the dial under the pointer" in guide
    assert "ce sont les flèches qui règlent la molette sous le pointeur" in guide
    assert guide.count("`sudo apt install wine64`, puis `wine64 padlock.exe`") == 1
    assert guide.count("`sudo apt install wine64`, then `wine64 padlock.exe`") == 1
