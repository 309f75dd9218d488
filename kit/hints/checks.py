"""The check of a class's pages of hints that scripts/verify makes: each page opens with each of
its own codes to its copy's own hints, with none of another copy's, where it holds the class's
seals with each of the class's codes to the same hints, and shows nothing of its copy's answers
before. A page made before the patch hints (kit.hints.texts.PATCH) has none of them: in a class
whose answer key gives no jump after the check (made before them too) it passes without them; a
page of a class made since must have them."""
import html
import json
import os
from typing import Callable, Dict, List, Optional, Sequence

from kit.classfolder import CopyName
from kit.hints.page import page_name, read_seals
from kit.hints.pages import KeyedClass, class_hints, sealing_code
from kit.hints.seal import class_salt, hint_salt, normal_code, page_salt, unseal
from kit.hints.texts import PATCH, Facts, Hint, answer_texts, gives_away, patch_offered
from kit.parallel import each


def code_of(group: KeyedClass, copy: CopyName, hint: Hint) -> str:
    """The code of a copy's hint as it is sealed with."""
    code = normal_code(group.code(copy, hint.item, hint.level))
    assert code is not None  # hint_code writes a code normal_code reads
    return code


def page_leaks(text: str, facts: Facts, names: Sequence[str] = ()) -> Optional[str]:
    """The first answer text of a copy (every spelling of its addresses that count, the file
    offset and bytes of its digits, the combination and the stored digits) that its page shows
    outside names (the copy's file name and student's id, which the page gives), or None."""
    for name in sorted(filter(None, names), key=len, reverse=True):
        text = text.replace(name, " ")
    forbidden = answer_texts(facts) + [facts["offset digits"], facts["bytes digits"],
                                       facts["bytes digits"].replace(" ", ""),
                                       facts["stored digits"]]
    return gives_away(text, forbidden)


def check_pages(folder: str, key: bytes, done: Optional[Callable[[int], None]] = None
                ) -> Optional[Dict[str, Optional[str]]]:
    """{file: fault or None} of every copy's page in a class folder: it must open with each of its
    own codes to the hints of its copy, with none of the next copy's codes, and show nothing of
    its answers before. None when the folder has no page at all. The pages are checked at once
    (kit.parallel), done(n) called as the n-th is."""
    group = KeyedClass(folder, key)
    paths = {c.file: os.path.join(folder, page_name(c.file)) for c in group.copies}
    if not any(os.path.exists(p) for p in paths.values()):
        return None
    hints, facts = class_hints(group.folder.key(), group.copies, folder)

    # Each page's check (PBKDF2) is its own: the copies' are done at once.
    def fault(index: int) -> Optional[str]:
        copy, other = group.copies[index], group.copies[(index + 1) % len(group.copies)]
        return page_fault(paths[copy.file], group, copy, other, hints[copy.file],
                          facts[copy.file])

    faults = each(fault, range(len(group.copies)), done=done)
    return {copy.file: f for copy, f in zip(group.copies, faults)}


def page_fault(path: str, group: KeyedClass, copy: CopyName, other: CopyName,
               hints: List[Hint], facts: Facts) -> Optional[str]:
    """What is wrong with a copy's page, or None."""
    page = read_seals(path)
    if page is None:
        return "its hint page %s is missing or is no page of hints" % os.path.basename(path)
    salt, sealed = page.salt, page.sealed
    if salt != page_salt(group.key, group.label, copy.who):
        return "its hint page is another copy's"
    with open(path, encoding="utf-8") as f:
        leak = page_leaks(f.read(), facts, (copy.file, html.escape(copy.student)))
    if leak:
        return "its hint page shows %s" % leak
    before_patch = not patch_offered(facts) and not any(item == PATCH for item, _ in sealed)
    for hint in hints:
        if hint.item == PATCH and before_patch:
            continue
        found = sealed.get((hint.item, hint.level))
        if found is None:
            return "its hint page has no %s level %d" % (hint.item, hint.level)
        salt_of = hint_salt(salt, hint.item, hint.level)
        text = unseal(code_of(group, copy, hint), salt_of, *found)
        if text is None or json.loads(text) != {"en": hint.en, "fr": hint.fr}:
            return "its hint page does not open %s level %d with its code" % (hint.item,
                                                                             hint.level)
        if other is not copy and unseal(code_of(group, other, hint), salt_of, *found) is not None:
            return "its hint page opens %s level %d with %s's code" % (hint.item, hint.level,
                                                                     other.file)
    if page.class_sealed:  # a page made since class codes: every hint sealed for the class too
        for hint in hints:
            found = page.class_sealed.get((hint.item, hint.level))
            salt_of = class_salt(salt, hint.item, hint.level)
            text = None if found is None else unseal(
                sealing_code(group.class_code(hint.item, hint.level)), salt_of, *found)
            if text is None or json.loads(text) != {"en": hint.en, "fr": hint.fr}:
                return "its hint page does not open %s level %d with the class's code" % (
                    hint.item, hint.level)
            if found is not None and unseal(code_of(group, copy, hint), salt_of,
                                            *found) is not None:
                return "its hint page opens the class's seal of %s level %d with its own " \
                       "code" % (hint.item, hint.level)
    return None
