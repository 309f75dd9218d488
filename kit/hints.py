"""hints make DIR [--key FILE]
hints release DIR (--student ID | --all) --item ITEM --level N [--key FILE] [--link-base URL]

Hints a stuck student can take: for each graded item of a class made by scripts/variants (the
combination, check, compare, MakeToken, digits), three hints from general to specific, in English
and French. Level 1 says where to look and is the same in every copy; levels 2 and 3 are facts
about the student's own copy, read from its answer key: true of that copy, false of every other
copy of the class. No hint gives an answer outright; level 3 comes close.

Each student gets one page, DIR/hints-<copy>.html (hints-padlock-s2026-014.html), that opens from
disk in any browser with no network. Its hints are sealed: each opens only with its own code, for
that student, that item and that level, which the teacher releases. A code is typed into the
page, or given in its address: hints-padlock-s2026-014.html#code=K7QM-2XHD-9RTA.

  make      writes the pages of a class made before hints came with the copies (scripts/variants
            writes them with the copies); the copies are not touched
  release   releases a level of an item to one student (--student ID: the student's id, or the
            copy's name in a class of numbered copies) or to the whole class (--all): prints each
            code with its link, writes them to DIR/hints-codes-<item>-<level>-<student|class>.csv
            (student, name, item, level, code, link: for a mail merge) and adds the release to
            the ledger DIR/hints-ledger.csv (when, to, student, copy, item, level). Releasing what
            was released already prints the same codes and adds no row.

The teacher's key (--key FILE, default $XDG_CONFIG_HOME/padlock/teacher.key) must be the one
that made the class (made-by.json gives its fingerprint); it never leaves this machine, and no
code is written into a page. scripts/grade reads the ledger: a hint released to a student alone
costs (--hint-cost) on the item it helps, and only when that item is right; a release to the
whole class costs nobody anything.
"""
# Conventions:
# - A hint is (item, level, facts, English text, French text). Its facts are named values of the
#   copy's answer key (copy_facts): the hint holds for a copy when every fact has that copy's
#   value. Level 1 has no fact; a hint of level 2 or 3 holds for its own copy and for no other
#   copy of the class (in a class larger than kit.keys.LEVELS, whose copies share places, for
#   none but those that share what it names), and no hint's text holds an answer of its own copy (an address that
#   counts, in any spelling, or the four digits in the dials' order): check_hints refuses a class
#   otherwise, before anything is written.
# - A code is drawn by kit.keys.Draws under the teacher's key, for the copy's who, purpose
#   "hint code: <item>, level <n>": CODE_LENGTH symbols of CODE_ALPHABET, 5 bits each, 60 bits,
#   written in groups of CODE_GROUP with "-" between. The alphabet has no 0, 1, I nor O, so nothing
#   in it reads as another symbol; a code is read without blanks and "-", in any case.
# - The sealing, done here (seal, unseal) and again in the page's own script (PAGE_SCRIPT),
#   byte for byte the same, with nothing that both Python's standard library and the browser's
#   WebCrypto do not have (neither has AES in the standard library: Python has no cipher at all):
#     salt   = the page's salt (SALT_BYTES, drawn for the copy) + "|<item>|<level>"
#     base   = PBKDF2-HMAC-SHA-256(code, salt, ITERATIONS, 32 bytes)
#     stream = HMAC-SHA-256(base, "padlock hint 1: keystream")
#     tag    = HMAC-SHA-256(base, "padlock hint 1: tag")
#     text   = the hint's JSON {"en": ..., "fr": ...}, padded with blanks to PLAIN_BYTES
#     sealed = text XOR (HMAC-SHA-256(stream, block 0) | HMAC-SHA-256(stream, block 1) | ...),
#              each block number 4 bytes big-endian: HMAC-SHA-256 as a stream cipher in counter
#              mode (a pseudo-random function of the key and the counter)
#     mac    = HMAC-SHA-256(tag, salt + sealed): encrypt-then-MAC, checked before anything is
#              decrypted, so that a wrong code is told as such and never shows noise.
#   Every key seals one text only (the salt differs for every page and hint), so the stream needs
#   no nonce. Why PBKDF2: a code is 60 random bits, beyond any search already; ITERATIONS makes
#   each try cost 2^13 HMACs more, and stays low enough that a page tries a code on its 15 hints
#   in a blink on a school computer and a class's pages are made in seconds. Every hint is padded
#   to one length, so the sealed page tells nothing by the lengths of its hints.
# - The same key, label and answer key give the same pages, byte for byte (the salt is drawn, not
#   random): scripts/variants makes the same folder again.
# - A page is written for the student; everything in it from the answer key is sealed, and what
#   is not sealed is the same in every copy's page but for the copy's file name and the student's
#   id. Its data are written in ENCODING_ALPHABET, a base64 without digits, so that no run of the
#   sealed bytes can read as an address or digits of the answer.
# - The ledger, DIR/hints-ledger.csv (LEDGER_HEADER), is one of the kit's tables (kit.files), a
#   row per release, appended, never changed or removed:
#       when,to,student,copy,item,level
#       2026-03-02T14:06:10+01:00,student,s2026-014,padlock-s2026-014.exe,compare,2
#       2026-03-09T08:00:00+01:00,class,,,check,1
#   when: the local time with its offset, to the second; to: TO_STUDENT (the student's id, empty
#   in a class of numbered copies, and the copy's file) or TO_CLASS (neither); item: one of ITEMS;
#   level: 1 to 3. The codes of a release go to a table of their own (CODES_HEADER), for a mail
#   merge, replaced when the same release is made again:
#       student,name,item,level,code,link
#       s2026-014,Ada Lovelace,compare,2,K7QM-2XHD-9RTA,hints-padlock-s2026-014.html#code=K7QM-...
#   student: the id, or the copy's name (padlock-07) in a class of numbered copies.
# - A page holds its data in its one script, on a line of its own: "var PAGE = {...};", the JSON
#   of the page's salt, ITERATIONS and each hint's item, level, sealed text and mac (read_page).
import argparse
import base64
import collections
import datetime
import decimal
import hashlib
import hmac
import html
import json
import os
import re

from kit.answerkey import (CHECK_CALL, DIAL_SLOTS, DIGITS_READ, IMAGE, IMAGE3D, MAKE_TOKEN,
                           STORED_DIGITS, SUBMITTED, TOKEN_COMPARISON, read_answer_key)
from kit.errors import DONE, run
from kit.files import (Refused, add_to_record, csv_text, number_text, printable, read_answers,
                       read_record, read_table, replace_private, sha256)
from kit.keys import LEVELS as LAYOUT_PLACES
from kit.keys import Draws, default_key_path, key_fingerprint, read_key
from kit.options import add_key, command_parser
from kit.roster import id_key, safe_name

ITEMS = ["combination"] + list(SUBMITTED)  # the grader's items, in its order
LEVELS = (1, 2, 3)
PAGE_PREFIX, PAGE_SUFFIX = "hints-", ".html"
LEDGER_FILE = "hints-ledger.csv"
LEDGER_HEADER = ["when", "to", "student", "copy", "item", "level"]
TO_STUDENT, TO_CLASS = "student", "class"
CODES_HEADER = ["student", "name", "item", "level", "code", "link"]

CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"  # 32 symbols: no 0, 1, I, O
CODE_LENGTH = 12  # 60 bits
CODE_GROUP = 4
SALT_BYTES = 16
ITERATIONS = 10000
PLAIN_BYTES = 1280  # every hint's JSON padded to this; the longest (digits, level 1) is 1000
TAG_BYTES = 32
BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
ENCODING_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/-_.~!*()$:"
_FROM_BASE64 = str.maketrans(BASE64_ALPHABET, ENCODING_ALPHABET)
_TO_BASE64 = str.maketrans(ENCODING_ALPHABET, BASE64_ALPHABET)

# What a hint released to a student alone costs on the item it helps, by level, when the teacher
# gives no --hint-cost; at most one point an item, with at most COST_DECIMALS decimals (the
# platforms show two).
DEFAULT_COSTS = {1: decimal.Decimal("0"), 2: decimal.Decimal("0.25"),
                 3: decimal.Decimal("0.5")}
COST_DECIMALS = 2
ITEM_POINTS = decimal.Decimal(1)


# The facts of a copy --------------------------------------------------------------------------

# The rows of the answer key that the hints read.
NEEDED = [IMAGE, IMAGE3D, CHECK_CALL, TOKEN_COMPARISON, DIGITS_READ, STORED_DIGITS, DIAL_SLOTS] + (
    list(SUBMITTED))


def stored_digits(data):
    """The four digits of 16 bytes of four little-endian 32-bit integers ("04 00 00 00 ..."),
    first to fourth, or None."""
    try:
        raw = bytes.fromhex(data.replace(" ", ""))
    except ValueError:
        return None
    if len(raw) != 16:
        return None
    values = [int.from_bytes(raw[i:i + 4], "little") for i in range(0, 16, 4)]
    return "".join(map(str, values)) if all(v < 10 for v in values) else None


def copy_facts(file, rows):
    """{fact: value} of a copy from its rows of the answer key ({item: row}): the places, ends and
    bytes that its hints name, and its answers ("answer <item>"). Refuses a key that lacks a row
    or a value it needs."""
    missing = [item for item in NEEDED if item not in rows]
    if missing:
        raise Refused("the answer key has no row %s for %s: make the class again with this "
                      "version of scripts/variants" % (", ".join(repr(m) for m in missing), file))

    def value(item, column):
        text = (rows[item].get(column) or "").strip().lower()
        if not text:
            raise Refused("the answer key's row %r of %s has no %s" % (item, file, column))
        return text

    called = re.search(r"CombinationMatches \((0x[0-9a-fA-F]+)\)", rows[CHECK_CALL].get("what", ""))
    secret = stored_digits(value(STORED_DIGITS, "bytes"))
    slots = stored_digits(value(DIAL_SLOTS, "bytes"))
    if not called or secret is None or slots is None or not set(slots) <= set("0123"):
        raise Refused("the answer key of %s does not say where the check is, or what its digits "
                      "and slots are" % file)
    token = value(MAKE_TOKEN, "va")
    forms = [item for item, row in rows.items() if item.startswith(MAKE_TOKEN + "(")
             and (row.get("va") or "").lower() == token]
    facts = {
        "handler": value(IMAGE, "va"), "handler end": value(IMAGE, "end"),
        "check function": called.group(1).lower(),
        "check function end": value(TOKEN_COMPARISON, "end"),
        "check bytes": value(CHECK_CALL, "bytes"),
        "compare bytes": value(TOKEN_COMPARISON, "bytes"),
        "start-up": value(IMAGE3D, "va"), "start-up end": value(IMAGE3D, "end"),
        "digits read": value(DIGITS_READ, "va"),
        "token form": forms[0] if forms else MAKE_TOKEN,
        "token end": value(MAKE_TOKEN, "end"), "token bytes": value(MAKE_TOKEN, "bytes"),
        "dial slots": value(DIAL_SLOTS, "va"),
        "stored digits": secret, "first stored digits": secret[:3],
        "answer combination": "".join(secret[int(s)] for s in slots),
    }
    for column in SUBMITTED:
        facts["answer " + column] = value(column, "va")
    facts["offset digits"] = value("digits", "offset")
    facts["bytes digits"] = value("digits", "bytes")
    return facts


# The hints --------------------------------------------------------------------------------------

Hint = collections.namedtuple("Hint", "item level facts en fr")

# For each item, level by level: (the facts named, English, French). The texts name the facts in
# braces; "digits" and "first digits" are written out as a list. Level 1 names none.
TEXTS = {
    "combination": [
        ((), "The dials are not compared with the digits in the order the program stores them. "
         "It keeps four stored digits (padlock_settings::kSecretDigits) and four dial slots "
         "(padlock_settings::kDialSlot), each a 32-bit integer in its read-only data: dial a must "
         "show the stored digit that the first slot names (counted from 0), dial b the one the "
         "second slot names, and so on. You need both tables.",
         "Les molettes ne sont pas comparées aux chiffres dans l'ordre où le programme les "
         "enregistre. Il garde quatre chiffres enregistrés (padlock_settings::kSecretDigits) et "
         "quatre emplacements de molette (padlock_settings::kDialSlot), chacun un entier de 32 "
         "bits dans ses données en lecture seule : la molette a doit montrer le chiffre "
         "enregistré que désigne le premier emplacement (compté à partir de 0), la molette b "
         "celui que désigne le deuxième, et ainsi de suite. Il vous faut les deux tables."),
        (("dial slots",), "In your copy the dial slots are the four 32-bit integers at "
         "{dial slots}: each, from 0 to 3, names the stored digit that dial a, b, c or d is "
         "compared with. The stored digits lie in the same read-only data.",
         "Dans votre copie, les emplacements des molettes sont les quatre entiers de 32 bits à "
         "l'adresse {dial slots} : chacun, de 0 à 3, désigne le chiffre enregistré auquel la "
         "molette a, b, c ou d est comparée. Les chiffres enregistrés sont dans les mêmes "
         "données en lecture seule."),
        (("stored digits", "dial slots"), "Your stored digits, first to fourth, are {digits}. "
         "Read the four slots at {dial slots}: dial a takes the stored digit the first slot "
         "names, and so on.",
         "Vos chiffres enregistrés, du premier au quatrième, sont {digits}. Lisez les quatre "
         "emplacements à l'adresse {dial slots} : la molette a prend le chiffre enregistré que "
         "désigne le premier emplacement, et ainsi de suite."),
    ],
    "check": [
        ((), "A click on the keyhole runs its handler, TForm1::image. The handler calls one "
         "function, the check (CombinationMatches), and opens the padlock only if it returns "
         "true: a test and a jump follow the call. The answer is the address of that call "
         "instruction, not of the function it calls. In a debugger, a breakpoint on the handler "
         "stops the program when you click the keyhole.",
         "Un clic sur le trou de la serrure exécute son gestionnaire, TForm1::image. Celui-ci "
         "appelle une seule fonction, la vérification (CombinationMatches), et n'ouvre le "
         "cadenas que si elle renvoie vrai : un test et un saut suivent l'appel. La réponse est "
         "l'adresse de cette instruction d'appel, pas celle de la fonction appelée. Dans un "
         "débogueur, un point d'arrêt sur le gestionnaire arrête le programme quand vous cliquez "
         "sur la serrure."),
        (("handler", "handler end"), "In your copy the keyhole's handler, TForm1::image, begins "
         "at {handler} and its code ends before {handler end}. The call of the check is among "
         "its first instructions.",
         "Dans votre copie, le gestionnaire du trou de la serrure, TForm1::image, commence à "
         "l'adresse {handler} et son code s'arrête avant {handler end}. L'appel de la "
         "vérification est parmi ses premières instructions."),
        (("check function", "handler", "check bytes"), "The check, CombinationMatches, begins at "
         "{check function} in your copy. In TForm1::image (from {handler}), its call is the "
         "instruction whose bytes are {check bytes}: the address of that instruction is the "
         "answer.",
         "Dans votre copie, la vérification, CombinationMatches, commence à l'adresse "
         "{check function}. Dans TForm1::image (à partir de {handler}), son appel est "
         "l'instruction dont les octets sont {check bytes} : l'adresse de cette instruction est "
         "la réponse."),
    ],
    "compare": [
        ((), "The check never compares digits. The digit of each dial is made into a token "
         "(MakeToken), and the check, CombinationMatches, compares it with the reference token "
         "of the dial's slot, made at start-up: first their lengths, then their bytes, by a call "
         "of memcmp. The answer is the address of that call of memcmp.",
         "La vérification ne compare jamais de chiffres. Le chiffre de chaque molette devient un "
         "jeton (MakeToken), et la vérification, CombinationMatches, le compare au jeton de "
         "référence de l'emplacement de la molette, fabriqué au démarrage : d'abord leurs "
         "longueurs, puis leurs octets, par un appel de memcmp. La réponse est l'adresse de cet "
         "appel de memcmp."),
        (("check function", "check function end"), "In your copy the check, CombinationMatches, "
         "begins at {check function} and its code ends before {check function end}; the call of "
         "memcmp is inside it.",
         "Dans votre copie, la vérification, CombinationMatches, commence à l'adresse "
         "{check function} et son code s'arrête avant {check function end} ; l'appel de memcmp "
         "s'y trouve."),
        (("check function", "check function end", "compare bytes"), "Inside CombinationMatches "
         "({check function} to {check function end}), after the comparison of the tokens' "
         "lengths, the call of memcmp is the instruction whose bytes are {compare bytes}: the "
         "address of that instruction is the answer.",
         "Dans CombinationMatches (de {check function} à {check function end}), après la "
         "comparaison des longueurs des jetons, l'appel de memcmp est l'instruction dont les "
         "octets sont {compare bytes} : l'adresse de cette instruction est la réponse."),
    ],
    "MakeToken": [
        ((), "A token is the MD5 of a digit's decimal text, with its byte pairs reordered. One "
         "function makes it, MakeToken: start-up (TForm1::image3d, called from FormCreate) calls "
         "it for each stored digit to make the reference tokens, and it is called again each "
         "time a dial changes. The answer is the first instruction of the form of MakeToken "
         "that start-up calls.",
         "Un jeton est le MD5 du texte décimal d'un chiffre, ses paires d'octets réordonnées. "
         "Une fonction le fabrique, MakeToken : le démarrage (TForm1::image3d, appelé par "
         "FormCreate) l'appelle pour chaque chiffre enregistré afin de fabriquer les jetons de "
         "référence, et elle est appelée de nouveau à chaque changement d'une molette. La "
         "réponse est la première instruction de la forme de MakeToken qu'appelle le "
         "démarrage."),
        (("start-up", "start-up end"), "In your copy, start-up code TForm1::image3d begins at "
         "{start-up} and its code ends before {start-up end}; its calls of MakeToken, one for "
         "each stored digit, lead to the answer.",
         "Dans votre copie, le code de démarrage TForm1::image3d commence à l'adresse "
         "{start-up} et son code s'arrête avant {start-up end} ; ses appels de MakeToken, un par "
         "chiffre enregistré, mènent à la réponse."),
        (("token form", "token end", "token bytes"), "The form that start-up calls is "
         "{token form}. In your copy its code ends before {token end}, and it begins with the "
         "bytes {token bytes}: its first instruction is the answer.",
         "La forme qu'appelle le démarrage est {token form}. Dans votre copie, son code "
         "s'arrête avant {token end}, et elle commence par les octets {token bytes} : sa "
         "première instruction est la réponse."),
    ],
    "digits": [
        ((), "The digits are data: four 32-bit integers, first to fourth "
         "(padlock_settings::kSecretDigits), in the program's read-only data. Start-up code "
         "(TForm1::image3d) reads them once and keeps a copy. While the program runs you find "
         "the digits in two places: only the stored ones count, not the copy made at start-up. "
         "The answer is the address of the first "
         "byte of the stored digits.",
         "Les chiffres sont des données : quatre entiers de 32 bits, du premier au quatrième "
         "(padlock_settings::kSecretDigits), dans les données en lecture seule du programme. Le "
         "code de démarrage (TForm1::image3d) les lit une fois et en garde une copie. Pendant "
         "que le programme tourne, vous trouvez les chiffres à deux endroits : seuls comptent "
         "les chiffres enregistrés, pas la copie faite au démarrage. "
         "La réponse est l'adresse du premier octet des chiffres "
         "enregistrés."),
        (("start-up",), "In your copy, start-up code TForm1::image3d begins at {start-up}: one "
         "of its first instructions takes the address of the stored digits.",
         "Dans votre copie, le code de démarrage TForm1::image3d commence à l'adresse "
         "{start-up} : l'une de ses premières instructions prend l'adresse des chiffres "
         "enregistrés."),
        (("digits read",), "The instruction at {digits read}, in TForm1::image3d, takes the "
         "address of the stored digits (in the instruction itself, or from a pointer it reads): "
         "that address is the answer.",
         "L'instruction à l'adresse {digits read}, dans TForm1::image3d, prend l'adresse des "
         "chiffres enregistrés (dans l'instruction même, ou dans un pointeur qu'elle lit) : "
         "cette adresse est la réponse."),
    ],
}
# Level 3 of the combination where the stored digits are in the dials' order already: three of
# them, so that no hint gives the four digits of the answer in order.
FIRST_DIGITS = (
    ("first stored digits", "dial slots"), "Your first three stored digits are {first digits}; "
    "read the fourth yourself. Then read the four slots at {dial slots}: dial a takes the stored "
    "digit the first slot names, and so on.",
    "Vos trois premiers chiffres enregistrés sont {first digits} ; lisez vous-même le quatrième. "
    "Puis lisez les quatre emplacements à l'adresse {dial slots} : la molette a prend le chiffre "
    "enregistré que désigne le premier emplacement, et ainsi de suite.")


def spelled(digits, last):
    """Digits as a hint lists them: "4, 2, 2 and 1" (last: "and", "et")."""
    return ", ".join(digits[:-1]) + " %s %s" % (last, digits[-1])


def copy_hints(facts):
    """The hints of a copy, item by item and level by level, from its facts (copy_facts)."""
    hints = []
    for item in ITEMS:
        for level, (names, en, fr) in zip(LEVELS, TEXTS[item]):
            if item == "combination" and level == 3 and (
                    facts["stored digits"] == facts["answer combination"]):
                names, en, fr = FIRST_DIGITS
            values = {name: facts[name] for name in names}
            values["digits"] = facts["stored digits"]
            values["first digits"] = facts["first stored digits"]
            hints.append(Hint(item, level, tuple((name, facts[name]) for name in names),
                              fill(en, values, "and"), fill(fr, values, "et")))
    return hints


def fill(text, values, last):
    """A hint's text with its facts written in."""
    def value(found):
        name = found.group(1)
        return spelled(values[name], last) if name in ("digits", "first digits") else values[name]
    return re.sub(r"\{([a-z -]+)\}", value, text)


def holds(hint, facts):
    """Whether a hint holds for a copy of these facts: every fact it names has its value."""
    return all(facts.get(name) == value for name, value in hint.facts)


def address_spellings(va):
    """The spellings of an address a hint must not hold: with 0x and its leading zeros, the
    digits alone, without leading zeros, and its bytes as they lie in memory."""
    value = int(va, 16)
    width = len(va) - 2 if va.lower().startswith("0x") else 8
    little = value.to_bytes(width // 2, "little").hex(" ")
    return ["0x%0*x" % (width, value), "%0*x" % (width, value), "%x" % value, little]


def answer_texts(facts):
    """What no hint of a copy may hold: each address that counts in every spelling of
    address_spellings, and the four digits of the combination in order, in the spellings a hint
    writes digits."""
    texts = []
    for column in SUBMITTED:
        texts += address_spellings(facts["answer " + column])
    answer = facts["answer combination"]
    texts += [answer, " ".join(answer), spelled(answer, "and"), spelled(answer, "et")]
    return texts


def gives_away(text, forbidden):
    """The first of forbidden that text holds as a whole (not inside a longer hexadecimal number
    or byte string), or None."""
    for word in forbidden:
        if re.search(r"(?<![0-9a-fA-Fx])%s(?![0-9a-fA-F])" % re.escape(word), text, re.I):
            return word
    return None


def check_hints(class_hints: dict[str, list[Hint]], class_facts: dict[str, dict[str, str]]
                ) -> None:
    """Refuses a class whose hints break a rule (the conventions at the top), naming up to ten
    faults. class_hints, class_facts: {file: [Hint]}, {file: facts}. In a class larger than the
    places a layout has (kit.keys.LEVELS), whose copies share places, a hint may hold for the
    classmates that share what it names: there it is as true of their copies as of its own."""
    shared = len(class_facts) > LAYOUT_PLACES
    faults: list[str] = []
    index: dict[tuple[str, str], set[str]] = collections.defaultdict(set)  # the copies with it
    for file, facts in class_facts.items():
        for fact in facts.items():
            index[fact].add(file)
    first: dict[tuple[str, int], Hint] = {}
    for file, hints in class_hints.items():
        forbidden = answer_texts(class_facts[file])
        for hint in hints:
            where = "%s, %s level %d" % (file, hint.item, hint.level)
            if hint.level == 1:
                same = first.setdefault((hint.item, hint.level), hint)
                if hint.facts or (same.en, same.fr) != (hint.en, hint.fr):
                    faults.append("%s: not the same in every copy" % where)
                continue
            holding = set.intersection(*(index[fact] for fact in hint.facts)) if hint.facts \
                else set(class_facts)
            if file not in holding or holding != {file} and not shared:
                faults.append("%s: %s" % (where, "holds for %s too" % ", ".join(
                    sorted(holding - {file})[:3]) if file in holding else "false of its copy"))
            for text in (hint.en, hint.fr):
                word = gives_away(text, forbidden)
                if word:
                    faults.append("%s: holds the answer (%s)" % (where, word))
    if faults:
        raise Refused("the hints of this class would break their rules, no hint written:\n  %s%s"
                      % ("\n  ".join(faults[:10]), "\n  ... and %d more" % (len(faults) - 10)
                         if len(faults) > 10 else ""))


# Codes and sealing ------------------------------------------------------------------------------

def code_purpose(item, level):
    return "hint code: %s, level %d" % (item, level)


def hint_code(key, label, who, item, level):
    """The code that opens a hint of a copy (its who), written in groups: "K7QM-2XHD-9RTA"."""
    bits = int.from_bytes(Draws(key, label, code_purpose(item, level), who).take(8), "big")
    symbols = [CODE_ALPHABET[(bits >> (64 - 5 * (i + 1))) & 31] for i in range(CODE_LENGTH)]
    return "-".join("".join(symbols[i:i + CODE_GROUP]) for i in range(0, CODE_LENGTH, CODE_GROUP))


def normal_code(text):
    """A code as it is sealed with: without blanks and "-", in capitals; None when that is not
    CODE_LENGTH symbols of CODE_ALPHABET."""
    code = re.sub(r"[\s-]", "", text).upper()
    return code if len(code) == CODE_LENGTH and set(code) <= set(CODE_ALPHABET) else None


def page_salt(key, label, who):
    return Draws(key, label, "hint page salt", who).take(SALT_BYTES)


def hint_salt(salt, item, level):
    return salt + ("|%s|%d" % (item, level)).encode("ascii")


def _keys(code, salt):
    base = hashlib.pbkdf2_hmac("sha256", code.encode("ascii"), salt, ITERATIONS, 32)
    return (hmac.new(base, b"padlock hint 1: keystream", hashlib.sha256).digest(),
            hmac.new(base, b"padlock hint 1: tag", hashlib.sha256).digest())


def _stream(key, length):
    blocks = (length + 31) // 32
    return b"".join(hmac.new(key, n.to_bytes(4, "big"), hashlib.sha256).digest()
                    for n in range(blocks))[:length]


def seal(code, salt, text):
    """(sealed, mac) of a text (bytes, at most PLAIN_BYTES) under a code (normal_code) and a
    hint's salt (hint_salt), as the conventions at the top say."""
    if len(text) > PLAIN_BYTES:
        raise Refused("a hint of %d bytes is longer than the %d a page holds" % (
            len(text), PLAIN_BYTES))
    text = text + b" " * (PLAIN_BYTES - len(text))
    stream, tag = _keys(code, salt)
    sealed = bytes(a ^ b for a, b in zip(text, _stream(stream, len(text))))
    return sealed, hmac.new(tag, salt + sealed, hashlib.sha256).digest()


def unseal(code, salt, sealed, mac):
    """The text sealed (with its padding), or None when the code is not its code."""
    stream, tag = _keys(code, salt)
    if not hmac.compare_digest(hmac.new(tag, salt + sealed, hashlib.sha256).digest(), mac):
        return None
    return bytes(a ^ b for a, b in zip(sealed, _stream(stream, len(sealed))))


def encoded(data):
    """Bytes in ENCODING_ALPHABET, without padding."""
    return base64.b64encode(data).decode("ascii").rstrip("=").translate(_FROM_BASE64)


def decoded(text):
    text = text.translate(_TO_BASE64)
    return base64.b64decode(text + "=" * (-len(text) % 4))


def hint_plaintext(hint):
    return json.dumps({"en": hint.en, "fr": hint.fr}, sort_keys=True).encode("ascii")


# The page ----------------------------------------------------------------------------------

ITEM_TITLES = {
    "combination": ("The combination: the digits of dials a, b, c, d",
                    "La combinaison : les chiffres des molettes a, b, c, d"),
    "check": ("check: the call of the check", "check : l'appel de la vérification"),
    "compare": ("compare: the comparison of the tokens", "compare : la comparaison des jetons"),
    "MakeToken": ("MakeToken: the function that makes a token",
                  "MakeToken : la fonction qui fabrique un jeton"),
    "digits": ("digits: the stored digits", "digits : les chiffres enregistrés"),
}
LEVEL_NAMES = {1: ("Level 1: where to look", "Niveau 1 : où chercher"),
               2: ("Level 2: your copy", "Niveau 2 : votre copie"),
               3: ("Level 3: almost there", "Niveau 3 : tout près")}
# The page's messages, by key, in both languages; the script shows them.
MESSAGES = {
    "sealed": ("Sealed: your teacher gives its code.", "Scellé : votre enseignant en donne le "
               "code."),
    "opened": ("Opened: ", "Ouvert : "),
    "nothing": ("This code opens no hint on this page. A code opens one hint of one student: "
                "check it, or ask your teacher.",
                "Ce code n'ouvre aucun indice de cette page. Un code ouvre un indice d'un seul "
                "élève : vérifiez-le, ou demandez à votre enseignant."),
    "malformed": ("A code is 12 letters and digits, such as K7QM-2XHD-9RTA.",
                  "Un code compte 12 lettres et chiffres, par exemple K7QM-2XHD-9RTA."),
    "trying": ("Trying the code...", "Essai du code..."),
    "no crypto": ("This browser cannot open the hints: open the page from the disk in a recent "
                  "Firefox, Chrome, Edge or Safari.",
                  "Ce navigateur ne peut pas ouvrir les indices : ouvrez la page depuis le disque "
                  "dans un Firefox, Chrome, Edge ou Safari récent."),
}

PAGE_STYLE = """
body { font-family: 'DejaVu Sans', Verdana, sans-serif; margin: 2em auto; max-width: 52em;
       color: #222; padding: 0 1em; line-height: 1.45; }
h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
html[lang=en] .fr, html[lang=fr] .en { display: none; }
code { background: #f2f2f2; padding: 0 0.2em; }
form { margin: 1em 0; } input { font: inherit; font-family: monospace; width: 16em; }
button { font: inherit; }
ol { padding-left: 0; list-style: none; }
li { border: 1px solid #ccc; border-radius: 4px; padding: 0.5em 0.8em; margin: 0.5em 0; }
li[data-state=sealed] .text { color: #777; font-style: italic; }
li[data-state=open] { border-color: #2e7d32; background: #f1f8f1; }
.level { font-weight: bold; display: block; }
#status { min-height: 1.5em; font-weight: bold; }
"""

# The page's one script: it reads the sealed hints written above it (PAGE), opens the one a code
# opens (typed, or in the address after #code=, several separated by commas) with WebCrypto, as
# unseal() does, and shows its text; it loads nothing and writes nothing but the page.
PAGE_SCRIPT = r"""
"use strict";
var ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
var ENCODING = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/-_.~!*()$:";
var utf8 = new TextEncoder();
function bytesOf(text) {
  var out = [], bits = 0, count = 0;
  for (var i = 0; i < text.length; i++) {
    bits = (bits << 6) | ENCODING.indexOf(text.charAt(i));
    count += 6;
    if (count >= 8) { count -= 8; out.push((bits >> count) & 255); }
  }
  return new Uint8Array(out);
}
function joined(a, b) {
  var out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}
function normal(text) {
  var code = text.replace(/[\s-]/g, "").toUpperCase();
  if (code.length !== 12) { return null; }
  for (var i = 0; i < code.length; i++) {
    if (ALPHABET.indexOf(code.charAt(i)) < 0) { return null; }
  }
  return code;
}
function hmacKey(raw, use) {
  return crypto.subtle.importKey("raw", raw, { name: "HMAC", hash: "SHA-256" }, false, [use]);
}
async function unseal(code, hint) {
  var subtle = crypto.subtle;
  var salt = joined(bytesOf(PAGE.salt), utf8.encode("|" + hint.item + "|" + hint.level));
  var password = await subtle.importKey("raw", utf8.encode(code), "PBKDF2", false,
                                        ["deriveBits"]);
  var base = await subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: salt,
                                       iterations: PAGE.iterations }, password, 256);
  var baseKey = await hmacKey(base, "sign");
  var stream = await subtle.sign("HMAC", baseKey, utf8.encode("padlock hint 1: keystream"));
  var tag = await subtle.sign("HMAC", baseKey, utf8.encode("padlock hint 1: tag"));
  var sealed = bytesOf(hint.sealed);
  var good = await subtle.verify("HMAC", await hmacKey(tag, "verify"), bytesOf(hint.mac),
                                 joined(salt, sealed));
  if (!good) { return null; }
  var streamKey = await hmacKey(stream, "sign");
  var text = new Uint8Array(sealed.length);
  for (var block = 0; block * 32 < sealed.length; block++) {
    var counter = new Uint8Array([block >>> 24, (block >>> 16) & 255, (block >>> 8) & 255,
                                  block & 255]);
    var pad = new Uint8Array(await subtle.sign("HMAC", streamKey, counter));
    for (var i = 0; i < 32 && block * 32 + i < sealed.length; i++) {
      text[block * 32 + i] = sealed[block * 32 + i] ^ pad[i];
    }
  }
  return JSON.parse(new TextDecoder().decode(text));
}
function say(key, more) {
  var status = document.getElementById("status");
  status.textContent = "";
  ["en", "fr"].forEach(function (lang, index) {
    var span = document.createElement("span");
    span.className = lang;
    span.textContent = PAGE.messages[key][index] + (more ? more[index] : "");
    status.appendChild(span);
  });
}
function show(hint, text) {
  var item = document.getElementById("hint-" + hint.item + "-" + hint.level);
  var place = item.querySelector(".text");
  place.textContent = "";
  ["en", "fr"].forEach(function (lang) {
    var span = document.createElement("span");
    span.className = lang;
    span.textContent = text[lang];
    place.appendChild(span);
  });
  item.setAttribute("data-state", "open");
}
async function tryCodes(texts) {
  if (!(window.crypto && crypto.subtle)) { say("no crypto"); return; }
  var opened = [], wrong = false;
  for (var t = 0; t < texts.length; t++) {
    var code = normal(texts[t]);
    if (code === null) { wrong = true; continue; }
    var found = false;
    for (var h = 0; h < PAGE.hints.length && !found; h++) {
      var text = await unseal(code, PAGE.hints[h]);
      if (text !== null) {
        show(PAGE.hints[h], text);
        opened.push(PAGE.hints[h]);
        found = true;
      }
    }
    if (!found) { wrong = true; }
  }
  if (opened.length) {
    var last = opened[opened.length - 1];
    say("opened", [last.title[0] + ", " + PAGE.levels[last.level][0],
                   last.title[1] + ", " + PAGE.levels[last.level][1]]);
  } else if (texts.some(function (t) { return normal(t) === null; })) {
    say("malformed");
  } else if (wrong) {
    say("nothing");
  }
  document.body.setAttribute("data-tried", String(Number(document.body.getAttribute(
    "data-tried") || "0") + 1));
}
function fromAddress() {
  var found = /(?:^#|&)code=([^&]*)/.exec(window.location.hash);
  if (found) {
    var codes = decodeURIComponent(found[1]).split(",").filter(function (c) { return c; });
    say("trying");
    tryCodes(codes);
  }
}
document.getElementById("form").addEventListener("submit", function (event) {
  event.preventDefault();
  say("trying");
  tryCodes([document.getElementById("code").value]);
});
document.querySelectorAll("button[data-lang]").forEach(function (button) {
  button.addEventListener("click", function () {
    document.documentElement.lang = button.getAttribute("data-lang");
  });
});
if (/^fr\b/i.test(navigator.language || "")) { document.documentElement.lang = "fr"; }
window.addEventListener("hashchange", fromAddress);
document.body.setAttribute("data-ready", "yes");
fromAddress();
"""


def both(en, fr, tag="span"):
    """The same text in both languages, each shown in its own (the page's CSS hides the other)."""
    return '<%s class="en" lang="en">%s</%s><%s class="fr" lang="fr">%s</%s>' % (
        tag, html.escape(en), tag, tag, html.escape(fr), tag)


def hint_page(copy_file, student, salt, sealed):
    """The HTML text of a copy's page. sealed: [(Hint, sealed, mac)] in the order of copy_hints
    (only each hint's item and level are written, not its text)."""
    data = {
        "salt": encoded(salt), "iterations": ITERATIONS,
        "hints": [{"item": hint.item, "level": hint.level, "title": ITEM_TITLES[hint.item],
                   "sealed": encoded(text), "mac": encoded(mac)} for hint, text, mac in sealed],
        "levels": {str(level): names for level, names in LEVEL_NAMES.items()},
        "messages": MESSAGES,
    }
    # In a script, "</" would end it: the data's text never holds one ("<" is written \u003c).
    script = "\nvar PAGE = %s;\n%s" % (json.dumps(data, sort_keys=True).replace(
        "<", "\\u003c"), PAGE_SCRIPT)
    digest = base64.b64encode(hashlib.sha256(script.encode("utf-8")).digest()).decode("ascii")
    who = " (%s)" % student if student else ""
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
                                          html.escape(copy_file), html.escape(who)),
        "<p>%s</p>" % both(
            "Each hint is sealed. It opens with a code that your teacher gives you: one code for "
            "you, one item and one level. Type the code below, or open the link your teacher "
            "sent. The page needs no network: nothing leaves it.",
            "Chaque indice est scellé. Il s'ouvre avec un code que votre enseignant vous donne : "
            "un code pour vous, un élément et un niveau. Tapez le code ci-dessous, ou ouvrez le "
            "lien que votre enseignant a envoyé. La page n'a pas besoin du réseau : rien n'en "
            "sort."),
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
    for item in ITEMS:
        parts.append('<h2 id="item-%s">%s</h2><ol>' % (item, both(*ITEM_TITLES[item])))
        for level in LEVELS:
            parts.append('<li id="hint-%s-%d" data-state="sealed"><span class="level">%s</span>'
                         '<span class="text">%s</span></li>' % (
                             item, level, both(*LEVEL_NAMES[level]),
                             both(*MESSAGES["sealed"])))
        parts.append("</ol>")
    parts.append("<script>%s</script>" % script)
    parts.append("</body></html>\n")
    return "\n".join(parts)


def page_name(copy_file):
    """The page of a copy: hints-<the copy's name>.html."""
    return PAGE_PREFIX + os.path.splitext(copy_file)[0] + PAGE_SUFFIX


def read_page(path):
    """(salt, {(item, level): (sealed, mac)}) of a page, or None when it is not one."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError):
        return None
    found = re.search(r"\nvar PAGE = (\{.*?\});\n", text)
    if not found:
        return None
    try:
        data = json.loads(found.group(1))
        return decoded(data["salt"]), {(h["item"], h["level"]): (decoded(h["sealed"]),
                                                                 decoded(h["mac"]))
                                       for h in data["hints"]}
    except (ValueError, KeyError, TypeError):
        return None


# The class -------------------------------------------------------------------------------------

ClassCopy = collections.namedtuple("ClassCopy", "file student name who")


def copy_who(file, student):
    """The who a copy's draws were made for (kit.keys): "student <id>", or "number <nn>" for a
    numbered copy."""
    if student:
        return "student " + student
    found = re.fullmatch(r"padlock-([0-9]+)\.exe", file)
    if not found:
        raise Refused("%s has no student and is no numbered copy" % file)
    return "number " + found.group(1)


class Class:
    """A class folder as the hints know it: its label, the key that made it, its copies and
    their facts."""

    def __init__(self, folder, key):
        self.folder = folder
        record = read_record(folder)
        if record is None:
            raise Refused("%s has no record of what made it (made-by.json): it is no folder of "
                          "scripts/variants" % folder)
        made, self.recorded = record.made, record.files
        if made.get("key") != key_fingerprint(key):
            raise Refused("the key given is not the one that made %s (its fingerprint %s, the "
                          "key's %s): give the class's key with --key" % (
                              folder, (made.get("key") or "none")[:16],
                              key_fingerprint(key)[:16]))
        self.key, self.label, self.layout = key, made.get("label"), made.get("layout")
        self.copies = [ClassCopy(row.file, row.student, row.name,
                                 copy_who(row.file, row.student))
                       for row in read_answers(folder)]
        if not self.copies or not isinstance(self.label, str):
            raise Refused("%s: no copies, or no label in its record" % folder)

    def find(self, text):
        """The copy of a student's id (compared as the roster compares ids) or of a copy's
        name (with or without .exe)."""
        wanted = id_key(text)
        for copy in self.copies:
            if copy.student and id_key(copy.student) == wanted:
                return copy
        for copy in self.copies:
            if wanted in (copy.file.lower(), os.path.splitext(copy.file)[0].lower()):
                return copy
        raise Refused("no student or copy %r in %s" % (printable(text), self.folder))

    def code(self, copy, item, level):
        return hint_code(self.key, self.label, copy.who, item, level)


def class_hints(folder, copies):
    """({file: [Hint]}, {file: facts}) of a class's copies from its answer key, checked
    (check_hints)."""
    key = read_answer_key(folder)
    facts, hints = {}, {}
    for copy in copies:
        if copy.file not in key:
            raise Refused("the answer key of %s has no row for %s" % (folder, copy.file))
        facts[copy.file] = copy_facts(copy.file, key[copy.file])
        hints[copy.file] = copy_hints(facts[copy.file])
    check_hints(hints, facts)
    return hints, facts


def page_text(key, label, copy, hints):
    """The page of a copy (ClassCopy) with its hints sealed under their codes."""
    salt = page_salt(key, label, copy.who)
    sealed = []
    for hint in hints:
        code = normal_code(hint_code(key, label, copy.who, hint.item, hint.level))
        sealed.append((hint,) + seal(code, hint_salt(salt, hint.item, hint.level),
                                     hint_plaintext(hint)))
    return hint_page(copy.file, copy.student, salt, sealed)


ONE_LAYOUT = ("with one layout every copy has every address of every other, so no hint about "
              "a place could be one copy's alone: no hints for this class")


def write_pages(folder, key, label, copies, progress=None):
    """Writes the page of every copy (kit.roster.ClassCopy or ClassCopy: name or file, student,
    who) into folder, where their answer key is; returns the names written. The hints are checked
    first: nothing is written for a class whose hints break their rules."""
    copies = [c if isinstance(c, ClassCopy) else ClassCopy(c.name + ".exe", c.student,
                                                           c.full_name, c.who) for c in copies]
    hints, _ = class_hints(folder, copies)
    names = []
    if progress:
        progress.stage("sealing the hints of each copy", len(copies))
    for done, copy in enumerate(copies, start=1):
        name = page_name(copy.file)
        replace_private(os.path.join(folder, name), page_text(key, label, copy, hints[copy.file]))
        names.append(name)
        if progress:
            progress.count(done)
    if progress:
        progress.end()
    return names


def make(folder, key):
    """Writes the pages of a class made before (hints make); returns what to print. A page the
    kit wrote is written again (the same bytes); one it did not write, or one changed since, is
    refused."""
    group = Class(folder, key)
    if group.layout == "one layout":
        raise Refused("%s: %s" % (folder, ONE_LAYOUT))
    foreign = []
    for copy in group.copies:
        path = os.path.join(folder, page_name(copy.file))
        if os.path.lexists(path) and (not os.path.isfile(path) or os.path.islink(path) or
                                      group.recorded.get(page_name(copy.file)) != sha256(path)):
            foreign.append(page_name(copy.file))
    if foreign:
        raise Refused("%s holds %s, which the kit did not write or which changed since: move "
                      "%s away first; nothing written" % (folder, ", ".join(foreign[:5]),
                                                          "it" if len(foreign) == 1 else "them"))
    names = write_pages(folder, key, group.label, group.copies)
    add_to_record(folder, *names)
    size = max(os.path.getsize(os.path.join(folder, n)) for n in names)
    return ["hints: %d page%s in %s (%s ... %s, at most %d bytes each): hand each student their "
            "own, with their copy" % (len(names), "" if len(names) == 1 else "s", folder,
                                      names[0], names[-1], size)]


# Checking the pages (scripts/verify) -----------------------------------------------------------

def page_leaks(text, facts, names=()):
    """The first answer text of a copy (every spelling of its addresses that count, the file
    offset and bytes of its digits, the combination and the stored digits) that its page shows
    outside names (the copy's file name and student's id, which the page gives), or None."""
    for name in sorted(filter(None, names), key=len, reverse=True):
        text = text.replace(name, " ")
    forbidden = answer_texts(facts) + [facts["offset digits"], facts["bytes digits"],
                                       facts["bytes digits"].replace(" ", ""),
                                       facts["stored digits"]]
    return gives_away(text, forbidden)


def check_pages(folder, key):
    """{file: fault or None} of every copy's page in a class folder: it must open with each of its
    own codes to the hints of its copy, with none of the next copy's codes, and show nothing of
    its answers before. None when the folder has no page at all."""
    group = Class(folder, key)
    paths = {c.file: os.path.join(folder, page_name(c.file)) for c in group.copies}
    if not any(os.path.exists(p) for p in paths.values()):
        return None
    hints, facts = class_hints(folder, group.copies)
    faults = {}
    for index, copy in enumerate(group.copies):
        other = group.copies[(index + 1) % len(group.copies)]
        faults[copy.file] = page_fault(paths[copy.file], group, copy, other, hints[copy.file],
                                       facts[copy.file])
    return faults


def page_fault(path, group, copy, other, hints, facts):
    """What is wrong with a copy's page, or None."""
    page = read_page(path)
    if page is None:
        return "its hint page %s is missing or is no page of hints" % os.path.basename(path)
    salt, sealed = page
    if salt != page_salt(group.key, group.label, copy.who):
        return "its hint page is another copy's"
    with open(path, encoding="utf-8") as f:
        leak = page_leaks(f.read(), facts, (copy.file, html.escape(copy.student)))
    if leak:
        return "its hint page shows %s" % leak
    for hint in hints:
        found = sealed.get((hint.item, hint.level))
        if found is None:
            return "its hint page has no %s level %d" % (hint.item, hint.level)
        salt_of = hint_salt(salt, hint.item, hint.level)
        text = unseal(normal_code(group.code(copy, hint.item, hint.level)), salt_of, *found)
        if text is None or json.loads(text) != {"en": hint.en, "fr": hint.fr}:
            return "its hint page does not open %s level %d with its code" % (hint.item,
                                                                             hint.level)
        if other is not copy and unseal(normal_code(group.code(other, hint.item, hint.level)),
                                        salt_of, *found) is not None:
            return "its hint page opens %s level %d with %s's code" % (hint.item, hint.level,
                                                                     other.file)
    return None


# Releases and their ledger -----------------------------------------------------------------------

def read_ledger(folder):
    """The rows of a class's ledger, as dicts by column (LEDGER_HEADER); [] without one."""
    path = os.path.join(folder, LEDGER_FILE)
    if not os.path.exists(path):
        return []
    rows = read_table(path, LEDGER_HEADER, "the ledger of hints")
    for number, row in enumerate(rows, start=2):
        if (row["to"] not in (TO_STUDENT, TO_CLASS) or row["item"] not in ITEMS
                or row["level"] not in [str(level) for level in LEVELS]
                or (row["to"] == TO_STUDENT) != bool(row["copy"])):
            raise Refused("the ledger of hints %s, line %d: not a release the kit wrote" % (
                path, number))
    return rows


def item_name(text):
    """The item a teacher names, in any case."""
    for item in ITEMS:
        if text.strip().casefold() == item.casefold():
            return item
    raise Refused("no item %r: one of %s" % (printable(text), ", ".join(ITEMS)))


def released(ledger, item, level, copy=None):
    """Whether the ledger holds that release: to the whole class, or to the copy's student."""
    return any(row["item"] == item and row["level"] == str(level) and (
        row["to"] == TO_CLASS or (copy is not None and row["copy"] == copy.file))
        for row in ledger)


def link(copy, code, base=None):
    """The address that opens a copy's page on a code: the page's name (or base + the name,
    where the teacher put the pages), #code=..."""
    return "%s%s#code=%s" % (base or "", page_name(copy.file), code)


def codes_name(item, level, copy=None):
    return "hints-codes-%s-%d-%s.csv" % (item, level, safe_name(copy.student or os.path.splitext(
        copy.file)[0]) if copy else "class")


def release(folder, key, item, level, student=None, now=None, link_base=None):
    """Releases a level of an item to the student (their id, or a copy's name) or, without one,
    to the whole class: appends it to the ledger unless it was released already, writes the codes'
    table; returns what to print."""
    group = Class(folder, key)
    item = item_name(item)
    if level not in LEVELS:
        raise Refused("no level %r: 1, 2 or 3" % level)
    targets = [group.find(student)] if student is not None else group.copies
    missing = [page_name(c.file) for c in targets
               if not os.path.isfile(os.path.join(folder, page_name(c.file)))]
    if missing:
        raise Refused("%s has no hint page %s: make them first (scripts/hints make %s)" % (
            folder, ", ".join(missing[:3]) + (" ..." if len(missing) > 3 else ""), folder))
    ledger = read_ledger(folder)
    copy = targets[0] if student is not None else None
    again = released(ledger, item, level, copy)
    if not again:
        now = now or datetime.datetime.now().astimezone()
        ledger.append({"when": now.isoformat(timespec="seconds"),
                       "to": TO_STUDENT if copy else TO_CLASS,
                       "student": copy.student if copy else "", "copy": copy.file if copy else "",
                       "item": item, "level": str(level)})
        replace_private(os.path.join(folder, LEDGER_FILE), csv_text(
            LEDGER_HEADER, ([row[c] for c in LEDGER_HEADER] for row in ledger)))
    rows = [[c.student or os.path.splitext(c.file)[0], c.name, item, level,
             group.code(c, item, level), link(c, group.code(c, item, level), link_base)]
            for c in targets]
    table = codes_name(item, level, copy)
    replace_private(os.path.join(folder, table), csv_text(CODES_HEADER, rows))
    add_to_record(folder, LEDGER_FILE, table, work=True)  # the term's, as a gradebook
    said = ["hints: %s level %d %s %s%s" % (
        item, level, "released to" if not again else "was released already to",
        printable(copy.student or copy.file) if copy else "the whole class (%d students)" % len(
            targets), "" if not again else ": the same codes, no new row in the ledger")]
    said += ["  %s%s: %s  %s" % (printable(row[0]), " (%s)" % printable(row[1]) if row[1] else "",
                                 row[4], printable(row[5])) for row in rows]
    said.append("  codes for a mail merge in %s; the ledger is %s" % (
        os.path.join(folder, table), os.path.join(folder, LEDGER_FILE)))
    return said


# What hints cost in grading -----------------------------------------------------------------

def parse_costs(text):
    """{level: cost} of a --hint-cost text ("1=0,2=0.25,3=0.5"; levels not given keep
    DEFAULT_COSTS), each cost from 0 to 1 with at most COST_DECIMALS decimals."""
    costs = dict(DEFAULT_COSTS)
    for part in text.split(","):
        level, _, value = part.partition("=")
        try:
            cost = decimal.Decimal(value.strip())
        except decimal.InvalidOperation:
            cost = None
        if (level.strip() not in [str(v) for v in LEVELS] or cost is None or not cost.is_finite()
                or not 0 <= cost <= ITEM_POINTS or cost.as_tuple().exponent < -COST_DECIMALS):
            raise Refused("--hint-cost takes LEVEL=COST separated by commas, LEVEL 1 to 3, COST "
                          "from 0 to 1 with at most %d decimals (1=0,2=0.25,3=0.5), not %r" % (
                              COST_DECIMALS, printable(text)))
        costs[int(level)] = cost
    return costs


def costs_argument(text):
    """parse_costs as an argparse type."""
    try:
        return parse_costs(text)
    except Refused as error:
        raise argparse.ArgumentTypeError(str(error))


def item_costs(ledger, copy_file, right, costs=None):
    """{item: cost} of a student's hints (copy_file: the file of their copy; right: the items
    they have right): for each item right, the costs of the levels released to the student alone
    for it, at most ITEM_POINTS. A level the whole class got costs nothing; an item that is not
    right costs nothing."""
    costs = DEFAULT_COSTS if costs is None else costs
    taken = collections.defaultdict(decimal.Decimal)
    for row in ledger:
        if row["to"] == TO_STUDENT and row["copy"] == copy_file and row["item"] in right:
            taken[row["item"]] += costs[int(row["level"])]
    return {item: min(cost, ITEM_POINTS) for item, cost in taken.items() if cost}


def hints_cell(ledger, copy_file, taken):
    """The gradebook's hints of a student: each level released to them alone (with its cost where
    it was taken: taken, as item_costs gives it) and each released to the class, in the order of
    the ledger: "compare 2, compare 3 (-0.75), check 1 (class)"."""
    mine = collections.defaultdict(list)
    for row in ledger:
        if row["to"] == TO_STUDENT and row["copy"] == copy_file:
            mine[row["item"]].append(row["level"])
    cells = []
    for item in ITEMS:
        levels = mine.get(item, [])
        for index, level in enumerate(levels):
            last = index == len(levels) - 1
            cells.append("%s %s%s" % (item, level, " (-%s)" % number_text(taken[item])
                                      if last and taken.get(item) else ""))
    cells += ["%s %s (class)" % (row["item"], row["level"]) for row in ledger
              if row["to"] == TO_CLASS]
    return ", ".join(cells)


def release_counts(ledger, files):
    """{item: ([students who got level 1, 2, 3 alone], [levels released to the whole class])} of
    a ledger, for the copies whose files are given."""
    counts = {item: ([0] * len(LEVELS), []) for item in ITEMS}
    for row in ledger:
        if row["to"] == TO_CLASS:
            counts[row["item"]][1].append(int(row["level"]))
        elif row["copy"] in files:
            counts[row["item"]][0][int(row["level"]) - 1] += 1
    return counts


# The command -------------------------------------------------------------------------------

def parser() -> argparse.ArgumentParser:
    result = command_parser(
        "hints", __doc__.split("\n\n", 1)[1],
        usage="%(prog)s make DIR [--key FILE]\n"
              "       %(prog)s release DIR (--student ID | --all) --item ITEM --level N "
              "[--key FILE] [--link-base URL]",
        codes={DONE: "done: the pages are written, or the codes released, written and printed"})
    result.add_argument("command", choices=["make", "release"])
    result.add_argument("folder", metavar="DIR", help="the class's folder (scripts/variants)")
    add_key(result, "the one that made the class")
    who = result.add_mutually_exclusive_group()
    who.add_argument("--student", metavar="ID", help="release to this student (their id, or "
                     "the copy's name for numbered copies)")
    who.add_argument("--all", action="store_true", help="release to the whole class at once")
    result.add_argument("--item", help="the item: %s" % ", ".join(ITEMS))
    result.add_argument("--level", type=int, choices=LEVELS, help="the level: 1, 2 or 3")
    result.add_argument("--link-base", metavar="URL", help="where the students' pages are, "
                        "written before each link (default: the page's name alone)")
    return result


def main(argv: list[str] | None = None) -> int:
    """The command scripts/hints."""
    commands = parser()
    args = commands.parse_args(argv)
    if args.command == "release":
        if not (args.student or args.all) or args.item is None or args.level is None:
            commands.error("release takes --student ID or --all, --item ITEM and --level N, as "
                           "in: hints release ~/class-2b --student s2026-014 --item compare "
                           "--level 2")
    elif args.student or args.all or args.item or args.level or args.link_base:
        commands.error("make takes only DIR and --key")
    return run("hints", lambda: hinted(args))


def hinted(args: argparse.Namespace) -> int:
    """Makes the pages or releases the hints the arguments ask for, then says what it did (every
    file written first); the exit code."""
    key = read_key(os.path.abspath(args.key or default_key_path()))
    folder = os.path.abspath(args.folder)
    if args.command == "make":
        said = make(folder, key)
    else:
        said = release(folder, key, args.item, args.level, None if args.all else args.student,
                       link_base=args.link_base)
    print("\n".join(said))
    return DONE
