"""A student's page of hints: one HTML file that opens from disk in any browser with no network,
its hints sealed (kit.hints.seal), its script and style the package's page.js and page.css.

Conventions:
- A page is written for the student; everything in it from the answer key is sealed, and what
  is not sealed is the same in every copy's page but for the copy's file name and the student's
  id.
- The page's data is a JSON block of its own, <script type="application/json" id="page-data">,
  on lines of its own: the page's salt, each hint's item, level, title, sealed text and mac, the
  page's messages, and the constants of the sealing the script needs (ITERATIONS, the code's
  alphabet and length, the encoding, the HMAC labels and block), so that the script restates
  none of them. A page made since hints open with one code for the class (kit.hints.seal)
  gives each hint's class seal too, "class_sealed" and "class_mac", and the salt's end of a
  class seal, "class_salt_end"; a page without them opens with the copies' own codes alone.
  Its one script is page.js, allowed by its SHA-256 in the page's
  Content-Security-Policy; nothing else may load. A page written before this block had its data
  in its script, on a line "var PAGE = {...};": read_page reads both.
"""
import base64
import hashlib
import html
import importlib.resources
import json
import re
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from kit.classfolder import copy_stem
from kit.hints.seal import (BLOCK_BYTES, CLASS_SALT_END, CODE_ALPHABET, CODE_LENGTH,
                            ENCODING_ALPHABET, ITERATIONS, KEYSTREAM_LABEL, TAG_LABEL, decoded,
                            encoded)
from kit.hints.texts import HINT_ITEMS, LEVELS, PATCH, Hint

PAGE_PREFIX, PAGE_SUFFIX = "hints-", ".html"


def package_text(name: str) -> str:
    """The text of a file of this package (page.js, page.css)."""
    return importlib.resources.files("kit.hints").joinpath(name).read_text(encoding="utf-8")


PAGE_STYLE = "\n" + package_text("page.css")
PAGE_SCRIPT = package_text("page.js")

ITEM_TITLES: Dict[str, Tuple[str, str]] = {
    "combination": ("The combination: the digits of dials a, b, c, d",
                    "La combinaison : les chiffres des molettes a, b, c, d"),
    "check": ("check: the call of the check", "check : l'appel de la vérification"),
    "compare": ("compare: the comparison of the tokens", "compare : la comparaison des jetons"),
    "MakeToken": ("MakeToken: the function that makes a token",
                  "MakeToken : la fonction qui fabrique un jeton"),
    "digits": ("digits: the stored digits", "digits : les chiffres enregistrés"),
    PATCH: ("patch: the jump that the check decides", "patch : le saut que décide la "
            "vérification"),
}
LEVEL_NAMES: Dict[int, Tuple[str, str]] = {1: ("Level 1: where to look", "Niveau 1 : où chercher"),
               2: ("Level 2: your copy", "Niveau 2 : votre copie"),
               3: ("Level 3: almost there", "Niveau 3 : tout près")}
# The page's messages, by key, in both languages; the script shows them.
MESSAGES: Dict[str, Tuple[str, str]] = {
    "sealed": ("Sealed: your teacher gives its code.", "Scellé : votre enseignant en donne le "
               "code."),
    "opened": ("Opened: ", "Ouvert : "),
    "opened by class": ("Opened with the class's code: ", "Ouvert avec le code de la classe : "),
    "nothing": ("This code opens no hint on this page. A code opens one hint: yours alone, or "
                "one your teacher gave the whole class: check it, or ask your teacher.",
                "Ce code n'ouvre aucun indice de cette page. Un code ouvre un indice : le vôtre "
                "seul, ou un que votre enseignant a donné à toute la classe : vérifiez-le, ou "
                "demandez à votre enseignant."),
    "malformed": ("A code is 12 letters and digits, such as K7QM-2XHD-9RTA.",
                  "Un code compte 12 lettres et chiffres, par exemple K7QM-2XHD-9RTA."),
    # Of one code among several given at once: the code (or the text given) follows each.
    "code opened": ("Opened with the code ", "Ouvert avec le code "),
    "code nothing": ("Opens no hint on this page: the code ", "N'ouvre aucun indice de cette "
                     "page : le code "),
    "of the class": (" (the class's code)", " (le code de la classe)"),
    "code malformed": ("Not a code of 12 letters and digits: ", "Pas un code de 12 lettres et "
                       "chiffres : "),
    "trying": ("Trying the code...", "Essai du code..."),
    "not offered": ("Not offered for your copy: it was made before this hint was.",
                    "Pas offert pour votre copie : elle a été faite avant cet indice."),
    "no crypto": ("This browser cannot open the hints: open the page from the disk in a recent "
                  "Firefox, Chrome, Edge or Safari.",
                  "Ce navigateur ne peut pas ouvrir les indices : ouvrez la page depuis le disque "
                  "dans un Firefox, Chrome, Edge ou Safari récent."),
}


def both(en: str, fr: str, tag: str = "span") -> str:
    """The same text in both languages, each shown in its own (the page's CSS hides the other)."""
    return '<%s class="en" lang="en">%s</%s><%s class="fr" lang="fr">%s</%s>' % (
        tag, html.escape(en), tag, tag, html.escape(fr), tag)


def hint_page(copy_file: str, student: str, salt: bytes,
              sealed: List[Tuple[Hint, bytes, bytes]],
              class_sealed: Optional[List[Tuple[bytes, bytes]]] = None) -> str:
    """The HTML text of a copy's page. sealed: [(Hint, sealed, mac)] in the order of copy_hints
    (only each hint's item and level are written, not its text); class_sealed: [(sealed, mac)]
    of the same hints under the class's codes, in the same order (None: a page without)."""
    hints: List[Dict[str, Any]] = [
        {"item": hint.item, "level": hint.level, "title": ITEM_TITLES[hint.item],
         "sealed": encoded(text), "mac": encoded(mac)} for hint, text, mac in sealed]
    if class_sealed is not None:
        for entry, (locked, tag) in zip(hints, class_sealed, strict=True):
            entry.update({"class_sealed": encoded(locked), "class_mac": encoded(tag)})
    data: Dict[str, Any] = {
        "salt": encoded(salt), "iterations": ITERATIONS, "encoding": ENCODING_ALPHABET,
        "code": {"alphabet": CODE_ALPHABET, "length": CODE_LENGTH},
        "labels": {"keystream": KEYSTREAM_LABEL, "tag": TAG_LABEL}, "block": BLOCK_BYTES,
        "hints": hints,
        "levels": {str(level): names for level, names in LEVEL_NAMES.items()},
        "messages": MESSAGES,
    }
    if class_sealed is not None:
        data["class_salt_end"] = CLASS_SALT_END.decode("ascii")
    # In a script element, "</" would end it: the data's text never holds one ("<" is written
    # \u003c).
    text = json.dumps(data, sort_keys=True).replace("<", "\\u003c")
    script = "\n" + PAGE_SCRIPT
    digest = base64.b64encode(hashlib.sha256(script.encode("utf-8")).digest()).decode("ascii")
    shown = " (%s)" % student if student else ""
    parts = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        # Nothing may load: no source is allowed but the page's own style and its one script.
        '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
        "style-src 'unsafe-inline'; script-src 'sha256-%s'; form-action 'none'; "
        "base-uri 'none'\">" % digest,
        '<meta name="referrer" content="no-referrer">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        "<title>Hints / Indices: %s</title>" % html.escape(copy_file),
        "<style>%s</style></head><body>" % PAGE_STYLE,
        '<p><button type="button" data-lang="en">English</button> '
        '<button type="button" data-lang="fr">Français</button></p>',
        "<h1>%s</h1>" % both("Hints for your padlock", "Indices pour votre cadenas"),
        "<p>%s <code>%s</code>%s</p>" % (both("Your copy:", "Votre copie :"),
                                          html.escape(copy_file), html.escape(shown)),
        "<p>%s</p>" % both(
            "Each hint is sealed. It opens with a code that your teacher gives: a code for you "
            "alone, or one code for the whole class when your teacher gives a hint to everyone; "
            "each code opens one item at one level. Type the code below, or open the link your "
            "teacher sent. The page needs no network: nothing leaves it.",
            "Chaque indice est scellé. Il s'ouvre avec un code que votre enseignant donne : un "
            "code pour vous seul, ou un code pour toute la classe quand votre enseignant donne "
            "un indice à tous ; chaque code ouvre un élément à un niveau. Tapez le code "
            "ci-dessous, ou ouvrez le lien que votre enseignant a envoyé. La page n'a pas besoin "
            "du réseau : rien n'en sort."),
        "<p>%s</p>" % both(
            "Level 1 says where to look; levels 2 and 3 are about your own copy, and wrong for "
            "anyone else's. Your teacher notes every hint they give you.",
            "Le niveau 1 dit où chercher ; les niveaux 2 et 3 parlent de votre propre copie, et "
            "sont faux pour celle des autres. Votre enseignant note chaque indice qu'il vous "
            "donne."),
        '<form id="form"><label for="code">Code</label> <input id="code" autocomplete="off" '
        'spellcheck="false" autocapitalize="characters"> <button type="submit">%s</button>'
        "</form>" % both("Open", "Ouvrir"),
        '<p id="status" role="status"></p>',
        "<noscript><p>%s</p></noscript>" % both(
            "The hints open with the page's script: allow scripts for this page.",
            "Les indices s'ouvrent avec le script de la page : autorisez les scripts pour "
            "cette page."),
    ]
    held = {(hint.item, hint.level) for hint, _, _ in sealed}
    for item in HINT_ITEMS:
        parts.append('<h2 id="item-%s">%s</h2><ol>' % (item, both(*ITEM_TITLES[item])))
        for level in LEVELS:
            state = "sealed" if (item, level) in held else "not offered"
            parts.append('<li id="hint-%s-%d" data-state="%s"><span class="level">%s</span>'
                         '<span class="text">%s</span></li>' % (
                             item, level, state, both(*LEVEL_NAMES[level]),
                             both(*MESSAGES[state])))
        parts.append("</ol>")
    parts.append('<script type="application/json" id="page-data">\n%s\n</script>' % text)
    parts.append("<script>%s</script>" % script)
    parts.append("</body></html>\n")
    return "\n".join(parts)


def page_name(copy_file: str) -> str:
    """The page of a copy: hints-<the copy's name>.html."""
    return PAGE_PREFIX + copy_stem(copy_file) + PAGE_SUFFIX


Seals = Dict[Tuple[str, int], Tuple[bytes, bytes]]  # {(item, level): (sealed, mac)}


class Page(NamedTuple):
    """What a page holds: its salt, its hints sealed under the copy's codes, and under the
    class's codes ({} for a page made before class codes)."""
    salt: bytes
    sealed: Seals
    class_sealed: Seals


def read_page(path: str) -> Optional[Tuple[bytes, Seals]]:
    """(salt, {(item, level): (sealed, mac)}) of a page, or None when it is not one."""
    page = read_seals(path)
    return None if page is None else (page.salt, page.sealed)


def read_seals(path: str) -> Optional[Page]:
    """All a page holds sealed (Page), or None when it is no page of hints."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):
        return None
    found = (re.search(r'<script type="application/json" id="page-data">\n(\{.*?\})\n</script>',
                       text) or re.search(r"\nvar PAGE = (\{.*?\});\n", text))
    if not found:
        return None
    try:
        data = json.loads(found.group(1))
        hints = data["hints"]
        return Page(decoded(data["salt"]),
                    {(h["item"], h["level"]): (decoded(h["sealed"]), decoded(h["mac"]))
                     for h in hints},
                    {(h["item"], h["level"]): (decoded(h["class_sealed"]),
                                               decoded(h["class_mac"]))
                     for h in hints if "class_sealed" in h})
    except (ValueError, KeyError, TypeError, AttributeError):
        return None
