"""The hints of a copy: the facts of its answer key that they name, their texts in English and
French, level by level, and the rules every class's hints keep (check_hints).

Conventions:
- A hint is (item, level, facts, English text, French text). Its facts are named values of the
  copy's answer key (copy_facts): the hint holds for a copy when every fact has that copy's
  value. Level 1 has no fact; a hint of level 2 or 3 holds for its own copy and for no other
  copy of the class (in a class larger than kit.keys.LEVELS, whose copies share places, for none
  but those that share what it names), and no hint's text holds an answer of its own copy (an address that
  counts, in any spelling, or the four digits in the dials' order): check_hints refuses a class
  otherwise, before anything is written.
- The hints' items are HINT_ITEMS: the graded items (kit.answerkey.ITEMS) and PATCH, the patch
  exercise (scripts/patches grades it, grade does not). The answer of PATCH is the place of the
  patch: the address of the conditional jump after the check call (the answer key's row
  JUMP_AFTER_CHECK) and its file offset, in every spelling of address_spellings (no hint holds
  them, as no hint holds another answer), and the bytes that would open the padlock there (the
  jump with its condition inverted, or made no-operations: no hint of the patch holds them,
  patch_texts). Level 2 names the handler's start and how far past the end of the check call
  the jump lies (the fills before the call make that distance the copy's own, while they keep
  the jump's distance from the handler's start the same in every copy of a build: a hint naming
  that alone would serve every classmate); level 3 adds that distance from the start and the
  jump's own bytes. The student still finds the call, the jump and what to write there. A
  key written before that row gives no jump: its copies have PATCH's level 1 alone
  (patch_offered), and every other hint as before.
"""
import collections
import re
from typing import Dict, Iterable, List, NamedTuple, Optional, Tuple, Set

from kit.answerkey import (CHECK_CALL, CHECK_FUNCTION, DIAL_SLOTS, DIGITS_READ, IMAGE, IMAGE3D,
                           ITEMS, JUMP_AFTER_CHECK, MAKE_TOKEN, STORED_DIGITS, SUBMITTED,
                           TOKEN_COMPARISON)
from kit.classfolder import Place, digits_of
from kit.files import Refused
from kit.keys import LEVELS as LAYOUT_PLACES

LEVELS = (1, 2, 3)
PATCH = "patch"  # the hints of the patch exercise: an item of the hints, not of grade
HINT_ITEMS = ITEMS + [PATCH]
Facts = Dict[str, str]  # fact: its value, as a hint writes it


class Hint(NamedTuple):
    item: str
    level: int
    facts: Tuple[Tuple[str, str], ...]  # (fact, value) of each fact the hint names
    en: str
    fr: str


# The rows of the answer key that the hints read.
NEEDED = [IMAGE, IMAGE3D, CHECK_FUNCTION, CHECK_CALL, TOKEN_COMPARISON, DIGITS_READ,
          STORED_DIGITS, DIAL_SLOTS] + list(SUBMITTED)


def copy_facts(file: str, places: Dict[str, Place]) -> Facts:
    """The facts of a copy from its places in the answer key (kit.classfolder): the places, ends
    and bytes that its hints name, and its answers ("answer <item>"). Refuses a key that lacks a
    row or a value it needs."""
    missing = [item for item in NEEDED if item not in places and item != CHECK_FUNCTION]
    if missing:
        raise Refused("the answer key has no row %s for %s: make the class again with this "
                      "version of scripts/variants" % (", ".join(repr(m) for m in missing), file))
    if CHECK_FUNCTION not in places:
        raise Refused("the answer key of %s does not say where the check is, or what its digits "
                      "and slots are" % file)

    def address(item: str) -> str:
        return places[item].address()

    def end(item: str) -> str:
        found = places[item].end
        if found is None:
            raise Refused("the answer key's row %r of %s has no end" % (item, file))
        return places[item].address(found)

    def data(item: str) -> str:
        if not places[item].data:
            raise Refused("the answer key's row %r of %s has no bytes" % (item, file))
        return places[item].data.hex(" ")

    secret = digits_of(places[STORED_DIGITS].data)
    slots = digits_of(places[DIAL_SLOTS].data)
    if secret is None or slots is None or not set(slots) <= set("0123"):
        raise Refused("the answer key of %s does not say where the check is, or what its digits "
                      "and slots are" % file)
    token = places[MAKE_TOKEN].va
    forms = [item for item, place in places.items() if item.startswith(MAKE_TOKEN + "(")
             and place.va == token]
    digits = places["digits"]
    if digits.offset is None:
        raise Refused("the answer key's row 'digits' of %s has no offset" % file)
    facts = {
        "handler": address(IMAGE), "handler end": end(IMAGE),
        "check function": address(CHECK_FUNCTION),
        "check function end": end(TOKEN_COMPARISON),
        "check bytes": data(CHECK_CALL),
        "compare bytes": data(TOKEN_COMPARISON),
        "start-up": address(IMAGE3D), "start-up end": end(IMAGE3D),
        "digits read": address(DIGITS_READ),
        "token form": forms[0] if forms else MAKE_TOKEN,
        "token end": end(MAKE_TOKEN), "token bytes": data(MAKE_TOKEN),
        "dial slots": address(DIAL_SLOTS),
        "stored digits": secret, "first stored digits": secret[:3],
        "answer combination": "".join(secret[int(s)] for s in slots),
    }
    for column in SUBMITTED:
        facts["answer " + column] = address(column)
    facts["offset digits"] = "0x%08x" % digits.offset
    facts["bytes digits"] = data("digits")
    jump = places.get(JUMP_AFTER_CHECK)
    if jump is not None:  # a key written before the row has none: patch_offered
        if jump.offset is None or not jump.data:
            raise Refused("the answer key's row %r of %s has no offset or no bytes" % (
                JUMP_AFTER_CHECK, file))
        distance = jump.va - places[IMAGE].va
        gap = jump.va - places[CHECK_CALL].va - len(places[CHECK_CALL].data)
        facts.update({
            "answer patch": address(JUMP_AFTER_CHECK), "offset patch": "0x%08x" % jump.offset,
            "jump distance": "%d (0x%x)" % (distance, distance),
            "jump gap": "%d (0x%x)" % (gap, gap), "jump bytes": data(JUMP_AFTER_CHECK),
            "jump length": str(len(jump.data)),
        })
    return facts


def patch_offered(facts: Facts) -> bool:
    """Whether a copy's key gives the jump after the check: its PATCH hints of level 2 and 3."""
    return "answer patch" in facts


def opening_bytes(jump: bytes) -> List[bytes]:
    """Bytes that would open the padlock in place of a conditional jump: the jump with its
    condition inverted (a short jump 70-7F, or 0F 80-8F: the condition's low bit), and as many
    no-operations (90)."""
    found = [b"\x90" * len(jump)]
    if len(jump) == 2 and 0x70 <= jump[0] <= 0x7F:
        found.append(bytes([jump[0] ^ 1]) + jump[1:])
    elif len(jump) >= 6 and jump[0] == 0x0F and 0x80 <= jump[1] <= 0x8F:
        found.append(jump[:1] + bytes([jump[1] ^ 1]) + jump[2:])
    return found


# For each item, level by level: (the facts named, English, French). The texts name the facts in
# braces; "digits" and "first digits" are written out as a list. Level 1 names none.
TEXTS: Dict[str, List[Tuple[Tuple[str, ...], str, str]]] = {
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
    PATCH: [
        ((), "The patch exercise: make the padlock open without the combination, changing as "
         "few bytes of the program as you can. A click on the keyhole runs its handler, "
         "TForm1::image, which calls the check (CombinationMatches) and then tests what it "
         "returned: the check's result decides a conditional jump just after that test, and "
         "the jump decides whether the padlock opens. That jump is the place of the patch. "
         "Changing the window's text, its pictures or its resources opens nothing.",
         "L'exercice du patch : faire s'ouvrir le cadenas sans la combinaison, en changeant le "
         "moins d'octets possible du programme. Un clic sur le trou de la serrure exécute son "
         "gestionnaire, TForm1::image, qui appelle la vérification (CombinationMatches) puis "
         "teste ce qu'elle a renvoyé : le résultat de la vérification décide d'un saut "
         "conditionnel juste après ce test, et ce saut décide si le cadenas s'ouvre. Ce saut "
         "est l'endroit du patch. Changer le texte de la fenêtre, ses images ou ses ressources "
         "n'ouvre rien."),
        (("handler", "jump gap"), "In your copy the keyhole's handler, TForm1::image, begins "
         "at {handler}. Find the call of the check in it: the conditional jump that the check's "
         "result decides begins {jump gap} bytes after the end of that call instruction, just "
         "after a test of the result; between the call and the test there are instructions "
         "that do nothing.",
         "Dans votre copie, le gestionnaire du trou de la serrure, TForm1::image, commence à "
         "l'adresse {handler}. Trouvez-y l'appel de la vérification : le saut conditionnel que "
         "décide son résultat commence {jump gap} octets après la fin de cette instruction "
         "d'appel, juste après un test du résultat ; entre l'appel et le test, il y a des "
         "instructions qui ne font rien."),
        (("handler", "jump gap", "jump distance", "jump bytes", "jump length"), "In "
         "TForm1::image (from {handler}), {jump distance} bytes from its start and {jump gap} "
         "bytes after the end of the call of the check, the jump is the instruction of "
         "{jump length} bytes {jump bytes}: whether it is taken decides whether the padlock "
         "opens. Choose what to write there so that the padlock opens whatever the dials show, "
         "changing as few bytes as you can.",
         "Dans TForm1::image (à partir de {handler}), à {jump distance} octets de son début et "
         "{jump gap} octets après la fin de l'appel de la vérification, le saut est "
         "l'instruction de {jump length} octets {jump bytes} : qu'il soit pris ou non décide si "
         "le cadenas s'ouvre. Choisissez quoi y écrire pour que le cadenas s'ouvre "
         "quelles que soient les molettes, en changeant le moins d'octets possible."),
    ],
}
# Level 3 of the combination where the stored digits are in the dials' order already: three of
# them, so that no hint gives the four digits of the answer in order.
FIRST_DIGITS: Tuple[Tuple[str, ...], str, str] = (
    ("first stored digits", "dial slots"), "Your first three stored digits are {first digits}; "
    "read the fourth yourself. Then read the four slots at {dial slots}: dial a takes the stored "
    "digit the first slot names, and so on.",
    "Vos trois premiers chiffres enregistrés sont {first digits} ; lisez vous-même le quatrième. "
    "Puis lisez les quatre emplacements à l'adresse {dial slots} : la molette a prend le chiffre "
    "enregistré que désigne le premier emplacement, et ainsi de suite.")


def spelled(digits: str, last: str) -> str:
    """Digits as a hint lists them: "4, 2, 2 and 1" (last: "and", "et")."""
    return ", ".join(digits[:-1]) + " %s %s" % (last, digits[-1])


def copy_hints(facts: Facts) -> List[Hint]:
    """The hints of a copy, item by item and level by level, from its facts (copy_facts)."""
    hints: List[Hint] = []
    for item in HINT_ITEMS:
        for level, (names, en, fr) in zip(LEVELS, TEXTS[item]):
            if item == PATCH and level > 1 and not patch_offered(facts):
                continue
            if item == "combination" and level == 3 and (
                    facts["stored digits"] == facts["answer combination"]):
                names, en, fr = FIRST_DIGITS
            values = {name: facts[name] for name in names}
            values["digits"] = facts["stored digits"]
            values["first digits"] = facts["first stored digits"]
            hints.append(Hint(item, level, tuple((name, facts[name]) for name in names),
                              fill(en, values, "and"), fill(fr, values, "et")))
    return hints


def fill(text: str, values: Dict[str, str], last: str) -> str:
    """A hint's text with its facts written in."""
    def value(found: "re.Match[str]") -> str:
        name = found.group(1)
        return spelled(values[name], last) if name in ("digits", "first digits") else values[name]
    return re.sub(r"\{([a-z -]+)\}", value, text)


def address_spellings(va: str) -> List[str]:
    """The spellings of an address a hint must not hold: with 0x and its leading zeros, the
    digits alone, without leading zeros, and its bytes as they lie in memory."""
    value = int(va, 16)
    width = len(va) - 2 if va.lower().startswith("0x") else 8
    little = value.to_bytes(width // 2, "little").hex(" ")
    return ["0x%0*x" % (width, value), "%0*x" % (width, value), "%x" % value, little]


def answer_texts(facts: Facts) -> List[str]:
    """What no hint of a copy may hold: each address that counts in every spelling of
    address_spellings, the place of the patch (the conventions at the top) where the key gives
    it, and the four digits of the combination in order, in the spellings a hint writes
    digits."""
    texts: List[str] = []
    for column in SUBMITTED:
        texts += address_spellings(facts["answer " + column])
    if patch_offered(facts):
        texts += address_spellings(facts["answer patch"]) + address_spellings(
            facts["offset patch"])
    answer = facts["answer combination"]
    texts += [answer, " ".join(answer), spelled(answer, "and"), spelled(answer, "et")]
    return texts


def patch_texts(facts: Facts) -> List[str]:
    """What no hint of the patch may hold besides answer_texts: the bytes that would open the
    padlock at the jump (opening_bytes). Other items' hints may hold a run of the same bytes
    within a row's bytes by chance, which says nothing of the patch: this is checked of the
    patch's hints alone."""
    if not patch_offered(facts):
        return []
    return [b.hex(" ") for b in opening_bytes(bytes.fromhex(facts["jump bytes"]))]


def gives_away(text: str, forbidden: Iterable[str]) -> Optional[str]:
    """The first of forbidden that text holds as a whole (not inside a longer hexadecimal number
    or byte string), or None."""
    for word in forbidden:
        if re.search(r"(?<![0-9a-fA-Fx])%s(?![0-9a-fA-F])" % re.escape(word), text, re.I):
            return word
    return None


def check_hints(class_hints: Dict[str, List[Hint]], class_facts: Dict[str, Facts]) -> None:
    """Refuses a class whose hints break a rule (the conventions at the top), naming up to ten
    faults. class_hints, class_facts: {file: [Hint]}, {file: facts}. In a class larger than the
    places a layout has (kit.keys.LEVELS), whose copies share places, a hint may hold for the
    classmates that share what it names: there it is as true of their copies as of its own."""
    shared = len(class_facts) > LAYOUT_PLACES
    faults: List[str] = []
    # (fact, value): the copies that have it
    index: Dict[Tuple[str, str], Set[str]] = collections.defaultdict(set)
    for file, facts in class_facts.items():
        for fact in facts.items():
            index[fact].add(file)
    first: Dict[Tuple[str, int], Hint] = {}
    for file, hints in class_hints.items():
        forbidden = answer_texts(class_facts[file])
        patch_forbidden = forbidden + patch_texts(class_facts[file])
        for hint in hints:
            where = "%s, %s level %d" % (file, hint.item, hint.level)
            if hint.level == 1:
                same = first.setdefault((hint.item, hint.level), hint)
                if hint.facts or (same.en, same.fr) != (hint.en, hint.fr):
                    faults.append("%s: not the same in every copy" % where)
                continue
            holding = (set.intersection(*(index[fact] for fact in hint.facts)) if hint.facts
                       else set(class_facts))
            if file not in holding or holding != {file} and not shared:
                faults.append("%s: %s" % (where, "holds for %s too" % ", ".join(
                    sorted(holding - {file})[:3]) if file in holding else "false of its copy"))
            for text in (hint.en, hint.fr):
                word = gives_away(text, patch_forbidden if hint.item == PATCH else forbidden)
                if word:
                    faults.append("%s: holds the answer (%s)" % (where, word))
    if faults:
        raise Refused("the hints of this class would break their rules, no hint written:\n  %s%s"
                      % ("\n  ".join(faults[:10]), "\n  ... and %d more" % (len(faults) - 10)
                         if len(faults) > 10 else ""))
